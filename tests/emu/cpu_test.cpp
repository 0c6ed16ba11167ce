// The processor: what each level refuses and how the levels differ, the
// loader, the BIOS and DOS services, and the located errors for what the
// emulated PC does not have.
#include "helpers.hpp"
#include "program.hpp"

#include "platform/emu/cpu.hpp"

#include <gtest/gtest.h>

using emu::Adapter;
using emu::CpuLevel;
using emu::CpuResult;
using emu::Machine;
using emu::Processor;

namespace {

constexpr CpuLevel levels[] = {CpuLevel::i8086, CpuLevel::i286, CpuLevel::i386};

CpuResult run(Machine& m, CpuLevel level, const std::vector<uint8_t>& code, const std::string& tail = "",
              const std::vector<uint16_t>& relocations = {}) {
    Processor cpu(m, level);
    std::string error;
    EXPECT_TRUE(cpu.load(dos_program(code, relocations), tail, &error)) << error;
    return cpu.run(100000);
}

CpuResult run(CpuLevel level, const std::vector<uint8_t>& code, const std::string& tail = "") {
    Machine m;
    return run(m, level, code, tail);
}

// A planted 80186 instruction stops the 8086 before it runs, located: the
// 80286 and the 80386 run it.
TEST(Levels, AnAdditionOfThe80186StopsThe8086) {
    const std::vector<uint8_t> code = std::vector<uint8_t>{0xB8, 0x01, 0x00,   // mov ax, 1
                                                           0x68, 0x34, 0x12,   // push 1234h (80186)
                                                           0x58} +             // pop ax
                                      exit_with_al();
    const CpuResult r = run(CpuLevel::i8086, code);
    ASSERT_TRUE(r.error);
    EXPECT_FALSE(r.run.exited);
    EXPECT_EQ(r.error->cs, 0x1010);
    EXPECT_EQ(r.error->ip, 3);
    EXPECT_EQ(r.error->bytes, (std::vector<uint8_t>{0x68, 0x34, 0x12}));
    EXPECT_EQ(r.error->message(),
              "1010:0003  68 34 12  push imm16: PUSH immediate, an 80186 addition, which the 8086 does not have");
    EXPECT_EQ(r.instructions, 1u);
    for (CpuLevel level : {CpuLevel::i286, CpuLevel::i386}) {
        const CpuResult ok = run(level, code);
        EXPECT_FALSE(ok.error) << ok.error->message();
        EXPECT_TRUE(ok.run.exited);
        EXPECT_EQ(ok.run.status, 0x34);
    }
}

// Each level refuses what its processor lacks, and has the rest.
TEST(Levels, WhatEachLevelRefuses) {
    struct Case {
        std::vector<uint8_t> bytes;   // one instruction that leaves AL alone
        bool on_8086, on_286;
    };
    const Case cases[] = {
        {{0x60, 0x61}, false, true},                    // pusha; popa
        {{0xC1, 0xE3, 0x02}, false, true},              // shl bx, 2
        {{0xC8, 0x04, 0x00, 0x00, 0xC9}, false, true},  // enter 4, 0; leave
        {{0x6B, 0xDB, 0x03}, false, true},              // imul bx, bx, 3
        {{0x66, 0x43}, false, false},                   // inc ebx
        {{0x67, 0x8B, 0x1B}, false, false},             // mov bx, [ebx]
        {{0x64, 0x88, 0xC3}, false, false},             // fs: mov bl, al
        {{0x0F, 0xB6, 0xDB}, false, false},             // movzx bx, bl
        {{0x0F, 0x84, 0x00, 0x00}, false, false},       // je near +0
        {{0xD1, 0xE3}, true, true},                     // shl bx, 1
        {{0xF7, 0xD3}, true, true},                     // not bx
    };
    for (const Case& c : cases) {
        const auto code = std::vector<uint8_t>{0xB0, 0x07} + c.bytes + exit_with_al();   // mov al, 7
        for (CpuLevel level : levels) {
            const bool has = level == CpuLevel::i386 || (level == CpuLevel::i286 ? c.on_286 : c.on_8086);
            const CpuResult r = run(level, code);
            EXPECT_EQ(!r.error, has) << emu::cpu_level_name(level) << " " << std::hex << unsigned(c.bytes[0]) << " "
                                     << (r.error ? r.error->message() : "");
            if (has) {
                EXPECT_EQ(r.run.status, 7);
            } else {
                EXPECT_EQ(r.error->ip, 2) << r.error->message();
            }
        }
    }
}

// FLAGS bits 12-15 after POPF of all ones there: set on the 8086, clear on
// the 80286 in real mode, IOPL and NT but not bit 15 on the 80386.
TEST(Levels, FlagsBitsTwelveToFifteen) {
    const std::vector<uint8_t> code = {
        0x9C, 0x58,              // pushf; pop ax
        0x0D, 0x00, 0xF0,        // or ax, F000h
        0x50, 0x9D, 0x9C, 0x58,  // push ax; popf; pushf; pop ax
        0xB1, 0x0C, 0xD3, 0xE8,  // mov cl, 12; shr ax, cl
    };
    const int expected[] = {0x0F, 0x00, 0x07};
    for (CpuLevel level : levels) {
        const CpuResult r = run(level, code + exit_with_al());
        EXPECT_EQ(r.run.status, expected[int(level)]) << emu::cpu_level_name(level);
    }
    // Cleared: the 8086 still reads them as set.
    const std::vector<uint8_t> clear = {0x31, 0xC0, 0x50, 0x9D, 0x9C, 0x58, 0xB1, 0x0C, 0xD3, 0xE8};
    const int cleared[] = {0x0F, 0x00, 0x00};
    for (CpuLevel level : levels) EXPECT_EQ(run(level, clear + exit_with_al()).run.status, cleared[int(level)]);
}

// Shift and rotate counts of 32 and more: the 8086 shifts by all of it,
// the 80286 and 80386 by the low five bits; CL is left as it was.
TEST(Levels, ShiftCountsAreMaskedFromThe80286On) {
    struct Case {
        std::vector<uint8_t> code;   // leaves the result's low byte in AL
        int on_8086, later;
    };
    const Case cases[] = {
        {{0xB8, 0x01, 0x00, 0xB1, 0x21, 0xD3, 0xE0}, 0x00, 0x02},        // mov ax, 1; mov cl, 33; shl ax, cl
        {{0xB8, 0x00, 0x80, 0xB1, 0x28, 0xD3, 0xF8, 0x88, 0xE0}, 0xFF, 0xFF},   // sar ax, 40: AH
        {{0xB8, 0x00, 0x80, 0xB1, 0x28, 0xD3, 0xF8}, 0xFF, 0x80},        // sar ax, 40: AL
        {{0xB8, 0x01, 0x00, 0xB1, 0x22, 0xD3, 0xC0}, 0x04, 0x04},        // rol ax, 34 (34 mod 16 = 2 = 34 mod 32)
        {{0xF8, 0xB0, 0x01, 0xB1, 0x24, 0xD2, 0xD0}, 0x01, 0x10},        // clc; rcl al, 36: 36 mod 9 = 0 / 4
        {{0xB8, 0x01, 0x00, 0xB1, 0x21, 0xD3, 0xE0, 0x88, 0xC8}, 0x21, 0x21},   // CL afterwards
        {{0xB0, 0x80, 0xB1, 0x08, 0xD2, 0xF8, 0xD0, 0xD0}, 0xFF, 0xFF},  // sar al, 8; rcl al, 1: CF = sign
        {{0xB0, 0x40, 0xB1, 0x09, 0xD2, 0xF8, 0xD0, 0xD0}, 0x00, 0x00},  // the same with a positive AL
    };
    for (const Case& c : cases)
        for (CpuLevel level : levels) {
            const CpuResult r = run(level, c.code + exit_with_al());
            ASSERT_FALSE(r.error) << r.error->message();
            EXPECT_EQ(r.run.status, level == CpuLevel::i8086 ? c.on_8086 : c.later)
                << emu::cpu_level_name(level) << " case " << (&c - cases);
        }
}

TEST(Decoder, LengthsAndForms) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t length;
        uint8_t ea_kind;
    };
    const Case cases[] = {
        {{0x90}, 1, 0},
        {{0x8B, 0x40, 0x04}, 3, 6},              // mov ax, [bx+si+4]
        {{0x8B, 0x06, 0x34, 0x12}, 4, 1},        // mov ax, [1234h]
        {{0x26, 0x8B, 0x07}, 3, 2},              // mov ax, es:[bx]
        {{0x81, 0x87, 0x00, 0x01, 0x34, 0x12}, 6, 3},   // add word [bx+100h], 1234h
        {{0xF6, 0x06, 0x00, 0x10, 0x01}, 5, 1},  // test byte [1000h], 1
        {{0xF7, 0xE3}, 2, 0},                    // mul bx
        {{0x66, 0x81, 0xC3, 1, 2, 3, 4}, 7, 0},  // add ebx, imm32
        {{0x67, 0x8B, 0x04, 0x58}, 4, 9},        // mov ax, [eax+ebx*2]
        {{0x9A, 0, 0, 0, 0}, 5, 0},              // call far
        {{0xC8, 4, 0, 0}, 4, 0},                 // enter
        {{0xA1, 0x34, 0x12}, 3, 0},              // mov ax, [1234h]
        {{0xF3, 0xA5}, 2, 0},                    // rep movsw
        {{0x0F, 0xB6, 0x47, 0x02}, 4, 3},        // movzx ax, byte [bx+2]
    };
    for (const Case& c : cases) {
        const emu::Decoded d = emu::decode_instruction(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(d.length, c.length) << emu::describe_instruction(d, c.bytes.data());
        EXPECT_EQ(d.ea_kind, c.ea_kind) << emu::describe_instruction(d, c.bytes.data());
    }
}

