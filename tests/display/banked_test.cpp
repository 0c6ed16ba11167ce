// The banked two-colour driver on the emulated Hercules card and CGA:
// addresses, the two-colour byte rule, the set-up sequences and pictures.
#include <algorithm>

#include "tests/display/support.hpp"

namespace {

using emu::Access;
using emu::Adapter;
using namespace display_test;

// Linear addresses of the sixteen stores of one call, in order.
std::vector<uint32_t> store_addresses(const emu::Machine& m)
{
    // The log keeps the order of the stores, so after a single plot entry r is the address for row
    // r of the cell.
    std::vector<uint32_t> out;
    for (const Access& a : only(m.accesses(), Access::vram_write))
        out.push_back(linear(a));
    return out;
}

TEST(Banked, WorkedExampleAddresses)
{
    Screen herc(Adapter::hercules);
    herc.plot(8, 16, mixed_column(), 0, 7);
    std::vector<uint32_t> h = store_addresses(herc.m);
    // Fatal on purpose: the loop below indexes the vector.
    ASSERT_EQ(h.size(), 16u);
    const uint32_t herc_first[] = {0xB0141, 0xB2141, 0xB4141, 0xB6141, 0xB0191};
    for (size_t r = 0; r < 5; ++r)
        EXPECT_EQ(h[r], herc_first[r]) << "row " << r;

    Screen cga(Adapter::cga);
    cga.plot(0, 3, mixed_column(), 0, 7);
    std::vector<uint32_t> c = store_addresses(cga.m);
    ASSERT_EQ(c.size(), 16u);
    const uint32_t cga_first[] = {0xBA050, 0xB80A0, 0xBA0A0};
    for (size_t r = 0; r < 3; ++r)
        EXPECT_EQ(c[r], cga_first[r]) << "row " << r;
}

TEST(Banked, LastCellsOfBothFramesEndAtTheLastFrameByte)
{
    Screen herc(Adapter::hercules);
    herc.plot(632, 384, mixed_column(), 0, 1);
    EXPECT_EQ(store_addresses(herc.m).back(), 0xB7F3Fu);
    Screen cga(Adapter::cga);
    cga.plot(632, 184, mixed_column(), 0, 1);
    EXPECT_EQ(store_addresses(cga.m).back(), 0xBBF3Fu);
    EXPECT_TRUE(herc.m.violations().empty());
    EXPECT_TRUE(cga.m.violations().empty());
}

// Only whether each colour is zero matters.
TEST(Banked, TwoColourByteRule)
{
    // The byte stored for a row: the column's own bits, their complement, or 0. A non-zero
    // background decides for the complement whatever the foreground is, so equal colours such as 4
    // on 4 are inverted too.
    enum Stored { pattern, inverted, dark };
    struct { uint8_t background, foreground; Stored stored; } cases[] = {
        {0, 1, pattern},   {0, 7, pattern},   {0, 15, pattern},
        {1, 0, inverted},  {9, 3, inverted},  {15, 15, inverted}, {4, 4, inverted},
        {0, 0, dark},
    };
    const CellColumn column = mixed_column();
    for (Adapter adapter : {Adapter::hercules, Adapter::cga}) {
        for (auto c : cases) {
            SCOPED_TRACE(std::string(emu::adapter_name(adapter)) + " bg " +
                         std::to_string(c.background) + " fg " + std::to_string(c.foreground));
            Screen s(adapter);
            s.plot(16, 32, column, c.background, c.foreground);
            auto writes = only(s.m.accesses(), Access::vram_write);
            ASSERT_EQ(writes.size(), 16u);
            for (size_t r = 0; r < 16; ++r) {
                uint8_t d = column.row[r];
                // ~d is computed as an int, so it is cut back to a byte before the comparison: 0Fh
                // becomes F0h.
                uint8_t want = c.stored == pattern ? d : c.stored == inverted ? uint8_t(~d) : 0;
                EXPECT_EQ(writes[r].value, want) << "row " << r;
            }
            // One store per row and nothing else: no reads, no ports.
            EXPECT_EQ(s.m.accesses().size(), 16u);
        }
    }
}

// The decoded picture shows the cell where it belongs, lit where the stored
// bit is set; a later drawing replaces it entirely.
TEST(Banked, PictureAndOverdraw)
{
    for (Adapter adapter : {Adapter::hercules, Adapter::cga}) {
        SCOPED_TRACE(emu::adapter_name(adapter));
        Screen s(adapter);
        // The value a lit pixel has in the decoded frame. It depends on the adapter, not on the
        // foreground passed to plot.
        const uint8_t lit = adapter == Adapter::cga ? 7 : 1;
        // Starts from the blank screen and receives the same cells through paint. Comparing whole
        // frames then also catches pixels changed outside the cells.
        emu::Frame expected = s.m.frame();
        // A row of cells across several scan lines of every bank.
        for (int16_t x = 0; x < 64; x += 8) {
            // Each cell starts one line lower than the one before, from 16 to 23, so the first row
            // falls into each bank in turn.
            s.plot(x, static_cast<int16_t>(16 + x / 8), mixed_column(), 0, 7);
            paint(expected, x, static_cast<int16_t>(16 + x / 8), mixed_column(), 0, lit);
        }
        // Lands exactly on the fourth cell of the row above, x 24 and y 16 + 3. Colours 0 and 0
        // blank it in spite of the FFh rows; it is not painted into expected because the next plot
        // covers it.
        s.plot(24, 19, filled(0xFF), 0, 0);
        s.plot(24, 19, column_of({0x0F, 0xF0, 0x3C}), 5, 5);
        // 5 on 5 stores the complement, so set bits come out dark on a lit ground: the colours are
        // handed to paint in that order.
        paint(expected, 24, 19, column_of({0x0F, 0xF0, 0x3C}), lit, 0);
        EXPECT_TRUE(s.m.frame() == expected);
        // Whole bytes are stored, so overdrawing never needs the old contents.
        EXPECT_EQ(s.m.count(Access::vram_read), 0u);
    }
}

TEST(Banked, ByteColumnFromX)
{
    struct { int16_t x; uint16_t byte_column; } cases[] = {
        {0, 0}, {7, 0}, {8, 1}, {623, 77}, {631, 78}, {639, 79},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.x);
        Screen s(Adapter::hercules);
        s.plot(c.x, 0, filled(0x80), 0, 1);
        EXPECT_EQ(store_addresses(s.m).front(), 0xB0000u + c.byte_column);
    }
}

