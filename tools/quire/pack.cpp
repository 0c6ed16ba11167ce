/*
 * Turns a UTF-8 source into a document image, and packs a source with its options into a
 * compressed trailer that can be read back. pack_source tokenizes the lines, wraps them or checks
 * their width, numbers the wide characters and only then joins the bytes, since a wide token has
 * no bytes until its glyph number is known. Problems gather in the shared Diagnostics, so one run
 * can report many, and the result is filled in only when none of them was an error. encode_trailer
 * and decode_trailer must agree on one byte layout.
 */
#include "tools/quire/pack.hpp"

#include <zlib.h>

#include <cstring>
#include <unordered_map>

#include "tools/quire/files.hpp"
#include "tools/quire/image.hpp"
#include "tools/quire/labels.hpp"
#include "tools/quire/source.hpp"
#include "tools/quire/text.hpp"

namespace quire {

bool pack_source(const std::string& file, const std::vector<uint8_t>& source, const PackOptions& options,
                 const WideFont& font, Packed& out, Diagnostics& diag) {
    // The caller's Diagnostics may already hold errors; counting from here makes only new ones
    // fail this pack.
    size_t errors = diag.error_count();
    LabelSet labels;
    if (options.labels_text) parse_labels(options.labels, *options.labels_text, labels, diag);
    else load_labels(options.labels, labels, diag);

    std::vector<SourceLine> lines;
    // Source errors end the run here, while label errors wait for the count below so that the
    // document's own problems are reported too.
    if (!read_source(file, source, options.read, lines, diag)) return false;

    // Tokens of every output line, in order.
    std::vector<std::vector<Token>> output;
    // Runs parallel to output, since wrapping can turn one source line into several.
    std::vector<int> output_source;   // source line of each output line
    for (const SourceLine& line : lines) {
        std::vector<Token> tokens = tokenize(line, file, diag);
        if (options.wrap) {
            for (auto& piece : wrap_line(tokens)) {
                int extent;
                std::vector<Span> spans = layout(piece, extent);
                if (extent > screen_width) {
                    // Only tabs stand before the first character past the edge.
                    int column = line.chars.empty() ? 1 : line.chars.front().column;
                    // Pen markup that wrap_line puts before a continuation has column 0, but it is
                    // not drawn, so the column found is one from the source.
                    for (size_t i = 0; i < piece.size(); ++i)
                        if (spans[i].drawn && spans[i].x1 > screen_width) { column = piece[i].column; break; }
                    diag.error(file, line.number, column,
                               "this part of the line is " + std::to_string(extent) +
                                   " pixels wide and has no place to break within 640; use fewer tabs");
                }
                // A piece that is too wide is kept as well, so the line count and glyph checks
                // still cover the whole document.
                output.push_back(std::move(piece));
                output_source.push_back(line.number);
            }
            continue;
        }
        int extent;
        std::vector<Span> spans = layout(tokens, extent);
        if (extent > screen_width) {
            int column = 0;
            // Column 0 means "not found yet", as source columns start at 1. With 81 narrow
            // characters of 8 pixels, the last ends at 648 and its column is reported as 8 pixels
            // too far.
            for (size_t i = 0; i < tokens.size() && !column; ++i)
                if (spans[i].drawn && spans[i].x1 > screen_width) column = tokens[i].column;
            diag.error(file, line.number, column,
                       "the line is " + std::to_string(extent) + " pixels wide as drawn, " +
                           std::to_string(extent - screen_width) +
                           " more than the screen's 640 (from this column on); break the line, or drop --no-wrap");
        }
        output.push_back(std::move(tokens));
        output_source.push_back(line.number);
    }
    // Index 16,382 is the 16,383rd line, the first one too many. This limit also lets the count
    // fit the 16-bit line_count further down.
    if (output.size() > size_t(max_lines)) {
        diag.error(file, output_source[size_t(max_lines)], 1,
                   "the document has " + grouped(long(output.size())) +
                       " lines (wrapped lines counted), more than the viewer's " + grouped(max_lines) +
                       "; line " + grouped(max_lines + 1) + " starts here: split the document");
    }

    // Codes: the labels' single characters keep A1A2-A1B1, every other wide
    // character gets the next code from A1B2 on, in order of first use.
    std::unordered_map<char32_t, int> glyph_of;
    // Counting down lets the lowest number win when labels share a character, as later assignments
    // overwrite earlier ones.
    for (int n = reserved_glyphs - 1; n >= 1; --n)
        if (char32_t c = label_character(labels.text[size_t(n)])) glyph_of[c] = n;
    std::vector<char32_t> document_chars;
    bool too_many = false;
    for (auto& tokens : output) {
        for (Token& t : tokens) {
            if (t.kind != Tok::wide) continue;
            auto it = glyph_of.find(t.cp);
            int glyph;
            if (it != glyph_of.end()) {
                glyph = it->second;
            } else if (!font.find(t.cp)) {
                diag.error(file, t.line, t.column,
                           "the font has no glyph for " + describe_char(t.cp) + "; use another character or --font");
                continue;
            } else {
                // Numbers follow on from the reserved glyphs: the first new character gets 17, and
                // the 9,008th gets 9,024, the last index below max_glyphs.
                glyph = first_document_glyph + int(document_chars.size());
                if (glyph >= max_glyphs) {
                    if (!too_many)
                        diag.error(file, t.line, t.column,
                                   describe_char(t.cp) + " is distinct wide character number " +
                                       grouped(long(document_chars.size()) + 1) + "; an image holds at most " +
                                       grouped(max_glyphs - first_document_glyph) +
                                       " (9,025 codes less the viewer's 17): shorten the document");
                    // Reported once; the character stays unnumbered, so its later uses come
                    // through here silently.
                    too_many = true;
                    continue;
                }
                document_chars.push_back(t.cp);
                glyph_of[t.cp] = glyph;
            }
            uint16_t code = glyph_code(glyph);
            // Lead byte first: A1B2 becomes A1h, B2h.
            t.bytes = {char(code >> 8), char(code & 0xFF)};
        }
    }

    std::array<Glyph, reserved_glyphs> reserved;
    draw_reserved(labels, font, reserved, options.labels, diag);
    // Errors from labels, widths, line count and glyphs all stop here, before anything in out is
    // changed.
    if (diag.error_count() != errors) return false;

    // The order must match the numbering above: reserved glyphs first, then document_chars[i] at
    // 17 + i. find gives a glyph for each of these, since characters without one were not added.
    std::vector<Glyph> glyphs(reserved.begin(), reserved.end());
    for (char32_t c : document_chars) glyphs.push_back(font.find(c)->bitmap);
    out.chars.clear();
    // Turned round to code -> character, the form decode_text takes.
    for (auto& [c, g] : glyph_of) out.chars[glyph_code(g)] = c;

    std::string text;
    out.lines.clear();
    for (size_t i = 0; i < output.size(); ++i) {
        std::string bytes;
        for (const Token& t : output[i]) bytes += t.bytes;
        // Breaks stand between lines, with none after the last, so n lines hold n - 1 of them.
        if (i) text += "\r\n";
        text += bytes;
        out.lines.push_back(std::move(bytes));
    }
    out.line_count = uint16_t(output.size());
    out.source_lines = output_source;
    out.image = build_image(text, out.line_count, glyphs);
    return true;
}

// Returns false whenever the program does not fit, even if that is reported as a mere warning. The
// limit works out at 655,360 - 98,304 = 557,056 bytes.
bool check_memory(const std::string& file, size_t image_size, long line_count, Diagnostics& diag, bool as_warning) {
    long need = memory_needed(image_size, line_count);
    if (need <= memory_available()) return true;
    std::string msg = "the program needs " + grouped(need) + " bytes of conventional memory (image " +
                      grouped(long(image_size)) + ", viewer 65,536, tables " + grouped(512 + 4 * (line_count + 1)) +
                      "), more than the " + grouped(memory_available()) +
                      " left by DOS; shorten the document or use fewer distinct wide characters (each takes 32 bytes)";
    if (as_warning) diag.warning(file, 0, 0, msg);
    else diag.error(file, 0, 0, msg);
    return false;
}

namespace {

constexpr char trailer_magic[8] = {'Q', 'U', 'I', 'R', 'E', 'S', 'R', 'C'};
// The head is 28 bytes in version 1 and 32 in version 2, whose sixth number is the options CRC.
constexpr size_t trailer_head_v1 = 8 + 4 * 5;
constexpr size_t trailer_head = 8 + 4 * 6;
constexpr uint32_t max_options_bytes = 1u << 20;
// Deflate gives at most 1,032 bytes for each it takes (plus its framing).
constexpr uint64_t max_inflation = 1032;

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}

// Reads little-endian, as put32 writes. The caller must make sure that four bytes exist at this
// offset.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint32_t crc_of(const uint8_t* p, size_t n) { return uint32_t(crc32(0, p, uInt(n))); }

}  // namespace

