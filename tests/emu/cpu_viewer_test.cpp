// The viewer's own bytes (viewer.bin wrapped with a document image, as the
// pack command writes it) on the processor, against the built-in core.
#include "tests/emu/differential.hpp"

#include "tests/dosbox/document.hpp"

#include <gtest/gtest.h>

using differential::Outcome;
using emu::Adapter;
using emu::CpuLevel;

namespace {

class OnEveryAdapter : public ::testing::TestWithParam<Adapter> {};

TEST_P(OnEveryAdapter, RandomKeysGiveTheSameScreensAndAccesses) {
    const Adapter adapter = GetParam();
    const auto image = dosbox::sample_image();
    std::vector<uint16_t> keys;
    const Outcome core = differential::run_core_random(adapter, image, 300, 1 + unsigned(adapter), keys);
    ASSERT_TRUE(core.run.exited);
    const Outcome exe = differential::run_exe(CpuLevel::i386, adapter, differential::viewer_exe(image), "", keys, true);
    EXPECT_EQ(differential::first_difference(core, exe), "");
    EXPECT_TRUE(exe.run.exited);
    EXPECT_EQ(exe.run.status, 0);
}

// On the 8086 and the 80286 the viewer's start-up check finds no 80386:
// it prints its message and exits with status 1, as on those PCs; on the
// 80386 it runs to its first key wait.
TEST(Levels, TheViewerNeedsAn80386) {
    const auto exe = differential::viewer_exe(dosbox::sample_image());
    for (CpuLevel level : {CpuLevel::i8086, CpuLevel::i286}) {
        const Outcome out = differential::run_exe(level, Adapter::vga, exe, "", {});
        EXPECT_FALSE(out.error) << out.error->message();
        EXPECT_TRUE(out.run.exited) << emu::cpu_level_name(level);
        EXPECT_EQ(out.run.status, 1);
        EXPECT_EQ(out.console, "This program needs an 80386 or later.\n");
        EXPECT_TRUE(out.accesses.empty());
        EXPECT_LT(out.instructions, 40u);
    }
    const Outcome out = differential::run_exe(CpuLevel::i386, Adapter::vga, exe, "", {});
    EXPECT_FALSE(out.error);
    EXPECT_TRUE(out.run.stopped);
    EXPECT_EQ(out.console, "");
    EXPECT_EQ(out.screens.size(), 1u);
}

// The large document (text and glyphs beyond 64 KiB) and the status line
// switched off, through the ends and a hot key.
TEST_P(OnEveryAdapter, LargeDocumentWithoutStatusLine) {
    const Adapter adapter = GetParam();
    const auto image = dosbox::large_image();
    const auto keys = *emu::parse_keys("PgDn,PgDn,End,PgUp,z,Up,Home,Down,Esc");
    for (const char* tail : {"", " -n"}) {
        const Outcome core = differential::run_core(adapter, image, tail, keys);
        const Outcome exe = differential::run_exe(CpuLevel::i386, adapter, differential::viewer_exe(image), tail, keys);
        EXPECT_EQ(differential::first_difference(core, exe), "") << "tail \"" << tail << "\"";
        EXPECT_TRUE(exe.run.exited);
    }
}

// The 8086 viewer's own bytes at level 8086: the same screens and accesses
// as the core, through the ends, a hot key and the exit.
TEST_P(OnEveryAdapter, The8086ViewerAtLevel8086) {
    const Adapter adapter = GetParam();
    const auto image = dosbox::sample_image();
    const auto keys = *emu::parse_keys("PgDn,PgDn,End,PgUp,a,Up,Home,Down,b,Esc");
    for (const char* tail : {"", " -n"}) {
        const Outcome core = differential::run_core(adapter, image, tail, keys);
        const Outcome exe =
            differential::run_exe(CpuLevel::i8086, adapter, differential::viewer_exe(image, true), tail, keys);
        EXPECT_EQ(differential::first_difference(core, exe), "") << "tail \"" << tail << "\"";
        EXPECT_TRUE(exe.run.exited);
        EXPECT_EQ(exe.run.status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Adapters, OnEveryAdapter,
                         ::testing::Values(Adapter::hercules, Adapter::cga, Adapter::ega, Adapter::vga),
                         [](const auto& info) { return std::string(emu::adapter_name(info.param)); });

}  // namespace
