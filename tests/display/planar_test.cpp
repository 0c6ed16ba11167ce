// The planar driver on the emulated EGA and VGA: pictures, register state,
// and the exact order of port and memory accesses.
#include <algorithm>

#include "tests/display/support.hpp"

namespace {

using emu::Access;
using emu::Adapter;
using namespace display_test;

// Segment of the EGA and VGA graphics window. planar_sequence names it in each memory access it
// expects, with offsets of 80 bytes to a scan line and one bit to a pixel in each plane.
constexpr uint16_t A000 = 0xA000;

// The all-black picture that paint draws the expected cells on. The graphics flag is set because a
// machine in graphics mode returns its frame with it set.
emu::Frame blank_frame(int height)
{
    emu::Frame f;
    f.width = 640;
    f.height = height;
    f.graphics = true;
    f.pixels.assign(static_cast<size_t>(640) * height, 0);
    return f;
}

// At rest the map mask lets a write reach all four planes and the bit mask lets it change all
// eight pixels. The next plot_cell relies on this: its first writes clear the cell without setting
// either mask.
void expect_masks_at_rest(const emu::Machine& m)
{
    EXPECT_EQ(m.map_mask(), 0x0F);
    EXPECT_EQ(m.bit_mask(), 0xFF);
}

TEST(Planar, InitSetsTheModeAndNothingElse)
{
    for (Adapter adapter : {Adapter::ega, Adapter::vga}) {
        SCOPED_TRACE(emu::adapter_name(adapter));
        emu::Machine m(config_for(adapter));
        load_blank(m);
        // Selection asks the BIOS questions of its own, so it runs first and its calls are cleared
        // from the log; what remains belongs to init_planar alone.
        run_in(m, [] { select_display(); });
        m.clear_accesses();
        run_in(m, [] { init_planar(); });
        ASSERT_EQ(m.accesses().size(), 1u);
        EXPECT_EQ(m.accesses()[0].kind, Access::video_call);
        // AH = 00h sets the mode held in AL, so the whole AX value is 0010h on the EGA and 0012h
        // on the VGA.
        EXPECT_EQ(m.accesses()[0].value, adapter == Adapter::ega ? 0x0010 : 0x0012);
        expect_masks_at_rest(m);
    }
}

TEST(Planar, WorkedExampleRow81InColours1And14)
{
    Screen s(Adapter::vga);
    // 81h is 10000001b: the leftmost and rightmost pixels, 80 and 87, take the foreground 14, and
    // the six between them take the background 1.
    s.plot(80, 32, filled(0x81), 1, 14);
    emu::Frame f = s.m.frame();
    for (int line = 32; line < 48; ++line) {
        EXPECT_EQ(f.at(80, line), 14);
        EXPECT_EQ(f.at(87, line), 14);
        for (int px = 81; px <= 86; ++px)
            EXPECT_EQ(f.at(px, line), 1) << px << "," << line;
    }
    // Planes: colour 1 is plane 0 alone, 14 is planes 1 to 3.
    uint16_t row = 32 * 80 + 10;
    // Offset 32 * 80 + 10 = 2570. Plane 0 holds bit 0 of each pixel's colour, which is set in 1
    // and clear in 14, so it carries the inverse of the column byte, 7Eh.
    EXPECT_EQ(s.m.plane_byte(0, row), 0x7E);
    for (int p = 1; p <= 3; ++p)
        EXPECT_EQ(s.m.plane_byte(p, row), 0x81);
    expect_masks_at_rest(s.m);
}

struct ColourCase {
    const char* name;
    uint8_t background;
    uint8_t foreground;
    CellColumn column;
};

// Every pixel of the cell is its column bit's colour; all else stays black.
TEST(Planar, CellsShowBackgroundAndForegroundWherever)
{
    // The pairs differ in the planes they share. 6 (0110b) and 9 (1001b) share none, so each
    // foreground pixel must lose the background's planes as well as gain its own; equal colours
    // must give a solid cell whatever the column.
    const ColourCase cases[] = {
        {"worked_example", 1, 14, mixed_column()},
        {"black_on_black", 0, 0, mixed_column()},
        {"background_0", 0, 7, mixed_column()},
        {"foreground_0", 12, 0, mixed_column()},
        {"equal_colours_solid", 5, 5, mixed_column()},
        {"white_on_white", 15, 15, mixed_column()},
        {"column_all_00", 3, 14, filled(0x00)},
        {"column_all_ff", 3, 14, filled(0xFF)},
        {"disjoint_planes", 6, 9, mixed_column()},
    };
    for (Adapter adapter : {Adapter::ega, Adapter::vga}) {
        for (const ColourCase& c : cases) {
            SCOPED_TRACE(std::string(emu::adapter_name(adapter)) + " " + c.name);
            Screen s(adapter);
            s.plot(320, 160, c.column, c.background, c.foreground);
            emu::Frame expected = blank_frame(s.driver.screen_height);
            paint(expected, 320, 160, c.column, c.background, c.foreground);
            // The whole frame is compared, so a pixel changed outside the cell fails the case as
            // well as a wrong one inside it.
            EXPECT_TRUE(s.m.frame() == expected);
            expect_masks_at_rest(s.m);
            EXPECT_TRUE(s.m.violations().empty());
        }
    }
}

// The same cell drawn twice shows only the second drawing; the cells around
// it keep theirs.
TEST(Planar, OverdrawLeavesNoTraceAndSparesTheNeighbours)
{
    Screen s(Adapter::vga);
    emu::Frame expected = blank_frame(480);
    const CellColumn around = filled(0xA5);
    // Nine cells at x 192, 200, 208 and y 80, 96, 112, so the middle one has a neighbour on each
    // side and at each corner.
    for (int dy = -16; dy <= 16; dy += 16)
        for (int dx = -8; dx <= 8; dx += 8) {
            s.plot(static_cast<int16_t>(200 + dx), static_cast<int16_t>(96 + dy), around, 9, 6);
            paint(expected, static_cast<int16_t>(200 + dx), static_cast<int16_t>(96 + dy),
                  around, 9, 6);
        }
    // Solid white sets each bit of the cell in all four planes, the most that the next drawing can
    // have to remove. It is not painted into `expected`, because none of it may remain.
    s.plot(200, 96, filled(0xFF), 15, 15);
    s.plot(200, 96, mixed_column(), 2, 13);
    paint(expected, 200, 96, mixed_column(), 2, 13);
    EXPECT_TRUE(s.m.frame() == expected);
    // And over a cell of the same colours but another pattern.
    s.plot(200, 96, column_of({0x01, 0x02}), 2, 13);
    paint(expected, 200, 96, column_of({0x01, 0x02}), 2, 13);
    EXPECT_TRUE(s.m.frame() == expected);
    expect_masks_at_rest(s.m);
}

// Only x div 8 counts: the cell always starts on an 8-pixel boundary.
TEST(Planar, ByteColumnFromX)
{
    // The values sit on either side of byte boundaries: 631 / 8 is 78 and 632 / 8 is 79, the last
    // column, which 639 shares.
    struct { int16_t x; uint16_t byte_column; } cases[] = {
        {0, 0}, {7, 0}, {8, 1}, {623, 77}, {631, 78}, {632, 79}, {639, 79},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.x);
        Screen s(Adapter::vga);
        s.plot(c.x, 16, filled(0xFF), 0, 4);
        std::vector<Access> writes = only(s.m.accesses(), Access::vram_write);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.front().offset, 16 * 80 + c.byte_column);
        emu::Frame expected = blank_frame(480);
        paint(expected, static_cast<int16_t>(c.byte_column * 8), 16, filled(0xFF), 0, 4);
        EXPECT_TRUE(s.m.frame() == expected);
    }
}

