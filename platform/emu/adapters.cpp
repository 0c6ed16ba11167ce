// The display adapters and their BIOS: mode sets, the EGA/VGA planes with
// latches, sequencer and graphics controller, the Hercules CRT controller
// and mode control, the CGA colour select register.
#include "platform/emu/state.hpp"

#include <algorithm>
#include <cstdio>

namespace emu {

namespace {

// Graphics controller registers.
enum : uint8_t { gc_set_reset = 0, gc_enable_set_reset = 1, gc_colour_compare = 2, gc_rotate = 3,
                 gc_read_map = 4, gc_mode = 5, gc_misc = 6, gc_dont_care = 7, gc_bit_mask = 8 };
constexpr uint8_t seq_map_mask = 2;

uint8_t rotate_right(uint8_t v, unsigned n) {
    n &= 7;
    return n ? uint8_t((v >> n) | (v << (8 - n))) : v;
}

uint8_t logical(uint8_t v, uint8_t latch, uint8_t function) {
    switch (function & 3) {
    case 1: return v & latch;
    case 2: return v | latch;
    case 3: return v ^ latch;
    default: return v;
    }
}

std::string where(uint16_t segment, uint16_t offset) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04X:%04X", segment, offset);
    return buf;
}

// A VGA has mode 12h; so has an EGA set up with a BIOS that answers fn 1Ah,
// since only a VGA-class BIOS knows that function.
bool has_mode_12h(const MachineConfig& c) {
    return c.adapter == Adapter::vga || c.display_combination.has_value();
}

}  // namespace

// --- modes --------------------------------------------------------------------

Shown Machine::State::shown() const {
    switch (config.adapter) {
    case Adapter::hercules: return Shown::text;   // graphics come from the ports alone
    case Adapter::cga: return mode == 0x06 ? Shown::cga640 : Shown::text;
    case Adapter::ega:
    case Adapter::vga:
        if (mode == 0x06) return Shown::cga640;
        if (mode == 0x10) return Shown::planar350;
        if (mode == 0x12 && has_mode_12h(config)) return Shown::planar480;
        return Shown::text;
    }
    return Shown::text;
}

bool Machine::State::mode_supported(uint8_t m) const {
    switch (config.adapter) {
    case Adapter::hercules: return m == 0x07;
    case Adapter::cga: return m <= 0x03 || m == 0x06;
    case Adapter::ega:
    case Adapter::vga: return m <= 0x03 || m == 0x06 || m == 0x10 || (m == 0x12 && has_mode_12h(config));
    }
    return false;
}

// The register state every BIOS mode set leaves: map mask 0Fh, bit mask FFh,
// write mode 0, no rotation, no set/reset, read map 0.
static void reset_planar_registers(Machine::State& s) {
    s.seq.fill(0);
    s.seq[seq_map_mask] = 0x0F;
    s.gc.fill(0);
    s.gc[gc_dont_care] = 0x0F;
    s.gc[gc_bit_mask] = 0xFF;
    s.seq_index = 0;
    s.gc_index = 0;
}

static void clear_text(Machine::State& s, uint32_t base) {
    for (uint32_t i = 0; i < 4000; i += 2) {
        s.mem[base + i] = 0x20;
        s.mem[base + i + 1] = 0x07;
    }
}

// fn 00h. Modes the adapter does not have are ignored, as a BIOS would.
void Machine::State::set_mode(uint8_t al) {
    const uint8_t m = al & 0x7F;
    if (!mode_supported(m)) return;
    mode = m;
    const bool clear = !(al & 0x80);
    switch (config.adapter) {
    case Adapter::hercules:
        crtc = hercules_text_crtc;
        mode_control = 0x28;   // text, video on, blink
        if (clear) clear_text(*this, hercules_base);
        return;
    case Adapter::cga:
    case Adapter::ega:
    case Adapter::vga:
        if (config.adapter != Adapter::cga) reset_planar_registers(*this);
        colour_select = m == 0x06 ? 0x3F : 0x30;
        if (!clear) return;
        if (m == 0x06)
            std::fill(mem.begin() + cga_base, mem.begin() + cga_base + 0x4000, 0);
        else if (m >= 0x10)
            std::fill(planes.begin(), planes.end(), 0);
        else
            clear_text(*this, cga_base);
        return;
    }
}

