// Terminal text on the emulated screen: colour sequences and overstrike,
// read by pack, come out in the palette colours a terminal shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/views_support.hpp"
#include "tools/commands/commands.hpp"
#include "tools/font/font.hpp"
#include "tools/pack/pack.hpp"

namespace {

namespace fs = std::filesystem;

int shot(const std::vector<std::string>& args) {
    return quire::run_command(quire::shot_command, args);
}

TEST(TerminalScreen, ColoursAndOverstrikeShowAsOnATerminal) {
    // Full blocks, so that any pixel of a cell shows its text colour.
    const std::string source =
        "\x1b[31m█\x1b[33m█\x1b[1;33m█\x1b[94m█\x1b[0m\n"   // red 4, brown 6, yellow 14, light blue 9
        "█\b█\x1b[32m█\b█\n"                                // bold: white 15, light green 10
        "█\x1b[44m \x1b[39;7m \x1b[m\n";                    // green lasts; background blue 1; reversed: grey 7
    quire::WideFont font;
    std::string error;
    ASSERT_TRUE(quire::load_hex_font(quire::default_font_path(), font, error)) << error;
    quire::Packed packed;
    quire::Diagnostics diag;
    ASSERT_TRUE(quire::pack_source("doc.txt", {source.begin(), source.end()}, {}, font, packed, diag))
        << diag.format();
    EXPECT_EQ(diag.format(), "");

    views_test::TempDir dir;
    views_test::write_file(dir.path / "doc.img", packed.image);
    const fs::path out = dir.path / "vga";
    ASSERT_EQ(shot({(dir.path / "doc.img").string(), "--adapter", "vga", "--out", out.string()}), 0);
    const views_test::Png png = views_test::read_png(out / "screen_000.png");
    ASSERT_TRUE(png.ok);
    auto cell = [&](int row, int column) { return int(png.at(8 * column + 4, 16 * row + 8)); };
    EXPECT_EQ(cell(0, 0), 4);
    EXPECT_EQ(cell(0, 1), 6);
    EXPECT_EQ(cell(0, 2), 14);
    EXPECT_EQ(cell(0, 3), 9);
    EXPECT_EQ(cell(1, 0), 15);
    EXPECT_EQ(cell(1, 1), 10);
    EXPECT_EQ(cell(2, 0), 2);
    EXPECT_EQ(cell(2, 1), 1);
    EXPECT_EQ(cell(2, 2), 7);
}

}  // namespace
