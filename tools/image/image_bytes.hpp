// The document image: writing it, reading it back, and checking the bounds
// the viewer takes for granted.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "format/image.hpp"
#include "tools/font/font.hpp"
#include "tools/io/diagnostics.hpp"

namespace quire {

constexpr int max_lines = format::max_lines;
constexpr int max_glyphs = format::max_glyphs;
constexpr int first_document_glyph = format::first_document_glyph;

// Conventional memory the EXE may take: 640 KiB less what DOS and resident
// programs keep (see docs/writing.md).
constexpr long conventional_memory = 640L * 1024;
constexpr long dos_reserve = 96L * 1024;
constexpr long viewer_segment = 64L * 1024;
constexpr long psp_size = 256;
constexpr long anchor_table_size = format::anchor_table_bytes;

// Bytes of an image whose text, without its terminator, takes text_bytes,
// with glyph_count glyphs in its table.
size_t image_size_for(size_t text_bytes, size_t glyph_count);
// Bytes of the tables the viewer builds for line_count lines.
long tables_size(long line_count);
// Bytes of conventional memory the loaded program needs.
long memory_needed(size_t image_size, long line_count);

// The period PCs a program is told it fits or not: 256, 512 and 640 KiB of
// conventional memory, of which DOS and its drivers keep about 70 KiB.
constexpr long period_pc_kib[] = {256, 512, 640};
constexpr long period_dos_reserve = 70L * 1024;
// "needs N bytes of conventional memory: a 640 KB PC holds it, ..." for a
// program that needs `need` bytes.
std::string memory_report(long need);
inline long memory_available() { return conventional_memory - dos_reserve; }
// "the program needs N bytes of conventional memory (image I, viewer V,
// tables T), more than the M left by DOS", for a program over the bound.
std::string memory_shortfall(size_t image_size, long line_count);

uint16_t glyph_code(int glyph);            // glyph 17 -> A1B2
int code_glyph(uint8_t lead, uint8_t trail);

std::vector<uint8_t> build_image(const std::string& text, uint16_t line_count, const std::vector<Glyph>& glyphs);

struct ImageLayout {
    uint16_t glyph_table_paragraph = 0;
    uint16_t line_count = 0;        // the header's value
    size_t text_end = 0;            // offset of the terminating 00h (0 when there is none)
    size_t text_limit = 0;          // one past the last byte read as text
    size_t glyph_count = 0;
    std::vector<size_t> line_starts;   // offsets, as the viewer's line index splits the text
    std::array<int16_t, format::anchor_count> anchors;   // line of each "~q" byte, or -1
};

enum class Reading {
    // Every line of the text, whatever the header's line count says.
    whole_text,
    // What the viewer's line index finds: the image as loaded (zero-filled
    // to a paragraph), the lines the header's count makes room for.
    as_viewer,
};

// Reads the header and splits the text by the line index's rules.
ImageLayout read_layout(const std::vector<uint8_t>& image, Reading reading = Reading::whole_text);

// Every bound of the image format that the image breaks. Problems in the
// text are placed at line:column (1-based, columns in bytes).
void check_image(const std::vector<uint8_t>& image, const std::string& file, Diagnostics& diag,
                 bool as_warnings = false);

// The text back as UTF-8 with its markup. Wide codes come from `chars`
// (code -> character); without an entry they become U+F0000 + glyph index.
std::string decode_text(const std::vector<uint8_t>& image, const std::map<uint16_t, char32_t>& chars);

}  // namespace quire
