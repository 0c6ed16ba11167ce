#include "tests/viewer86/pc86.hpp"

#include <cstring>
#include <sstream>

extern "C" {
#include <x86emu.h>
}

#include "viewer/viewer.hpp"

namespace viewer86 {
namespace {

constexpr uint16_t psp_segment = 0x0800;
constexpr uint32_t display_start = 0xA0000;   // display memory, the Machine's
constexpr uint32_t display_end = 0xC0000;
constexpr uint16_t flag_carry = 0x0001;
constexpr uint16_t flag_zero = 0x0040;

struct Pc {
    emu::Machine hardware;
    x86emu_t* cpu = nullptr;
    x86emu_memio_handler_t memory = nullptr;
    std::vector<uint16_t> keys;
    size_t next_key = 0;
    uint16_t heap_segment = 0;
    uint16_t heap_end = 0;
    Run run;

    explicit Pc(emu::Adapter adapter) : hardware(config(adapter)) {}
    static emu::MachineConfig config(emu::Adapter adapter) {
        emu::MachineConfig c;
        c.adapter = adapter;
        return c;
    }
};

Pc* running = nullptr;

uint16_t segment_of(uint32_t address) {
    return address >= 0xB8000 ? 0xB800 : address >= 0xB0000 ? 0xB000 : 0xA000;
}

unsigned memio(x86emu_t* cpu, u32 address, u32* value, unsigned type) {
    Pc& pc = *running;
    const unsigned kind = type & ~0xFFu;
    const unsigned bytes = 1u << (type & 0xFF);
    if (kind == X86EMU_MEMIO_O) {
        if (bytes == 1) pc.hardware.out8(uint16_t(address), uint8_t(*value));
        else pc.hardware.out16(uint16_t(address), uint16_t(*value));
        return 0;
    }
    if (kind == X86EMU_MEMIO_I) {
        *value = 0xFF;
        return 0;
    }
    if ((kind == X86EMU_MEMIO_R || kind == X86EMU_MEMIO_W) && address >= display_start && address < display_end &&
        (type & 0xFF) <= X86EMU_MEMIO_32) {
        // A word or doubleword is the byte accesses its bus cycles make, low
        // byte first.
        if (kind == X86EMU_MEMIO_W) {
            for (unsigned i = 0; i < bytes; ++i) {
                const uint32_t at = address + i;
                pc.hardware.vram_write(segment_of(at), uint16_t(at - segment_of(at) * 16u),
                                       uint8_t(*value >> (8 * i)));
            }
        } else {
            uint32_t v = 0;
            for (unsigned i = 0; i < bytes; ++i) {
                const uint32_t at = address + i;
                v |= uint32_t(pc.hardware.vram_read(segment_of(at), uint16_t(at - segment_of(at) * 16u))) << (8 * i);
            }
            *value = v;
        }
        return 0;
    }
    return pc.memory(cpu, address, value, type);
}

void set_flag(x86emu_t* cpu, uint16_t flag, bool on) {
    if (on) cpu->x86.R_FLG |= flag;
    else cpu->x86.R_FLG &= ~uint32_t(flag);
}

void stop(Pc& pc, const std::string& why) {
    if (pc.run.problem.empty() && !pc.run.exited) pc.run.problem = why;
    x86emu_stop(pc.cpu);
}

int interrupt(x86emu_t* cpu, u8 number, unsigned) {
    Pc& pc = *running;
    auto& r = cpu->x86;
    const uint8_t ah = uint8_t(r.R_AX >> 8);
    const uint8_t al = uint8_t(r.R_AX);
    switch (number) {
    case 0x10: {
        uint8_t a = ah, l = al, bh = uint8_t(r.R_BX >> 8), bl = uint8_t(r.R_BX);
        pc.hardware.video_call(a, l, bh, bl);
        r.R_AX = uint16_t(ah << 8 | l);
        r.R_BX = uint16_t(bh << 8 | bl);
        return 1;
    }
    case 0x16:
        if (ah == 0x01) {   // no key is ever waiting before it is read
            set_flag(cpu, flag_zero, true);
            return 1;
        }
        if (ah == 0x00) {
            pc.run.screens.push_back(pc.hardware.frame());
            if (pc.next_key >= pc.keys.size()) {
                stop(pc, "waiting for a key after the last one");
                return 1;
            }
            pc.hardware.push_key(pc.keys[pc.next_key++]);
            r.R_AX = pc.hardware.read_key();
            return 1;
        }
        break;
    case 0x1A:
        if (ah == 0x00) {
            const uint32_t ticks = pc.hardware.ticks();
            r.R_CX = uint16_t(ticks >> 16);
            r.R_DX = uint16_t(ticks);
            r.R_AX &= 0xFF00;
            return 1;
        }
        break;
    case 0x21:
        switch (ah) {
        case 0x62:
            r.R_BX = psp_segment;
            return 1;
        case 0x4A:
            set_flag(cpu, flag_carry, false);
            return 1;
        case 0x48: {
            const uint16_t paragraphs = uint16_t(r.R_BX);
            if (uint32_t(pc.heap_segment) + paragraphs > pc.heap_end) {
                r.R_AX = 8;
                set_flag(cpu, flag_carry, true);
                return 1;
            }
            r.R_AX = pc.heap_segment;
            pc.heap_segment = uint16_t(pc.heap_segment + paragraphs);
            set_flag(cpu, flag_carry, false);
            return 1;
        }
        case 0x40:
            for (unsigned i = 0; i < uint16_t(r.R_CX); ++i)
                pc.run.console += char(x86emu_read_byte_noperm(cpu, r.R_DS_BASE + uint16_t(r.R_DX + i)));
            r.R_AX = r.R_CX;
            set_flag(cpu, flag_carry, false);
            return 1;
        case 0x4C:
            pc.run.exited = true;
            pc.run.status = al;
            x86emu_stop(cpu);
            return 1;
        default:
            break;
        }
        break;
    default:
        break;
    }
    std::ostringstream why;
    why << "unexpected int " << std::hex << unsigned(number) << "h, AX " << uint16_t(r.R_AX);
    stop(pc, why.str());
    return 1;
}

uint16_t get16(const std::vector<uint8_t>& file, size_t at) { return uint16_t(file[at] | file[at + 1] << 8); }

}  // namespace

Run run_exe(const std::vector<uint8_t>& exe, emu::Adapter adapter, const std::string& command_tail,
            const std::vector<uint16_t>& keys, uint32_t paragraphs, uint64_t max_instructions) {
    Pc pc(adapter);
    pc.keys = keys;
    pc.cpu = x86emu_new(X86EMU_PERM_RWX, X86EMU_PERM_RW);
    running = &pc;
    pc.memory = x86emu_set_memio_handler(pc.cpu, memio);
    x86emu_set_intr_handler(pc.cpu, interrupt);

    // The load image behind the PSP, the program's segment behind it, and
    // the EXE's minimum allocation is exactly the rest of that segment: the
    // heap starts where the segment ends.
    const size_t header = size_t(get16(exe, 0x08)) * 16;
    const size_t load_end = size_t(get16(exe, 0x04)) * 512 - (get16(exe, 0x02) ? 512 - get16(exe, 0x02) : 0);
    const uint16_t load_segment = psp_segment + 0x10;
    for (size_t i = header; i < load_end; ++i) x86emu_write_byte_noperm(pc.cpu, load_segment * 16u + uint32_t(i - header), exe[i]);
    const uint16_t cs = uint16_t(load_segment + get16(exe, 0x16));
    const uint32_t load_paragraphs = uint32_t((load_end - header + 15) / 16);
    pc.heap_segment = uint16_t(load_segment + load_paragraphs + get16(exe, 0x0A));
    pc.heap_end = uint16_t(std::min<uint32_t>(0xA000, pc.heap_segment + paragraphs));
    x86emu_write_byte_noperm(pc.cpu, psp_segment * 16u + 0x80, uint8_t(command_tail.size()));
    for (size_t i = 0; i < command_tail.size(); ++i)
        x86emu_write_byte_noperm(pc.cpu, psp_segment * 16u + 0x81 + uint32_t(i), uint8_t(command_tail[i]));
    x86emu_write_byte_noperm(pc.cpu, psp_segment * 16u + 0x81 + uint32_t(command_tail.size()), 0x0D);

    x86emu_set_seg_register(pc.cpu, pc.cpu->x86.R_CS_SEL, cs);
    x86emu_set_seg_register(pc.cpu, pc.cpu->x86.R_SS_SEL, uint16_t(load_segment + get16(exe, 0x0E)));
    x86emu_set_seg_register(pc.cpu, pc.cpu->x86.R_DS_SEL, psp_segment);
    x86emu_set_seg_register(pc.cpu, pc.cpu->x86.R_ES_SEL, psp_segment);
    pc.cpu->x86.R_IP = get16(exe, 0x14);
    pc.cpu->x86.R_SP = get16(exe, 0x10);
    pc.cpu->max_instr = max_instructions;
    x86emu_run(pc.cpu, X86EMU_RUN_LOOP | X86EMU_RUN_MAX_INSTR);
    if (!pc.run.exited && pc.run.problem.empty()) pc.run.problem = "instruction limit reached";
    x86emu_done(pc.cpu);
    running = nullptr;
    pc.run.accesses = pc.hardware.accesses();
    pc.run.final_video_mode = pc.hardware.video_mode();
    return std::move(pc.run);
}

Run run_core(const std::vector<uint8_t>& image, emu::Adapter adapter, const std::string& command_tail,
             const std::vector<uint16_t>& keys, uint32_t heap_bytes) {
    emu::MachineConfig config;
    config.adapter = adapter;
    if (heap_bytes != 0) config.heap_bytes = heap_bytes;
    emu::Machine m(config);
    m.load(image, command_tail);
    Run run;
    size_t next_key = 0;
    m.on_key_wait = [&](emu::Machine& machine) {
        run.screens.push_back(machine.frame());
        if (next_key >= keys.size()) return false;
        machine.push_key(keys[next_key++]);
        return true;
    };
    emu::RunResult result = m.run(viewer_main);
    run.exited = result.exited;
    run.status = result.status;
    if (!result.exited) run.problem = "waiting for a key after the last one";
    run.accesses = m.accesses();
    run.console = m.console();
    run.final_video_mode = m.video_mode();
    return run;
}

namespace {

std::string describe(const emu::Access& a) {
    std::ostringstream out;
    out << std::hex;
    switch (a.kind) {
    case emu::Access::port8: out << "out8 " << a.port_or_segment << "h, " << a.value << "h"; break;
    case emu::Access::port16: out << "out16 " << a.port_or_segment << "h, " << a.value << "h"; break;
    case emu::Access::vram_read: out << "read " << a.port_or_segment << ":" << a.offset << " = " << a.value << "h"; break;
    case emu::Access::vram_write: out << "write " << a.port_or_segment << ":" << a.offset << " = " << a.value << "h"; break;
    case emu::Access::video_call:
        out << "int 10h AX " << a.value << "h BH " << unsigned(a.bh) << "h BL " << unsigned(a.bl) << "h";
        break;
    case emu::Access::key_read: out << "key " << a.value << "h"; break;
    case emu::Access::bell: out << "bell"; break;
    }
    return out.str();
}

bool same(const emu::Access& a, const emu::Access& b) {
    return a.kind == b.kind && a.port_or_segment == b.port_or_segment && a.offset == b.offset &&
           a.value == b.value && a.bh == b.bh && a.bl == b.bl;
}

}  // namespace

std::string compare(const Run& core, const Run& asm86) {
    std::ostringstream out;
    const size_t n = std::min(core.accesses.size(), asm86.accesses.size());
    for (size_t i = 0; i < n; ++i)
        if (!same(core.accesses[i], asm86.accesses[i])) {
            out << "access " << i << ": core " << describe(core.accesses[i]) << ", 8086 viewer "
                << describe(asm86.accesses[i]);
            return out.str();
        }
    if (core.accesses.size() != asm86.accesses.size()) {
        out << "the core made " << core.accesses.size() << " accesses, the 8086 viewer " << asm86.accesses.size();
        return out.str();
    }
    if (core.screens.size() != asm86.screens.size()) {
        out << "the core waited for " << core.screens.size() << " keys, the 8086 viewer for " << asm86.screens.size();
        return out.str();
    }
    for (size_t i = 0; i < core.screens.size(); ++i)
        if (!(core.screens[i] == asm86.screens[i])) {
            out << "screen " << i << " differs";
            return out.str();
        }
    if (core.exited != asm86.exited || core.status != asm86.status) {
        out << "exit: core " << (core.exited ? "exited " : "did not exit ") << core.status << ", 8086 viewer "
            << (asm86.exited ? "exited " : "did not exit ") << asm86.status << " (" << asm86.problem << ")";
        return out.str();
    }
    // The core's console ends a line in LF, DOS's in CR LF.
    std::string console;
    for (char c : asm86.console)
        if (c != '\r') console += c;
    if (core.console != console) return "console: core \"" + core.console + "\", 8086 viewer \"" + asm86.console + "\"";
    if (core.final_video_mode != asm86.final_video_mode) return "the video mode left differs";
    return "";
}

}  // namespace viewer86
