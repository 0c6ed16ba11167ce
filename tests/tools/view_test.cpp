// quire view: the keyboard mapping and the scaling on their own, then the
// window itself under X: keys sent with xdotool, the window's pixels read
// back and compared with the screens of quire shot for the same keys.
#include <SDL_keyboard.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "platform/emu/machine.hpp"
#include "tests/tools/views_support.hpp"
#include "tests/tools/views_x11.hpp"
#include "tools/session/frame_output.hpp"
#include "tools/session/view_keys.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using views_test::TempDir;

TEST(ViewKeys, KeysWithoutTextGiveTheirBiosValues) {
    struct Case {
        SDL_Scancode scancode;
        uint16_t modifiers;
        int bios;     // -1: no key
    } cases[] = {
        {SDL_SCANCODE_ESCAPE, 0, 0x011B},      {SDL_SCANCODE_HOME, 0, 0x4700},
        {SDL_SCANCODE_UP, 0, 0x4800},          {SDL_SCANCODE_PAGEUP, 0, 0x4900},
        {SDL_SCANCODE_END, 0, 0x4F00},         {SDL_SCANCODE_DOWN, 0, 0x5000},
        {SDL_SCANCODE_PAGEDOWN, 0, 0x5100},    {SDL_SCANCODE_F1, 0, 0x3B00},
        {SDL_SCANCODE_F10, 0, 0x4400},         {SDL_SCANCODE_RETURN, 0, 0x1C0D},
        {SDL_SCANCODE_KP_7, 0, 0x4700},        {SDL_SCANCODE_KP_3, 0, 0x5100},
        {SDL_SCANCODE_KP_8, KMOD_SHIFT, 0x4800},
        {SDL_SCANCODE_KP_7, KMOD_NUM, -1},     // a digit then, which comes as text
        {SDL_SCANCODE_A, 0, -1},               // letters come as text
        {SDL_SCANCODE_F11, 0, -1},             // the PC BIOS service has none
    };
    for (const Case& c : cases) {
        const auto key = quire::bios_key_for(c.scancode, c.modifiers);
        EXPECT_EQ(key ? int(*key) : -1, c.bios) << SDL_GetScancodeName(c.scancode) << " mod " << c.modifiers;
    }
}

TEST(ViewKeys, TextGivesOneKeyPerPrintableCharacter) {
    EXPECT_EQ(quire::bios_keys_for_text("aZ7 ,~"),
              (std::vector<uint16_t>{0x1E61, 0x2C5A, 0x0837, 0x3920, 0x332C, 0x297E}));
    EXPECT_TRUE(quire::bios_keys_for_text("\xC3\xA9\t").empty());   // é and a tab
}

TEST(ViewGeometry, EveryAdapterIsShownAtFourToThreeOrDoubledLines) {
    struct Case {
        emu::Adapter adapter;
        int scale, width, height, last_source_row;
    } cases[] = {
        {emu::Adapter::vga, 1, 640, 480, 479},    {emu::Adapter::vga, 2, 1280, 960, 479},
        {emu::Adapter::cga, 1, 640, 400, 199},    {emu::Adapter::cga, 3, 1920, 1200, 199},
        {emu::Adapter::ega, 1, 640, 480, 349},    {emu::Adapter::hercules, 2, 1280, 960, 399},
    };
    for (const Case& c : cases) {
        const quire::ViewGeometry g = quire::view_geometry(c.adapter, c.scale);
        SCOPED_TRACE(emu::adapter_name(c.adapter));
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(quire::source_row(g, 0), 0);
        EXPECT_EQ(quire::source_row(g, g.height - 1), c.last_source_row);
        // Every source row is shown, none skipped.
        std::set<int> rows;
        for (int y = 0; y < g.height; ++y) rows.insert(quire::source_row(g, y));
        EXPECT_EQ(int(rows.size()), c.last_source_row + 1);
    }
    EXPECT_EQ(quire::fitting_scale(emu::Adapter::vga, 1280, 1024), 2);
    EXPECT_EQ(quire::fitting_scale(emu::Adapter::cga, 1920, 1200), 3);
    EXPECT_EQ(quire::fitting_scale(emu::Adapter::vga, 800, 400), 1);
}

