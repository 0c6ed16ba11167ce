/*
 * Decides from raw bytes what kind of file a command was given, and works out from an MZ header
 * whether DOS could load the program. take_viewer_file brings the two together: it chooses between
 * the image path and the EXE path, lets describe_contents word a refusal, and runs check_exe_load
 * into a private Diagnostics whose first error becomes the reason. The functions only read the
 * bytes and share no state; what matters is the order of the tests inside them.
 */
#include "tools/image/file_kinds.hpp"

#include <cstdio>

#include "tools/exe/exe_file.hpp"
#include "tools/image/image_bytes.hpp"

namespace quire {

namespace {

// Little-endian, with no bounds check: at + 1 must lie inside `b`. check_exe_load makes sure of
// 1Ch bytes first and reads no further than 19h.
uint16_t word(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

std::string hex4(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%04Xh", v);
    return s;
}

// Mostly printable UTF-8 with no NUL: what people write.
bool looks_like_text(const std::vector<uint8_t>& b) {
    // At most the first 8192 bytes are judged, so a NUL further on goes unseen.
    size_t n = std::min<size_t>(b.size(), 8192), odd = 0;
    for (size_t i = 0; i < n;) {
        uint8_t c = b[i];
        if (c == 0) return false;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B && c != '\b') ++odd;
        if (c < 0x80) { ++i; continue; }
        // 80h-C1h cannot begin a sequence (continuation bytes and overlong leads); length 0 makes
        // such a byte count as odd and the loop step on by one.
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        bool ok = len && i + len <= b.size();
        for (size_t k = 1; ok && k < len; ++k) ok = (b[i + k] & 0xC0) == 0x80;
        if (!ok && i + len > n && len) ok = true;   // cut at the sample's end
        if (!ok) { ++odd; ++i; continue; }
        i += len;
    }
    // One odd byte in fifty is tolerated: a full sample may hold 163 (163 * 50 = 8150), a text
    // under 50 bytes none.
    return odd * 50 <= n;
}

}  // namespace

bool looks_like_image(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 4) return false;
    ImageLayout l = read_layout(bytes);
    size_t table = size_t(l.glyph_table_paragraph) * 16;
    // text_end is 0 when no terminator was found. Comparing table with the size first keeps the
    // subtraction from wrapping. A 560-byte file with its table at paragraph 1 just passes: (560 -
    // 16) / 32 = 17 glyphs.
    return l.text_end && table > l.text_end && table <= bytes.size() && (bytes.size() - table) % 32 == 0 &&
           l.glyph_count >= 17;
}

