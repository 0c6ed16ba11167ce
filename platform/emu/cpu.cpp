// The processor's run: libx86emu executes, and its three hooks tie it to
// the Machine. The memory hook sends each access where the built-in core's
// platform operations would (the program's own segment as plain memory,
// display memory through the adapters and the recorder, everything else
// through the guards, what no DOS program may touch to an error); the port
// hook sends OUT to the adapters; the per-instruction hook decodes the
// next instruction, refuses what the level lacks, makes the processors
// differ where they do, and charges the clocks of the one before.
#include "platform/emu/cpu_state.hpp"

#include <cstdio>
#include <cstring>

namespace emu {

thread_local Processor::Impl* running_processor = nullptr;

namespace {

constexpr uint32_t psp_linear = uint32_t(psp_at) << 4;
constexpr uint32_t display_start = 0xA0000;
constexpr uint32_t display_end = 0xC0000;

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%s%02X", text.empty() ? "" : " ", b);
        text += buf;
    }
    return text;
}

// A shift or rotate by CL of 32 or more. The 80286 and 80386 mask the
// count to five bits, the 8086 does not (80286 Programmer's Reference
// Manual, the RCL/RCR/ROL/ROR and SAL/SAR/SHL/SHR pages); libx86emu masks
// some of these shifts and not others. The count is replaced for the one
// instruction by the five-bit count, or on the 8086 by the count below 32
// that gives the same result and flags as the 8086's full count: a rotate
// repeats with the operand's width (plus one through the carry), a shift
// has done all it can after width + 1 steps.
uint8_t equivalent_count(CpuLevel level, const Decoded& d, uint8_t count) {
    if (level != CpuLevel::i8086) return count & 31;
    const unsigned width = d.opcode == 0xD2 ? 8 : d.operand32 ? 32 : 16;
    const unsigned kind = (d.modrm >> 3) & 7;
    if (kind <= 3) {
        const unsigned period = kind <= 1 ? width : width + 1;
        const unsigned r = count % period;
        return uint8_t(r ? r : period);
    }
    return uint8_t(count < width + 1 ? count : width + 1);
}

unsigned memory_hook(x86emu_t* emu, u32 addr, u32* val, unsigned type);
int code_hook(x86emu_t* emu);
int interrupt_hook(x86emu_t* emu, u8 number, unsigned type);

const char* exception_name(uint8_t n) {
    switch (n) {
    case 0: return "divide error";
    case 1: return "single step";
    case 4: return "overflow";
    case 5: return "bound range exceeded";
    case 6: return "invalid opcode";
    case 7: return "no coprocessor";
    case 8: return "double fault";
    case 12: return "stack segment limit";
    case 13: return "segment limit (general protection)";
    default: return "processor exception";
    }
}

}  // namespace

// --- levels and machines ------------------------------------------------------

const char* cpu_level_name(CpuLevel level) {
    switch (level) {
    case CpuLevel::i8086: return "8086";
    case CpuLevel::i286: return "286";
    case CpuLevel::i386: return "386";
    }
    return "?";
}

std::optional<CpuLevel> parse_cpu_level(const std::string& name) {
    for (CpuLevel l : {CpuLevel::i8086, CpuLevel::i286, CpuLevel::i386})
        if (name == cpu_level_name(l)) return l;
    return std::nullopt;
}

const std::vector<PeriodMachine>& period_machines() {
    static const std::vector<PeriodMachine> machines = {
        {"xt", "IBM PC/XT, 8088 at 4.77 MHz", CpuLevel::i8086, 4.77},
        {"at", "IBM AT, 80286 at 8 MHz", CpuLevel::i286, 8.0},
        {"386sx", "386SX at 16 MHz", CpuLevel::i386, 16.0},
    };
    return machines;
}

const PeriodMachine& period_machine(CpuLevel level) { return period_machines()[size_t(level)]; }

