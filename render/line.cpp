// The line renderer: one line of text with its markup onto one text row.
#include "render/render.hpp"

#include "platform/pc.hpp"
#include "viewer/viewer.hpp"

constexpr uint8_t tilde = 0x7E;
constexpr uint8_t backslash = 0x5C;
constexpr uint8_t key_lock_all = 49;   // "~ca": matches no navigation key

static bool is_line_end(uint8_t b)
{
    return b == 0x00 || b == 0x0A || b == 0x0D;
}

// Value of a lower-case hex digit, or 16 when b is none.
static uint8_t hex_digit(uint8_t b)
{
    if (b >= '0' && b <= '9')
        return static_cast<uint8_t>(b - '0');
    if (b >= 'a' && b <= 'f')
        return static_cast<uint8_t>(b - 'a' + 10);
    return 16;
}

static void add_hot_key(uint8_t key)
{
    // The list is full after 50 keys; later ones on the page are dropped.
    if (page.hot_key_count < hot_key_capacity)
        page.hot_key_list[page.hot_key_count++] = key;
}

// Carries out the markup code whose c1 is at `p` (the tilde already read).
// Returns how many bytes after the tilde it took; 0 means it is no code, and
// the caller draws the tilde as text. A return of -1 means the line ends:
// the code's parameter byte would be the end of the text.
[[gnu::cold]] static int8_t markup(uint32_t p, Pen& pen)
{
    uint8_t c1 = text_byte(p);
    uint8_t c2 = text_byte(p + 1);
    switch (c1) {
    case 'u':
        pen.underline ^= 1;
        return 1;
    case 'r': {
        uint8_t swap = pen.background;
        pen.background = pen.foreground;
        pen.foreground = swap;
        return 1;
    }
    case 's':
        pen.background = default_background;
        pen.foreground = default_foreground;
        return 1;
    case 'q':
        // The anchor itself is recorded by the line index; a CR or LF is a
        // valid anchor byte there too, so only 00h stops the code.
        return c2 == 0x00 ? -1 : 2;
    case 'k':
        // A line end here is the line's end, as the line index sees it, and
        // no key byte.
        if (is_line_end(c2))
            return -1;
        add_hot_key(c2);
        return 2;
    case 'a':
        if (c2 == 'n' || c2 == 'c') {
            render_state.auto_colour = c2 == 'c';
            return 2;
        }
        return 0;
    case 'c':
        if (c2 >= '0' && c2 <= '7') {
            page.key_lock = static_cast<uint8_t>(c2 - '0');
            return 2;
        }
        if (c2 == 'a') {
            page.key_lock = key_lock_all;
            return 2;
        }
        return 0;
    case 'l':
        if (c2 == '0' || c2 == '1') {
            render_state.double_width = static_cast<uint8_t>(c2 - '0');
            return 2;
        }
        return 0;
    case 'b':
        if (hex_digit(c2) < 16) {
            pen.background = hex_digit(c2);
            return 2;
        }
        return 0;
    case 't':
        if (hex_digit(c2) < 16) {
            pen.foreground = hex_digit(c2);
            return 2;
        }
        return 0;
    default:
        return 0;
    }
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
    for (unsigned b = 0x01; b <= 0xA0; b++)
        if (b != 0x09 && b != 0x0A && b != 0x0D && b != 0x1A && b != backslash && b != tilde)
            kinds.kind[b] = class_colour(static_cast<uint8_t>(b));
    return kinds;
}

constexpr NarrowKinds narrow_kinds = make_narrow_kinds();

// Text bytes lie between image_base and text_limit: a byte there is read
// directly, with one comparison against the end worked out once per line;
// text_byte answers for the rest (the status template, past the end).
inline uint8_t line_byte(uint32_t p, uint32_t direct_end)
{
    if (p < direct_end)
        return pc::peek8(p);
    return text_byte(p);
}

void render_line(int16_t row, uint32_t line_position)
{
    Pen pen = {default_background, default_foreground, 0};
    render_state.double_width = 0;
    int16_t x = 0;
    int16_t y = static_cast<int16_t>(row * 16);
    uint32_t p = line_position;
    // The read position only grows, so a line that starts inside the image
    // stays above its base: the end alone tells a text byte from the rest.
    // A line that starts anywhere else is read through text_byte throughout.
    uint32_t direct_end = line_position >= document.image_base ? document.text_limit : 0;

    for (;;) {
        uint8_t b = line_byte(p++, direct_end);
        uint8_t kind = narrow_kinds.kind[b];
        // The usual run: ordinary narrow characters at single width without
        // underline, each plotted straight from its font entry, as
        // draw_narrow_char would, with the colour settled once for the run.
        // It ends with the first other byte read, which is dealt with below.
        if (kind != 0 && !pen.underline && !render_state.double_width) {
            bool by_class = display_driver.colour_count == 16 &&
                            pen.background == default_background &&
                            pen.foreground == default_foreground && render_state.auto_colour == 1;
            // foreground = (kind AND class_bits) OR fixed: the class colour
            // under auto-colour, else the pen's.
            uint8_t class_bits = by_class ? 0xFF : 0x00;
            uint8_t fixed = by_class ? 0 : pen.foreground;
            do {
                display_driver.plot_cell(x, y, *reinterpret_cast<const CellColumn*>(NarrowFont[b - 1]),
                                         pen.background, static_cast<uint8_t>((kind & class_bits) | fixed));
                x = static_cast<int16_t>(x + 8);
                b = line_byte(p++, direct_end);
                kind = narrow_kinds.kind[b];
            } while (kind != 0);
        }

        int16_t narrow_step = render_state.double_width ? 16 : 8;

        if (b >= 0xA1) {
            // A line end in place of the trail ends the line unread.
            uint8_t trail = line_byte(p, direct_end);
            if (is_line_end(trail))
                return;
            p++;
            draw_wide_char(b, trail, x, y, pen.background, pen.foreground,
                           pen.underline, render_state.double_width);
            x = static_cast<int16_t>(x + 2 * narrow_step);
            continue;
        }

        switch (b) {
        case 0x00:
        case 0x0A:
        case 0x0D:
            return;
        case 0x09:
            x = static_cast<int16_t>((x & ~63) + 64);
            continue;
        case 0x1A:
            x = static_cast<int16_t>(x + 8);
            continue;
        case backslash:
            if (line_byte(p, direct_end) == tilde) {
                p++;
                b = tilde;
            }
            break;
        case tilde: {
            int8_t taken = markup(p, pen);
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
