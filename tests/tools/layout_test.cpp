// The layout stages after the markup reader: composition, widths, line
// breaking, direction, pair cells and the fonts they draw from; and the
// result read back off the emulated PC's screen.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/screen_ink.hpp"
#include "tests/tools/tool_support.hpp"
#include "tools/font/font.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/layout/bidi.hpp"
#include "tools/layout/breaking.hpp"
#include "tools/layout/cells.hpp"
#include "tools/layout/compose.hpp"
#include "tools/layout/shaping.hpp"
#include "tools/layout/tokens.hpp"
#include "tools/pack/pack.hpp"
#include "tools/session/session.hpp"
#include "tools/source/source.hpp"

using namespace quire;
using tool_test::bottom_of;
using tool_test::holds;
using tool_test::Ink;
using tool_test::ink_of;
using tool_test::ink_width;
using tool_test::offset_in;
using tool_test::top_of;

namespace {

const WideFont& unifont() { return tool_test::unifont_all_planes(); }

std::u32string u32(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        i += decode_utf8(s, i, cp);
        out += cp;
    }
    return out;
}

std::string utf8_of(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

// A markup line as the reader gives it, tokenized and composed.
std::vector<Token> composed(const std::string& text) {
    SourceLine line{1, {}};
    int column = 1;
    for (char32_t c : u32(text)) line.chars.push_back({c, column++, 0});
    Diagnostics diag;
    std::vector<Token> tokens = tokenize(line, "t.txt", diag);
    EXPECT_EQ(diag.format(), "");
    compose(tokens, unifont());
    return tokens;
}

// Tokens as text: characters as themselves, cells in brackets, markup as
// written.
std::string shown(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens) {
        switch (t.kind) {
        case Tok::cell: out += "[" + utf8_of(cell_chars(t)) + "]"; break;
        case Tok::markup:
        case Tok::key: out += t.bytes.view(); break;
        case Tok::escape: out += "\\~"; break;
        case Tok::tab: out += "\t"; break;
        default: out += utf8_of(std::u32string(1, t.cp) + t.marks());
        }
    }
    return out;
}

std::vector<std::string> broken(const std::string& text, BreakOptions options = {}) {
    std::vector<std::string> out;
    for (auto& line : break_line(composed(text), options)) out.push_back(shown(line));
    return out;
}

std::string cells_of(const std::string& text) {
    std::vector<Token> line = composed(text);
    order_line(line, right_to_left_paragraph(line));
    make_cells(line, unifont());
    return shown(line);
}

int extent_of(const std::string& text) {
    std::vector<Token> line = composed(text);
    make_cells(line, unifont());
    int extent;
    layout(line, extent);
    return extent;
}

// ---------------------------------------------------------------- fonts

TEST(Fonts, OutlineFontRasterisedAt16PixelsEqualsTheHexFontForTheBasicPlane) {
    const char* otf = "/usr/share/fonts/opentype/unifont/unifont.otf";
    if (!std::filesystem::exists(otf)) GTEST_SKIP() << "fonts-unifont is not installed";
    WideFont outline;
    std::string error;
    ASSERT_TRUE(attach_outline_font(outline, otf, error)) << error;
    // The outline font places a combining mark over the character before
    // it; the .hex font's table says how far back.
    outline.combining_offset = unifont().combining_offset;
    size_t compared = 0, differ = 0;
    std::string first;
    for (char32_t cp : unifont().characters()) {
        const WideFont::Entry& hex = *unifont().find(cp);
        const WideFont::Entry* e = outline.find(cp);
        if (!e) continue;   // controls and the like the outline font leaves out
        ++compared;
        // A mark's cell width means nothing to an outline font (no advance).
        bool mark = outline.combining_offset.count(cp) != 0;
        if (e->bitmap != hex.bitmap || (!mark && e->half_width != hex.half_width)) {
            if (!differ++) first = describe_char(cp);
        }
    }
    EXPECT_GT(compared, 50000u);
    EXPECT_EQ(differ, 0u) << "first: " << first;
}

// Glyphs are decoded when first asked for, but every line is checked when
// the file is read: a damaged line is refused at its number, whichever
// glyph a document uses.
TEST(Fonts, AHexFontIsCheckedWhollyAndDecodedGlyphByGlyph) {
    const std::string narrow = "00FF00FF00FF00FF00FF00FF00FF00FF";
    std::string wide;
    for (int k = 0; k < 32; ++k) wide += k % 2 ? "a5" : "3C";
    const std::string good = "# a comment\r\n0041:" + narrow + "\r\n\n4E00:" + wide + "\n1F600:" + wide +
                             "\n0041:" + wide;   // a later line for a character wins; no final line end
    WideFont font;
    std::string error;
    ASSERT_TRUE(load_hex_font("good.hex", std::vector<uint8_t>(good.begin(), good.end()), font, error)) << error;
    EXPECT_EQ(font.characters(), (std::vector<char32_t>{0x41, 0x4E00, 0x1F600, 0x41}));
    Glyph want_wide;
    for (size_t k = 0; k < 32; ++k) want_wide[k] = k % 2 ? 0xA5 : 0x3C;
    for (char32_t cp : {char32_t(0x41), char32_t(0x4E00), char32_t(0x1F600)}) {
        const WideFont::Entry* e = font.find(cp);
        ASSERT_TRUE(e) << describe_char(cp);
        EXPECT_FALSE(e->half_width);
        EXPECT_EQ(e->bitmap, want_wide) << describe_char(cp);
        EXPECT_EQ(font.find(cp), e);   // decoded once
    }
    EXPECT_EQ(font.find(0x42), nullptr);
    const std::string half = "0020:" + narrow + "\n";
    ASSERT_TRUE(load_hex_font("half.hex", std::vector<uint8_t>(half.begin(), half.end()), font, error));
    ASSERT_TRUE(font.find(0x20));
    EXPECT_TRUE(font.find(0x20)->half_width);
    EXPECT_EQ(font.find(0x20)->bitmap[0], 0x00);
    EXPECT_EQ(font.find(0x20)->bitmap[2], 0xFF);
    EXPECT_EQ(font.find(0x20)->bitmap[3], 0x00);   // the right half of a narrow glyph is blank
    EXPECT_EQ(font.find(0x41), nullptr);           // reading again forgets the old file

    std::string late_bad = wide;
    late_bad[47] = 'g';   // in the second half of a wide glyph
    const std::string bad_lines[] = {
        "0041" + narrow,                 // no colon
        "0041:" + narrow + "0",          // 33 digits
        "0041:" + narrow.substr(1),      // 31
        "1000041:" + narrow,             // a code of 7 digits
        ":" + narrow,                    // no code
        "00G1:" + narrow,
        "4E00:" + late_bad,
        "0041: " + narrow.substr(1),
    };
    for (const std::string& bad : bad_lines) {
        const std::string text = "0020:" + narrow + "\n\n" + bad + "\n0021:" + narrow + "\n";
        EXPECT_FALSE(load_hex_font("bad.hex", std::vector<uint8_t>(text.begin(), text.end()), font, error)) << bad;
        EXPECT_EQ(error, "bad.hex:3: not a .hex font line") << bad;
    }
}

