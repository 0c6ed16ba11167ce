// Memory outside the viewer's segment: linear positions and the DOS heap.
#include "platform/pc.hpp"
#include "platform/dos/bios.hpp"
#include "platform/dos/farmem.hpp"

namespace {

// The viewer's segment is 64 KiB: code, data, BSS and stack.
constexpr uint16_t segment_paragraphs = 0x1000;

// Reached only through peek/poke by linear position, never by name.
__attribute__((used)) uint8_t own_area[pc::own_storage_bytes];
uint16_t own_area_used;

}  // namespace

// Called by start-up before viewer_main. DOS may have given the program all
// free memory; keep the PSP, the document image and the viewer's segment
// and hand the rest back, so that fn 48h has something to give.
extern "C" void heap_init()
{
    uint16_t psp = pc::psp_segment();
    dos::BiosRegs r = dos::regs_ax(0x4a00);
    r.es = psp;
    r.ebx = uint16_t(dos::read_cs() + segment_paragraphs - psp);
    dos::intcall(dos::int_dos, &r);
    // A refusal is not fatal here: allocate then fails and the viewer says so.
}

namespace pc {

uint16_t own_segment() { return dos::read_cs(); }

uint8_t peek8(uint32_t position)
{
    dos::set_gs(dos::linear_segment(position));
    return dos::rdgs8(dos::linear_offset(position));
}

uint16_t peek16(uint32_t position)
{
    dos::set_gs(dos::linear_segment(position));
    return dos::rdgs16(dos::linear_offset(position));
}

uint32_t peek32(uint32_t position)
{
    dos::set_gs(dos::linear_segment(position));
    return dos::rdgs32(dos::linear_offset(position));
}

void poke8(uint32_t position, uint8_t value)
{
    dos::set_gs(dos::linear_segment(position));
    dos::wrgs8(dos::linear_offset(position), value);
}

void poke16(uint32_t position, uint16_t value)
{
    dos::set_gs(dos::linear_segment(position));
    dos::wrgs16(dos::linear_offset(position), value);
}

void poke32(uint32_t position, uint32_t value)
{
    dos::set_gs(dos::linear_segment(position));
    dos::wrgs32(dos::linear_offset(position), value);
}

// A piece of own_area, by linear position in the viewer's segment.
uint32_t own_storage(uint16_t bytes)
{
    if (bytes > own_storage_bytes - own_area_used)
        return 0;
    uint16_t offset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&own_area[own_area_used]));
    own_area_used = static_cast<uint16_t>(own_area_used + bytes);
    return (uint32_t(dos::read_cs()) << 4) + offset;
}

// DOS fn 48h: BX paragraphs; CF set when the request is refused.
uint32_t allocate(uint16_t bytes)
{
    dos::BiosRegs r = dos::regs_ax(0x4800);
    r.ebx = (uint32_t(bytes) + 15) >> 4;
    dos::intcall(dos::int_dos, &r);
    if (r.flags & dos::flag_carry)
        return 0;
    return (r.eax & 0xffff) << 4;
}

}  // namespace pc
