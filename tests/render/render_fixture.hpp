// Shared set-up of the renderer tests: a small document image loaded into
// the emulated PC, and plot_cell replaced by a recorder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.hpp"
#include "platform/emu/machine.hpp"
#include "render/render.hpp"
#include "viewer/viewer.hpp"

namespace render_test {

// One plot_cell call.
struct Cell {
    int16_t x;
    int16_t y;
    std::array<uint8_t, 16> rows;
    uint8_t background;
    uint8_t foreground;
    bool operator==(const Cell&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Cell& cell);

extern std::vector<Cell> plotted;
// What the renderer may read: set by RenderTest::load from the image.
extern RenderText loaded_text;
// The plot_cell of the tests: appends to `plotted`.
void record_cell(int16_t x, int16_t y, const CellColumn& column,
                 uint8_t background, uint8_t foreground);

// Glyph g of the test images: every byte differs from its neighbours and
// from the same byte of the neighbouring glyphs.
uint8_t glyph_byte(uint32_t g, uint32_t i);

// The bitmap that stands in for a glyph past the end of the image.
std::array<uint8_t, 32> missing_glyph_bytes();

// Pixel-by-pixel doubling, independent of the code under test.
std::array<uint8_t, 32> widen_reference(const std::array<uint8_t, 16>& column);

struct TestImage {
    std::string text;               // without the terminator
    uint32_t glyph_count = 32;
    uint32_t table_paragraph = 0;   // 0: the first paragraph after the text
    uint32_t tail_bytes = 0;        // bytes after the last whole glyph (a multiple of 16)
};

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds and loads the image; sets the document record from it.
    void load(const TestImage& shape, emu::Adapter adapter = emu::Adapter::vga);
    void load_text(const std::string& text) { load(TestImage{text}); }

    // Runs `body` as the machine's program, so that pc:: reaches it.
    void run(const std::function<void()>& body);

    // Renders the line at `offset` in the text on `row`; returns what it plotted.
    std::vector<Cell> render(uint32_t offset = 0, int16_t row = 0);

    uint32_t text_position() const { return machine->image_base() + 4; }
    void use_colours(uint8_t colour_count) { display_driver.colour_count = colour_count; }

    // A fresh machine for every image.
    std::unique_ptr<emu::Machine> machine;
    std::vector<uint8_t> image;
    uint32_t table_offset = 0;

private:
    DisplayDriver saved_driver{};
};

// Expected cells of one character, for building expectations.
struct Ch {
    int16_t x;
    uint8_t lead;    // 0: a narrow character `code`; else a wide one lead:code
    uint8_t code;
    uint8_t background = default_background;
    uint8_t foreground = default_foreground;
    uint8_t underline = 0;
    uint8_t double_width = 0;
};
// The cells that `ch` should produce on row `row` of an image whose table
// lies at `table_offset` in `image`.
std::vector<Cell> expected_cells(const std::vector<Ch>& chars, int16_t row,
                                 const std::vector<uint8_t>& image, uint32_t table_offset);

}  // namespace render_test
