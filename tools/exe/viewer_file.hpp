// A file given to a command that runs the viewer (shot, view, dosbox, web,
// unpack, the web page itself): an EXE that quire wrote, told apart by its
// MZ signature, or a bare document image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quire {

struct ViewerFile {
    std::vector<uint8_t> image;
    std::vector<uint8_t> trailer;   // an EXE's bytes past the load image
    std::vector<uint8_t> viewer;    // an EXE's viewer binary
    bool idle_pulse = false;        // an EXE's build option; never set for a bare image
    bool from_exe = false;
};

// The image of an EXE written by quire, or the bytes as an image; nothing
// (and the reason) for an EXE that cannot be read back or an image too
// short for its header. The commands take their files through
// take_viewer_file (tools/image/file_kinds.hpp), which checks more.
std::optional<ViewerFile> read_viewer_file(const std::vector<uint8_t>& file, std::string* error);

}  // namespace quire
