// Glyph sources and the line renderer.
#pragma once

#include <stdint.h>

#include "display/display.hpp"
#include "format/image.hpp"

constexpr uint8_t default_background = 0;
constexpr uint8_t default_foreground = 7;

// Rendering state that outlives a line or a character.
struct RenderState {
    uint8_t auto_colour;     // 1 at program start; only "~an" / "~ac" change it
    uint8_t double_width;    // per line, set by "~l0" / "~l1"
    ColumnPair widening;     // scratch: the result of the last widen_column
};
extern RenderState render_state;

// The pen every line starts with afresh.
struct Pen {
    uint8_t background;
    uint8_t foreground;
    uint8_t underline;
};

// 160 bitmaps of 16 bytes, codes 01h to A0h: code c at NarrowFont[c - 1].
extern const uint8_t NarrowFont[160][16];

// Foreground of a narrow code under auto-colour, by its class.
constexpr uint8_t class_colour(uint8_t code)
{
    if (code >= '0' && code <= '9')
        return 2;
    if (code >= 'a' && code <= 'z')
        return 3;
    if (code >= 'A' && code <= 'Z')
        return 6;
    return 5;
}

using format::glyph_index;
const ColumnPair& widen_column(const CellColumn& source);
void draw_wide_char(uint8_t lead, uint8_t trail, int16_t x, int16_t y,
                    uint8_t background, uint8_t foreground,
                    uint8_t underline, uint8_t double_width);
void draw_narrow_char(int16_t x, int16_t y, uint8_t code,
                      uint8_t background, uint8_t foreground,
                      uint8_t underline, uint8_t double_width);
void render_line(int16_t row, uint32_t line_position);