// magic, version 2, source size, deflated size, CRC-32 of the source,
// options size, CRC-32 of the options; the options text; the source,
// deflated. Version 1 had no options CRC.
std::vector<uint8_t> encode_trailer(const Trailer& t) {
    // compressBound gives room for the worst case; compress2 then sets packed_size to the real
    // length, and the resize drops the rest.
    uLongf packed_size = compressBound(uLong(t.source.size()));
    std::vector<uint8_t> packed(packed_size);
    compress2(packed.data(), &packed_size, t.source.data(), uLong(t.source.size()), 9);
    packed.resize(packed_size);
    std::vector<uint8_t> b(trailer_magic, trailer_magic + 8);
    // The order of these calls fixes the offsets decode_trailer reads: version at 8, source size
    // 12, deflated size 16, source CRC 20, options size 24, options CRC 28.
    put32(b, 2);
    put32(b, uint32_t(t.source.size()));
    put32(b, uint32_t(packed.size()));
    put32(b, crc_of(t.source.data(), t.source.size()));
    put32(b, uint32_t(t.options.size()));
    put32(b, crc_of(reinterpret_cast<const uint8_t*>(t.options.data()), t.options.size()));
    b.insert(b.end(), t.options.begin(), t.options.end());
    b.insert(b.end(), packed.begin(), packed.end());
    return b;
}

