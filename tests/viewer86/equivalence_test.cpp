// The 8086 viewer on the emulated PC's 8086 against the built-in core on
// the same emulated PC: the same port writes, display-memory accesses, BIOS
// video calls and key reads in the same order, the same screen at every key
// wait, the same exit, on the C++ viewer's test documents, every adapter,
// with and without the status line, and on seeded random keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/dosbox/document.hpp"
#include "tests/viewer86/pc86.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"

namespace {

using emu::Adapter;

constexpr uint16_t esc = 0x011B, home = 0x4700, up = 0x4800, pgup = 0x4900, end = 0x4F00, down = 0x5000,
                   pgdn = 0x5100, f1 = 0x3B00;

std::vector<uint8_t> exe_for(const std::vector<uint8_t>& image, bool idle_pulse = false) {
    exe::ExeParts parts;
    parts.image = image;
    parts.idle_pulse = idle_pulse;
    parts.viewer.assign(quire_viewer86_binary, quire_viewer86_binary + quire_viewer86_binary_size);
    std::string error;
    auto file = exe::write_exe(parts, &error);
    EXPECT_FALSE(file.empty()) << error;
    return file;
}

constexpr Adapter every_adapter[] = {Adapter::hercules, Adapter::cga, Adapter::ega, Adapter::vga};

// Both viewers on every adapter, with the status line and without.
void expect_equal(const std::vector<uint8_t>& image, const std::vector<uint16_t>& keys) {
    const auto file = exe_for(image);
    for (Adapter adapter : every_adapter)
        for (const char* tail : {"", " -n"}) {
            SCOPED_TRACE(std::string(adapter_name(adapter)) + ", command tail \"" + tail + "\"");
            viewer86::Setup setup;
            setup.adapter = adapter;
            setup.command_tail = tail;
            setup.keys = keys;
            const viewer86::Run core = viewer86::run_core(image, setup);
            const viewer86::Run asm86 = viewer86::run_exe(file, setup);
            EXPECT_EQ(viewer86::compare(core, asm86), "");
            EXPECT_FALSE(core.screens.empty());
        }
}

std::string wide(unsigned n) {   // the document's own glyph n (A1B2h on)
    const unsigned g = 17 + n;
    return {char(0xA1 + g / 95), char(0xA1 + g % 95)};
}

// A raw image: header, `text` as it is (its own 00h or none), zero fill
// to a paragraph, then `glyphs` glyphs.
std::vector<uint8_t> raw_image(const std::string& text, uint16_t lines, unsigned glyphs,
                               int table_paragraph = -1) {
    const size_t table = (4 + text.size() + 15) / 16;
    std::vector<uint8_t> image(table * 16 + 32 * size_t(glyphs), 0);
    const uint16_t paragraph = table_paragraph < 0 ? uint16_t(table) : uint16_t(table_paragraph);
    image[0] = uint8_t(paragraph);
    image[1] = uint8_t(paragraph >> 8);
    image[2] = uint8_t(lines);
    image[3] = uint8_t(lines >> 8);
    std::copy(text.begin(), text.end(), image.begin() + 4);
    for (size_t i = table * 16; i < image.size(); ++i) image[i] = uint8_t(i * 7 + (i >> 5));
    return image;
}

const std::vector<uint16_t> tour = {pgdn, down, end, pgdn, up, pgup, home, up, f1, 'a', home, esc, pgdn, 'b', esc};

TEST(Viewer86, SampleDocument) { expect_equal(dosbox::sample_image(), tour); }

TEST(Viewer86, ImageBeyond64KiB) { expect_equal(dosbox::large_image(), {end, pgup, down, 'z', home, pgdn, esc}); }

std::vector<uint8_t> image_of_exe(const char* path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    std::string error;
    auto parts = exe::read_exe(file, &error);
    EXPECT_TRUE(parts) << path << ": " << error;
    return parts ? parts->image : std::vector<uint8_t>{};
}

#ifdef QUIRE_MANUAL_EXE
TEST(Viewer86, Manual) {
    expect_equal(image_of_exe(QUIRE_MANUAL_EXE), {'1', '0', '3', '0', '8', '0', '7', esc, pgdn, end, home, esc});
}
#endif

#ifdef QUIRE_README_EXE
TEST(Viewer86, PackedMarkdown) {
    expect_equal(image_of_exe(QUIRE_README_EXE), {'2', '0', '4', pgdn, '0', end, home, esc});
}
#endif

#ifdef QUIRE_TOOL
// Chinese, Japanese and Korean text packed by the tool: glyph tables of
// hundreds of glyphs, lines of wide characters only.
TEST(Viewer86, CjkText) {
    const auto dir = std::filesystem::temp_directory_path() / ("viewer86-cjk-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string text;
    const char* lines[] = {"春眠不覺曉，處處聞啼鳥。夜來風雨聲，花落知多少。", "いろはにほへと　ちりぬるを　わかよたれそ　つねならむ",
                           "동해 물과 백두산이 마르고 닳도록 하느님이 보우하사", "漢字かなまじり文とハングル、English mixed in."};
    for (int n = 0; n < 120; ++n) text += std::string(lines[n % 4]) + " " + std::to_string(n) + "\n";
    std::ofstream(dir / "cjk.txt") << text;
    const std::string command = std::string(QUIRE_TOOL) + " pack " + (dir / "cjk.txt").string() + " -o " +
                                (dir / "CJK.EXE").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto image = image_of_exe((dir / "CJK.EXE").c_str());
    std::filesystem::remove_all(dir);
    expect_equal(image, {pgdn, pgdn, down, end, up, home, esc});
}
#endif

// The line index, the renderer's markup and the glyph sources at their
// edges, each a small document.
struct EdgeCase {
    const char* name;
    std::vector<uint8_t> image;
    std::vector<uint16_t> keys;
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

std::vector<EdgeCase> edge_cases() {
    std::vector<EdgeCase> cases;
    auto lines = [](int count, const std::string& each) {
        std::string text;
        for (int n = 0; n < count; ++n) text += each + std::to_string(n) + (n + 1 < count ? "\r\n" : "");
        return text;
    };
    const std::vector<uint16_t> ends = {end, pgdn, down, home, up, pgup, esc};
    cases.push_back({"empty_text", raw_image(std::string(1, '\0'), 1, 17), ends});
    cases.push_back({"header_says_no_lines", raw_image(lines(40, "line ") + '\0', 0, 17), ends});
    cases.push_back({"table_full_before_the_text_ends", raw_image(lines(90, "row ") + '\0', 30, 17), ends});
    cases.push_back({"more_lines_than_the_table_holds", raw_image(lines(16500, "") + '\0', 16500, 17),
                     {end, pgup, up, home, esc}});
    cases.push_back({"no_terminator_text_runs_to_the_end", raw_image(lines(50, "unended ") + "~q", 50, 0, 0x7FFF), ends});
    cases.push_back({"tilde_q_at_the_image_end", raw_image("a\r\nb~q", 2, 0, 0x7FFF), ends});
    cases.push_back({"anchor_of_the_terminator", raw_image(std::string("~qA\r\nx~q") + '\0', 2, 17), ends});
    cases.push_back({"anchors_on_breaks", raw_image(std::string("~q\r~k\rjump\r\n~q\nz\r\r\n\n\r") + '\0', 9, 17),
                     {'\r', '\n', down, esc}});
    cases.push_back({"break_pairs_and_triples", raw_image(std::string("a\r\n\r\nb\n\r\nc\r\r\rd\n\n\ne") + '\0', 12, 17), ends});
    std::string markup = "~u~l1under double~l0 ~k\r";
    markup += "\r\n~b~t~an~ax~c8~l2 ~bF~tg bad codes \\~ \\\\ \\x ~~u~\r\n";
    markup += "~l1~u" + wide(3) + wide(4) + "~u" + wide(5) + " \x1a\t\x1a~r" + wide(6) + "~r~sx\r\n";
    markup += "trail at line end \xA1\r\nlead at text end \xA1";
    cases.push_back({"markup_at_its_edges", raw_image(markup + '\0', 4, 17 + 8), ends});
    cases.push_back({"glyphs_past_the_image", raw_image(std::string("\xFF\xFF \xA1\xA1 \xA2\xA2 \xFE\xA1 \xB0\x41") + '\0', 1, 17 + 80), ends});
    std::string hot;
    for (int k = 0; k < 60; ++k) hot += "~k" + std::string(1, char('A' + k % 58));
    cases.push_back({"more_hot_keys_than_the_list_holds",
                     raw_image(hot + "\r\n~qA~qz first\r\n~qr the 50th\r\n~qs the 51st" + '\0', 4, 17),
                     {'A', home, 'r', home, 's', 'z', '{', esc}});
    std::string locks;
    for (const char* lock : {"~c1", "~c2", "~c3", "~c4", "~c5", "~c6", "~c7", "~ca", "~c0"})
        locks += std::string(lock) + " ~kh locked " + lock + "\r\n" + lines(30, "filler ") + "\r\n";
    cases.push_back({"key_locks", raw_image("~qh" + locks + '\0', 300, 17),
                     {pgdn, esc, home, up, pgup, end, down, pgdn, pgdn, 'h', pgdn, pgdn, pgdn, esc, pgdn, pgdn,
                      pgdn, pgdn, pgdn, pgdn, pgdn, pgdn, pgdn, esc, esc}});
    // x wraps past 32767 and back into the frame; the reader crosses 64 KiB.
    cases.push_back({"line_longer_than_64KiB",
                     raw_image(std::string(70000, 'w') + "~t4tail " + wide(1) + "\r\nnext" + '\0', 2, 17 + 4), ends});
    cases.push_back({"tabs_and_skips", raw_image(std::string("\ta\t\tb\x1a\x1a\tc" + std::string(80, '\t') + "d") + '\0', 1, 17), ends});
    return cases;
}

class Edges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(Edges, AsTheCore) { expect_equal(GetParam().image, GetParam().keys); }

INSTANTIATE_TEST_SUITE_P(Viewer86, Edges, ::testing::ValuesIn(edge_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Without memory for the tables both say so and exit with status 1: room
// for nothing, then for the AnchorTable alone.
TEST(Viewer86, NotEnoughMemory) {
    const auto image = dosbox::sample_image();
    const auto file = exe_for(image);
    for (uint32_t paragraphs : {1u, 32u}) {
        SCOPED_TRACE(std::to_string(paragraphs) + " paragraphs free");
        viewer86::Setup setup;
        setup.heap_bytes = paragraphs * 16;
        const viewer86::Run core = viewer86::run_core(image, setup);
        const viewer86::Run asm86 = viewer86::run_exe(file, setup);
        EXPECT_EQ(viewer86::compare(core, asm86), "");
        EXPECT_EQ(asm86.status, 1);
        EXPECT_EQ(asm86.console, "Not enough memory to index the document.\n");
        EXPECT_TRUE(asm86.screens.empty());
    }
}

// The idle pulse: the indicator redrawn on the clock between keys.
TEST(Viewer86, IdlePulse) {
    const auto image = dosbox::sample_image();
    const auto file = exe_for(image, true);
    for (Adapter adapter : every_adapter) {
        viewer86::Setup setup;
        setup.adapter = adapter;
        setup.idle_pulse = true;
        setup.keys = {pgdn, down, 'a', home, esc};
        const viewer86::Run core = viewer86::run_core(image, setup);
        const viewer86::Run asm86 = viewer86::run_exe(file, setup);
        EXPECT_EQ(viewer86::compare(core, asm86), "");
        size_t bios_polls_drawn = 0;   // the indicator drawn between keys: more accesses than key reads
        for (const auto& a : core.accesses) bios_polls_drawn += a.kind == emu::Access::vram_write;
        EXPECT_GT(bios_polls_drawn, 0u);
    }
}

// Seeded random keys: the navigation keys, hot keys and keys that do
// nothing, Esc only at the end.
TEST(Viewer86, RandomKeys) {
    const std::vector<uint16_t> pool = {pgdn, pgdn, pgup, down, up, home, end, f1, 'a', 'b', 'z', '0', '1',
                                        '3', '7', '8', 0x4B00, 0x4D00, 'q'};
    const std::vector<std::vector<uint8_t>> documents = {dosbox::sample_image(), dosbox::large_image()};
    for (size_t d = 0; d < documents.size(); ++d) {
        std::mt19937 random(unsigned(1234 + d));
        std::vector<uint16_t> keys(150);
        for (auto& key : keys) key = pool[random() % pool.size()];
        keys.push_back(esc);
        SCOPED_TRACE("document " + std::to_string(d));
        expect_equal(documents[d], keys);
    }
}

}  // namespace
