// The pack tool: source to image to EXE and back, code assignment, labels,
// wrapping, and every limit and bad input of the command line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.hpp"
#include "tests/tools/screen_ink.hpp"
#include "tests/tools/tool_support.hpp"
#include "tools/io/checksum.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/font/font.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/image/labels.hpp"
#include "tools/layout/tokens.hpp"
#include "tools/pack/pack.hpp"
#include "tools/session/session.hpp"
#include "tools/source/source.hpp"

namespace fs = std::filesystem;
using namespace quire;
using namespace std::string_literals;

using tool_test::unifont;
using tool_test::read_text;
using tool_test::write_text;
using tool_test::bytes_of;

namespace {

// Packs with the given options; the diagnostics as text, empty on success.
std::string pack(const std::string& source, Packed& out, PackOptions options = {}) {
    // The returned string holds warnings as well as errors, so a test that expects "" also demands
    // that nothing at all was remarked on. The result of pack_source is dropped here, which leaves
    // the text as the one sign of failure. The name given is doc.txt, so expected messages begin
    // with it.
    Diagnostics diag;
    pack_source("doc.txt", bytes_of(source), options, unifont(), out, diag);
    return diag.format();
}

// For tests that care about the packed lines alone. It checks with EXPECT and not ASSERT because a
// function that returns a value cannot use ASSERT; a problem marks the test as failed and the
// lines are still returned.
std::vector<std::string> lines_of(const std::string& source, PackOptions options = {}) {
    Packed p;
    std::string problems = pack(source, p, options);
    EXPECT_EQ(problems, "");
    return p.lines;
}

// The two bytes of a glyph's code in the order they stand in the text, high byte first: glyph 17
// gives A1 then B2. Expected lines are built with it, so they name glyph numbers and not raw
// bytes.
std::string code(int glyph) {
    uint16_t c = glyph_code(glyph);
    return {char(c >> 8), char(c & 0xFF)};
}

// Reads glyph g straight out of the image. The header gives the start of the glyph table in
// paragraphs of 16 bytes, and a glyph takes 32 bytes, 16 rows of two. With the table at paragraph
// 2, glyph 17 is at 2 * 16 + 32 * 17 = 576. g must be below the image's glyph_count.
Glyph glyph_at(const std::vector<uint8_t>& image, int g) {
    ImageLayout l = read_layout(image);
    Glyph out;
    std::memcpy(out.data(), image.data() + l.glyph_table_paragraph * 16 + 32 * g, 32);
    return out;
}

// A folder per test, and the quire program run on it.
class Cli : public test_support::QuireFolder {
protected:
    Cli() : QuireFolder("pack") {}
    // The viewer quire carries: check, shot and web take only EXEs made
    // with it. (viewer.bin stands in where a test gives --viewer itself.)
    std::string viewer() { return ""; }
};

}  // namespace

// ---------------------------------------------------------------- round trips

TEST_F(Cli, PackThenUnpackGivesTheSourceBackByteForByte) {
    // Each source has something an image cannot give back: a byte order mark, the kind of line
    // ending, a final line feed, trailing spaces, or long lines that get wrapped. An exact match
    // therefore has to come from the source kept in the EXE, not from text rebuilt out of the
    // image.
    const std::vector<std::string> sources = {
        "plain ASCII\nsecond line\n",
        "no final line feed",
        "\xEF\xBB\xBFwith a byte order mark\r\nand CR LF\r\n",
        "~b1~tfcolours~s ~uunder~u \\~ tilde \\ backslash ~x\n~q1anchor ~k1 ~k\\x1b ~k\\\\ ~k~\n",
        "raw key bytes ~k\x1b ~q\t\n",
        "中文，混合 English 和 box ┌─┐ │ │ └─┘ ☺ ⌂ tab\there\x1a\n",
        std::string(200, 'w') + "\n" + "字" + std::string(50, ' ') + "很长的一行，" + std::string(120, 'x'),
        "",
    };
    // Every round uses the same file names, so pack, unpack and image must also replace what the
    // round before left behind.
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(i);
        write_text(dir / "doc.txt", sources[i]);
        auto r = run("pack " + p("doc.txt") + " -o " + p("DOC.EXE") + viewer() + " --labels zh");
        ASSERT_EQ(r.status, 0) << r.err;
        r = run("unpack " + p("DOC.EXE") + " -o " + p("out"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_text(dir / "out" / "text.txt"), sources[i]);
        EXPECT_TRUE(fs::exists(dir / "out" / "glyphs.png"));
        // The image inside is exactly what `image` writes.
        ASSERT_EQ(run("image " + p("doc.txt") + " -o " + p("doc.img") + " --labels zh").status, 0);
        // Holds only because both commands were given the same labels: the label set fills the
        // reserved glyphs and decides which characters take their codes.
        EXPECT_EQ(read_text(dir / "out" / "image.img"), read_text(dir / "doc.img"));
        // And check finds nothing wrong with what pack wrote.
        r = run("check " + p("DOC.EXE"));
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// Packs the same source twice under two names and compares whole files. Nothing that changes from
// run to run, nor the output's own name, may get into the EXE.
TEST_F(Cli, SameInputGivesTheSameBytes) {
    write_text(dir / "doc.txt", "你好 world\n~l1大字\n");
    ASSERT_EQ(run("pack " + p("doc.txt") + " -o " + p("A.EXE") + viewer() + " --pulse").status, 0);
    ASSERT_EQ(run("pack " + p("doc.txt") + " -o " + p("B.EXE") + viewer() + " --pulse").status, 0);
    EXPECT_EQ(read_text(dir / "A.EXE"), read_text(dir / "B.EXE"));
    // Reads the EXE back into its parts to see that --pulse was recorded in it; two files that
    // both lacked the flag would still be equal.
    auto parts = exe::read_exe(bytes_of(read_text(dir / "A.EXE")));
    ASSERT_TRUE(parts);
    EXPECT_TRUE(parts->idle_pulse);
}

TEST_F(Cli, TheViewerIsOneBuiltInByNameOrAFileByPath) {
    // Relative names matter here: a bare 386 and ./386 are told apart by the path in front, so the
    // program has to start in the test's folder.
    fs::current_path(dir);
    write_text(dir / "doc.txt", "hello\n");
    ASSERT_EQ(run("image doc.txt -o doc.img").status, 0);
    for (const char* cmd : {"pack doc.txt", "wrap doc.img"}) {
        SCOPED_TRACE(cmd);
        // 8086 names the default viewer.
        auto by_default = run(std::string(cmd) + " -o DEFAULT.EXE");
        auto by_name = run(std::string(cmd) + " -o NAMED.EXE --viewer 8086");
        // Compares the two runs with each other instead of asking for success, because a build
        // without the DOS viewer fails both. Naming the default must change neither the status nor
        // the messages.
        EXPECT_EQ(by_name.status, by_default.status) << by_name.err;
        EXPECT_EQ(by_name.err, by_default.err);
        if (by_default.status == 0) EXPECT_EQ(read_text(dir / "NAMED.EXE"), read_text(dir / "DEFAULT.EXE"));
        else EXPECT_NE(by_name.err.find("built without the DOS viewer"), std::string::npos) << by_name.err;
        // A file of that name is given by a path.
        fs::copy_file(dir / "viewer.bin", dir / "386", fs::copy_options::overwrite_existing);
        // The copy named 386 holds the same bytes as viewer.bin, so if ./386 is taken as a file
        // the two EXEs come out equal. The copy overwrites because the loop makes it once for pack
        // and once for wrap.
        ASSERT_EQ(run(std::string(cmd) + " -o OWN.EXE --viewer ./386").status, 0);
        ASSERT_EQ(run(std::string(cmd) + " -o STAND-IN.EXE --viewer viewer.bin").status, 0);
        EXPECT_EQ(read_text(dir / "OWN.EXE"), read_text(dir / "STAND-IN.EXE"));
        // A name that is neither built in nor a file fails with status 1, the message names it,
        // and no output appears.
        auto missing = run(std::string(cmd) + " -o NONE.EXE --viewer no-such-viewer");
        EXPECT_EQ(missing.status, 1);
        EXPECT_NE(missing.err.find("no-such-viewer"), std::string::npos) << missing.err;
        EXPECT_FALSE(fs::exists(dir / "NONE.EXE"));
    }
}

// The image command writes no source, so the EXE that wrap makes from it has none either, and
// unpack has to rebuild the text from the image bytes. Markup is written out again with its
// escapes, and characters of the narrow font come back as themselves.
TEST_F(Cli, ImageWithoutTrailerUnpacksToMarkupAndPrivateUseCodes) {
    write_text(dir / "doc.txt", "~k\\x1b~q\\\\ab\t中\n☺─\n");
    ASSERT_EQ(run("image " + p("doc.txt") + " -o " + p("doc.img")).status, 0);
    ASSERT_EQ(run("wrap " + p("doc.img") + " -o " + p("DOC.EXE") + viewer()).status, 0);
    ASSERT_EQ(run("unpack " + p("DOC.EXE") + " -o " + p("out")).status, 0);
    // 中 is the first document glyph, 17: U+F0000 + 17.
    EXPECT_EQ(read_text(dir / "out" / "text.txt"), "~k\\x1b~q\\\\ab\t\xF3\xB0\x80\x91\n☺─");
}

// The same damage is judged in two ways: check treats an unreadable trailer as an error with
// status 1, while unpack warns, rebuilds the text from the image and succeeds.
TEST_F(Cli, DamagedTrailerIsReportedAndUnpackFallsBackToTheImage) {
    write_text(dir / "doc.txt", "hello ~k1\n");
    fs::current_path(dir);
    ASSERT_EQ(run("pack doc.txt -o DOC.EXE" + viewer()).status, 0);
    std::string exe = read_text(dir / "DOC.EXE");
    // Flipping bits near the end of the file leaves the viewer and the image as they were, so the
    // trailer alone is bad and the image can still be read.
    exe[exe.size() - 3] ^= 0x55;   // inside the deflated source
    write_text(dir / "BAD.EXE", exe);
    auto r = run("check BAD.EXE");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("BAD.EXE: error: the bytes after the load image are not a readable source trailer"),
              std::string::npos) << r.err;
    r = run("unpack BAD.EXE -o out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: source trailer unreadable"), std::string::npos) << r.err;
    // The missing final line feed shows that this text came from the image; the kept source ended
    // with one.
    EXPECT_EQ(read_text(dir / "out" / "text.txt"), "hello ~k1");
}

