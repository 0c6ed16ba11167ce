// The processor's own decoder: prefixes, opcode, ModRM, the form of the
// effective address, displacement and immediate sizes. libx86emu decodes
// again to execute; this one exists for the level checks, the timing and
// the messages, and reads the bytes at CS:IP before each instruction.
#include "platform/emu/cpu_decode.hpp"

#include <cstdio>

namespace emu {

namespace {

// Per one-byte opcode: what follows it.
enum : uint8_t {
    // The flags are separate bits, so a table entry can combine them: M | I8 is a ModRM byte
    // followed by a byte immediate. The eight flags fill the uint8_t, and a ninth needs a wider
    // type here, in one_byte and in the form variable.
    none = 0,
    modrm = 1,          // a ModRM byte (and its SIB and displacement)
    imm8 = 2,
    // Near CALL and JMP displacements are counted here too, since they follow the operand size in
    // the same way.
    imm_v = 4,          // 16 or 32 bits by operand size
    imm16 = 8,
    far_pointer = 16,   // offset (16/32) and segment
    moffs = 32,         // an address by address size, no ModRM
    prefix = 64,
    // Set together with modrm, because the reg field that decides on the immediate is known only
    // once the ModRM byte is read.
    group3 = 128,       // F6/F7: an immediate only for /0 and /1
};

constexpr uint8_t M = modrm, I8 = imm8, IV = imm_v;

// Indexed by the opcode itself, so the order is fixed. Relative branch displacements are entered
// as immediates; 0Fh has no form here because decode_instruction goes to two_byte_form for it.
constexpr uint8_t one_byte[256] = {
    // 00
    M, M, M, M, I8, IV, none, none, M, M, M, M, I8, IV, none, none,
    // 10
    M, M, M, M, I8, IV, none, none, M, M, M, M, I8, IV, none, none,
    // 20
    M, M, M, M, I8, IV, prefix, none, M, M, M, M, I8, IV, prefix, none,
    // 30
    M, M, M, M, I8, IV, prefix, none, M, M, M, M, I8, IV, prefix, none,
    // 40
    none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none,
    // 50
    none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none,
    // 60
    none, none, M, M, prefix, prefix, prefix, prefix, IV, M | IV, I8, M | I8, none, none, none, none,
    // 70
    I8, I8, I8, I8, I8, I8, I8, I8, I8, I8, I8, I8, I8, I8, I8, I8,
    // 80
    M | I8, M | IV, M | I8, M | I8, M, M, M, M, M, M, M, M, M, M, M, M,
    // 90
    none, none, none, none, none, none, none, none, none, none, far_pointer, none, none, none, none, none,
    // A0
    moffs, moffs, moffs, moffs, none, none, none, none, I8, IV, none, none, none, none, none, none,
    // B0
    I8, I8, I8, I8, I8, I8, I8, I8, IV, IV, IV, IV, IV, IV, IV, IV,
    // C0
    M | I8, M | I8, imm16, none, M, M, M | I8, M | IV, imm16 | I8, none, imm16, none, none, I8, none, none,
    // D0
    M, M, M, M, I8, I8, none, none, M, M, M, M, M, M, M, M,
    // E0
    I8, I8, I8, I8, I8, I8, I8, I8, IV, IV, far_pointer, I8, none, none, none, none,
    // F0
    prefix, none, prefix, prefix, none, none, M | group3, M | group3, none, none, none, none, none, none, M, M,
};

// Two-byte opcodes (0F xx) of the 80286 and 80386.
uint8_t two_byte_form(uint8_t op) {
    // The long conditional jumps carry a 16- or 32-bit displacement, counted as an immediate like
    // those of the short jumps.
    if (op >= 0x80 && op <= 0x8F) return IV;
    if (op == 0xA4 || op == 0xAC || op == 0xBA) return M | I8;
    // These stand alone, without a ModRM byte. An opcode not listed in this function is taken to
    // have one.
    if (op == 0x05 || op == 0x06 || op == 0x07 || op == 0x08 || op == 0x09 || op == 0x0B || op == 0x31 ||
        op == 0xA0 || op == 0xA1 || op == 0xA2 || op == 0xA8 || op == 0xA9 || (op >= 0xC8 && op <= 0xCF))
        return none;
    return M;
}

// Every slot needs a string, since describe_instruction appends the entry unchecked. The prefix
// entries are used as well, for segment overrides. Names for opcodes that share a byte, such as
// "alu" and "shift", are placeholders: the reg field picks the printed name from the tables below.
const char* const one_byte_names[256] = {
    "add r/m8, r8", "add r/m16, r16", "add r8, r/m8", "add r16, r/m16", "add al, imm8", "add ax, imm16", "push es", "pop es",
    "or r/m8, r8", "or r/m16, r16", "or r8, r/m8", "or r16, r/m16", "or al, imm8", "or ax, imm16", "push cs", "(two-byte opcode)",
    "adc r/m8, r8", "adc r/m16, r16", "adc r8, r/m8", "adc r16, r/m16", "adc al, imm8", "adc ax, imm16", "push ss", "pop ss",
    "sbb r/m8, r8", "sbb r/m16, r16", "sbb r8, r/m8", "sbb r16, r/m16", "sbb al, imm8", "sbb ax, imm16", "push ds", "pop ds",
    "and r/m8, r8", "and r/m16, r16", "and r8, r/m8", "and r16, r/m16", "and al, imm8", "and ax, imm16", "es:", "daa",
    "sub r/m8, r8", "sub r/m16, r16", "sub r8, r/m8", "sub r16, r/m16", "sub al, imm8", "sub ax, imm16", "cs:", "das",
    "xor r/m8, r8", "xor r/m16, r16", "xor r8, r/m8", "xor r16, r/m16", "xor al, imm8", "xor ax, imm16", "ss:", "aaa",
    "cmp r/m8, r8", "cmp r/m16, r16", "cmp r8, r/m8", "cmp r16, r/m16", "cmp al, imm8", "cmp ax, imm16", "ds:", "aas",
    "inc ax", "inc cx", "inc dx", "inc bx", "inc sp", "inc bp", "inc si", "inc di",
    "dec ax", "dec cx", "dec dx", "dec bx", "dec sp", "dec bp", "dec si", "dec di",
    "push ax", "push cx", "push dx", "push bx", "push sp", "push bp", "push si", "push di",
    "pop ax", "pop cx", "pop dx", "pop bx", "pop sp", "pop bp", "pop si", "pop di",
    "pusha", "popa", "bound r16, m", "arpl r/m16, r16", "fs:", "gs:", "operand size", "address size",
    "push imm16", "imul r16, r/m16, imm16", "push imm8", "imul r16, r/m16, imm8", "insb", "insw", "outsb", "outsw",
    "jo", "jno", "jb", "jae", "je", "jne", "jbe", "ja", "js", "jns", "jp", "jnp", "jl", "jge", "jle", "jg",
    "alu r/m8, imm8", "alu r/m16, imm16", "alu r/m8, imm8", "alu r/m16, imm8", "test r/m8, r8", "test r/m16, r16",
    "xchg r/m8, r8", "xchg r/m16, r16", "mov r/m8, r8", "mov r/m16, r16", "mov r8, r/m8", "mov r16, r/m16",
    "mov r/m16, sreg", "lea r16, m", "mov sreg, r/m16", "pop r/m16",
    "nop", "xchg ax, cx", "xchg ax, dx", "xchg ax, bx", "xchg ax, sp", "xchg ax, bp", "xchg ax, si", "xchg ax, di",
    "cbw", "cwd", "call far", "wait", "pushf", "popf", "sahf", "lahf",
    "mov al, moffs", "mov ax, moffs", "mov moffs, al", "mov moffs, ax", "movsb", "movsw", "cmpsb", "cmpsw",
    "test al, imm8", "test ax, imm16", "stosb", "stosw", "lodsb", "lodsw", "scasb", "scasw",
    "mov al, imm8", "mov cl, imm8", "mov dl, imm8", "mov bl, imm8", "mov ah, imm8", "mov ch, imm8", "mov dh, imm8", "mov bh, imm8",
    "mov ax, imm16", "mov cx, imm16", "mov dx, imm16", "mov bx, imm16", "mov sp, imm16", "mov bp, imm16", "mov si, imm16", "mov di, imm16",
    "shift r/m8, imm8", "shift r/m16, imm8", "ret imm16", "ret", "les r16, m", "lds r16, m", "mov r/m8, imm8", "mov r/m16, imm16",
    "enter", "leave", "retf imm16", "retf", "int 3", "int imm8", "into", "iret",
    "shift r/m8, 1", "shift r/m16, 1", "shift r/m8, cl", "shift r/m16, cl", "aam", "aad", "salc", "xlat",
    "esc", "esc", "esc", "esc", "esc", "esc", "esc", "esc",
    "loopne", "loope", "loop", "jcxz", "in al, imm8", "in ax, imm8", "out imm8, al", "out imm8, ax",
    "call near", "jmp near", "jmp far", "jmp short", "in al, dx", "in ax, dx", "out dx, al", "out dx, ax",
    "lock", "int1", "repne", "rep", "hlt", "cmc", "group3 r/m8", "group3 r/m16",
    "clc", "stc", "cli", "sti", "cld", "std", "inc/dec r/m8", "group5 r/m16",
};

// This table and the three after it are indexed by the reg field, bits 3-5 of the ModRM byte.
const char* const alu_names[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
const char* const shift_names[8] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "sal", "sar"};
// /0 and /1 are both TEST, which is why decode_instruction gives both an immediate.
const char* const group3_names[8] = {"test", "test", "not", "neg", "mul", "imul", "div", "idiv"};
const char* const group5_names[8] = {"inc", "dec", "call near", "call far", "jmp near", "jmp far", "push", "(invalid)"};

bool is_prefix(uint8_t b) { return one_byte[b] & prefix; }

}  // namespace

// Walks the bytes in encoding order, with i as the count consumed so far. Displacement and
// immediate are only measured, not read, and nothing is reported as invalid.
Decoded decode_instruction(const uint8_t* bytes, size_t available) {
    Decoded d;
    size_t i = 0;
    // Bytes past the end read as zero, so a cut-off instruction still decodes and its length can
    // exceed available. With nothing available the result is opcode 00h with ModRM 00h, length 2.
    auto byte = [&](size_t at) -> uint8_t { return at < available ? bytes[at] : 0; };
    // The bound ends a run of prefixes at 15; the byte after it is then taken as the opcode
    // whatever it is.
    while (i < 15 && is_prefix(byte(i))) {
        const uint8_t b = byte(i);
        if (b == 0x66) d.operand32 = true;
        else if (b == 0x67) d.address32 = true;
        else if (b == 0xF2 || b == 0xF3) d.rep = b;
        else if (b != 0xF0) d.segment = b;
        ++i;
    }
    d.prefixes = uint8_t(i);
    uint8_t form;
    d.opcode = byte(i++);
    if (d.opcode == 0x0F) {
        d.two_byte = true;
        d.opcode = byte(i++);
        form = two_byte_form(d.opcode);
    } else {
        form = one_byte[d.opcode];
    }
    if (form & modrm) {
        d.has_modrm = true;
        d.modrm = byte(i++);
        const uint8_t mod = d.modrm >> 6, rm = d.modrm & 7;
        // mod 3 names a register, so there is no address, SIB or displacement.
        if (mod != 3) {
            d.memory = true;
            if (!d.address32) {
                // mod 0 with rm 6 would be BP alone, but the encoding uses it for a bare 16-bit
                // address: 8B 0E 34 12 has two displacement bytes and length 4.
                if (mod == 0 && rm == 6) {
                    d.displacement_bytes = 2;
                    d.ea_kind = ea_displacement;
                } else {
                    d.displacement_bytes = mod == 1 ? 1 : mod == 2 ? 2 : 0;
                    const bool disp = mod != 0;
                    // rm 4-7 use one register (SI, DI, BP, BX). Of the pairs, 0 is BX+SI and 3 is
                    // BP+DI, the fast ones; 1 and 2 are the slow ones.
                    if (rm >= 4) d.ea_kind = disp ? ea_register_displacement : ea_register;
                    else if (rm == 0 || rm == 3) d.ea_kind = disp ? ea_pair_fast_displacement : ea_pair_fast;
                    else d.ea_kind = disp ? ea_pair_slow_displacement : ea_pair_slow;
                }
            } else {
                bool pair = false;
                uint8_t base = rm;
                // rm 4 means a SIB byte follows, and its base field replaces rm in the
                // displacement test below. Index 4 means no index: 67 8B 44 24 08 has SIB 24h, so
                // it is not a pair, and its length is 5.
                if (rm == 4) {
                    const uint8_t sib = byte(i++);
                    pair = ((sib >> 3) & 7) != 4;
                    base = sib & 7;
                }
                if (mod == 1) d.displacement_bytes = 1;
                else if (mod == 2 || (mod == 0 && base == 5)) d.displacement_bytes = 4;
                d.ea_kind = pair ? ea_32_pair : ea_32;
            }
            i += d.displacement_bytes;
        }
    }
    const uint8_t word = d.operand32 ? 4 : 2;
    if (form & group3) {
        // F7 06 34 12 78 56 has reg 0, so two displacement bytes and two immediate bytes give
        // length 6. NOT, NEG, MUL and DIV forms keep zero.
        if (((d.modrm >> 3) & 7) < 2) d.immediate_bytes = d.opcode == 0xF6 ? 1 : word;
    }
    // The sizes are added, not assigned, because forms combine: ENTER has imm16 and imm8, 3 bytes
    // in all.
    if (form & imm8) d.immediate_bytes = uint8_t(d.immediate_bytes + 1);
    if (form & imm_v) d.immediate_bytes = uint8_t(d.immediate_bytes + word);
    if (form & imm16) d.immediate_bytes = uint8_t(d.immediate_bytes + 2);
    // The offset follows the operand size and the segment is 2 bytes: CALL FAR has 4 bytes here,
    // or 6 with a 66h prefix.
    if (form & far_pointer) d.immediate_bytes = uint8_t(d.immediate_bytes + word + 2);
    // The address follows the address size, not the operand size, and is counted as an immediate
    // although it names memory.
    if (form & moffs) d.immediate_bytes = uint8_t(d.immediate_bytes + (d.address32 ? 4 : 2));
    i += d.immediate_bytes;
    // An x86 instruction is at most 15 bytes; fifteen prefixes and an opcode would already make
    // 16.
    d.length = uint8_t(i > 15 ? 15 : i);
    return d;
}

// Needs the Decoded of these same bytes, with at least d.prefixes of them readable. Prefixes are
// printed in the order they were encoded.
std::string describe_instruction(const Decoded& d, const uint8_t* bytes) {
    std::string text;
    for (unsigned i = 0; i < d.prefixes; ++i) {
        const uint8_t p = bytes[i];
        // Segment overrides add nothing here; the next test takes their text from one_byte_names.
        text += p == 0x66 ? "o32 " : p == 0x67 ? "a32 " : p == 0xF3 ? "rep " : p == 0xF2 ? "repne " : p == 0xF0 ? "lock " : "";
        if (p == 0x26 || p == 0x2E || p == 0x36 || p == 0x3E || p == 0x64 || p == 0x65)
            text += std::string(one_byte_names[p]) + " ";
    }
    char buf[64];
    const uint8_t reg = (d.modrm >> 3) & 7;
    // Returns before the one-byte tables, which would give the second opcode byte a wrong name.
    // The 32-bit note is not added on this path.
    if (d.two_byte) {
        std::snprintf(buf, sizeof buf, "two-byte opcode 0Fh %02Xh", d.opcode);
        text += buf;
        return text;
    }
    const uint8_t op = d.opcode;
    if (op >= 0x80 && op <= 0x83) text += std::string(alu_names[reg]) + (op & 1 ? " r/m16, imm" : " r/m8, imm");
    else if (op == 0xC0 || op == 0xC1 || (op >= 0xD0 && op <= 0xD3)) {
        text += shift_names[reg];
        text += op == 0xC0 || op == 0xD0 || op == 0xD2 ? " r/m8" : " r/m16";
        // The ranges work because the outer test admits only C0h, C1h and D0h-D3h. D3h with reg 4
        // becomes "shl r/m16, cl".
        text += op <= 0xC1 ? ", imm8" : op <= 0xD1 ? ", 1" : ", cl";
    } else if (op == 0xF6 || op == 0xF7) text += std::string(group3_names[reg]) + (op & 1 ? " r/m16" : " r/m8");
    else if (op == 0xFF) text += std::string(group5_names[reg]) + " r/m16";
    else if (op == 0xFE) text += reg == 0 ? "inc r/m8" : reg == 1 ? "dec r/m8" : "(invalid FEh form)";
    else text += one_byte_names[op];
    // The tables name only 16-bit registers and operands, so this note tells the reader that a 66h
    // prefix widens them.
    if (d.operand32) text += " (32-bit operands)";
    return text;
}

}  // namespace emu
