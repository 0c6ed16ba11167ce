// What each processor level lacks. libx86emu executes as an 80386; an
// instruction the chosen processor does not have stops the run before it
// executes.
//
// Sources:
// - Intel, iAPX 86/88, 186/188 User's Manual, Programmer's Reference
//   (1983), the 80186/80188 instruction set additions: PUSH immediate,
//   PUSHA/POPA, IMUL by an immediate, shifts and rotates by an immediate
//   count, ENTER/LEAVE, BOUND, INS/OUTS. The 8086/8088 has none of them;
//   it has no 0Fh opcodes (0Fh there is POP CS, which no program uses) and
//   no 66h, 67h, 64h or 65h prefixes.
// - Intel, 80286 Programmer's Reference Manual (1987): the 80286 has the
//   80186 additions and, of the 0Fh opcodes, only the system instructions
//   0F 00 (SLDT..VERW), 0F 01 (SGDT..LMSW), LAR, LSL, LOADALL (0F 05) and
//   CLTS; no 32-bit operand or address size, no FS or GS.
// - Intel, 80386 Programmer's Reference Manual (1986), chapter 17: the
//   80386 adds the 66h/67h/64h/65h prefixes and the remaining 0Fh opcodes
//   (long conditional jumps, SETcc, MOVZX/MOVSX, bit tests and scans,
//   SHLD/SHRD, PUSH/POP FS and GS, LFS/LGS/LSS, IMUL r, r/m, MOV to and
//   from the control, debug and test registers).
#include "platform/emu/cpu_decode.hpp"

namespace emu {

const char* missing_at_level(CpuLevel level, const Decoded& d) {
    if (level == CpuLevel::i386) return nullptr;
    if (d.operand32 || d.address32) return "an 80386 operand- or address-size prefix";
    if (d.segment == 0x64 || d.segment == 0x65) return "an 80386 segment prefix (FS or GS)";
    if (d.two_byte) {
        if (level == CpuLevel::i8086) return "a 0Fh opcode, which the 8086 does not have";
        const uint8_t op = d.opcode;
        if (op <= 0x03 || op == 0x05 || op == 0x06) return nullptr;
        return "an 80386 0Fh opcode";
    }
    if (level == CpuLevel::i286) return nullptr;
    switch (d.opcode) {
    case 0x60: case 0x61: return "PUSHA/POPA, an 80186 addition";
    case 0x62: return "BOUND, an 80186 addition";
    case 0x63: return "ARPL, an 80286 protected-mode instruction";
    case 0x68: case 0x6A: return "PUSH immediate, an 80186 addition";
    case 0x69: case 0x6B: return "IMUL by an immediate, an 80186 addition";
    case 0x6C: case 0x6D: case 0x6E: case 0x6F: return "INS/OUTS, an 80186 addition";
    case 0xC0: case 0xC1: return "a shift or rotate by an immediate count, an 80186 addition";
    case 0xC8: case 0xC9: return "ENTER/LEAVE, an 80186 addition";
    default: return nullptr;
    }
}

}  // namespace emu
