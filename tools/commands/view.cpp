// quire view: the viewer core on the emulated PC, live in an SDL window.
// The core runs inside Machine::run; while it waits for a key the callbacks
// below pump the window's events, show the emulated screen and push keys.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "tools/commands/commands.hpp"
#include "tools/commands/packing.hpp"
#include "tools/commands/view_args.hpp"
#include "tools/session/frame_output.hpp"
#include "tools/session/view_keys.hpp"
#include "viewer/viewer.hpp"

namespace quire {
namespace {

constexpr const char* name = "view";
constexpr Uint32 flash_ms = 120;         // the bell's flash
constexpr int beep_hz = 880;
constexpr int beep_ms = 150;
constexpr int audio_rate = 22050;
constexpr int max_scale = 8;

// The format record that SDL_OpenAudioDevice takes, named by the call.
template <typename R, typename... A>
std::tuple<A...> arguments_of(R (*)(A...));
using AudioFormat = std::remove_const_t<
    std::remove_pointer_t<std::tuple_element_t<2, decltype(arguments_of(&SDL_OpenAudioDevice))>>>;

struct Window {
    SDL_Window* window = nullptr;
    SDL_AudioDeviceID audio = 0;
    ViewGeometry geometry;
    emu::Frame shown;                  // what the window shows now
    bool drawn = false;
    bool flashing = false;
    Uint64 flash_end = 0;
    bool closed = false;
    unsigned bells = 0;
    Uint64 start_ms = 0;
    uint32_t start_ticks = 0;
    std::vector<uint32_t> pixels;
};

// The picture at the largest whole scale that fits the window (the
// geometry's 4:3), centred on black; a window smaller than scale 1 gets the
// scale-1 picture shrunk smoothly to fit.
void present(Window& w, const emu::Frame& frame) {
    SDL_Surface* surface = SDL_GetWindowSurface(w.window);
    if (!surface) return;
    const int fits = fitting_scale(w.geometry.adapter, surface->w, surface->h, max_scale);
    const ViewGeometry one = view_geometry(w.geometry.adapter, 1);
    const bool shrink = one.width > surface->w || one.height > surface->h;
    w.geometry = view_geometry(w.geometry.adapter, fits);
    scale_frame(frame, w.geometry, w.flashing, w.pixels);
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(w.pixels.data(), w.geometry.width,
                                                             w.geometry.height, 32, w.geometry.width * 4,
                                                             SDL_PIXELFORMAT_XRGB8888);
    if (source) {
        if (shrink) {
            // The largest rectangle of the picture's shape in the window.
            const double factor = std::min(double(surface->w) / one.width, double(surface->h) / one.height);
            SDL_Rect to{0, 0, std::max(1, int(one.width * factor)), std::max(1, int(one.height * factor))};
            to.x = (surface->w - to.w) / 2;
            to.y = (surface->h - to.h) / 2;
            SDL_Surface* converted = SDL_ConvertSurface(source, surface->format, 0);
            if (converted) {
                SDL_SoftStretchLinear(converted, nullptr, surface, &to);
                SDL_FreeSurface(converted);
            }
        } else {
            SDL_Rect to{(surface->w - w.geometry.width) / 2, (surface->h - w.geometry.height) / 2, 0, 0};
            SDL_BlitSurface(source, nullptr, surface, &to);
        }
        SDL_FreeSurface(source);
    }
    SDL_UpdateWindowSurface(w.window);
    w.shown = frame;
    w.drawn = true;
}

void beep(Window& w) {
    if (!w.audio) return;
    const int samples = audio_rate * beep_ms / 1000;
    std::vector<int16_t> wave(static_cast<size_t>(samples));
    const int half = audio_rate / beep_hz / 2;
    for (int i = 0; i < samples; ++i) wave[size_t(i)] = (i / half) % 2 ? 4000 : -4000;
    SDL_ClearQueuedAudio(w.audio);
    SDL_QueueAudio(w.audio, wave.data(), Uint32(wave.size() * sizeof(int16_t)));
    SDL_PauseAudioDevice(w.audio, 0);
}

// The window's clock drives the BIOS clock, so the idle pulse keeps real time.
void follow_clock(Window& w, emu::Machine& m) {
    m.set_ticks(w.start_ticks + bios_ticks_in(double(SDL_GetTicks64() - w.start_ms)));
}

void handle(Window& w, emu::Machine& m, const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        w.closed = true;
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) w.closed = true;
        if ((e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) && w.drawn)
            present(w, w.shown);
        break;
    case SDL_KEYDOWN:
        // F11 and the menu key: full screen and back; they are no PC keys
        // the viewer knows.
        if (e.key.keysym.scancode == SDL_SCANCODE_F11 || e.key.keysym.scancode == SDL_SCANCODE_APPLICATION) {
            const bool full = SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
            SDL_SetWindowFullscreen(w.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
            break;
        }
        if (auto key = bios_key_for(e.key.keysym.scancode, e.key.keysym.mod)) m.push_key(*key);
        break;
    case SDL_TEXTINPUT:
        for (uint16_t key : bios_keys_for_text(e.text.text)) m.push_key(key);
        break;
    default:
        break;
    }
}

// One round of the window's work: waits up to `wait_ms` for an event, takes
// every pending one, and brings the picture up to date (bell flash included).
void pump(Window& w, emu::Machine& m, int wait_ms) {
    if (m.bell_count() != w.bells) {
        w.bells = m.bell_count();
        w.flashing = true;
        w.flash_end = SDL_GetTicks64() + flash_ms;
        beep(w);
        present(w, m.frame());
    }
    if (w.flashing) {
        const Uint64 now = SDL_GetTicks64();
        wait_ms = now >= w.flash_end ? 0 : std::min<int>(wait_ms, int(w.flash_end - now));
    }
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, wait_ms)) {
        handle(w, m, e);
        while (SDL_PollEvent(&e)) handle(w, m, e);
    }
    follow_clock(w, m);
    if (w.flashing && SDL_GetTicks64() >= w.flash_end) {
        w.flashing = false;
        present(w, m.frame());
        return;
    }
    emu::Frame frame = m.frame();
    if (!w.drawn || !(frame == w.shown)) present(w, frame);
}