TEST(ViewGeometry, ScaledPixelsUseThePaletteAndInvertForTheBell) {
    emu::Frame frame{640, 200, std::vector<uint8_t>(640 * 200, 0), true};
    frame.pixels[199 * 640 + 639] = 4;
    frame.pixels[0] = 1;
    const quire::ViewGeometry cga = quire::view_geometry(emu::Adapter::cga, 2);
    std::vector<uint32_t> out;
    quire::scale_frame(frame, cga, false, out);
    ASSERT_EQ(out.size(), size_t(1280 * 800));
    const uint32_t red_rgb = quire::xrgb(quire::frame_palette(emu::Adapter::cga)[4]);
    for (int y = 796; y < 800; ++y)
        for (int x = 1278; x < 1280; ++x) EXPECT_EQ(out[size_t(y) * 1280 + size_t(x)], red_rgb);
    EXPECT_EQ(out[795 * 1280 + 1279], 0u);
    quire::scale_frame(frame, cga, true, out);
    EXPECT_EQ(out[799 * 1280 + 1279], red_rgb ^ 0xFFFFFF);
    EXPECT_EQ(out[400 * 1280], 0xFFFFFFu);

    emu::Frame herc{640, 400, std::vector<uint8_t>(640 * 400, 1), true};
    quire::scale_frame(herc, quire::view_geometry(emu::Adapter::hercules, 1), false, out);
    EXPECT_EQ(out[0], 0xFFFFFFu);
    emu::Frame text_mode;
    quire::scale_frame(text_mode, quire::view_geometry(emu::Adapter::vga, 1), false, out);
    EXPECT_EQ(out, std::vector<uint32_t>(640 * 480, 0));
}

// --- the window -------------------------------------------------------------

