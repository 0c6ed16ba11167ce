// quire dosbox with a stand-in for DOSBox (QUIRE_DOSBOX): the configuration
// it is given, the folder it mounts, and the clean-up however it ends. The
// stand-in opens no window: the runs name SDL's dummy video driver, so that
// they need no display. The clean-up is judged by quire's own folders in
// TMPDIR (quire-dosbox-*): DOSBox and its libraries may leave files there.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/views_support.hpp"

namespace {

namespace fs = std::filesystem;
using views_test::TempDir;

class DosboxCommand : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path.empty());
        fs::create_directories(tmp_);
        const auto image = views_test::make_image(views_test::numbered_lines(3), 3);
        views_test::write_file(dir_.path / "DOC.EXE", views_test::make_exe(image, false));
        views_test::write_file(dir_.path / "doc.img", image);
    }

    // A stand-in that keeps its arguments, its configuration and the mounted
    // folder's listing in record/, then runs `then`.
    fs::path fake(const std::string& then) {
        const fs::path script = dir_.path / "fake-dosbox";
        const std::string text = "#!/bin/sh\n"
                                 "r='" + (dir_.path / "record").string() + "'\n"
                                 "mkdir -p \"$r\"\n"
                                 "echo \"$@\" > \"$r/args\"\n"
                                 "cp \"$2\" \"$r/conf\"\n"
                                 "d=$(dirname \"$2\")\n"
                                 "ls \"$d\" > \"$r/listing\"\n"
                                 "for f in \"$d\"/*.EXE; do cp \"$f\" \"$r/\"; done\n" + then + "\n";
        views_test::write_file(script, std::vector<uint8_t>(text.begin(), text.end()));
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    int quire(const std::vector<std::string>& args, const std::string& dosbox, std::string* output) {
        std::vector<std::string> argv{QUIRE_TOOL, "dosbox"};
        argv.insert(argv.end(), args.begin(), args.end());
        return views_test::run(argv, {"QUIRE_DOSBOX=" + dosbox, "TMPDIR=" + tmp_.string(), "SDL_VIDEODRIVER=dummy",
                                      "ASAN_OPTIONS=detect_leaks=0"},
                               output, 30);
    }

    // No folder of quire's own is left in TMPDIR.
    bool tmp_is_empty() const {
        for (const auto& entry : fs::directory_iterator(tmp_))
            if (entry.path().filename().string().rfind("quire-dosbox-", 0) == 0) return false;
        return true;
    }
    std::string record(const char* name) const { return views_test::read_text(dir_.path / "record" / name); }

    TempDir dir_;
    fs::path tmp_ = dir_.path / "tmp";
};

// What the batch lines after the viewer leave when it started and ended with 0.
const std::string ended = "echo ENDED > \"$d/RESULT.TXT\"\nexit 0";

TEST_F(DosboxCommand, RunsTheExeFromAMountedFolderWithTheMachineTypeAndSwitch) {
    const auto fake_dosbox = fake(ended);
    struct Case {
        const char* adapter;
        const char* machine;
    } cases[] = {{"hercules", "hercules"}, {"cga", "cga"}, {"ega", "ega"}, {"vga", "vgaonly"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapter);
        std::string output;
        ASSERT_EQ(quire({(dir_.path / "DOC.EXE").string(), "--adapter", c.adapter, "-n"}, fake_dosbox, &output), 0)
            << output;
        const std::string conf = record("conf");
        EXPECT_NE(conf.find(std::string("machine=") + c.machine + "\n"), std::string::npos) << conf;
        // A window at twice the pixels and 4:3; no sound devices, so no
        // audio errors on a machine without sound.
        for (const char* setting : {"\nscaler=normal2x forced\n", "\naspect=true\n", "\nnosound=true\n",
                                    "\nmpu401=none\n", "\nmididevice=none\n", "\nsbtype=none\n",
                                    "\npcspeaker=false\n"})
            EXPECT_NE(conf.find(setting), std::string::npos) << setting << conf;
        EXPECT_NE(conf.find("mount c \"" + tmp_.string() + "/quire-dosbox-"), std::string::npos) << conf;
        EXPECT_NE(conf.find("\nc:\nSETERR.COM\nDOC.EXE -n\nif errorlevel 255 goto nostart\n"), std::string::npos)
            << conf;
        EXPECT_EQ(record("args").rfind("-conf ", 0), 0u) << record("args");
        EXPECT_EQ(views_test::read_text(dir_.path / "record" / "DOC.EXE"),
                  views_test::read_text(dir_.path / "DOC.EXE"));
        EXPECT_TRUE(tmp_is_empty()) << "the temporary folder was left behind";
    }
    // Without -n the command line is the name alone; a name that is no DOS
    // name becomes VIEWER.EXE.
    fs::copy_file(dir_.path / "DOC.EXE", dir_.path / "my document.exe");
    ASSERT_EQ(quire({(dir_.path / "my document.exe").string()}, fake_dosbox, nullptr), 0);
    EXPECT_NE(record("conf").find("\nSETERR.COM\nVIEWER.EXE\nif errorlevel"), std::string::npos) << record("conf");
    EXPECT_NE(record("conf").find("machine=vgaonly\n"), std::string::npos);
    // Nor is the name of a DOS device, whatever its case or extension.
    fs::create_directories(dir_.path / "dn");
    for (const char* device : {"NUL.EXE", "con.exe", "Aux.EXE", "PRN.EXE", "COM1.EXE", "lpt9.exe"}) {
        SCOPED_TRACE(device);
        fs::copy_file(dir_.path / "DOC.EXE", dir_.path / "dn" / device, fs::copy_options::overwrite_existing);
        ASSERT_EQ(quire({(dir_.path / "dn" / device).string()}, fake_dosbox, nullptr), 0);
        EXPECT_NE(record("conf").find("\nSETERR.COM\nVIEWER.EXE\nif errorlevel"), std::string::npos) << record("conf");
    }
    fs::copy_file(dir_.path / "DOC.EXE", dir_.path / "dn" / "COM10.EXE");
    ASSERT_EQ(quire({(dir_.path / "dn" / "COM10.EXE").string()}, fake_dosbox, nullptr), 0);
    EXPECT_NE(record("conf").find("\nSETERR.COM\nCOM10.EXE\nif errorlevel"), std::string::npos) << record("conf");
}

