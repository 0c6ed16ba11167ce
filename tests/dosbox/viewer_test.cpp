// The real viewer EXE in DOSBox against the same image on the emulated PC:
// every screen, the exit status and the mode left behind.
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <ostream>

#include "platform/emu/machine.hpp"
#include "tests/dosbox/document.hpp"
#include "tests/dosbox/script.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "tools/session/session.hpp"
#include "viewer/viewer.hpp"

namespace dosbox {
namespace {

// The two viewers: the C++ build for the 80386 and the 8086 viewer. Each
// runs every case; both are held to the same emulated screens.
enum class Build { i386, i8086 };

const char* build_name(Build build) { return build == Build::i8086 ? "8086" : "386"; }

std::vector<uint8_t> viewer_binary(Build build) {
    if (build == Build::i8086)
        return {quire_viewer86_binary, quire_viewer86_binary + quire_viewer86_binary_size};
    return {quire_viewer_binary, quire_viewer_binary + quire_viewer_binary_size};
}

std::vector<uint8_t> viewer_exe(const std::vector<uint8_t>& image, Build build) {
    exe::ExeParts parts;
    parts.image = image;
    parts.viewer = viewer_binary(build);
    std::string error;
    auto file = exe::write_exe(parts, &error);
    EXPECT_FALSE(file.empty()) << error;
    return file;
}

// The frames of the emulated PC at each key wait, the keys fed one by one.
struct Emulated {
    std::vector<emu::Frame> screens;
    emu::RunResult result;
    uint8_t mode_after = 0;
    std::string console;
};

// The same runner as quire shot: the screens after the first page and after
// every key up to the one that ends the viewer, which leaves no page.
Emulated run_emulated(emu::Adapter adapter, const std::vector<uint8_t>& image,
                      const std::string& tail, const std::vector<std::string>& keys) {
    std::vector<uint16_t> codes;
    for (const std::string& name : keys) {
        auto key = emu::key_by_name(name);
        EXPECT_TRUE(key) << "unknown key name " << name;
        if (!key) break;
        codes.push_back(*key);
    }
    quire::SessionOptions options;
    options.adapter = adapter;
    options.command_tail = tail;
    quire::SessionResult session = quire::run_session(image, codes, options);
    Emulated out;
    out.screens = session.screens;
    if (!session.steps.empty() && session.steps.back().outcome == quire::KeyStep::exit &&
        !out.screens.empty())
        out.screens.pop_back();
    out.result = session.run;
    out.mode_after = session.final_video_mode;
    out.console = session.console;
    return out;
}

// The emulated run went through every key and ended on the last one, with
// one key wait before each key.
::testing::AssertionResult ended_on_last_key(const Emulated& run, size_t keys) {
    if (run.result.exited && run.screens.size() == keys && run.result.status == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the emulated viewer did not end with status 0 on the last key: " << run.screens.size()
           << " key waits for " << keys << " keys" << (run.result.stopped ? ", stopped" : "")
           << ", status " << run.result.status << "\n" << run.console;
}

struct ViewerRun {
    emu::Adapter adapter;
    const char* arguments;   // command tail, as typed after the name
    const char* keys;
    const char* name;
    Build build = Build::i386;
};

void PrintTo(const ViewerRun& run, std::ostream* out) {
    *out << build_name(run.build) << " viewer, " << machine_type(run.adapter) << " tail \"" << run.arguments
         << "\" keys " << run.keys;
}

// One machine type and viewer as a test parameter, printed by name.
struct OnMachine {
    emu::Adapter adapter;
    Build build = Build::i386;
};
void PrintTo(const OnMachine& m, std::ostream* out) {
    *out << build_name(m.build) << " viewer, " << machine_type(m.adapter);
}
const auto every_machine = ::testing::Values(
    OnMachine{emu::Adapter::vga}, OnMachine{emu::Adapter::ega}, OnMachine{emu::Adapter::cga},
    OnMachine{emu::Adapter::hercules}, OnMachine{emu::Adapter::vga, Build::i8086},
    OnMachine{emu::Adapter::ega, Build::i8086}, OnMachine{emu::Adapter::cga, Build::i8086},
    OnMachine{emu::Adapter::hercules, Build::i8086});
std::string machine_name(const ::testing::TestParamInfo<OnMachine>& info) {
    return std::string(machine_type(info.param.adapter)) + (info.param.build == Build::i8086 ? "_8086" : "");
}

class Viewer : public ::testing::TestWithParam<ViewerRun> {};

TEST_P(Viewer, EveryScreenAsOnTheEmulatedPc) {
    if (no_display()) GTEST_SKIP() << "DISPLAY is not set: no X display to run DOSBox on";
    const ViewerRun& run = GetParam();
    auto keys = split_keys(run.keys);
    ASSERT_TRUE(keys) << run.keys;
    const auto image = sample_image();
    const std::string tail = *run.arguments ? std::string(" ") + run.arguments : "";

    Emulated emulated = run_emulated(run.adapter, image, tail, *keys);
    ASSERT_TRUE(ended_on_last_key(emulated, keys->size()));
    const int start_mode = run.adapter == emu::Adapter::hercules ? 7 : 3;
    ASSERT_EQ(emulated.mode_after, start_mode);
    for (const auto& screen : emulated.screens) ASSERT_TRUE(screen.graphics);
    // The switch as the screens show it: the status line spans the whole
    // width of the bottom row, no text line reaches its right end.
    const bool hidden = tail.size() >= 3 && tail[0] == ' ' && tail[2] == 'n';
    const emu::Frame& first = emulated.screens.front();
    const int status_y = 16 * ((first.height - 16) / 16);
    EXPECT_EQ(first.at(first.width - 1, status_y + 8) != 0, !hidden) << "status line shown";

    SessionOptions options;
    options.adapter = run.adapter;
    options.program = viewer_exe(image, run.build);
    options.program_name = "SAMPLE.EXE";
    options.arguments = tail;
    run_script(options, emulated.screens, *keys, 0, start_mode);
}

// Through both ends (a PgDn refused at the end, an Up at the top), the
// arrows, a function key that is no hot key, a hot key onto a page whose
// lock drops Home and Esc and admits PgDn, and a hot key back.
constexpr const char* tour = "PgDn,Down,End,PgDn,Up,PgUp,Home,Up,F1,a,Home,Esc,PgDn,b,Esc";

INSTANTIATE_TEST_SUITE_P(
    Machines, Viewer,
    ::testing::Values(ViewerRun{emu::Adapter::vga, "", tour, "vgaonly"}, ViewerRun{emu::Adapter::ega, "", tour, "ega"},
                      ViewerRun{emu::Adapter::cga, "", tour, "cga"}, ViewerRun{emu::Adapter::hercules, "", tour, "hercules"},
                      ViewerRun{emu::Adapter::vga, "-n", tour, "vgaonly_switch_n"}, ViewerRun{emu::Adapter::ega, "/n", tour, "ega_switch_n"},
                      ViewerRun{emu::Adapter::cga, "-nx", tour, "cga_switch_nx"}, ViewerRun{emu::Adapter::hercules, "-n", tour, "hercules_switch_n"},
                      // Not the switch: the status line stays.
                      ViewerRun{emu::Adapter::vga, "-N -n", "PgDn,Esc", "vgaonly_not_the_switch"},
                      ViewerRun{emu::Adapter::vga, "", tour, "vgaonly_8086", Build::i8086},
                      ViewerRun{emu::Adapter::ega, "", tour, "ega_8086", Build::i8086},
                      ViewerRun{emu::Adapter::cga, "", tour, "cga_8086", Build::i8086},
                      ViewerRun{emu::Adapter::hercules, "", tour, "hercules_8086", Build::i8086},
                      ViewerRun{emu::Adapter::vga, "-n", tour, "vgaonly_switch_n_8086", Build::i8086},
                      ViewerRun{emu::Adapter::ega, "/n", tour, "ega_switch_n_8086", Build::i8086},
                      ViewerRun{emu::Adapter::cga, "-nx", tour, "cga_switch_nx_8086", Build::i8086},
                      ViewerRun{emu::Adapter::hercules, "-n", tour, "hercules_switch_n_8086", Build::i8086},
                      ViewerRun{emu::Adapter::vga, "-N -n", "PgDn,Esc", "vgaonly_not_the_switch_8086",
                                Build::i8086}),
    [](const auto& info) { return std::string(info.param.name); });

#if defined(QUIRE_MANUAL_EXE) || defined(QUIRE_README_EXE)
// An EXE the build packed, read whole and split into its parts; for the
// other viewer than the one it holds, written again around that viewer
// with its image, options and trailer.
void read_built_exe(const char* path, std::vector<uint8_t>& file, std::optional<exe::ExeParts>& parts,
                    Build build) {
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << path;
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::string error;
    parts = exe::read_exe(file, &error);
    ASSERT_TRUE(parts) << path << ": " << error;
    if (parts->viewer != viewer_binary(build)) {
        parts->viewer = viewer_binary(build);
        file = exe::write_exe(*parts, &error);
        ASSERT_FALSE(file.empty()) << error;
    }
}
#endif

#ifdef QUIRE_MANUAL_EXE
// The built-in manual exactly as the build packs it.
class Manual : public ::testing::TestWithParam<OnMachine> {};

TEST_P(Manual, ShippedExeAsOnTheEmulatedPc) {
    if (no_display()) GTEST_SKIP() << "DISPLAY is not set: no X display to run DOSBox on";
    const emu::Adapter adapter = GetParam().adapter;
    std::vector<uint8_t> file;
    std::optional<exe::ExeParts> parts;
    ASSERT_NO_FATAL_FAILURE(read_built_exe(QUIRE_MANUAL_EXE, file, parts, GetParam().build));
    ASSERT_FALSE(parts->idle_pulse) << "a pulsing indicator never gives a settled screen";
    // The contents' hot keys, 0 back from the sections, the locked section
    // 7 dropping Esc and admitting PgDn, then both ends.
    auto keys = split_keys("1,0,3,0,8,0,7,Esc,PgDn,End,Home,Esc");
    ASSERT_TRUE(keys);
    // With the status line and without it.
    for (const std::string tail : {"", " -n"}) {
        SCOPED_TRACE("command tail \"" + tail + "\"");
        Emulated emulated = run_emulated(adapter, parts->image, tail, *keys);
        ASSERT_TRUE(ended_on_last_key(emulated, keys->size()));

        SessionOptions options;
        options.adapter = adapter;
        options.program = file;
        options.program_name = "MANUAL.EXE";
        options.arguments = tail;
        run_script(options, emulated.screens, *keys, 0, adapter == emu::Adapter::hercules ? 7 : 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, Manual, every_machine, machine_name);
#endif

#ifdef QUIRE_README_EXE
// The project's README, packed from its Markdown by the build: the
// contents' keys, 0 back from a section, both ends.
class Readme : public ::testing::TestWithParam<OnMachine> {};

TEST_P(Readme, PackedMarkdownAsOnTheEmulatedPc) {
    if (no_display()) GTEST_SKIP() << "DISPLAY is not set: no X display to run DOSBox on";
    const emu::Adapter adapter = GetParam().adapter;
    std::vector<uint8_t> file;
    std::optional<exe::ExeParts> parts;
    ASSERT_NO_FATAL_FAILURE(read_built_exe(QUIRE_README_EXE, file, parts, GetParam().build));
    auto keys = split_keys("2,0,4,PgDn,0,End,Home,Esc");
    ASSERT_TRUE(keys);
    Emulated emulated = run_emulated(adapter, parts->image, "", *keys);
    ASSERT_TRUE(ended_on_last_key(emulated, keys->size()));

    SessionOptions options;
    options.adapter = adapter;
    options.program = file;
    options.program_name = "README.EXE";
    run_script(options, emulated.screens, *keys, 0, adapter == emu::Adapter::hercules ? 7 : 3);
}

INSTANTIATE_TEST_SUITE_P(Machines, Readme, every_machine, machine_name);
#endif

// The image beyond 64 KiB: the real-mode viewer reaches the text, the line
// table and the glyphs there through 32-bit positions.
class LargeImage : public ::testing::TestWithParam<OnMachine> {};

TEST_P(LargeImage, FarTextAndGlyphsAsOnTheEmulatedPc) {
    if (no_display()) GTEST_SKIP() << "DISPLAY is not set: no X display to run DOSBox on";
    const emu::Adapter adapter = GetParam().adapter;
    const auto image = large_image();
    ASSERT_GT(image.size(), 0x20000u);
    auto keys = split_keys("End,PgUp,Down,z,Home,Esc");
    ASSERT_TRUE(keys);
    Emulated emulated = run_emulated(adapter, image, "", *keys);
    ASSERT_TRUE(ended_on_last_key(emulated, keys->size()));

    SessionOptions options;
    options.adapter = adapter;
    options.program = viewer_exe(image, GetParam().build);
    options.program_name = "LARGE.EXE";
    run_script(options, emulated.screens, *keys, 0, adapter == emu::Adapter::hercules ? 7 : 3);
}

INSTANTIATE_TEST_SUITE_P(Machines, LargeImage, every_machine, machine_name);

}  // namespace
}  // namespace dosbox