TEST(Banked, InitHerculesProgramsTheCardAndClearsItsMemory)
{
    emu::Machine m(config_for(Adapter::hercules));
    load_blank(m);
    run_in(m, [] {
        select_display();
        // Leave something behind for the clear to remove.
        for (uint32_t off = 0; off < 0x8000; off += 0x111)
            pc::vram_write(0xB000, static_cast<uint16_t>(off), 0x5A);
    });
    // Drops the accesses made so far, so that log index 0 is the first one made by init_screen.
    m.clear_accesses();
    run_in(m, [] { display_driver.init_screen(); });

    const auto& log = m.accesses();
    // Two port writes, twelve register and value pairs, one store for each byte of the 32 KB, and
    // two closing port writes. The exact size leaves no room for an extra access, and the indexes
    // below rely on it.
    ASSERT_EQ(log.size(), 2u + 24u + 0x8000u + 2u);
    auto port = [&](size_t i, uint16_t p, uint8_t v) {
        EXPECT_EQ(log[i].kind, Access::port8) << describe(log[i]);
        EXPECT_EQ(log[i].port_or_segment, p) << i;
        EXPECT_EQ(log[i].value, v) << i;
    };
    // In port 3B8h bit 1 selects graphics and bit 3 turns the video on. The first value, 02h,
    // keeps the screen dark while the registers and memory are set; 0Ah shows it only after the
    // clear.
    port(0, 0x3BF, 0x03);
    port(1, 0x3B8, 0x02);
    // R1 is 28h, 40 characters of 16 pixels, which makes 640 across. R6 is 64h, 100 rows, and R9
    // is 3, four scan lines to a row, which makes 400 down.
    const uint8_t crtc[12] = {0x36, 0x28, 0x2D, 0x07, 0x72, 0x02,
                              0x64, 0x64, 0x02, 0x03, 0x06, 0x06};
    // The register number goes to 3B4h before its value goes to 3B5h, so R6 is found at log
    // entries 14 and 15.
    for (int reg = 0; reg < 12; ++reg) {
        port(2 + 2 * reg, 0x3B4, static_cast<uint8_t>(reg));
        port(3 + 2 * reg, 0x3B5, crtc[reg]);
        EXPECT_EQ(m.hercules_crtc(reg), crtc[reg]) << "R" << reg;
    }
    for (uint32_t i = 0; i < 0x8000; ++i) {
        const Access& a = log[26 + i];
        ASSERT_TRUE(a.kind == Access::vram_write && linear(a) == 0xB0000 + i && a.value == 0)
            << describe(a);
    }
    port(26 + 0x8000, 0x3B8, 0x0A);
    port(27 + 0x8000, 0x3B9, 0x38);
    EXPECT_EQ(m.last_port_value(0x3B8), 0x0A);
    // The BIOS has no mode for Hercules graphics, so the set-up goes through the ports alone.
    EXPECT_EQ(m.count(Access::video_call), 0u);

    emu::Frame f = m.frame();
    ASSERT_TRUE(f.graphics);
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 400);
    EXPECT_EQ(std::count(f.pixels.begin(), f.pixels.end(), 0),
              static_cast<long>(f.pixels.size()));
}

