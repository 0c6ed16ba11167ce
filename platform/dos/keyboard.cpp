// BIOS keyboard service, int 16h.
#include "platform/pc.hpp"
#include "platform/dos/bios.hpp"

namespace pc {

uint16_t read_key()
{
    dos::BiosRegs r = dos::regs_ax(0x0000);
    dos::intcall(dos::int_keyboard, &r);
    return uint16_t(r.eax);
}

// Fn 01h clears ZF when a key is waiting and leaves it in the buffer.
bool key_available()
{
    dos::BiosRegs r = dos::regs_ax(0x0100);
    dos::intcall(dos::int_keyboard, &r);
    return (r.flags & dos::flag_zero) == 0;
}

}  // namespace pc
