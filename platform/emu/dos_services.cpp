// The interrupts a program running on the processor may call: the
// Machine's BIOS (int 10h video, int 16h keyboard, int 1Ah clock) and the
// small DOS of the emulated PC (int 21h), the same services the built-in
// core reaches through the platform operations, so that both make the
// same accesses. A function neither models stops the run.
#include "platform/emu/cpu_state.hpp"

#include <cstdio>

namespace emu {

namespace {

constexpr uint16_t flag_carry = 0x0001;
constexpr uint16_t flag_zero = 0x0040;
constexpr uint16_t flag_trap = 0x0100;
constexpr uint16_t flag_interrupt = 0x0200;

std::string function_text(uint8_t number, uint8_t ah) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "calls int %02Xh function %02Xh, which the emulated PC does not answer", number, ah);
    return buf;
}

}  // namespace

bool Processor::Impl::interrupt(uint8_t number) {
    auto& x = emu->x86;
    const uint8_t ah = x.R_AH;
    auto set_carry = [&](bool on) { x.R_FLG = on ? x.R_FLG | flag_carry : x.R_FLG & ~uint32_t(flag_carry); };
    auto linear = [](uint16_t segment, uint16_t offset) { return (uint32_t(segment) * 16 + offset) & (Machine::memory_size - 1); };
    auto console_text = [&](uint16_t segment, uint16_t offset, uint32_t length, bool dollar) {
        for (uint32_t i = 0; i < length; ++i) {
            const uint8_t c = s.mem[linear(segment, uint16_t(offset + i))];
            if (dollar && c == '$') break;
            if (c != '\r') s.console += char(c);
        }
    };
    switch (number) {
    case 0x10: {
        const bool modelled = ah == 0x00 || ah == 0x0E || ah == 0x0F || (ah == 0x12 && x.R_BL == 0x10) ||
                              (ah == 0x1A && x.R_AL == 0x00);
        if (!modelled) break;
        uint8_t a = ah, al = x.R_AL, bh = x.R_BH, bl = x.R_BL;
        machine.video_call(a, al, bh, bl);
        x.R_AL = al;
        x.R_BH = bh;
        x.R_BL = bl;
        return true;
    }
    case 0x16:
        if (ah == 0x00) {
            x.R_AX = machine.read_key();
            return true;
        }
        if (ah == 0x01) {
            if (machine.key_available()) {
                x.R_AX = s.keys.front();
                x.R_FLG &= ~uint32_t(flag_zero);
            } else {
                x.R_FLG |= flag_zero;
            }
            return true;
        }
        break;
    case 0x1A:
        if (ah == 0x00) {
            x.R_CX = uint16_t(s.ticks >> 16);
            x.R_DX = uint16_t(s.ticks);
            x.R_AL = 0;   // midnight not passed
            return true;
        }
        break;
    case 0x20:
        machine.exit(0);
    case 0x21:
        switch (ah) {
        case 0x09:   // print a string ended by '$'
            console_text(x.R_DS, x.R_DX, 0x10000, true);
            x.R_AL = '$';
            return true;
        case 0x25:   // set an interrupt vector
            vectors[x.R_AL] = uint32_t(x.R_DS) << 16 | x.R_DX;
            vector_set[x.R_AL] = true;
            return true;
        case 0x30:   // DOS version: 5.0
            x.R_AX = 0x0005;
            x.R_BX = 0;
            x.R_CX = 0;
            return true;
        case 0x35:   // get an interrupt vector; one never set points at an IRET in the BIOS
            if (vector_set[x.R_AL]) {
                x86emu_set_seg_register(emu, x.R_ES_SEL, uint16_t(vectors[x.R_AL] >> 16));
                x.R_BX = uint16_t(vectors[x.R_AL]);
            } else {
                x86emu_set_seg_register(emu, x.R_ES_SEL, 0xF000);
                x.R_BX = 0xFF53;
            }
            return true;
        case 0x40:   // write to a handle: standard output and standard error are the console
            if (x.R_BX != 1 && x.R_BX != 2) break;
            console_text(x.R_DS, x.R_DX, x.R_CX, false);
            x.R_AX = x.R_CX;
            set_carry(false);
            return true;
        case 0x48: {   // allocate BX paragraphs
            const uint32_t bytes = uint32_t(x.R_BX) << 4;
            if (s.heap_next + bytes > s.heap_end) {
                x.R_AX = 0x0008;   // insufficient memory
                x.R_BX = uint16_t((s.heap_end - s.heap_next) >> 4);
                set_carry(true);
                return true;
            }
            x.R_AX = uint16_t(s.heap_next >> 4);
            s.blocks.emplace_back(s.heap_next, bytes);
            s.heap_next += bytes;
            set_carry(false);
            return true;
        }
        case 0x4A: {   // resize the program's block (ES = PSP) to BX paragraphs
            if (x.R_ES != s.psp) break;
            // It may grow up to the first block handed out, or to the end
            // of conventional memory when there is none.
            const uint32_t end = (uint32_t(s.psp) << 4) + (uint32_t(x.R_BX) << 4);
            if (end > conventional_end || (!s.blocks.empty() && end > s.blocks.front().first)) {
                x.R_AX = 0x0008;
                x.R_BX = uint16_t((conventional_end - (uint32_t(s.psp) << 4)) >> 4);
                set_carry(true);
                return true;
            }
            program_end = end;
            if (s.blocks.empty()) s.heap_next = end;
            set_carry(false);
            return true;
        }
        case 0x4C:
            machine.exit(x.R_AL);
        case 0x62:
            x.R_BX = s.psp;
            return true;
        default:
            break;
        }
        break;
    default:
        if (vector_set[number]) {
            // The program's own handler: the interrupt as the processor
            // makes it, FLAGS, CS and IP pushed, IF and TF cleared.
            auto push = [&](uint16_t v) {
                x.R_SP = uint16_t(x.R_SP - 2);
                const uint32_t at = x.R_SS_BASE + x.R_SP;
                write_byte(at, uint8_t(v));
                write_byte(at + 1, uint8_t(v >> 8));
            };
            push(flags_as_pushed(level, uint16_t(x.R_FLG), x.R_FLG));
            push(x.R_CS);
            push(x.R_IP);
            x.R_FLG &= ~uint32_t(flag_trap | flag_interrupt);
            x86emu_set_seg_register(emu, x.R_CS_SEL, uint16_t(vectors[number] >> 16));
            x.R_EIP = vectors[number] & 0xFFFF;
            return true;
        }
        {
            char buf[80];
            std::snprintf(buf, sizeof buf, "calls int %02Xh, which the emulated PC does not answer", number);
            fail(buf);
        }
        return false;
    }
    fail(function_text(number, ah));
    return false;
}

}  // namespace emu