TEST(Fonts, UpperPlanesComeFromTheOutlineFontAndTheRestIsAReplacementBox) {
    const WideFont::Entry* smile = unifont().find(0x1F600);
    ASSERT_TRUE(smile);
    EXPECT_FALSE(smile->half_width);
    EXPECT_NE(smile->bitmap, Glyph{});
    EXPECT_NE(unifont().find(0x10300), nullptr);   // Old Italic
    EXPECT_EQ(unifont().find(0x10FFFD), nullptr);  // private use: no font has it
    // Boxes tell the codes apart.
    EXPECT_NE(replacement_glyph(0x10FFFD), replacement_glyph(0x10FFFE));
    EXPECT_NE(replacement_glyph(0xE000), replacement_glyph(0xE001));
}

TEST(Fonts, CellWidths) {
    struct Case { char32_t cp; int width; } cases[] = {
        {'a', 8}, {U'é', 8}, {U'к', 8}, {U'λ', 8}, {U'ש', 8}, {U'─', 8}, {U'中', 16}, {U'，', 16},
        {0x0301, 0}, {0x200D, 0}, {0x200C, 0}, {0xFE0F, 0}, {0x00AD, 0}, {0xFEFF, 0}, {'\t', 0},
        {0x1F600, 16}, {0x10FFFD, 16},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_width(c.cp, unifont()), c.width) << describe_char(c.cp);
}

// ---------------------------------------------------------------- composition

TEST(Compose, NormalisedMarksOnTheirBaseAndZeroWidthDropped) {
    struct Case { const char* what; std::string text, tokens; } cases[] = {
        {"decomposed é composes", "cafe\u0301", "café"},
        {"a mark with no precomposed form stays on its base", "q\u0301x", "q\u0301x"},
        {"marks in canonical order", "a\u0323\u0302", "\u1EAD"},
        {"joiners, selectors, soft hyphen, BOM draw nothing", "a\u200Db\u200Cc\uFE0Fd\u00ADe\uFEFFf", "abcdef"},
        {"a mark after markup has no base: drawn alone", "~u\u0301", "~u\u0301"},
        {"Thai tone mark on its consonant", "\u0E01\u0E48", "\u0E01\u0E48"},
        // NFC applies canonical decompositions only.
        {"fullwidth punctuation and a ligature stay", "\u4F60\uFF0C\u597D\u3002\uFB01\u2460",
         "\u4F60\uFF0C\u597D\u3002\uFB01\u2460"},
        {"beside a mark that composes, too", "\uFF0Ce\u0301\uFB01", "\uFF0C\u00E9\uFB01"},
        {"a canonical singleton is replaced", "\u212B\uFF0C", "\u00C5\uFF0C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown(composed(c.text)), c.tokens);
    }
    // A long pile of marks stays on its one base (and takes linear time).
    std::string pile = "e";
    for (int i = 0; i < 100000; ++i) pile += "\u0301";
    std::vector<Token> piled = composed(pile + "x");
    ASSERT_EQ(piled.size(), 2u);
    EXPECT_EQ(piled[0].cp, U'é');
    EXPECT_EQ(piled[0].marks().size(), 99999u);
    // Marks are attached, not tokens of their own.
    std::vector<Token> t = composed("\u0E01\u0E48x");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].marks(), U"\u0E48");
    EXPECT_EQ(t[0].kind, Tok::half);
}

// ---------------------------------------------------------------- breaking

TEST(Breaking, WordsStayWholeWhileASpaceFits) {
    // 14 words of 7 letters and a space: 10 fit a line of 80 columns.
    std::string words;
    for (int i = 0; i < 14; ++i) words += std::string(i ? " " : "") + (i % 2 ? "каталог" : "Ελληνικ");
    std::vector<std::vector<Token>> lines = break_line(composed(words));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(shown(lines[0]).size(), size_t(10 * 14 + 9));   // 10 words, 2 bytes a letter
    for (auto& line : lines) {
        int extent;
        layout(line, extent);
        EXPECT_LE(extent, 640);
    }
    // Hyphens and slashes are places to break too; a word longer than the
    // line is broken where it must.
    std::string long_word(90, 'x');
    EXPECT_EQ(broken(std::string(70, 'a') + " well-known"), (std::vector<std::string>{std::string(70, 'a') + " well-", "known"}));
    EXPECT_EQ(broken(long_word), (std::vector<std::string>{std::string(80, 'x'), std::string(10, 'x')}));
}

TEST(Breaking, ScriptsWithoutSpacesBreakBetweenDictionaryWords) {
    // Words run together as they are written; every break must fall
    // between two of them, never after a leading vowel or inside a word.
    const std::vector<std::vector<std::string>> texts = {
        {"ผู้ใหญ่", "แน่นอน", "โรงเรียน", "หนังสือ", "ประเทศ", "ภาษา", "ผู้หญิง"},    // Thai
        {"ພາສາ", "ລາວ", "ປະເທດ", "ໂຮງຮຽນ"},                                    // Lao
        {"ភាសា", "ខ្មែរ", "ប្រទេស", "សាលារៀន"},                                  // Khmer
        {"မြန်မာ", "ဘာသာ", "စကား", "နိုင်ငံ"},                                   // Burmese
    };
    for (const auto& words : texts) {
        std::string text;
        std::set<size_t> word_ends;   // byte offsets where a word ends
        for (int i = 0; i < 60; ++i) {
            text += words[size_t(i * 5) % words.size()];
            word_ends.insert(text.size());
        }
        SCOPED_TRACE(words[0]);
        std::vector<std::string> lines = broken(text);
        ASSERT_GE(lines.size(), 2u);
        size_t at = 0;
        for (size_t k = 0; k + 1 < lines.size(); ++k) {
            at += lines[k].size();
            EXPECT_TRUE(word_ends.count(at)) << "line " << k << " ends inside a word: " << lines[k];
        }
        std::string joined;
        for (const auto& l : lines) joined += l;
        EXPECT_EQ(joined, text);
    }
}

