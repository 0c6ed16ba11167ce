// The real-mode benchmark: the viewer's own line index and page drawing,
// timed with the BIOS tick count. It takes the place of the viewer's main:
// it finds the document with the viewer's find_document, indexes it
// `index_passes` times, then draws the page (draw_page: status line,
// indicator and every text row) `page_passes` times from line 0 and as
// often from the first of the document's last `wide_lines` lines, restores
// the start-up mode and prints the tick counts:
//   index TICKS PASSES BYTES      (BYTES: the text with its terminator)
//   narrow TICKS PAGES ROWS
//   wide TICKS PAGES ROWS
//   render TICKS PAGES ROWS       (narrow pages with a plot_cell that draws
//                                  nothing: the renderer's and glyph
//                                  sources' share)
// The document is lines of 80 narrow characters, then `wide_lines` lines of
// 40 wide characters.
#include "display/display.hpp"
#include "format/image.hpp"
#include "platform/pc.hpp"
#include "render/render.hpp"
#include "viewer/viewer.hpp"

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

// For the "render" pages: the renderer's and glyph sources' share alone.
CELL_CALL static void plot_nothing(int16_t, int16_t, const CellColumn&, uint8_t, uint8_t)
{
}

// The page loop's own drawing, `page_passes` times from `top`.
static uint32_t time_pages(const RenderText& text, int16_t top)
{
    page.top_line = top;
    uint32_t start = pc::tick_count();
    for (uint16_t i = 0; i < page_passes; i++)
        draw_page(text);
    return pc::tick_count() - start;
}

extern "C" int viewer_main()
{
    find_document();
    const DisplayDriver& driver = select_display();
    driver.init_screen();

    const uint16_t header_lines = document.line_count;
    const uint32_t text_position = document.image_base + format::text_offset;
    uint32_t start = pc::tick_count();
    for (uint16_t i = 0; i < index_passes; i++) {
        document.line_count = header_lines;
        document.text_limit = document.image_end;
        if (!build_line_index(text_position))
            return 1;
    }
    uint32_t index_ticks = pc::tick_count() - start;
    const uint32_t text_bytes = document.text_limit - text_position;
    const int16_t wide_top = static_cast<int16_t>(document.line_count - wide_lines);

    const RenderText text = document_text();
    const uint16_t rows = static_cast<uint16_t>((driver.screen_height - 16) / 16);
    page.rows_per_page = rows;

    uint32_t narrow_ticks = time_pages(text, 0);
    uint32_t wide_ticks = time_pages(text, wide_top);
    display_driver.plot_cell = plot_nothing;
    uint32_t render_ticks = time_pages(text, 0);

    pc::VideoRegs regs = {0x00, startup_mode, 0, 0};
    pc::video_call(regs);
    report("index", index_ticks, index_passes, text_bytes);
    report("narrow", narrow_ticks, page_passes, rows + 1u);
    report("wide", wide_ticks, page_passes, rows + 1u);
    report("render", render_ticks, page_passes, rows + 1u);
    return 0;
}