// The whole access sequence of one call, in order.
std::vector<Access> planar_sequence(uint16_t a, const CellColumn& column, uint8_t background,
                                    uint8_t foreground)
{
    // Three passes are expected: clear the cell, fill it with the background, then turn the
    // foreground pixels over row by row. `a` is the offset of the cell's top byte.
    std::vector<Access> seq;
    auto out = [&](uint16_t port, uint16_t value) {
        seq.push_back({Access::port16, port, 0, value});
    };
    auto write = [&](uint16_t offset, uint8_t value) {
        seq.push_back({Access::vram_write, A000, offset, value});
    };
    auto read = [&](uint16_t offset) { seq.push_back({Access::vram_read, A000, offset, 0}); };
    for (int r = 0; r < 16; ++r)
        write(static_cast<uint16_t>(a + 80 * r), 0x00);
    // Background 0 needs no fill, since the clearing pass has already left zeros in all planes.
    if (background != 0) {
        // A word written to 3C4h carries the register index in its low byte and the data in its
        // high byte. Index 2 is the map mask, so background 6 goes out as 0602h and FFh reaches
        // planes 1 and 2.
        out(0x3C4, static_cast<uint16_t>(background << 8 | 0x02));
        for (int r = 0; r < 16; ++r)
            write(static_cast<uint16_t>(a + 80 * r), 0xFF);
    }
    for (int r = 0; r < 16; ++r) {
        uint16_t at = static_cast<uint16_t>(a + 80 * r);
        // Index 8 at 3CEh is the bit mask. A row of 81h goes out as 8108h and opens the first and
        // last pixels.
        out(0x3CE, static_cast<uint16_t>(column.row[r] << 8 | 0x08));
        out(0x3C4, 0x0F02);
        // The read loads the latches with the four plane bytes. Pixels closed by the bit mask are
        // written back from the latches, so without it they would take stale data from another
        // address.
        read(at);
        // With all planes open, this zero takes the background colour out of the foreground
        // pixels; otherwise colour 1 under colour 14 would show as 15.
        write(at, 0x00);
        out(0x3C4, static_cast<uint16_t>(foreground << 8 | 0x02));
        read(at);
        // Sets the open pixels in the foreground's planes. For foreground 0 the map mask is 0, so
        // this write changes nothing and the pixels stay black.
        write(at, 0xFF);
    }
    out(0x3C4, 0x0F02);
    out(0x3CE, 0xFF08);
    return seq;
}

