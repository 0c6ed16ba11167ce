// quire shot: screens and the key log of a scripted walk on every adapter,
// the exit key's screen, the idle pulse on the emulated clock, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/emu/machine.hpp"
#include "tests/tools/views_support.hpp"
#include "tools/commands/commands.hpp"
#include "tools/session/frame_output.hpp"
#include "tools/session/session.hpp"

namespace {

namespace fs = std::filesystem;
using views_test::make_image;
using views_test::numbered_lines;
using views_test::read_png;
using views_test::TempDir;

// Runs the command inside the test process and returns its exit status: 0 on success, 2 for a bad
// command line, 1 for an input file it cannot use.
int shot(const std::vector<std::string>& args) {
    return quire::run_command(quire::shot_command, args);
}

// Builds the path of screen i, counted from 0 and padded to three digits, so 42 gives
// screen_042.png. Even the longest int fits in the 32 bytes.
std::string screen(const fs::path& dir, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "screen_%03d.png", i);
    return (dir / name).string();
}

// 100 lines. Line 0 declares hot key z, line 1 has a green cell from x 56,
// line 2 a light red X, line 80 holds z's anchor and locks its pages to
// PgUp; no page that PgDn reaches from the top shows it.
std::vector<uint8_t> walk_image() {
    return make_image(numbered_lines(100, {{0, "~kz"}, {1, " ~b2  ~s"}, {2, " ~tcX"}, {80, "~qz~c3"}}), 100);
}

const char* walk_keys = "PgDn,Home,Home,F1,z,Home,Esc,a,PgUp,Esc,PgDn";

// One adapter with the size of its unscaled frame. A text row is 16 pixels high, and rows counts
// the whole rows less one for the status line: on the CGA 200 / 16 gives 12, so 11 are left for
// text.
struct AdapterCase {
    const char* name;
    int height;
    int rows;     // text rows with the status line
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AdapterCase. Without it a failing case would print the struct as raw bytes.
void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.name; }

const AdapterCase adapters[] = {
    {"hercules", 400, 24}, {"cga", 200, 11}, {"ega", 350, 20}, {"vga", 480, 29}};

// One log record as the exact text expected, field order and spacing included, because the log is
// compared as a string. The key is put in unescaped, so it must need no JSON escaping. A key that
// was not read has a shorter record, which the test writes out itself.
std::string line(const char* key, const char* outcome, int top, bool bell, int lock, int hot) {
    return std::string("{\"key\":\"") + key + "\",\"outcome\":\"" + outcome + "\",\"top_line\":" +
           std::to_string(top) + ",\"bell\":" + (bell ? "true" : "false") + ",\"key_lock\":" +
           std::to_string(lock) + ",\"hot_key_count\":" + std::to_string(hot) + "}\n";
}

class ShotWalk : public testing::TestWithParam<AdapterCase> {};