// Takes exactly one trailer, with nothing after it. Each failure sets error, but one found while
// inflating leaves the version and options already stored in t.
bool decode_trailer(const std::vector<uint8_t>& b, Trailer& t, std::string& error) {
    // The shorter head is enough to read the version, which then tells whether four more bytes are
    // needed.
    if (b.size() < trailer_head_v1 || std::memcmp(b.data(), trailer_magic, 8) != 0) {
        error = "no source trailer";
        return false;
    }
    const uint32_t version = get32(b, 8);
    if (version != 1 && version != 2) {
        error = "source trailer of an unknown version (" + std::to_string(version) + ")";
        return false;
    }
    const size_t head = version == 1 ? trailer_head_v1 : trailer_head;
    if (b.size() < head) {
        error = "the source trailer is cut short";
        return false;
    }
    const uint32_t size = get32(b, 12), packed = get32(b, 16), crc = get32(b, 20), osize = get32(b, 24);
    // Summed in 64 bits, because two large 32-bit sizes could wrap round and pass the length
    // check.
    const uint64_t end = uint64_t(head) + osize + packed;
    if (end > b.size()) {
        error = "the source trailer is cut short (it declares " + grouped(long(end)) + " bytes, " +
                grouped(long(b.size())) + " are there)";
        return false;
    }
    if (end < b.size()) {
        error = grouped(long(b.size() - end)) + " bytes follow the source trailer";
        return false;
    }
    if (osize > max_options_bytes) {
        error = "the source trailer's options block is " + grouped(osize) + " bytes, more than any pack writes";
        return false;
    }
    // Checked before the buffer is sized from the declared number. Ten deflated bytes, for
    // instance, may claim at most 10 * 1,032 + 64 = 10,384.
    if (size > max_source_bytes || uint64_t(size) > uint64_t(packed) * max_inflation + 64) {
        error = "the source trailer declares a source of " + grouped(size) + " bytes from " + grouped(packed) +
                " deflated ones, more than " +
                (size > max_source_bytes ? "a source may have" : "deflate can give");
        return false;
    }
    const uint8_t* options = b.data() + head;
    // In version 1 the options text itself begins at offset 28, so there is no CRC to compare.
    if (version >= 2 && crc_of(options, osize) != get32(b, 28)) {
        error = "the source trailer's options block is damaged (its CRC-32 does not match)";
        return false;
    }
    t.version = version;
    t.options.assign(reinterpret_cast<const char*>(options), osize);
    t.source.resize(size);
    uLongf out_size = size;
    // The data must inflate without error, to the declared length, and match the source's CRC.
    if (uncompress(t.source.data(), &out_size, options + osize, packed) != Z_OK || out_size != size ||
        crc_of(t.source.data(), size) != crc) {
        error = "the source trailer is damaged";
        t.source.clear();
        return false;
    }
    return true;
}

}  // namespace quire