std::optional<PeriodMachine> parse_period_machine(const std::string& name) {
    for (const PeriodMachine& m : period_machines())
        if (name == m.name) return m;
    return std::nullopt;
}

unsigned adapter_access_ns(Adapter adapter) { return adapter == Adapter::vga ? 500 : 1000; }

std::string CpuError::message() const {
    char where[16];
    std::snprintf(where, sizeof where, "%04X:%04X", cs, ip);
    return std::string(where) + "  " + hex_bytes(bytes) + "  " + instruction + ": " + what;
}

// --- the record ---------------------------------------------------------------

Processor::Impl::Impl(Machine& m, CpuLevel l) : machine(m), s(*m.state()), level(l) {
    emu = x86emu_new(X86EMU_PERM_RWX, X86EMU_PERM_RW);
    x86emu_set_memio_handler(emu, memory_hook);
    x86emu_set_code_handler(emu, code_hook);
    x86emu_set_intr_handler(emu, interrupt_hook);
    emu->_private = this;
    access_ns = adapter_access_ns(m.adapter());
}

Processor::Impl::~Impl() { x86emu_done(emu); }

void Processor::Impl::copy_bytes() {
    for (unsigned i = 0; i < 16; ++i) bytes[i] = instruction_byte(i);
}

void Processor::Impl::fail(std::string what) {
    if (!error) {
        copy_bytes();
        CpuError e;
        e.cs = at_cs;
        e.ip = uint16_t(at_ip);
        e.bytes.assign(bytes, bytes + (d.length ? d.length : 1));
        e.instruction = describe_instruction(d, bytes);
        e.what = std::move(what);
        error = std::move(e);
    }
    x86emu_stop(emu);
}

void Processor::Impl::adapter_access(unsigned accesses, unsigned bus_clocks) {
    adapter_accesses += accesses;
    adapter_ns += uint64_t(accesses) * access_ns;
    replaced_clocks += bus_clocks;
}

uint16_t Processor::Impl::display_segment(uint32_t linear) const {
    const sel_t* seg = emu->x86.seg;
    auto covers = [&](int i) { return linear - seg[i].base < 0x10000; };
    if (d.segment) {
        const int i = d.segment == 0x26 ? R_ES_INDEX : d.segment == 0x2E ? R_CS_INDEX : d.segment == 0x36 ? R_SS_INDEX
                    : d.segment == 0x3E ? R_DS_INDEX : d.segment == 0x64 ? R_FS_INDEX : R_GS_INDEX;
        if (covers(i)) return seg[i].sel;
    }
    for (int i : {R_ES_INDEX, R_DS_INDEX, R_FS_INDEX, R_GS_INDEX, R_SS_INDEX, R_CS_INDEX})
        if (covers(i)) return seg[i].sel;
    return uint16_t((linear >> 4) & 0xF000);
}

namespace {

std::string hex5(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%05Xh", v);
    return buf;
}

const char* region_name(uint32_t linear) {
    if (linear < 0x400) return "the interrupt table";
    if (linear < 0x500) return "the BIOS data area";
    if (linear < psp_linear) return "DOS's own memory";
    return "the BIOS ROM and adapter ROMs";
}

}  // namespace

uint8_t Processor::Impl::read_byte(uint32_t linear) {
    linear &= Machine::memory_size - 1;   // real mode wraps at 1 MiB
    if (linear - own_base < 0x10000) return s.mem[linear];
    if (linear - display_start < display_end - display_start) {
        const uint16_t segment = display_segment(linear);
        adapter_access(1, level == CpuLevel::i8086 ? 4 : 2);
        return s.vram_read(segment, uint16_t(linear - (uint32_t(segment) << 4)));
    }
    if (linear < psp_linear || linear >= display_end) {
        fail(std::string("reads ") + hex5(linear) + " in " + region_name(linear));
        return 0xFF;
    }
    return s.peek8(linear);
}