// Stops at the first difference, because one missing access shifts all that follow. `want` may be
// a built list or the log of another machine.
void expect_sequence(const std::vector<Access>& got, const std::vector<Access>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const Access& g = got[i];
        const Access& w = want[i];
        // The offset is not compared for a port access, nor the value for a memory read, for which
        // planar_sequence has just a 0 as placeholder.
        bool same = g.kind == w.kind && g.port_or_segment == w.port_or_segment &&
                    (w.kind == Access::port16 || g.offset == w.offset) &&
                    (w.kind == Access::vram_read || g.value == w.value);
        ASSERT_TRUE(same) << "access " << i << ": got " << describe(g) << ", want "
                          << describe(w);
    }
}

TEST(Planar, AccessOrderAndCounts)
{
    struct { const char* name; int16_t x, y; uint8_t background, foreground; } cases[] = {
        {"background_1", 8, 16, 1, 14},
        {"background_0", 8, 16, 0, 14},
        {"both_0", 0, 0, 0, 0},
        {"last_cell_vga", 639, 464, 15, 1},
    };
    const CellColumn column = mixed_column();
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(Adapter::vga);
        s.plot(c.x, c.y, column, c.background, c.foreground);
        const auto& log = s.m.accesses();
        uint16_t a = static_cast<uint16_t>(c.y * 80 + c.x / 8);
        expect_sequence(log, planar_sequence(a, column, c.background, c.foreground));

        // 16 clearing writes and two for each of the 16 rows make 48; the background fill adds 16.
        size_t writes = c.background != 0 ? 64 : 48;
        EXPECT_EQ(s.m.count(Access::vram_write), writes);
        EXPECT_EQ(s.m.count(Access::vram_read), 32u);
        // Three port words a row and two to restore the masks make 50; a background other than 0
        // adds its map mask.
        EXPECT_EQ(s.m.count(Access::port16), c.background != 0 ? 51u : 50u);
        EXPECT_EQ(s.m.count(Access::port8), 0u);
        EXPECT_EQ(s.m.count(Access::video_call), 0u);
        if (c.background == 0) {
            // The clearing pass alone makes the background.
            auto ports = only(log, Access::port16);
            EXPECT_EQ(ports.front().port_or_segment, 0x3CE);
            EXPECT_EQ(ports.front().value, column.row[0] << 8 | 0x08);
        }
        expect_masks_at_rest(s.m);
    }
}