TEST(Breaking, ContinuationsKeepTheIndentationAndListMarkers) {
    const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen";
    struct Case { std::string first, continuation; } cases[] = {
        {"    ", "    "},     // leading spaces
        {"\t", "        "},   // a tab: its width in spaces
        {"- ", "  "}, {"* ", "  "}, {"+ ", "  "}, {"• ", "  "},
        {"1. ", "   "}, {"12) ", "    "}, {"  a) ", "     "},
        {"", ""},             // no indentation
        {"-x ", ""},          // not a list marker
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("[" + c.first + "]");
        std::string text = c.first + words + " " + words + " " + words;
        std::vector<std::string> lines = broken(text);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0].substr(0, c.first.size()), c.first);
        for (size_t k = 1; k < lines.size(); ++k) {
            EXPECT_EQ(lines[k].substr(0, c.continuation.size()), c.continuation) << lines[k];
            EXPECT_NE(lines[k][c.continuation.size()], ' ') << lines[k];
        }
    }
    // Indentation of more than half the screen is not repeated.
    std::vector<std::string> deep = broken(std::string(50, ' ') + words);
    ASSERT_GE(deep.size(), 2u);
    EXPECT_NE(deep[1][0], ' ');
}

TEST(Breaking, AContinuationPrefixStartsEveryLaterLineWithThePenRestored) {
    BreakOptions options;
    options.continuation = composed("~t8│~s ");
    options.hanging_indent = false;
    std::string text = "~t3";
    for (int i = 0; i < 30; ++i) text += "word ";
    std::vector<std::string> lines = broken(text, options);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 7), "~t3word");
    // The bar in its own colour, then the line's pen again.
    EXPECT_EQ(lines[1].substr(0, 15), "~t8│~s ~t3wor");
    int extent;
    layout(break_line(composed(text), options)[1], extent);
    EXPECT_LE(extent, 640);
}

TEST(Breaking, TabsFarPastTheEdgeAreDroppedAndTheTextGoesDown) {
    std::vector<std::vector<Token>> lines = break_line(composed(std::string(1000, '\t') + "x"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 10u);   // the tabs up to 640
    EXPECT_EQ(shown(lines[1]), "x");
    for (auto& line : lines) EXPECT_LE(drawn_extent(line), 640);
}

TEST(Breaking, AMegabyteLineOfSpacesCompletes) {
    // Linear in the line's length: a quadratic breaker would not finish.
    std::vector<Token> spaces(1 << 20, make_token(Tok::narrow, " ", ' '));
    std::vector<std::vector<Token>> lines = break_line(spaces);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 80u);
    std::vector<Token> words;
    for (int i = 0; i < (1 << 18); ++i) {
        words.push_back(make_token(Tok::narrow, "a", 'a'));
        words.push_back(make_token(Tok::narrow, "b", 'b'));
        words.push_back(make_token(Tok::narrow, " ", ' '));
    }
    EXPECT_EQ(break_line(words).size(), size_t((1 << 18) / 27 + 1));
}

TEST(Breaking, RandomMixedLinesLoseNoCharacterAndFit) {
    const char* pieces[] = {"word", "каталог", "é", "中文", "，", "。", "「", " ", "  ", "\t", "~u", "~t4", "~s", "~q1",
                            "~an", "\\~", "-", "well-known", "ß", "Ελληνικά", "x\u0301", "\u200D", "(", ")", "1.", "- "};
    uint32_t seed = 2024;
    auto next = [&] { seed = seed * 1103515245 + 12345; return (seed >> 16) & 0x7FFF; };
    auto chars_of = [](const std::vector<Token>& tokens) {
        std::u32string out;
        for (const Token& t : tokens)
            if ((t.kind == Tok::narrow && t.cp != ' ') || t.kind == Tok::wide || t.kind == Tok::half || t.kind == Tok::escape)
                out += t.cp ? t.cp : U'~';
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        int n = int(next() % 120);
        for (int i = 0; i < n; ++i) text += pieces[next() % (sizeof pieces / sizeof *pieces)];
        SCOPED_TRACE(text);
        std::vector<Token> tokens = composed(text);
        BreakOptions options;
        options.width = 160 + int(next() % 5) * 120;
        std::u32string placed;
        for (auto& line : break_line(tokens, options)) {
            EXPECT_LE(drawn_extent(line), options.width);
            placed += chars_of(line);
        }
        EXPECT_EQ(utf8_of(placed), utf8_of(chars_of(tokens)));
    }
}

// ---------------------------------------------------------------- direction

