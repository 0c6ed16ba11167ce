// DOS services: the PSP, the console and the end of the process.
#include "platform/pc.hpp"
#include "platform/dos/bios.hpp"

namespace {

// Fn 40h: write CX bytes from DS:DX to handle BX (1, standard output).
void write_stdout(const char* text, uint16_t length)
{
    dos::BiosRegs r = dos::regs_ax(0x4000);
    r.ebx = 1;
    r.ecx = length;
    r.edx = uint16_t(uintptr_t(text));
    dos::intcall(dos::int_dos, &r);
}

}  // namespace

namespace pc {

uint16_t psp_segment()
{
    dos::BiosRegs r = dos::regs_ax(0x6200);
    dos::intcall(dos::int_dos, &r);
    return uint16_t(r.ebx);
}

void print_line(const char* text)
{
    uint16_t length = 0;
    while (text[length] != 0)
        ++length;
    write_stdout(text, length);
    write_stdout("\r\n", 2);
}

void exit(uint8_t status)
{
    dos::BiosRegs r = dos::regs_ax(dos::word(0x4c, status));
    dos::intcall(dos::int_dos, &r);
    for (;;)
        asm volatile("hlt");
}

}  // namespace pc
