// The display adapters and their BIOS: mode sets, the EGA/VGA planes with
// latches, sequencer and graphics controller, the Hercules CRT controller
// and mode control, the CGA colour select register.
#include "platform/emu/state.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace emu {

namespace {

// Gives the address as the caller named it, so A000h and 1F40h read "A000:1F40"; the longest
// result is nine characters.
std::string where(uint16_t segment, uint16_t offset) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04X:%04X", segment, offset);
    return buf;
}

// A VGA has mode 12h; so has an EGA set up with a BIOS that answers fn 1Ah,
// since only a VGA-class BIOS knows that function.
bool has_mode_12h(const MachineConfig& c) {
    // The adapter is not tested against EGA here, so the callers ask only in their EGA and VGA
    // cases.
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
        // The test is repeated here because power_on stores a configured start-up mode without
        // asking mode_supported; 12h on an EGA without fn 1Ah then counts as text.
        if (mode == 0x12 && has_mode_12h(config)) return Shown::planar480;
        return Shown::text;
    }
    return Shown::text;
}

// Expects the mode number without the keep-memory bit, which set_mode strips first.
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
    // Filling the arrays bypasses port_write, so the plan has to be brought up to date by hand:
    // the map mask here, then each graphics register in turn.
    s.sequencer_written(seq_map_mask);
    for (uint8_t i = 0; i < s.gc.size(); ++i) s.graphics_written(i);
}

// Keeps the plan in step with the registers.
void Machine::State::sequencer_written(uint8_t index) {
    // A cell of `planes` packs one byte per plane, so the mask is kept in that four-byte form and
    // can be ANDed with a whole cell.
    if (index == seq_map_mask) plan.map_mask = plane_bytes(seq[seq_map_mask]);
}

void Machine::State::graphics_written(uint8_t index) {
    const uint8_t v = gc[index];
    switch (index) {
    case gc_set_reset: plan.set_reset = plane_bytes(v); break;
    case gc_enable_set_reset: plan.enable_set_reset = plane_bytes(v); break;
    case gc_colour_compare: plan.colour_compare = plane_bytes(v); break;
    // The low three bits are the rotate count, the next two the logical function: 1Ah gives rotate
    // 2 and function 3, XOR.
    case gc_rotate:
        plan.rotate = v & 7;
        plan.function = v >> 3 & 3;
        break;
    // Kept as the shift that brings the chosen plane's byte to the bottom of a cell: plane 2 gives
    // 16.
    case gc_read_map: plan.read_shift = uint8_t((v & 3) * 8); break;
    case gc_mode:
        plan.write_mode = v & 3;
        plan.compare_read = (v & 0x08) != 0;
        break;
    case gc_dont_care: plan.colour_care = plane_bytes(v); break;
    // The same eight bits apply to each plane, so 0Fh becomes 0F0F0F0Fh.
    case gc_bit_mask: plan.bit_mask = v * 0x01010101u; break;
    default: break;
    }
    // Recomputed after every register because four of them feed it. The bit mask and map mask are
    // not part of the test, so a plain write still has to honour both.
    plan.plain_write = plan.write_mode == 0 && plan.rotate == 0 && plan.function == 0 && plan.enable_set_reset == 0;
}

// Where display memory lies follows the adapter and the mode shown.
void Machine::State::display_windows_changed() {
    // Follows the adapter alone, whereas the bytes window also follows the mode: an EGA or VGA in
    // mode 06h has both windows, in its other modes the bytes window has size 0.
    planar_window = config.adapter == Adapter::ega || config.adapter == Adapter::vga;
    bytes_window_start = 0;
    bytes_window_size = 0;
    if (config.adapter == Adapter::hercules) {
        bytes_window_start = hercules_base;
        bytes_window_size = 0x8000;
    } else if (config.adapter == Adapter::cga || shown() == Shown::cga640) {
        bytes_window_start = cga_base;
        bytes_window_size = 0x4000;
    }
}

// 80 x 25 cells of two bytes, a blank and attribute 07h. It stores into `mem` directly, so the
// clearing leaves no access records and needs no open window.
static void clear_text(Machine::State& s, uint32_t base) {
    for (uint32_t i = 0; i < 4000; i += 2) {
        s.mem[base + i] = 0x20;
        s.mem[base + i + 1] = 0x07;
    }
}