TEST(Direction, RightToLeftTextIsReordered) {
    struct Case { const char* what; std::string text, visual; } cases[] = {
        {"Hebrew reads right to left", "שלום", "םולש"},
        {"embedded in a left-to-right line", "say שלום now", "say םולש now"},
        {"words keep their reading order", "שלום עולם טוב", "בוט םלוע םולש"},
        {"numbers keep their order", "שלום 123", "123 םולש"},
        {"Arabic letters as they are (shaping joins them)", "سلام", "مالس"},
        {"the pen goes with its letters", "~t4של~t7ום", "םו~t4לש"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Token> line = composed(c.text);
        order_line(line, right_to_left_paragraph(line));
        EXPECT_EQ(shown(line), c.visual);
    }
    std::vector<Token> latin = composed("plain ~t4text");
    std::vector<Token> before = latin;
    order_line(latin, false);
    EXPECT_EQ(shown(latin), shown(before));
}

// A displayed line put in visual order and shaped over the bitmap fonts;
// shaped slices shown as the characters of their cluster in braces.
std::string shaped_of(const std::string& text, std::string* warnings = nullptr) {
    std::vector<Token> line = composed(text);
    Diagnostics diag;
    Shaper shaper("t.txt", diag);
    order_and_shape(line, right_to_left_paragraph(line), unifont(), &shaper);
    if (warnings) *warnings = diag.format();
    std::string out;
    for (const Token& t : line) {
        if (t.extra && t.extra->drawn) {
            if (!t.extra->shown.empty()) out += "{" + utf8_of(t.extra->shown) + "}";
        } else {
            out += shown({t});
        }
    }
    return out;
}

TEST(Shaping, FontsLookedForAheadDrawAsThoseFoundWhenNeeded) {
    // The fonts of the scripts a text holds, found on a thread of their own
    // while the text is read, shape its lines as the fonts found at the
    // first line that needs them do.
    const std::string text = "plain\nहिन्दी प्रकार\nகொ தமிழ்\nབོད་སྐད\n";
    auto drawn = [&](bool ahead) {
        Diagnostics diag;
        Shaper shaper("t.txt", diag);
        if (ahead) shaper.prepare_fonts(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        std::vector<std::vector<Glyph>> glyphs;
        for (const char* line_text : {"plain", "हिन्दी प्रकार", "கொ தமிழ்", "བོད་སྐད"}) {
            std::vector<Token> line = composed(line_text);
            order_and_shape(line, false, unifont(), &shaper);
            glyphs.emplace_back();
            for (const Token& t : line)
                if (t.extra && t.extra->drawn) glyphs.back().push_back(t.extra->glyph);
        }
        return std::make_pair(glyphs, diag.format());
    };
    const auto ahead = drawn(true), when_needed = drawn(false);
    EXPECT_EQ(ahead.first, when_needed.first);
    EXPECT_EQ(ahead.second, when_needed.second);
    for (size_t k = 1; k < ahead.first.size(); ++k) EXPECT_FALSE(ahead.first[k].empty()) << k;
}

TEST(Shaping, ArabicLettersJoinIntoTheFontsPresentationForms) {
    struct Case { const char* what; std::string text, visual; } cases[] = {
        // seen initial, lam-alef final ligature, meem isolated, right to left
        {"a word, lam-alef as one", "سلام", "\uFEE1\uFEFC\uFEB3"},
        {"letters apart stay isolated", "س ل ا م", "\uFEE1 \uFE8D \uFEDD \uFEB1"},
        {"initial, medial, final", "ببب", "\uFE90\uFE92\uFE91"},
        {"lam-alef with hamza, isolated and after a letter", "لأ فلإ",
         "\uFEFA\uFED3 \uFEF7"},
        {"Persian letters", "پیچ", "\uFB7B\uFBFF\uFB58"},
        {"a change of colour inside a word keeps it joined", "ب~t4ب~t7ب", "\uFE90~t4\uFE92~t7\uFE91"},
        {"digits and Latin are left as they are", "abc ١٢ ب", "abc \uFE8F ١٢"},
        // A letter with a mark is a cluster drawn in slices, still joined.
        {"a vowel mark on a letter", "سَلام", "\uFEE1\uFEFC{\u0633\u064E}"},
        {"a vowel mark on lam-alef", "لَا", "{\u0644\u064E\u0627}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shaped_of(c.text), c.visual);
    }
}

TEST(Shaping, OnlyRunsThatNeedItAreShaped) {
    // Nothing to shape: the tokens come back as they were.
    for (const std::string text : {"plain ASCII ~t4text", "中文，混合", "каталог и словарь", "한국어", "για"}) {
        std::vector<Token> line = composed(text);
        const std::string before = shown(line);
        EXPECT_EQ(shaped_of(text), before) << text;
    }
    // A mark, sara am: the one character that carries it is a cluster of
    // its own, drawn in 8-pixel slices; its neighbours stay characters.
    EXPECT_EQ(shaped_of("xq\u0323\u0302y"), "x{q\u0323\u0302}y");
    EXPECT_EQ(shaped_of("ก\u0E33ข"), "{ก\u0E33}ข");
    // A Hebrew letter with points stays the narrow font's letter, its
    // points placed on it, not Unifont's presentation form in another face.
    EXPECT_EQ(shaped_of("\u05E9\u05C1"), "{\u05E9\u05C1}");
}

// ---------------------------------------------------------------- pair cells

TEST(Cells, EightPixelCharactersArePairedOnTheGrid) {
    struct Case { const char* what; std::string text, cells; int extent; } cases[] = {
        {"even run", "Привет", "[Пр][ив][ет]", 48},
        {"odd run takes the space before it", "да мир", "[да][ м][ир]", 48},
        {"odd run at the line start takes the space after it", "мир да", "[ми][р ][да]", 48},
        {"a letter beside ASCII takes an ASCII neighbour", "für", "[fü]r", 24},
        {"space preferred to a letter", "x é", "x[ é]", 24},
        {"a lone letter at the end: a blank half, nothing follows", "é", "[é]", 16},
        {"decomposed café: 4 cells", "cafe\u0301", "ca[fé]", 32},
        {"no pairing across a colour change: a blank half", "~t4ди~t7м", "~t4[ди]~t7[м]", 32},
        {"a space in another colour looks the same", "~t4дим~t7 x", "~t4[ди][м ]~t7x", 40},
        {"wide characters are cells alone", "中é中", "[中][é][中]", 48},
        {"tab ends a run", "é\té", "[é]\t[é]", 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cells_of(c.text), c.cells);
        EXPECT_EQ(extent_of(c.text), c.extent);
    }
}

TEST(Cells, ANarrowBackslashBeforeMarkupIsDrawnFromAGlyph) {
    // Such markup is only ever written by the layout (a pen restored after
    // reordering): "\~" would read as an escape.
    std::vector<Token> line = {make_token(Tok::narrow, "\\", '\\'), make_token(Tok::markup, "~t4"),
                               make_token(Tok::narrow, "x", 'x')};
    make_cells(line, unifont());
    EXPECT_EQ(shown(line), "[\\]~t4x");
}

TEST(Cells, ATildeReorderedBeforeTheLettersOfACodeIsWrittenAsTheEscape) {
    // In a right-to-left line "u~" comes out as "~u": drawn, not underline.
    std::vector<Token> line = {make_token(Tok::narrow, "~", '~'), make_token(Tok::narrow, "u", 'u'),
                               make_token(Tok::narrow, "~", '~'), make_token(Tok::narrow, "q", 'q'),
                               make_token(Tok::narrow, "~", '~'), make_token(Tok::narrow, "x", 'x')};
    make_cells(line, unifont());
    std::string bytes;
    for (const Token& t : line) bytes += t.bytes.view();
    EXPECT_EQ(bytes, "\\~u\\~~u~uq~x");
}

TEST(Cells, LettersBeyondTheNarrowFontAreInItsOwnFace) {
    // The same letter in another script is the narrow font's own glyph.
    for (auto [letter, ascii] : {std::pair{U'А', 'A'}, {U'Α', 'A'}, {U'о', 'o'}, {U'Е', 'E'}}) {
        const uint8_t* face = face_bitmap(letter);
        ASSERT_TRUE(face) << describe_char(letter);
        EXPECT_TRUE(std::equal(face, face + 16, narrow_bitmap(narrow_code(char32_t(ascii))))) << describe_char(letter);
    }
    // An accented letter is its base with the accent above it.
    const uint8_t* u_umlaut = face_bitmap(U'ü');
    ASSERT_TRUE(u_umlaut);
    EXPECT_FALSE(std::equal(u_umlaut, u_umlaut + 16, narrow_bitmap('u')));
    EXPECT_TRUE(std::equal(u_umlaut + 5, u_umlaut + 12, narrow_bitmap('u') + 5));
    // Not in the face: marks, the narrow font's own characters, CJK.
    for (char32_t c : {char32_t(0x0301), char32_t('a'), char32_t(0x2500), char32_t(0x4E2D), char32_t(0xA0)})
        EXPECT_EQ(face_bitmap(c), nullptr) << describe_char(c);
}

TEST(Cells, APairGlyphIsTheTwoHalvesSideBySide) {
    std::vector<Token> line = composed("да");
    make_cells(line, unifont());
    ASSERT_EQ(line.size(), 1u);
    const Glyph g = cell_glyph(line[0], unifont());
    // Both in the narrow font's face.
    const uint8_t* d = face_bitmap(U'д');
    const uint8_t* a = face_bitmap(U'а');
    ASSERT_TRUE(d && a);
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(g[size_t(2 * r)], d[r]);
        EXPECT_EQ(g[size_t(2 * r + 1)], a[r]);
    }
}

TEST(Cells, AnEscapedAnchorCodeStaysTextThroughReordering) {
    // Reordering folds the tokenizer's guard between "\~" and "q" into the
    // pen; the image must still hold no anchor for the line index to find.
    for (const char* text : {"a \\~q1 שלום", "שלום \\~q1", "\\~qש", "~t4שלום \\~q1~t7 x"}) {
        SCOPED_TRACE(text);
        Packed packed;
        Diagnostics diag;
        std::vector<uint8_t> bytes(text, text + std::char_traits<char>::length(text));
        ASSERT_TRUE(pack_source("t.txt", bytes, {}, unifont(), packed, diag)) << diag.format();
        ImageLayout layout = read_layout(packed.image);
        for (int16_t line : layout.anchors) EXPECT_EQ(line, -1);
        Diagnostics checked;
        check_image(packed.image, "t.img", checked);
        EXPECT_EQ(checked.format(), "");
    }
}

// ---------------------------------------------------------------- on the screen


// The first page of a packed text, without the status line.
emu::Frame first_page(const std::string& text, const PackOptions& pack_options = {}, std::string* told = nullptr) {
    Packed packed;
    Diagnostics diag;
    std::vector<uint8_t> bytes(text.begin(), text.end());
    EXPECT_TRUE(pack_source("t.txt", bytes, pack_options, unifont(), packed, diag)) << diag.format();
    if (told) *told = diag.format();
    SessionOptions options;
    options.command_tail = " -n";
    SessionResult r = run_session(packed.image, {0x011B}, options);
    EXPECT_FALSE(r.screens.empty());
    return r.screens.empty() ? emu::Frame{} : r.screens[0];
}

// The 8-pixel glyph a character must show: the narrow font's for its codes,
// else the narrow font's face, else Unifont's left half; false when the
// character is drawn 16 pixels wide.
bool eight_pixel_rows(char32_t c, std::array<uint8_t, 16>& rows) {
    if (uint8_t code = narrow_code(c)) {
        for (int r = 0; r < 16; ++r) rows[size_t(r)] = narrow_bitmap(code)[r];
    } else if (const uint8_t* face = face_bitmap(c)) {
        for (int r = 0; r < 16; ++r) rows[size_t(r)] = face[r];
    } else {
        const WideFont::Entry* e = unifont().find(c);
        if (!e || !e->half_width) return false;
        for (int r = 0; r < 16; ++r) rows[size_t(r)] = e->bitmap[size_t(2 * r)];
    }
    return true;
}

// The 8 columns of lit pixels at (x, text row) match the character's 8-pixel glyph.
::testing::AssertionResult shows_char(const emu::Frame& f, int x, int row, char32_t c) {
    std::array<uint8_t, 16> rows;
    if (!eight_pixel_rows(c, rows)) return ::testing::AssertionFailure() << describe_char(c) << " is not 8 wide";
    for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 8; ++k) {
            bool want = rows[size_t(r)] & (0x80 >> k);
            bool lit = f.at(x + k, 16 * row + r) != 0;
            if (want != lit)
                return ::testing::AssertionFailure() << describe_char(c) << " at x " << x << ": pixel " << k << ", row " << r;
        }
    return ::testing::AssertionSuccess();
}

TEST(Screen, AlphabeticLettersTakeEightPixelsEachOnTheGrid) {
    const std::vector<std::string> lines = {"каталог и словарь", "Ελληνικά γράμματα", "für wächst Straße", "cafe\u0301|"};
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    emu::Frame f = first_page(text);
    ASSERT_TRUE(f.graphics);
    for (size_t row = 0; row < lines.size(); ++row) {
        std::u32string chars = u32(lines[row]);
        if (row == 3) chars = U"café|";   // decomposed, drawn as one letter
        for (size_t k = 0; k < chars.size(); ++k) EXPECT_TRUE(shows_char(f, int(8 * k), int(row), chars[k])) << row;
    }
}

// The colours of the lit pixels of the 8-pixel cell at (x, text row).
std::set<int> colours_at(const emu::Frame& f, int x, int row) {
    std::set<int> colours;
    for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 8; ++k)
            if (uint8_t c = f.at(x + k, 16 * row + r)) colours.insert(c);
    return colours;
}

