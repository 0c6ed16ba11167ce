// The EGA/VGA planes, latches, map mask and bit mask, driven by hand
// through the ports and display memory as a cell plotter would.
#include "helpers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>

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

// A plain model of the planar registers, one plane at a time, as the
// adapter's data sheets describe it: every write mode, the rotate count and
// logical function, set/reset, both read modes. The machine must agree with
// it after any sequence of port writes and display-memory accesses.
struct PlainPlanar {
    std::array<std::array<uint8_t, 8>, 4> planes{};   // eight offsets are enough
    std::array<uint8_t, 4> latch{};
    std::array<uint8_t, 8> seq{};
    std::array<uint8_t, 16> gc{};
    uint8_t seq_index = 0, gc_index = 0;

    PlainPlanar() {
        seq[2] = 0x0F;
        gc[7] = 0x0F;
        gc[8] = 0xFF;
    }
    void out8(uint16_t port, uint8_t v) {
        if (port == 0x3C4) seq_index = v & 7;
        if (port == 0x3C5) seq[seq_index] = v;
        if (port == 0x3CE) gc_index = v & 15;
        if (port == 0x3CF) gc[gc_index] = v;
    }
    uint8_t read(int at) {
        for (int p = 0; p < 4; ++p) latch[p] = planes[p][at];
        if (!(gc[5] & 8)) return latch[gc[4] & 3];
        uint8_t match = 0xFF;
        for (int p = 0; p < 4; ++p)
            if (gc[7] >> p & 1) match &= uint8_t(~(latch[p] ^ ((gc[2] >> p & 1) ? 0xFF : 0x00)));
        return match;
    }
    void write(int at, uint8_t d) {
        const unsigned n = gc[3] & 7;
        const uint8_t rotated = n ? uint8_t(d >> n | d << (8 - n)) : d;
        const int mode = gc[5] & 3;
        uint8_t mask = gc[8];
        if (mode == 3) mask &= rotated;
        for (int p = 0; p < 4; ++p) {
            if (!(seq[2] >> p & 1)) continue;
            if (mode == 1) {
                planes[p][at] = latch[p];
                continue;
            }
            const uint8_t set_reset = (gc[0] >> p & 1) ? 0xFF : 0x00;
            uint8_t v = mode == 0 ? ((gc[1] >> p & 1) ? set_reset : rotated)
                        : mode == 2 ? ((d >> p & 1) ? 0xFF : 0x00)
                                    : set_reset;
            switch (gc[3] >> 3 & 3) {
            case 1: v &= latch[p]; break;
            case 2: v |= latch[p]; break;
            case 3: v ^= latch[p]; break;
            default: break;
            }
            planes[p][at] = uint8_t((v & mask) | (latch[p] & ~mask));
        }
    }
};

TEST(Planar, AgreesWithAPlainModelInEveryWriteAndReadMode) {
    for (Adapter adapter : {Adapter::ega, Adapter::vga}) {
        SCOPED_TRACE(emu::adapter_name(adapter));
        Machine m(config_for(adapter));
        bios(m, 0x00, adapter == Adapter::ega ? 0x10 : 0x12);
        m.recording = false;
        PlainPlanar plain;
        std::mt19937 random(19);
        auto byte = [&] { return uint8_t(random()); };
        for (int step = 0; step < 40000; ++step) {
            const int at = int(random() % 8);
            const uint16_t offset = uint16_t(0x4000 * (at & 3) + at);   // spread over the plane
            switch (random() % 6) {
            case 0:
            case 1: {
                // A graphics controller register, mostly the ones that change
                // writes, or the sequencer, mostly the map mask; as one word
                // or as index then data.
                static const uint8_t indexes[] = {0, 1, 2, 3, 4, 5, 7, 8, 3, 5, 8, 6, 0x1F};
                const bool graphics = random() % 2;
                const uint16_t port = graphics ? 0x3CE : 0x3C4;
                const uint8_t index = graphics ? indexes[random() % sizeof indexes] : random() % 3 ? 0x02 : byte();
                const uint8_t value = byte();
                if (random() % 2) {
                    m.out16(port, uint16_t(value << 8 | index));
                } else {
                    m.out8(port, index);
                    m.out8(uint16_t(port + 1), value);
                }
                plain.out8(port, index);
                plain.out8(uint16_t(port + 1), value);
                ASSERT_EQ(m.last_port_value(port), index);
                ASSERT_EQ(m.last_port_value(uint16_t(port + 1)), value);
                break;
            }
            case 2:
            case 3:
                ASSERT_EQ(m.vram_read(A000, offset), plain.read(at)) << "step " << step;
                break;
            default: {
                const uint8_t d = byte();
                m.vram_write(A000, offset, d);
                plain.write(at, d);
                break;
            }
            }
            for (int p = 0; p < 4; ++p) {
                ASSERT_EQ(m.plane_byte(p, offset), plain.planes[p][at]) << "step " << step << " plane " << p;
                ASSERT_EQ(m.latch(p), plain.latch[p]) << "step " << step << " plane " << p;
            }
        }
        EXPECT_EQ(m.map_mask(), plain.seq[2]);
        EXPECT_EQ(m.bit_mask(), plain.gc[8]);
        EXPECT_EQ(m.violation_count(), 0u);
    }
}

}  // namespace