// The loader: relocations applied, the command tail in the PSP, DS = ES =
// the PSP at entry, the top of the program's memory at PSP:2.
TEST(Loader, AnExeAsDosLoadsIt) {
    const std::vector<uint8_t> code = {
        0xB8, 0x05, 0x00,        // mov ax, 5 (relocated: load segment + 5)
        0x8C, 0xCB, 0x29, 0xD8,  // mov bx, cs; sub ax, bx
        0x8C, 0xDA, 0x39, 0xDA,  // mov dx, ds; cmp dx, bx (PSP below CS)
        0x73, 0x03,              // jae fail
        0x26, 0x02, 0x06, 0x80, 0x00,   // add al, es:[80h] (tail length)
    };
    Machine m;
    const CpuResult r = run(m, CpuLevel::i8086, code + exit_with_al(), " abc", {1});
    ASSERT_FALSE(r.error) << r.error->message();
    EXPECT_EQ(r.run.status, 5 - 0x10 + 4 + 0x10);   // CS = load segment, the PSP 10h paragraphs below
    const uint8_t* psp = m.memory() + 0x10000;
    EXPECT_EQ(psp[2] | psp[3] << 8, 0x1010 + 2 + 0x1000);   // 22 bytes of module, 2 paragraphs, + min alloc
}

