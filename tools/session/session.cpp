#include "tools/session/session.hpp"

#include <optional>
#include <stdexcept>

#include "tools/exe/exe_file.hpp"
#include "viewer/viewer.hpp"

namespace quire {

const char* outcome_name(KeyStep::Outcome outcome) {
    switch (outcome) {
    case KeyStep::accepted: return "accepted";
    case KeyStep::refused: return "refused";
    case KeyStep::ignored: return "ignored";
    case KeyStep::exit: return "exit";
    case KeyStep::not_read: return "not_read";
    }
    return "?";
}

IdlePulseSetting::IdlePulseSetting(bool on) { build_options.idle_pulse = on ? 1 : 0; }
IdlePulseSetting::~IdlePulseSetting() { build_options.idle_pulse = 0; }

SessionResult run_session(const std::vector<uint8_t>& image,
                          const std::vector<uint16_t>& keys,
                          const SessionOptions& options) {
    SessionResult result;
    result.steps.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) result.steps[i].key = keys[i];

    emu::MachineConfig config;
    config.adapter = options.adapter;
    emu::Machine m(config);
    std::optional<emu::Processor> cpu;
    if (options.cpu) {
        cpu.emplace(m, *options.cpu);
        std::string error;
        if (!cpu->load(options.program, options.command_tail, &error))
            throw std::length_error("the EXE cannot be loaded: " + error);
    } else {
        m.load(image, options.command_tail);
    }
    // Nothing here reads the access record: a key was accepted when the
    // page was drawn again, and every page starts by setting the screen up
    // (a mode set, or on Hercules a write to the mode control port), which
    // the machine counts with the recorder off.
    m.recording = false;
    IdlePulseSetting pulse(options.idle_pulse);

    size_t next_key = 0;
    emu::Frame last_screen;
    bool screens_refused = false;
    auto deliver = [&](emu::Frame frame) {
        if (!options.on_screen) {
            result.screens.push_back(std::move(frame));
            return true;
        }
        last_screen = frame;
        if (!screens_refused && !options.on_screen(last_screen)) screens_refused = true;
        return !screens_refused;
    };
    unsigned setups = 0;      // screens set up before the last key was handed over
    unsigned bells = 0;

    auto finish_step = [&](bool exited) {
        if (next_key == 0) return;
        KeyStep& step = result.steps[next_key - 1];
        step.bell = m.bell_count() > bells;
        if (exited) step.outcome = KeyStep::exit;
        else if (m.screen_setup_count() > setups) step.outcome = KeyStep::accepted;
        else if (step.bell) step.outcome = KeyStep::refused;
        else step.outcome = KeyStep::ignored;
        if (cpu) return;
        step.top_line = page.top_line;
        step.key_lock = page_markup.key_lock;
        step.hot_key_count = page_markup.hot_key_count;
    };

    m.on_key_wait = [&](emu::Machine& machine) {
        finish_step(false);
        if (cpu && options.on_wait) options.on_wait(*cpu);
        if (!deliver(machine.frame())) return false;
        if (next_key >= keys.size()) return false;
        setups = machine.screen_setup_count();
        bells = machine.bell_count();
        machine.push_key(keys[next_key++]);
        return true;
    };

    if (cpu) {
        result.cpu = cpu->run();
        result.run = result.cpu.run;
        result.cpu_error = result.cpu.error;
    } else {
        result.run = m.run(viewer_main);
    }
    if (result.run.exited && next_key > 0 && (options.on_screen || !result.screens.empty())) {
        finish_step(true);
        // Esc returns without drawing, so the screen it leaves is the one on
        // which it was read.
        deliver(options.on_screen ? last_screen : result.screens.back());
    }
    result.violations = m.violations();
    result.violation_count = m.violation_count();
    result.console = m.console();
    result.final_video_mode = m.video_mode();
    return result;
}

}  // namespace quire