// ---------------------------------------------------------------- codes

TEST(Codes, GivenOutInOrderOfFirstUseFromA1B2) {
    // Glyphs 0 to 16 are reserved, so the first new character gets 17. Here 乙 is 17, 甲 18 and 丙
    // 19, and the second line uses the codes of 乙 and 甲 again.
    Packed p;
    ASSERT_EQ(pack("乙甲\n乙丙甲\n", p), "");
    ASSERT_EQ(p.lines.size(), 2u);   // no empty line after the final line feed
    EXPECT_EQ(p.lines[0], code(17) + code(18));
    EXPECT_EQ(p.lines[1], code(17) + code(19) + code(18));
    EXPECT_EQ(code(17), "\xA1\xB2");
    // The low byte runs from A1 to FF, 95 values. A1h + 95 would be 100h, so glyph 95 moves on to
    // the next high byte and starts again at A1.
    EXPECT_EQ(code(95), "\xA2\xA1");
    ImageLayout l = read_layout(p.image);
    // 17 reserved glyphs and the three characters of the text.
    EXPECT_EQ(l.glyph_count, 20u);
    EXPECT_EQ(l.line_count, 2);
    EXPECT_EQ(glyph_at(p.image, 17), unifont().find(U'乙')->bitmap);
    EXPECT_EQ(glyph_at(p.image, 19), unifont().find(U'丙')->bitmap);
    EXPECT_EQ(glyph_at(p.image, 0), indicator_glyph());
}

TEST(Codes, LabelCharactersKeepTheirReservedCodes) {
    // The Chinese label set has labels made of one wide character. When the document uses such a
    // character it takes the label's glyph and needs no new one.
    PackOptions zh;
    zh.labels = "zh";
    Packed p;
    // 行 is label glyph 6, 首 glyph 12; 中 is new.
    ASSERT_EQ(pack("中行首中", p, zh), "");
    // A reserved code is A1 followed by A1h plus the glyph number: 行 is A1h + 6 = A7h and 首 is A1h
    // + 12 = ADh. The two uses of 中 share code 17.
    EXPECT_EQ(p.lines[0], code(17) + "\xA1\xA7" + "\xA1\xAD" + code(17));
    // 17 reserved glyphs and one for 中; the label characters add nothing to the table.
    EXPECT_EQ(read_layout(p.image).glyph_count, 18u);
    // With the English labels (no single wide characters) 行 is a document glyph.
    ASSERT_EQ(pack("中行", p), "");
    EXPECT_EQ(p.lines[0], code(17) + code(18));
}

