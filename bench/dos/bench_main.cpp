// The real-mode benchmark: the viewer's own line index and line renderer,
// timed with the BIOS tick count. It takes the place of start-up: it finds
// the document as start-up does, indexes it `index_passes` times, then
// draws a full page (status line and every text row) `page_passes` times
// from line 0 and as often from the first of the document's last
// `wide_lines` lines, restores the start-up mode and prints the tick counts:
//   index TICKS PASSES BYTES      (BYTES: the text with its terminator)
//   narrow TICKS PAGES ROWS
//   wide TICKS PAGES ROWS
//   render TICKS PAGES ROWS       (narrow pages with a plot_cell that draws
//                                  nothing: the renderer's and glyph
//                                  sources' share)
// The document is lines of 80 narrow characters, then `wide_lines` lines of
// 40 wide characters.
#include "display/display.hpp"
#include "platform/pc.hpp"
#include "render/render.hpp"
#include "viewer/viewer.hpp"

Document document;

constexpr uint16_t index_passes = 4;
constexpr uint16_t wide_lines = 32;
constexpr uint16_t page_passes = 64;

// Decimal digits of value, appended at out; returns the new end.
static char* put_number(char* out, uint32_t value)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

static char* put_text(char* out, const char* text)
{
    while (*text != 0)
        *out++ = *text++;
    return out;
}

static void report(const char* name, uint32_t ticks, uint32_t count, uint32_t size)
{
    char line[64];
    char* p = put_text(line, name);
    *p++ = ' ';
    p = put_number(p, ticks);
    *p++ = ' ';
    p = put_number(p, count);
    *p++ = ' ';
    p = put_number(p, size);
    *p = 0;
    pc::print_line(line);
}

// The page loop's drawing order, without the indicator glyph: the status
// line, then the even rows, then the odd rows.
CELL_CALL static void plot_nothing(int16_t, int16_t, const CellColumn&, uint8_t, uint8_t)
{
}

static void draw_page(uint16_t top, uint16_t rows, uint32_t status)
{
    page.hot_key_count = 0;
    page.key_lock = 0;
    render_line(static_cast<int16_t>(rows), status);
    for (uint16_t first = 0; first < 2; first++)
        for (uint16_t r = first; r < rows; r += 2)
            render_line(static_cast<int16_t>(r), pc::peek32(line_index.line_table + 4u * (top + r)));
}

extern "C" int viewer_main()
{
    document.status_line_on = 1;
    render_state.auto_colour = 1;
    render_state.double_width = 0;
    const DisplayDriver& driver = select_display();
    driver.init_screen();

    document.image_base = (static_cast<uint32_t>(pc::psp_segment()) + 0x10) * 16;
    document.image_end = static_cast<uint32_t>(pc::own_segment()) * 16;
    const uint16_t header_lines = pc::peek16(document.image_base + 2);
    document.glyph_table_paragraph = pc::peek16(document.image_base);

    uint32_t start = pc::tick_count();
    for (uint16_t i = 0; i < index_passes; i++) {
        document.line_count = header_lines;
        document.text_limit = document.image_end;
        build_line_index(document.image_base + 4);
    }
    uint32_t index_ticks = pc::tick_count() - start;
    const uint32_t text_bytes = document.text_limit - (document.image_base + 4);
    const uint16_t wide_top = static_cast<uint16_t>(document.line_count - wide_lines);

    const uint16_t rows = static_cast<uint16_t>((driver.screen_height - 16) / 16);
    page.rows_per_page = rows;
    const uint32_t status = line_index.status_template;

    start = pc::tick_count();
    for (uint16_t i = 0; i < page_passes; i++)
        draw_page(0, rows, status);
    uint32_t narrow_ticks = pc::tick_count() - start;

    start = pc::tick_count();
    for (uint16_t i = 0; i < page_passes; i++)
        draw_page(wide_top, rows, status);
    uint32_t wide_ticks = pc::tick_count() - start;

    display_driver.plot_cell = plot_nothing;
    start = pc::tick_count();
    for (uint16_t i = 0; i < page_passes; i++)
        draw_page(0, rows, status);
    uint32_t render_ticks = pc::tick_count() - start;

    pc::VideoRegs regs = {0x00, startup_mode, 0, 0};
    pc::video_call(regs);
    report("index", index_ticks, index_passes, text_bytes);
    report("narrow", narrow_ticks, page_passes, rows + 1u);
    report("wide", wide_ticks, page_passes, rows + 1u);
    report("render", render_ticks, page_passes, rows + 1u);
    return 0;
}
