// Clocks of each instruction on the 8088, the 80286 and the 80386SX, from
// Intel's documented timings:
// - 8088: iAPX 86/88, 186/188 User's Manual (1983), the 8086 instruction
//   set timing table and its effective-address table (EA: displacement 6,
//   base or index 5, base or index + displacement 9, BX+SI and BP+DI 7,
//   BX+DI and BP+SI 8, the same with a displacement 11 and 12, a segment
//   override 2 more), with 4 clocks added for every word the 8088's 8-bit
//   bus moves ("transfers" in the table), and the bus as a floor: no
//   instruction takes less than 4 clocks for each byte fetched or moved.
// - 80286: 80286 Programmer's Reference Manual (1987), appendix B, real
//   address mode; "m" is the length of the instruction a branch reaches;
//   one more clock for an effective address of base + index +
//   displacement.
// - 80386: 80386 Programmer's Reference Manual (1986), chapter 17, real
//   address mode; "m" counts the components (each opcode, ModRM and SIB
//   byte, the displacement, the immediate) of the instruction a branch
//   reaches; one more clock for an address with both a base and an index.
//   The 386SX moves a doubleword in two bus cycles: 2 more clocks for each
//   32-bit transfer.
// Where Intel gives a range (multiply, divide), the upper figure is
// charged. A display-memory or port access is replaced by the adapter's
// time in cpu.cpp; the figures here are for plain memory.
#include "platform/emu/cpu_decode.hpp"

#include <algorithm>

