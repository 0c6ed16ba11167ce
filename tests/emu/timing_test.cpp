// The timing model against Intel's figures: each sequence runs after a
// set-up and before the exit, and its clocks are the run's less those of
// the same program without it. The expected figures are worked out from
// Intel's tables in the comments (8088 with its 8-bit bus and the fetch
// floor, 80286, 80386; docs/performance.md has the model).
#include "helpers.hpp"
#include "program.hpp"

#include "platform/emu/cpu.hpp"

#include <gtest/gtest.h>

using emu::Adapter;
using emu::CpuLevel;

namespace {

struct Measured {
    uint64_t clocks;
    uint64_t adapter_ns;
};

Measured measure(CpuLevel level, Adapter adapter, const std::vector<uint8_t>& setup, const std::vector<uint8_t>& sequence) {
    auto once = [&](const std::vector<uint8_t>& code) {
        emu::Machine m(config_for(adapter));
        emu::Processor cpu(m, level);
        EXPECT_TRUE(cpu.load(dos_program(code + exit_with_al())));
        const emu::CpuResult r = cpu.run(10000);
        EXPECT_FALSE(r.error) << r.error->message();
        return Measured{r.clocks, r.adapter_ns};
    };
    const Measured with = once(setup + sequence), without = once(setup);
    return Measured{with.clocks - without.clocks, with.adapter_ns - without.adapter_ns};
}

// DS = ES = CS, SI = 100h, DI = 200h, CX = 10, BX = 0, AX = 1, ZF clear.
const std::vector<uint8_t> setup = {
    0x0E, 0x1F, 0x0E, 0x07,               // push cs; pop ds; push cs; pop es
    0xBE, 0x00, 0x01, 0xBF, 0x00, 0x02,   // mov si, 100h; mov di, 200h
    0xB9, 0x0A, 0x00, 0x31, 0xDB,         // mov cx, 10; xor bx, bx
    0xB8, 0x01, 0x00, 0x09, 0xC0,         // mov ax, 1; or ax, ax
};

struct Row {
    const char* what;
    std::vector<uint8_t> sequence;
    unsigned i8088, i286, i386;
};

const Row rows[] = {
    // 8088: 2, but 2 bytes fetched at 4 clocks each; 80286 2; 80386 2.
    {"mov ax, bx", {0x8B, 0xC3}, 8, 2, 2},
    // 8088: 9 + EA 11 (BX+SI+disp) + 4 for the word; 80286: 7 + 1 for
    // base + index + displacement; 80386: 6 + 1 for base and index.
    {"add ax, [bx+si+4]", {0x03, 0x40, 0x04}, 24, 8, 7},
    // 8088: 9 + EA 5, a byte; 80286 3; 80386 2.
    {"mov [bx], al", {0x88, 0x07}, 14, 3, 2},
    // 8088: EA 5 + 2 for the override; 80286 and 80386: the override costs nothing.
    {"mov [es:bx], al", {0x26, 0x88, 0x07}, 16, 3, 2},
    // 8088: 9 + 17 a word, + 2 x 4 a word for the bus; 80286: 5 + 4n; 80386: 7 + 4n.
    {"rep movsw, CX = 10", {0xF3, 0xA5}, 9 + 17 * 10 + 8 * 10, 5 + 4 * 10, 7 + 4 * 10},
    // 8088: 8 + 4 a bit; 80286: 5 + 1 a bit; 80386: 3.
    {"shl ax, cl, CL = 10", {0xD3, 0xE0}, 8 + 4 * 10, 5 + 10, 3},
    // 8088: 118-133, the upper figure; 80286 21; 80386 9-22, the upper.
    {"mul bx", {0xF7, 0xE3}, 133, 21, 22},
    // 8088: 11 + 4 for the word pushed; 80286 3; 80386 2.
    {"push ax", {0x50}, 15, 3, 2},
    // 8088 15; 80286 and 80386: 7 + m, the next instruction (mov ah, 4Ch)
    // being 2 bytes, 2 components.
    {"jmp short to the next", {0xEB, 0x00}, 15, 9, 9},
    // 8088: 4 not taken, but two bytes fetched; 80286 3; 80386 3.
    {"jz not taken", {0x74, 0x00}, 8, 3, 3},
    // 8088: 19 + 4 for the word pushed; 80286 and 80386 7 + m.
    {"call near to the next", {0xE8, 0x00, 0x00}, 23, 9, 9},
    // 8088: 2 + EA 11 (BP+DI+disp), no transfer; 80286 3; 80386 2.
    {"lea ax, [bp+di+8]", {0x8D, 0x43, 0x08}, 13, 3, 2},
    // 8088: IRET 24 + 3 words popped; 80286 17 + m; 80386 22. Preceded by
    // the pushes an interrupt makes: PUSHF (8088 10 + 4; 3; 4), PUSH CS
    // (10 + 4; 3; 2), MOV AX, imm (4, 3 bytes fetched; 2; 2), PUSH AX (11 +
    // 4; 3; 2); the sequence starts at offset 14h, so IRET returns to 1Bh.
    {"iret", {0x9C, 0x0E, 0xB8, 0x1B, 0x00, 0x50, 0xCF}, 14 + 14 + 12 + 15 + 36, 3 + 3 + 2 + 3 + 19, 4 + 2 + 2 + 2 + 22},
};

TEST(Timing, InstructionSequencesAgainstIntelsFigures) {
    for (const Row& row : rows) {
        const unsigned expected[] = {row.i8088, row.i286, row.i386};
        for (CpuLevel level : {CpuLevel::i8086, CpuLevel::i286, CpuLevel::i386})
            EXPECT_EQ(measure(level, Adapter::vga, setup, row.sequence).clocks, expected[int(level)])
                << row.what << " on the " << emu::cpu_level_name(level);
    }
}

// A port or display-memory access takes the adapter's time in place of
// the bus cycle: 1 us on the 8-bit adapters, 0.5 us on the VGA; a 16-bit
// OUT is two accesses on an 8-bit adapter, one on the VGA.
TEST(Timing, AdapterAccessesInPlaceOfTheBusCycle) {
    const std::vector<uint8_t> to_sequencer = setup + std::vector<uint8_t>{0xBA, 0xC4, 0x03};   // mov dx, 3C4h
    struct Case {
        const char* what;
        std::vector<uint8_t> sequence;
        Adapter adapter;
        unsigned i8088, i286, i386, ns;
    };
    const Case cases[] = {
        // 8088: OUT DX 8 (the floor also 8) less the 4-clock bus cycle; 80286: 3 - 2; 80386: 11 - 2.
        {"out dx, al on the VGA", {0xEE}, Adapter::vga, 4, 1, 9, 500},
        {"out dx, al on the EGA", {0xEE}, Adapter::ega, 4, 1, 9, 1000},
        // 8088: 8 + 4 for the word, less two bus cycles; 80286 and 80386 one bus cycle.
        {"out dx, ax on the EGA", {0xEF}, Adapter::ega, 4, 1, 9, 2000},
        {"out dx, ax on the VGA", {0xEF}, Adapter::vga, 4, 1, 9, 500},
    };
    for (const Case& c : cases)
        for (CpuLevel level : {CpuLevel::i8086, CpuLevel::i286, CpuLevel::i386}) {
            const Measured m = measure(level, c.adapter, to_sequencer, c.sequence);
            const unsigned expected[] = {c.i8088, c.i286, c.i386};
            EXPECT_EQ(m.clocks, expected[int(level)]) << c.what << " on the " << emu::cpu_level_name(level);
            EXPECT_EQ(m.adapter_ns, c.ns) << c.what;
        }
    // A display-memory store on the CGA: 8088 MOV mem, reg 9 + EA 5 less 4; 1 us.
    const std::vector<uint8_t> to_cga = setup + std::vector<uint8_t>{0xB8, 0x00, 0xB8, 0x8E, 0xC0};   // mov ax, B800h; mov es, ax
    const Measured store = measure(CpuLevel::i8086, Adapter::cga, to_cga, {0x26, 0x88, 0x07});      // mov es:[bx], al
    EXPECT_EQ(store.clocks, 9u + 5 + 2 - 4);
    EXPECT_EQ(store.adapter_ns, 1000u);
}

TEST(Timing, NamedMachines) {
    EXPECT_EQ(emu::period_machine(CpuLevel::i8086).mhz, 4.77);
    EXPECT_EQ(emu::period_machine(CpuLevel::i286).mhz, 8.0);
    EXPECT_EQ(emu::period_machine(CpuLevel::i386).mhz, 16.0);
    EXPECT_EQ(std::string(emu::parse_period_machine("at")->name), "at");
    EXPECT_FALSE(emu::parse_period_machine("ps2"));
    emu::CpuResult r;
    r.clocks = 4'770'000;
    r.adapter_ns = 500'000'000;
    EXPECT_DOUBLE_EQ(r.seconds(emu::period_machine(CpuLevel::i8086)), 1.5);
}

}  // namespace