TEST(Screen, AWordKeepsOneFaceAndEachLetterItsClassColour) {
    // Lower case cyan (3), capitals brown (6), as the viewer colours the
    // narrow letters beside them; the rest magenta (5).
    const std::u32string line = U"für Grüße Ärger! Ёлка ЁЛКА Ελλάδα и";
    emu::Frame f = first_page(utf8_of(line) + "\n");
    for (size_t k = 0; k < line.size(); ++k) {
        const char32_t c = line[k];
        SCOPED_TRACE(describe_char(c));
        EXPECT_TRUE(shows_char(f, int(8 * k), 0, c));
        if (c == ' ') continue;
        const int want = utf8proc_isupper(utf8proc_int32_t(c)) ? 6 : utf8proc_islower(utf8proc_int32_t(c)) ? 3 : 5;
        EXPECT_EQ(colours_at(f, int(8 * k), 0), std::set<int>{want});
    }
    // With the automatic colours off, all of it is grey.
    PackOptions off;
    off.auto_colour = false;
    f = first_page(utf8_of(line) + "\n", off);
    for (size_t k = 0; k < line.size(); ++k) {
        EXPECT_TRUE(shows_char(f, int(8 * k), 0, line[k]));
        if (line[k] != ' ') {
            EXPECT_EQ(colours_at(f, int(8 * k), 0), std::set<int>{7});
        }
    }
}