TEST(Services, DosAndBios) {
    Machine m(config_for(Adapter::vga));
    m.set_ticks(0x12345);
    m.push_key(0x1E61);
    const std::vector<uint8_t> code = {
        0x0E, 0x1F,                           // push cs; pop ds
        0xB4, 0x40, 0xBB, 0x01, 0x00,         // mov ah, 40h; mov bx, 1
        0xB9, 0x04, 0x00, 0xBA, 0x40, 0x00,   // mov cx, 4; mov dx, text
        0xCD, 0x21,                           // int 21h
        0xB4, 0x30, 0xCD, 0x21,               // int 21h fn 30h: AL = 5
        0x3C, 0x05, 0x75, 0x1E,               // cmp al, 5; jne fail
        0xB4, 0x01, 0xCD, 0x16,               // int 16h fn 01h
        0x74, 0x1A,                           // jz fail
        0xB4, 0x00, 0xCD, 0x16,               // int 16h fn 00h
        0x3C, 0x61, 0x75, 0x14,               // cmp al, 'a'; jne fail
        0xB4, 0x00, 0xCD, 0x1A,               // int 1Ah: CX:DX
        0x83, 0xF9, 0x01, 0x75, 0x0D,         // cmp cx, 1; jne fail
        0xB4, 0x0F, 0xCD, 0x10,               // int 10h fn 0Fh
        0x3C, 0x03, 0x75, 0x07,               // cmp al, 3; jne fail
        0x88, 0xD0,                           // mov al, dl
        0xB4, 0x4C, 0xCD, 0x21,               // exit with AL = 45h
        0xB0, 0xEE,                           // fail: mov al, EEh
        0xB4, 0x4C, 0xCD, 0x21,
    };
    std::vector<uint8_t> program = code;
    program.resize(0x40, 0x90);
    program = program + std::vector<uint8_t>{'h', 'i', '\r', '\n'};
    const CpuResult r = run(m, CpuLevel::i8086, program);
    ASSERT_FALSE(r.error) << r.error->message();
    EXPECT_EQ(r.run.status, 0x45);
    EXPECT_EQ(m.console(), "hi\n");
    EXPECT_EQ(m.count(emu::Access::video_call), 1u);
    EXPECT_EQ(m.count(emu::Access::key_read), 1u);
}