class ViewWindow : public testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "DISPLAY is not set";
        ASSERT_TRUE(x_.ok()) << "cannot open display " << display;
        std::string where;
        ASSERT_EQ(views_test::run({"/bin/sh", "-c", "command -v xdotool"}, {}, &where), 0) << "xdotool is not installed";
    }
    void TearDown() override {
        if (pid_ > 0) views_test::wait_for(pid_, 0);   // kills a viewer left running
    }

    // Starts quire view and waits for its window, found by its title.
    void start(const fs::path& file, const std::string& adapter, const std::string& scale) {
        title_ = file.filename().string() + " (" + adapter + ")";
        pid_ = views_test::spawn({QUIRE_TOOL, "view", file.string(), "--adapter", adapter, "--scale", scale},
                                 {"ASAN_OPTIONS=detect_leaks=0", "SDL_AUDIODRIVER=dummy"},
                                 (dir_.path / "view.log").string());
        ASSERT_GT(pid_, 0);
        std::string pattern = "^";
        for (char ch : title_) {
            if (ch == '(' || ch == ')' || ch == '.') pattern += '\\';
            pattern += ch;
        }
        pattern += "$";
        for (int i = 0; i < 200 && !window_; ++i) {
            std::string found;
            views_test::run({"xdotool", "search", "--name", pattern}, {}, &found);
            window_ = std::strtoul(found.c_str(), nullptr, 10);
            if (!window_) std::this_thread::sleep_for(50ms);
        }
        ASSERT_NE(window_, 0u) << "no window titled " << title_ << "; quire view said: "
                               << views_test::read_text(dir_.path / "view.log");
    }

    void keys(const std::vector<std::string>& names) {
        // Sent to the window itself: tests running side by side on one
        // display would otherwise take each other's focus.
        std::vector<std::string> args{"xdotool", "key", "--window", std::to_string(window_), "--delay", "30"};
        args.insert(args.end(), names.begin(), names.end());
        ASSERT_EQ(views_test::run(args), 0);
    }

    // The window's pixels as colour numbers, read back at the first window
    // pixel of each emulated pixel; -1 where no palette colour matches.
    // A window of another size shows the picture centred in it.
    std::vector<int> window_colours(emu::Adapter adapter, int scale, int& width, int& height, int window_width = 0,
                                    int window_height = 0) {
        views_test::WindowPixels shot;
        std::vector<int> colours;
        if (!x_.grab(window_, shot)) return colours;
        width = shot.width;
        height = shot.height;
        const quire::ViewGeometry g = quire::view_geometry(adapter, scale);
        if (width != (window_width ? window_width : g.width) || height != (window_height ? window_height : g.height))
            return colours;
        const int left = (width - g.width) / 2, top = (height - g.height) / 2;
        std::vector<int> first_row(size_t(g.source_height), -1);
        for (int y = g.height - 1; y >= 0; --y) first_row[size_t(quire::source_row(g, y))] = y;
        uint32_t rgb[16];
        const quire::FramePalette palette = quire::frame_palette(adapter);
        for (int c = 0; c < 16; ++c) rgb[c] = quire::xrgb(palette[size_t(c)]);
        for (int sy = 0; sy < g.source_height; ++sy)
            for (int sx = 0; sx < g.source_width; ++sx) {
                const uint32_t p = shot.at(left + sx * scale, top + first_row[size_t(sy)]);
                int colour = -1;
                for (int c = 0; c < 16 && colour < 0; ++c)
                    if (rgb[c] == p) colour = c;
                colours.push_back(colour);
            }
        return colours;
    }

    // Waits until the window shows `expected` (up to a few seconds).
    void expect_shows(const views_test::Png& expected, emu::Adapter adapter, int scale, int window_width = 0,
                      int window_height = 0) {
        ASSERT_TRUE(expected.ok);
        const std::vector<int> want(expected.pixels.begin(), expected.pixels.end());
        int width = 0, height = 0;
        std::vector<int> got;
        for (int i = 0; i < 100; ++i) {
            got = window_colours(adapter, scale, width, height, window_width, window_height);
            if (got == want) return;
            std::this_thread::sleep_for(50ms);
        }
        const quire::ViewGeometry g = quire::view_geometry(adapter, scale);
        ASSERT_EQ(width, window_width ? window_width : g.width);
        ASSERT_EQ(height, window_height ? window_height : g.height);
        size_t differ = 0;
        for (size_t i = 0; i < got.size() && i < want.size(); ++i) differ += got[i] != want[i];
        FAIL() << differ << " pixels differ from the shot screen";
    }

    int exit_status() {
        const int status = views_test::wait_for(pid_, 20);
        pid_ = -1;
        return status;
    }

    // Window titles name the file: a name of this process alone keeps
    // tests that run side by side apart.
    fs::path unique(const std::string& stem, const std::string& extension) const {
        return dir_.path / (stem + std::to_string(getpid()) + extension);
    }

    views_test::Png shot_screen(const fs::path& file, const std::string& adapter, const std::string& keys,
                                int index) {
        const fs::path out = dir_.path / ("shot-" + adapter);
        std::string output;
        EXPECT_EQ(views_test::run({QUIRE_TOOL, "shot", file.string(), "--adapter", adapter, "--keys", keys, "--out",
                                   out.string()},
                                  {"ASAN_OPTIONS=detect_leaks=0"}, &output),
                  0)
            << output;
        char name[32];
        std::snprintf(name, sizeof name, "screen_%03d.png", index);
        return views_test::read_png(out / name);
    }

    TempDir dir_;
    views_test::XConnection x_;
    int pid_ = -1;
    unsigned long window_ = 0;
    std::string title_;
};

struct WindowCase {
    const char* adapter;
    int scale;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.adapter << " at scale " << c.scale; }

class ViewOnAdapter : public ViewWindow, public testing::WithParamInterface<WindowCase> {};

// 60 lines; line 0 declares hot key z, whose anchor is line 40.
std::vector<uint8_t> document() {
    return views_test::make_image(
        views_test::numbered_lines(60, {{0, "~kz ~b4~te colour"}, {40, "~qz ~t3anchor"}}), 60);
}

