// What a file given to a command is: an EXE that quire wrote, a document
// image, a source text or something else; and whether DOS can load an EXE.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/exe/viewer_file.hpp"
#include "tools/io/diagnostics.hpp"

namespace quire {

// True when the bytes have the shape of a document image: a header that
// places a whole glyph table of at least 17 glyphs behind a terminated text.
bool looks_like_image(const std::vector<uint8_t>& bytes);

// What the bytes look like, for a message that refuses them: "a source
// text: pack it first", "an empty file", ...
std::string describe_contents(const std::vector<uint8_t>& bytes);

// The problems DOS would have loading the MZ EXE `bytes`: header fields,
// the load image, the minimum allocation and the memory it all takes.
// Each is reported at `file` (errors, or warnings where DOS copes).
// `memory` is what DOS is taken to leave: by default the bound pack keeps to;
// the commands that run the viewer refuse only what no PC's 640 KiB holds.
void check_exe_load(const std::vector<uint8_t>& bytes, const std::string& file, Diagnostics& diag,
                    long memory = -1);

// How a command that runs the viewer takes FILE, as `as` says: "" (an EXE,
// or a well-formed image), "image" or "exe". The image (and an EXE's
// trailer) of `bytes`; nothing, with the reason in `error`, for a file of
// another kind or an EXE that DOS cannot load.
std::optional<ViewerFile> take_viewer_file(const std::string& file, const std::vector<uint8_t>& bytes,
                                           const std::string& as, std::string& error);

}  // namespace quire
