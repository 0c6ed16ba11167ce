// The document image: writing it, reading it back, and checking the bounds
// the viewer takes for granted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/quire/diag.hpp"
#include "tools/quire/font.hpp"

namespace quire {

constexpr int max_lines = 16382;           // the viewer's LineTable holds no more
constexpr int max_glyphs = 9025;           // codes A1A1 to FFFF
constexpr int first_document_glyph = 17;   // A1B2

// Conventional memory the EXE may take: 640 KiB less what DOS and resident
// programs keep (see docs/writing.md).
constexpr long conventional_memory = 640L * 1024;
constexpr long dos_reserve = 96L * 1024;
constexpr long viewer_segment = 64L * 1024;
constexpr long psp_size = 256;
constexpr long anchor_table_size = 512;

// Bytes of conventional memory the loaded program needs.
long memory_needed(size_t image_size, long line_count);
inline long memory_available() { return conventional_memory - dos_reserve; }

uint16_t glyph_code(int glyph);            // glyph 17 -> A1B2
int code_glyph(uint8_t lead, uint8_t trail);

std::vector<uint8_t> build_image(const std::string& text, uint16_t line_count, const std::vector<Glyph>& glyphs);

struct ImageLayout {
    uint16_t glyph_table_paragraph = 0;
    uint16_t line_count = 0;        // the header's value
    size_t text_end = 0;            // offset of the terminating 00h (0 when there is none)
    size_t glyph_count = 0;
    std::vector<size_t> line_starts;   // offsets, as the viewer's line index splits the text
};

// Reads the header and splits the text the way the viewer does.
ImageLayout read_layout(const std::vector<uint8_t>& image);

// Every bound of the image format that the image breaks. Problems in the
// text are placed at line:column (1-based, columns in bytes).
void check_image(const std::vector<uint8_t>& image, const std::string& file, Diagnostics& diag,
                 bool as_warnings = false);

// The text back as UTF-8 with its markup. Wide codes come from `chars`
// (code -> character); without an entry they become U+F0000 + glyph index.
std::string decode_text(const std::vector<uint8_t>& image, const std::map<uint16_t, char32_t>& chars);

}  // namespace quire
