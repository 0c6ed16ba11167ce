// Every shared key name, typed into DOSBox through xdotool, must reach the
// DOS program as the BIOS value that the emulated PC gives it.
#include <gtest/gtest.h>

#include <algorithm>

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
    ASSERT_TRUE(session.wait_for(key_echo_screen(0)).matched) << "the key reader did not start";
    // The BIOS buffer holds 15 keys: sent in batches below that, each read
    // before the next is typed, none can be dropped however slow the host is.
    constexpr size_t batch = 8;
    const double batch_timeout = 60;
    const auto names = shared_names();
    for (size_t start = 0; start < names.size(); start += batch) {
        const size_t end = std::min(start + batch, names.size());
        for (size_t i = start; i < end; ++i) ASSERT_TRUE(session.send_key(names[i], &error)) << error;
        if (end == names.size()) break;   // Esc ends the program instead
        const WaitResult wait =
            session.wait_for(key_echo_screen(static_cast<int>(end)), batch_timeout, batch_timeout);
        ASSERT_TRUE(wait.matched) << "keys " << names[start] << " to " << names[end - 1]
                                  << " were not all read: " << wait.problem;
    }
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