TEST(Planar, EgaAndVgaRunTheSameAccesses)
{
    Screen ega(Adapter::ega);
    Screen vga(Adapter::vga);
    ega.plot(400, 320, mixed_column(), 4, 11);
    auto ega_log = ega.m.accesses();
    vga.plot(400, 320, mixed_column(), 4, 11);
    expect_sequence(vga.m.accesses(), ega_log);
}

// A cell must lie wholly inside the frame to be drawn: one that strays by a
// row or a pixel column makes no port or memory access at all, so the masks
// stay at rest and nothing past the visible lines changes.
TEST(Planar, CellsNotWhollyInsideTheFrameAreNotDrawn)
{
    // The bottom limits are y = 334 on the EGA (334 + 15 = 349) and 464 on the VGA (464 + 15 =
    // 479). At y = 32767 the last row does not fit in 16 bits, and x = -1 divided by 8 gives 0 in
    // C++, so neither case can be judged from the quotient or a wrapped sum.
    struct { const char* name; Adapter adapter; int16_t x, y; bool drawn; } cases[] = {
        {"vga_last_row_inside", Adapter::vga, 40, 464, true},
        {"ega_last_cell", Adapter::ega, 632, 334, true},
        {"vga_last_row_outside", Adapter::vga, 40, 465, false},
        {"ega_bottom_partial", Adapter::ega, 40, 340, false},
        {"vga_last_line_only", Adapter::vga, 40, 479, false},
        {"top_partial", Adapter::vga, 40, -5, false},
        {"below_frame", Adapter::vga, 40, 480, false},
        {"far_below", Adapter::vga, 40, 32767, false},
        {"far_above", Adapter::vga, 40, -32768, false},
        {"above_frame", Adapter::ega, 40, -16, false},
        {"left_of_frame", Adapter::vga, -1, 16, false},
        {"right_of_frame", Adapter::vga, 640, 16, false},
        {"far_right", Adapter::ega, 32767, 16, false},
    };
    const CellColumn column = mixed_column();
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(c.adapter);
        int height = s.driver.screen_height;
        s.plot(c.x, c.y, column, 3, 12);
        EXPECT_TRUE(s.m.violations().empty());
        expect_masks_at_rest(s.m);
        if (!c.drawn) {
            EXPECT_TRUE(s.m.accesses().empty());
        }
        EXPECT_EQ(s.m.count(Access::vram_read), c.drawn ? 32u : 0u);
        EXPECT_EQ(s.m.count(Access::vram_write), c.drawn ? 64u : 0u);

        // paint would draw the visible rows of a cell that is partly outside, so it is called just
        // for the cases that are drawn.
        emu::Frame expected = blank_frame(height);
        if (c.drawn)
            paint(expected, c.x, c.y, column, 3, 12);
        EXPECT_TRUE(s.m.frame() == expected);
        // Hidden planes memory past the visible lines is untouched too.
        uint32_t frame_end = static_cast<uint32_t>(height) * 80;
        for (int p = 0; p < 4; ++p) {
            // Covers the 16 scan lines after the frame, from offset 38400 on the VGA and 28000 on
            // the EGA; the second bound keeps the offset within 16 bits.
            for (uint32_t off = frame_end; off < frame_end + 80 * 16 && off < 0x10000; ++off) {
                ASSERT_EQ(s.m.plane_byte(p, static_cast<uint16_t>(off)), 0) << off;
            }
        }
    }
}

}  // namespace