TEST_P(ViewOnAdapter, ShowsWhatShotShowsForTheSameKeysAndExitsAfterEsc) {
    const WindowCase c = GetParam();
    const emu::Adapter adapter = *emu::parse_adapter(c.adapter);
    const fs::path file = unique("DOC", ".IMG");
    views_test::write_file(file, document());

    start(file, c.adapter, std::to_string(c.scale));
    if (HasFatalFailure()) return;
    expect_shows(shot_screen(file, c.adapter, "", 0), adapter, c.scale);
    // PgDn from the keypad and Down leave line 0; Home brings back its hot
    // key z, typed as text, which jumps to the anchor.
    keys({"KP_Next", "Down", "Home", "z"});
    expect_shows(shot_screen(file, c.adapter, "PgDn,Down,Home,z", 4), adapter, c.scale);
    // Refused at the top after PgUp, Home: the notice and the bell.
    keys({"Prior", "Home", "Home"});
    expect_shows(shot_screen(file, c.adapter, "PgDn,Down,Home,z,PgUp,Home,Home", 7), adapter, c.scale);
    keys({"Escape"});
    EXPECT_EQ(exit_status(), 0) << views_test::read_text(dir_.path / "view.log");
}

INSTANTIATE_TEST_SUITE_P(Adapters, ViewOnAdapter,
                         testing::Values(WindowCase{"hercules", 1}, WindowCase{"cga", 1}, WindowCase{"ega", 2},
                                         WindowCase{"vga", 1}),
                         [](const auto& info) { return std::string(info.param.adapter); });

// A window made larger shows the picture at the largest whole scale that
// fits, centred; made smaller again, at the scale that still fits.
TEST_F(ViewWindow, TakesANewSizeAndScalesByAWholeFactor) {
    const fs::path file = unique("SIZE", ".IMG");
    views_test::write_file(file, document());
    start(file, "cga", "1");
    if (HasFatalFailure()) return;
    const views_test::Png first = shot_screen(file, "cga", "", 0);
    expect_shows(first, emu::Adapter::cga, 1);
    struct Size {
        int width, height, scale;
    } sizes[] = {{1280, 1000, 2}, {1000, 700, 1}, {700, 420, 1}};
    // At the top left: the display (1280x1024 under with-xvfb) must hold it
    // whole for its pixels to be read.
    ASSERT_EQ(views_test::run({"xdotool", "windowmove", std::to_string(window_), "0", "0"}), 0);
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ASSERT_EQ(views_test::run({"xdotool", "windowsize", std::to_string(window_), std::to_string(size.width),
                                   std::to_string(size.height)}),
                  0);
        expect_shows(first, emu::Adapter::cga, size.scale, size.width, size.height);
    }
    // Keys still reach the viewer in the new size.
    keys({"Next"});
    expect_shows(shot_screen(file, "cga", "PgDn", 1), emu::Adapter::cga, 1, 700, 420);
    keys({"Escape"});
    EXPECT_EQ(exit_status(), 0) << views_test::read_text(dir_.path / "view.log");
}

TEST_F(ViewWindow, ClosingTheWindowEndsCleanly) {
    const fs::path file = unique("DOC", ".IMG");
    views_test::write_file(file, document());
    start(file, "vga", "1");
    if (HasFatalFailure()) return;
    expect_shows(shot_screen(file, "vga", "", 0), emu::Adapter::vga, 1);
    x_.request_close(window_);
    EXPECT_EQ(exit_status(), 0) << views_test::read_text(dir_.path / "view.log");
}

TEST_F(ViewWindow, IdlePulseFollowsRealTime) {
    const fs::path file = unique("PULSE", ".EXE");
    views_test::write_file(file, views_test::make_exe(document(), true));
    start(file, "vga", "1");
    if (HasFatalFailure()) return;
    // The indicator at the top right takes its colours in turn, one step
    // every two ticks (about 110 ms).
    std::set<unsigned long> seen;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (seen.size() < 3 && std::chrono::steady_clock::now() < end) {
        views_test::WindowPixels pixel;
        if (x_.grab(window_, pixel, 620, 8, 1, 1)) seen.insert(pixel.at(0, 0));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(seen.size(), 3u) << "the indicator did not pulse";
    keys({"Escape"});
    EXPECT_EQ(exit_status(), 0) << views_test::read_text(dir_.path / "view.log");
}

}  // namespace
