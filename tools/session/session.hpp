// Runs a document image through the viewer core on the emulated PC with a
// list of keys, and keeps the screen and the viewer's page state after the
// first page and after every key. `quire shot`, the DOSBox comparisons and
// the fuzzers all see the viewer through this one runner.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/emu/cpu.hpp"
#include "platform/emu/machine.hpp"

namespace quire {

struct KeyStep {
    enum Outcome { accepted, refused, ignored, exit, not_read };
    uint16_t key = 0;          // BIOS value as pushed (scan code high, ASCII low)
    Outcome outcome = not_read;
    int16_t top_line = 0;      // after the key
    bool bell = false;
    uint8_t key_lock = 0;      // of the page on screen after the key
    uint8_t hot_key_count = 0;
};

const char* outcome_name(KeyStep::Outcome outcome);

// The idle-pulse build option is process-wide state of the core, which the
// EXE writer sets in a real binary: every host run of the core sets it
// through this guard, which puts it back however the run ends.
class IdlePulseSetting {
public:
    explicit IdlePulseSetting(bool on);
    ~IdlePulseSetting();
    IdlePulseSetting(const IdlePulseSetting&) = delete;
    IdlePulseSetting& operator=(const IdlePulseSetting&) = delete;
};

struct SessionOptions {
    emu::Adapter adapter = emu::Adapter::vga;
    std::string command_tail;  // e.g. " -n"
    bool idle_pulse = false;   // the build option of the EXE
    // When set, each screen goes here as it is made instead of into
    // SessionResult::screens, so that a long run takes no more memory than a
    // short one. Returning false stops the run.
    std::function<bool(const emu::Frame&)> on_screen;
    // Set: the EXE's own bytes (`program`, the whole file) run on the
    // processor at this level in place of the built-in core. The steps then
    // have the key's outcome but no top line, key lock or hot-key count:
    // those are the core's own state.
    std::optional<emu::CpuLevel> cpu;
    std::vector<uint8_t> program;
    // Called at every key wait of a run on the processor with its counts so
    // far (`quire view --machine` paces itself by them).
    std::function<void(const emu::Processor&)> on_wait;
};

struct SessionResult {
    // [0] after the first page, then one per key read. The key that ends the
    // viewer gets the screen as the viewer left it, taken before start-up
    // restores the video mode (the exit touches nothing on screen).
    std::vector<emu::Frame> screens;
    std::vector<KeyStep> steps;        // one per key given
    emu::RunResult run;
    std::vector<emu::Violation> violations;
    size_t violation_count = 0;        // all of them; `violations` keeps the first ones
    std::string console;
    uint8_t final_video_mode = 0;
    // A run on the processor: where it stopped on what the emulated PC does
    // not have, and its counts.
    std::optional<emu::CpuError> cpu_error;
    emu::CpuResult cpu;
};

// Keys beyond an exit are not read; their steps say not_read and they have
// no screen. A run still waiting for a key after the last one is stopped.
// Throws std::length_error when the image does not fit the emulated PC.
SessionResult run_session(const std::vector<uint8_t>& image,
                          const std::vector<uint16_t>& keys,
                          const SessionOptions& options);

}  // namespace quire