TEST(Banked, InitCgaSetsMode06ThenTheColourSelect)
{
    Screen s(Adapter::cga);
    // Lights a cell so that the blank frame at the end proves the screen was cleared.
    s.plot(0, 0, filled(0xFF), 0, 1);
    s.m.clear_accesses();
    run_in(s.m, [] { display_driver.init_screen(); });
    const auto& log = s.m.accesses();
    // No memory stores appear here: the clearing is left to the mode set. The colour select has to
    // follow it, because setting a mode loads that register with a value of its own.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, Access::video_call);
    EXPECT_EQ(log[0].value, 0x0006);
    EXPECT_EQ(log[1].kind, Access::port8);
    EXPECT_EQ(log[1].port_or_segment, 0x3D9);
    EXPECT_EQ(log[1].value, 0x07);
    EXPECT_EQ(s.m.last_port_value(0x3D9), 0x07);
    EXPECT_EQ(s.m.video_mode(), 0x06);
    emu::Frame f = s.m.frame();
    ASSERT_TRUE(f.graphics);
    EXPECT_EQ(f.height, 200);
    EXPECT_EQ(std::count(f.pixels.begin(), f.pixels.end(), 0),
              static_cast<long>(f.pixels.size()));
}

// A cell must lie wholly inside the frame to be drawn: one that strays by a
// row or a pixel column writes nothing at all; no byte outside the frame
// changes, the gaps between banks included.
TEST(Banked, CellsNotWhollyInsideTheFrameAreNotDrawn)
{
    // A cell is 8 by 16, so the last positions are x 632 and y 184 on CGA or 384 on Hercules. The
    // extreme values catch sums that wrap in 16 bits: 32767 + 15 would turn negative. An x of -1
    // must be refused, though division toward zero would put it in column 0.
    struct { const char* name; Adapter adapter; int16_t x, y; bool drawn; } cases[] = {
        {"cga_last_row_inside", Adapter::cga, 80, 184, true},
        {"cga_last_cell", Adapter::cga, 632, 184, true},
        {"herc_last_cell", Adapter::hercules, 632, 384, true},
        {"cga_last_row_outside", Adapter::cga, 80, 185, false},
        {"cga_y_199", Adapter::cga, 80, 199, false},
        {"cga_y_200", Adapter::cga, 80, 200, false},
        {"herc_last_row_outside", Adapter::hercules, 80, 385, false},
        {"herc_far_below", Adapter::hercules, 80, 32767, false},
        {"herc_top_partial", Adapter::hercules, 80, -3, false},
        {"cga_far_above", Adapter::cga, 80, -32768, false},
        {"herc_left", Adapter::hercules, -8, 16, false},
        {"cga_left_by_one", Adapter::cga, -1, 16, false},
        {"herc_right", Adapter::hercules, 640, 16, false},
        {"cga_far_right", Adapter::cga, 32767, 16, false},
    };
    const CellColumn column = filled(0xFF);
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(c.adapter);
        const uint16_t segment = c.adapter == Adapter::cga ? 0xB800 : 0xB000;
        const uint32_t size = c.adapter == Adapter::cga ? 0x4000 : 0x8000;
        const uint8_t lit = c.adapter == Adapter::cga ? 7 : 1;
        emu::Frame expected = s.m.frame();
        s.plot(c.x, c.y, column, 0, 1);
        EXPECT_TRUE(s.m.violations().empty());
        // All or nothing: a cell that is partly outside is not clipped to the rows that would fit.
        EXPECT_EQ(s.m.count(Access::vram_write), c.drawn ? 16u : 0u);
        if (c.drawn)
            paint(expected, c.x, c.y, column, 0, lit);
        EXPECT_TRUE(s.m.frame() == expected);

        // Bytes 8000..8191 of every bank lie outside the frame.
        std::vector<uint8_t> memory = s.snapshot(segment, size);
        // Both adapters show 100 lines from each bank, 200 over two or 400 over four. At 80 bytes
        // a line that fills 8000 of the 8192 bytes. Stores into the rest would not show in the
        // picture, so memory is checked directly.
        for (uint32_t bank = 0; bank < size; bank += 0x2000) {
            for (uint32_t off = 8000; off < 0x2000; ++off) {
                ASSERT_EQ(memory[bank + off], 0) << std::hex << bank + off;
            }
        }
    }
}

}  // namespace
