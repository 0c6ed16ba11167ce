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

// What the screen shows for a given BIOS mode on the installed adapter.
enum class Shown : uint8_t { text, cga640, planar350, planar480 };

// Power-on and text-mode values of the Hercules CRT controller (the MDA
// 80x25 text timing).
constexpr std::array<uint8_t, 18> hercules_text_crtc = {
    0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19, 0x02,
    0x0D, 0x0B, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

struct Machine::State {
    Machine* self = nullptr;
    MachineConfig config;

    std::vector<uint8_t> mem = std::vector<uint8_t>(memory_size, 0);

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

    // EGA/VGA: four planes, latches, sequencer and graphics controller
    std::vector<uint8_t> planes = std::vector<uint8_t>(4 * plane_size, 0);
    std::array<uint8_t, 4> latch{};
    uint8_t seq_index = 0;
    std::array<uint8_t, 8> seq{};
    uint8_t gc_index = 0;
    std::array<uint8_t, 16> gc{};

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

    // recorder and guards
    std::vector<Access> accesses;
    std::array<size_t, 7> counts{};
    std::vector<Violation> violations;
    size_t violation_total = 0;

    // running
    bool running = false;
    std::jmp_buf jump;
    RunResult result;

    void record(const Access& a);
    void violate(Violation::Kind kind, uint32_t address, std::string what);

    // video (adapters.cpp)
    Shown shown() const;
    bool mode_supported(uint8_t m) const;
    void set_mode(uint8_t al);
    void power_on();
    void port_write(uint16_t port, uint8_t value);
    bool in_display_memory(uint32_t linear) const;
    uint8_t display_read(uint32_t linear);
    void display_write(uint32_t linear, uint8_t value);

    [[noreturn]] void stop();
};

}  // namespace emu