void Machine::State::power_on() {
    reset_planar_registers(*this);
    mode = config.startup_mode.value_or(config.adapter == Adapter::hercules ? 0x07 : 0x03);
    colour_select = mode == 0x06 ? 0x3F : 0x30;
    if (config.adapter == Adapter::hercules) clear_text(*this, hercules_base);
    else if (shown() == Shown::text) clear_text(*this, cga_base);
}

// --- the BIOS video service ---------------------------------------------------------

void Machine::video_call(uint8_t& ah, uint8_t& al, uint8_t& bh, uint8_t& bl) {
    State& s = *s_;
    s.record(Access{Access::video_call, 0, 0, uint16_t(ah << 8 | al), bh, bl});
    switch (ah) {
    case 0x00:
        s.set_mode(al);
        break;
    case 0x0E:
        if (al == 0x07) {
            ++s.bells;
            s.record(Access{Access::bell});
        }
        break;
    case 0x0F:
        al = s.mode;
        bh = 0;   // active page
        break;
    case 0x12:
        if (bl == 0x10 && s.config.ega_bios.value_or(s.config.adapter == Adapter::ega ||
                                                       s.config.adapter == Adapter::vga)) {
            bh = 0x00;   // colour monitor
            bl = 0x03;   // 256 KiB
        }
        break;
    case 0x1A: {
        std::optional<uint8_t> code = s.config.display_combination;
        if (!code && s.config.adapter == Adapter::vga) code = 0x08;
        if (al == 0x00 && code) {
            al = s.config.display_combination_al.value_or(0x1A);
            bl = *code;
            bh = 0x00;   // no second display
        }
        break;
    }
    default:
        break;
    }
}

uint8_t Machine::video_mode() const { return s_->mode; }
unsigned Machine::bell_count() const { return s_->bells; }

// --- ports ----------------------------------------------------------------------

void Machine::State::port_write(uint16_t port, uint8_t value) {
    last_port[port] = value;
    const Adapter a = config.adapter;
    if (a == Adapter::hercules) {
        switch (port) {
        case 0x3B4: crtc_index = value & 0x1F; break;
        case 0x3B5: if (crtc_index < crtc.size()) crtc[crtc_index] = value; break;
        case 0x3B8: mode_control = value; break;
        case 0x3BF: config_switch = value; break;
        default: break;
        }
    } else if (port == 0x3D9) {
        colour_select = value;
    }
    if (a == Adapter::ega || a == Adapter::vga) {
        switch (port) {
        case 0x3C4: seq_index = value & 0x07; break;
        case 0x3C5: seq[seq_index] = value; break;
        case 0x3CE: gc_index = value & 0x0F; break;
        case 0x3CF: gc[gc_index] = value; break;
        default: break;
        }
    }
}

void Machine::out8(uint16_t port, uint8_t value) {
    s_->record(Access{Access::port8, port, 0, value});
    s_->port_write(port, value);
}

void Machine::out16(uint16_t port, uint16_t value) {
    s_->record(Access{Access::port16, port, 0, value});
    s_->port_write(port, uint8_t(value));
    s_->port_write(uint16_t(port + 1), uint8_t(value >> 8));
}

uint8_t Machine::last_port_value(uint16_t port) const { return s_->last_port[port]; }
uint8_t Machine::map_mask() const { return s_->seq[seq_map_mask]; }
uint8_t Machine::bit_mask() const { return s_->gc[gc_bit_mask]; }
uint8_t Machine::latch(int plane) const { return s_->latch[plane & 3]; }
uint8_t Machine::plane_byte(int plane, uint16_t offset) const {
    return s_->planes[size_t(plane & 3) * plane_size + offset];
}
uint8_t Machine::hercules_crtc(int reg) const {
    return reg >= 0 && size_t(reg) < s_->crtc.size() ? s_->crtc[size_t(reg)] : 0;
}

// --- display memory ---------------------------------------------------------------

