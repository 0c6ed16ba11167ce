// What the tests share: document images made by hand, numbered lines, an
// emulated PC's configuration, EXEs around an image, a stand-in viewer,
// temporary folders, processes run with a bound on their time, and a
// folder per test with the quire program run in it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/emu/machine.hpp"

namespace test_support {

// --- images -----------------------------------------------------------------

// The 32 bytes of glyph g: glyph 0 solid, any other a pattern of its number.
std::vector<uint8_t> pattern_glyph(unsigned g);

struct ImageOptions {
    unsigned glyphs = 17;
    bool terminate = true;                                   // a 00h after the text
    std::vector<uint8_t> (*glyph)(unsigned) = pattern_glyph;  // each glyph's bitmap
};
// Header, the text as given, 00h, zero fill to a paragraph, glyph table.
std::vector<uint8_t> make_image(const std::string& text, uint16_t line_count, ImageOptions options = {});

// "line 0\r\nline 1\r\n..." with exactly `count` lines; `extra[i]` is
// appended to line i.
std::string numbered_lines(int count, const std::vector<std::pair<int, std::string>>& extra = {});

// The lines with CR LF between them.
std::string joined_lines(const std::vector<std::string>& lines);

// An EXE around `image` with the first viewer this quire carries (the
// commands that run the viewer take no other).
std::vector<uint8_t> make_exe(const std::vector<uint8_t>& image, bool idle_pulse);
// A stand-in viewer binary, for `--viewer FILE`: the build options record
// and one RET.
std::string stand_in_viewer();

inline emu::MachineConfig config_for(emu::Adapter adapter) {
    emu::MachineConfig config;
    config.adapter = adapter;
    return config;
}

// --- files and processes ----------------------------------------------------

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::string read_text(const std::filesystem::path& path);

// A fresh folder under the system's temporary folder, removed at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
};

// Runs `args` (args[0] looked up in PATH) with extra environment entries "NAME=value";
// stdout and stderr go to the given files when not empty. Returns the pid.
int spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
          const std::string& output = "");
// Waits up to `seconds` for the process; its exit status, or -1 (the
// process is then killed) when it does not end in time or ends by a signal.
int wait_for(int pid, double seconds);
// spawn and wait_for in one; the output lands in `output` when given.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
        std::string* output = nullptr, double seconds = 60);

// --- the quire program in a folder of the test's own --------------------------

#ifdef QUIRE_TOOL
struct QuireResult {
    int status;
    std::string err;
};

// `quire ARGS` through the shell after `env` (ARGS may redirect standard
// output), killed after `seconds` (status 137); its standard error kept.
inline QuireResult run_quire(const std::string& args, const std::filesystem::path& stderr_file,
                             const std::string& env = "", double seconds = 60) {
    std::string cmd = env + " timeout -s KILL " + std::to_string(int(seconds)) + " " + QUIRE_TOOL + " " + args +
                      " 2>" + stderr_file.string();
    if (args.find(" >") == std::string::npos) cmd += " >/dev/null";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(stderr_file)};
}

// A folder per test under GoogleTest's temporary folder, named by `prefix`,
// the test and the process, holding viewer.bin (stand_in_viewer()); kept
// when the test fails.
class QuireFolder : public ::testing::Test {
protected:
    explicit QuireFolder(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::path(::testing::TempDir()) /
              (prefix_ + "_" + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        const std::string viewer = stand_in_viewer();
        write_file(dir / "viewer.bin", std::vector<uint8_t>(viewer.begin(), viewer.end()));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
        if (!HasFailure()) std::filesystem::remove_all(dir, ec);
    }

    std::string p(const std::string& name) const { return (dir / name).string(); }
    QuireResult run(const std::string& args, const std::string& env = "", double seconds = 60) {
        return run_quire(args, dir / "stderr", env, seconds);
    }

    std::filesystem::path dir;

private:
    std::string prefix_;
};
#endif

}  // namespace test_support
