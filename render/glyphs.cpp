// The glyph sources: a wide character from the document's glyph table, a
// narrow one from NarrowFont, each cut into 8-pixel columns for plot_cell.
#include "render/render.hpp"

#include "format/image.hpp"
#include "platform/pc.hpp"

RenderState render_state = {1, 0, {}};

void reset_render()
{
    render_state.auto_colour = 1;
    render_state.double_width = 0;
    for (uint8_t i = 0; i < hot_key_capacity; i++)
        page_markup.hot_key_list[i] = 0;
    clear_page_markup();
}

using format::glyph_bytes;
constexpr uint8_t underline_row = 15;

// One nibble spread over a byte, every bit doubled: 1001b -> 11000011b.
static uint8_t spread_nibble(uint8_t nibble)
{
    uint8_t out = 0;
    for (uint8_t bit = 0; bit < 4; bit++)
        if (nibble & (1u << bit))
            out |= static_cast<uint8_t>(3u << (2 * bit));
    return out;
}

const ColumnPair& widen_column(const CellColumn& source)
{
    ColumnPair& out = render_state.widening;
    for (uint8_t r = 0; r < 16; r++) {
        out.left.row[r] = spread_nibble(source.row[r] >> 4);
        out.right.row[r] = spread_nibble(source.row[r] & 0x0F);
    }
    return out;
}

// Double width is rare: compiled for size, out of the usual path.
[[gnu::cold, gnu::noinline]] static void plot_widened(int16_t x, int16_t y,
                                                      const CellColumn& column,
                                                      uint8_t background, uint8_t foreground)
{
    const ColumnPair& wide = widen_column(column);
    display_driver.plot_cell(x, y, wide.left, background, foreground);
    display_driver.plot_cell(static_cast<int16_t>(x + 8), y, wide.right,
                             background, foreground);
}

// Plots a column at x, or at double width its two widened halves at x and
// x + 8. The column is used only during the call.
static void plot_column(int16_t x, int16_t y, const CellColumn& column,
                        uint8_t background, uint8_t foreground,
                        uint8_t double_width)
{
    if (!double_width) {
        display_driver.plot_cell(x, y, column, background, foreground);
        return;
    }
    plot_widened(x, y, column, background, foreground);
}

// Stands in for a glyph whose bytes would lie past the end of the image: a
// hollow box, the usual sign of a missing character. Built here, so nothing
// outside the image is read.
[[gnu::cold]] static void missing_glyph(ColumnPair& pair)
{
    for (uint8_t r = 0; r < 16; r++) {
        bool edge = r == 1 || r == 14;
        bool side = r > 1 && r < 14;
        pair.left.row[r] = edge ? 0x7F : side ? 0x40 : 0x00;
        pair.right.row[r] = edge ? 0xFE : side ? 0x02 : 0x00;
    }
}

void draw_wide_char(const RenderText& text, uint8_t lead, uint8_t trail, int16_t x, int16_t y,
                    uint8_t background, uint8_t foreground,
                    uint8_t underline, uint8_t double_width)
{
    uint16_t g = glyph_index(lead, trail);
    // 32-bit: the table lies past 64 KB and g * 32 does not fit 16 bits.
    uint32_t position = text.glyph_table + static_cast<uint32_t>(g) * glyph_bytes;

    ColumnPair pair;
    if (position >= text.image_base && position + glyph_bytes <= text.image_end) {
        // A row is two bytes, left then right: two rows in one 32-bit read,
        // lowest byte first.
        for (uint8_t r = 0; r < 16; r += 2) {
            uint32_t rows = pc::peek32(position + 2u * r);
            pair.left.row[r] = static_cast<uint8_t>(rows);
            pair.right.row[r] = static_cast<uint8_t>(rows >> 8);
            pair.left.row[r + 1] = static_cast<uint8_t>(rows >> 16);
            pair.right.row[r + 1] = static_cast<uint8_t>(rows >> 24);
        }
    } else {
        missing_glyph(pair);
    }

    if (underline) {
        pair.left.row[underline_row] = 0xFF;
        pair.right.row[underline_row] = 0xFF;
    }

    int16_t step = double_width ? 16 : 8;
    plot_column(x, y, pair.left, background, foreground, double_width);
    plot_column(static_cast<int16_t>(x + step), y, pair.right, background, foreground,
                double_width);
}

void draw_narrow_char(int16_t x, int16_t y, uint8_t code,
                      uint8_t background, uint8_t foreground,
                      uint8_t underline, uint8_t double_width)
{
    if (colours_by_class(background, foreground))
        foreground = class_colour(code);

    uint8_t entry = static_cast<uint8_t>(code - 1);
    // The usual cell, plain and single width, plots the font entry itself:
    // an entry is laid out as a column, 16 rows from the top.
    if (entry < 160 && !underline && !double_width) {
        display_driver.plot_cell(x, y, *reinterpret_cast<const CellColumn*>(NarrowFont[entry]),
                                 background, foreground);
        return;
    }

    // A code without a font entry (00h, a lead byte), which render_line never
    // passes, draws a blank cell instead of reading outside the font.
    CellColumn column = {};
    if (entry < 160)
        column = *reinterpret_cast<const CellColumn*>(NarrowFont[entry]);

    if (underline)
        column.row[underline_row] = 0xFF;

    plot_column(x, y, column, background, foreground, double_width);
}
