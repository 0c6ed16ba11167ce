/*
 * Runs the built-in core and the 8086 executable under the same set-up and reports the first point
 * where they part. Both run functions turn a Setup into a machine configuration and pass the
 * outcome through from_outcome, so compare gets two records of the same form. It checks accesses
 * first, then screens, exit, console text and final video mode. An empty string means that the
 * runs agree.
 */
#include "tests/viewer86/pc86.hpp"

#include <sstream>

#include "tests/emu/differential.hpp"
#include "tools/session/session.hpp"
#include "viewer/viewer.hpp"

namespace viewer86 {
namespace {

emu::MachineConfig config_for(const Setup& setup) {
    emu::MachineConfig config;
    config.adapter = setup.adapter;
    // Zero stands for "not set" and keeps the configuration's own heap size.
    if (setup.heap_bytes != 0) config.heap_bytes = setup.heap_bytes;
    return config;
}

// The record kept by both runs, as the comparison below reads it.
Run from_outcome(const differential::Outcome& out) {
    Run run;
    run.accesses = out.accesses;
    run.screens = out.screens;
    run.exited = out.run.exited;
    run.status = out.run.status;
    run.console = out.console;
    // An emulator error takes precedence; without one, a run that did not exit is described as
    // still waiting for a key. A normal exit leaves the text empty. compare never tests it and
    // only prints it for the 8086 side when the exits differ.
    if (out.error) run.problem = out.error->message();
    else if (!out.run.exited) run.problem = "waiting for a key after the last one";
    run.final_video_mode = out.mode_after;
    return run;
}

}  // namespace

// The idle_pulse field of the set-up has no effect here: the executable must have been built with
// the setting wanted. A caller who sets it for run_core has to build the file to match, or the two
// runs are not comparable.
Run run_exe(const std::vector<uint8_t>& exe, const Setup& setup, uint64_t max_instructions) {
    return from_outcome(differential::run_exe(emu::CpuLevel::i8086, config_for(setup), exe, setup.command_tail,
                                              setup.keys, false, max_instructions));
}

Run run_core(const std::vector<uint8_t>& image, const Setup& setup) {
    // Named so that it lives until the run has returned; an unnamed temporary would be destroyed
    // before the run began.
    quire::IdlePulseSetting pulse(setup.idle_pulse);
    return from_outcome(differential::run_core(config_for(setup), image, setup.command_tail, setup.keys));
}

namespace {

std::string describe(const emu::Access& a) {
    std::ostringstream out;
    // Hex stays on for every number written to this stream: a byte of 3 sent to port 3BFh reads
    // "out8 3bfh, 3h". The stream is local, so the access index in compare's messages remains
    // decimal.
    out << std::hex;
    switch (a.kind) {
    case emu::Access::port8: out << "out8 " << a.port_or_segment << "h, " << a.value << "h"; break;
    case emu::Access::port16: out << "out16 " << a.port_or_segment << "h, " << a.value << "h"; break;
    case emu::Access::vram_read: out << "read " << a.port_or_segment << ":" << a.offset << " = " << a.value << "h"; break;
    case emu::Access::vram_write: out << "write " << a.port_or_segment << ":" << a.offset << " = " << a.value << "h"; break;
    case emu::Access::video_call:
        // The casts make the registers print as numbers, since a byte-sized value would be written
        // as a character.
        out << "int 10h AX " << a.value << "h BH " << unsigned(a.bh) << "h BL " << unsigned(a.bl) << "h";
        break;
    case emu::Access::key_read: out << "key " << a.value << "h"; break;
    case emu::Access::bell: out << "bell"; break;
    }
    return out.str();
}

// All fields count whatever the kind, so both runs must also agree in fields that describe leaves
// out for that kind.
bool same(const emu::Access& a, const emu::Access& b) {
    return a.kind == b.kind && a.port_or_segment == b.port_or_segment && a.offset == b.offset &&
           a.value == b.value && a.bh == b.bh && a.bl == b.bl;
}

}  // namespace

std::string compare(const Run& core, const Run& asm86) {
    std::ostringstream out;
    // Only the common part is compared first, so a wrong access is reported in preference to a
    // mere difference in length. If one run has 10 accesses and the other 12 and the first 10
    // agree, the message gives the two counts instead.
    const size_t n = std::min(core.accesses.size(), asm86.accesses.size());
    for (size_t i = 0; i < n; ++i)
        if (!same(core.accesses[i], asm86.accesses[i])) {
            out << "access " << i << ": core " << describe(core.accesses[i]) << ", 8086 viewer "
                << describe(asm86.accesses[i]);
            return out.str();
        }
    if (core.accesses.size() != asm86.accesses.size()) {
        out << "the core made " << core.accesses.size() << " accesses, the 8086 viewer " << asm86.accesses.size();
        return out.str();
    }
    // One screen is kept per key wait. Equal counts are settled here, so the loop below can index
    // both lists.
    if (core.screens.size() != asm86.screens.size()) {
        out << "the core waited for " << core.screens.size() << " keys, the 8086 viewer for " << asm86.screens.size();
        return out.str();
    }
    for (size_t i = 0; i < core.screens.size(); ++i)
        if (!(core.screens[i] == asm86.screens[i])) {
            out << "screen " << i << " differs";
            return out.str();
        }
    if (core.exited != asm86.exited || core.status != asm86.status) {
        out << "exit: core " << (core.exited ? "exited " : "did not exit ") << core.status << ", 8086 viewer "
            << (asm86.exited ? "exited " : "did not exit ") << asm86.status << " (" << asm86.problem << ")";
        return out.str();
    }
    if (core.console != asm86.console) return "console: core \"" + core.console + "\", 8086 viewer \"" + asm86.console + "\"";
    if (core.final_video_mode != asm86.final_video_mode) return "the video mode left differs";
    return "";
}

}  // namespace viewer86
