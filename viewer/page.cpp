// The page loop: draw a page, wait for a key that moves the view, clear the
// screen, draw the next page.
#include "display/display.hpp"
#include "format/page.hpp"
#include "platform/pc.hpp"
#include "render/render.hpp"
#include "viewer/viewer.hpp"

// Turns key presses into moves through the indexed text and redraws after each one. run_viewer
// builds the line index first, because the status line and every text row are found through its
// table. It then loops: wait_key delivers a key, move changes page.top_line or refuses, and the
// outcome picks a full redraw, a notice with a bell, or a bell alone. Drawing a page also collects
// the hot keys and key lock that decide which keys count next.
PageState page;

void reset_page()
{
    page.top_line = 0;
    page.rows_per_page = 0;
    page.pulse_colour = 0;
    page.pulse_step = 0;
}

// The status line's position is the extra table entry after the last text line, so this holds only
// once build_line_index has succeeded.
static uint32_t status_line()
{
    return line_position(document.line_count);
}

static void draw_indicator(const RenderText& text)
{
    // Glyph 0, A1A1, is the indicator.
    draw_wide_char(text, format::first_wide_byte, format::first_wide_byte, indicator_x, 0, 0, page.pulse_colour, 0, 0);
}

// One pass over every row_passes-th row, starting at `first`; it stops at the end of the document,
// so a short last page leaves its lower rows untouched.
static void draw_rows(const RenderText& text, int16_t first)
{
    for (uint16_t r = static_cast<uint16_t>(first); r < page.rows_per_page; r += format::row_passes) {
        uint16_t line = static_cast<uint16_t>(page.top_line + r);
        if (line >= document.line_count)
            break;
        render_line(text, static_cast<int16_t>(r), line_position(line));
    }
}

void draw_page(const RenderText& text)
{
    // Rendering gathers hot keys and the lock afresh; without this, those of the page before would
    // still count.
    clear_page_markup();
    if (document.status_line_on)
        render_line(text, static_cast<int16_t>(page.rows_per_page), status_line());
    draw_indicator(text);
    for (uint16_t pass = 0; pass < format::row_passes; pass++)
        draw_rows(text, static_cast<int16_t>(pass));
}

static void place_position()
{
    uint8_t digits[6];
    // The label goes first: its trailing spaces reach over the position field and would wipe a
    // number already placed there.
    place_text(status_line(), message_field, position_label);
    number_to_text(static_cast<uint16_t>(page.top_line + 1), digits);
    place_text(status_line(), position_field, digits);
}

static void place_notice(const RenderText& text, const uint8_t* notice)
{
    place_text(status_line(), message_field, notice);
    if (document.status_line_on)
        render_line(text, static_cast<int16_t>(page.rows_per_page), status_line());
}

static void bell()
{
    pc::VideoRegs regs = {0x0E, 0x07, 0, 0};
    pc::video_call(regs);
}

static bool is_hot_key(uint8_t b)
{
    // The count may exceed what the list holds, so it is capped before the list is read.
    uint8_t count = page_markup.hot_key_count;
    if (count > format::hot_key_capacity)
        count = format::hot_key_capacity;
    for (uint8_t i = 0; i < count; i++)
        if (page_markup.hot_key_list[i] == b)
            return true;
    return false;
}

static int16_t anchor_line(uint8_t b)
{
    return static_cast<int16_t>(pc::peek16(line_index.anchor_table + uint32_t(format::anchor_entry_bytes) * b));
}

// The two edge refusals get a notice and a bell, plain `refused` only a bell; none of the three
// changes top_line.
enum Outcome : uint8_t { accepted, refused_top, refused_end, refused };