// Runs the walk through the command, then again through run_session, and holds the files of the
// first run to the frames of the second. The log is checked against a list worked out by hand.
TEST_P(ShotWalk, LogFollowsTheOutcomesAndScreensAreTheEmulatedFrames) {
    const AdapterCase a = GetParam();
    TempDir dir;
    views_test::write_file(dir.path / "doc.img", walk_image());
    // A screen from an earlier, longer run must not survive.
    fs::create_directories(dir.path / "out");
    // Number 42 lies beyond the screens this walk writes, so the file can go only if the command
    // deletes it, not by being overwritten.
    views_test::write_file(screen(dir.path / "out", 42), {1, 2, 3});

    ASSERT_EQ(shot({(dir.path / "doc.img").string(), "--adapter", a.name, "--keys", walk_keys, "--out",
                    (dir.path / "out").string(), "--log", (dir.path / "log.jsonl").string()}),
              0);

    const int r = a.rows;
    const std::string expected = line("PgDn", "accepted", r, false, 0, 0) +
                                 line("Home", "accepted", 0, false, 0, 1) +
                                 line("Home", "refused", 0, true, 0, 1) +     // at the top
                                 line("F1", "refused", 0, true, 0, 1) +       // no hot key 00h
                                 line("z", "accepted", 80, false, 3, 0) +     // hot key to its anchor
                                 line("Home", "ignored", 80, false, 3, 0) +   // held back by ~c3
                                 line("Esc", "ignored", 80, false, 3, 0) +
                                 line("a", "refused", 80, true, 3, 0) +       // a letter still rings
                                 line("PgUp", "accepted", 80 - r, false, 0, 0) +
                                 line("Esc", "exit", 80 - r, false, 0, 0) +
                                 "{\"key\":\"PgDn\",\"outcome\":\"not_read\"}\n";
    EXPECT_EQ(views_test::read_text(dir.path / "log.jsonl"), expected);

    // One screen after the first page and one per key read, Esc included.
    const quire::SessionResult session =
        quire::run_session(walk_image(), *emu::parse_keys(walk_keys), {*emu::parse_adapter(a.name)});
    // The first page and ten keys read make 11. This has to be an assertion that stops the test,
    // since the loop below indexes the screens up to 10.
    ASSERT_EQ(session.screens.size(), 11u);
    // Numbers start at 0, so the last screen is 010 and the unread PgDn must leave no 011.
    EXPECT_FALSE(fs::exists(screen(dir.path / "out", 11)));
    EXPECT_FALSE(fs::exists(screen(dir.path / "out", 42)));
    const quire::FramePalette palette = quire::frame_palette(*emu::parse_adapter(a.name));
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(screen(dir.path / "out", i));
        const views_test::Png png = read_png(screen(dir.path / "out", i));
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, 640);
        EXPECT_EQ(png.height, a.height);
        EXPECT_EQ(png.palette_size, 16);
        // Compares only the green byte, and only from entry 2 on. Entry 1 is checked for the
        // Hercules in the next test.
        for (int c = 2; c < 16; ++c) EXPECT_EQ(png.palette[c][1], palette[size_t(c)].g) << "palette entry " << c;
        // Both sides hold palette indices, not colours, so the file must keep the frame's own
        // numbering.
        EXPECT_EQ(png.pixels, session.screens[size_t(i)].pixels);
    }
}

// The adapter's name becomes the end of the test's name. GoogleTest needs these to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Adapters, ShotWalk, testing::ValuesIn(adapters),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Shot, PaletteIndexIsTheColourNumber) {
    TempDir dir;
    views_test::write_file(dir.path / "doc.img", walk_image());
    for (const char* adapter : {"ega", "vga", "hercules", "cga"}) {
        SCOPED_TRACE(adapter);
        const fs::path out = dir.path / adapter;
        // Without --keys the run still writes the first page, as screen 000.
        ASSERT_EQ(shot({(dir.path / "doc.img").string(), "--adapter", adapter, "--out", out.string()}), 0);
        const views_test::Png png = read_png(screen(out, 0));
        ASSERT_TRUE(png.ok);
        const std::set<uint8_t> used(png.pixels.begin(), png.pixels.end());
        if (std::string(adapter) == "ega" || std::string(adapter) == "vga") {
            // Cells are 8 by 16 pixels, so x 60 is in column 7 and y 24 in row 1.
            EXPECT_EQ(png.at(60, 24), 2);        // the "~b2" cell of line 1
            EXPECT_EQ(png.at(620, 8), 0);        // the indicator in pulse colour 0
            EXPECT_TRUE(used.count(12));         // the "~tc" text of line 2
        } else {
            // With 0 known to be one of the two values, the other is the lit one. Its number is
            // pinned only for the Hercules, below.
            EXPECT_EQ(used.size(), 2u);          // dark and lit only
            EXPECT_TRUE(used.count(0));
            EXPECT_NE(png.at(60, 24), 0);        // a coloured background is lit
        }
        if (std::string(adapter) == "hercules") {
            EXPECT_TRUE(used.count(1));
            EXPECT_EQ(png.palette[1][0], 0xFF);  // lit Hercules pixels are white
        }
    }
}

