// Soak: the soak's 2,000 seeded random keys through the sample document,
// run as the viewer EXE's own bytes at level 386 and by the built-in core,
// screen for screen and access for access on each adapter.
//   QUIRE_SOAK_KEYS  keys per adapter (default 2000)
//   QUIRE_SOAK_SEED  first seed (default 1); adapter i uses seed + i
#include "tests/emu/differential.hpp"

#include "tests/dosbox/document.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

class CpuSoak : public ::testing::TestWithParam<emu::Adapter> {};

TEST_P(CpuSoak, RandomKeysMakeTheSameAccesses) {
    const emu::Adapter adapter = GetParam();
    const size_t count = size_t(env_number("QUIRE_SOAK_KEYS", 2000));
    const unsigned seed = unsigned(env_number("QUIRE_SOAK_SEED", 1)) + unsigned(adapter);
    const auto image = dosbox::sample_image();
    std::vector<uint16_t> keys;
    const differential::Outcome core = differential::run_core_random(adapter, image, count, seed, keys);
    ASSERT_TRUE(core.run.exited) << "no page admitted Esc within 500 keys after the " << count;
    const differential::Outcome exe =
        differential::run_exe(emu::CpuLevel::i386, adapter, differential::viewer_exe(image), "", keys, true);
    EXPECT_EQ(differential::first_difference(core, exe), "") << "seed " << seed;
    EXPECT_TRUE(exe.run.exited);
    EXPECT_EQ(exe.run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Adapters, CpuSoak,
                         ::testing::Values(emu::Adapter::hercules, emu::Adapter::cga, emu::Adapter::ega,
                                           emu::Adapter::vga),
                         [](const auto& info) { return std::string(emu::adapter_name(info.param)); });

}  // namespace