TEST_F(DosboxCommand, ATemporaryFolderDosboxCannotBeToldOfIsRefused) {
    for (const char* bad : {"with\"quote", "with\nline"}) {
        SCOPED_TRACE(bad);
        const fs::path odd = dir_.path / bad;
        fs::create_directories(odd);
        std::string output;
        EXPECT_EQ(views_test::run({QUIRE_TOOL, "dosbox", (dir_.path / "DOC.EXE").string()},
                                  {"QUIRE_DOSBOX=" + fake(ended).string(), "TMPDIR=" + odd.string(),
                                   "ASAN_OPTIONS=detect_leaks=0"},
                                  &output, 30),
                  1);
        EXPECT_NE(output.find("holds a quote or a line break"), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(dir_.path / "record")) << "DOSBox was started";
        EXPECT_TRUE(fs::is_empty(odd));
    }
}

TEST_F(DosboxCommand, CleansUpWhenDosboxFailsOrIsStopped) {
    const std::string exe = (dir_.path / "DOC.EXE").string();
    std::string output;
    EXPECT_EQ(quire({exe}, fake("exit 3"), &output), 1);
    EXPECT_NE(output.find("status 3"), std::string::npos) << output;
    EXPECT_TRUE(tmp_is_empty());

    EXPECT_EQ(quire({exe}, fake("kill -KILL $$"), &output), 1);
    EXPECT_NE(output.find("signal"), std::string::npos) << output;
    EXPECT_TRUE(tmp_is_empty());

    // quire itself told to stop while DOSBox runs: DOSBox is stopped too
    // and the folder still goes.
    const auto sleeper = fake("echo started > \"$r/started\"\nexec sleep 30");
    const int pid = views_test::spawn({QUIRE_TOOL, "dosbox", exe},
                                      {"QUIRE_DOSBOX=" + sleeper.string(), "TMPDIR=" + tmp_.string(),
                                       "SDL_VIDEODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"});
    for (int i = 0; i < 500 && !fs::exists(dir_.path / "record" / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(dir_.path / "record" / "started"));
    EXPECT_FALSE(tmp_is_empty());
    kill(pid, SIGTERM);
    EXPECT_EQ(views_test::wait_for(pid, 10), 1);
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DosboxCommand, ReportsAProgramThatDidNotStartOrEndWell) {
    const std::string exe = (dir_.path / "DOC.EXE").string();
    struct Case {
        const char* what;
        std::string then;
        const char* message;
    } cases[] = {
        {"DOS did not load it", "echo NOSTART > \"$d/RESULT.TXT\"", "DOS did not start"},
        {"a status other than 0", "echo FAILED > \"$d/RESULT.TXT\"", "ended with a status other than 0"},
        {"DOSBox closed first", "exit 0", "DOSBox ended before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        EXPECT_EQ(quire({exe}, fake(c.then), &output), 1);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_TRUE(tmp_is_empty());
    }
    // Without a display DOSBox would draw on the terminal and never end.
    fs::remove_all(dir_.path / "record");
    std::string output;
    EXPECT_EQ(views_test::run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER", QUIRE_TOOL,
                               "dosbox", exe},
                              {"QUIRE_DOSBOX=" + fake(ended).string(), "ASAN_OPTIONS=detect_leaks=0"}, &output, 30),
              1);
    EXPECT_NE(output.find("no display"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir_.path / "record"));
}

