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
    std::vector<emu::Access> accesses;     // all of them, unless digested
    // With `digest` set, the accesses between two key waits are kept as
    // their count and a hash instead, so that long runs stay small.
    std::vector<std::pair<size_t, uint64_t>> digests;
    std::vector<emu::Frame> screens;   // at each key wait, before the key
    std::string console;
    size_t violations = 0;
    uint8_t mode_after = 0;
    uint64_t instructions = 0;
    uint64_t clocks = 0;
};

// A viewer binary wrapped with `image` as the pack command writes it: the
// 80386 build, or with `viewer86` the 8086 viewer.
std::vector<uint8_t> viewer_exe(const std::vector<uint8_t>& image, bool viewer86 = false);

// The built-in core on `image`, fed `keys` one at a time at its key
// waits; stopped at the wait after the last.
Outcome run_core(emu::Adapter adapter, const std::vector<uint8_t>& image, const std::string& tail,
                 const std::vector<uint16_t>& keys, bool digest = false);
Outcome run_core(const emu::MachineConfig& config, const std::vector<uint8_t>& image, const std::string& tail,
                 const std::vector<uint16_t>& keys, bool digest = false);

// The same with keys drawn at random as the soak draws them: `count`
// keys, then an Esc as soon as the page admits one. The keys are returned;
// the accesses are digested.
Outcome run_core_random(emu::Adapter adapter, const std::vector<uint8_t>& image, size_t count, unsigned seed,
                        std::vector<uint16_t>& keys);

// The EXE's own bytes at `level`, for at most `max_instructions`.
Outcome run_exe(emu::CpuLevel level, emu::Adapter adapter, const std::vector<uint8_t>& exe, const std::string& tail,
                const std::vector<uint16_t>& keys, bool digest = false);
Outcome run_exe(emu::CpuLevel level, const emu::MachineConfig& config, const std::vector<uint8_t>& exe,
                const std::string& tail, const std::vector<uint16_t>& keys, bool digest = false,
                uint64_t max_instructions = 2'000'000'000);

// Empty when the two runs are equal screen for screen and access for
// access; otherwise where they first differ.
std::string first_difference(const Outcome& core, const Outcome& exe);

}  // namespace differential
