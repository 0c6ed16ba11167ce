// The Hercules card programmed by hand through its ports, and the CGA's
// 640x200 mode with its colour select register.
#include "helpers.hpp"

#include <gtest/gtest.h>

#include <array>

using emu::Adapter;
using emu::Machine;

namespace {

using Crtc = std::array<uint8_t, 12>;
constexpr Crtc crtc_table = {0x36, 0x28, 0x2D, 0x07, 0x72, 0x02, 0x64, 0x64, 0x02, 0x03, 0x06, 0x06};

// The card's graphics set-up, ending with `mode_control`. The power-on
// text page would show as a pattern, so the 32 KiB are cleared first.
void program_hercules(Machine& m, const Crtc& table, uint8_t mode_control = 0x0A, uint8_t config = 0x03) {
    m.out8(0x3BF, config);
    m.out8(0x3B8, 0x02);
    for (int r = 0; r < 12; ++r) {
        m.out8(0x3B4, uint8_t(r));
        m.out8(0x3B5, table[size_t(r)]);
    }
    for (uint16_t off = 0; off < 0x8000; ++off) m.vram_write(0xB000, off, 0);
    m.out8(0x3B8, mode_control);
}

TEST(Hercules, TableValuesGiveSixHundredFortyByFourHundred) {
    Machine m(config_for(Adapter::hercules));
    EXPECT_FALSE(m.frame().graphics);   // power-on text mode
    program_hercules(m, crtc_table);
    for (int r = 0; r < 12; ++r) EXPECT_EQ(m.hercules_crtc(r), crtc_table[size_t(r)]);

    // Scan line 16 is line 4 of bank 0; 17..19 the same line of banks 1..3.
    m.vram_write(0xB000, 0x0141, 0x80);
    m.vram_write(0xB000, 0x2141, 0x01);
    m.vram_write(0xB000, 0x6141, 0xFF);
    m.vram_write(0xB000, 0x7F3F, 0x01);   // last byte: scan line 399, byte 79
    const emu::Frame f = m.frame();
    ASSERT_TRUE(f.graphics);
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 400);
    EXPECT_EQ(f.at(8, 16), 1);
    EXPECT_EQ(f.at(9, 16), 0);
    EXPECT_EQ(f.at(15, 17), 1);
    EXPECT_EQ(f.at(14, 17), 0);
    for (int x = 8; x < 16; ++x) EXPECT_EQ(f.at(x, 19), 1);
    EXPECT_EQ(f.at(639, 399), 1);
    size_t lit = 0;
    for (uint8_t p : f.pixels) lit += p;
    EXPECT_EQ(lit, 11u);
}

