// Running a program: pc:: reaches the running machine, the ways a run ends,
// and the keyboard as the program sees it.
#include "helpers.hpp"

#include "platform/pc.hpp"

#include <gtest/gtest.h>

using emu::Access;
using emu::Adapter;
using emu::Machine;

namespace {

// Runs small host functions as programs on an emulated machine and checks how each run ends and
// what the machine recorded. The programs take no arguments and return only a status, so what else
// they observe goes into the two variables here. They reach the machine through the platform
// calls, which find it only while a run is in progress. Hooks set on the machine before a run
// supply keys or end it, which is how the endless programs stop.
uint16_t key_seen = 0;
// Counts completed empty polls; the polling program resets it at the start of each run.
int polls = 0;

int returns_five() { return 5; }

int exits_three() {
    pc::exit(3);
}

int reads_one_key() {
    key_seen = pc::read_key();
    return 0;
}

// Has no way out of its own: the run ends when a key wait is refused.
int reads_keys_forever() {
    for (;;) key_seen = pc::read_key();
}

int polls_forever() {
    // The count rises only after a poll has returned empty, so a poll that ends the run is not
    // included. The status is the key's low byte, 0x41 for 0x1E41.
    for (polls = 0;; ++polls)
        if (pc::key_available()) return pc::read_key() & 0xFF;
}

// The start-up a viewer makes, through the platform operations.
int platform_tour() {
    // Each failed step returns its own number from 1 to 5, so the status tells which operation
    // went wrong.
    pc::VideoRegs r{0x0F, 0, 0, 0};
    pc::video_call(r);
    if (r.ah != 0x0F || r.al != 0x03) return 1;
    pc::VideoRegs set{0x00, 0x12, 0, 0};
    pc::video_call(set);
    // Enables plane 0 alone, so the 0xFF written next gives pixels of colour 1, as the test reads
    // from the frame.
    pc::out16(0x3C4, 0x0102);
    pc::vram_write(0xA000, 0, 0xFF);
    // The image follows the PSP's 256 bytes, which are 0x10 paragraphs.
    const uint32_t image = uint32_t(pc::psp_segment() + 0x10) * 16;
    // Words are little-endian: the loaded bytes 1, 2, 3, 4 read as 0x0201 and 0x04030201.
    if (pc::peek16(image) != 0x0201 || pc::peek32(image) != 0x04030201) return 2;
    // The 5 loaded bytes occupy one whole paragraph.
    if (image + 16 != uint32_t(pc::own_segment()) * 16) return 3;
    const uint32_t block = pc::allocate(8);
    pc::poke32(block, 0xCAFEF00D);
    pc::poke16(block + 4, 0x1234);
    if (pc::peek32(block) != 0xCAFEF00D || pc::peek16(block + 4) != 0x1234) return 4;
    pc::print_line("done");
    return pc::tick_count() == 42 ? 0 : 5;
}

TEST(Run, PlatformOperationsReachTheRunningMachine) {
    Machine m(config_for(Adapter::vga));
    m.load({1, 2, 3, 4, 5});
    m.set_ticks(42);
    EXPECT_EQ(emu::current(), nullptr);
    const emu::RunResult r = m.run(platform_tour);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(m.console(), "done\n");
    EXPECT_TRUE(m.violations().empty());
    EXPECT_EQ(m.frame().at(0, 0), 1);
    EXPECT_EQ(m.count(Access::video_call), 2u);
    EXPECT_EQ(m.count(Access::port16), 1u);
    EXPECT_EQ(m.count(Access::vram_write), 1u);
    EXPECT_EQ(emu::current(), nullptr);
}

// An access at offset + step is the byte at (offset + step) mod 65536 of
// the segment, as 16-bit addressing wraps it; recorded with that offset.
int displaced_accesses() {
    pc::VideoRegs set{0x00, 0x12, 0, 0};
    pc::video_call(set);
    pc::vram_write_at(0xA000, 0x0010, 0x0140, 0x81);
    pc::vram_write_at(0xA000, 0xFFF0, 0x0020, 0x7E);   // wraps to 0010h
    // 0x0100 + 0x0050 and the first write's 0x0010 + 0x0140 both give 0x0150, so the split must
    // not matter.
    return pc::vram_read_at(0xA000, 0x0100, 0x0050) == 0x81 ? 0 : 1;
}

TEST(Run, DisplacedDisplayMemoryAccessesWrapInTheSegment) {
    Machine m(config_for(Adapter::vga));
    m.load({0});
    const emu::RunResult r = m.run(displaced_accesses);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(m.violations().empty());
    std::vector<uint16_t> offsets;
    for (const Access& a : m.accesses())
        if (a.kind == Access::vram_write || a.kind == Access::vram_read) offsets.push_back(a.offset);
    EXPECT_EQ(offsets, (std::vector<uint16_t>{0x0150, 0x0010, 0x0150}));
    EXPECT_EQ(m.plane_byte(0, 0x0010), 0x7E);
    EXPECT_EQ(m.plane_byte(3, 0x0150), 0x81);
}

TEST(Run, EndsByReturnExitOrStop) {
    Machine m;
    emu::RunResult r = m.run(returns_five);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 5);
    EXPECT_FALSE(r.stopped);

