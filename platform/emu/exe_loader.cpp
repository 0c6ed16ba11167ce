// Loading an EXE as DOS does: the MZ header names the load module, its
// relocations, the memory the program asks for beyond it, and where its
// stack and entry lie. The load module goes right behind the PSP, so the
// Machine's layout holds: its document image (the module up to the entry
// segment) at PSP + 10h paragraphs, the program's own 64 KiB segment at
// the entry segment, the heap behind the memory DOS gives the program.
#include "platform/emu/cpu_state.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace emu {

namespace {

uint16_t word_at(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

bool refuse(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

}  // namespace

bool Processor::load(const std::vector<uint8_t>& exe, const std::string& command_tail, std::string* error) {
    Impl& p = *p_;
    p.loaded = false;
    if (exe.size() < 0x1C) return refuse(error, "too short for an EXE header");
    if (exe[0] != 'M' || exe[1] != 'Z') return refuse(error, "no MZ signature");
    const size_t last_page = word_at(exe, 0x02), pages = word_at(exe, 0x04);
    const size_t relocations = word_at(exe, 0x06);
    const size_t header = size_t(word_at(exe, 0x08)) * 16;
    const uint32_t min_alloc = word_at(exe, 0x0A), max_alloc = word_at(exe, 0x0C);
    const uint16_t ss = word_at(exe, 0x0E), sp = word_at(exe, 0x10);
    const uint16_t ip = word_at(exe, 0x14), cs = word_at(exe, 0x16);
    const size_t table = word_at(exe, 0x18);
    if (pages == 0 || last_page >= 512) return refuse(error, "the header's page count is invalid");
    const size_t load_end = pages * 512 - (last_page ? 512 - last_page : 0);
    if (load_end > exe.size()) return refuse(error, "the file is shorter than its load image");
    if (header < 0x1C || header > load_end) return refuse(error, "the header size is invalid");
    if (table + relocations * 4 > exe.size()) return refuse(error, "the relocation table lies past the end of the file");
    const size_t module_size = load_end - header;
    const size_t entry_offset = size_t(cs) * 16;
    if (entry_offset > module_size) return refuse(error, "the entry segment lies past the load module");
    if (module_size - entry_offset > 0x10000)
        return refuse(error, "the load module reaches more than 64 KiB past its entry segment");

    // The module up to the entry segment is the Machine's image; the rest
    // goes into the program's own segment.
    std::vector<uint8_t> image(exe.begin() + ptrdiff_t(header), exe.begin() + ptrdiff_t(header + entry_offset));
    Machine& m = p.machine;
    try {
        m.load(image, command_tail);
    } catch (const std::length_error&) {
        return refuse(error, "the load module does not fit below A000:0000 with its 64 KiB segment");
    }
    Machine::State& s = p.s;
    const uint16_t load_segment = uint16_t(s.psp + 0x10);
    const uint32_t load_linear = uint32_t(load_segment) << 4;
    std::memcpy(s.mem.data() + load_linear + entry_offset, exe.data() + header + entry_offset, module_size - entry_offset);
    for (size_t i = 0; i < relocations; ++i) {
        const uint16_t offset = word_at(exe, table + 4 * i), segment = word_at(exe, table + 4 * i + 2);
        const uint32_t at = load_linear + uint32_t(segment) * 16 + offset;
        if (at + 1 >= conventional_end) return refuse(error, "a relocation lies outside conventional memory");
        const uint16_t v = uint16_t(s.mem[at] | s.mem[at + 1] << 8) + load_segment;
        s.mem[at] = uint8_t(v);
        s.mem[at + 1] = uint8_t(v >> 8);
    }

    // DOS gives the program its module and max_alloc paragraphs more, as
    // far as memory goes, and at least min_alloc; the rest is free for fn
    // 48h. PSP:2 holds the segment just past the program's memory.
    const uint32_t module_paragraphs = uint32_t((module_size + 15) / 16);
    const uint32_t top = conventional_end >> 4;
    const uint32_t module_end = uint32_t(load_segment) + module_paragraphs;
    if (module_end + min_alloc > top) return refuse(error, "the program needs more memory than the emulated PC has");
    const uint32_t end = std::min<uint32_t>(top, module_end + std::max(min_alloc, max_alloc));
    s.mem[(uint32_t(s.psp) << 4) + 2] = uint8_t(end);
    s.mem[(uint32_t(s.psp) << 4) + 3] = uint8_t(end >> 8);
    // The program's own segment is its memory in any case; the heap
    // starts behind both.
    const uint32_t own_end = (uint32_t(load_segment + cs) << 4) + 0x10000;
    p.program_end = std::max(end << 4, own_end);
    s.heap_next = p.program_end;

    p.entry_cs = uint16_t(load_segment + cs);
    p.entry_ip = ip;
    p.entry_ss = uint16_t(load_segment + ss);
    p.entry_sp = sp;
    p.own_base = uint32_t(p.entry_cs) << 4;
    p.vector_set.fill(false);
    p.loaded = true;
    return true;
}

}  // namespace emu
