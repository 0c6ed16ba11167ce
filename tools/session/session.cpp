#include "tools/session/session.hpp"

#include "tools/exe/exe_file.hpp"

#include <optional>
#include <stdexcept>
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

namespace {

// A page is drawn after an accepted key, and every page starts with a mode
// set (or, on Hercules, a reprogramming of the mode control port).
bool screen_was_set_up(const emu::Machine& m, size_t from) {
    const auto& a = m.accesses();
    for (size_t i = from; i < a.size(); ++i) {
        if (a[i].kind == emu::Access::video_call && (a[i].value >> 8) == 0x00) return true;
        if (a[i].kind == emu::Access::port8 && a[i].port_or_segment == 0x3B8) return true;
    }
    return false;
}

}  // namespace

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
    size_t mark = 0;          // accesses before the last key was handed over
    unsigned bells = 0;

    auto finish_step = [&](bool exited) {
        if (next_key == 0) return;
        KeyStep& step = result.steps[next_key - 1];
        step.bell = m.bell_count() > bells;
        if (exited) step.outcome = KeyStep::exit;
        else if (screen_was_set_up(m, mark)) step.outcome = KeyStep::accepted;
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
        // Only the accesses since the last key are looked at: a long run's
        // record stays as short as one page's.
        machine.clear_accesses();
        mark = 0;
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

std::optional<ViewerInput> read_viewer_input(const std::vector<uint8_t>& file, std::string* error) {
    ViewerInput input;
    if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z') {
        std::string why;
        auto parts = exe::read_exe(file, &why);
        if (!parts) {
            if (error) *error = "not an EXE written by quire: " + why;
            return std::nullopt;
        }
        input.image = std::move(parts->image);
        input.idle_pulse = parts->idle_pulse;
        input.from_exe = true;
    } else {
        input.image = file;
    }
    if (input.image.size() < 4) {
        if (error) *error = "too short for a document image (no header)";
        return std::nullopt;
    }
    return input;
}

}  // namespace quire