// The installed DOSBox itself: the status of a program that ends at once
// (stand-in viewers: mov ax,4Cxxh; int 21h, then the build options record).
// SDL's dummy driver runs it without a window, so no X display is shared.
TEST_F(DosboxCommand, TheRealDosboxReportsTheProgramsStatus) {
    if (std::system("command -v dosbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dosbox in PATH";
    views_test::write_file(dir_.path / "doc.txt", {'h', 'i', '\n'});
    for (int status : {0, 3}) {
        SCOPED_TRACE(status);
        std::vector<uint8_t> viewer = {0xB8, uint8_t(status), 0x4C, 0xCD, 0x21, 'Q', 'U', 'I', 'R', 'E', 'O', 'P', 'T'};
        viewer.resize(viewer.size() + 8, 0);
        views_test::write_file(dir_.path / "viewer.bin", viewer);
        const std::string exe = (dir_.path / "END.EXE").string();
        ASSERT_EQ(views_test::run({QUIRE_TOOL, "pack", (dir_.path / "doc.txt").string(), "-o", exe, "--viewer",
                                   (dir_.path / "viewer.bin").string()}),
                  0);
        std::string output;
        EXPECT_EQ(views_test::run({"env", "-u", "DISPLAY", QUIRE_TOOL, "dosbox", exe},
                                  {"TMPDIR=" + tmp_.string(), "SDL_VIDEODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"},
                                  &output, 60),
                  status == 0 ? 0 : 1)
            << output;
        if (status) {
            EXPECT_NE(output.find("ended with a status other than 0"), std::string::npos) << output;
        }
        EXPECT_TRUE(tmp_is_empty());
    }
}

// A source is packed on the fly, with pack's options, and DOSBox gets the EXE.
TEST_F(DosboxCommand, PacksASourceFirst) {
    views_test::write_file(dir_.path / "notes.txt", {'h', 'i', '\n'});
    std::string output;
    ASSERT_EQ(quire({(dir_.path / "notes.txt").string(), "--pulse"}, fake(ended).string(), &output), 0) << output;
    const std::string exe = record("NOTES.EXE");
    ASSERT_GT(exe.size(), 2u);
    EXPECT_EQ(exe.substr(0, 2), "MZ");
    std::string packed;
    ASSERT_EQ(views_test::run({QUIRE_TOOL, "pack", (dir_.path / "notes.txt").string(), "--pulse", "-o",
                               (dir_.path / "NOTES.EXE").string()},
                              {"ASAN_OPTIONS=detect_leaks=0"}, &packed),
              0)
        << packed;
    EXPECT_EQ(exe, views_test::read_text(dir_.path / "NOTES.EXE"));
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DosboxCommand, RefusesWhatItCannotRun) {
    std::string output;
    EXPECT_EQ(quire({(dir_.path / "DOC.EXE").string()}, (dir_.path / "no-such-dosbox").string(), &output), 1);
    EXPECT_NE(output.find("DOSBox is not installed"), std::string::npos) << output;

    EXPECT_EQ(quire({(dir_.path / "doc.img").string()}, fake("exit 0").string(), &output), 1);
    EXPECT_NE(output.find("quire wrap"), std::string::npos) << output;
    // Not an EXE at all, or one DOS cannot load: refused before DOSBox starts.
    views_test::write_file(dir_.path / "doc.txt", {'h', 'i', '\n'});
    EXPECT_EQ(quire({(dir_.path / "doc.txt").string(), "--as", "exe"}, fake("exit 0").string(), &output), 1);
    EXPECT_NE(output.find("a source text"), std::string::npos) << output;
    EXPECT_EQ(quire({(dir_.path / "doc.txt").string(), "--from", "nonsense"}, fake("exit 0").string(), &output), 2);
    auto big = views_test::make_exe(views_test::make_image(views_test::numbered_lines(3), 3), false);
    big[0x0A] = big[0x0B] = 0xFF;   // minimum allocation FFFFh paragraphs
    views_test::write_file(dir_.path / "BIG.EXE", big);
    EXPECT_EQ(quire({(dir_.path / "BIG.EXE").string()}, fake("exit 0").string(), &output), 1);
    EXPECT_NE(output.find("DOS cannot load the program"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir_.path / "record"));   // DOSBox was not started

    EXPECT_EQ(quire({(dir_.path / "DOC.EXE").string(), "--adapter", "vgaonly"}, fake("exit 0").string(), &output), 2);
    EXPECT_EQ(quire({}, fake("exit 0").string(), &output), 2);
    EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
