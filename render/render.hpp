// Glyph sources and the line renderer. The renderer reads only what its
// caller's RenderText bounds, and leaves what markup declared in its own
// records for the caller to read.
#pragma once

#include <stdint.h>

#include "display/display.hpp"
#include "format/image.hpp"
#include "format/markup.hpp"
#include "format/page.hpp"

using format::default_background;
using format::default_foreground;
using format::Pen;

// Where the renderer reads, set by its caller: the document image (text and
// glyph table) and one line kept outside it (the status line).
struct RenderText {
    uint32_t image_base;      // the image lies in [image_base, image_end)
    uint32_t image_end;
    uint32_t text_limit;      // text bytes lie below it; 00h is read at and past it
    uint32_t glyph_table;     // position of glyph 0
    uint32_t status_line;     // format::status_template_size bytes read as they are; 0: none
};

// Rendering state that outlives a line or a character.
struct RenderState {
    uint8_t auto_colour;     // 1 at program start; only "~an" / "~ac" change it
    uint8_t double_width;    // per line, set by "~l0" / "~l1"
    ColumnPair widening;     // scratch: the result of the last widen_column
};
extern RenderState render_state;

using format::hot_key_capacity;

// What the markup of the lines drawn since clear_page_markup declared.
struct PageMarkup {
    uint8_t hot_key_list[hot_key_capacity];   // HotKeyList: "~k" keys, in the order met
    uint8_t hot_key_count;
    uint8_t key_lock;                         // the last "~c" met; 0 for none
};
extern PageMarkup page_markup;

// Both records to their program-start values.
void reset_render();
// Before a page is drawn: no hot keys, no key lock.
void clear_page_markup();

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

// Whether auto-colour gives a narrow character its class colour: sixteen
// colours, the default pen's colours, auto-colour on. The two-colour
// drivers fail the first test: one comparison a cell there.
inline bool colours_by_class(uint8_t background, uint8_t foreground)
{
    return display_driver.colour_count == 16 && background == default_background &&
           foreground == default_foreground && render_state.auto_colour == 1;
}

// For each byte: 0 when it is not an ordinary narrow character (a line
// end, a lead byte, a tab, 1Ah, a backslash or a tilde), else its colour
// under auto-colour, which is never 0. One look-up tells the usual run of
// text apart from everything else.
struct NarrowKinds {
    uint8_t kind[256];
};

constexpr NarrowKinds make_narrow_kinds()
{
    NarrowKinds kinds = {};
    for (unsigned b = 0x01; b < format::first_wide_byte; b++)
        if (b != format::tab_byte && !format::is_break(static_cast<uint8_t>(b)) && b != format::skip_byte &&
            b != format::backslash && b != format::tilde)
            kinds.kind[b] = class_colour(static_cast<uint8_t>(b));
    return kinds;
}

constexpr NarrowKinds narrow_kinds = make_narrow_kinds();

using format::glyph_index;
const ColumnPair& widen_column(const CellColumn& source);
// A byte of a line: the text, the status line, else 00h.
uint8_t text_byte(const RenderText& text, uint32_t position);

void draw_wide_char(const RenderText& text, uint8_t lead, uint8_t trail, int16_t x, int16_t y,
                    uint8_t background, uint8_t foreground,
                    uint8_t underline, uint8_t double_width);
void draw_narrow_char(int16_t x, int16_t y, uint8_t code,
                      uint8_t background, uint8_t foreground,
                      uint8_t underline, uint8_t double_width);
void render_line(const RenderText& text, int16_t row, uint32_t line_position);