TEST(Hercules, OtherRegisterValuesGiveAnotherGeometry) {
    struct Case {
        const char* name;
        int reg;
        uint8_t value;
        int width, height;
    };
    const Case cases[] = {
        {"R9 = 1", 9, 0x01, 640, 200},
        {"R9 = 7", 9, 0x07, 640, 800},
        {"R1 = 50h", 1, 0x50, 1280, 400},
        {"R1 = 2Dh", 1, 0x2D, 720, 400},
        {"R6 = 32h", 6, 0x32, 640, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Crtc table = crtc_table;
        table[size_t(c.reg)] = c.value;
        Machine m(config_for(Adapter::hercules));
        program_hercules(m, table);
        const emu::Frame f = m.frame();
        EXPECT_TRUE(f.graphics);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
    }
}

// With two scan lines to a character row only banks 0 and 1 are scanned.
TEST(Hercules, ScanLineWithinRowPicksTheBank) {
    Crtc table = crtc_table;
    table[9] = 0x01;
    Machine m(config_for(Adapter::hercules));
    program_hercules(m, table);
    m.vram_write(0xB000, 0x4000, 0xFF);   // bank 2: never shown
    m.vram_write(0xB000, 0x2050, 0x80);   // bank 1, line 1: scan line 3
    const emu::Frame f = m.frame();
    size_t lit = 0;
    for (uint8_t p : f.pixels) lit += p;
    EXPECT_EQ(lit, 1u);
    EXPECT_EQ(f.at(0, 3), 1);
}

TEST(Hercules, ModeControlAndConfigSwitch) {
    Machine m(config_for(Adapter::hercules));
    program_hercules(m, crtc_table, 0x02);   // graphics, video off
    uint8_t* mem = m.memory();               // page 1 lies outside what the guard allows
    mem[0xB0000] = 0x80;                     // page 0, pixel (0, 0)
    mem[0xB8000] = 0x01;                     // page 1, pixel (7, 0)
    emu::Frame f = m.frame();
    ASSERT_TRUE(f.graphics);
    EXPECT_EQ(f.at(0, 0), 0);

    m.out8(0x3B8, 0x8A);   // page 1 asked for; the switch allows it (03h)
    f = m.frame();
    EXPECT_EQ(f.at(0, 0), 0);
    EXPECT_EQ(f.at(7, 0), 1);

    m.out8(0x3BF, 0x01);   // second page not allowed: page 0 stays
    f = m.frame();
    EXPECT_EQ(f.at(0, 0), 1);
    EXPECT_EQ(f.at(7, 0), 0);

    m.out8(0x3B8, 0x28);   // text
    EXPECT_FALSE(m.frame().graphics);

    m.out8(0x3BF, 0x00);   // graphics not allowed by the switch
    m.out8(0x3B8, 0x0A);
    EXPECT_FALSE(m.frame().graphics);
}

TEST(Hercules, ModeSevenReturnsTheCardToText) {
    Machine m(config_for(Adapter::hercules));
    program_hercules(m, crtc_table);
    ASSERT_TRUE(m.frame().graphics);
    bios(m, 0x00, 0x07);
    EXPECT_FALSE(m.frame().graphics);
    EXPECT_EQ(m.video_mode(), 0x07);
    EXPECT_EQ(m.hercules_crtc(1), 0x50);   // 80 text columns again
    // fn 12h and 1Ah asked on the way change nothing.
    bios(m, 0x12, 0, 0x55, 0x10);
    bios(m, 0x1A);
    EXPECT_FALSE(m.frame().graphics);
}

TEST(Cga, LitPixelsShowTheColourSelectRegister) {
    Machine m(config_for(Adapter::cga));
    bios(m, 0x00, 0x06);
    m.vram_write(0xB800, 0x0000, 0x80);   // scan line 0
    m.vram_write(0xB800, 0x2050, 0x01);   // bank 1, line 1: scan line 3
    m.vram_write(0xB800, 0x3F3F, 0x01);   // scan line 199, byte 79
    emu::Frame f = m.frame();
    ASSERT_TRUE(f.graphics);
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 200);
    EXPECT_EQ(f.at(0, 0), 15);   // as the mode set leaves the register
    for (uint8_t colour : {uint8_t(0x07), uint8_t(0x0C), uint8_t(0x3A)}) {
        m.out8(0x3D9, colour);
        f = m.frame();
        EXPECT_EQ(f.at(0, 0), colour & 0x0F);
        EXPECT_EQ(f.at(7, 3), colour & 0x0F);
        EXPECT_EQ(f.at(639, 199), colour & 0x0F);
        EXPECT_EQ(f.at(1, 0), 0);
        EXPECT_EQ(f.at(7, 2), 0);
    }
    // A mode set clears the frame.
    bios(m, 0x00, 0x06);
    f = m.frame();
    for (uint8_t p : f.pixels) ASSERT_EQ(p, 0);
}

}  // namespace

namespace {

// A VGA started without its EGA BIOS answer ends up driven as a CGA: it
// accepts mode 06h and shows the same 640x200 picture from B800h.
TEST(Cga, VgaInModeSixShowsTheCgaPicture) {
    emu::MachineConfig c = config_for(Adapter::vga);
    c.ega_bios = false;
    Machine m(c);
    m.vram_write(0xB800, 0, 0xFF);   // text mode: not display memory of a VGA
    EXPECT_EQ(m.violations().size(), 1u);
    bios(m, 0x00, 0x06);
    m.out8(0x3D9, 0x07);
    m.vram_write(0xB800, 0x2000, 0x80);
    EXPECT_EQ(m.violations().size(), 1u);
    const emu::Frame f = m.frame();
    ASSERT_EQ(f.height, 200);
    EXPECT_EQ(f.at(0, 1), 7);
    EXPECT_EQ(f.at(0, 0), 0);
}

}  // namespace
