// The loader's memory layout, the heap, and the guards on memory and
// display-memory access.
#include "helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using emu::Adapter;
using emu::Machine;
using emu::MachineConfig;
using emu::Violation;

namespace {

// Builds emulated machines, loads made-up images and checks where things land in linear memory and
// which accesses are recorded as violations. The image builder gives byte i the value i * 7 + 1
// cut to eight bits, so a shifted copy shows up as a mismatch. Tests that allocate load an image
// first, because the heap's start depends on the image's size. The guard tests probe both edges of
// a region and, where a violation is expected, start from an empty list so that each case is
// judged by itself.
std::vector<uint8_t> image_of(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
    return v;
}

TEST(Loader, LayoutAndCommandTail) {
    Machine m;
    const auto image = image_of(100);
    m.load(image, " -n");
    EXPECT_EQ(m.psp_segment(), 0x1000);
    EXPECT_EQ(m.image_base(), 0x10100u);
    EXPECT_EQ(m.image_size(), 112u);
    // The 100 bytes round up to 112, or 7 paragraphs, so the program's own segment is 0x1017,
    // directly behind the padded image.
    EXPECT_EQ(m.own_segment(), 0x1010 + 7);
    const uint8_t* mem = m.memory();
    for (size_t i = 0; i < image.size(); ++i) ASSERT_EQ(mem[0x10100 + i], image[i]);
    for (size_t i = 100; i < 112; ++i) EXPECT_EQ(mem[0x10100 + i], 0);

    const uint8_t* psp = mem + 0x10000;
    // The count covers the 3 characters of the tail but not the carriage return that follows them
    // at 0x84.
    EXPECT_EQ(psp[0x80], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(psp + 0x81), 3), " -n");
    EXPECT_EQ(psp[0x84], 0x0D);

    // The heap begins after the program's 64 KiB segment.
    EXPECT_EQ(m.allocate(10), (uint32_t(m.own_segment()) + 0x1000) * 16);
}

TEST(Loader, ImageOfWholeParagraphsAndEmptyTail) {
    Machine m;
    m.load(image_of(64));
    EXPECT_EQ(m.image_size(), 64u);
    EXPECT_EQ(m.own_segment(), 0x1014);
    EXPECT_EQ(m.memory()[0x10080], 0);
    EXPECT_EQ(m.memory()[0x10081], 0x0D);
}

TEST(Loader, LongTailIsCutToWhatThePspHolds) {
    Machine m;
    m.load({}, std::string(200, 'x'));
    // The count byte, 126 characters and the carriage return make 128 bytes, which fill 0x80 to
    // 0xFF of the PSP exactly.
    EXPECT_EQ(m.memory()[0x10080], 126);
    EXPECT_EQ(m.memory()[0x10080 + 1 + 126], 0x0D);
}

TEST(Loader, ImageTooLargeForConventionalMemoryIsRefused) {
    Machine m;
    // From 0x10100 this image would end at 0x90100, and the 64 KiB segment behind it at 0xA0100,
    // which is 0x100 bytes past 0xA0000.
    EXPECT_THROW(m.load(std::vector<uint8_t>(0x80000)), std::length_error);
    // Here the segment ends at 0x90100, so 0xFF00 bytes remain below 0xA0000, just short of the
    // 0xFFF0 requested next.
    m.load(std::vector<uint8_t>(0x70000));   // still fits with its segment
    EXPECT_EQ(m.allocate(0xFFF0), 0u);       // but leaves little heap
}

// A machine made after another was dropped reuses its memory: it must
// start as clean as one made while the other still lives.
TEST(Loader, AMachineStartsCleanWhateverTheOneBeforeLeft) {
    for (Adapter adapter : {Adapter::hercules, Adapter::cga, Adapter::ega, Adapter::vga}) {
        SCOPED_TRACE(emu::adapter_name(adapter));
        {
            // The inner scope matters: this machine must be destroyed before the next one is made,
            // or its memory could not be handed on.
            Machine dirty(config_for(adapter));
            std::fill(dirty.memory(), dirty.memory() + Machine::memory_size, uint8_t(0x5A));
            bios(dirty, 0x00, adapter == Adapter::vga ? 0x12 : adapter == Adapter::ega ? 0x10 : 0x06);
            for (uint16_t offset = 0; offset < 0x8000; ++offset) {
                dirty.vram_write(adapter == Adapter::hercules ? 0xB000 : adapter == Adapter::cga ? 0xB800 : 0xA000,
                                 offset, 0xA5);
            }
        }
        Machine reused(config_for(adapter));
        // Made while the other machine still lives, so the two cannot share memory and this one
        // serves as the reference.
        Machine fresh(config_for(adapter));
        EXPECT_TRUE(std::equal(reused.memory(), reused.memory() + Machine::memory_size, fresh.memory()));
        // A step of 97 samples each plane instead of comparing all 65536 bytes; being odd, it does
        // not keep hitting the same low address bits.
        for (int plane = 0; plane < 4; ++plane)
            for (uint32_t offset = 0; offset < 0x10000; offset += 97)
                ASSERT_EQ(reused.plane_byte(plane, uint16_t(offset)), fresh.plane_byte(plane, uint16_t(offset)));
        EXPECT_EQ(reused.frame(), fresh.frame());
    }
}

