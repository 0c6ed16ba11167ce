/*
 * Builds and takes apart MZ executables made of a document image, a viewer binary and a trailer.
 * write_exe checks the parts, lays them out and fills in the header; read_exe finds the boundaries
 * again from that header, so the two must agree on the fields they share. Both use
 * find_build_options to reach the idle_pulse byte inside the viewer. A failure gives an empty
 * result, and the reason goes through the error pointer when there is one.
 */
#include "tools/exe/exe_file.hpp"

#include <algorithm>

namespace exe {
namespace {

constexpr size_t page_bytes = 512;
constexpr size_t paragraph = 16;

// Offsets of the MZ header fields, all little-endian 16-bit words.
enum HeaderField : size_t {
    f_magic = 0x00,
    f_last_page_bytes = 0x02,
    f_pages = 0x04,
    f_relocations = 0x06,
    f_header_paragraphs = 0x08,
    f_min_alloc = 0x0a,
    f_max_alloc = 0x0c,
    f_ss = 0x0e,
    f_sp = 0x10,
    f_checksum = 0x12,
    f_ip = 0x14,
    f_cs = 0x16,
    f_relocation_table = 0x18,
    f_overlay = 0x1a,
    fields_end = 0x1c,
};

void put16(std::vector<uint8_t>& out, size_t at, uint16_t value)
{
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}

uint16_t get16(const std::vector<uint8_t>& in, size_t at)
{
    return uint16_t(in[at] | in[at + 1] << 8);
}

// A null `error` is allowed, for callers that do not want the reason.
bool fail(std::string* error, const char* reason)
{
    if (error)
        *error = reason;
    return false;
}

// Rounds up: 16 bytes take 1 paragraph, 17 take 2.
size_t paragraphs(size_t bytes) { return (bytes + paragraph - 1) / paragraph; }

}  // namespace

std::optional<size_t> find_build_options(const std::vector<uint8_t>& viewer, std::string* error)
{
    const auto* sig = reinterpret_cast<const uint8_t*>(options_signature);
    auto first = std::search(viewer.begin(), viewer.end(), sig, sig + sizeof options_signature);
    if (first == viewer.end()) {
        fail(error, "the viewer binary has no build options record");
        return std::nullopt;
    }
    // The second search starts one byte after the first hit, so an overlapping copy counts too.
    // With two signatures it would be unclear which idle_pulse byte to read or set.
    if (std::search(first + 1, viewer.end(), sig, sig + sizeof options_signature) != viewer.end()) {
        fail(error, "the viewer binary has more than one build options signature");
        return std::nullopt;
    }
    size_t at = size_t(first - viewer.begin());
    if (viewer.size() - at < options_record_bytes) {
        fail(error, "the viewer binary's build options record is cut short");
        return std::nullopt;
    }
    return at;
}

std::vector<uint8_t> write_exe(const ExeParts& parts, std::string* error)
{
    if (parts.image.size() < 4) {
        fail(error, "the document image is shorter than its header");
        return {};
    }
    size_t image_paragraphs = paragraphs(parts.image.size());
    if (image_paragraphs * paragraph > max_image_bytes) {
        fail(error, "the document image does not fit in the first MiB of memory");
        return {};
    }
    // The viewer shares its segment with the stack, which grows down from stack_top, so the binary
    // must end at or below it.
    if (parts.viewer.empty() || parts.viewer.size() > stack_top) {
        fail(error, "the viewer binary must be between 1 byte and its stack top in size");
        return {};
    }
    auto options = find_build_options(parts.viewer, error);
    if (!options)
        return {};

    // The image is padded to a paragraph but the viewer is not, so the load image may end at any
    // byte.
    size_t load_end = header_bytes + image_paragraphs * paragraph + parts.viewer.size();
    std::vector<uint8_t> out(load_end, 0);
    size_t pages = (load_end + page_bytes - 1) / page_bytes;
    // The rest of the viewer's segment (BSS and stack) is all the program
    // asks for beyond its load image: DOS keeps the remaining memory, and
    // the viewer's own allocations take from it.
    uint16_t alloc = uint16_t(segment_bytes / paragraph - paragraphs(parts.viewer.size()));

    out[f_magic] = 'M';
    out[f_magic + 1] = 'Z';
    // A remainder of 0 means the last page is full. A load_end of 1000 is stored as 2 pages with
    // 488 bytes in the last; 1024 is stored as 2 pages with 0.
    put16(out, f_last_page_bytes, uint16_t(load_end % page_bytes));
    put16(out, f_pages, uint16_t(pages));
    put16(out, f_relocations, 0);
    put16(out, f_header_paragraphs, uint16_t(header_bytes / paragraph));
    put16(out, f_min_alloc, alloc);
    put16(out, f_max_alloc, alloc);
    // DOS adds the load segment to this value. An image of 100 bytes takes 7 paragraphs, so the
    // viewer's segment starts 7 paragraphs into the load image.
    put16(out, f_ss, uint16_t(image_paragraphs));
    put16(out, f_sp, stack_top);
    put16(out, f_checksum, 0);
    put16(out, f_ip, entry_ip);
    put16(out, f_cs, uint16_t(image_paragraphs));
    put16(out, f_relocation_table, fields_end);
    put16(out, f_overlay, 0);

    std::copy(parts.image.begin(), parts.image.end(), out.begin() + header_bytes);
    size_t viewer_at = header_bytes + image_paragraphs * paragraph;
    std::copy(parts.viewer.begin(), parts.viewer.end(), out.begin() + ptrdiff_t(viewer_at));
    // Has to follow the copy of the viewer, which would overwrite it. Only the output changes, not
    // parts.viewer.
    out[viewer_at + *options + idle_pulse_offset] = parts.idle_pulse ? 1 : 0;
    out.insert(out.end(), parts.trailer.begin(), parts.trailer.end());
    return out;
}

std::optional<ExeParts> read_exe(const std::vector<uint8_t>& file, std::string* error)
{
    auto reject = [error](const char* reason) {
        fail(error, reason);
        return std::optional<ExeParts>{};
    };
    // Every header field read below lies under fields_end, so get16 stays inside the file after
    // this check.
    if (file.size() < fields_end)
        return reject("too short for an EXE header");
    if (file[0] != 'M' || file[1] != 'Z')
        return reject("no MZ signature");

    size_t pages = get16(file, f_pages);
    size_t last_page = get16(file, f_last_page_bytes);
    if (pages == 0 || last_page >= page_bytes)
        return reject("the header's page count is invalid");
    size_t load_end = pages * page_bytes - (last_page ? page_bytes - last_page : 0);
    if (load_end > file.size())
        return reject("the file is shorter than its load image");
    size_t header = size_t(get16(file, f_header_paragraphs)) * paragraph;
    if (header < fields_end || header > load_end)
        return reject("the header size is invalid");
    if (get16(file, f_relocations) != 0)
        return reject("the EXE has relocations");
    if (get16(file, f_cs) != get16(file, f_ss) || get16(file, f_ip) != entry_ip)
        return reject("the entry point is not at the start of the viewer's segment");

    size_t image_end = header + size_t(get16(file, f_cs)) * paragraph;
    // Leaves at least one byte for the viewer and keeps the ranges copied below in order.
    if (image_end >= load_end)
        return reject("the load image holds no viewer behind the document image");
    // The image size is a whole number of paragraphs here, so this turns away a CS of 0.
    if (image_end - header < 4)
        return reject("the document image is shorter than its header");

    ExeParts parts;
    // The padding comes back with the image, as the header does not hold the unpadded length: 100
    // bytes written are read back as 112.
    parts.image.assign(file.begin() + ptrdiff_t(header), file.begin() + ptrdiff_t(image_end));
    parts.viewer.assign(file.begin() + ptrdiff_t(image_end), file.begin() + ptrdiff_t(load_end));
    parts.trailer.assign(file.begin() + ptrdiff_t(load_end), file.end());
    auto options = find_build_options(parts.viewer, error);
    if (!options)
        return std::nullopt;
    parts.idle_pulse = parts.viewer[*options + idle_pulse_offset] != 0;
    return parts;
}

}  // namespace exe
