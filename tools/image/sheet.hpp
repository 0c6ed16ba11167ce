// A PNG sheet of an image's glyphs: one row per lead byte, one column per
// trail byte, so a glyph sits where its code says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/font/font.hpp"

namespace quire {

bool write_glyph_sheet(const std::string& path, const std::vector<Glyph>& glyphs, std::string& error);
// The sheet as PNG bytes; empty (with the reason) when it cannot be made.
std::vector<uint8_t> glyph_sheet_png(const std::vector<Glyph>& glyphs, std::string& error);
std::vector<Glyph> image_glyphs(const std::vector<uint8_t>& image);

}  // namespace quire