// Without a display SDL falls back to drivers that show nothing; a window
// nobody sees would wait for keys forever. They count only when asked for.
bool visible_driver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    const std::string d = driver;
    if (d != "offscreen" && d != "dummy") return true;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    return asked && d == asked;
}

// Probing for sound where there is none makes the sound libraries print
// errors; skip it unless a sound device or server is in sight.
bool sound_may_exist() {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (std::getenv("SDL_AUDIODRIVER") || fs::exists("/dev/snd", ec)) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && (fs::exists(fs::path(runtime) / "pulse" / "native", ec) ||
                       fs::exists(fs::path(runtime) / "pipewire-0", ec));
}

// 1 to 8, or 0 for none.
int scale_of(const std::string& value) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    return *end || n < 1 || n > 8 ? 0 : int(n);
}

bool check_scale(const std::string& value, std::string& error) {
    if (scale_of(value)) return true;
    error = "--scale takes a whole number from 1 to 8";
    return false;
}

bool check_machine(const std::string& value, std::string& error) {
    if (emu::parse_period_machine(value)) return true;
    error = "unknown machine " + value + " for --machine (xt, at or 386sx)";
    return false;
}

int run_view(const Arguments& args) {
    const ViewArgs a = view_args(args);
    int scale = args.has("--scale") ? scale_of(args.value("--scale")) : 0;
    std::optional<emu::CpuLevel> cpu = cpu_level(args);
    std::optional<emu::PeriodMachine> period;
    if (args.has("--machine")) period = emu::parse_period_machine(args.value("--machine"));
    if (period && cpu && *cpu != period->level)
        return usage_error(name, std::string("the ") + period->name + "'s processor is the " +
                                     emu::cpu_level_name(period->level) + ", not the " + emu::cpu_level_name(*cpu));
    if (period) cpu = period->level;
    std::vector<uint8_t> raw;
    int load_status = 1;
    auto input = load_view_file_for_cpu(name, a, raw, cpu.has_value(), load_status);
    if (!input) return load_status;

    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "quire %s: no display to open a window on (DISPLAY is not set)\n", name);
        return 1;
    }
    // With no Wayland display named, SDL's probing for one only prints an
    // error of its own before ours: X11 it is.
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "quire %s: cannot open a window%s%s: %s\n", name, display ? " on the display " : "",
                     display ? display : "", SDL_GetError());
        return 1;
    }
    if (!visible_driver()) {
        std::fprintf(stderr, "quire %s: no display to open a window on (is DISPLAY set?)\n", name);
        SDL_Quit();
        return 1;
    }
    Window w;
    if (scale == 0) {
        SDL_Rect usable{0, 0, 1024, 768};
        SDL_GetDisplayUsableBounds(0, &usable);
        scale = fitting_scale(a.adapter, usable.w, usable.h);
    }
    w.geometry = view_geometry(a.adapter, scale);
    const std::string title = std::filesystem::path(a.file).filename().string() + " (" +
                              emu::adapter_name(a.adapter) + ")";
    // A plain framebuffer: the window is drawn pixel for pixel as scaled
    // here, and SDL does not swap the window for a GL one after creating it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    w.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w.geometry.width,
                                w.geometry.height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!w.window) {
        std::fprintf(stderr, "quire %s: cannot open a window: %s\n", name, SDL_GetError());
        SDL_Quit();
        return 1;
    }
    if (sound_may_exist() && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        AudioFormat want{};
        want.freq = audio_rate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 512;
        w.audio = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    }
    SDL_StartTextInput();

    emu::MachineConfig config;
    config.adapter = a.adapter;
    emu::Machine m(config);
    std::optional<emu::Processor> processor;
    int status = 0;
    try {
        if (cpu) {
            processor.emplace(m, *cpu);
            std::string error;
            if (!processor->load(raw, command_tail(a), &error)) throw std::length_error(error);
        } else {
            m.load(input->image, command_tail(a));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quire %s: %s: %s\n", name, a.file.c_str(), e.what());
        status = 1;
    }
    if (status == 0) {
        w.start_ms = SDL_GetTicks64();
        w.start_ticks = m.ticks();
        // At a machine's speed: what the program did since the last key is
        // shown once the estimated time for it has passed.
        double shown_at = 0;
        Uint64 key_ms = SDL_GetTicks64();
        m.on_key_wait = [&](emu::Machine& machine) {
            if (period && processor) {
                emu::CpuResult now;
                now.clocks = processor->clocks();
                now.adapter_ns = processor->adapter_ns();
                const double due = now.seconds(*period);
                const Uint64 wait_until = key_ms + Uint64((due - shown_at) * 1000.0);
                while (!w.closed && SDL_GetTicks64() < wait_until) {
                    SDL_Event e;
                    if (SDL_WaitEventTimeout(&e, int(std::min<Uint64>(wait_until - SDL_GetTicks64(), 50))) &&
                        e.type == SDL_QUIT)
                        w.closed = true;
                }
                shown_at = due;
            }
            while (!w.closed && machine.keys_pending() == 0) pump(w, machine, 100);
            key_ms = SDL_GetTicks64();
            return !w.closed;
        };
        // With the idle pulse the viewer polls; each poll gives the window a
        // few milliseconds, so the pulse follows real time.
        m.on_idle = [&w](emu::Machine& machine) {
            pump(w, machine, 10);
            return !w.closed;
        };
        emu::RunResult result;
        {
            IdlePulseSetting pulse(input->idle_pulse);
            if (processor) {
                const emu::CpuResult r = processor->run();
                result = r.run;
                if (r.error) {
                    std::fprintf(stderr, "quire %s: %s: the EXE's code stopped at %s\n", name, a.file.c_str(),
                                 r.error->message().c_str());
                    status = 1;
                }
            } else {
                result = m.run(viewer_main);
            }
        }
        if (!m.console().empty() && processor) std::fputs(m.console().c_str(), stdout);
        if (result.exited) status = result.status;
        if (m.violation_count() > 0)
            std::fprintf(stderr, "quire %s: %s: the viewer made %zu access(es) outside its memory; the first: %s\n",
                         name, a.file.c_str(), m.violation_count(),
                         m.violations().empty() ? "?" : m.violations()[0].what.c_str());
    }
    if (w.audio) SDL_CloseAudioDevice(w.audio);
    SDL_DestroyWindow(w.window);
    SDL_Quit();
    return status;
}