// What the emulated PC does not model stops the run, located and named.
TEST(Errors, WhatIsNotModelledStopsTheRun) {
    struct Case {
        std::vector<uint8_t> code;
        const char* message;
    };
    const Case cases[] = {
        {{0xCD, 0x13}, "1010:0000  CD 13  int imm8: calls int 13h, which the emulated PC does not answer"},
        {{0xB4, 0x3D, 0xCD, 0x21}, "1010:0002  CD 21  int imm8: calls int 21h function 3Dh, which the emulated PC does not answer"},
        {{0xE4, 0x60}, "1010:0000  E4 60  in al, imm8: reads port 060h; the emulated PC answers no port reads"},
        {{0xE6, 0x61}, "1010:0000  E6 61  out imm8, al: writes port 061h, which no adapter of the emulated PC has"},
        {{0x31, 0xDB, 0x8E, 0xDB, 0x8B, 0x07},
         "1010:0004  8B 07  mov r16, r/m16: reads 00000h in the interrupt table"},
        {{0xB8, 0x00, 0xF0, 0x8E, 0xD8, 0xA0, 0xF0, 0xFF},
         "1010:0005  A0 F0 FF  mov al, moffs: reads FFFF0h in the BIOS ROM and adapter ROMs"},
        {{0x31, 0xC9, 0xF7, 0xF1}, "1010:0002  F7 F1  div r/m16: raises exception 0 (divide error)"},
        {{0xF4}, "1010:0000  F4  hlt: halts; the emulated PC has no hardware interrupt to wake it"},
    };
    for (const Case& c : cases) {
        const CpuResult r = run(CpuLevel::i386, c.code + exit_with_al());
        ASSERT_TRUE(r.error) << c.message;
        EXPECT_EQ(r.error->message(), c.message);
    }
}

// A vector the program sets with fn 25h is called as the processor calls
// one: its handler runs and IRET comes back.
TEST(Services, TheProgramsOwnInterruptHandler) {
    const std::vector<uint8_t> code = {
        0x0E, 0x1F,                     // push cs; pop ds
        0xBA, 0x10, 0x00,               // mov dx, handler
        0xB8, 0x60, 0x25, 0xCD, 0x21,   // mov ax, 2560h; int 21h
        0xB0, 0x01, 0xCD, 0x60,         // mov al, 1; int 60h
        0xB4, 0x4C, 0xCD, 0x21,         // exit with AL
        // handler at 10h... placed by padding
    };
    std::vector<uint8_t> program = code;
    program.resize(0x10, 0x90);
    program = program + std::vector<uint8_t>{0x04, 0x29, 0xCF};   // add al, 29h; iret
    // The exit is at 0Eh, inside the padding's reach: put it back.
    program[0x0E] = 0xB4;
    program[0x0F] = 0x4C;
    program.insert(program.begin() + 0x10, {0xCD, 0x21});
    program[0x03] = 0x12;   // the handler moved to 12h
    const CpuResult r = run(CpuLevel::i8086, program);
    ASSERT_FALSE(r.error) << r.error->message();
    EXPECT_EQ(r.run.status, 0x2A);
}

TEST(Errors, NotAnExe) {
    Machine m;
    Processor cpu(m, CpuLevel::i386);
    std::string error;
    EXPECT_FALSE(cpu.load({'Z', 'M', 0, 0}, "", &error));
    EXPECT_EQ(error, "too short for an EXE header");
    auto exe = dos_program({0x90});
    exe[0] = 'X';
    EXPECT_FALSE(cpu.load(exe, "", &error));
    EXPECT_EQ(error, "no MZ signature");
    exe = dos_program({0x90});
    exe[0x04] = 9;   // pages past the end of the file
    EXPECT_FALSE(cpu.load(exe, "", &error));
    EXPECT_EQ(error, "the file is shorter than its load image");
    EXPECT_TRUE(cpu.run().error);
}

}  // namespace
