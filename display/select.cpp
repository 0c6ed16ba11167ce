// Adapter selection: three BIOS questions at most, then one row of the
// configuration table is copied into the process-wide driver record.
#include "display/display.hpp"

#include "format/page.hpp"
#include "platform/pc.hpp"

DisplayDriver display_driver;
uint8_t startup_mode;

namespace {

enum Configuration : uint8_t { hercules, cga, ega, vga };

const DisplayDriver configurations[4] = {
    // graphics_mode, bank_count, width, height, colours, plot_cell, init_screen
    {0x00, 4, format::screen_width, format::hercules_height, 2, plot_banked, init_hercules},
    {0x06, 2, format::screen_width, format::cga_height, 2, plot_banked, init_cga},
    {0x10, 0, format::screen_width, format::ega_height, 16, plot_planar, init_planar},
    {0x12, 0, format::screen_width, format::vga_height, 16, plot_planar, init_planar},
};

constexpr uint8_t no_ega_answer = 0x55;   // BH preset for fn 12h
constexpr uint8_t dcc_supported = 0x1A;   // AL after fn 1Ah when it exists
constexpr uint8_t first_vga_code = 0x07;  // display codes 07h..FFh are VGA

Configuration ask_bios()
{
    pc::VideoRegs regs = {0x0F, 0x00, 0x00, 0x00};
    pc::video_call(regs);
    startup_mode = regs.al;
    // A monochrome text mode at start means a Hercules card: no further
    // question, the card has no BIOS of its own to ask.
    if (startup_mode == 0x07)
        return hercules;

    regs = {0x12, 0x00, no_ega_answer, 0x10};
    pc::video_call(regs);
    if (regs.bh == no_ega_answer)
        return cga;

    regs = {0x1A, 0x00, 0x00, 0x00};
    pc::video_call(regs);
    if (regs.al == dcc_supported && regs.bl >= first_vga_code)
        return vga;
    return ega;
}

}  // namespace

const DisplayDriver& select_display()
{
    display_driver = configurations[ask_bios()];
    return display_driver;
}
