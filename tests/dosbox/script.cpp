/*
 * Runs a scripted session in lockstep: each key is sent only after its expected screen has
 * matched, so a slow host delays the script but does not upset it. The first mismatch saves the
 * capture and the expected picture under one base name, then ends the run. Exit status and video
 * mode are read after the last key, since that key is what lets the program finish.
 */
#include "tests/dosbox/script.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace dosbox {

// A DISPLAY that is set but empty counts as no display.
bool no_display() {
    const char* display = std::getenv("DISPLAY");
    return display == nullptr || *display == '\0';
}

namespace {

// Needs a running test, whose name it uses. Parameterised names contain slashes, which would act
// as directories: Machines/Probe becomes Machines_Probe.
std::string screen_name(const std::string& dir, int step) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return dir + "/" + name + "-screen" + std::to_string(step);
}

}  // namespace

// A fatal check returns from this function only; the calling test goes on after it.
void run_script(const SessionOptions& options, const std::vector<emu::Frame>& screens,
                const std::vector<std::string>& keys, int want_status, int want_mode) {
    ASSERT_EQ(screens.size(), keys.size()) << "one expected screen before each key";
    Session session(options);
    std::string error;
    ASSERT_TRUE(session.start(&error)) << error;
    for (size_t i = 0; i < keys.size(); ++i) {
        WaitResult wait = session.wait_for(screens[i]);
        if (!wait.matched) {
            std::filesystem::create_directories("dosbox-failures");
            const std::string base = screen_name("dosbox-failures", static_cast<int>(i));
            session.keep_last_capture(base + "-dosbox.png");
            write_frame_png(screens[i], options.adapter, base + "-expected.png");
            FAIL() << machine_type(options.adapter) << ", screen " << i << " (before key "
                   << keys[i] << "): " << wait.problem << " [" << wait.captures << " captures in "
                   << wait.seconds << " s; see " << base << "-*.png]\n"
                   << session.log_tail();
        }
        // QUIRE_DOSBOX_KEEP=DIR keeps every settled capture, to look at.
        if (const char* keep = std::getenv("QUIRE_DOSBOX_KEEP"); keep && *keep) {
            std::filesystem::create_directories(keep);
            session.keep_last_capture(screen_name(keep, static_cast<int>(i)) + ".png");
        }
        // Unlike the variable above, this one counts even when set to an empty value.
        if (std::getenv("QUIRE_DOSBOX_TRACE"))
            std::fprintf(stderr, "%s screen %zu: %d captures, %.3f s\n", machine_type(options.adapter),
                         i, wait.captures, wait.seconds);
        ASSERT_TRUE(session.send_key(keys[i], &error)) << error;
    }
    auto outcome = session.wait_exit(30.0, &error);
    ASSERT_TRUE(outcome) << error;
    EXPECT_EQ(outcome->status, want_status) << "exit status";
    EXPECT_EQ(outcome->mode, want_mode) << "video mode after the program";
}

}  // namespace dosbox