TEST(Codes, NarrowFontCharactersStaySingleBytes) {
    // Source text beside the image bytes it must become. In the tilde case the image gets \~ for
    // the drawn tilde, then ~u~u, which switches underline on and off and so draws nothing, but
    // keeps the tilde and the q from standing side by side. In the key case an escape such as \xff
    // shrinks to the one byte it names.
    struct Case { const char* text; std::string bytes; } cases[] = {
        {"A~", "A~"},
        {"\t\x1a", "\t\x1a"},
        {"☺", "\x01"},
        {"⌂", "\x7F"},
        {"─", "\x80"},
        {"▄", "\xA0"},
        {"↑", "\x18"},
        // A drawn tilde before q must not read as an anchor to the line index.
        {"\\~q1", "\\~~u~uq1"},
        // Key bytes: raw ASCII (controls included) or escaped.
        {"~k\x1b~q\x1b~k~~q\\\\~k\\xff", "~k\x1b~q\x1b~k~~q\\~k\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lines_of(c.text)[0], c.bytes);
    }
}

// A document glyph is 16 pixels wide, so letters 8 pixels wide are put two to a glyph. The lines
// show which letters were paired, and the halves of a glyph show what was drawn in it.
TEST(Codes, EightPixelGlyphsArePairedIntoCells) {
    // A glyph's rows are two bytes each, left half first. Even bytes therefore make up the left
    // letter and odd bytes the right one, each 8 by 16.
    auto left_of = [](const Glyph& g) { std::array<uint8_t, 16> r; for (int i = 0; i < 16; ++i) r[size_t(i)] = g[size_t(2 * i)]; return r; };
    auto right_of = [](const Glyph& g) { std::array<uint8_t, 16> r; for (int i = 0; i < 16; ++i) r[size_t(i)] = g[size_t(2 * i + 1)]; return r; };
    // The bitmap that the narrow font's face has for a character, as 16 bytes, to compare with one
    // half of a cell.
    auto face_of = [](char32_t c) { std::array<uint8_t, 16> r{}; std::copy_n(face_bitmap(c), 16, r.begin()); return r; };
    Packed p;
    // Alone at the end of the line: a blank right half; drawn in the
    // narrow font's face, in the class colour auto-colour gives lower case.
    ASSERT_EQ(pack("é", p), "");
    EXPECT_EQ(p.lines[0], "~t3" + code(17));
    EXPECT_EQ(left_of(glyph_at(p.image, 17)), face_of(U'é'));
    EXPECT_EQ(right_of(glyph_at(p.image, 17)), (std::array<uint8_t, 16>{}));
    // Two letters a cell, deduplicated by bitmap; an odd word takes the
    // space before it into its first cell. (With "~an" the pairs are not
    // coloured.)
    ASSERT_EQ(pack("~anПривет Привет мир", p), "");
    // Привет is six letters, so three cells, 17 to 19, and the second one uses them again. The
    // word мир has three letters, so the space before it joins м in cell 20, and ир fills 21.
    EXPECT_EQ(p.lines[0], "~an" + code(17) + code(18) + code(19) + " " + code(17) + code(18) + code(19) + code(20) +
                              code(21));
    EXPECT_EQ(left_of(glyph_at(p.image, 17)), face_of(U'П'));
    EXPECT_EQ(right_of(glyph_at(p.image, 17)), face_of(U'р'));
    // Under auto-colour each pair takes its letters' class colour, and a
    // word between spaces pairs its capital with the space before it. A
    // space keeps the colour on.
    ASSERT_EQ(pack("Привет Привет мир", p), "");
    // The second Привет starts its pairing one letter earlier, with the space, so its letters meet
    // different partners than in the first. No bitmap repeats, and codes 20 to 25 are all new.
    EXPECT_EQ(p.lines[0], "~t6" + code(17) + "~t3" + code(18) + code(19) + "~t6" + code(20) + "~t3" + code(21) +
                              code(22) + code(23) + code(24) + code(25));
    EXPECT_EQ(left_of(glyph_at(p.image, 20)), (std::array<uint8_t, 16>{}));
    EXPECT_EQ(right_of(glyph_at(p.image, 20)), face_of(U'П'));
}

// ---------------------------------------------------------------- labels

TEST(Labels, BuiltInSetsDrawEveryGlyph) {
    // Both sets have to load by name and be drawn without a label too wide for its glyph.
    for (const char* name : {"en", "zh"}) {
        SCOPED_TRACE(name);
        LabelSet set;
        Diagnostics diag;
        ASSERT_TRUE(load_labels(name, set, diag));
        std::array<Glyph, reserved_glyphs> g;
        ASSERT_TRUE(draw_reserved(set, unifont(), g, name, diag)) << diag.format();
        // Every label that has text shows something.
        for (int n = 1; n < reserved_glyphs; ++n)
            if (!set.text[size_t(n)].empty()) {
                // Glyph 0 is the indicator and not a label, so the loop starts at 1. Labels left
                // empty on purpose are passed over, since a blank glyph is right for them.
                EXPECT_NE(g[size_t(n)], Glyph{}) << n;
            }
    }
}

TEST(Labels, FileFormatAndItsErrors) {
    std::string full;
    // A complete file of 16 labels, one per line, with label 6 left empty. The cases below are
    // this text with one thing added or taken away.
    for (int n = 1; n <= 16; ++n) full += std::to_string(n) + " = " + (n == 6 ? "" : "Ab") + "\n";
    struct Case { std::string content; std::string error; } cases[] = {
        {"# comment\n" + full, ""},
        {full + "3 = x\n", "doc.lbl:17:1: error: glyph 3 is given twice"},
        {full.substr(0, full.find("16 =")), "doc.lbl: error: label glyph 16 is missing"},
        {full + "17 = x\n", "glyph 17 is not a label"},
        {full + "hello\n", "expected 'N = text'"},
    };
    for (const auto& c : cases) {
        LabelSet set;
        Diagnostics diag;
        bool ok = parse_labels("doc.lbl", c.content, set, diag);
        // A case without an expected message is one that must parse; all the others must be
        // refused.
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_NE(diag.format().find(c.error), std::string::npos) << diag.format();
    }
    LabelSet set;
    Diagnostics diag;
    ASSERT_TRUE(parse_labels("doc.lbl", full, set, diag));
    // An empty label counts as given and is stored as empty text. Only a number that does not
    // appear in the file is missing.
    EXPECT_EQ(set.text[6], U"");
    EXPECT_EQ(set.text[7], U"Ab");
}

TEST(Labels, TooWideLabelIsRefused) {
    // Starts from a set that can be drawn and changes one label, so the failure can only be about
    // label 7. The file name passed to draw_reserved is just for the message.
    LabelSet set = english_labels();
    set.text[7] = U"Line";
    std::array<Glyph, reserved_glyphs> g;
    Diagnostics diag;
    EXPECT_FALSE(draw_reserved(set, unifont(), g, "my.lbl", diag));
    EXPECT_NE(diag.format().find("label glyph 7 'Line' is"), std::string::npos) << diag.format();
}

TEST(Labels, SingleWideLabelIsDrawnLikeTheDocumentDrawsIt) {
    LabelSet set = chinese_labels();
    std::array<Glyph, reserved_glyphs> g;
    Diagnostics diag;
    ASSERT_TRUE(draw_reserved(set, unifont(), g, "zh", diag));
    // The label must have exactly the bitmap of the document's character. Otherwise a document
    // that shares the reserved code would show 行 differently from the font.
    EXPECT_EQ(g[6], unifont().find(U'行')->bitmap);
    EXPECT_EQ(label_character(set.text[6]), U'行');
    // label_character gives 0 when a label is not a single wide character, and such a label's code
    // is not lent to the text. The arrow has its own single byte in the narrow font.
    EXPECT_EQ(label_character(set.text[15]), 0u);   // the arrow is a narrow-font character
}

TEST_F(Cli, UserLabelFile) {
    std::string labels;
    // Label 9 is the only wide one, so it is the only one that a document character can share.
    for (int n = 1; n <= 16; ++n) labels += std::to_string(n) + " = " + (n == 9 ? "页" : "ab") + "\n";
    write_text(dir / "my.lbl", labels);
    write_text(dir / "doc.txt", "页码");
    fs::current_path(dir);
    ASSERT_EQ(run("image doc.txt -o doc.img --labels my.lbl").status, 0);
    auto image = bytes_of(read_text(dir / "doc.img"));
    // 页 is label glyph 9 (A1AA) and keeps that code in the text.
    EXPECT_EQ(std::string(image.begin() + 4, image.begin() + 8), "\xA1\xAA" + code(17));
    EXPECT_EQ(glyph_at(image, 9), unifont().find(U'页')->bitmap);

    write_text(dir / "my.lbl", "# mine\n" + labels.substr(0, labels.find("7 =")) + "7 = Line\n" +
                                   labels.substr(labels.find("8 =")));
    auto r = run("pack doc.txt -o DOC.EXE --labels my.lbl" + viewer());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("my.lbl:8:1: error: label glyph 7 'Line' is"), std::string::npos) << r.err;
    // A label that cannot be drawn stops the pack before the output exists.
    EXPECT_FALSE(fs::exists(dir / "DOC.EXE"));
}

// ---------------------------------------------------------------- wrapping

