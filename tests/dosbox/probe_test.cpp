// The capture path proven with a program whose screens are known exactly.
#include <gtest/gtest.h>
#include <ostream>

#include "tests/dosbox/probe_program.hpp"
#include "tests/dosbox/script.hpp"

namespace dosbox {
namespace {

struct ProbeCase {
    emu::Adapter adapter;
    const char* first;     // a named key: its scan code counts
    uint8_t first_scan;
    const char* second;    // a printable key: its ASCII code counts
    uint8_t second_ascii;
    int start_mode;        // what the machine boots in and the probe restores
};

void PrintTo(const ProbeCase& c, std::ostream* out) {
    *out << machine_type(c.adapter) << " keys " << c.first << "," << c.second;
}

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, ScreensKeysStatusAndMode) {
    if (no_display()) GTEST_SKIP() << "DISPLAY is not set: no X display to run DOSBox on";
    const ProbeCase& c = GetParam();
    SessionOptions options;
    options.adapter = c.adapter;
    options.program = probe_program(c.adapter);
    options.program_name = "PROBE.COM";
    run_script(options, {probe_screen(c.adapter, 0), probe_screen(c.adapter, 1)},
               {c.first, c.second}, c.first_scan ^ c.second_ascii, c.start_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, Probe,
    ::testing::Values(ProbeCase{emu::Adapter::vga, "PgDn", 0x51, "x", 'x', 3},
                      ProbeCase{emu::Adapter::ega, "Home", 0x47, "Q", 'Q', 3},
                      ProbeCase{emu::Adapter::cga, "Up", 0x48, "%", '%', 3},
                      ProbeCase{emu::Adapter::hercules, "End", 0x4F, "7", '7', 7}),
    [](const auto& info) { return std::string(machine_type(info.param.adapter)); });

// The harness itself must see a fault: one wrong pixel in the expected
// screen, and a program that leaves its graphics mode behind.
TEST(ProbeFaults, WrongPixelAndModeLeftBehindAreSeen) {
    if (no_display()) GTEST_SKIP() << "DISPLAY is not set: no X display to run DOSBox on";
    SessionOptions options;
    options.adapter = emu::Adapter::vga;
    options.program = probe_program(options.adapter, false);
    options.program_name = "PROBE.COM";
    Session session(options);
    std::string error;
    ASSERT_TRUE(session.start(&error)) << error;

    emu::Frame wrong = probe_screen(options.adapter, 0);
    wrong.pixels[17 * 640 + 100] = 4;   // the band shows 12 there
    const double timeout = 60;
    WaitResult wait = session.wait_for(wrong, timeout);
    EXPECT_FALSE(wait.matched);
    EXPECT_EQ(wait.problem, "1 pixels differ, within x 100..100 y 17..17; first at (100,17): "
                            "DOSBox 12, emulated 4");
    EXPECT_LT(wait.seconds, timeout / 2) << "a settled screen should end the wait early";
    ASSERT_TRUE(wait.screen);
    EXPECT_EQ(*wait.screen, probe_screen(options.adapter, 0));

    ASSERT_TRUE(session.send_key("Esc", &error)) << error;
    ASSERT_TRUE(session.wait_for(probe_screen(options.adapter, 1)).matched);
    ASSERT_TRUE(session.send_key("Esc", &error)) << error;
    auto outcome = session.wait_exit(30, &error);
    ASSERT_TRUE(outcome) << error;
    EXPECT_EQ(outcome->status, 0x01 ^ 0x1B);   // Esc: scan code 01h, ASCII 1Bh
    EXPECT_EQ(outcome->mode, 0x12);
}

}  // namespace
}  // namespace dosbox
