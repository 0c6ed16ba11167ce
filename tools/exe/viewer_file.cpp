/*
 * Turns the bytes of a file into a ViewerFile, choosing by the first two bytes between read_exe
 * and taking the whole file as the image.
 */
#include "tools/exe/viewer_file.hpp"

#include "format/image.hpp"
#include "tools/exe/exe_file.hpp"

namespace quire {

std::optional<ViewerFile> read_viewer_file(const std::vector<uint8_t>& file, std::string* error) {
    ViewerFile input;
    // Bytes that start with MZ are not tried as a bare image when read_exe refuses them.
    if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z') {
        std::string why;
        auto parts = exe::read_exe(file, &why);
        if (!parts) {
            if (error) *error = "not an EXE written by quire: " + why;
            return std::nullopt;
        }
        input.image = std::move(parts->image);
        input.trailer = std::move(parts->trailer);
        input.idle_pulse = parts->idle_pulse;
        input.from_exe = true;
    } else {
        input.image = file;
    }
    // Applies to both kinds of input.
    if (input.image.size() < format::header_bytes) {
        if (error) *error = "too short for a document image (no header)";
        return std::nullopt;
    }
    return input;
}

}  // namespace quire
