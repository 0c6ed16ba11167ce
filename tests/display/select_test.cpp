// Adapter selection: which BIOS questions are asked, what decides, and what
// ends up in the driver record.
#include <algorithm>
#include <optional>
#include <ostream>

#include "tests/display/support.hpp"

namespace {

using emu::Access;
using emu::Adapter;
using namespace display_test;

enum class Chosen { hercules, cga, ega, vga };

struct SelectCase {
    const char* name;
    Adapter adapter;
    std::optional<uint8_t> startup_mode;
    std::optional<bool> ega_bios;
    std::optional<uint8_t> display_combination;
    Chosen chosen;
    size_t bios_calls;
    uint8_t expected_startup_mode;
    std::optional<uint8_t> display_combination_al = {};
};

const SelectCase select_cases[] = {
    {"hercules_card", Adapter::hercules, {}, {}, {}, Chosen::hercules, 1, 0x07},
    // Mode 07h alone decides, whatever card answers behind it.
    {"mode_07_on_vga", Adapter::vga, 0x07, {}, {}, Chosen::hercules, 1, 0x07},
    {"cga_card", Adapter::cga, {}, {}, {}, Chosen::cga, 2, 0x03},
    // BH left at 55h means no EGA/VGA BIOS: CGA without asking fn 1Ah.
    {"vga_without_ega_bios", Adapter::vga, 0x03, false, {}, Chosen::cga, 2, 0x03},
    // fn 1Ah unanswered (AL not 1Ah): EGA.
    {"ega_card", Adapter::ega, {}, {}, {}, Chosen::ega, 3, 0x03},
    {"vga_card_without_dcc", Adapter::vga, {}, true, std::nullopt, Chosen::vga, 3, 0x03},
    {"dcc_06", Adapter::vga, 0x03, {}, 0x06, Chosen::ega, 3, 0x03},
    {"dcc_07", Adapter::ega, 0x03, {}, 0x07, Chosen::vga, 3, 0x03},
    {"dcc_08", Adapter::vga, 0x03, {}, 0x08, Chosen::vga, 3, 0x03},
    {"dcc_ff", Adapter::vga, 0x03, {}, 0xFF, Chosen::vga, 3, 0x03},
    {"dcc_00", Adapter::vga, 0x03, {}, 0x00, Chosen::ega, 3, 0x03},
    // A BL of 07h or more counts only when AL says the function exists.
    {"dcc_08_but_al_not_1a", Adapter::ega, 0x03, {}, 0x08, Chosen::ega, 3, 0x03, 0x12},
    // The start mode is kept exactly as the BIOS gave it.
    {"start_mode_13", Adapter::vga, 0x13, {}, {}, Chosen::vga, 3, 0x13},
    {"start_mode_02_cga", Adapter::cga, 0x02, {}, {}, Chosen::cga, 2, 0x02},
};

void PrintTo(const SelectCase& c, std::ostream* os)
{
    *os << c.name;
}

class Selection : public testing::TestWithParam<SelectCase> {};

TEST_P(Selection, AsksTheBiosAndFillsTheRecord)
{
    const SelectCase& c = GetParam();
    emu::MachineConfig config = config_for(c.adapter);
    config.startup_mode = c.startup_mode;
    config.ega_bios = c.ega_bios;
    config.display_combination = c.display_combination;
    config.display_combination_al = c.display_combination_al;
    emu::Machine m(config);
    load_blank(m);
    m.clear_accesses();

    const DisplayDriver* returned = nullptr;
    run_in(m, [&] { returned = &select_display(); });

    EXPECT_EQ(returned, &display_driver);
    EXPECT_EQ(startup_mode, c.expected_startup_mode);

    // Only BIOS questions: no port, no display memory, no mode set.
    const auto& log = m.accesses();
    ASSERT_EQ(log.size(), c.bios_calls);
    for (const Access& a : log)
        ASSERT_EQ(a.kind, Access::video_call) << describe(a);
    EXPECT_EQ(m.video_mode(), c.expected_startup_mode);

    EXPECT_EQ(log[0].value >> 8, 0x0F);
    if (c.bios_calls >= 2) {
        EXPECT_EQ(log[1].value >> 8, 0x12);
        EXPECT_EQ(log[1].bh, 0x55);
        EXPECT_EQ(log[1].bl, 0x10);
    }
    if (c.bios_calls >= 3) {
        EXPECT_EQ(log[2].value, 0x1A00);
    }

    const DisplayDriver& d = display_driver;
    EXPECT_EQ(d.screen_width, 640);
    switch (c.chosen) {
    case Chosen::hercules:
        EXPECT_EQ(d.graphics_mode, 0x00);
        EXPECT_EQ(d.bank_count, 4);
        EXPECT_EQ(d.screen_height, 400);
        EXPECT_EQ(d.colour_count, 2);
        EXPECT_EQ(d.init_screen, &init_hercules);
        EXPECT_EQ(d.plot_cell, &plot_banked);
        break;
    case Chosen::cga:
        EXPECT_EQ(d.graphics_mode, 0x06);
        EXPECT_EQ(d.bank_count, 2);
        EXPECT_EQ(d.screen_height, 200);
        EXPECT_EQ(d.colour_count, 2);
        EXPECT_EQ(d.init_screen, &init_cga);
        EXPECT_EQ(d.plot_cell, &plot_banked);
        break;
    case Chosen::ega:
        EXPECT_EQ(d.graphics_mode, 0x10);
        EXPECT_EQ(d.screen_height, 350);
        EXPECT_EQ(d.colour_count, 16);
        EXPECT_EQ(d.init_screen, &init_planar);
        EXPECT_EQ(d.plot_cell, &plot_planar);
        break;
    case Chosen::vga:
        EXPECT_EQ(d.graphics_mode, 0x12);
        EXPECT_EQ(d.screen_height, 480);
        EXPECT_EQ(d.colour_count, 16);
        EXPECT_EQ(d.init_screen, &init_planar);
        EXPECT_EQ(d.plot_cell, &plot_planar);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Selection, testing::ValuesIn(select_cases),
                         [](const testing::TestParamInfo<SelectCase>& info) {
                             return std::string(info.param.name);
                         });

// A second selection on another machine replaces the whole record: nothing
// of the earlier configuration is left behind.
TEST(Selection, ReselectingReplacesEveryField)
{
    emu::Machine vga(config_for(Adapter::vga));
    load_blank(vga);
    run_in(vga, [] { select_display(); });
    emu::Machine herc(config_for(Adapter::hercules));
    load_blank(herc);
    run_in(herc, [] { select_display(); });
    EXPECT_EQ(display_driver.graphics_mode, 0x00);
    EXPECT_EQ(display_driver.screen_height, 400);
    EXPECT_EQ(display_driver.init_screen, &init_hercules);
}

// init_screen of each configuration leaves its graphics mode on a cleared
// frame of the configured size.
TEST(Selection, InitScreenShowsAClearedFrameOfTheConfiguredSize)
{
    for (Adapter adapter : {Adapter::hercules, Adapter::cga, Adapter::ega, Adapter::vga}) {
        SCOPED_TRACE(emu::adapter_name(adapter));
        Screen s(adapter);
        emu::Frame f = s.m.frame();
        ASSERT_TRUE(f.graphics);
        EXPECT_EQ(f.width, s.driver.screen_width);
        EXPECT_EQ(f.height, s.driver.screen_height);
        EXPECT_EQ(std::count(f.pixels.begin(), f.pixels.end(), 0),
                  static_cast<long>(f.pixels.size()));
    }
}

}  // namespace