// The order settles overlaps: the image test precedes the two-byte gzip signature, which an
// image's first header word could equal, and the loose text test follows the signatures. The
// length test comes after it, so a three-letter note still counts as a source text.
std::string describe_contents(const std::vector<uint8_t>& b) {
    if (b.empty()) return "an empty file";
    if (b.size() >= 2 && b[0] == 'M' && b[1] == 'Z') {
        std::string why;
        if (!exe::read_exe(b, &why)) return "an EXE that quire did not write (" + why + ")";
        return "an EXE written by quire";
    }
    if (looks_like_image(b)) return "a document image";
    if (b.size() >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return "a PNG picture";
    if (b.size() >= 2 && b[0] == 0x1F && b[1] == 0x8B) return "a gzip-compressed file: gunzip it first";
    if (b.size() >= 4 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') return "a Linux program";
    if (looks_like_text(b)) return "a source text: pack it first";
    if (b.size() < 4) return "a file of " + std::to_string(b.size()) + " bytes, too short for a document image";
    return "neither an EXE nor a document image (give --as image to take it as an image all the same)";
}

void check_exe_load(const std::vector<uint8_t>& b, const std::string& file, Diagnostics& diag, long memory_left) {
    if (memory_left < 0) memory_left = memory_available();
    constexpr size_t fields_end = 0x1C, page = 512, paragraph = 16;
    if (b.size() < fields_end) {
        diag.error(file, 0, 0, "the file has " + std::to_string(b.size()) + " bytes, too few for an EXE header");
        return;
    }
    const size_t last = word(b, 2), pages = word(b, 4), relocations = word(b, 6);
    const size_t header = size_t(word(b, 8)) * paragraph;
    const size_t min_alloc = word(b, 0x0A), max_alloc = word(b, 0x0C);
    const size_t ss = word(b, 0x0E), sp = word(b, 0x10), ip = word(b, 0x14), cs = word(b, 0x16);
    const size_t reloc_at = word(b, 0x18);
    // Has to precede file_end, whose subtraction could wrap with zero pages.
    if (pages == 0 || last >= page) {
        diag.error(file, 0, 0, "the EXE header's page count (" + std::to_string(pages) + " pages, " +
                                   std::to_string(last) + " bytes in the last) is invalid: DOS cannot load it");
        return;
    }
    // A last-page count of 0 means a full page. With 3 pages and 100 bytes in the last, the
    // program ends at 1536 - 412 = 1124.
    const size_t file_end = pages * page - (last ? page - last : 0);
    // Past this point `load` cannot wrap, so the remaining faults are collected side by side
    // instead of ending the check.
    if (header < fields_end || header > file_end) {
        diag.error(file, 0, 0, "the EXE header's size (" + std::to_string(header) +
                                   " bytes) does not fit the file: DOS cannot load it");
        return;
    }
    if (file_end > b.size())
        diag.error(file, 0, 0, "the EXE header says the program is " + grouped(long(file_end)) +
                                   " bytes long, but the file has " + grouped(long(b.size())) + ": it is cut short");
    if (relocations && reloc_at + relocations * 4 > header)
        diag.error(file, 0, 0, "the EXE's relocation table lies outside its header");
    const size_t load = file_end - header;
    const size_t needed = 256 + load + min_alloc * paragraph;
    if (long(needed) > memory_left)
        diag.error(file, 0, 0, "DOS cannot load the program: it needs " + grouped(long(needed)) +
                                   " bytes (load image " + grouped(long(load)) + ", minimum allocation " +
                                   hex4(unsigned(min_alloc)) + " paragraphs, 256 for the PSP), more than the " +
                                   grouped(memory_left) +
                                   (memory_left == memory_available() ? " left by DOS" : " of conventional memory"));
    if (max_alloc < min_alloc)
        diag.warning(file, 0, 0, "the EXE's maximum allocation " + hex4(unsigned(max_alloc)) +
                                     " is below its minimum " + hex4(unsigned(min_alloc)));
    // DOS hands out whole paragraphs: a load image of 1000 bytes takes 1008, and a minimum
    // allocation of 16 paragraphs makes that 1264.
    const size_t memory = (load + paragraph - 1) / paragraph * paragraph + min_alloc * paragraph;   // what DOS gives at least
    // CS counts paragraphs from the start of the load image. The entry point must fall on bytes
    // that come from the file, so the extra allocation does not count here.
    if (cs * paragraph + ip >= load)
        diag.error(file, 0, 0, "the entry point CS:IP " + hex4(unsigned(cs)) + ":" + hex4(unsigned(ip)) +
                                   " lies outside the load image");
    // SP 0 stands for a full 64 KiB, since the first push wraps it to FFFEh.
    const size_t stack_top = ss * paragraph + (sp ? sp : 0x10000);
    // A stack out of bounds also silences the segment check below, so one shortage is not reported
    // twice.
    if (stack_top > memory)
        diag.error(file, 0, 0, "the stack SS:SP " + hex4(unsigned(ss)) + ":" + hex4(unsigned(sp)) +
                                   " lies outside the memory the header asks DOS for");
    // The viewer runs in a whole segment of its own from CS on.
    if (cs * paragraph + exe::segment_bytes > memory && stack_top <= memory)
        diag.error(file, 0, 0, "the viewer's 64 KiB segment at CS " + hex4(unsigned(cs)) +
                                   " reaches past the memory the header asks DOS for (minimum allocation " +
                                   hex4(unsigned(min_alloc)) + ")");
}

std::optional<ViewerFile> take_viewer_file(const std::string& file, const std::vector<uint8_t>& bytes,
                                           const std::string& as, std::string& error) {
    ViewerFile v;
    const bool mz = bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
    // Asking for "image" skips the shape test, and even an MZ signature, leaving only the header's
    // 4 bytes as a condition. Without a request, MZ wins over the image shape.
    if (as == "image" || (as.empty() && !mz && looks_like_image(bytes))) {
        if (bytes.size() < 4) {
            error = "it has " + std::to_string(bytes.size()) + " bytes, too few for a document image's header";
            return std::nullopt;
        }
        v.image = bytes;
        return v;
    }
    if (!mz) {
        // With `as` set to "exe" a well-formed image ends here too, and is named as such.
        error = "this is " + describe_contents(bytes);
        return std::nullopt;
    }
    std::string why;
    auto parts = exe::read_exe(bytes, &why);
    if (!parts) {
        error = "this is an EXE that quire did not write: " + why;
        return std::nullopt;
    }
    Diagnostics load;
    check_exe_load(bytes, file, load, conventional_memory);
    // Warnings are dropped; the first error alone explains the refusal.
    for (const auto& d : load.list)
        if (d.error) {
            error = d.message;
            return std::nullopt;
        }
    v.image = std::move(parts->image);
    v.trailer = std::move(parts->trailer);
    v.viewer = std::move(parts->viewer);
    v.idle_pulse = parts->idle_pulse;
    v.from_exe = true;
    return v;
}

}  // namespace quire
