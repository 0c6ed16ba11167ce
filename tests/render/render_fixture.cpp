/*
 * Lets tests draw into an emulated machine and compare the plotted cells with expected ones. SetUp
 * installs a recording plot routine, load builds an image and points the renderer's globals at it,
 * and run or render executes drawing code inside the machine. load must come first, since it
 * creates the machine. expected_cells rebuilds the result from the font and the image bytes. The
 * driver, document and recorded cells are global, so tests cannot run concurrently in one process.
 */
#include "render_fixture.hpp"

#include <algorithm>
#include <iomanip>
#include <ostream>

namespace render_test {

std::vector<Cell> plotted;
RenderText loaded_text;

std::ostream& operator<<(std::ostream& out, const Cell& cell)
{
    out << "{x " << cell.x << ", y " << cell.y << ", bg " << int(cell.background)
        << ", fg " << int(cell.foreground) << ", rows" << std::hex;
    for (uint8_t r : cell.rows)
        out << ' ' << std::setw(2) << std::setfill('0') << int(r);
    return out << std::dec << "}";
}

void record_cell(int16_t x, int16_t y, const CellColumn& column,
                        uint8_t background, uint8_t foreground)
{
    Cell cell{x, y, {}, background, foreground};
    // The rows are copied because the column may be the shared widening buffer, which the next
    // widened column overwrites.
    for (int r = 0; r < 16; r++)
        cell.rows[r] = column.row[r];
    plotted.push_back(cell);
}

// A made-up pattern that tells bytes and glyphs apart: glyph 0 starts 1, 30, 59. Since 7 * 256 is
// 0 modulo 256, glyphs 0 and 256 would be equal without the XOR of the high byte.
uint8_t glyph_byte(uint32_t g, uint32_t i)
{
    return static_cast<uint8_t>(g * 7u + i * 29u + 1u) ^ static_cast<uint8_t>(g >> 8);
}

std::array<uint8_t, 32> missing_glyph_bytes()
{
    std::array<uint8_t, 32> box{};
    // Rows 0 and 15 stay blank. The edge rows 7Fh FEh set pixels 1 to 14, and the rows between,
    // 40h 02h, set only pixels 1 and 14.
    for (int r = 1; r <= 14; r++) {
        bool edge = r == 1 || r == 14;
        box[2 * r] = edge ? 0x7F : 0x40;
        box[2 * r + 1] = edge ? 0xFE : 0x02;
    }
    return box;
}

std::array<uint8_t, 32> widen_reference(const std::array<uint8_t, 16>& column)
{
    std::array<uint8_t, 32> out{};   // left rows 0-15, then right rows 0-15
    for (int r = 0; r < 16; r++)
        for (int px = 0; px < 8; px++)
            if (column[r] & (0x80 >> px))
                for (int half = 0; half < 2; half++) {
                    // Pixel 5 becomes wide pixels 10 and 11, which are bits 20h and 10h of the
                    // right half, stored at 16 + r.
                    int wide_px = 2 * px + half;
                    out[(wide_px / 8) * 16 + r] |= static_cast<uint8_t>(0x80 >> (wide_px % 8));
                }
    return out;
}

void RenderTest::SetUp()
{
    plotted.clear();
    saved_driver = display_driver;
    display_driver.plot_cell = record_cell;
    // Two colours keep class colours out of the results unless a test asks for 16.
    display_driver.colour_count = 2;
    display_driver.screen_width = 640;
    display_driver.screen_height = 480;
    render_state.auto_colour = 1;
    render_state.double_width = 0;
    page_markup.hot_key_count = 0;
    page_markup.key_lock = 0;
}

void RenderTest::TearDown()
{
    display_driver = saved_driver;
    render_state.auto_colour = 1;
}

void RenderTest::load(const TestImage& shape, emu::Adapter adapter)
{
    // The text starts at offset 4, and the 1 counts its zero terminator. Twelve characters end at
    // 17, which rounds up to paragraph 2, so the table starts at 32.
    uint32_t text_end = 4 + static_cast<uint32_t>(shape.text.size()) + 1;
    uint32_t paragraph = shape.table_paragraph ? shape.table_paragraph : (text_end + 15) / 16;
    table_offset = paragraph * 16;
    image.assign(table_offset + shape.glyph_count * 32 + shape.tail_bytes, 0);
    image[0] = static_cast<uint8_t>(paragraph);
    image[1] = static_cast<uint8_t>(paragraph >> 8);
    image[2] = 1;
    for (size_t i = 0; i < shape.text.size(); i++)
        image[4 + i] = static_cast<uint8_t>(shape.text[i]);
    for (uint32_t g = 0; g < shape.glyph_count; g++)
        for (uint32_t i = 0; i < 32; i++)
            image[table_offset + g * 32 + i] = glyph_byte(g, i);

    machine = std::make_unique<emu::Machine>(emu::MachineConfig{adapter});
    machine->load(image);
    // These fields hold machine addresses, so they are filled only once the new machine has loaded
    // the image.
    document.image_base = machine->image_base();
    document.image_end = machine->image_base() + static_cast<uint32_t>(image.size());
    document.glyph_table_paragraph = static_cast<uint16_t>(paragraph);
    document.line_count = 1;
    document.text_limit = machine->image_base() + text_end;
    line_index.status_template = 0;   // no status line: text_byte reads the text alone
    loaded_text = document_text();
}

// A plain function cannot capture the body, so run passes it through this pointer, which is set
// only while the machine runs.
static const std::function<void()>* running_body;

static int run_body()
{
    (*running_body)();
    return 0;
}

void RenderTest::run(const std::function<void()>& body)
{
    running_body = &body;
    emu::RunResult result = machine->run(run_body);
    running_body = nullptr;
    // A failed assertion leaves only this function; the calling test carries on.
    ASSERT_TRUE(result.exited);
}

std::vector<Cell> RenderTest::render(uint32_t offset, int16_t row)
{
    plotted.clear();
    run([&] { render_line(loaded_text, row, text_position() + offset); });
    return plotted;
}

std::vector<Cell> expected_cells(const std::vector<Ch>& chars, int16_t row,
                                 const std::vector<uint8_t>& image, uint32_t table_offset)
{
    std::vector<Cell> out;
    int16_t y = static_cast<int16_t>(16 * row);
    auto emit = [&](int16_t x, std::array<uint8_t, 16> column, const Ch& ch) {
        // The underline goes in before widening, as FFh widens to FFh in both halves.
        if (ch.underline)
            column[15] = 0xFF;
        if (!ch.double_width) {
            out.push_back({x, y, column, ch.background, ch.foreground});
            return;
        }
        std::array<uint8_t, 32> wide = widen_reference(column);
        Cell left{x, y, {}, ch.background, ch.foreground};
        Cell right{static_cast<int16_t>(x + 8), y, {}, ch.background, ch.foreground};
        std::copy(wide.begin(), wide.begin() + 16, left.rows.begin());
        std::copy(wide.begin() + 16, wide.end(), right.rows.begin());
        out.push_back(left);
        out.push_back(right);
    };
    for (const Ch& ch : chars) {
        if (!ch.lead) {
            std::array<uint8_t, 16> column;
            for (int r = 0; r < 16; r++)
                column[r] = NarrowFont[ch.code - 1][r];
            emit(ch.x, column, ch);
            continue;
        }
        uint32_t g = glyph_index(ch.lead, ch.code);
        uint32_t at = table_offset + g * 32;
        std::array<uint8_t, 32> bytes;
        // The glyph must fit whole, and ending exactly at the image's end still counts as inside.
        if (at + 32 <= image.size())
            std::copy(image.begin() + at, image.begin() + at + 32, bytes.begin());
        else
            bytes = missing_glyph_bytes();
        std::array<uint8_t, 16> left, right;
        for (int r = 0; r < 16; r++) {
            left[r] = bytes[2 * r];
            right[r] = bytes[2 * r + 1];
        }
        emit(ch.x, left, ch);
        // The right column starts after the full width of the left one, 8 pixels or 16 when
        // doubled.
        emit(static_cast<int16_t>(ch.x + (ch.double_width ? 16 : 8)), right, ch);
    }
    return out;
}

}  // namespace render_test