TEST(Screen, GrepOutputShowsItsTerminalColoursAndGreyElsewhere) {
    // As `grep --color=always match` writes it: the match bold red (light
    // red, 12), the rest of the line in the default grey, digits and
    // capitals too, and the file name in magenta (5) with its cyan (3) colon.
    const std::string grep_line =
        "\x1b[35m\x1b[Knotes.txt\x1b[m\x1b[K\x1b[36m\x1b[K:\x1b[m\x1b[KA \x1b[01;31m\x1b[Kmatch\x1b[m\x1b[K at 42";
    emu::Frame f = first_page(grep_line + "\n");
    const std::string shown = "notes.txt:A match at 42";
    const std::vector<int> want = {5, 5, 5, 5, 5, 5, 5, 5, 5, 3, 7, 0, 12, 12, 12, 12, 12, 0, 7, 7, 0, 7, 7};
    for (size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(shows_char(f, int(8 * k), 0, char32_t(shown[k])));
        if (want[k]) {
            EXPECT_EQ(colours_at(f, int(8 * k), 0), std::set<int>{want[k]});
        }
    }
}

// ---------------------------------------------------------------- shaped scripts

TEST(Screen, ThaiParagraphRowsEndBetweenWords) {
    // Dictionary words run together as Thai is written; each screen row of
    // the wrapped paragraph must be drawn exactly as the words it starts
    // with are drawn on a line of their own, ending at a word's end.
    const std::vector<std::string> words = {"ผู้ใหญ่", "แน่นอน", "โรงเรียน", "หนังสือ", "ประเทศ", "ภาษา", "ผู้หญิง"};
    std::vector<std::string> text_words;
    std::string paragraph;
    for (int i = 0; i < 45; ++i) {
        text_words.push_back(words[size_t(i * 5) % words.size()]);
        paragraph += text_words.back();
    }
    emu::Frame f = first_page(paragraph + "\n");
    size_t first_word = 0;
    int row = 0;
    for (; first_word < text_words.size() && !ink_of(f, row).empty(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        // Lines of one word, two words, ... from this row's first word: those
        // that fit take a row each, in order, so line k holds k + 1 words.
        std::string candidates, line;
        for (size_t k = 0; k < 24 && first_word + k < text_words.size(); ++k)
            candidates += (line += text_words[first_word + k]) + "\n";
        emu::Frame alone = first_page(candidates);
        size_t matched = 0;
        for (size_t k = 0; k < 24 && !matched; ++k)
            if (!ink_of(alone, int(k)).empty() && ink_of(alone, int(k)) == ink_of(f, row)) matched = k + 1;
        ASSERT_NE(matched, 0u) << "the row does not end at the end of a word";
        first_word += matched;
    }
    EXPECT_EQ(first_word, text_words.size());
    EXPECT_GE(row, 2);
}

TEST(Shaped, PreBaseVowelsStandBeforeTheirConsonant) {
    // Tamil and Bengali vowel signs written after the consonant stand to
    // its left (கொ and কে in two parts around it); the Khmer vowel of ខ្មែរ
    // stands before ខ, the coeng ម below it.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"க", {"கொ", "கெ", "கை"}}, {"ক", {"কি", "কে"}}, {"ខ", {"ខ្មែរ"}}};
    std::string text;
    for (const auto& [base, words] : cases) {
        text += base + "\n";
        for (const auto& w : words) text += w + "\n";
    }
    emu::Frame f = first_page(text);
    int row = 0;
    for (const auto& [base, words] : cases) {
        const auto consonant = ink_of(f, row++);
        for (const auto& w : words) {
            SCOPED_TRACE(w);
            const auto word = ink_of(f, row++);
            EXPECT_GE(offset_in(consonant, word), 3) << "the consonant is not drawn whole after its vowel sign";
        }
    }
    // Below the Khmer consonant: the subscript, reaching lower than ខ alone.
    auto lowest = [](const std::set<std::pair<int, int>>& ink) {
        int y = 0;
        for (auto [px, py] : ink) y = std::max(y, py);
        return y;
    };
    EXPECT_GT(lowest(ink_of(f, 7)), lowest(ink_of(f, 6)));
}

TEST(Shaped, DevanagariConjunctsAreTheFontsOwn) {
    emu::Frame f = first_page("प\nप्र\nक\nष\nक्ष\nश\nर\nश्री\nक्षत्रिय\nकषतरय\n");
    // प्र: the r is a stroke under प, no letter beside it.
    EXPECT_EQ(offset_in(ink_of(f, 0), ink_of(f, 1)), 0);
    EXPECT_LE(ink_width(ink_of(f, 1)), ink_width(ink_of(f, 0)) + 2);
    // क्ष is a form of its own, narrower than क and ष side by side.
    EXPECT_EQ(offset_in(ink_of(f, 2), ink_of(f, 4)), -1);
    EXPECT_LT(ink_width(ink_of(f, 4)), ink_width(ink_of(f, 2)) + ink_width(ink_of(f, 3)));
    // श्री: श joined with r, and the vowel sign: narrower than श and र apart.
    EXPECT_LT(ink_width(ink_of(f, 7)), ink_width(ink_of(f, 5)) + ink_width(ink_of(f, 6)));
    // क्षत्रिय takes less room than its five consonants written apart.
    EXPECT_LT(ink_width(ink_of(f, 8)), ink_width(ink_of(f, 9)));
}

TEST(Shaped, AHeadlineRunsUnbrokenAcrossItsWord) {
    // Clusters set in whole cells leave gaps between them; the headline
    // (the row with the most ink) is drawn on across them. (Words of
    // letters whose own headline is closed: भ and ध, say, have a gap.)
    const std::vector<std::string> words = {"कमल", "समतल", "नमन", "কলম"};
    std::string text;
    for (const auto& w : words) text += w + "\n";
    emu::Frame f = first_page(text);
    for (size_t k = 0; k < words.size(); ++k) {
        SCOPED_TRACE(words[k]);
        std::map<int, std::set<int>> rows;
        for (auto [x, y] : ink_of(f, int(k))) rows[y].insert(x);
        const std::set<int>* headline = nullptr;
        for (const auto& [y, xs] : rows)
            if (!headline || xs.size() > headline->size()) headline = &xs;
        ASSERT_NE(headline, nullptr);
        EXPECT_EQ(int(headline->size()), *headline->rbegin() - *headline->begin() + 1) << "a gap in the headline";
        EXPECT_GE(int(headline->size()), 3 * 8 - 4) << "the headline does not span the word";
    }
}

TEST(Shaped, TibetanKeepsEveryVowelSignAndSubjoinedLetter) {
    emu::Frame f = first_page("བོད་སྐད\nབད་སད\nབ\nབོ\nས\nསྐ\n");
    EXPECT_NE(ink_of(f, 0), ink_of(f, 1));
    auto top = top_of;
    auto bottom = bottom_of;
    // The vowel sign o stands above བ, the subjoined ka below ས.
    EXPECT_LT(top(ink_of(f, 3)), top(ink_of(f, 2)));
    EXPECT_EQ(offset_in(ink_of(f, 2), ink_of(f, 3)), 0);
    EXPECT_GT(bottom(ink_of(f, 5)), bottom(ink_of(f, 4)));
    // Both lines show them: the first has ink above the second's top.
    EXPECT_LT(top(ink_of(f, 0)), top(ink_of(f, 1)));
    // བ is large enough to read: the font is set by its clusters' reach, not
    // by its ascender and descender, which leave room for stacks twice as tall.
    EXPECT_GE(bottom(ink_of(f, 2)) - top(ink_of(f, 2)) + 1, 5);
}

// The lit pixels of the 8-pixel block at (x, text row), a row a byte.
std::array<uint8_t, 16> block_at(const emu::Frame& f, int x, int row) {
    std::array<uint8_t, 16> rows{};
    for (int r = 0; r < 16; ++r)
        for (int k = 0; k < 8; ++k)
            if (f.at(x + k, 16 * row + r) != 0) rows[size_t(r)] |= uint8_t(0x80 >> k);
    return rows;
}

// The 8-pixel blocks of a text row that hold ink, left to right.
std::vector<std::array<uint8_t, 16>> inked_blocks(const emu::Frame& f, int row) {
    std::vector<std::array<uint8_t, 16>> blocks;
    for (int x = 0; x < 640; x += 8)
        if (auto b = block_at(f, x, row); b != std::array<uint8_t, 16>{}) blocks.push_back(b);
    return blocks;
}

TEST(Screen, ArabicLettersAreJoinedIntoTheirForms) {
    emu::Frame f = first_page("سلام\nس ل ا م\nببب\nب\nب~t4ب~t7ب\n");
    // The word, left to right: meem, lam-alef as one, seen initial; the
    // letters apart: meem, alef, lam, seen, each isolated.
    const auto word = inked_blocks(f, 0), apart = inked_blocks(f, 1);
    ASSERT_EQ(word.size(), 3u);
    ASSERT_EQ(apart.size(), 4u);
    EXPECT_NE(word[2], apart[3]) << "seen is not in its initial form";
    EXPECT_NE(word[1], apart[2]) << "lam is not joined to alef";
    EXPECT_NE(word[1], apart[1]) << "alef is not joined to lam";
    EXPECT_EQ(word[0], apart[0]) << "meem after alef stands alone";
    // Initial and medial beh join on to the letter after them: drawn
    // otherwise than beh alone (the face draws its final form as that).
    const auto behs = inked_blocks(f, 2), beh = inked_blocks(f, 3);
    ASSERT_EQ(behs.size(), 3u);
    ASSERT_EQ(beh.size(), 1u);
    EXPECT_NE(behs[2], beh[0]);
    EXPECT_NE(behs[1], beh[0]);
    // A change of colour inside the word leaves it joined (its cells may
    // stand elsewhere: pairs are made within one colour).
    EXPECT_EQ(inked_blocks(f, 4), behs);
}

TEST(Screen, HebrewPointsStandOnTheirLetters) {
    std::string told;
    emu::Frame f = first_page("שָׁלוֹם\nשלום\n", {}, &told);
    const auto pointed = ink_of(f, 0), plain = ink_of(f, 1);
    // The letters as they are without points, in their own face, the
    // points added above and below them, all on the line.
    EXPECT_TRUE(holds(pointed, plain));
    EXPECT_LT(top_of(pointed), top_of(plain));
    EXPECT_GT(bottom_of(pointed), bottom_of(plain));
    EXPECT_EQ(told, "");
}

TEST(Screen, ThaiVowelsAndToneMarksStackOnTheirConsonant) {
    std::string told;
    emu::Frame f = first_page("ผู้ใหญ่ แน่นอน\nผ\nผู้\nป\nปี\nปี่\nนำ\nน้ำ\n", {}, &told);
    EXPECT_EQ(told, "");
    const auto pho = ink_of(f, 1), pho_marked = ink_of(f, 2);
    // The vowel below the consonant, the tone mark above it.
    EXPECT_EQ(offset_in(pho, pho_marked), 0);
    EXPECT_GT(bottom_of(pho_marked), bottom_of(pho));
    EXPECT_LT(top_of(pho_marked), top_of(pho));
    EXPECT_EQ(ink_width(pho_marked), ink_width(pho));
    // In the phrase, the word begins as it is drawn alone.
    std::set<std::pair<int, int>> first_cell;
    for (auto [x, y] : ink_of(f, 0))
        if (x < 8) first_cell.insert({x, y});
    EXPECT_EQ(first_cell, pho_marked);
    // A tone mark over an upper vowel stands above it, clear of it.
    const auto po = ink_of(f, 3), po_i = ink_of(f, 4), po_i_tone = ink_of(f, 5);
    EXPECT_LT(top_of(po_i), top_of(po));
    EXPECT_LT(top_of(po_i_tone), top_of(po_i));
    EXPECT_TRUE(holds(po_i_tone, po));
    EXPECT_GT(po_i_tone.size(), po_i.size());
    // Sara am's circle goes over the consonant, under the tone mark.
    const auto nam = ink_of(f, 6), nam_tone = ink_of(f, 7);
    EXPECT_TRUE(holds(nam_tone, nam));
    EXPECT_LT(top_of(nam_tone), top_of(nam));
    // A tone mark alone stands above its consonant, not in the hollow of a
    // letter whose columns under the mark are open (ป, ญ, ฐ).
    f = first_page("ก\nก่\nป\nป่\nญ\nญ่\nฐ\nฐ่\nน\nน่\n", {}, &told);
    for (int row = 0; row < 10; row += 2) {
        SCOPED_TRACE(row);
        const auto plain = ink_of(f, row), toned = ink_of(f, row + 1);
        EXPECT_TRUE(holds(toned, plain));
        ASSERT_GT(toned.size(), plain.size());
        for (const auto& dot : toned) {
            if (!plain.count(dot)) {
                EXPECT_LT(dot.second, top_of(plain)) << "the mark stands inside its letter";
            }
        }
    }
}

TEST(Screen, MarksThatNoCharacterComposesStackOnTheirLetter) {
    // Neither x with acute nor q with dot below has a precomposed form.
    std::string told;
    emu::Frame f = first_page("x\nx\u0301\nx\u0301\u0308\nq\nq\u0302\nq\u0323\u0302\n", {}, &told);
    EXPECT_EQ(told, "");
    const auto x = ink_of(f, 0), x_acute = ink_of(f, 1), x_both = ink_of(f, 2);
    EXPECT_TRUE(holds(x_acute, x));
    EXPECT_TRUE(holds(x_both, x));
    EXPECT_LT(top_of(x_acute), top_of(x));
    // Both marks whole, apart from each other and from the letter.
    auto pixels = [](char32_t mark) {
        size_t n = 0;
        for (uint8_t b : unifont().find(mark)->bitmap) n += size_t(__builtin_popcount(b));
        return n;
    };
    EXPECT_EQ(x_both.size(), x.size() + pixels(0x0301) + pixels(0x0308));
    const auto q = ink_of(f, 3), q_circumflex = ink_of(f, 4), q_both = ink_of(f, 5);
    EXPECT_TRUE(holds(q_both, q));
    EXPECT_LT(top_of(q_circumflex), top_of(q));
    EXPECT_LT(top_of(q_both), top_of(q));
    EXPECT_GT(bottom_of(q_both), bottom_of(q)) << "the dot below is missing";
    for (int row = 0; row < 6; ++row) EXPECT_LE(ink_width(ink_of(f, row)), 8) << row;
}

// The text of one screen row, each 8-pixel block read back as the character
// of `alphabet` whose glyph it shows ('?' for none).
std::u32string read_row(const emu::Frame& f, int row, const std::u32string& alphabet) {
    std::map<std::array<uint8_t, 16>, char32_t> by_bitmap;
    for (char32_t c : alphabet) {
        std::array<uint8_t, 16> rows{};
        if (eight_pixel_rows(c, rows)) by_bitmap[rows] = c;
    }
    std::u32string out;
    for (int x = 0; x < 640; x += 8) {
        std::array<uint8_t, 16> rows{};
        for (int r = 0; r < 16; ++r)
            for (int k = 0; k < 8; ++k)
                if (f.at(x + k, 16 * row + r) != 0) rows[size_t(r)] |= uint8_t(0x80 >> k);
        auto it = by_bitmap.find(rows);
        out += it == by_bitmap.end() ? U'?' : it->second;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

TEST(Screen, NoWordIsSplitWhileASpaceFitsOnItsLine) {
    const char* words[] = {"съешь", "же", "ещё", "этих", "мягких", "французских", "булок", "да", "выпей", "чаю",
                           "Ελληνικά", "γράμματα", "für", "wächst"};
    std::string text;
    for (int i = 0; i < 60; ++i) text += std::string(i ? " " : "") + words[(i * 7) % 14];
    const std::u32string alphabet = u32(text) + U" ";
    emu::Frame f = first_page(text + "\n");
    std::vector<std::u32string> rows;
    for (int row = 0; row < 29; ++row) {
        std::u32string r = read_row(f, row, alphabet);
        if (r.empty()) break;
        rows.push_back(r);
    }
    ASSERT_GE(rows.size(), 3u);
    std::u32string joined;
    for (size_t k = 0; k < rows.size(); ++k) {
        joined += (k ? U" " : U"") + rows[k];
        if (k + 1 < rows.size()) {
            // The next row's first word would not have fitted after a space.
            size_t first_word = rows[k + 1].find(U' ');
            if (first_word == std::u32string::npos) first_word = rows[k + 1].size();
            EXPECT_GT(rows[k].size() + 1 + first_word, 80u) << utf8_of(rows[k]);
        }
    }
    EXPECT_EQ(utf8_of(joined), text);
}

TEST(Screen, AWrappedHebrewParagraphReadsRightToLeftLineByLine) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += std::string(i ? " " : "") + "שלום עולם זה טקסט ארוך";
    const std::u32string alphabet = u32(text) + U" ";
    emu::Frame f = first_page(text + "\n");
    std::u32string joined;
    for (int row = 0; row < 29; ++row) {
        std::u32string r = read_row(f, row, alphabet);
        size_t start = r.find_first_not_of(U' ');
        if (start == std::u32string::npos) break;
        EXPECT_EQ(r.size(), 80u) << "row " << row << " ends at the right edge";
        r = r.substr(start);
        if (!joined.empty()) joined += U' ';   // appended: GCC 12 at -O3 warns falsely about U" " + string
        joined.append(r.rbegin(), r.rend());
    }
    EXPECT_EQ(utf8_of(joined), text);
}

TEST(Screen, HebrewAndArabicReadRightToLeftFromTheRightEdge) {
    emu::Frame f = first_page("שלום\nسلام\nabc שלום\n");
    const std::u32string hebrew = U"םולש", arabic = U"\uFEE1\uFEFC\uFEB3";
    int right = 640 - 8 * int(hebrew.size());
    for (size_t k = 0; k < hebrew.size(); ++k) EXPECT_TRUE(shows_char(f, right + int(8 * k), 0, hebrew[k]));
    right = 640 - 8 * int(arabic.size());
    for (size_t k = 0; k < arabic.size(); ++k) EXPECT_TRUE(shows_char(f, right + int(8 * k), 1, arabic[k]));
    // A left-to-right paragraph stays at the left edge.
    const std::u32string mixed = U"abc םולש";
    for (size_t k = 0; k < mixed.size(); ++k) EXPECT_TRUE(shows_char(f, int(8 * k), 2, mixed[k]));
}

TEST(Screen, APlaneOneEmojiShowsUnifontsGlyph) {
    emu::Frame f = first_page("\U0001F600|\n");
    const Glyph& g = unifont().find(0x1F600)->bitmap;
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) {
            bool want = g[size_t(2 * r + x / 8)] & (0x80 >> (x % 8));
            ASSERT_EQ(f.at(x, r) != 0, want) << "x " << x << " row " << r;
        }
    EXPECT_TRUE(shows_char(f, 16, 0, '|'));
}

}  // namespace
