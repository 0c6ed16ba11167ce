// The document image: its header, its limits, the glyph table's codes and
// the few drawing rules the viewer and the tools must agree on. Freestanding:
// the viewer core includes it as well as the host tools.
//
//   offset 0    header word 0: paragraph of the glyph table, from the image's start
//   offset 2    header word 1: number of lines the text holds
//   offset 4    text with markup, ended by 00h
//   ...         00h fill to the glyph table's paragraph
//   paragraph   glyph table: 32 bytes a glyph, codes A1A1 upward
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace format {

struct ImageHeader {
    uint16_t glyph_table_paragraph;
    uint16_t line_count;
};
static_assert(sizeof(ImageHeader) == 4);
static_assert(offsetof(ImageHeader, glyph_table_paragraph) == 0);
static_assert(offsetof(ImageHeader, line_count) == 2);

constexpr uint16_t header_bytes = sizeof(ImageHeader);
constexpr uint16_t text_offset = header_bytes;   // the text follows the header
constexpr uint16_t paragraph_bytes = 16;

// --- the tables the viewer builds ------------------------------------------

// LineTable: a 32-bit position for each line and one for the status line,
// in one block of at most 65,532 bytes.
constexpr uint16_t max_lines = 16382;
constexpr uint16_t line_entry_bytes = 4;
static_assert(uint32_t(max_lines + 1) * line_entry_bytes <= 65532);

// The LineTable's room for a header's line count: within one block, and
// line 0 always.
constexpr uint16_t line_capacity(uint16_t header_line_count)
{
    if (header_line_count > max_lines)
        return max_lines;
    if (header_line_count == 0)
        return 1;
    return header_line_count;
}

constexpr uint32_t line_table_bytes(uint16_t capacity)
{
    return uint32_t(capacity) * line_entry_bytes + line_entry_bytes;
}

// AnchorTable: for each byte value, the signed 16-bit index of the line
// that holds its "~q" anchor, or no_anchor.
constexpr uint16_t anchor_count = 256;
constexpr uint16_t anchor_entry_bytes = 2;
constexpr uint16_t anchor_table_bytes = anchor_count * anchor_entry_bytes;
constexpr int16_t no_anchor = -1;
static_assert(anchor_table_bytes == 512);

// StatusTemplate: the status line, in the viewer's own storage.
constexpr uint16_t status_template_size = 93;

// --- glyphs -----------------------------------------------------------------

constexpr uint8_t first_wide_byte = 0xA1;   // lead and trail bytes A1h-FFh
constexpr uint8_t codes_per_lead = 95;
constexpr uint16_t glyph_bytes = 32;        // 16 rows of two bytes, left then right
constexpr int max_glyphs = 9025;            // codes A1A1 to FFFF
// Glyphs 0-16 (A1A1 to A1B1) are the viewer's own: the indicator and the
// status line's labels. A document's characters start at A1B2.
constexpr int first_document_glyph = 17;

// The glyph a double-byte code stands for. Wraps modulo 65536 on purpose:
// A1A1 is 0, FFFF is 9024, and a trail below A1h gives a value far past
// the table.
constexpr uint16_t glyph_index(uint8_t lead, uint8_t trail)
{
    return static_cast<uint16_t>(lead * unsigned(codes_per_lead) + trail -
                                 (first_wide_byte * unsigned(codes_per_lead) + first_wide_byte));
}
static_assert(glyph_index(0xA1, 0xA1) == 0 && glyph_index(0xFF, 0xFF) == max_glyphs - 1);

// The double-byte code of a glyph, lead byte high.
constexpr uint16_t glyph_code(uint16_t glyph)
{
    return static_cast<uint16_t>(((first_wide_byte + glyph / codes_per_lead) << 8) |
                                 (first_wide_byte + glyph % codes_per_lead));
}
static_assert(glyph_code(first_document_glyph) == 0xA1B2);

// --- bytes of the text ------------------------------------------------------

constexpr uint8_t text_end_byte = 0x00;
constexpr uint8_t tab_byte = 0x09;
constexpr uint8_t skip_byte = 0x1A;      // advances one narrow cell, draws nothing
constexpr uint8_t tilde = 0x7E;          // starts a markup code
constexpr uint8_t backslash = 0x5C;      // "\~" draws a tilde

// CR and LF break lines; one directly after another belongs to the same break.
constexpr bool is_break(uint8_t b)
{
    return b == 0x0D || b == 0x0A;
}

// Where the renderer stops reading a line.
constexpr bool is_line_end(uint8_t b)
{
    return b == text_end_byte || is_break(b);
}

constexpr bool is_lead_byte(uint8_t b)
{
    return b >= first_wide_byte;
}

// --- drawing ----------------------------------------------------------------

constexpr int16_t screen_width = 640;
constexpr int16_t cell_width = 8;        // a narrow character; a wide one is two
constexpr int16_t row_height = 16;
constexpr int16_t tab_width = 64;

// A tab moves to the next multiple of 64 pixels, from x >= 0.
constexpr int16_t next_tab_stop(int16_t x)
{
    return static_cast<int16_t>((x & ~(tab_width - 1)) + tab_width);
}
static_assert(next_tab_stop(0) == 64 && next_tab_stop(63) == 64 && next_tab_stop(64) == 128);

}  // namespace format
