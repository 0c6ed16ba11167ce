// Small helpers shared by the emulated-PC tests.
#pragma once

#include "platform/emu/machine.hpp"
#include "tests/support/support.hpp"

struct Regs {
    uint8_t ah, al, bh, bl;
};

// One int 10h call; returns the registers as the BIOS leaves them.
inline Regs bios(emu::Machine& m, uint8_t ah, uint8_t al = 0, uint8_t bh = 0, uint8_t bl = 0) {
    Regs r{ah, al, bh, bl};
    m.video_call(r.ah, r.al, r.bh, r.bl);
    return r;
}

using test_support::config_for;
