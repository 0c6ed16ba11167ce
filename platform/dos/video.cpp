// BIOS video service and display memory.
#include "platform/pc.hpp"
#include "platform/dos/bios.hpp"
#include "platform/dos/farmem.hpp"

// The segment in FS; 0 at start, as start-up leaves FS.
uint16_t dos::fs_segment;

namespace pc {

void video_call(VideoRegs& regs)
{
    dos::BiosRegs r{};
    r.eax = dos::word(regs.ah, regs.al);
    r.ebx = dos::word(regs.bh, regs.bl);
    dos::intcall(dos::int_video, &r);
    regs.al = dos::low_byte(r.eax);
    regs.bh = dos::high_byte(r.ebx);
    regs.bl = dos::low_byte(r.ebx);
}

uint8_t vram_read(uint16_t segment, uint16_t offset)
{
    dos::use_fs(segment);
    return dos::rdfs8(offset);
}

void vram_write(uint16_t segment, uint16_t offset, uint8_t value)
{
    dos::use_fs(segment);
    dos::wrfs8(offset, value);
}

// The step is a constant once the call is compiled into its caller's loop
// (link-time inlining); this body's own copy, if kept, adds it.
uint8_t vram_read_at(uint16_t segment, uint16_t offset, uint16_t step)
{
    dos::use_fs(segment);
    return dos::rdfs8_at(offset, step);
}

void vram_write_at(uint16_t segment, uint16_t offset, uint16_t step, uint8_t value)
{
    dos::use_fs(segment);
    dos::wrfs8_at(offset, step, value);
}

// ES is the viewer's segment everywhere else: lent to the string store
// and given back. The code is 32-bit, so the count and offset go in ECX
// and EDI (their upper halves clear) and DF is clear, as compiled code
// keeps it.
void vram_fill(uint16_t segment, uint16_t offset, uint16_t words, uint16_t value)
{
    uint32_t to = offset;
    uint32_t count = words;
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep stosw\n\tpopw %%es"
                 : "+D"(to), "+c"(count)
                 : "a"(value), "r"(segment)
                 : "memory");
}

}  // namespace pc