TEST(Heap, BlocksAreParagraphAlignedUntilExhausted) {
    MachineConfig c;
    // Not a multiple of 16 on purpose: blocks take whole paragraphs, so only 96 of these bytes can
    // be used.
    c.heap_bytes = 100;
    Machine m(c);
    m.load(image_of(20));
    // 33 bytes occupy 48, which puts the next block at first + 48; its 40 bytes also occupy 48, so
    // the third starts at first + 96.
    const uint32_t first = m.allocate(33);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(first % 16, 0u);
    EXPECT_EQ(m.allocate(40), first + 48);
    EXPECT_EQ(m.allocate(0), first + 96);    // an empty block where the next would be
    EXPECT_EQ(m.allocate(1), 0u);            // 16 more would be 112 > 100
    EXPECT_EQ(m.allocate(0), first + 96);
    // The two empty blocks are listed as well, while the refused request leaves no entry.
    ASSERT_EQ(m.blocks().size(), 4u);
    // The list keeps the size asked for, 33, not the 48 bytes occupied.
    EXPECT_EQ(m.blocks()[0], std::make_pair(first, 33u));
}

TEST(Heap, DefaultHeapEndsAtA000) {
    Machine m;
    m.load(image_of(100));
    uint32_t last = 0;
    // The heap starts at 0x20170, so seven blocks of 0xFFF0 fit below 0xA0000 and the eighth is
    // refused with 0xFF00 bytes left. The bound of 100 ends the loop even if no request is ever
    // refused.
    for (int i = 0; i < 100; ++i) {
        const uint32_t b = m.allocate(0xFFF0);
        if (!b) break;
        last = b;
    }
    ASSERT_NE(last, 0u);
    EXPECT_LE(last + 0xFFF0, 0xA0000u);
    EXPECT_NE(m.allocate(0x1000), 0u);   // smaller requests still fit after a refusal
}

TEST(Guards, PeeksReachImageBlocksAndPspOnly) {
    Machine m;
    m.load(image_of(100));
    const uint32_t block = m.allocate(20);
    const uint32_t psp = 0x10000;
    const uint32_t image_end = m.image_base() + m.image_size();
    // The list is not cleared between these addresses, so after one failure the later ones fail
    // too.
    for (uint32_t ok : {psp, psp + 0xFF, m.image_base(), image_end - 1, block, block + 19}) {
        m.peek8(ok);
        EXPECT_TRUE(m.violations().empty()) << std::hex << ok;
    }
    // A block ends at the size requested: block + 20 is refused although the paragraph runs on to
    // block + 31. The image's end is also the first byte of the program's own segment, which is
    // not readable merely for being its segment.
    for (uint32_t bad : {psp - 1, image_end, block + 20, uint32_t(m.own_segment()) * 16 + 0x100, 0x9FFFFu,
                         0x100000u}) {
        m.clear_violations();
        m.peek8(bad);
        ASSERT_EQ(m.violations().size(), 1u) << std::hex << bad;
        EXPECT_EQ(m.violations()[0].kind, Violation::read_outside);
        EXPECT_EQ(m.violations()[0].address, bad);
    }
}