// Two keys give three screens: the first page, the page after PgDn, and the one Esc leaves, which
// must match the page before it pixel for pixel.
TEST(Shot, ExitKeyKeepsTheLastPageAndHideSwitchReachesTheViewer) {
    TempDir dir;
    views_test::write_file(dir.path / "doc.img", walk_image());
    ASSERT_EQ(shot({(dir.path / "doc.img").string(), "-n", "--keys", "PgDn,Esc", "--out", (dir.path / "out").string(),
                    "--log", (dir.path / "log").string()}),
              0);
    // -n: 30 rows on VGA, so PgDn goes to line 30.
    EXPECT_NE(views_test::read_text(dir.path / "log").find("\"top_line\":30,"), std::string::npos);
    const auto after_pgdn = read_png(screen(dir.path / "out", 1));
    const auto after_esc = read_png(screen(dir.path / "out", 2));
    ASSERT_TRUE(after_pgdn.ok && after_esc.ok);
    EXPECT_EQ(after_esc.pixels, after_pgdn.pixels);
    EXPECT_FALSE(fs::exists(screen(dir.path / "out", 3)));
}

// The indicator's colour on each screen of a run of an EXE.
std::vector<uint8_t> indicator_colours(const fs::path& exe, const fs::path& out) {
    // F1 and Home do not move a short document without hot keys from its first page, so the
    // screens can be compared at one pixel. EXPECT is used because ASSERT cannot return from a
    // function that gives back a value.
    EXPECT_EQ(shot({exe.string(), "--keys", "F1,F1,F1,F1,Home", "--out", out.string()}), 0);
    std::vector<uint8_t> colours;
    for (int i = 0; i < 6; ++i) {
        const auto png = read_png(screen(out, i));
        // 0xFF is outside the 16 palette entries, so an unreadable screen cannot pass for a
        // colour.
        colours.push_back(png.ok ? png.at(620, 8) : 0xFF);
    }
    return colours;
}

TEST(Shot, IdlePulseOfAnExeRunsOnTheEmulatedClock) {
    TempDir dir;
    // Both EXEs carry this same image and differ only in the flag given to make_exe, so a
    // difference in the indicator comes from that flag.
    const auto image = make_image(numbered_lines(3), 3);
    views_test::write_file(dir.path / "PULSE.EXE", views_test::make_exe(image, true));
    views_test::write_file(dir.path / "PLAIN.EXE", views_test::make_exe(image, false));

    const auto first = indicator_colours(dir.path / "PULSE.EXE", dir.path / "a");
    const auto second = indicator_colours(dir.path / "PULSE.EXE", dir.path / "b");
    // Two runs of one EXE must give the same colours at the same keys, which a pulse tied to the
    // host's clock could not promise.
    EXPECT_EQ(first, second);                         // deterministic
    EXPECT_GT(std::set<uint8_t>(first.begin(), first.end()).size(), 1u) << "the indicator never changed";
    EXPECT_EQ(indicator_colours(dir.path / "PLAIN.EXE", dir.path / "c"), std::vector<uint8_t>(6, 0));
}

// Mistakes in the arguments return 2, and files that are missing or are not usable documents
// return 1.
TEST(Shot, BadInputIsRefusedWithItsStatus) {
    TempDir dir;
    const std::string img = (dir.path / "doc.img").string();
    views_test::write_file(img, walk_image());
    views_test::write_file(dir.path / "short.img", {1, 0});
    // Begins with the MZ signature of a DOS EXE but holds no document.
    views_test::write_file(dir.path / "other.exe", {'M', 'Z', 0, 0, 1, 0, 0, 0});
    const std::string out = (dir.path / "out").string();
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{img}, 2},                                             // no --out
        {{img, "--out"}, 2},                                    // --out without its value
        {{img, "--out", out, "--adapter", "mda"}, 2},
        {{img, "--out", out, "--keys", "PgDn,Pgdown"}, 2},
        {{img, "--out", out, "--keys", "PgDn,"}, 2},
        {{img, img, "--out", out}, 2},
        {{img, "--out", out, "--frobnicate"}, 2},
        {{(dir.path / "missing.img").string(), "--out", out}, 1},
        {{(dir.path / "short.img").string(), "--out", out}, 1},
        {{(dir.path / "other.exe").string(), "--out", out}, 1},
    };
    for (const Case& c : cases) {
        // Joined only to name the failing case in the message.
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(shot(c.args), c.status) << joined;
    }
    // The cases that give a folder all give this one, so a single look at the end covers them.
    EXPECT_FALSE(fs::exists(out + "/screen_000.png"));
}

