// The commands that run an EXE's own code on the emulated processor: shot
// and view with --cpu, bench, check --run; through the quire tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/tools/views_support.hpp"

namespace {

namespace fs = std::filesystem;
using views_test::TempDir;

int quire(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> all = {QUIRE_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    return views_test::run(all, {"ASAN_OPTIONS=detect_leaks=0"}, output, 300);
}

std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A document with a hot key, as the pack command writes it with the
// viewer named ("8086", the default, or "386").
fs::path packed(const TempDir& dir, const std::string& viewer = "8086") {
    views_test::write_file(dir.path / "doc.txt", [] {
        std::string text = "~kzFirst line, hot key z\r\n";
        for (int i = 2; i <= 90; ++i) text += "Line " + std::to_string(i) + "\r\n";
        text += "~qzAnchor z\r\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    std::string out;
    const fs::path exe = dir.path / ("DOC" + viewer + ".EXE");
    EXPECT_EQ(quire({"pack", (dir.path / "doc.txt").string(), "-o", exe.string(), "--viewer", viewer}, &out), 0) << out;
    return exe;
}

TEST(CpuCommands, ShotWithTheEXEsOwnCodeWritesTheCoresScreens) {
    TempDir dir;
    // Each viewer at the level it is built for.
    for (const char* viewer : {"8086", "386"}) {
        const fs::path exe = packed(dir, viewer);
        for (const char* adapter : {"hercules", "vga"}) {
            SCOPED_TRACE(std::string(viewer) + " viewer on the " + adapter);
            std::string out;
            const fs::path core = dir.path / (std::string("core_") + adapter), own = dir.path / (std::string("own_") + adapter);
            ASSERT_EQ(quire({"shot", exe.string(), "--adapter", adapter, "--keys", "PgDn,End,Home,Esc", "--out",
                             core.string()},
                            &out),
                      0)
                << out;
            ASSERT_EQ(quire({"shot", exe.string(), "--adapter", adapter, "--cpu", viewer, "--keys", "PgDn,End,Home,Esc",
                             "--out", own.string(), "--log", (dir.path / "log").string()},
                            &out),
                      0)
                << out;
            for (int i = 0; i < 4; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "screen_%03d.png", i);
                EXPECT_EQ(read_all(core / name), read_all(own / name)) << name;
            }
            const auto log = read_all(dir.path / "log");
            EXPECT_EQ(std::string(log.begin(), log.end()),
                      "{\"key\":\"PgDn\",\"outcome\":\"accepted\"}\n{\"key\":\"End\",\"outcome\":\"accepted\"}\n"
                      "{\"key\":\"Home\",\"outcome\":\"accepted\"}\n{\"key\":\"Esc\",\"outcome\":\"exit\"}\n");
        }
    }
}

TEST(CpuCommands, The386ViewerOnAnEarlierProcessor) {
    TempDir dir;
    const fs::path exe = packed(dir, "386");
    std::string out;
    EXPECT_EQ(quire({"shot", exe.string(), "--cpu", "8086", "--keys", "PgDn", "--out", (dir.path / "o").string()}, &out), 1);
    EXPECT_NE(out.find("the viewer ended with status 1: This program needs an 80386 or later."), std::string::npos) << out;
    EXPECT_EQ(quire({"shot", exe.string(), "--cpu", "486", "--out", (dir.path / "o").string()}, &out), 2);
    EXPECT_NE(out.find("unknown processor 486"), std::string::npos) << out;
    EXPECT_EQ(quire({"view", exe.string(), "--cpu", "286", "--machine", "xt"}, &out), 2);
    EXPECT_NE(out.find("the xt's processor is the 8086, not the 286"), std::string::npos) << out;
    EXPECT_EQ(quire({"view", exe.string(), "--machine", "ps2"}, &out), 2);
}

TEST(CpuCommands, BenchNamesEveryMachineAndAdapter) {
    TempDir dir;
    std::string out;
    // The 386 viewer runs on the 386SX alone.
    ASSERT_EQ(quire({"bench", packed(dir, "386").string(), "--adapter", "cga"}, &out), 0) << out;
    EXPECT_NE(out.find("xt      cga       cannot run: This program needs an 80386 or later."), std::string::npos) << out;
    EXPECT_NE(out.find("at      cga       cannot run:"), std::string::npos) << out;
    size_t row = out.find("386sx   cga");
    ASSERT_NE(row, std::string::npos) << out;
    EXPECT_EQ(out.find("cannot run", row), std::string::npos) << out;
    EXPECT_NE(out.find(" ms", row), std::string::npos) << out;
    // The 8086 viewer on every machine.
    ASSERT_EQ(quire({"bench", packed(dir, "8086").string(), "--adapter", "hercules"}, &out), 0) << out;
    EXPECT_EQ(out.find("cannot run"), std::string::npos) << out;
    for (const char* machine : {"xt      hercules", "at      hercules", "386sx   hercules"})
        EXPECT_NE(out.find(machine), std::string::npos) << machine << "\n" << out;
}

// An EXE whose code or header is not what pack writes is refused where the
// built-in core would stand in for it, and runs as it is with --cpu.
TEST(CpuCommands, AnEXEOfOtherCodeRunsOnlyAsItIs) {
    TempDir dir;
    auto bytes = read_all(packed(dir));
    bytes[0x10] = 0xE0;   // SP FFE0h in place of FFF0h
    const fs::path exe = dir.path / "LOWER.EXE";
    views_test::write_file(exe, bytes);
    std::string out;
    EXPECT_EQ(quire({"shot", exe.string(), "--keys", "PgDn,Esc", "--out", (dir.path / "core").string()}, &out), 1);
    EXPECT_NE(out.find("the stack SS:SP is"), std::string::npos) << out;
    EXPECT_NE(out.find("or run its own code with `--cpu`"), std::string::npos) << out;
    EXPECT_EQ(quire({"shot", exe.string(), "--cpu", "8086", "--keys", "PgDn,Esc", "--out", (dir.path / "own").string()},
                    &out),
              0)
        << out;
    EXPECT_TRUE(fs::exists(dir.path / "own" / "screen_002.png"));
}

TEST(CpuCommands, CheckRunComparesEveryAdapter) {
    TempDir dir;
    std::string out;
    // Each viewer at the level it is built for.
    EXPECT_EQ(quire({"check", "--run", packed(dir, "386").string()}, &out), 0) << out;
    EXPECT_NE(out.find("the EXE's own code at level 386 shows the built-in core's"), std::string::npos) << out;
    const fs::path exe = packed(dir, "8086");
    EXPECT_EQ(quire({"check", "--run", exe.string()}, &out), 0) << out;
    EXPECT_NE(out.find("the EXE's own code at level 8086 shows the built-in core's"), std::string::npos) << out;
    // --run is for an EXE.
    EXPECT_EQ(quire({"check", "--run", (dir.path / "doc.txt").string()}, &out), 2) << out;
    EXPECT_NE(out.find("--run runs an EXE's own code;"), std::string::npos) << out;
    // A viewer this quire does not carry is refused.
    auto bytes = read_all(exe);
    const size_t viewer_at = 32 + size_t(bytes[0x16] | bytes[0x17] << 8) * 16;   // the header's CS
    bytes[viewer_at + 200] ^= 0x55;
    views_test::write_file(dir.path / "OTHER.EXE", bytes);
    EXPECT_EQ(quire({"check", "--run", (dir.path / "OTHER.EXE").string()}, &out), 1) << out;
    EXPECT_NE(out.find("--run takes an EXE with a viewer this quire carries"), std::string::npos) << out;
}

// The walk reaches every page the keys do: on the CGA with -n the page at
// line 34 is reached only by the hot key of a later page (line 21), never
// from the first page (209 pages in the eight layouts). The walk stops
// adding keys on a layout where pressing them all would take too long,
// and says so; every page is visited before.
TEST(CpuCommands, CheckRunWalksToThePagesHotKeysOfLaterPagesReach) {
    TempDir dir;
    std::string text;
    for (int i = 1; i <= 20; ++i) text += "Line " + std::to_string(i) + "\r\n";
    text += "~kz Line 21 jumps to line 34\r\n";
    for (int i = 22; i <= 33; ++i) text += "Line " + std::to_string(i) + "\r\n";
    text += "~qz Line 34, the anchor\r\n";
    for (int i = 35; i <= 40; ++i) text += "Line " + std::to_string(i) + "\r\n";
    views_test::write_file(dir.path / "jump.txt", std::vector<uint8_t>(text.begin(), text.end()));
    std::string out;
    const fs::path exe = dir.path / "JUMP.EXE";
    ASSERT_EQ(quire({"pack", (dir.path / "jump.txt").string(), "-o", exe.string()}, &out), 0) << out;
    ASSERT_EQ(quire({"check", "--run", exe.string()}, &out), 0) << out;
    EXPECT_NE(out.find("the EXE's own code at level 8086 shows the built-in core's"), std::string::npos) << out;
    // Every page visited on every layout, where the keys were cut short too.
    const std::regex visited("it visited ([0-9]+) of the ([0-9]+) pages");
    for (auto m = std::sregex_iterator(out.begin(), out.end(), visited); m != std::sregex_iterator(); ++m)
        EXPECT_EQ((*m)[1], (*m)[2]) << out;
    EXPECT_NE(out.find("209 of the 209 pages the keys reach"), std::string::npos) << out;
}

}  // namespace
