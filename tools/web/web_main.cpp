// The viewer in a web page: the core on the emulated PC, compiled to
// WebAssembly. The page (page.html) calls quire_run; while the viewer waits
// for a key the run sleeps (Asyncify unwinds the stack to the browser and
// rewinds it when the page hands over a key), so the viewer's own key wait
// needs no change. The screen goes to the page as RGBA pixels at the
// adapter's native size.
#include <emscripten.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/emu/machine.hpp"
#include "tools/exe/viewer_file.hpp"
#include "tools/session/frame_output.hpp"
#include "tools/session/session.hpp"
#include "viewer/viewer.hpp"

// The page's side (page.html defines quirePage before the module starts).
// page_wait sleeps until a key comes or `ms` pass (ms < 0: no time limit) and
// answers the key, 0 when the time ran out, or -1 when the page stops the run.
EM_JS(int, page_wait, (int ms), {
    return Asyncify.handleSleep(function(wakeUp) { quirePage.wait(ms, wakeUp); });
});
EM_JS(int, page_take_key, (), { return quirePage.takeKey(); });
EM_JS(void, page_show, (const uint8_t* rgba, int width, int height), {
    quirePage.show(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height);
});
// The page the viewer waits on: its first line, the page's size, the
// document's length, the key lock and the hot keys its markup declared.
EM_JS(void, page_waiting, (int top_line, int rows, int line_count, int key_lock, const uint8_t* hot_keys,
                           int hot_key_count, int status_line_on), {
    quirePage.waiting({topLine: top_line, rows: rows, lineCount: line_count, keyLock: key_lock,
                       hotKeys: Array.from(HEAPU8.subarray(hot_keys, hot_keys + hot_key_count)),
                       statusLine: status_line_on !== 0});
});
EM_JS(void, page_bell, (), { quirePage.bell(); });
EM_JS(void, page_ended, (int status, int stopped, const char* message), {
    quirePage.ended(status, stopped, UTF8ToString(message));
});
EM_JS(double, page_clock_ms, (), { return performance.now(); });

namespace {

struct Screen {
    unsigned bells = 0;
    emu::Frame shown;
    bool drawn = false;
    std::vector<uint8_t> rgba;
    double start_ms = 0;
    uint32_t start_ticks = 0;
    bool waiting_told = false;   // the page knows the viewer waits for this key
};

// Colour numbers to RGBA in the frame palette that `quire shot` and `quire
// view` use too. A text mode is not shown: the page keeps the last picture.
void show(Screen& s, emu::Machine& m) {
    if (m.bell_count() != s.bells) {
        s.bells = m.bell_count();
        page_bell();
    }
    emu::Frame frame = m.frame();
    if (!frame.graphics || (s.drawn && frame == s.shown)) return;
    const quire::FramePalette palette = quire::frame_palette(m.adapter());
    s.rgba.resize(frame.pixels.size() * 4);
    uint8_t* out = s.rgba.data();
    for (uint8_t p : frame.pixels) {
        const quire::Rgb c = palette[p & 15];
        *out++ = c.r;
        *out++ = c.g;
        *out++ = c.b;
        *out++ = 0xFF;
    }
    page_show(s.rgba.data(), frame.width, frame.height);
    s.shown = std::move(frame);
    s.drawn = true;
}

// The page's clock drives the BIOS clock, so the idle pulse keeps real time.
void follow_clock(Screen& s, emu::Machine& m) {
    m.set_ticks(s.start_ticks + quire::bios_ticks_in(page_clock_ms() - s.start_ms));
}

// The page hears once per key that the viewer has drawn and waits.
void tell_waiting(Screen& s) {
    if (s.waiting_told) return;
    page_waiting(page.top_line, page.rows_per_page, document.line_count, page_markup.key_lock,
                 page_markup.hot_key_list, page_markup.hot_key_count < hot_key_capacity ? page_markup.hot_key_count : hot_key_capacity,
                 document.status_line_on);
    s.waiting_told = true;
}

// A key from the page goes into the BIOS queue; false: the page stops the run.
bool take(int answer, Screen& s, emu::Machine& m) {
    if (answer < 0) return false;
    if (answer > 0) {
        m.push_key(uint16_t(answer));
        s.waiting_told = false;
    }
    return true;
}

}  // namespace

extern "C" {

// Runs the viewer on `file` (an EXE written by quire, or a bare document
// image) with the adapter numbered as emu::Adapter and the command tail
// (" -n"); returns when the viewer ends or the page stops it.
// `as_image`: take the file as a document image whatever it starts with, as
// quire web took it.
EMSCRIPTEN_KEEPALIVE void quire_run(const uint8_t* file, int size, int adapter, const char* command_tail,
                                    int as_image) {
    std::string error;
    std::vector<uint8_t> bytes(file, file + size);
    std::optional<quire::ViewerFile> input;
    if (as_image && size >= int(format::header_bytes)) input = quire::ViewerFile{std::move(bytes), {}, {}, false, false};
    else input = quire::read_viewer_file(bytes, &error);
    if (!input) {
        page_ended(1, 0, error.c_str());
        return;
    }
    emu::MachineConfig config;
    config.adapter = emu::Adapter(adapter);
    emu::Machine m(config);
    // The recorder would keep every access of a long session.
    m.recording = false;
    m.load(input->image, command_tail);

    Screen s;
    s.start_ms = page_clock_ms();
    s.start_ticks = m.ticks();
    m.on_key_wait = [&s](emu::Machine& machine) {
        show(s, machine);
        tell_waiting(s);
        int answer = page_take_key();
        if (answer == 0) answer = page_wait(-1);
        return take(answer, s, machine);
    };
    // With the idle pulse the viewer polls; each poll gives the page a few
    // milliseconds, so the picture and the clock move on.
    m.on_idle = [&s](emu::Machine& machine) {
        follow_clock(s, machine);
        show(s, machine);
        tell_waiting(s);
        int answer = page_take_key();
        if (answer == 0) answer = page_wait(10);
        return take(answer, s, machine);
    };
    emu::RunResult result;
    {
        quire::IdlePulseSetting pulse(input->idle_pulse);
        result = m.run(viewer_main);
    }
    show(s, m);
    // What the viewer printed on its way out (DOS would show it on the
    // console), and any access the guards saw.
    std::string message = m.console();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    for (char& c : message)
        if (c == '\n') c = ' ';
    if (m.violation_count() > 0)
        message += (message.empty() ? "" : "; ") + std::string("the viewer made ") +
                   std::to_string(m.violation_count()) + " access(es) outside its memory";
    page_ended(result.exited ? result.status : 0, result.stopped ? 1 : 0, message.c_str());
}

}  // extern "C"