// fn 00h. Modes the adapter does not have are ignored, as a BIOS would.
void Machine::State::set_mode(uint8_t al) {
    // Bit 7 of AL asks for memory to be kept: 92h selects mode 12h without clearing.
    const uint8_t m = al & 0x7F;
    if (!mode_supported(m)) return;
    mode = m;
    // Must come after `mode` is stored, since shown() reads it to place the windows.
    display_windows_changed();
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
        // Clears just the memory the new mode displays; entering text on an EGA or VGA leaves the
        // planes as they were. The latches are not reset either.
        if (m == 0x06)
            std::memset(mem.data() + cga_base, 0, 0x4000);
        else if (m >= 0x10)
            std::memset(planes.data(), 0, planes.size() * sizeof planes[0]);
        else
            clear_text(*this, cga_base);
        return;
    }
}

void Machine::State::power_on() {
    reset_planar_registers(*this);
    // Taken as configured, without set_mode, so it adds nothing to the screen setup count.
    mode = config.startup_mode.value_or(config.adapter == Adapter::hercules ? 0x07 : 0x03);
    colour_select = mode == 0x06 ? 0x3F : 0x30;
    display_windows_changed();
    if (config.adapter == Adapter::hercules) clear_text(*this, hercules_base);
    else if (shown() == Shown::text) clear_text(*this, cga_base);
}

// --- the BIOS video service ---------------------------------------------------------

