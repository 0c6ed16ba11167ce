// Running the viewer two ways on the emulated PC, the built-in core and
// the EXE's own bytes on the processor, with the same keys, and telling
// the first place where they part.
#pragma once

#include "platform/emu/cpu.hpp"

#include <optional>
#include <string>
#include <vector>

namespace differential {

struct Outcome {
    emu::RunResult run;
    std::optional<emu::CpuError> error;
    std::vector<emu::Access> accesses;
    std::vector<emu::Frame> screens;   // at each key wait, before the key
    std::string console;
    size_t violations = 0;
    uint8_t mode_after = 0;
    uint64_t instructions = 0;
    uint64_t clocks = 0;
};

// The viewer binary wrapped with `image` as the pack command writes it.
std::vector<uint8_t> viewer_exe(const std::vector<uint8_t>& image);

// The built-in core on `image`, fed `keys` one at a time at its key
// waits; stopped at the wait after the last.
Outcome run_core(emu::Adapter adapter, const std::vector<uint8_t>& image, const std::string& tail,
                 const std::vector<uint16_t>& keys);

// The same with keys drawn at random as the soak draws them: `count`
// keys, then an Esc as soon as the page admits one. The keys are returned.
Outcome run_core_random(emu::Adapter adapter, const std::vector<uint8_t>& image, size_t count, unsigned seed,
                        std::vector<uint16_t>& keys);

// The EXE's own bytes at `level`.
Outcome run_exe(emu::CpuLevel level, emu::Adapter adapter, const std::vector<uint8_t>& exe, const std::string& tail,
                const std::vector<uint16_t>& keys);

// Empty when the two runs are equal screen for screen and access for
// access; otherwise where they first differ.
std::string first_difference(const Outcome& core, const Outcome& exe);

}  // namespace differential