static Outcome move(uint16_t key)
{
    int16_t rows = static_cast<int16_t>(page.rows_per_page);
    int16_t arrow = format::arrow_step(page.rows_per_page);
    switch (key) {
    case key_home:
        if (page.top_line == 0)
            return refused_top;
        page.top_line = 0;
        return accepted;
    case key_up:
    case key_pgup: {
        if (page.top_line == 0)
            return refused_top;
        // Signed, so that overshooting the start shows as negative: top 5 less 20 rows gives -15,
        // which becomes 0.
        int16_t top = static_cast<int16_t>(page.top_line - (key == key_up ? arrow : rows));
        page.top_line = top < 0 ? 0 : top;
        return accepted;
    }
    case key_end: {
        int16_t t = format::end_top_line(document.line_count, page.rows_per_page);
        if (t == page.top_line || t < 0)
            return refused_end;
        page.top_line = t;
        return accepted;
    }
    case key_down:
    case key_pgdn: {
        // The last line may become the top one, but no further: with 50 lines and 20 rows, 40 is
        // accepted and 60 refused.
        uint16_t candidate = static_cast<uint16_t>(page.top_line + (key == key_down ? arrow : rows));
        if (candidate >= document.line_count)
            return refused_end;
        page.top_line = static_cast<int16_t>(candidate);
        return accepted;
    }
    default: {
        uint8_t b = static_cast<uint8_t>(key);
        if (!is_hot_key(b))
            return refused;
        // A declared hot key still needs an anchor in the text; without one the key is refused.
        int16_t line = anchor_line(b);
        if (line == format::no_anchor)
            return refused;
        page.top_line = line;
        return accepted;
    }
    }
}

static uint16_t wait_key(const RenderText& text);

bool run_viewer(uint32_t text_position, int16_t screen_height)
{
    if (text_position == 0)
        return true;
    if (!build_line_index(text_position))
        return false;
    // What the renderer reads, fixed once the index is built.
    static RenderText text;
    // Taken after indexing, which sets the text limit and the status line's position.
    text = document_text();

    page.rows_per_page = format::rows_per_page(screen_height, document.status_line_on != 0);

    uint8_t digits[6];
    number_to_text(document.line_count, digits);
    place_text(status_line(), total_field, digits);
    place_text(status_line(), message_field, position_label);
    const uint8_t one[2] = {'1', 0};
    place_text(status_line(), position_field, one);
    page.top_line = 0;

    // start-up has cleared the screen for the first page
    draw_page(text);
    for (;;) {
        uint16_t key = wait_key(text);
        // The lock is asked before Esc is looked at; a key it turns away is dropped without a
        // bell.
        if (!format::lock_admits(page_markup.key_lock, key))
            continue;
        if (key == key_esc)
            return true;
        switch (move(key)) {
        case accepted:
            // The new number must be in the status text before draw_page renders it.
            place_position();
            display_driver.init_screen();
            draw_page(text);
            break;
        case refused_top:
            place_notice(text, top_notice);
            bell();
            break;
        case refused_end:
            place_notice(text, end_notice);
            bell();
            break;
        case refused:
            bell();
            break;
        }
    }
}

// One pass of the idle pulse: every second tick the indicator takes the
// next colour of its cycle.
static void pulse(const RenderText& text, uint16_t& last_step)
{
    uint16_t now = static_cast<uint16_t>(pc::tick_count());
    // The 16-bit difference survives the counter's wrap: from 65535 to 1 counts as 2 ticks.
    if (static_cast<uint16_t>(now - last_step) < 2)
        return;
    last_step = now;
    page.pulse_step = page.pulse_step >= 8 ? 0 : static_cast<uint8_t>(page.pulse_step + 1);
    page.pulse_colour = PulseColours[page.pulse_step];
    draw_indicator(text);
}

static uint16_t wait_key(const RenderText& text)
{
    // Polling leaves the key queued for read_key below; without the pulse, read_key does the
    // waiting.
    if (build_options.idle_pulse == 1) {
        uint16_t last_step = 0;
        while (!pc::key_available())
            pulse(text, last_step);
    }
    return format::read_key_value(pc::read_key());
}
