// The inside of a Machine: one record of plain register and memory state,
// shared by the files of the model (memory and loader, BIOS, adapters,
// frames). Nothing outside platform/emu includes this.
#pragma once

#include "platform/emu/machine.hpp"

#include <array>
#include <csetjmp>
#include <deque>

namespace emu {

// Loader layout: the PSP sits at a fixed segment, the image 10h paragraphs on.
constexpr uint16_t psp_at = 0x1000;
constexpr uint32_t conventional_end = 0xA0000;   // heap ends at A000:0000
constexpr uint8_t heap_fill = 0xF6;              // what unallocated RAM holds

// Display memory windows, linear, end exclusive.
constexpr uint32_t planar_base = 0xA0000;
constexpr uint32_t hercules_base = 0xB0000;
constexpr uint32_t hercules_page1 = 0xB8000;
constexpr uint32_t cga_base = 0xB8000;
constexpr uint32_t plane_size = 0x10000;

// The adapters' I/O ports by name. An indexed register is reached through
// its index port, with the value at the next port.
namespace ports {
constexpr uint16_t crtc_index = 0x3B4;        // Hercules CRT controller: register number
constexpr uint16_t crtc_data = 0x3B5;         // its value
constexpr uint16_t mode_control = 0x3B8;      // Hercules: text or graphics, video on, page
constexpr uint16_t light_pen_set = 0x3B9;     // Hercules: recorded, no effect
constexpr uint16_t configuration = 0x3BF;     // Hercules configuration switch
constexpr uint16_t sequencer_index = 0x3C4;   // EGA/VGA sequencer
constexpr uint16_t sequencer_data = 0x3C5;
constexpr uint16_t graphics_index = 0x3CE;    // EGA/VGA graphics controller
constexpr uint16_t graphics_data = 0x3CF;
constexpr uint16_t colour_select = 0x3D9;     // CGA colour select
}  // namespace ports

// The register a port reaches on an adapter: the one port decoder of the
// model, for the short way and the general one alike.
enum class PortRole : uint8_t {
    none,   // the adapter does not decode the port: the write is recorded, nothing else
    crtc_index, crtc_data, mode_control, light_pen_set, configuration,
    sequencer_index, sequencer_data, graphics_index, graphics_data,
    colour_select,
};

constexpr PortRole port_role(Adapter adapter, uint16_t port) {
    const bool hercules = adapter == Adapter::hercules;
    const bool planar = adapter == Adapter::ega || adapter == Adapter::vga;
    switch (port) {
    case ports::crtc_index: return hercules ? PortRole::crtc_index : PortRole::none;
    case ports::crtc_data: return hercules ? PortRole::crtc_data : PortRole::none;
    case ports::mode_control: return hercules ? PortRole::mode_control : PortRole::none;
    case ports::light_pen_set: return hercules ? PortRole::light_pen_set : PortRole::none;
    case ports::configuration: return hercules ? PortRole::configuration : PortRole::none;
    case ports::sequencer_index: return planar ? PortRole::sequencer_index : PortRole::none;
    case ports::sequencer_data: return planar ? PortRole::sequencer_data : PortRole::none;
    case ports::graphics_index: return planar ? PortRole::graphics_index : PortRole::none;
    case ports::graphics_data: return planar ? PortRole::graphics_data : PortRole::none;
    case ports::colour_select: return hercules ? PortRole::none : PortRole::colour_select;
    default: return PortRole::none;
    }
}

// Whether any of the four adapters has the port.
constexpr bool port_is_modelled(uint16_t port) {
    for (Adapter a : {Adapter::hercules, Adapter::cga, Adapter::ega, Adapter::vga})
        if (port_role(a, port) != PortRole::none) return true;
    return false;
}

// What the screen shows for a given BIOS mode on the installed adapter.
enum class Shown : uint8_t { text, cga640, planar350, planar480 };

// The graphics controller and map mask, as the planar data path applies
// them to the four planes at once (a byte 0FFh for each plane whose bit is
// set, and so on).
struct PlanarPlan {
    uint32_t map_mask = 0;         // the planes a write reaches
    uint32_t bit_mask = 0;         // bits taken from the processor side
    uint32_t set_reset = 0;
    uint32_t enable_set_reset = 0;
    uint32_t colour_compare = 0;
    uint32_t colour_care = 0;      // colour don't care: the planes compared
    uint8_t rotate = 0;            // 0 to 7
    uint8_t function = 0;          // 0 replace, 1 AND, 2 OR, 3 XOR
    uint8_t write_mode = 0;
    uint8_t read_shift = 0;        // 8 x read map select
    bool compare_read = false;     // read mode 1
    bool plain_write = true;       // write mode 0, no rotation, set/reset or function
};

// One bit a plane to one byte a plane: bit p of `bits` gives 0FFh in bits
// 8p to 8p + 7.
inline uint32_t plane_bytes(uint8_t bits) {
    // The multiply puts bit p at bit 8p (and the others where the mask
    // drops them, with no carries); times FFh fills each byte.
    return ((bits & 0x0Fu) * 0x00204081u & 0x01010101u) * 0xFFu;
}

inline uint8_t rotate_right(uint8_t v, unsigned n) {
    n &= 7;
    return n ? uint8_t((v >> n) | (v << (8 - n))) : v;
}

// Graphics controller and sequencer registers by index.
enum : uint8_t { gc_set_reset = 0, gc_enable_set_reset = 1, gc_colour_compare = 2, gc_rotate = 3,
                 gc_read_map = 4, gc_mode = 5, gc_misc = 6, gc_dont_care = 7, gc_bit_mask = 8 };
constexpr uint8_t seq_map_mask = 2;

// Power-on and text-mode values of the Hercules CRT controller (the MDA
// 80x25 text timing).
constexpr std::array<uint8_t, 18> hercules_text_crtc = {
    0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19, 0x02,
    0x0D, 0x0B, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

struct Machine::State {
    Machine* self = nullptr;
    MachineConfig config;

    std::vector<uint8_t> mem;   // memory_size bytes

    // loader and heap
    uint16_t psp = psp_at;
    uint32_t image_base = 0;
    uint32_t image_size = 0;
    uint16_t own = 0;
    uint32_t heap_next = 0;
    uint32_t heap_end = 0;
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    std::vector<std::pair<uint32_t, uint32_t>> own_blocks;
    uint32_t own_storage_next = 0;   // bump pointer in the program's own segment
    uint32_t own_storage_end = 0;

    // BIOS video state
    uint8_t mode = 0;

    // EGA/VGA: four planes, latches, sequencer and graphics controller.
    // The planes are kept side by side, one 32-bit word an offset with plane
    // p in bits 8p to 8p + 7, and so are the latches: a read loads all four
    // latches at once and a write works on all four planes at once.
    std::vector<uint32_t> planes;   // plane_size words
    uint32_t latches = 0;
    uint8_t seq_index = 0;
    std::array<uint8_t, 8> seq{};
    uint8_t gc_index = 0;
    std::array<uint8_t, 16> gc{};
    PlanarPlan plan;   // the registers above as the data path uses them

    // Where display memory lies for the adapter and the mode: the planar
    // window (EGA and VGA, in every mode) and one window of plain bytes
    // (Hercules, CGA, or the CGA window of an EGA/VGA in mode 06h).
    bool planar_window = false;
    uint32_t bytes_window_start = 0;
    uint32_t bytes_window_size = 0;

    // Hercules: CRT controller, mode control (3B8h), configuration switch (3BFh)
    uint8_t crtc_index = 0;
    std::array<uint8_t, 18> crtc = hercules_text_crtc;
    uint8_t mode_control = 0x28;
    uint8_t config_switch = 0x00;

    // CGA colour select (3D9h)
    uint8_t colour_select = 0x30;

    std::array<uint8_t, 0x10000> last_port{};

    // keyboard, clock, console, bell
    std::deque<uint16_t> keys;
    uint32_t ticks = 0;
    unsigned empty_polls = 0;
    std::string console;
    unsigned bells = 0;
    unsigned screen_setups = 0;   // mode sets and Hercules mode-control writes

    // recorder and guards
    std::vector<Access> accesses;
    std::array<size_t, 7> counts{};
    std::vector<Violation> violations;
    size_t violation_total = 0;

    // running
    bool running = false;
    std::jmp_buf jump;
    RunResult result;

    // The recorder: callers test recording() first so that nothing is
    // built when it is off.
    bool recording() const { return self->recording; }
    void record(const Access& a) {
        if (recording()) append(a);
    }
    void append(const Access& a);
    void violate(Violation::Kind kind, uint32_t address, std::string what);

    // video (adapters.cpp)
    Shown shown() const;
    bool mode_supported(uint8_t m) const;
    void set_mode(uint8_t al);
    void power_on();
    void display_windows_changed();
    void sequencer_written(uint8_t index);
    void graphics_written(uint8_t index);
    void port_write(uint16_t port, uint8_t value);
    // The display-memory and port operations, here so that pc:: reaches
    // them in one call. Each has a short way for the usual case (recorder
    // off, inside display memory, the planar registers as the drivers keep
    // them) and a general one for the rest, out of line so that the short
    // way stays small.
    bool in_planar_window(uint32_t linear) const {
        return planar_window && linear - planar_base < plane_size;
    }
    bool in_bytes_window(uint32_t linear) const { return linear - bytes_window_start < bytes_window_size; }
    bool in_display_memory(uint32_t linear) const { return in_bytes_window(linear) || in_planar_window(linear); }
    static uint32_t linear_of(uint16_t segment, uint16_t offset) {
        return (uint32_t(segment) * 16 + offset) & (memory_size - 1);
    }

    uint8_t vram_read(uint16_t segment, uint16_t offset) {
        const uint32_t linear = linear_of(segment, offset);
        if (!recording()) [[likely]] {
            if (in_planar_window(linear)) return planar_read(linear - planar_base);
            if (in_bytes_window(linear)) return mem[linear];
        }
        return vram_read_general(segment, offset);
    }

    void vram_write(uint16_t segment, uint16_t offset, uint8_t value) {
        const uint32_t linear = linear_of(segment, offset);
        if (!recording()) [[likely]] {
            if (in_planar_window(linear)) {
                planar_write(linear - planar_base, value);
                return;
            }
            if (in_bytes_window(linear)) {
                mem[linear] = value;
                return;
            }
        }
        vram_write_general(segment, offset, value);
    }

    // The recorder, the guard and the data path, in that order for a write;
    // for a read the guard, the data path, then the recorder.
    [[gnu::noinline]] uint8_t vram_read_general(uint16_t segment, uint16_t offset);
    [[gnu::noinline]] void vram_write_general(uint16_t segment, uint16_t offset, uint8_t value);
    [[gnu::noinline, gnu::cold]] void vram_outside(bool write, uint16_t segment, uint16_t offset, uint32_t linear);

    // Read mode 0 returns the plane named by read map select; read mode 1
    // the colour compare of the eight pixels. Either way all four latches
    // load.
    uint8_t planar_read(uint32_t offset) {
        latches = planes[offset];
        if (!plan.compare_read) [[likely]] return uint8_t(latches >> plan.read_shift);
        // Per plane: the bits that match the compare colour, all ones for a
        // plane not compared; a pixel matches where all four agree.
        const uint32_t match = ~(latches ^ plan.colour_compare) | ~plan.colour_care;
        return uint8_t(match & match >> 8 & match >> 16 & match >> 24);
    }

    // Write mode 0 without rotation, set/reset or logical function is the
    // one the drivers use: the processor's byte where the bit mask is set,
    // the latches elsewhere, in the planes the map mask enables.
    void planar_write(uint32_t offset, uint8_t d) {
        if (!plan.plain_write) [[unlikely]] {
            planar_write_general(offset, d);
            return;
        }
        uint32_t& cell = planes[offset];
        const uint32_t v = (d * 0x01010101u & plan.bit_mask) | (latches & ~plan.bit_mask);
        cell = (cell & ~plan.map_mask) | (v & plan.map_mask);
    }
    [[gnu::noinline]] void planar_write_general(uint32_t offset, uint8_t d);

    void out8(uint16_t port, uint8_t value) {
        record(Access{Access::port8, port, 0, value});
        if (port == 0x3B8) ++screen_setups;
        port_write(port, value);
    }
    // An index and its value to the sequencer or the graphics controller;
    // port_write does the same with each byte.
    void out16(uint16_t port, uint16_t value) {
        const uint8_t index = uint8_t(value), data = uint8_t(value >> 8);
        if (!recording()) [[likely]] {
            const PortRole role = port_role(config.adapter, port);
            if (role == PortRole::sequencer_index) {
                last_port[ports::sequencer_index] = index;
                last_port[ports::sequencer_data] = data;
                seq_index = index & 0x07;
                seq[seq_index] = data;
                if (seq_index == seq_map_mask) plan.map_mask = plane_bytes(data);
                return;
            }
            if (role == PortRole::graphics_index && (index & 0x0F) == gc_bit_mask) {
                last_port[ports::graphics_index] = index;
                last_port[ports::graphics_data] = data;
                gc_index = gc_bit_mask;
                gc[gc_bit_mask] = data;
                plan.bit_mask = data * 0x01010101u;
                return;
            }
        }
        out16_general(port, value);
    }
    [[gnu::noinline]] void out16_general(uint16_t port, uint16_t value);

    // Memory outside the program's segment. Reading the image is what the
    // viewer does most; everything else goes through the guards
    // (machine.cpp).
    bool in_image(uint32_t position) const { return position - image_base < image_size; }
    uint8_t peek8(uint32_t position) {
        if (in_image(position)) [[likely]] return mem[position];
        return peek8_general(position);
    }
    [[gnu::noinline]] uint8_t peek8_general(uint32_t position);
    // Little-endian, byte by byte through the guards unless all of it lies
    // in the image.
    template <int bytes>   // 2 or 4
    uint32_t peek(uint32_t position) {
        if (in_image(position) && in_image(position + (bytes - 1))) [[likely]] {
            const uint8_t* p = mem.data() + position;
            if constexpr (bytes == 2) return uint32_t(p[0] | p[1] << 8);
            else return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
        return peek_general(position, bytes);
    }
    [[gnu::noinline]] uint32_t peek_general(uint32_t position, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint32_t(peek8_general(position + uint32_t(i))) << (8 * i);
        return v;
    }

    [[noreturn]] void stop();
};

// The state of the machine running a program, nullptr outside Machine::run.
extern __thread Machine::State* running_state;

}  // namespace emu