void Processor::Impl::write_byte(uint32_t linear, uint8_t value) {
    linear &= Machine::memory_size - 1;
    if (linear - own_base < 0x10000) {
        s.mem[linear] = value;
        return;
    }
    if (linear - display_start < display_end - display_start) {
        const uint16_t segment = display_segment(linear);
        adapter_access(1, level == CpuLevel::i8086 ? 4 : 2);
        s.vram_write(segment, uint16_t(linear - (uint32_t(segment) << 4)), value);
        return;
    }
    if (linear < psp_linear || linear >= display_end) {
        fail(std::string("writes ") + hex5(linear) + " in " + region_name(linear));
        return;
    }
    machine.poke8(linear, value);
}

namespace {

// A little-endian load or store of 1, 2 or 4 bytes, by size class: a
// fixed-size copy, which the compiler makes one move.
inline uint32_t load(const uint8_t* at, unsigned n) {
    if (n == 1) return *at;
    if (n == 2) {
        uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

inline void store(uint8_t* at, unsigned n, uint32_t v) {
    if (n == 1) *at = uint8_t(v);
    else if (n == 2) {
        const uint16_t w = uint16_t(v);
        std::memcpy(at, &w, 2);
    } else {
        std::memcpy(at, &v, 4);
    }
}

// Everything but the program's own memory: display memory, the guards,
// ports, and the errors; out of line, so that the short way stays small.
[[gnu::noinline]] unsigned memory_elsewhere(Processor::Impl& p, u32 addr, u32* val, unsigned kind, unsigned n) {
    switch (kind) {
    case X86EMU_MEMIO_X: {
        const uint32_t at = addr & (Machine::memory_size - 1);
        if (at - psp_linear >= p.program_end - psp_linear) {
            p.fail("executes at " + hex5(at) + ", outside the program's memory");
            *val = 0x90;
            return 0;
        }
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= uint32_t(p.s.mem[(at + i) & (Machine::memory_size - 1)]) << (8 * i);
        *val = v;
        return 0;
    }
    case X86EMU_MEMIO_R: {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= uint32_t(p.read_byte(addr + i)) << (8 * i);
        *val = v;
        return 0;
    }
    case X86EMU_MEMIO_W:
        for (unsigned i = 0; i < n; ++i) p.write_byte(addr + i, uint8_t(*val >> (8 * i)));
        return 0;
    case X86EMU_MEMIO_O: {
        const uint16_t port = uint16_t(addr);
        if (!port_is_modelled(port)) {
            char what[64];
            std::snprintf(what, sizeof what, "writes port %03Xh, which no adapter of the emulated PC has", port);
            p.fail(what);
            return 0;
        }
        if (n == 1) {
            p.adapter_access(1, p.level == CpuLevel::i8086 ? 4 : 2);
            p.s.out8(port, uint8_t(*val));
        } else if (n == 2) {
            // Two accesses on an 8-bit adapter, one on the 16-bit VGA.
            p.adapter_access(p.machine.adapter() == Adapter::vga ? 1 : 2, p.level == CpuLevel::i8086 ? 8 : 2);
            p.s.out16(port, uint16_t(*val));
        } else {
            p.fail("writes 32 bits to a port");
        }
        return 0;
    }
    case X86EMU_MEMIO_I: {
        char what[64];
        std::snprintf(what, sizeof what, "reads port %03Xh; the emulated PC answers no port reads", addr & 0xFFFF);
        p.fail(what);
        *val = 0xFFFFFFFF;
        return 0;
    }
    default:
        *val = 0;
        return 0;
    }
}

unsigned memory_hook(x86emu_t* emu, u32 addr, u32* val, unsigned type) {
    Processor::Impl& p = *static_cast<Processor::Impl*>(emu->_private);
    const unsigned size = type & 0xFF;
    const unsigned n = size == X86EMU_MEMIO_16 ? 2 : size == X86EMU_MEMIO_32 ? 4 : 1;
    const unsigned kind = type & ~0xFFu;
    // Fetches, reads and writes inside the program's own segment.
    if (addr - p.own_base <= 0x10000 - n) [[likely]] {
        if (kind == X86EMU_MEMIO_X || kind == X86EMU_MEMIO_R) {
            *val = load(p.s.mem.data() + addr, n);
            return 0;
        }
        if (kind == X86EMU_MEMIO_W) {
            store(p.s.mem.data() + addr, n, *val);
            return 0;
        }
    }
    return memory_elsewhere(p, addr, val, kind, n);
}

// Whether an instruction's clocks are the same every time it runs: not a
// branch, a REP string instruction or a shift by CL.
bool clocks_are_fixed(const Decoded& d) {
    const uint8_t op = d.opcode;
    if (d.two_byte) return !(op >= 0x80 && op <= 0x8F);
    if ((op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3) || (op >= 0xE8 && op <= 0xEB)) return false;
    if (op == 0x9A || op == 0xC2 || op == 0xC3 || (op >= 0xCA && op <= 0xCF) || op == 0xD2 || op == 0xD3) return false;
    if (op == 0xFF && ((d.modrm >> 3) & 7) >= 2 && ((d.modrm >> 3) & 7) <= 5) return false;
    if (d.rep && ((op >= 0xA4 && op <= 0xAF) || (op >= 0x6C && op <= 0x6F))) return false;
    return true;
}

// The clocks of the instruction that has just run; `next` is the one
// about to run, where a branch went.
void charge(Processor::Impl& p, const Decoded& next) {
    unsigned c = p.fixed_clocks;
    if (!c) [[unlikely]] {
        const auto& x = p.emu->x86;
        const bool taken = x.R_CS != p.at_cs || x.R_IP != uint16_t(p.at_ip + p.d.length);
        p.copy_bytes();
        c = instruction_clocks(p.level, p.d, p.bytes, p.count, taken, branch_target_m(p.level, next));
    }
    if (p.replaced_clocks) c = c > p.replaced_clocks ? c - p.replaced_clocks : 0;
    p.clocks += c;
    p.replaced_clocks = 0;
    p.pending = false;
}

// The cold paths of the per-instruction hook, out of line.
[[gnu::noinline]] void fill_cache(Processor::Impl& p, Processor::Impl::CachedDecode& cached, const uint8_t* code,
                                  uint32_t at, const uint64_t* head) {
    cached.d = decode_instruction(code, 16);
    cached.linear = at;
    cached.head[0] = head[0];
    cached.head[1] = head[1];
    cached.fixed_clocks = clocks_are_fixed(cached.d) ? uint16_t(instruction_clocks(p.level, cached.d, code, 0, false, 0)) : 0;
}

[[gnu::noinline, gnu::cold]] void after_the_instruction(Processor::Impl& p) {
    auto& x = p.emu->x86;
    if (p.restore_cl) {
        x.R_CL = p.saved_cl;
        p.restore_cl = false;
        if (p.carry_from_sign) {
            x.R_FLG = x.R_FLG & 0x80 ? x.R_FLG | 1u : x.R_FLG & ~1u;
            p.carry_from_sign = false;
        }
    }
}

[[gnu::noinline]] void fix_pushed_flags(Processor::Impl& p) {
    auto& x = p.emu->x86;
    uint8_t* top = p.s.mem.data() + ((x.R_SS_BASE + x.R_SP) & (Machine::memory_size - 2));
    const uint16_t word = flags_as_pushed(p.level, uint16_t(top[0] | top[1] << 8), x.R_FLG);
    top[0] = uint8_t(word);
    top[1] = uint8_t(word >> 8);
}

// Refuses what the level lacks, a run past its limit and HLT; otherwise
// prepares a shift by CL. Returns true to stop.
[[gnu::noinline]] bool check_instruction(Processor::Impl& p, const Decoded& next) {
    auto& x = p.emu->x86;
    if (p.level != CpuLevel::i386)
        if (const char* missing = missing_at_level(p.level, next)) {
            p.fail(std::string(missing) + ", which the " + cpu_level_name(p.level) + " does not have");
            return true;
        }
    if (p.max_instructions && p.instructions >= p.max_instructions) {
        p.fail("runs past the limit of " + std::to_string(p.max_instructions) + " instructions");
        return true;
    }
    if (next.two_byte) return false;
    if (next.opcode == 0xF4) {
        p.fail("halts; the emulated PC has no hardware interrupt to wake it");
        return true;
    }
    if (next.opcode == 0xD2 || next.opcode == 0xD3) {
        const bool writes_cl = next.modrm >> 6 == 3 && (next.modrm & 7) == 1;
        const unsigned width = next.opcode == 0xD2 ? 8 : next.operand32 ? 32 : 16;
        const bool sar = ((next.modrm >> 3) & 7) == 7;
        const unsigned count = p.level == CpuLevel::i8086 ? x.R_CL : x.R_CL & 31u;
        if (!writes_cl && (x.R_CL >= 32 || (sar && count >= width))) {
            p.saved_cl = x.R_CL;
            p.restore_cl = true;
            // libx86emu shifts SAR by the count modulo the width; by
            // width - 1 the result is all sign bits, and the carry, which
            // a longer shift leaves as the sign too, is set after it.
            if (sar && count >= width) {
                x.R_CL = uint8_t(width - 1);
                p.carry_from_sign = true;
            } else {
                x.R_CL = equivalent_count(p.level, next, x.R_CL);
            }
        }
    }
    return false;
}

// Whether an instruction needs check_instruction: any at a level below the
// 80386 or with a limit set, and HLT and shifts by CL at every level.
inline bool needs_check(const Processor::Impl& p, const Decoded& d) {
    return p.level != CpuLevel::i386 || p.max_instructions ||
           (!d.two_byte && (d.opcode == 0xF4 || d.opcode == 0xD2 || d.opcode == 0xD3));
}

int code_hook(x86emu_t* emu) {
    Processor::Impl& p = *static_cast<Processor::Impl*>(emu->_private);
    auto& x = emu->x86;
    if (p.restore_cl) [[unlikely]] after_the_instruction(p);
    if (p.pending && p.d.opcode == 0x9C && !p.d.two_byte) [[unlikely]] fix_pushed_flags(p);

    const uint32_t at = (x.R_CS_BASE + x.R_EIP) & (Machine::memory_size - 1);
    const uint8_t* code = p.s.mem.data() + at;
    Decoded next;
    uint16_t fixed = 0;
    uint8_t window[16];
    if (at + 16 <= Machine::memory_size) [[likely]] {
        // Decoded before at this address with these same bytes (code may
        // be patched, as the viewer's interrupt call does): decoded once.
        Processor::Impl::CachedDecode& cached = p.decode_cache[at & (Processor::Impl::decode_cache_size - 1)];
        uint64_t head[2];
        std::memcpy(head, code, 16);
        if (cached.linear != at || cached.head[0] != head[0] || cached.head[1] != head[1]) [[unlikely]]
            fill_cache(p, cached, code, at, head);
        next = cached.d;
        fixed = cached.fixed_clocks;
    } else {
        for (unsigned i = 0; i < 16; ++i) window[i] = p.s.mem[(at + i) & (Machine::memory_size - 1)];
        code = window;
        next = decode_instruction(code, 16);
    }
    if (p.pending) charge(p, next);

    p.d = next;
    p.fixed_clocks = fixed;
    p.at_linear = at;
    p.at_cs = x.R_CS;
    p.at_ip = x.R_EIP;
    p.count = next.address32 ? x.R_ECX : x.R_CX;
    if (next.opcode == 0xD2 || next.opcode == 0xD3) p.count = x.R_CL;
    if (needs_check(p, next)) [[unlikely]]
        if (check_instruction(p, next)) return 1;
    p.pending = true;
    ++p.instructions;
    return 0;
}

int interrupt_hook(x86emu_t* emu, u8 number, unsigned type) {
    Processor::Impl& p = *static_cast<Processor::Impl*>(emu->_private);
    if ((type & 0xFF) == INTR_TYPE_FAULT) {
        char what[96];
        std::snprintf(what, sizeof what, "raises exception %u (%s)", number, exception_name(number));
        p.fail(what);
        return 1;
    }
    // An exception the library raises as a plain interrupt (the divide
    // error): no INT instruction of that number is running.
    const bool int_instruction = !p.d.two_byte && ((p.d.opcode == 0xCD && p.instruction_byte(p.d.length - 1u) == number) ||
                                                   (p.d.opcode == 0xCC && number == 3) ||
                                                   (p.d.opcode == 0xCE && number == 4));
    if (!int_instruction) {
        char what[96];
        std::snprintf(what, sizeof what, "raises exception %u (%s)", number, exception_name(number));
        p.fail(what);
        return 1;
    }
    if (!p.interrupt(number)) x86emu_stop(emu);
    return 1;
}

}  // namespace

// --- the processor --------------------------------------------------------------

Processor::Processor(Machine& machine, CpuLevel level) : p_(new Impl(machine, level)) {}
Processor::~Processor() { delete p_; }

uint64_t Processor::instructions() const { return p_->instructions; }
uint64_t Processor::clocks() const { return p_->clocks; }
uint64_t Processor::adapter_ns() const { return p_->adapter_ns; }
CpuLevel Processor::level() const { return p_->level; }

namespace {

int run_entry() {
    Processor::Impl& p = *running_processor;
    x86emu_run(p.emu, 0);
    if (!p.error) p.fail("stops without exiting");
    return -1;
}

}  // namespace

CpuResult Processor::run(uint64_t max_instructions) {
    Impl& p = *p_;
    CpuResult result;
    if (!p.loaded) {
        CpuError e;
        e.what = "no program is loaded";
        result.error = e;
        return result;
    }
    p.loaded = false;
    p.error.reset();
    p.pending = false;
    p.restore_cl = false;
    p.replaced_clocks = 0;
    p.max_instructions = max_instructions ? p.instructions + max_instructions : 0;

    auto& x = p.emu->x86;
    x86emu_reset(p.emu);
    x86emu_set_seg_register(p.emu, x.R_CS_SEL, p.entry_cs);
    x86emu_set_seg_register(p.emu, x.R_SS_SEL, p.entry_ss);
    x86emu_set_seg_register(p.emu, x.R_DS_SEL, p.s.psp);
    x86emu_set_seg_register(p.emu, x.R_ES_SEL, p.s.psp);
    x86emu_set_seg_register(p.emu, x.R_FS_SEL, 0);
    x86emu_set_seg_register(p.emu, x.R_GS_SEL, 0);
    x.R_EIP = p.entry_ip;
    x.R_ESP = p.entry_sp;
    x.R_EAX = x.R_EBX = x.R_ECX = x.R_EDX = x.R_ESI = x.R_EDI = x.R_EBP = 0;
    x.R_FLG = 0x0202;

    struct Current {
        explicit Current(Impl* impl) { running_processor = impl; }
        ~Current() { running_processor = nullptr; }
    } current(&p);
    result.run = p.machine.run(run_entry);
    if (p.pending) {
        Decoded none;
        charge(p, none);
    }
    if (p.error) {
        result.run = RunResult{};
        result.error = p.error;
    }
    result.instructions = p.instructions;
    result.clocks = p.clocks;
    result.adapter_accesses = p.adapter_accesses;
    result.adapter_ns = p.adapter_ns;
    return result;
}

}  // namespace emu
