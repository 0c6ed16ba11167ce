// The line renderer: one line of text with its markup onto one text row.
#include "render/render.hpp"

#include "format/markup.hpp"
#include "platform/pc.hpp"

using format::backslash;
using format::is_line_end;
using format::tilde;

PageMarkup page_markup;

void clear_page_markup()
{
    page_markup.hot_key_count = 0;
    page_markup.key_lock = 0;
}

[[gnu::noinline]] uint8_t text_byte(const RenderText& text, uint32_t position)
{
    uint32_t status = text.status_line;
    if (status != 0 && position - status < format::status_template_size)
        return pc::peek8(position);
    if (position >= text.image_base && position < text.text_limit)
        return pc::peek8(position);
    return 0x00;
}

static void add_hot_key(uint8_t key)
{
    // The list is full after 50 keys; later ones on the page are dropped.
    if (page_markup.hot_key_count < hot_key_capacity)
        page_markup.hot_key_list[page_markup.hot_key_count++] = key;
}

// Carries out the markup code whose c1 is at `p` (the tilde already read).
// Returns how many bytes after the tilde it took; 0 means it is no code, and
// the caller draws the tilde as text. A return of -1 means the line ends:
// the code's parameter byte would be the end of the line.
[[gnu::cold]] static int8_t markup(const RenderText& text, uint32_t p, Pen& pen)
{
    format::Markup code = format::decode_markup(text_byte(text, p), text_byte(text, p + 1));
    switch (code.effect) {
    case format::MarkupEffect::text:
        return 0;
    case format::MarkupEffect::ends_line:
        return -1;
    case format::MarkupEffect::underline:
        pen.underline ^= 1;
        break;
    case format::MarkupEffect::reverse: {
        uint8_t swap = pen.background;
        pen.background = pen.foreground;
        pen.foreground = swap;
        break;
    }
    case format::MarkupEffect::plain_colours:
        pen.background = default_background;
        pen.foreground = default_foreground;
        break;
    case format::MarkupEffect::anchor:
        break;   // recorded by the line index
    case format::MarkupEffect::hot_key:
        add_hot_key(code.value);
        break;
    case format::MarkupEffect::auto_colour:
        render_state.auto_colour = code.value;
        break;
    case format::MarkupEffect::key_lock:
        page_markup.key_lock = code.value;
        break;
    case format::MarkupEffect::double_width:
        render_state.double_width = code.value;
        break;
    case format::MarkupEffect::background:
        pen.background = code.value;
        break;
    case format::MarkupEffect::foreground:
        pen.foreground = code.value;
        break;
    }
    return static_cast<int8_t>(code.length);
}

// Text bytes lie between image_base and text_limit: a byte there is read
// directly, with one comparison against the end worked out once per line;
// text_byte answers for the rest (the status template, past the end).
inline uint8_t line_byte(const RenderText& text, uint32_t p, uint32_t direct_end)
{
    if (p < direct_end)
        return pc::peek8(p);
    return text_byte(text, p);
}

void render_line(const RenderText& text, int16_t row, uint32_t line_position)
{
    Pen pen = format::default_pen;
    render_state.double_width = 0;
    int16_t x = 0;
    int16_t y = static_cast<int16_t>(row * format::row_height);
    uint32_t p = line_position;
    // The read position only grows, so a line that starts inside the image
    // stays above its base: the end alone tells a text byte from the rest.
    // A line that starts anywhere else is read through text_byte throughout.
    uint32_t direct_end = line_position >= text.image_base ? text.text_limit : 0;

    for (;;) {
        uint8_t b = line_byte(text, p++, direct_end);
        uint8_t kind = narrow_kinds.kind[b];
        // The usual run: ordinary narrow characters at single width without
        // underline, each plotted straight from its font entry, as
        // draw_narrow_char would, with the colour settled once for the run.
        // It ends with the first other byte read, which is dealt with below.
        if (kind != 0 && !pen.underline && !render_state.double_width) {
            bool by_class = colours_by_class(pen.background, pen.foreground);
            // foreground = (kind AND class_bits) OR fixed: the class colour
            // under auto-colour, else the pen's.
            uint8_t class_bits = by_class ? 0xFF : 0x00;
            uint8_t fixed = by_class ? 0 : pen.foreground;
            do {
                display_driver.plot_cell(x, y, *reinterpret_cast<const CellColumn*>(NarrowFont[b - 1]),
                                         pen.background, static_cast<uint8_t>((kind & class_bits) | fixed));
                x = static_cast<int16_t>(x + format::cell_width);
                b = line_byte(text, p++, direct_end);
                kind = narrow_kinds.kind[b];
            } while (kind != 0);
        }

        int16_t narrow_step = static_cast<int16_t>(render_state.double_width ? 2 * format::cell_width
                                                                             : format::cell_width);

        if (format::is_lead_byte(b)) {
            // A line end in place of the trail ends the line unread.
            uint8_t trail = line_byte(text, p, direct_end);
            if (is_line_end(trail))
                return;
            p++;
            draw_wide_char(text, b, trail, x, y, pen.background, pen.foreground,
                           pen.underline, render_state.double_width);
            x = static_cast<int16_t>(x + 2 * narrow_step);
            continue;
        }

        if (is_line_end(b))
            return;
        switch (b) {
        case format::tab_byte:
            x = format::next_tab_stop(x);
            continue;
        case format::skip_byte:
            x = static_cast<int16_t>(x + format::cell_width);
            continue;
        case backslash:
            if (line_byte(text, p, direct_end) == tilde) {
                p++;
                b = tilde;
            }
            break;
        case tilde: {
            int8_t taken = markup(text, p, pen);
            if (taken < 0)
                return;
            if (taken > 0) {
                p += static_cast<uint8_t>(taken);
                continue;
            }
            break;   // no code: the tilde is text, reading goes on at c1
        }
        default:
            break;
        }

        draw_narrow_char(x, y, b, pen.background, pen.foreground, pen.underline,
                         render_state.double_width);
        x = static_cast<int16_t>(x + narrow_step);
    }
}
