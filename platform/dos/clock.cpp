// BIOS time of day, int 1Ah.
#include "platform/pc.hpp"
#include "platform/dos/bios.hpp"

namespace pc {

uint32_t tick_count()
{
    dos::BiosRegs r = dos::regs_ax(0x0000);
    dos::intcall(dos::int_clock, &r);
    return (r.ecx & 0xffff) << 16 | (r.edx & 0xffff);
}

}  // namespace pc