    r = m.run(exits_three);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);

    r = m.run(reads_one_key);   // no key, no on_key_wait: stopped
    EXPECT_FALSE(r.exited);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(emu::current(), nullptr);

    Machine other;   // a stopped run leaves nothing behind for the next
    other.push_key(0x011B);
    r = other.run(reads_one_key);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(key_seen, 0x011B);
}

TEST(Run, KeyWaitFeedsKeysUntilItStops) {
    Machine m;
    m.push_keys({0x5100, 0x4700});
    int waits = 0;
    // Called only when the queue is empty: after the two queued keys, waits 1 and 2 supply one key
    // each and wait 3 ends the run, giving four reads in all.
    m.on_key_wait = [&waits](Machine& machine) {
        if (++waits > 2) return false;
        machine.push_key(0x1E61);
        return true;
    };
    const emu::RunResult r = m.run(reads_keys_forever);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(waits, 3);
    std::vector<uint16_t> read;
    for (const Access& a : m.accesses())
        if (a.kind == Access::key_read) read.push_back(a.value);
    EXPECT_EQ(read, (std::vector<uint16_t>{0x5100, 0x4700, 0x1E61, 0x1E61}));
    EXPECT_EQ(m.keys_pending(), 0u);
}

TEST(Run, PollingAdvancesTheClockAndEventuallyWaits) {
    Machine m;
    m.set_ticks(10);
    emu::RunResult r = m.run(polls_forever);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(polls, 63);   // the 64th empty poll asked on_key_wait
    // Each empty poll advances the clock by one tick, including the 64th, which never returned to
    // the program.
    EXPECT_EQ(m.ticks(), 10u + 64u);

    m.on_key_wait = [](Machine& machine) {
        machine.push_key(0x1E41);
        return true;
    };
    r = m.run(polls_forever);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0x41);

    int idles = 0;
    m.on_idle = [&idles](Machine& machine) {
        // The third idle call pushes the key and that same poll already finds it, so only two
        // empty polls are counted.
        if (++idles == 3) machine.push_key(0x0231);
        return true;
    };
    r = m.run(polls_forever);
    EXPECT_EQ(r.status, 0x31);
    EXPECT_EQ(polls, 2);

    // Refusing in the idle hook ends the run without waiting for the 64th poll.
    m.on_idle = [](Machine&) { return false; };
    EXPECT_TRUE(m.run(polls_forever).stopped);
}

TEST(RunDeathTest, PlatformCallWithoutMachineAborts) {
    EXPECT_DEATH(pc::out8(0x3C4, 2), "no emulated machine");
}

}  // namespace

namespace {


// The inner run is expected to abort the process, so the return is not reached.
int runs_another_machine() {
    emu::Machine inner;
    inner.run(returns_five);
    return 0;
}

TEST(RunDeathTest, RunsDoNotNest) {
    // The outer machine is made inside the statement, so it exists only in the child process that
    // is expected to die.
    EXPECT_DEATH(
        {
            emu::Machine m;
            m.run(runs_another_machine);
        },
        "already running");
}

}  // namespace
