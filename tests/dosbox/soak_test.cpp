// Soak: 2,000 seeded random keys (the listed keys, letters, function keys)
// through the sample document on each machine type, ending with an Esc that
// the page admits. DOSBox must show the emulated PC's screen every 8 keys
// (a sync often enough that the BIOS key buffer never overflows), exit with
// status 0 and leave the start-up mode.
//   QUIRE_SOAK_KEYS  keys per machine (default 2000)
//   QUIRE_SOAK_SEED  first seed (default 1); machine i uses seed + i
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/emu/machine.hpp"
#include "tests/dosbox/document.hpp"
#include "tests/dosbox/harness.hpp"
#include "tests/dosbox/script.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "viewer/viewer.hpp"

namespace dosbox {
namespace {

constexpr size_t sync_every = 8;

long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// The key_lock value that admits Esc is 7; 0 admits everything.
bool admits_esc(uint8_t lock) { return lock == 0 || lock == 7; }

struct Plan {
    std::vector<std::string> keys;
    std::vector<emu::Frame> screens;   // before key i, for every i % sync_every == 0, and the last
    emu::RunResult result;
    uint8_t mode_after = 0;
    size_t violations = 0;
};

// The keys are drawn while the emulated PC runs, so that an Esc is only
// drawn where the page's lock drops it, and the run ends with an Esc that
// the page admits.
Plan plan_keys(emu::Adapter adapter, const std::vector<uint8_t>& image, size_t count, unsigned seed) {
    static const std::vector<std::string> pool = [] {
        std::vector<std::string> p = {"Home", "End", "PgUp", "PgDn", "Up", "Down", "Esc",
                                      "PgDn", "PgDn", "Down", "Up", "PgUp"};
        for (char c = 'a'; c <= 'z'; ++c) p.emplace_back(1, c);
        for (int f = 1; f <= 10; ++f) p.push_back('F' + std::to_string(f));
        for (int i = 0; i < 6; ++i) p.insert(p.end(), {"a", "b"});   // the sample's hot keys
        return p;
    }();
    Plan plan;
    std::mt19937 random(seed);
    emu::MachineConfig config;
    config.adapter = adapter;
    emu::Machine m(config);
    m.recording = false;
    m.load(image);
    m.on_key_wait = [&](emu::Machine& machine) {
        const size_t i = plan.keys.size();
        if (i > count + 500) return false;   // no page admitted Esc: the check below fails
        std::string key;
        if (i >= count && admits_esc(page_markup.key_lock)) {
            key = "Esc";
        } else {
            do key = pool[random() % pool.size()];
            while (key == "Esc" && admits_esc(page_markup.key_lock));
        }
        const bool last = key == "Esc" && admits_esc(page_markup.key_lock);
        if (i % sync_every == 0 || last) plan.screens.push_back(machine.frame());
        plan.keys.push_back(key);
        machine.push_key(*emu::key_by_name(key));
        return true;
    };
    plan.result = m.run(viewer_main);
    plan.mode_after = m.video_mode();
    plan.violations = m.violation_count();
    return plan;
}

// A machine type and one of the two viewers: the 8086 viewer or the 386 build.
struct SoakRun {
    emu::Adapter adapter;
    bool i8086;
};
void PrintTo(const SoakRun& run, std::ostream* out) {
    *out << machine_type(run.adapter) << (run.i8086 ? ", 8086 viewer" : ", 386 viewer");
}

class Soak : public ::testing::TestWithParam<SoakRun> {};

TEST_P(Soak, RandomKeysShowTheSameScreens) {
    if (no_display()) GTEST_SKIP() << "DISPLAY is not set: no X display to run DOSBox on";
    const emu::Adapter adapter = GetParam().adapter;
    const size_t count = size_t(env_number("QUIRE_SOAK_KEYS", 2000));
    const unsigned seed = unsigned(env_number("QUIRE_SOAK_SEED", 1)) + unsigned(adapter);
    const auto image = sample_image();

    Plan plan = plan_keys(adapter, image, count, seed);
    ASSERT_TRUE(plan.result.exited) << "no page admitted Esc within 500 keys after the " << count;
    ASSERT_EQ(plan.result.status, 0);
    ASSERT_EQ(plan.violations, 0u);
    const int start_mode = adapter == emu::Adapter::hercules ? 7 : 3;
    ASSERT_EQ(plan.mode_after, start_mode);

    exe::ExeParts parts;
    parts.image = image;
    if (GetParam().i8086)
        parts.viewer.assign(quire_viewer86_binary, quire_viewer86_binary + quire_viewer86_binary_size);
    else
        parts.viewer.assign(quire_viewer_binary, quire_viewer_binary + quire_viewer_binary_size);
    SessionOptions options;
    options.adapter = adapter;
    options.program = exe::write_exe(parts);
    options.program_name = "SOAK.EXE";
    options.cycles = 100000;
    ASSERT_FALSE(options.program.empty());

    Session session(options);
    std::string error;
    ASSERT_TRUE(session.start(&error)) << error;
    size_t screen = 0;
    for (size_t i = 0; i < plan.keys.size(); ++i) {
        const bool sync = i % sync_every == 0 || i + 1 == plan.keys.size();
        if (sync) {
            ASSERT_LT(screen, plan.screens.size());
            WaitResult wait = session.wait_for(plan.screens[screen++]);
            ASSERT_TRUE(wait.matched) << machine_type(adapter) << " seed " << seed << ", before key " << i
                                      << " (" << plan.keys[i] << "): " << wait.problem << "\n"
                                      << session.log_tail();
        }
        ASSERT_TRUE(session.send_key(plan.keys[i], &error)) << error;
    }
    auto outcome = session.wait_exit(60.0, &error);
    ASSERT_TRUE(outcome) << error;
    EXPECT_EQ(outcome->status, 0);
    EXPECT_EQ(outcome->mode, start_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, Soak,
    ::testing::Values(SoakRun{emu::Adapter::hercules, false}, SoakRun{emu::Adapter::cga, false},
                      SoakRun{emu::Adapter::ega, false}, SoakRun{emu::Adapter::vga, false},
                      SoakRun{emu::Adapter::hercules, true}, SoakRun{emu::Adapter::cga, true},
                      SoakRun{emu::Adapter::ega, true}, SoakRun{emu::Adapter::vga, true}),
    [](const auto& info) {
        return std::string(machine_type(info.param.adapter)) + (info.param.i8086 ? "_8086" : "");
    });

}  // namespace
}  // namespace dosbox