TEST(Guards, PokesReachBlocksOnly) {
    Machine m;
    m.load(image_of(100));
    const uint32_t block = m.allocate(20);
    m.poke8(block, 1);
    m.poke8(block + 19, 2);
    EXPECT_TRUE(m.violations().empty());
    EXPECT_EQ(m.peek8(block + 19), 2);

    struct Case {
        uint32_t address;
        Violation::Kind kind;
    };
    // Offset 111 is padding behind the 100 loaded bytes, yet it counts as image. Display memory is
    // refused here because pokes are for ordinary memory; it has its own access calls.
    const Case cases[] = {
        {m.image_base(), Violation::write_to_image},
        {m.image_base() + 111, Violation::write_to_image},
        {0x10080, Violation::write_outside},   // the PSP is read-only to the program
        {block + 20, Violation::write_outside},
        {block - 1, Violation::write_outside},
        {0xB8000, Violation::write_outside},
    };
    for (const Case& c : cases) {
        m.clear_violations();
        m.poke8(c.address, 0);
        ASSERT_EQ(m.violations().size(), 1u) << std::hex << c.address;
        EXPECT_EQ(m.violations()[0].kind, c.kind);
        EXPECT_EQ(m.violations()[0].address, c.address);
        EXPECT_FALSE(m.violations()[0].what.empty());
    }
}

TEST(Guards, DisplayMemoryOfEachAdapter) {
    struct Case {
        Adapter adapter;
        uint16_t segment, offset;
        bool inside;
    };
    // The cases sit on the edges of each window. 0xBA00:0000 is linear 0xBA000, inside the CGA's
    // range although its segment is not 0xB800, so the check must go by linear address.
    const Case cases[] = {
        {Adapter::hercules, 0xB000, 0x0000, true},  {Adapter::hercules, 0xB000, 0x7FFF, true},
        {Adapter::hercules, 0xB000, 0x8000, false}, {Adapter::hercules, 0xA000, 0x0000, false},
        {Adapter::cga, 0xB800, 0x3FFF, true},       {Adapter::cga, 0xBA00, 0x0000, true},
        {Adapter::cga, 0xB800, 0x4000, false},      {Adapter::cga, 0xB000, 0x7FFF, false},
        {Adapter::ega, 0xA000, 0xFFFF, true},       {Adapter::ega, 0xB000, 0x0000, false},
        {Adapter::vga, 0xA000, 0x0000, true},       {Adapter::vga, 0x9FFF, 0x000F, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(emu::adapter_name(c.adapter)) + " " + std::to_string(c.segment) + ":" +
                     std::to_string(c.offset));
        Machine m(config_for(c.adapter));
        const uint32_t linear = uint32_t(c.segment) * 16 + c.offset;
        const uint8_t before = m.memory()[linear];
        m.vram_write(c.segment, c.offset, 0x5A);
        m.vram_read(c.segment, c.offset);
        // A stray write and a stray read each add one violation, and the write comes first in the
        // list.
        EXPECT_EQ(m.violations().size(), c.inside ? 0u : 2u);
        if (!c.inside) {
            EXPECT_EQ(m.violations()[0].kind, Violation::vram_outside);
            EXPECT_EQ(m.violations()[0].address, linear);
            EXPECT_EQ(m.memory()[linear], before);   // the stray write reached nothing
        }
        // Accesses are counted even when the guard turns them down.
        EXPECT_EQ(m.count(emu::Access::vram_write), 1u);
        EXPECT_EQ(m.count(emu::Access::vram_read), 1u);
    }
}

TEST(Guards, ManyViolationsAreCountedBeyondThoseKept) {
    Machine m;
    // Nothing is loaded, and addresses 0 to 4999 lie below the PSP, so every peek is a violation.
    for (uint32_t i = 0; i < 5000; ++i) m.peek8(i);
    EXPECT_EQ(m.violation_count(), 5000u);
    EXPECT_LT(m.violations().size(), 5000u);
}

}  // namespace

namespace {

TEST(OwnStorage, InsideTheProgramsSegmentAndGuardedAsItsOwn) {
    Machine m;
    m.load(image_of(20));
    const uint32_t segment = uint32_t(m.own_segment()) << 4;
    const uint32_t a = m.own_storage(93);
    ASSERT_NE(a, 0u);
    EXPECT_GE(a, segment);
    EXPECT_LT(a + 93, segment + 0x10000);
    EXPECT_EQ(m.own_storage(35), a + 93);    // handed out one after another
    // 93 + 35 = 128 uses up the area exactly, so even one more byte gives 0.
    EXPECT_EQ(m.own_storage(1), 0u);         // the area holds 128 bytes in all
    EXPECT_TRUE(m.blocks().empty());         // none of it comes from the heap

    m.poke8(a, 1);
    m.poke8(a + 127, 2);
    EXPECT_EQ(m.peek8(a + 127), 2);
    EXPECT_TRUE(m.violations().empty());
    m.poke8(a + 128, 3);                     // past the area: not the program's
    ASSERT_EQ(m.violations().size(), 1u);
    EXPECT_EQ(m.violations()[0].kind, emu::Violation::write_outside);
}

}  // namespace