TEST(Wrap, LinesAreMeasuredAsTheRendererDrawsThem) {
    // A narrow character is 8 pixels wide, so 80 of them fill the 640 pixels of a line; the cases
    // sit at this edge or just past it.
    const std::string a79(79, 'a'), a80(80, 'a');
    struct Case {
        const char* what;
        // Widths to count with: after "a" a tab goes to column 8, and 72 more letters end at 80.
        // Double width takes 16 pixels, so 40 letters fit and the 41st does not. In "~x" both
        // characters are drawn, so 78 letters fit after them.
        std::string source;
        // What the image must hold for each line. When text is broken, the next line begins with
        // the markup that brings back the pen: the colours, underline and double width that were
        // on. Settings at their plain value, such as ~l0, are not repeated. Spaces at the break
        // belong to neither line, but markup among dropped spaces is kept.
        std::vector<std::string> lines;
    } cases[] = {
        {"80 narrow fit exactly", a80, {a80}},
        {"markup draws nothing", "~b1~tf~u" + a80 + "~u~s", {"~b1~tf~u" + a80 + "~u~s"}},
        {"an unknown code draws its tilde", "~x" + a79, {"~x" + std::string(78, 'a'), "a"}},
        {"the escape is one cell", "\\~" + a79, {"\\~" + a79}},
        {"two tildes: a tilde, then a code", "~~u" + a79 + "~u", {"~~u" + a79 + "~u"}},
        {"tab to the next stop of 64", "a\t" + std::string(72, 'b'), {"a\t" + std::string(72, 'b')}},
        {"1Ah advances 8, at double width too", "~l1\x1a" + std::string(39, 'c'), {"~l1\x1a" + std::string(39, 'c')}},
        {"double width counts twice", "~l1" + std::string(41, 'd'), {"~l1" + std::string(40, 'd'), "~l1d"}},
        {"no space: broken at the last character that fits", a80 + "bc", {a80, "bc"}},
        {"at the last space that fits", std::string(74, 'e') + " fffff ggg", {std::string(74, 'e') + " fffff", "ggg"}},
        {"a word that passes the edge goes down", std::string(75, 'e') + " fffff", {std::string(75, 'e'), "fffff"}},
        {"spaces past the edge at the end are dropped", "~b1" + a80 + "  ~an ", {"~b1" + a80 + "~an"}},
        {"a run of spaces goes with the break", std::string(78, 'e') + "   hh", {std::string(78, 'e'), "hh"}},
        {"whitespace alone past the edge stays, the part past it dropped", std::string(11, '\t') + "ab",
         {std::string(10, '\t'), "ab"}},
        {"the pen carries over", "~b2~t0~u~l0" + std::string(76, 'i') + " jj,~ukk~u",
         {"~b2~t0~u~l0" + std::string(76, 'i'), "~b2~t0~ujj,~ukk~u"}},
        {"swapped colours carry over as values", "~r" + std::string(78, 'k') + " ll", {"~r" + std::string(78, 'k'), "~b7~t0ll"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lines_of(c.source), c.lines);
    }
}

TEST(Wrap, WideTextBreaksBetweenAnyCharactersButNotBeforeClosingMarks) {
    // Forty wide characters at 16 pixels are exactly one full line, so whatever is added next must
    // start another.
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "字";
    Packed p;
    ASSERT_EQ(pack(forty + "多", p), "");
    ASSERT_EQ(p.lines.size(), 2u);
    EXPECT_EQ(p.lines[0].size(), 80u);   // 40 codes
    // "。" may not begin a line: the last character goes down with it.
    ASSERT_EQ(pack(forty + "。", p), "");
    ASSERT_EQ(p.lines.size(), 2u);
    // 39 codes stay. The last 字 moves down so that the full stop is not first on its line, and the
    // two together are the 4 bytes of the second line.
    EXPECT_EQ(p.lines[0].size(), 78u);
    EXPECT_EQ(p.lines[1].size(), 4u);
    // "「" may not end one.
    std::string thirty_nine = forty.substr(0, 39 * 3);
    ASSERT_EQ(pack(thirty_nine + "「引号」", p), "");
    ASSERT_EQ(p.lines.size(), 2u);
    // The opening mark would fit as the 40th character, but it belongs to what follows and goes
    // down, leaving 39 codes.
    EXPECT_EQ(p.lines[0].size(), 78u);
    // An anchor right before the character that starts the next line goes
    // down with it.
    ASSERT_EQ(pack(forty + "~q1多", p), "");
    ASSERT_EQ(p.lines.size(), 2u);
    // 字 is glyph 17 and 多 is 18. If the anchor stayed at the end of the full line, it would lead
    // to the line above its text.
    EXPECT_EQ(p.lines[1], "~q1" + code(18));
    ASSERT_EQ(pack(std::string(80, 'a') + "~q2~ub", p), "");
    // The same holds for ordinary letters with no space to break at, and for other markup beside
    // the anchor: both codes move down with the b.
    EXPECT_EQ(p.lines, (std::vector<std::string>{std::string(80, 'a'), "~q2~ub"}));
    // Mixed: English words before the wide text break at the boundary.
    ASSERT_EQ(pack(std::string(76, 'x') + " " + "中文字", p), "");
    ASSERT_EQ(p.lines.size(), 2u);
    // 76 letters, a space and 中 make 79 cells. 文 would need 81, so the break falls between the two
    // wide characters and not at the earlier space.
    EXPECT_EQ(p.lines[0], std::string(76, 'x') + " " + code(17));
}

TEST(Wrap, EveryWrappedLineFitsWhenCheckedByteByByte) {
    // Long mixed paragraphs: every output line must pass the image checker,
    // which walks the bytes the way the renderer does.
    std::string src;
    // Colours change with every piece, every second piece is in double width, and the run of
    // spaces after each grows from 0 to 29. Breaks therefore fall in many different places with
    // different pens to carry over.
    for (int i = 0; i < 30; ++i)
        src += "~b" + std::string(1, "0123456789abcdef"[i % 16]) + "~l" + std::string(1, char('0' + i % 2)) +
               "段落" + std::to_string(i) + " ~ucolour~u and \\~ escapes\t和中文，标点。" + std::string(size_t(i), ' ');
    Packed p;
    ASSERT_EQ(pack(src, p), "");
    // Shows that the text really was wrapped; in a single line the check below would say little.
    EXPECT_GT(p.lines.size(), 10u);
    Diagnostics diag;
    check_image(p.image, "doc.img", diag);
    EXPECT_EQ(diag.format(), "");
}

TEST(Wrap, RandomMarkupSoupPacksToAnImageTheCheckerAccepts) {
    // Pieces that stress the places where the source reader and the
    // byte-level checker could disagree: codes cut short, escapes, tabs,
    // double width, wide text and punctuation.
    const char* pieces[] = {"~", "~u", "~r", "~s", "~b", "~b3", "~tf", "~l1", "~l0", "~l", "~q1", "~kx", "~k\\x1b",
                            "~an", "~ac", "~c3", "~ca", "~c8", "\\", "\\~", "\\~q", "\t", "\x1a", " ", "  ",
                            "word", "W", "中", "文字", "，", "。", "「", "」", "─", "☺", "é", "x"};
    // A fixed seed makes every run use the same 200 texts, so a failure can be repeated. The
    // generator is written out here and does not depend on a library's random numbers.
    uint32_t seed = 12345;
    int packed = 0;
    auto next = [&] { seed = seed * 1103515245 + 12345; return (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 200; ++round) {
        std::string src;
        int n = int(next() % 400);
        for (int i = 0; i < n; ++i) {
            src += pieces[next() % (sizeof pieces / sizeof *pieces)];
            // About one piece in sixty is followed by a line feed, so a text has lines of many
            // lengths, and codes get cut off at their ends too.
            if (next() % 60 == 0) src += "\n";
        }
        // "~q"/"~k" with nothing after them are errors of their own.
        src += ".";
        Packed p;
        std::string problems = pack(src, p);
        // Only errors end a round; the warnings that odd markup draws are expected. The single
        // error allowed is the one for ~q or ~k without its byte.
        if (problems.find(": error: ") != std::string::npos) {
            EXPECT_NE(problems.find("needs its"), std::string::npos) << problems;
            continue;
        }
        ++packed;
        Diagnostics diag;
        check_image(p.image, "soup.img", diag);
        // Whatever the packer accepted, the checker must accept. The source is printed on failure,
        // since the round's text is not written anywhere else.
        EXPECT_FALSE(diag.has_errors()) << diag.format() << "\nsource: " << src;
    }
    // Rounds that end in an error prove nothing about the image, so more than 150 of the 200 have
    // to get as far as the checker.
    EXPECT_GT(packed, 150);
}

// ---------------------------------------------------------------- bad input

TEST_F(Cli, BadInputIsReportedAndWritesNothing) {
    std::string many_lines(16384, '\n');   // 16,384 lines: none after the last line feed
    struct Case {
        const char* what;
        std::string source;
        std::string options;
        int status;
        // Part of the error output, not all of it, so a message may go on after this. For 81
        // letters the sum is 81 * 8 = 648 pixels, 8 past the edge.
        std::string message;
    } cases[] = {
        {"invalid UTF-8", "ok\nab\xFF" "cd\n", "", 1, "doc.txt:2:3: error: not UTF-8: byte FFh at byte offset 5"},
        {"a NUL byte", "a\0b"s, "", 1, "doc.txt:1:2: error: NUL byte at byte offset 1: this is a binary file"},
        {"a non-ASCII key byte", "x ~k中", "", 1, "doc.txt:1:5: error: the key byte after ~k must be an ASCII character"},
        {"a key byte that ends a line", "~k\\x0d", "", 1, "doc.txt:1:3: error: key byte 0Dh cannot be used"},
        {"a bad key escape", "~q\\n", "", 1, "doc.txt:1:3: error: after ~q a backslash starts a byte escape"},
        {"~q at the end of a line", "text ~q\nmore", "", 1, "doc.txt:1:6: error: ~q at the end of a line needs its anchor byte"},
        {"over-long line, no wrap", "ok\n" + std::string(81, 'z'), " --no-wrap", 1,
         "doc.txt:2:81: error: the line is 648 pixels wide as drawn, 8 more than the screen's 640"},
        {"too many lines", many_lines, "", 1, "doc.txt:16383:1: error: the document has 16,384 lines"},
        {"unknown label set", "x", " --labels fr", 1, "fr: error: cannot read the label file"},
        {"a warning under --strict", "ok \xF4\x8F\xBF\xBD", " --strict", 1,
         "doc.txt:1:4: error: no font has a glyph for"},
        {"no such font", "x", " --font /nonexistent.hex", 1, "cannot open font /nonexistent.hex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(dir / "doc.txt", c.source);
        // Clears the output first, so that a file found after the run can only come from this
        // case.
        fs::remove(dir / "DOC.EXE");
        fs::current_path(dir);
        auto r = run("pack doc.txt -o DOC.EXE" + viewer() + c.options);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "DOC.EXE"));
        // A failed pack must leave its input as it was.
        EXPECT_EQ(read_text(dir / "doc.txt"), c.source);
    }
}

// Gzip data as gzip writes it, one member.
std::string gzipped(const std::string& text) {
    // Compresses in one step, for the test to join, cut short or add to. Nothing is checked for
    // failure here.
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the whole result, so a single deflate call with Z_FINISH is enough and no loop is
    // needed. The bound is asked for after the set-up, as it depends on the settings.
    std::string out(deflateBound(&z, uLong(text.size())) + 32, '\0');
    // zlib's input pointer is not const, but deflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // Drops the unused room; without this the zeros at the end would count as something after the
    // gzip data.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(Files, GzipIsPackedAsTheTextItHolds) {
    Packed plain, from_gzip;
    ASSERT_EQ(pack("für Grüße\nzwei", plain), "");
    // Two members, as `cat a.gz b.gz` makes them.
    ASSERT_EQ(pack(gzipped("für Grüße\n") + gzipped("zwei"), from_gzip), "");
    // The image must not show that the text came compressed, or that it came in two members.
    EXPECT_EQ(from_gzip.image, plain.image);
    // The first case keeps the positions of the text inside. The cut one has 15 bytes left, the 10
    // of the gzip header and 5 of data, so the offset is where the file ends. The damaged one has
    // a good header followed by bytes that cannot begin a deflate block.
    struct Case {
        const char* what;
        std::string source, message;
    } cases[] = {
        // Errors of the text are placed in the decompressed text.
        {"invalid UTF-8 inside", gzipped("ok\nab\xFF"), "doc.txt:2:3: error: not UTF-8: byte FFh at byte offset 5"},
        {"cut short", gzipped(std::string(2000, 'x')).substr(0, 15),
         "doc.txt: error: the gzip data is cut short at byte offset 15 of the compressed file"},
        {"damaged", "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff\xff\xff"s,
         "doc.txt: error: the gzip data is damaged"},
        {"something after it", gzipped("x") + "tail",
         "doc.txt: error: 4 bytes that are not gzip data follow it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Packed p;
        std::string messages = pack(c.source, p);
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        // One line and no more: a fault in the compressed data must not set off further errors
        // about the text that could be read from it.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
    }
}

TEST(Files, AnEmojiSequenceDrawnAsItsPartsIsNamedOnce) {
    const std::string tail = " is drawn as its parts: Unifont has no picture for it as one\n";
    // The family stands in the text twice but has one warning, at the first place. The position is
    // that of the sequence's first character, so the hand after x is at column 2. The last case
    // holds emoji that are no such sequence and must give no warning of this kind.
    struct Case {
        const char* what;
        std::string source, warnings;
    } cases[] = {
        {"a family joined by U+200D, twice", "a 👨‍👩‍👧 b\n👨‍👩‍👧",
         "doc.txt:1:3: warning: the emoji sequence '👨‍👩‍👧' (U+1F468 U+200D U+1F469 U+200D U+1F467)" + tail},
        {"a flag", "🇩🇪", "doc.txt:1:1: warning: the emoji sequence '🇩🇪' (U+1F1E9 U+1F1EA)" + tail},
        {"a skin tone", "x👍🏽", "doc.txt:1:2: warning: the emoji sequence '👍🏽' (U+1F44D U+1F3FD)" + tail},
        {"a subdivision flag", "🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
         "doc.txt:1:1: warning: the emoji sequence '🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F' "
         "(U+1F3F4 U+E0067 U+E0062 U+E0065 U+E006E U+E0067 U+E007F)" + tail},
        {"single emoji, with a variation selector, and a keycap", "😀 ❤️ 1️⃣ ©", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Packed p;
        // (The test's font has no upper planes: those glyphs are missing too.)
        std::istringstream messages(pack(c.source, p));
        // Keeps only the warnings under test, in their order, and leaves out those for missing
        // glyphs.
        std::string told, line;
        while (std::getline(messages, line))
            if (line.find("emoji sequence") != std::string::npos) told += line + "\n";
        EXPECT_EQ(told, c.warnings);
    }
}

TEST_F(Cli, AScriptWithoutItsFontIsDrawnFromUnifontWithOneWarning) {
    // fontconfig shown no fonts at all: Tamil, Bengali and Tibetan are shaped
    // over Unifont, one warning for each script, an error with --strict.
    write_text(dir / "fonts.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                   "<fontconfig><cachedir>" + p("fc-cache") + "</cachedir></fontconfig>\n");
    write_text(dir / "doc.txt", "கொ கெ\nகை কি\nকে\nབོད\n");
    fs::current_path(dir);
    // The program is a child process and inherits this setting. It is removed again after the two
    // runs so that later ones see the system's fonts.
    setenv("FONTCONFIG_FILE", p("fonts.conf").c_str(), 1);
    auto r = run("pack doc.txt -o DOC.EXE" + viewer());
    auto strict = run("pack doc.txt -o STRICT.EXE --strict" + viewer());
    unsetenv("FONTCONFIG_FILE");
    EXPECT_EQ(r.status, 0) << r.err;
    // The shared end of the three warnings. The whole error output is compared below, so an extra
    // or repeated warning fails too.
    const std::string advice = " script is installed: its letters are drawn from Unifont, without the conjuncts "
                               "and forms of a font made for it (install the package fonts-noto-core)\n";
    // Tibetan's vowel sign stands over its letter, on the line: nothing cut.
    EXPECT_EQ(r.err, "doc.txt:1:1: warning: no font for the Tamil" + advice +
                         "doc.txt:2:4: warning: no font for the Bengali" + advice +
                         "doc.txt:4:1: warning: no font for the Tibetan" + advice);
    // Under --strict the same finding is an error, and the pack fails.
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("doc.txt:1:1: error: no font for the Tamil script"), std::string::npos) << strict.err;

    // Shaped over Unifont, on the screen: Tamil's vowel sign before its
    // consonant, Tibetan's vowel sign above and subjoined letter below.
    write_text(dir / "lines.txt", "க\nகொ\nབོད་སྐད\nབད་སད\nक्षत्रिय प्रकार हिन्दी\n");
    // Set again for this one run, so that the screen examined below shows letters from Unifont and
    // not from an installed font.
    setenv("FONTCONFIG_FILE", p("fonts.conf").c_str(), 1);
    auto image = run("image lines.txt -o lines.img");
    unsetenv("FONTCONFIG_FILE");
    ASSERT_EQ(image.status, 0) << image.err;
    const std::string bytes = read_text(dir / "lines.img");
    SessionOptions options;
    options.command_tail = " -n";
    // Runs the viewer on the image and keeps the screens it shows, so the shaping is judged by the
    // dots on the screen and not by the bytes of the image.
    const SessionResult shown = run_session(std::vector<uint8_t>(bytes.begin(), bytes.end()), {0x011B}, options);
    ASSERT_FALSE(shown.screens.empty());
    // The lit dots of one text row of the first screen as x and y pairs, with y counted from the
    // top of that row.
    auto ink = [&](int row) { return tool_test::ink_of(shown.screens[0], row); };
    // The pairs are sorted by x first, so the first one is the leftmost. An empty row gives 640,
    // which is past the last column.
    auto leftmost = [](const tool_test::Ink& dots) { return dots.empty() ? 640 : dots.begin()->first; };
    const auto top = tool_test::top_of;
    const auto bottom = tool_test::bottom_of;
    const auto ka = ink(0), ko = ink(1);
    std::set<std::pair<int, int>> ka_moved;   // க as it stands after the vowel sign
    // The vowel sign's left part takes 8 pixels, so the consonant must be found again, dot for
    // dot, 8 pixels further right.
    for (auto [x, y] : ka) ka_moved.insert({x + 8, y});
    EXPECT_TRUE(std::includes(ko.begin(), ko.end(), ka_moved.begin(), ka_moved.end()));
    // Some dots must stand to the left of the moved consonant, which shows that the sign is drawn
    // in front of it.
    EXPECT_LT(leftmost(ko), leftmost(ka_moved));
    const auto marked = ink(2), bare = ink(3);
    EXPECT_NE(marked, bare);
    // y grows downwards, so a smaller top means that the vowel sign rises above the plain letters,
    // and a larger bottom that the subjoined letter hangs below them.
    EXPECT_LT(top(marked), top(bare));
    EXPECT_GT(bottom(marked), bottom(bare));
    // A word in one colour under auto-colour, its 16-pixel letters as its
    // clusters set in halves: that of running text.
    std::set<int> colours;
    for (auto [x, y] : ink(4)) colours.insert(shown.screens[0].at(x, 16 * 4 + y));
    EXPECT_EQ(colours, std::set<int>{3});
    EXPECT_FALSE(fs::exists(dir / "STRICT.EXE"));
    // With the system's fonts, none: every cluster fits its line.
    r = run("pack doc.txt -o DOC.EXE" + viewer());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A stack no text has (ka and four subjoined ka) is cut, said once.
    write_text(dir / "stack.txt", "কি\nཀྐྐྐྐ ཀྐྐྐྐ\n");
    r = run("pack stack.txt -o STACK.EXE" + viewer());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "stack.txt:2:1: warning: a shaped Tibetan cluster reaches above or below its 16-pixel line and "
                     "is cut there\n");
}

// Packing something that quire made is refused, with the command that helps. The whole message is
// compared, so the input is not also reported as bad text.
TEST_F(Cli, WhatQuireWroteIsNamedAsSuch) {
    fs::current_path(dir);
    write_text(dir / "doc.txt", "some text");
    ASSERT_EQ(run("pack doc.txt -o DOC.EXE" + viewer()).status, 0);
    ASSERT_EQ(run("image doc.txt -o doc.img").status, 0);
    // A compressed EXE is recognised by what it holds, so the gzip data has to be opened before
    // the kind of file is decided.
    write_text(dir / "doc.exe.gz", gzipped(read_text(dir / "DOC.EXE")));
    for (const auto& [file, kind] : {std::pair{"DOC.EXE", "program"}, {"doc.img", "document image"},
                                     {"doc.exe.gz", "program"}}) {
        SCOPED_TRACE(file);
        auto r = run(std::string("pack ") + file + " -o AGAIN.EXE" + viewer());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(file) + ": error: already a quire " + kind + ": quire unpack gives its source back\n");
        EXPECT_FALSE(fs::exists(dir / "AGAIN.EXE"));
    }
}

TEST_F(Cli, MissingCharactersAreWarnedAtTheirPlacesAndDrawnAsBoxes) {
    // A small font: only 中.
    write_text(dir / "tiny.hex", "4E2D:01000100010001003FF8210821082108210821083FF821080100010001000100\n");
    write_text(dir / "doc.txt", "中文\n\n  字中文\n");
    fs::current_path(dir);
    auto r = run("pack doc.txt -o DOC.EXE --font tiny.hex" + viewer());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("doc.txt:1:2: warning: no font has a glyph for '文' (U+6587)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("doc.txt:3:3: warning: no font has a glyph for '字'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("doc.txt:3:5: warning: no font has a glyph for '文'"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir / "DOC.EXE"));
    // The box holds the code: two characters, two glyphs.
    auto i = run("image doc.txt -o doc.img --font tiny.hex");
    EXPECT_EQ(i.status, 0);
    std::vector<uint8_t> image = bytes_of(read_text(dir / "doc.img"));
    // 17 reserved glyphs, then 中 as 17, 文 as 18 and 字 as 19. Both uses of 文 share one box, while
    // the two missing characters get different boxes because the code is drawn inside.
    EXPECT_EQ(read_layout(image).glyph_count, 20u);
    EXPECT_NE(glyph_at(image, 18), glyph_at(image, 19));
    EXPECT_EQ(glyph_at(image, 18), replacement_glyph(U'文'));
}

// Code points that libraries keep for themselves never reach them: each is
// drawn as a box holding its code, with a warning at its place, in every
// reading of the text; a byte order mark inside the text draws nothing.
TEST_F(Cli, NoncharactersAndLoneSurrogatesAreBoxesWithAWarning) {
    // 150 cells of words, so the line has to be broken and the odd character also passes through
    // the code that finds the breaks.
    std::string words;
    for (int i = 0; i < 30; ++i) words += " word";   // broken across lines
    // Writes the UTF-8 by hand. All the values used are above FDD0h, so the forms of one and two
    // bytes are not needed.
    auto utf8 = [](char32_t cp) {
        std::string s;
        if (cp < 0x10000) s = {char(0xE0 | cp >> 12), char(0x80 | (cp >> 6 & 0x3F)), char(0x80 | (cp & 0x3F))};
        else s = {char(0xF0 | cp >> 18), char(0x80 | (cp >> 12 & 0x3F)), char(0x80 | (cp >> 6 & 0x3F)), char(0x80 | (cp & 0x3F))};
        return s;
    };
    for (char32_t cp : {U'\uFFFF', U'\uFFFE', char32_t(0x1FFFF), char32_t(0x10FFFE), char32_t(0x10FFFF), U'\uFDD0', U'\uFDEF'}) {
        // The three ways of reading a text go through different code and must agree on the warning
        // and its place.
        for (const auto& [name, from] : {std::pair{"doc.txt", InputFormat::quire}, std::pair{"doc.txt", InputFormat::plain},
                                         std::pair{"doc.md", InputFormat::markdown}}) {
            SCOPED_TRACE(std::to_string(unsigned(cp)) + " " + input_format_name(from));
            PackOptions options;
            options.read.from = from;
            Packed p;
            Diagnostics diag;
            ASSERT_TRUE(pack_source(name, bytes_of("a" + utf8(cp) + "b" + words + "\n"), options, unifont(), p, diag))
                << diag.format();
            char code[16];
            // At least four digits, and more where needed: U+FFFF, but U+10FFFE.
            std::snprintf(code, sizeof code, "U+%04X", unsigned(cp));
            // A single finding: the character must not be reported a second time as missing from
            // the fonts.
            ASSERT_EQ(diag.list.size(), 1u) << diag.format();
            EXPECT_EQ(format_diagnostic(diag.list[0]),
                      std::string(name) + ":1:2: warning: " + code +
                          " is a noncharacter, no character to draw: it is drawn as a box holding its code");
            EXPECT_GE(p.lines.size(), 2u);
            // a and b are in the narrow font, so the box is the first document glyph, 17.
            EXPECT_EQ(glyph_at(p.image, 17), replacement_glyph(cp));
        }
    }
    // The same through another encoding, and a surrogate that UTF-16
    // leaves unpaired; the tool packs and checks each.
    write_text(dir / "ffff.txt", "a\xEF\xBF\xBF" "b" + words + "\n");
    // Makes the UTF-16 file with the iconv program, which must be installed; if it fails, the test
    // stops here.
    ASSERT_EQ(std::system(("iconv -f UTF-8 -t UTF-16 " + p("ffff.txt") + " > " + p("ffff16.txt")).c_str()), 0);
    // A little-endian byte order mark, a, the lone D800 and b, each in two bytes. The s suffix is
    // needed because the text holds zero bytes, at which a plain literal would end.
    write_text(dir / "lone16.txt", "\xFF\xFE" "a\0\0\xD8" "b\0\n\0"s);
    for (const std::string& args : {"ffff.txt"s, "ffff.txt --from plain"s, "ffff16.txt --encoding UTF-16"s,
                                    "lone16.txt --encoding UTF-16"s}) {
        SCOPED_TRACE(args);
        // Splits each entry at its first space: the name is given its full path and the options
        // are added as they are. Without a space the second part is empty.
        auto r = run("pack " + p(args.substr(0, args.find(' '))) + args.substr(args.find(' ') == std::string::npos ? args.size() : args.find(' ')) +
                     " -o " + p("F.EXE"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(":1:2: warning: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("drawn as a box holding its code"), std::string::npos) << r.err;
        r = run("check " + p("F.EXE"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(run("unpack " + p("F.EXE") + " -o " + p("back")).status, 0);
        // Unpack gives back the bytes of the file in its own encoding, even where the text drawn
        // from them had a box in it.
        EXPECT_EQ(read_text(dir / "back" / "text.txt"), read_text(dir / args.substr(0, args.find(' '))));
        fs::remove_all(dir / "back");
    }
    EXPECT_NE(run("pack " + p("lone16.txt") + " --encoding UTF-16 -o " + p("F.EXE")).err.find("the surrogate U+D800 stands alone"),
              std::string::npos);

    // U+FEFF after the start: nothing drawn, one warning for them all.
    Packed with, without;
    // Three U+FEFF in the text but one warning, at the first, which counts the other 2.
    Diagnostics diag;
    ASSERT_TRUE(pack_source("doc.txt", bytes_of("wo\uFEFFrd\uFEFF\nnext\uFEFF\n"), {}, unifont(), with, diag));
    EXPECT_EQ(diag.format(), "doc.txt:1:3: warning: U+FEFF inside the text is the zero-width no-break space of older "
                             "texts: nothing is drawn for it (nor for the 2 more after this one); U+2060 says the same today\n");
    EXPECT_EQ(pack("word\nnext\n", without), "");
    // Equal images show that the mark leaves no trace, neither a glyph nor a gap in the word.
    EXPECT_EQ(with.image, without.image);
}

TEST_F(Cli, TooManyGlyphsAndTooLargeAProgram) {
    // A font of 9,100 characters, each drawn differently (codes are given
    // per distinct bitmap).
    std::string font, text;
    // Each line is a character, a colon and 64 hex digits, which make 32 bytes for a 16 by 16
    // glyph. The first row holds i, so no two bitmaps are equal and no codes can be shared.
    for (int i = 0; i < 9100; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "%04X:%04X%s\n", 0x3400 + i, i, std::string(60, 'F').c_str());
        font += line;
    }
    write_text(dir / "box.hex", font);
    for (int i = 0; i < 9009; ++i) {
        append_utf8(text, char32_t(0x3400 + i));
        if (i % 40 == 39) text += "\n";
    }
    fs::current_path(dir);
    write_text(dir / "doc.txt", text);
    auto r = run("pack doc.txt -o DOC.EXE --font box.hex" + viewer());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("doc.txt:226:9: error: ") , std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is distinct glyph number 9,009; an image holds at most 9,008"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "DOC.EXE"));

    // 9,008 glyphs fit the codes, but with a long text not the memory.
    text.resize(text.rfind('\n'));   // 225 lines of 40, 9,000 glyphs
    text += "\n" + std::string(300000, 'x');
    write_text(dir / "doc.txt", text);
    r = run("pack doc.txt -o DOC.EXE --font box.hex" + viewer());
    EXPECT_EQ(r.status, 1);
    // Named at the line where the document stops fitting.
    EXPECT_NE(r.err.find("doc.txt:226:1: error: the document stops fitting in memory at this line"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("more than the 557,056 left by DOS"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "DOC.EXE"));
}

TEST_F(Cli, UsageErrorsAndUnwritableOutput) {
    write_text(dir / "doc.txt", "hello");
    // Stands for an output from an earlier run, to be compared after a pack that fails.
    write_text(dir / "OLD.EXE", "keep me");
    fs::current_path(dir);
    // Status 2 is for a command line that makes no sense and status 1 for a run that was asked for
    // properly but failed. The input is recognised as the output under another spelling as well,
    // as ./doc.txt shows. In doc.txt/X.EXE the folder named is really a file.
    struct Case { std::string args; int status; std::string message; } cases[] = {
        {"pack doc.txt -o doc.txt", 2, "-o doc.txt is the input doc.txt"},
        {"pack doc.txt -o ./doc.txt", 2, "is the input"},
        {"pack doc.txt", 2, "no output given (-o)"},
        {"pack -o X.EXE", 2, "no input file given"},
        {"pack doc.txt -o X.EXE --bogus", 2, "unknown option --bogus"},
        {"pack doc.txt -o X.EXE --labels", 2, "--labels needs a value"},
        {"pack doc.txt -o X.EXE --from markdown-ish", 2, "--from takes quire, plain or markdown, not markdown-ish"},
        {"check doc.txt --encoding NO-SUCH-ONE", 2, "iconv knows no encoding NO-SUCH-ONE"},
        {"wrap doc.txt -o X.EXE --from plain", 2, "unknown option --from"},
        {"frobnicate", 2, "no command 'frobnicate'"},
        {"pack doc.txt -o doc.txt/X.EXE" + viewer(), 1, "cannot write doc.txt/X.EXE"},
        {"pack doc.txt -o nowhere/X.EXE" + viewer(), 1, "cannot write nowhere/X.EXE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // After all the cases, among them those that named the input as output, the input must still
    // hold its text.
    EXPECT_EQ(read_text(dir / "doc.txt"), "hello");
    EXPECT_FALSE(fs::exists(dir / "X.EXE"));
    // A failed run leaves an existing output alone, and no temporary file.
    write_text(dir / "bad.txt", "\xFF");
    EXPECT_EQ(run("pack bad.txt -o OLD.EXE" + viewer()).status, 1);
    EXPECT_EQ(read_text(dir / "OLD.EXE"), "keep me");
    // A file whose name starts with a dot would be a temporary one left behind by a run in this
    // folder.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    for (const char* cmd : {"pack", "image", "wrap", "check", "unpack"}) {
        SCOPED_TRACE(cmd);
        auto r = run(std::string(cmd) + " --help");
        EXPECT_EQ(r.status, 0);
    }
}

// ---------------------------------------------------------------- reading options

TEST_F(Cli, FormatAndEncodingAreKeptForCheckAndUnpack) {
    fs::current_path(dir);
    // Plain text: the tildes are drawn; check packs the kept source the same way.
    write_text(dir / "plain.txt", "bash (5.2~rc2-2) ~user\n");
    // --from is given to pack alone. The check below runs without it and still agrees, so the
    // format has to be stored in the EXE with the source.
    auto r = run("pack plain.txt -o PLAIN.EXE --from plain" + viewer());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = run("check PLAIN.EXE");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(run("unpack PLAIN.EXE -o plain").status, 0);
    EXPECT_EQ(read_text(dir / "plain" / "text.txt"), "bash (5.2~rc2-2) ~user\n");
    std::string image = read_text(dir / "plain" / "image.img");
    // In the image a drawn tilde is written with a backslash before it, or the viewer would take
    // ~r and ~u for markup.
    EXPECT_NE(image.find("5.2\\~rc2-2) \\~user"), std::string::npos);

    // ISO-8859-8: converted for the image, kept as it was for unpack.
    write_text(dir / "he.txt", "\xf9\xec\xe5\xed\n");
    // Without the encoding the bytes are read as UTF-8 and the first one already fails. The
    // encoding is not guessed.
    r = run("pack he.txt -o HE.EXE" + viewer());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("he.txt:1:1: error: not UTF-8: byte F9h at byte offset 0"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "HE.EXE"));
    // Here too the option is given once; check and unpack below must find the encoding in the EXE.
    ASSERT_EQ(run("pack he.txt -o HE.EXE --encoding ISO-8859-8" + viewer()).status, 0);
    r = run("check HE.EXE");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(run("unpack HE.EXE -o he").status, 0);
    EXPECT_EQ(read_text(dir / "he" / "text.txt"), "\xf9\xec\xe5\xed\n");
}

TEST(AutoColour, OnForQuireMarkupOffWhereTheSourceColoursItselfOrIsPlain) {
    // asked has three states: on, off, or nothing said, where the kind of source decides. Off
    // shows as ~an at the start of the first line, and on adds nothing there.
    struct Case {
        const char* what;
        std::string source;
        InputFormat from;
        std::optional<bool> asked;
        std::string first_line;   // its image bytes
    } cases[] = {
        {"quire markup", "abc", InputFormat::quire, {}, "abc"},
        {"quire markup, asked off", "abc", InputFormat::quire, false, "~anabc"},
        {"plain", "abc", InputFormat::plain, {}, "~anabc"},
        {"plain, asked on", "abc", InputFormat::plain, true, "abc"},
        {"terminal colours", "\x1b[31mred\x1b[m abc", InputFormat::quire, {}, "~an~t4red~s abc"},
        {"terminal colours, asked on", "\x1b[31mred\x1b[m abc", InputFormat::quire, true, "~t4red~s abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PackOptions options;
        options.read.from = c.from;
        options.auto_colour = c.asked;
        EXPECT_EQ(lines_of(c.source, options)[0], c.first_line);
    }
    // Markdown switches them off on its first line unless asked.
    PackOptions md;
    // Markdown is tested apart from the table, through pack_source, because it needs its own file
    // name and an extra option.
    md.read.from = InputFormat::markdown;
    md.contents = false;
    Packed p;
    Diagnostics diag;
    ASSERT_TRUE(pack_source("doc.md", bytes_of("para"), md, unifont(), p, diag)) << diag.format();
    EXPECT_EQ(p.lines[0].substr(0, 3), "~an");
    md.auto_colour = true;
    ASSERT_TRUE(pack_source("doc.md", bytes_of("para"), md, unifont(), p, diag)) << diag.format();
    EXPECT_EQ(p.lines[0].find("~an"), std::string::npos);
    // A document that switches them itself: its pairs keep the pen's colour.
    EXPECT_EQ(lines_of("é\n~acé")[0], code(17));
}

TEST_F(Cli, AutoColourIsAnOptionKeptForCheck) {
    fs::current_path(dir);
    write_text(dir / "doc.txt", "für\n");
    // check is run with no options for both values. It packs the kept source again, so the setting
    // has to be read from the EXE for the result to agree.
    for (const char* value : {"on", "off"}) {
        SCOPED_TRACE(value);
        auto r = run(std::string("pack doc.txt -o DOC.EXE --from plain --auto-colour ") + value + viewer());
        ASSERT_EQ(r.status, 0) << r.err;
        r = run("check DOC.EXE");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    auto r = run("pack doc.txt -o DOC.EXE --auto-colour maybe" + viewer());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--auto-colour takes on or off, not maybe"), std::string::npos) << r.err;
}

TEST_F(Cli, SuspectMarkupIsAWarningForPackAndCheck) {
    fs::current_path(dir);
    write_text(dir / "changes.txt", "bash (5.2~beta-1) unstable\n");
    // The same text read directly and while packing must give the same warning and still succeed.
    for (const std::string& cmd : {"check changes.txt"s, "pack changes.txt -o C.EXE" + viewer()}) {
        SCOPED_TRACE(cmd);
        auto r = run(cmd);
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 looks only at the start, so the warning has to be the first thing
        // printed. "bash (5.2" is nine characters, which puts the tilde at column 10.
        EXPECT_EQ(r.err.rfind("changes.txt:1:10: warning: \"~beta-1)\" reads as the markup ~be", 0), 0u) << r.err;
    }
    EXPECT_TRUE(fs::exists(dir / "C.EXE"));
}

TEST(Lines, AFileEndingInALineFeedHasNoEmptyLineAfterIt) {
    std::string text;
    for (int i = 1; i <= 248; ++i) text += "line " + std::to_string(i) + "\n";
    Packed p;
    ASSERT_EQ(pack(text, p), "");
    EXPECT_EQ(p.line_count, 248);   // the status line shows "Last: 248"
    EXPECT_EQ(read_layout(p.image).line_count, 248);
    EXPECT_EQ(p.lines.back(), "line 248");
}

// ---------------------------------------------------------------- check and wrap

TEST_F(Cli, CheckListsEveryProblemOfAnImageAndWrapStillWrites) {
    Packed packed;
    ASSERT_EQ(pack("first\n中" + std::string(10, 'a') + "\nthird", packed), "");
    std::vector<uint8_t> img = packed.image;
    img[2] = 2;                                      // line count below the 3 lines
    img[4 + 7 + 1] = 0xF0;                           // line 2's code becomes A1F0: glyph 79 of 18
    std::string text(img.begin(), img.end());
    size_t third = text.find("third");
    std::memcpy(&img[third], "~k\r", 3);             // a key byte that is a line break
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before check reads it.
    std::ofstream(dir / "bad.img", std::ios::binary).write(reinterpret_cast<char*>(img.data()), long(img.size()));
    fs::current_path(dir);
    auto r = run("check bad.img");
    EXPECT_EQ(r.status, 1);
    // One run must name all three problems. The text counts as 4 lines because the carriage return
    // put after ~k splits the third line in two.
    for (const char* m : {"bad.img: error: header word 1 (line count) is 2 but the text has 4 lines",
                          "bad.img:2:1: error: double-byte code A1F0 at offset 11 is glyph 79, past the 18 in the table",
                          "bad.img:3:1: error: ~k at offset 25 takes the line break 0Dh as its key byte"})
        EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;

    // wrap tells of the same problems as warnings and writes the EXE all the same. The check that
    // follows shows that the image inside was not mended.
    r = run("wrap bad.img -o BAD.EXE" + viewer());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("bad.img: warning: header word 1"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir / "BAD.EXE"));
    r = run("check BAD.EXE");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("BAD.EXE:2:1: error: double-byte code A1F0"), std::string::npos) << r.err;
}

TEST_F(Cli, CheckOfASourceReportsWithoutWriting) {
    write_text(dir / "doc.txt", "fine\n~k中\n" + std::string(90, 'q'));
    fs::current_path(dir);
    auto r = run("check doc.txt --no-wrap");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("doc.txt:2:3: error:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("doc.txt:3:81: error: the line is 720 pixels wide"), std::string::npos) << r.err;
    write_text(dir / "doc.txt", "fine\n" + std::string(90, 'q'));
    // The same long line is no error once wrapping is allowed.
    EXPECT_EQ(run("check doc.txt").status, 0);
}

TEST(Image, LayoutOfTheHeaderTextFillAndTable) {
    // A text whose terminator ends a paragraph has no fill.
    std::vector<Glyph> glyphs(17);
    auto img = build_image(std::string(11, 'a'), 1, glyphs);   // 4 + 11 + 1 = 16
    // The header's first word is the paragraph at which the glyph table starts. The text with its
    // terminator ends exactly at byte 16, so the table follows at once.
    EXPECT_EQ(img[0], 1);
    EXPECT_EQ(img.size(), 16u + 17 * 32);
    img = build_image(std::string(12, 'a'), 1, glyphs);
    // One letter more makes 4 + 12 + 1 = 17 bytes. The table has to start on a paragraph, so the
    // text is filled up to 32 and the word becomes 2.
    EXPECT_EQ(img[0], 2);
    EXPECT_EQ(img.size(), 32u + 17 * 32);
    Diagnostics diag;
    check_image(img, "x.img", diag);
    EXPECT_EQ(diag.format(), "");
    // The line index's own splitting: LF LF is one break, CR LF CR LF two.
    EXPECT_EQ(read_layout(build_image("a\n\nb", 2, glyphs)).line_starts.size(), 2u);
    EXPECT_EQ(read_layout(build_image("a\r\n\r\nb", 3, glyphs)).line_starts.size(), 3u);
    // The carriage return after ~q is its key byte and no line break, so the text stays one line.
    EXPECT_EQ(read_layout(build_image("~q\rb", 1, glyphs)).line_starts.size(), 1u);
}

TEST(Image, MemoryBoundCountsImageViewerSegmentAndTables) {
    // 256 + image + 65,536 + 512 + 4 x (lines + 1) must stay within 557,056.
    const long lines = 100;
    // Works the bound backwards to the largest image that still fits with 100 lines: 490,348
    // bytes, with 404 of the total going to the line table.
    const long room = 557056 - 256 - 65536 - 512 - 4 * (lines + 1);
    Diagnostics diag;
    EXPECT_TRUE(check_memory("doc.txt", size_t(room), lines, diag));
    // One paragraph more than fits. The sum becomes 557,056 + 16 = 557,072, the figure in the
    // message.
    EXPECT_FALSE(check_memory("doc.txt", size_t(room + 16), lines, diag));
    ASSERT_EQ(diag.list.size(), 1u);
    EXPECT_EQ(diag.list[0].line, 0);
    EXPECT_NE(diag.list[0].message.find("needs 557,072 bytes"), std::string::npos) << diag.list[0].message;
}

// The CRC that names the fonts and guards the trailer is zlib's, byte for
// byte, whatever the length and alignment: EXEs written before keep their
// trailers' checks.
TEST(Checksum, TheSameAsZlibsAtEveryLengthAndAlignment) {
    const std::string check = "123456789";
    // The usual test text for CRC-32 and its well-known result, a check that does not depend on
    // the zlib linked here.
    EXPECT_EQ(crc32_of(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    EXPECT_EQ(crc32_of(nullptr, 0), 0u);
    // Large enough for the longest case: start 15 and size 69,000 end at 69,015.
    std::vector<uint8_t> bytes(70000);
    // The multiplication alone would repeat every 256 bytes. The shifted part changes that, so
    // bytes read from a wrong place are likely to give a different sum.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 7));
    // Odd starts and sizes on both sides of 64 reach the bytes left over before and after any
    // larger steps in which the sum may be worked out.
    for (size_t start : {0, 1, 3, 15})
        for (size_t size : {1, 7, 16, 63, 64, 65, 255, 4096, 69000}) {
            const uint8_t* p = bytes.data() + start;
            EXPECT_EQ(crc32_of(p, size), uint32_t(crc32(0, p, uInt(size)))) << start << " " << size;
        }
}
