// Documents the benchmarks draw: dense lines that fill every cell of a row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Lines of `width` printable narrow characters (no markup but an anchor in
// every 64th line), joined by CR LF.
std::string dense_text(int lines, int width);
// Lines of 40 wide characters, codes from A1B2 on, over `codes` glyphs.
std::string wide_text(int lines, int codes = 300);
// The image for `text`: `glyphs` glyphs of an arbitrary pattern.
std::vector<uint8_t> make_image(const std::string& text, int lines, int glyphs);

}  // namespace bench
