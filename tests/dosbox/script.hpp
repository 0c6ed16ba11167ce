// Drives one DOSBox session through a key script with GoogleTest checks:
// before each key the screen must equal the expected frame, the last key
// ends the program, and the exit status and the mode left behind must be the
// expected ones. A mismatching screen is left in dosbox-failures/ as the
// capture and the expected picture.
#pragma once

#include <string>
#include <vector>

#include "platform/emu/machine.hpp"
#include "tests/dosbox/harness.hpp"

namespace dosbox {

// True (and the test skipped) when no X display is there to run DOSBox on.
bool no_display();

void run_script(const SessionOptions& options, const std::vector<emu::Frame>& screens,
                const std::vector<std::string>& keys, int want_status, int want_mode);

}  // namespace dosbox