namespace emu {

namespace {

struct Charge {
    int clocks = 0;
    int transfers = 0;   // operand transfers of the instruction's operand size
};

constexpr int ea_8088[] = {0, 6, 5, 9, 7, 8, 11, 12, 0, 0};

}  // namespace

unsigned instruction_clocks(CpuLevel level, const Decoded& d, const uint8_t* bytes, uint32_t cx, bool taken,
                            unsigned next_m) {
    (void)bytes;
    const int L = int(level);
    auto pick = [L](int a, int b, int c) { return L == 0 ? a : L == 1 ? b : c; };
    const bool mem = d.memory;
    int ea = 0;
    if (mem) {
        if (L == 0) ea = ea_8088[d.ea_kind] + (d.segment ? 2 : 0);
        else if (L == 1) ea = d.ea_kind == ea_pair_fast_displacement || d.ea_kind == ea_pair_slow_displacement;
        else ea = d.ea_kind == ea_32_pair || (d.ea_kind >= ea_pair_fast && d.ea_kind <= ea_pair_slow_displacement);
    }
    const int m = int(next_m);
    const uint8_t op = d.opcode;
    const uint8_t reg = (d.modrm >> 3) & 7;
    bool word = (op & 1) != 0;
    Charge c;
    // r/m forms: register figure, memory figure (EA added for the 8088).
    auto rm = [&](int r88, int r286, int r386, int m88, int m286, int m386, int transfers) {
        if (mem) {
            c.clocks = pick(m88 + ea, m286 + ea, m386 + ea);
            c.transfers = transfers;
        } else {
            c.clocks = pick(r88, r286, r386);
        }
    };
    auto branch = [&](int t88, int t286, int t386, int n88, int n286, int n386) {
        c.clocks = taken ? pick(t88, t286 + m, t386 + m) : pick(n88, n286, n386);
    };
    // REP string instructions: base plus each repetition.
    uint32_t n = cx;
    auto string_op = [&](int s88, int s286, int s386, int r88, int p88, int r286, int p286, int r386, int p386,
                         int transfers) {
        if (!d.rep) {
            c.clocks = pick(s88, s286, s386);
            c.transfers = transfers;
        } else {
            c.clocks = pick(r88 + p88 * int(n), r286 + p286 * int(n), r386 + p386 * int(n));
            c.transfers = transfers * int(n);
        }
    };

    if (d.two_byte) {
        word = true;
        if (op >= 0x80 && op <= 0x8F) branch(16, 7, 7, 4, 3, 3);
        else if (op >= 0x90 && op <= 0x9F) rm(4, 4, 4, 5, 5, 5, 1), word = false;
        else if (op == 0xA0 || op == 0xA8) c.clocks = 2, c.transfers = 1;
        else if (op == 0xA1 || op == 0xA9) c.clocks = 7, c.transfers = 1;
        else if (op == 0xA3) rm(3, 3, 3, 12, 12, 12, 1);
        else if (op == 0xAB || op == 0xB3 || op == 0xBB) rm(6, 6, 6, 13, 13, 13, 2);
        else if (op == 0xBA) reg == 4 ? rm(3, 3, 3, 6, 6, 6, 1) : rm(6, 6, 6, 8, 8, 8, 2);
        else if (op == 0xA4 || op == 0xA5 || op == 0xAC || op == 0xAD) rm(3, 3, 3, 7, 7, 7, 2);
        else if (op == 0xAF) d.operand32 ? rm(38, 38, 38, 41, 41, 41, 1) : rm(22, 22, 22, 25, 25, 25, 1);
        else if (op == 0xB2 || op == 0xB4 || op == 0xB5) c.clocks = 7, c.transfers = 2;
        else if (op == 0xB6 || op == 0xBE) rm(3, 3, 3, 6, 6, 6, 1), word = false;
        else if (op == 0xB7 || op == 0xBF) rm(3, 3, 3, 6, 6, 6, 1);
        else if (op == 0xBC || op == 0xBD) rm(10 + 3 * 16, 10 + 3 * 16, 10 + 3 * 16, 10 + 3 * 16, 10 + 3 * 16, 10 + 3 * 16, 1);
        else c.clocks = pick(20, 20, 10);
    } else if (op < 0x40 && (op & 7) < 6) {
        const int k = op & 7;
        const bool compare = (op >> 3) == 7;
        if (k <= 1) compare ? rm(3, 2, 2, 9, 7, 5, 1) : rm(3, 2, 2, 16, 7, 7, 2);
        else if (k <= 3) rm(3, 2, 2, 9, 7, 6, 1);
        else c.clocks = pick(4, 3, 2);
    } else {
        switch (op) {
        case 0x06: case 0x0E: case 0x16: case 0x1E: c.clocks = pick(10, 3, 2); c.transfers = 1; word = true; break;
        case 0x07: case 0x17: case 0x1F: c.clocks = pick(8, 5, 7); c.transfers = 1; word = true; break;
        case 0x27: case 0x2F: c.clocks = pick(4, 3, 4); break;
        case 0x37: case 0x3F: c.clocks = pick(8, 3, 4); break;
        case 0x60: c.clocks = pick(0, 17, 18); c.transfers = 8; word = true; break;
        case 0x61: c.clocks = pick(0, 19, 24); c.transfers = 8; word = true; break;
        case 0x62: c.clocks = pick(0, 13, 10); c.transfers = 2; word = true; break;
        case 0x68: case 0x6A: c.clocks = pick(0, 3, 2); c.transfers = 1; word = true; break;
        case 0x69: case 0x6B: word = true; rm(0, 21, 22, 0, 24, 25, 1); break;
        case 0x6C: case 0x6D: string_op(0, 5, 15, 0, 0, 5, 4, 13, 6, 1); break;
        case 0x6E: case 0x6F: string_op(0, 5, 14, 0, 0, 5, 4, 12, 5, 1); break;
        case 0x80: case 0x81: case 0x82: case 0x83:
            word = op == 0x81 || op == 0x83;
            reg == 7 ? rm(4, 3, 2, 10, 6, 5, 1) : rm(4, 3, 2, 17, 7, 7, 2);
            break;
        case 0x84: case 0x85: rm(3, 2, 2, 9, 6, 5, 1); break;
        case 0x86: case 0x87: rm(4, 3, 3, 17, 5, 5, 2); break;
        case 0x88: case 0x89: rm(2, 2, 2, 9, 3, 2, 1); break;
        case 0x8A: case 0x8B: rm(2, 2, 2, 8, 5, 4, 1); break;
        case 0x8C: word = true; rm(2, 2, 2, 9, 3, 2, 1); break;
        case 0x8D: c.clocks = pick(2 + ea, 3, 2); break;
        case 0x8E: word = true; rm(2, 2, 2, 8, 5, 5, 1); break;
        case 0x8F: word = true; rm(8, 5, 4, 17, 5, 5, 2); break;
        case 0x98: c.clocks = pick(2, 2, 3); break;
        case 0x99: c.clocks = pick(5, 2, 2); break;
        case 0x9A: c.clocks = pick(28, 13 + m, 17 + m); c.transfers = 2; word = true; break;
        case 0x9B: c.clocks = pick(4, 3, 6); break;
        case 0x9C: c.clocks = pick(10, 3, 4); c.transfers = 1; word = true; break;
        case 0x9D: c.clocks = pick(8, 5, 5); c.transfers = 1; word = true; break;
        case 0x9E: c.clocks = pick(4, 2, 3); break;
        case 0x9F: c.clocks = pick(4, 2, 2); break;
        case 0xA0: case 0xA1: c.clocks = pick(10, 5, 4); c.transfers = 1; break;
        case 0xA2: case 0xA3: c.clocks = pick(10, 3, 2); c.transfers = 1; break;
        case 0xA4: case 0xA5: string_op(18, 5, 7, 9, 17, 5, 4, 7, 4, 2); break;
        case 0xA6: case 0xA7: string_op(22, 8, 10, 9, 22, 5, 9, 5, 9, 2); break;
        case 0xA8: case 0xA9: c.clocks = pick(4, 3, 2); break;
        case 0xAA: case 0xAB: string_op(11, 3, 4, 9, 10, 4, 3, 5, 5, 1); break;
        case 0xAC: case 0xAD: string_op(12, 5, 5, 9, 13, 5, 4, 5, 5, 1); break;
        case 0xAE: case 0xAF: string_op(15, 7, 7, 9, 15, 5, 8, 5, 8, 1); break;
        case 0xC0: case 0xC1: {
            const int count = int(bytes[d.length - 1] & 31);
            const bool through_carry = reg == 2 || reg == 3;
            rm(0, 5 + count, through_carry ? 9 : 3, 0, 8 + count, through_carry ? 10 : 7, 2);
            break;
        }
        case 0xC2: c.clocks = pick(12, 11 + m, 10 + m); c.transfers = 1; word = true; break;
        case 0xC3: c.clocks = pick(8, 11 + m, 10 + m); c.transfers = 1; word = true; break;
        case 0xC4: case 0xC5: c.clocks = pick(16 + ea, 7, 7); c.transfers = 2; word = true; break;
        case 0xC6: case 0xC7: rm(4, 2, 2, 10, 3, 2, 1); break;
        case 0xC8: c.clocks = pick(0, 11, 10); c.transfers = 1; word = true; break;
        case 0xC9: c.clocks = pick(0, 5, 4); c.transfers = 1; word = true; break;
        case 0xCA: c.clocks = pick(17, 15 + m, 18 + m); c.transfers = 2; word = true; break;
        case 0xCB: c.clocks = pick(18, 15 + m, 18 + m); c.transfers = 2; word = true; break;
        case 0xCC: c.clocks = pick(52, 23 + m, 33); c.transfers = 5; word = true; break;
        case 0xCD: c.clocks = pick(51, 23 + m, 37); c.transfers = 5; word = true; break;
        case 0xCE: c.clocks = taken ? pick(53, 24 + m, 35) : pick(4, 3, 3); word = true; c.transfers = taken ? 5 : 0; break;
        case 0xCF: c.clocks = pick(24, 17 + m, 22); c.transfers = 3; word = true; break;
        case 0xD0: case 0xD1: {
            const bool through_carry = reg == 2 || reg == 3;
            rm(2, 2, through_carry ? 9 : 3, 15, 7, through_carry ? 10 : 7, 2);
            break;
        }
        case 0xD2: case 0xD3: {
            const int count = int(L == 0 ? cx & 0xFF : cx & 31);
            const bool through_carry = reg == 2 || reg == 3;
            rm(8 + 4 * count, 5 + count, through_carry ? 9 : 3, 20 + 4 * count, 8 + count, through_carry ? 10 : 7, 2);
            break;
        }
        case 0xD4: c.clocks = pick(83, 16, 17); break;
        case 0xD5: c.clocks = pick(60, 14, 19); break;
        case 0xD7: c.clocks = pick(11, 5, 5); c.transfers = 1; word = false; break;
        case 0xE0: branch(19, 8, 11, 5, 4, 11); break;
        case 0xE1: branch(18, 8, 11, 6, 4, 11); break;
        case 0xE2: branch(17, 8, 11, 5, 4, 11); break;
        case 0xE3: branch(18, 8, 9, 6, 4, 5); break;
        case 0xE4: case 0xE5: c.clocks = pick(10, 5, 12); c.transfers = 1; break;
        case 0xE6: case 0xE7: c.clocks = pick(10, 3, 10); c.transfers = 1; break;
        case 0xEC: case 0xED: c.clocks = pick(8, 5, 13); c.transfers = 1; break;
        case 0xEE: case 0xEF: c.clocks = pick(8, 3, 11); c.transfers = 1; break;
        case 0xE8: c.clocks = pick(19, 7 + m, 7 + m); c.transfers = 1; word = true; break;
        case 0xE9: case 0xEB: c.clocks = pick(15, 7 + m, 7 + m); break;
        case 0xEA: c.clocks = pick(15, 11 + m, 12 + m); break;
        case 0xF4: c.clocks = pick(2, 2, 5); break;
        case 0xFA: case 0xFB: c.clocks = pick(2, 3, 3); break;
        case 0xF6: case 0xF7: {
            const bool w = op == 0xF7, dword = w && d.operand32;
            switch (reg) {
            case 0: case 1: rm(5, 3, 2, 11, 6, 5, 1); break;
            case 2: case 3: rm(3, 2, 2, 16, 7, 6, 2); break;
            case 4: dword ? rm(0, 0, 38, 0, 0, 41, 1) : w ? rm(133, 21, 22, 139, 24, 25, 1) : rm(77, 13, 14, 83, 16, 17, 1); break;
            case 5: dword ? rm(0, 0, 38, 0, 0, 41, 1) : w ? rm(154, 21, 22, 160, 24, 25, 1) : rm(98, 13, 14, 104, 16, 17, 1); break;
            case 6: dword ? rm(0, 0, 38, 0, 0, 41, 1) : w ? rm(162, 22, 22, 172, 25, 25, 1) : rm(90, 14, 14, 96, 17, 17, 1); break;
            default: dword ? rm(0, 0, 43, 0, 0, 46, 1) : w ? rm(184, 25, 27, 194, 28, 30, 1) : rm(112, 17, 19, 118, 20, 22, 1); break;
            }
            break;
        }
        case 0xFE: rm(3, 2, 2, 15, 7, 6, 2); break;
        case 0xFF:
            switch (reg) {
            case 0: case 1: rm(3, 2, 2, 15, 7, 6, 2); break;
            case 2: rm(16, 7 + m, 7 + m, 21, 11 + m, 10 + m, 2); break;
            case 3: c.clocks = pick(37 + ea, 16 + m, 22 + m); c.transfers = 4; break;
            case 4: rm(11, 7 + m, 7 + m, 18, 11 + m, 10 + m, 1); break;
            case 5: c.clocks = pick(24 + ea, 15 + m, 17 + m); c.transfers = 2; break;
            default: rm(11, 5, 5, 16, 5, 5, 2); break;
            }
            break;
        default:
            if (op >= 0x40 && op <= 0x4F) c.clocks = 2;
            else if (op >= 0x50 && op <= 0x57) c.clocks = pick(11, 3, 2), c.transfers = 1, word = true;
            else if (op >= 0x58 && op <= 0x5F) c.clocks = pick(8, 5, 4), c.transfers = 1, word = true;
            else if (op >= 0x70 && op <= 0x7F) branch(16, 7, 7, 4, 3, 3);
            else if (op >= 0x90 && op <= 0x97) c.clocks = 3;
            else if (op >= 0xB0 && op <= 0xBF) c.clocks = pick(4, 2, 2);
            else c.clocks = 2;   // flag operations, CMC, and what no table lists
            break;
        }
    }
    if (d.rep && n == 0 && (op >= 0xA4 && op <= 0xAF) && !d.two_byte) {
        c.clocks = pick(9, 5, 5);
        c.transfers = 0;
    }
    if (d.operand32 && !d.two_byte && op >= 0x40) word = true;
    int clocks = c.clocks;
    if (L == 0) {
        if (word) clocks += 4 * c.transfers;
        const int bus_bytes = int(d.length) + c.transfers * (word ? 2 : 1);
        clocks = std::max(clocks, 4 * bus_bytes);
    } else if (L == 2 && d.operand32 && word) {
        clocks += 2 * c.transfers;
    }
    return unsigned(std::max(clocks, 1));
}

unsigned branch_target_m(CpuLevel level, const Decoded& next) {
    if (level == CpuLevel::i286) return next.length;
    // The 80386 counts the displacement and the immediate as one component
    // each, every other byte as one.
    return unsigned(next.length - next.displacement_bytes - next.immediate_bytes + (next.displacement_bytes ? 1 : 0) +
                    (next.immediate_bytes ? 1 : 0));
}

}  // namespace emu