// --scale N repeats every pixel N times; --aspect shows each adapter at
// the monitor's 4:3, 640x480 times N, rows taken from the nearest source row.
TEST(Shot, ScaleAndAspectSizeEveryAdapter) {
    TempDir dir;
    views_test::write_file(dir.path / "doc.img", walk_image());
    for (const AdapterCase& c : adapters) {
        SCOPED_TRACE(c.name);
        // The unscaled shot is the reference from which the expected pixels of the larger ones are
        // worked out.
        const fs::path native = dir.path / c.name / "native";
        ASSERT_EQ(shot({(dir.path / "doc.img").string(), "--adapter", c.name, "--out", native.string()}), 0);
        const views_test::Png one = read_png(screen(native, 0));
        ASSERT_TRUE(one.ok);
        struct Size {
            std::vector<std::string> options;
            int scale, width, height;
        } sizes[] = {{{"--scale", "2", "--aspect"}, 2, 1280, 960},
                     {{"--scale", "3"}, 3, 1920, 3 * c.height},
                     {{"--aspect"}, 1, 640, 480}};
        for (const Size& size : sizes) {
            // The three widths differ, so the width alone keeps the folders apart.
            const fs::path out = dir.path / c.name / std::to_string(size.width);
            std::vector<std::string> args{(dir.path / "doc.img").string(), "--adapter", c.name, "--out", out.string()};
            args.insert(args.end(), size.options.begin(), size.options.end());
            ASSERT_EQ(shot(args), 0);
            const views_test::Png png = read_png(screen(out, 0));
            ASSERT_TRUE(png.ok);
            EXPECT_EQ(png.width, size.width);
            EXPECT_EQ(png.height, size.height);
            // Mismatches are counted and checked once, since a check per pixel could report
            // millions of failures. Source rows round down: on the CGA at 960 rows, y 4 gives 4 *
            // 200 / 960 = 0, y 5 gives 1 and y 959 gives 199, the last row.
            int wrong = 0;
            for (int y = 0; y < png.height; ++y)
                for (int x = 0; x < png.width; ++x)
                    wrong += png.at(x, y) != one.at(x / size.scale, int(int64_t(y) * c.height / png.height));
            EXPECT_EQ(wrong, 0);
        }
    }
    const std::string img = (dir.path / "doc.img").string(), out = (dir.path / "bad").string();
    // A refused scale returns 2, like the other mistakes in the arguments.
    for (const char* scale : {"0", "9", "2x", ""}) EXPECT_EQ(shot({img, "--out", out, "--scale", scale}), 2) << scale;
}

#ifdef QUIRE_TOOL
// The command as the quire tool offers it.
TEST(Shot, RunsFromTheQuireTool) {
    TempDir dir;
    views_test::write_file(dir.path / "doc.img", walk_image());
    std::string output;
    // Runs the built program as a separate process. The environment entry turns off the leak check
    // of an AddressSanitizer build, which could otherwise change the exit status.
    EXPECT_EQ(views_test::run({QUIRE_TOOL, "shot", (dir.path / "doc.img").string(), "--adapter", "cga", "--keys",
                               "PgDn,Esc", "--out", (dir.path / "out").string()},
                              {"ASAN_OPTIONS=detect_leaks=0"}, &output),
              0)
        << output;
    // Screen 002 is the one after Esc, so its presence shows that both keys were handled.
    EXPECT_TRUE(read_png(screen(dir.path / "out", 2)).ok);
}
#endif

}  // namespace