void Machine::video_call(uint8_t& ah, uint8_t& al, uint8_t& bh, uint8_t& bl) {
    State& s = *s_;
    // Recorded before the switch, while the registers still hold what the caller passed.
    s.record(Access{Access::video_call, 0, 0, uint16_t(ah << 8 | al), bh, bl});
    switch (ah) {
    case 0x00:
        // Counts requests, including those set_mode ignores as unsupported.
        ++s.screen_setups;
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
        // An explicit ega_bios setting wins over the adapter in both directions. Without an answer
        // BH stays as passed, which is how a caller that preloads it, as the smoke program does
        // with 55h, tells that no EGA BIOS is there.
        if (bl == 0x10 && s.config.ega_bios.value_or(s.config.adapter == Adapter::ega ||
                                                       s.config.adapter == Adapter::vga)) {
            bh = 0x00;   // colour monitor
            bl = 0x03;   // 256 KiB
        }
        break;
    case 0x1A: {
        // A configured code comes first, then 08h for a VGA; with neither, AL and BL return
        // unchanged and the function looks absent.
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
unsigned Machine::screen_setup_count() const { return s_->screen_setups; }

// --- ports ----------------------------------------------------------------------

void Machine::State::port_write(uint16_t port, uint8_t value) {
    // Kept for every port, even one with no role on this adapter.
    last_port[port] = value;
    switch (port_role(config.adapter, port)) {
    case PortRole::crtc_index: crtc_index = value & 0x1F; break;
    // The five-bit index can exceed the register array, so data for such an index is dropped.
    case PortRole::crtc_data: if (crtc_index < crtc.size()) crtc[crtc_index] = value; break;
    case PortRole::mode_control: mode_control = value; break;
    case PortRole::configuration: config_switch = value; break;
    case PortRole::colour_select: colour_select = value; break;
    case PortRole::sequencer_index: seq_index = value & 0x07; break;
    case PortRole::sequencer_data:
        // Store first: sequencer_written reads the value back from the array, as graphics_written
        // does below.
        seq[seq_index] = value;
        sequencer_written(seq_index);
        break;
    case PortRole::graphics_index: gc_index = value & 0x0F; break;
    case PortRole::graphics_data:
        gc[gc_index] = value;
        graphics_written(gc_index);
        break;
    case PortRole::light_pen_set:
    case PortRole::none: break;
    }
}

void Machine::State::out16_general(uint16_t port, uint16_t value) {
    record(Access{Access::port16, port, 0, value});
    // Low byte first, so the index is latched before its data arrives: 0205h on an index/data pair
    // selects register 5 and then writes 02h to it.
    port_write(port, uint8_t(value));
    port_write(uint16_t(port + 1), uint8_t(value >> 8));
}

void Machine::out8(uint16_t port, uint8_t value) { s_->out8(port, value); }
void Machine::out16(uint16_t port, uint16_t value) { s_->out16(port, value); }

uint8_t Machine::last_port_value(uint16_t port) const { return s_->last_port[port]; }
uint8_t Machine::map_mask() const { return s_->seq[seq_map_mask]; }
uint8_t Machine::bit_mask() const { return s_->gc[gc_bit_mask]; }
uint8_t Machine::latch(int plane) const { return uint8_t(s_->latches >> (8 * (plane & 3))); }
uint8_t Machine::plane_byte(int plane, uint16_t offset) const {
    return uint8_t(s_->planes[offset] >> (8 * (plane & 3)));
}
uint8_t Machine::hercules_crtc(int reg) const {
    // A register number out of range, negative included, reads as 0.
    return reg >= 0 && size_t(reg) < s_->crtc.size() ? s_->crtc[size_t(reg)] : 0;
}

// --- display memory ---------------------------------------------------------------

void Machine::State::vram_outside(bool write, uint16_t segment, uint16_t offset, uint32_t linear) {
    violate(Violation::vram_outside, linear,
            std::string(write ? "display-memory write at " : "display-memory read at ") + where(segment, offset) +
                " outside the " + adapter_name(config.adapter) + "'s display memory");
}

uint8_t Machine::State::vram_read_general(uint16_t segment, uint16_t offset) {
    const uint32_t linear = linear_of(segment, offset);
    if (!in_display_memory(linear)) vram_outside(false, segment, offset, linear);
    const uint8_t v = in_planar_window(linear) ? planar_read(linear - planar_base) : mem[linear];
    // Recorded after the read because the value is part of the record; a write is recorded before
    // it is carried out.
    record(Access{Access::vram_read, segment, offset, v});
    return v;
}

void Machine::State::vram_write_general(uint16_t segment, uint16_t offset, uint8_t value) {
    const uint32_t linear = linear_of(segment, offset);
    record(Access{Access::vram_write, segment, offset, value});
    if (in_planar_window(linear)) planar_write(linear - planar_base, value);
    else if (in_bytes_window(linear)) mem[linear] = value;
    else vram_outside(true, segment, offset, linear);   // conventional memory below is not there to be hit
}

// All four write modes, with rotation, set/reset and the logical function.
void Machine::State::planar_write_general(uint32_t offset, uint8_t d) {
    // Bits outside the mask come from the latches, not from the cell, so a caller that wants them
    // preserved must read the same cell first. With bit mask 0Fh, data FFh and a latched 30h, a
    // plain mode 0 write stores 3Fh in the planes the map mask selects.
    uint32_t& cell = planes[offset];
    uint32_t mask = plan.bit_mask;
    uint32_t v;
    switch (plan.write_mode) {
    case 0:
        v = (rotate_right(d, plan.rotate) * 0x01010101u & ~plan.enable_set_reset) |
            (plan.set_reset & plan.enable_set_reset);
        break;
    case 1:
        // Copies the latches unchanged, so it returns before the logical function and the bit
        // mask; one read and one write move all four planes.
        cell = (cell & ~plan.map_mask) | (latches & plan.map_mask);
        return;
    case 2:
        // The data is a colour, one bit per plane: 5 fills planes 0 and 2 with FFh and the others
        // with 00h.
        v = plane_bytes(d);
        break;
    default:
        v = plan.set_reset;
        // The rotated data narrows the bit mask instead of supplying pixels: F0h with data 3Ch
        // leaves 30h, and those pixels take the set/reset colour.
        mask &= rotate_right(d, plan.rotate) * 0x01010101u;
        break;
    }
    // Combined with the latches before masking, so the function affects only bits the mask lets
    // through.
    switch (plan.function) {
    case 1: v &= latches; break;
    case 2: v |= latches; break;
    case 3: v ^= latches; break;
    default: break;
    }
    v = (v & mask) | (latches & ~mask);
    cell = (cell & ~plan.map_mask) | (v & plan.map_mask);
}

uint8_t Machine::vram_read(uint16_t segment, uint16_t offset) { return s_->vram_read(segment, offset); }
void Machine::vram_write(uint16_t segment, uint16_t offset, uint8_t value) { s_->vram_write(segment, offset, value); }

}  // namespace emu