const char description[] =
    "Shows the viewer live in a window, on the emulated PC with the chosen\n"
    "adapter. Keys go to the viewer as the BIOS reports them; Esc leaves it\n"
    "and closes the window, and so does closing the window. The bell flashes\n"
    "the window and beeps when there is a sound device.\n";

constexpr auto options = join_options({
    view_as_option,
    adapter_option,
    {"--scale", 0, "N",
     "whole-number zoom, 1 to 8 (default: the largest up to 3\n"
     "that fits the screen). CGA's 200 lines are doubled; EGA's\n"
     "350 and Hercules' 400 lines are stretched to 4:3. A resized\n"
     "window takes the largest that fits; F11 or the menu key: full screen.",
     nullptr, check_scale},
    hide_status_option,
    {"--cpu", 0, "8086|286|386",
     "run the EXE's own code on the emulated processor (8086,\n"
     "286 or 386) in place of the built-in core; what it lacks,\n"
     "or the emulated PC does not have, ends the run with a\n"
     "located error",
     nullptr, check_cpu_level},
    {"--machine", 0, "xt|at|386sx",
     "run on that machine's processor and show each screen once\n"
     "the machine would have drawn it, by the processor's\n"
     "estimated timings (quire bench)",
     nullptr, check_machine},
}, source_pack_options);

}  // namespace

const Command view_command{name, "the viewer live in a window",
                           view_operand,
                           options, description, run_view};

}  // namespace quire
