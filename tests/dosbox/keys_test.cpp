// Every shared key name, typed into DOSBox through xdotool, must reach the
// DOS program as the BIOS value that the emulated PC gives it.
#include <gtest/gtest.h>

#include "platform/emu/machine.hpp"
#include "tests/dosbox/probe_program.hpp"
#include "tests/dosbox/script.hpp"

namespace dosbox {
namespace {

std::vector<std::string> shared_names() {
    std::vector<std::string> names = {"Home", "End", "PgUp", "PgDn", "Up", "Down", "Comma"};
    for (int f = 1; f <= 10; ++f) names.push_back('F' + std::to_string(f));
    for (char c = ' '; c <= '~'; ++c)
        if (c != ',') names.push_back(std::string(1, c));
    names.push_back("Esc");   // last: it ends the program
    return names;
}

TEST(KeyNames, EveryEmulatedNameHasAnXdotoolKey) {
    for (const auto& name : shared_names()) {
        EXPECT_TRUE(emu::key_by_name(name)) << name;
        EXPECT_TRUE(xdotool_key(name)) << name;
    }
    EXPECT_EQ(*emu::key_by_name("Comma"), *emu::key_by_name(","));
}

TEST(KeyNames, DosboxReadsWhatTheEmulatedPcReads) {
    if (no_display()) GTEST_SKIP() << "DISPLAY is not set: no X display to run DOSBox on";
    SessionOptions options;
    options.adapter = emu::Adapter::vga;
    options.program = key_echo_program();
    options.program_name = "KEYS.COM";
    Session session(options);
    std::string error;
    ASSERT_TRUE(session.start(&error)) << error;
    emu::Frame blank;
    blank.width = 640;
    blank.height = 480;
    blank.graphics = true;
    blank.pixels.assign(640 * 480, 0);
    ASSERT_TRUE(session.wait_for(blank).matched) << "the key reader did not start";
    const auto names = shared_names();
    for (const auto& name : names) ASSERT_TRUE(session.send_key(name, &error)) << error;
    auto outcome = session.wait_exit(60, &error);
    ASSERT_TRUE(outcome) << error;
    EXPECT_EQ(outcome->status, 0);
    auto bytes = session.drive_file("KEYS.BIN");
    ASSERT_TRUE(bytes) << "the program wrote no KEYS.BIN";
    ASSERT_EQ(bytes->size(), names.size() * 2) << "keys were lost or added on the way";
    for (size_t i = 0; i < names.size(); ++i) {
        const uint16_t got = static_cast<uint8_t>((*bytes)[2 * i]) |
                             static_cast<uint8_t>((*bytes)[2 * i + 1]) << 8;
        EXPECT_EQ(got, *emu::key_by_name(names[i]))
            << "key " << names[i] << ": DOSBox " << std::hex << got << ", emulated "
            << *emu::key_by_name(names[i]);
    }
}

}  // namespace
}  // namespace dosbox
