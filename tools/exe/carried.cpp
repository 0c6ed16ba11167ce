/*
 * Tells whether an EXE is one that quire itself would write, which is what lets the built-in core
 * stand in for its code. foreign_code splits the file into parts, looks for its viewer among the
 * carried ones, and only then rebuilds the EXE from those parts to compare headers. An empty
 * string means no difference was found; any other is the reason, which foreign_code_message
 * completes with advice.
 */
#include "tools/exe/carried.hpp"

#include <cstdio>

#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"

namespace exe {
namespace {

std::string hex(unsigned value, int digits) {
    char s[16];
    std::snprintf(s, sizeof s, "%0*Xh", digits, value);
    return s;
}

// Little-endian: the bytes 34 12 give 1234h. The caller must make sure that at + 1 lies inside b.
unsigned word(const std::vector<uint8_t>& b, size_t at) { return unsigned(b[at] | b[at + 1] << 8); }

// The first header field in which `file` and `expected` differ, said as
// the field and both values.
std::string header_difference(const std::vector<uint8_t>& file, const std::vector<uint8_t>& expected) {
    struct Field {
        size_t at;
        size_t words;        // 2: a segment:offset pair, the segment at at + 2
        const char* what;
    };
    // Listed in order of report, not of offset: when both the entry point and the page count
    // differ, the entry point is the one named.
    static const Field fields[] = {
        {0x14, 2, "the entry point CS:IP"}, {0x0E, 0, "the stack SS:SP"},
        {0x08, 1, "the header size in paragraphs"}, {0x06, 1, "the relocation count"},
        {0x18, 1, "the relocation table's offset"}, {0x0A, 1, "the minimum allocation"},
        {0x0C, 1, "the maximum allocation"}, {0x02, 1, "the bytes in the last page"},
        {0x04, 1, "the page count"}, {0x12, 1, "the checksum"}, {0x1A, 1, "the overlay number"},
    };
    auto value = [](const std::vector<uint8_t>& b, const Field& f) {
        // The offset is stored before the segment, so 00 01 20 00 at 14h reads as 0020h:0100h.
        if (f.words == 2) return hex(word(b, f.at + 2), 4) + ":" + hex(word(b, f.at), 4);
        if (f.words == 0) return hex(word(b, f.at), 4) + ":" + hex(word(b, f.at + 2), 4);   // SS, then SP
        return hex(word(b, f.at), 4);
    };
    for (const Field& f : fields)
        if (value(file, f) != value(expected, f))
            return std::string(f.what) + " is " + value(file, f) + " where quire writes " + value(expected, f);
    // Catches what the table leaves out, such as the two signature bytes at 0. Both vectors must
    // hold at least header_bytes.
    for (size_t at = 0; at < header_bytes; ++at)
        if (file[at] != expected[at]) return "the EXE header's byte " + hex(unsigned(at), 2) + " is not what quire writes";
    return "";
}

// Where `viewer` differs from the carried one, the option bytes of the
// BuildOptions record aside, for a viewer which_builtin_viewer does not know.
std::string code_difference(const std::vector<uint8_t>& viewer, const CarriedViewer& carried) {
    const std::vector<uint8_t>& own = carried.bytes;
    // Equal sizes are needed before the loop below may index both with one offset.
    if (viewer.size() != own.size())
        return "the viewer segment holds " + std::to_string(viewer.size()) + " bytes of code and data, the " +
               carried.name + " viewer " + std::to_string(own.size());
    auto record = find_build_options(own);
    // The record's signature is still compared; only the bytes after it, up to the record's end,
    // are skipped. Without a record both bounds are own.size() and nothing is skipped.
    const size_t options_from = record ? *record + sizeof options_signature : own.size();
    const size_t options_end = record ? *record + options_record_bytes : own.size();
    size_t first = own.size(), count = 0;
    for (size_t at = 0; at < own.size(); ++at) {
        if (at >= options_from && at < options_end) continue;
        if (viewer[at] == own[at]) continue;
        if (first == own.size()) first = at;
        ++count;
    }
    if (!count) return "";
    return "its code differs from the " + std::string(carried.name) + " viewer's in " + std::to_string(count) +
           " byte(s), the first at offset " + hex(unsigned(first), 4) + " of the viewer segment";
}

}  // namespace

std::vector<CarriedViewer> carried_viewers() {
    std::vector<CarriedViewer> list;
    // A viewer without bytes is left out, so the list can be empty.
    for (BuiltinViewer viewer : builtin_viewers)
        if (auto bytes = builtin_viewer(viewer); !bytes.empty()) list.push_back({viewer_name(viewer), std::move(bytes)});
    return list;
}

std::string foreign_code(const std::vector<uint8_t>& file) {
    std::string why;
    auto parts = read_exe(file, &why);
    if (!parts) return "it is not laid out as quire lays out an EXE (" + why + ")";
    const auto viewers = carried_viewers();
    if (viewers.empty()) return "this quire carries no viewer to compare its code with";
    if (!which_builtin_viewer(parts->viewer)) {
        std::string nearest;
        for (const CarriedViewer& v : viewers) {
            std::string differs = code_difference(parts->viewer, v);
            // A viewer of the file's own size gives the more useful reason, a count of differing
            // bytes: for a file of 6000 bytes and viewers of 5000 and 6000, the second one's
            // reason is kept.
            if (nearest.empty() || v.bytes.size() == parts->viewer.size()) nearest = differs;
        }
        return nearest;
    }
    // Its code is a carried viewer's: the header must be what write_exe
    // gives for its image and that viewer.
    ExeParts again;
    // The header is derived afresh from these three parts, so a value altered in the file's header
    // cannot carry over into the expected one.
    again.image = parts->image;
    again.viewer = parts->viewer;
    again.idle_pulse = parts->idle_pulse;
    std::vector<uint8_t> expected = write_exe(again, &why);
    if (expected.empty()) return "its parts do not fit the layout quire writes (" + why + ")";
    return header_difference(file, expected);
}

std::string foreign_code_message(const std::string& what_differs) {
    return what_differs +
           ": its viewer is not one this quire carries \u2014 another release, or altered: pack its source again "
           "(`quire unpack` gives it back), or run its own code with `--cpu`";
}

}  // namespace exe
