// The EGA/VGA planes, latches, map mask and bit mask, driven by hand
// through the ports and display memory as a cell plotter would.
#include "helpers.hpp"

#include <gtest/gtest.h>

using emu::Access;
using emu::Adapter;
using emu::Machine;

namespace {

constexpr uint16_t A000 = 0xA000;

void map_mask(Machine& m, uint8_t v) { m.out16(0x3C4, uint16_t(v << 8 | 0x02)); }
void bit_mask(Machine& m, uint8_t v) { m.out16(0x3CE, uint16_t(v << 8 | 0x08)); }

// One row of eight pixels at `offset`, the way the planar plotter draws it.
void plot_row(Machine& m, uint16_t offset, uint8_t bits, uint8_t background, uint8_t foreground) {
    m.vram_write(A000, offset, 0x00);
    if (background) {
        map_mask(m, background);
        m.vram_write(A000, offset, 0xFF);
    }
    bit_mask(m, bits);
    map_mask(m, 0x0F);
    m.vram_read(A000, offset);
    m.vram_write(A000, offset, 0x00);
    map_mask(m, foreground);
    m.vram_read(A000, offset);
    m.vram_write(A000, offset, 0xFF);
    map_mask(m, 0x0F);
    bit_mask(m, 0xFF);
}

TEST(Planar, WorkedExampleBackgroundOneForegroundFourteen) {
    Machine m(config_for(Adapter::vga));
    bios(m, 0x00, 0x12);
    plot_row(m, 0, 0x81, 1, 14);

    const emu::Frame f = m.frame();
    ASSERT_TRUE(f.graphics);
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 480);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(f.at(x, 0), (x == 0 || x == 7) ? 14 : 1) << "pixel " << x;
    EXPECT_EQ(f.at(8, 0), 0);
    EXPECT_EQ(f.at(0, 1), 0);
    EXPECT_EQ(m.plane_byte(0, 0), 0x7E);
    for (int p = 1; p < 4; ++p) EXPECT_EQ(m.plane_byte(p, 0), 0x81) << "plane " << p;
    EXPECT_EQ(m.map_mask(), 0x0F);
    EXPECT_EQ(m.bit_mask(), 0xFF);
}

TEST(Planar, ForegroundZeroWritesNoPlaneAndRedrawLeavesNoTrace) {
    Machine m(config_for(Adapter::ega));
    bios(m, 0x00, 0x10);
    plot_row(m, 80, 0xF0, 5, 10);
    plot_row(m, 80, 0x3C, 0, 0);
    const emu::Frame f = m.frame();
    ASSERT_EQ(f.height, 350);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(f.at(x, 1), 0);
    plot_row(m, 80, 0x0F, 12, 12);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(m.frame().at(x, 1), 12);
}

// (d AND bit mask) OR (latch AND NOT bit mask), in the enabled planes only;
// a read returns the plane named by read map select and loads all latches.
TEST(Planar, WriteModeZeroMixesLatchesUnderBitMask) {
    Machine m(config_for(Adapter::vga));
    bios(m, 0x00, 0x12);
    const uint8_t content[4] = {0x11, 0x22, 0x33, 0x44};
    for (int p = 0; p < 4; ++p) {
        map_mask(m, uint8_t(1 << p));
        m.vram_write(A000, 0x1234, content[p]);
    }
    map_mask(m, 0x0F);
    EXPECT_EQ(m.vram_read(A000, 0x1234), 0x11);   // read map 0 by default
    for (int p = 0; p < 4; ++p) EXPECT_EQ(m.latch(p), content[p]);

    m.out16(0x3CE, 0x0204);   // read map select = plane 2
    EXPECT_EQ(m.vram_read(A000, 0x1234), 0x33);
    m.out16(0x3CE, 0x0004);

    bit_mask(m, 0xF0);
    map_mask(m, 0x05);
    m.vram_write(A000, 0x1234, 0xAB);
    EXPECT_EQ(m.plane_byte(0, 0x1234), 0xA1);
    EXPECT_EQ(m.plane_byte(1, 0x1234), 0x22);
    EXPECT_EQ(m.plane_byte(2, 0x1234), 0xA3);
    EXPECT_EQ(m.plane_byte(3, 0x1234), 0x44);
}

TEST(Planar, IndexThenDataEqualsOneSixteenBitWrite) {
    Machine m(config_for(Adapter::vga));
    m.out8(0x3C4, 0x02);
    m.out8(0x3C5, 0x06);
    m.out8(0x3CE, 0x08);
    m.out8(0x3CF, 0x3C);
    EXPECT_EQ(m.map_mask(), 0x06);
    EXPECT_EQ(m.bit_mask(), 0x3C);
    EXPECT_EQ(m.count(Access::port8), 4u);

    m.clear_accesses();
    m.out16(0x3C4, 0x0902);
    EXPECT_EQ(m.map_mask(), 0x09);
    ASSERT_EQ(m.accesses().size(), 1u);
    EXPECT_EQ(m.accesses()[0].kind, Access::port16);
    EXPECT_EQ(m.accesses()[0].port_or_segment, 0x3C4);
    EXPECT_EQ(m.accesses()[0].value, 0x0902);
    EXPECT_EQ(m.count(Access::port8), 0u);
    EXPECT_EQ(m.last_port_value(0x3C4), 0x02);
    EXPECT_EQ(m.last_port_value(0x3C5), 0x09);

    // Another index selected: the data port no longer reaches the map mask.
    m.out8(0x3C4, 0x04);
    m.out8(0x3C5, 0xEE);
    EXPECT_EQ(m.map_mask(), 0x09);
}

TEST(Planar, ModeSetClearsPlanesAndResetsRegisters) {
    for (uint8_t mode : {uint8_t(0x10), uint8_t(0x12)}) {
        SCOPED_TRACE(int(mode));
        Machine m(config_for(Adapter::vga));
        bios(m, 0x00, mode);
        m.vram_write(A000, 0, 0x5A);
        m.out16(0x3CE, 0x1803);   // rotate 0, function XOR
        m.out16(0x3CE, 0x0F01);   // set/reset enabled on every plane
        m.out16(0x3CE, 0x0205);   // write mode 2
        map_mask(m, 0x03);
        bit_mask(m, 0x0F);

        bios(m, 0x00, uint8_t(mode | 0x80));   // bit 7: memory kept
        EXPECT_EQ(m.plane_byte(3, 0), 0x5A);
        EXPECT_EQ(m.map_mask(), 0x0F);
        EXPECT_EQ(m.bit_mask(), 0xFF);
        EXPECT_EQ(m.video_mode(), mode);

        map_mask(m, 0x03);
        bios(m, 0x00, mode);
        for (int p = 0; p < 4; ++p) EXPECT_EQ(m.plane_byte(p, 0), 0);
        EXPECT_EQ(m.map_mask(), 0x0F);
        EXPECT_EQ(m.bit_mask(), 0xFF);
        // Write mode 0, no rotation, no set/reset: a plain write stores d.
        m.vram_write(A000, 7, 0xC3);
        for (int p = 0; p < 4; ++p) EXPECT_EQ(m.plane_byte(p, 7), 0xC3);
    }
}

}  // namespace