bool Machine::State::in_display_memory(uint32_t linear) const {
    switch (config.adapter) {
    case Adapter::hercules: return linear >= hercules_base && linear < hercules_base + 0x8000;
    case Adapter::cga: return linear >= cga_base && linear < cga_base + 0x4000;
    case Adapter::ega:
    case Adapter::vga:
        if (linear >= planar_base && linear < planar_base + plane_size) return true;
        return shown() == Shown::cga640 && linear >= cga_base && linear < cga_base + 0x4000;
    }
    return false;
}

static bool planar(const Machine::State& s, uint32_t linear) {
    return (s.config.adapter == Adapter::ega || s.config.adapter == Adapter::vga) &&
           linear >= planar_base && linear < planar_base + plane_size;
}

// Read mode 0 returns the plane named by read map select; read mode 1 the
// colour compare of the eight pixels. Either way all four latches load.
uint8_t Machine::State::display_read(uint32_t linear) {
    if (!planar(*this, linear)) return mem[linear];
    const uint32_t off = linear - planar_base;
    for (int p = 0; p < 4; ++p) latch[p] = planes[p * plane_size + off];
    if (!(gc[gc_mode] & 0x08)) return latch[gc[gc_read_map] & 3];
    uint8_t match = 0xFF;
    for (int p = 0; p < 4; ++p) {
        if (!(gc[gc_dont_care] >> p & 1)) continue;
        const uint8_t want = (gc[gc_colour_compare] >> p & 1) ? 0xFF : 0x00;
        match &= uint8_t(~(latch[p] ^ want));
    }
    return match;
}

// The four write modes; mode 0 (rotate, set/reset, logical function, bit
// mask) is the one the drivers use.
void Machine::State::display_write(uint32_t linear, uint8_t d) {
    if (!planar(*this, linear)) {
        mem[linear] = d;
        return;
    }
    const uint32_t off = linear - planar_base;
    const uint8_t write_mode = gc[gc_mode] & 3;
    const uint8_t function = gc[gc_rotate] >> 3;
    const uint8_t rotated = rotate_right(d, gc[gc_rotate]);
    uint8_t mask = gc[gc_bit_mask];
    if (write_mode == 3) mask &= rotated;
    for (int p = 0; p < 4; ++p) {
        if (!(seq[seq_map_mask] >> p & 1)) continue;
        uint8_t v;
        switch (write_mode) {
        case 0:
            v = (gc[gc_enable_set_reset] >> p & 1) ? ((gc[gc_set_reset] >> p & 1) ? 0xFF : 0x00) : rotated;
            break;
        case 1:
            planes[p * plane_size + off] = latch[p];
            continue;
        case 2:
            v = (d >> p & 1) ? 0xFF : 0x00;
            break;
        default:
            v = (gc[gc_set_reset] >> p & 1) ? 0xFF : 0x00;
            break;
        }
        v = logical(v, latch[p], function);
        planes[p * plane_size + off] = uint8_t((v & mask) | (latch[p] & ~mask));
    }
}

uint8_t Machine::vram_read(uint16_t segment, uint16_t offset) {
    State& s = *s_;
    const uint32_t linear = (uint32_t(segment) * 16 + offset) & (memory_size - 1);
    if (!s.in_display_memory(linear))
        s.violate(Violation::vram_outside, linear,
                  "display-memory read at " + where(segment, offset) + " outside the " +
                      adapter_name(s.config.adapter) + "'s display memory");
    const uint8_t v = s.display_read(linear);
    s.record(Access{Access::vram_read, segment, offset, v});
    return v;
}

void Machine::vram_write(uint16_t segment, uint16_t offset, uint8_t value) {
    State& s = *s_;
    const uint32_t linear = (uint32_t(segment) * 16 + offset) & (memory_size - 1);
    s.record(Access{Access::vram_write, segment, offset, value});
    if (!s.in_display_memory(linear)) {
        s.violate(Violation::vram_outside, linear,
                  "display-memory write at " + where(segment, offset) + " outside the " +
                      adapter_name(s.config.adapter) + "'s display memory");
        return;   // conventional memory below is not there to be hit
    }
    s.display_write(linear, value);
}

}  // namespace emu
