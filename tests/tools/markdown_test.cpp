// Markdown sources: the markup each construct becomes, the contents page
// and its hot keys, layout limits (wide code, wide tables), themes, the
// command line, and the pages on the emulated PC.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tool_support.hpp"
#include "tools/font/font.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/exe/viewer_file.hpp"
#include "tools/markdown/markdown.hpp"
#include "tools/pack/pack.hpp"
#include "tools/session/session.hpp"

namespace fs = std::filesystem;
using namespace quire;

using tool_test::unifont;
using tool_test::bytes_of;

namespace {

// The markup lines of a snippet, one per line, 1Ah shown as », without the
// first line's "~an".
std::string markup_of(const std::string& md, bool contents = false, std::string* messages = nullptr,
                      std::vector<MarkupLine>* lines = nullptr) {
    MarkdownOptions options;
    options.contents = contents;
    options.font = &unifont();
    std::vector<MarkupLine> out;
    Diagnostics diag;
    EXPECT_TRUE(markdown_to_markup("doc.md", bytes_of(md), options, out, diag)) << diag.format();
    if (messages) *messages = diag.format();
    std::string s;
    for (size_t i = 0; i < out.size(); ++i) {
        std::string t = out[i].text;
        if (i == 0 && t.rfind("~an", 0) == 0) t.erase(0, 3);
        if (i) s += "\n";
        for (char c : t) s += c == '\x1a' ? std::string("»") : std::string(1, c);
    }
    if (lines) *lines = out;
    return s;
}

// Packs a Markdown source; the diagnostics as text.
std::string pack_md(const std::string& md, Packed& out, bool contents = true, const std::string& theme = "") {
    PackOptions options;
    options.read.from = InputFormat::markdown;
    options.contents = contents;
    options.theme = theme;
    Diagnostics diag;
    pack_source("doc.md", bytes_of(md), options, unifont(), out, diag);
    return diag.format();
}

struct Snippet {
    const char* what;
    const char* markdown;
    const char* markup;
};

// What each construct becomes. Pens: body 7 on 0; strong f, emphasis b,
// code e on 8, strike 8, link 9 underlined with its number in 3, list
// markers e, quote bars 6, raw HTML 6, images d.
const Snippet snippets[] = {
    {"inline styles", "**b** *e* `c` ~~s~~", "~tfb~t7 ~tbe~t7 ~b8~tec~b0~t7 ~t8s~t7"},
    {"emphasis inside emphasis", "*a **b** c*", "~tba ~tfb~tb c~t7"},
    {"emphasis inside strong, no spaces", "**a*b*c**", "~tfa~tbb~tfc~t7"},
    {"intraword underscores are text, stars are not", "_foo_bar_ and *foo*bar and a * b *",
     "~tbfoo_bar~t7 and ~tbfoo~t7bar and a * b *"},
    {"escaped stars and drawn tildes", "\\*not\\* and 5.2\\~rc2 and a ~ b", "*not* and 5.2\\~rc2 and a \\~ b"},
    {"a backslash before a code waits for the next character", "`C:\\` x", "~b8~teC:\\ ~b0~t7x"},
    {"links numbered per section, one number per address",
     "[t](http://x.org/ \"T\") and [u](http://x.org/) and [v](/rel)",
     "~t9~ut~t7~u~t3[1]~t7 and ~t9~uu~t7~u~t3[1]~t7 and ~t9~uv~t7~u~t3[2]~t7\n"
     "\n"
     "~t3[1]~t7»http://x.org/\n"
     "~t3[2]~t7»/rel"},
    {"autolinks as written", "<http://x.y> www.z.org a@b.cd",
     "~t9~uhttp://x.y~t7~u ~t9~uwww.z.org~t7~u ~t9~ua@b.cd~t7~u"},
    {"images, also inside a link", "![alt *text*](a.png) [![badge](b.svg)](http://ci.org)",
     "~td[image: alt text]~t7 ~t9~u~td[image: badge]~t9~t7~u~t3[1]~t7\n"
     "\n"
     "~t3[1]~t7»http://ci.org"},
    {"soft breaks are spaces, hard breaks end the line", "a\nb  \nc\\\nd", "a b\nc\nd"},
    {"entities", "&copy; &amp; &#65; &#x4E2D; &bogus;", "© & A 中 &bogus;"},
    {"lazy continuation of a quote", "> a\nb", "~t6│~t7»a b"},
    {"a nested list in a quote, with a lazy line", "> - a\n>   - b\n> c",
     "~t6│~t7»~te•~t7»a\n"
     "~t6│~t7»»»~te•~t7»b c"},
    {"nested quotes", "> a\n>\n> > b", "~t6│~t7»a\n~t6│~t7»\n~t6│~t7»~t6│~t7»b"},
    {"ordered lists keep their numbers", "3. x\n4. y", "~te3.~t7»x\n~te4.~t7»y"},
    {"a loose list has blank lines", "- a\n\n- b", "~te•~t7»a\n\n~te•~t7»b"},
    {"task lists", "- [ ] t\n- [x] u", "~te☐~t7»t\n~te☒~t7»u"},
    {"an empty item keeps its marker", "- a\n-\n- b", "~te•~t7»a\n~te•~t7»\n~te•~t7»b"},
    {"indented code, padded to the widest line", "    indented\n\tcode", "~b8~te indented \n~b8~te code     "},
    {"fenced code: tabs stop every 8 columns, leading or not", "```\n\tx\ta\n  \ty\n```",
     "~b8~te         x       a \n~b8~te         y         "},
    {"fenced code: tildes drawn, a trailing backslash", "```sh\nls ~ \\\n```", "~b8~te ls \\~ \\ "},
    {"thematic break", "***",
     "~t8────────────────────────────────────────────────────────────────────────────────"},
    {"a table: escaped pipe, alignment", "| a | b \\| c | r |\n|:--|:-:|--:|\n| 1 | 2 | 3 |",
     "~t8┌───┬───────┬───┐\n"
     "~t8│~t7 ~tfa~t7 ~t8│~t7 ~tfb | c~t7 ~t8│~t7 ~tfr~t7 ~t8│\n"
     "~t8├───┼───────┼───┤\n"
     "~t8│~t7 1 ~t8│~t7   2   ~t8│~t7 3 ~t8│\n"
     "~t8└───┴───────┴───┘"},
    {"raw HTML as text", "x <b>y</b>\n\n<div>\nz\n</div>",
     "x ~t6<b>~t7y~t6</b>~t7\n\n~t6<div>\n~t6z\n~t6</div>"},
    {"headings as bars; level 1 double width", "# One\n## Two\n### Three\n#### Four",
     "~b1~tf ~l1One\n\n~b2~t0 Two\n\n~b3~t0 Three\n\n~b7~t0 Four"},
    {"setext heading, inline styles in the bar", "A *b*\n===", "~b1~tf ~l1A ~tbb~tf"},
};

TEST(MarkdownMarkup, EachConstructBecomesItsMarkup) {
    for (const Snippet& s : snippets) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(markup_of(s.markdown), s.markup) << s.markdown;
    }
}

TEST(MarkdownMarkup, LayoutHintsOfEachKindOfLine) {
    std::vector<MarkupLine> lines;
    markup_of("# T\n\n> - long item\n\n```\nx\n```\n", false, nullptr, &lines);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[0].fill);                     // the bar reaches the edge
    EXPECT_EQ(lines[0].continuation, "~b1~tf");     // and goes on when wrapped
    EXPECT_FALSE(lines[2].keep);                    // the item is wrapped...
    EXPECT_EQ(lines[2].continuation, "~t6│~t7\x1a\x1a\x1a");   // ...under its text, in the quote
    EXPECT_EQ(lines[2].line, 3);
    EXPECT_TRUE(lines[4].keep);                     // code is never re-wrapped
    EXPECT_EQ(lines[4].line, 6);
}

TEST(MarkdownMarkup, RawHtmlAndControlCharactersWarnOnce) {
    std::string messages;
    markup_of("<b>a</b> <i>b</i>\n\n<p>\nc\n</p>\n\nx\x01y\x02", false, &messages);
    EXPECT_EQ(messages,
              "doc.md:1:1: warning: raw HTML is shown as text, as it is written (this and any further HTML)\n"
              "doc.md:7:2: warning: a control character in the text is left out (and any others after it)\n");
}

TEST(MarkdownMarkup, NotUtf8IsOneErrorNamingTheEncodingOption) {
    MarkdownOptions options;
    std::vector<MarkupLine> out;
    Diagnostics diag;
    EXPECT_FALSE(markdown_to_markup("doc.md", bytes_of("# Caf\xE9\n\ntr\xE8s bien, d\xE9j\xE0 vu\n"), options, out, diag));
    ASSERT_EQ(diag.error_count(), 1u) << diag.format();
    EXPECT_NE(diag.format().find("--encoding"), std::string::npos) << diag.format();
    // With the encoding named it reads.
    options.encoding = "ISO-8859-1";
    Diagnostics again;
    EXPECT_TRUE(markdown_to_markup("doc.md", bytes_of("# Caf\xE9\n"), options, out, again)) << again.format();
    EXPECT_NE(out.back().text.find("Café"), std::string::npos);
}

// Every letter and digit of the source's text is written somewhere in the
// markup at its own place, and a character placed in the source is the one there
// (a tab written as spaces, a tilde escaped): checked through the lines'
// places and through the tokens made from them.
TEST(MarkdownMarkup, CharactersKeepTheirPlacesInTheSource) {
    const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron";
    std::string wide_table = "|", rule = "|", row = "|";
    for (int c = 0; c < 30; ++c) {
        wide_table += " h" + std::to_string(c) + " |";
        rule += "---|";
        row += " v" + std::to_string(c) + " |";
    }
    const std::string cases[] = {
        "# Heading *with* `code` \\\n\nSome **bold** and *em*, `C:\\` x, a \\~ tilde.\nJoined line 2.\n",
        "> quoted 1\n> - item 2\n>   more 3\n\n- one\n- two caf\xC3\xA9 \xE4\xB8\xAD\n",
        "| left | right |\n|:--|--:|\n| " + words + " " + words + " | short \xC3\xA9 9 |\n| a `b~c` | **d** |\n",
        "```\n\tcode\tx1\n" + std::string(100, '=') + "\n```\n\n    indented 7\n",   // what is cut is no letter
        wide_table + "\n" + rule + "\n" + row + "\n",
        "crlf 1\r\nline 2\r\n\r\n## head 3\r\n",
    };
    for (const std::string& md : cases) {
        SCOPED_TRACE(md);
        // The source's characters by line and column.
        std::vector<std::u32string> source(1);
        for (size_t i = 0; i < md.size();) {
            char32_t c;
            i += decode_utf8(md, i, c);
            if (c == '\r' && i < md.size() && md[i] == '\n') continue;
            if (c == '\n' || c == '\r') source.emplace_back();
            else source.back() += c;
        }
        auto at = [&](int line, int column) -> char32_t {
            if (line < 1 || size_t(line) > source.size() || column < 1 ||
                size_t(column) > source[size_t(line - 1)].size())
                return 0;
            return source[size_t(line - 1)][size_t(column - 1)];
        };
        std::vector<MarkupLine> lines;
        markup_of(md, true, nullptr, &lines);
        std::set<std::pair<int, int>> written;
        for (const MarkupLine& l : lines) {
            SCOPED_TRACE(l.text);
            std::u32string text;
            for (size_t i = 0; i < l.text.size();) {
                char32_t c;
                i += decode_utf8(l.text, i, c);
                text += c;
            }
            for (size_t k = 0; k < text.size(); ++k) {
                const SourcePlace p = l.place(k);
                if (!p.column) continue;
                char32_t expected = text[k];
                if (text[k] == '\\' && k + 1 < text.size() && text[k + 1] == '~') expected = '~';
                if (text[k] == ' ' && at(p.line, p.column) == '\t') expected = '\t';
                EXPECT_EQ(at(p.line, p.column), expected) << "character " << k;
                written.insert({p.line, p.column});
            }
            for (const Token& t : markup_line_tokens(l, unifont())) {
                if (t.kind == Tok::narrow && t.cp < 0x80 && std::isalnum(int(t.cp)) && written.count({t.line, t.column})) {
                    EXPECT_EQ(at(t.line, t.column), t.cp) << "token at " << t.line << ":" << t.column;
                }
            }
        }
        for (size_t line = 0; line < source.size(); ++line)
            for (size_t column = 0; column < source[line].size(); ++column) {
                if (source[line][column] < 0x80 && std::isalnum(int(source[line][column]))) {
                    EXPECT_TRUE(written.count({int(line + 1), int(column + 1)}))
                        << "line " << line + 1 << " column " << column + 1;
                }
            }
    }
}

// --- the contents page

TEST(MarkdownContents, KeysForHeadingsAnchorsAndTheWayBack) {
    std::vector<MarkupLine> lines;
    std::string m = markup_of("# A\n\ntext\n\n## B\n\n### C\n\n# D\n", true, nullptr, &lines);
    EXPECT_EQ(m,
              "~q0~b5~tf Contents\n"
              "\n"
              "~k1»»~tf1~t7»»A\n"
              "~k2»»»»~tf2~t7»»B\n"
              "~k3»»»»»»~tf3~t7»»C\n"
              "~k4»»~tf4~t7»»D\n"
              "\n"
              "~t8Press a key shown to go to its section; 0 brings you back here.\n"
              "\n"
              "~q1~k0~b1~tf ~l1A\n"
              "~k0\n"
              "~k0text\n"
              "~k0\n"
              "~q2~k0~b2~t0 B\n"
              "~k0\n"
              "~q3~k0~b3~t0 C\n"
              "~k0\n"
              "~q4~k0~b1~tf ~l1D");
    // Wrapped lines keep the way back too.
    for (const MarkupLine& l : lines) {
        if (!l.keep && l.text.find("~k0") != std::string::npos) {
            EXPECT_EQ(l.continuation.rfind("~k0", 0), 0u);
        }
    }
    // Without headings there is no contents page and no key to it.
    EXPECT_EQ(markup_of("just text", true), "just text");
}

std::string headings(int level1, int level2, int level3) {
    std::string md;
    for (int a = 0; a < level1; ++a) {
        md += "# H" + std::to_string(a) + "\n\n";
        for (int b = 0; b < level2; ++b) {
            md += "## S" + std::to_string(a) + "." + std::to_string(b) + "\n\n";
            for (int c = 0; c < level3; ++c) md += "### T\n\n";
        }
    }
    return md;
}

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(MarkdownContents, DeeperLevelsGoWithoutKeysWhenKeysRunOut) {
    struct Case { int l1, l2, l3; size_t keyed; const char* last_key; };
    const Case cases[] = {
        {5, 2, 2, 35, "~kz"},    // 35 headings: every level keyed
        {5, 2, 3, 15, "~kf"},    // 45: the third level goes without
        {8, 4, 0, 40, "~kE"},    // 40 of the first two levels: capitals join in
        {70, 0, 0, 61, "~kZ"},   // more first-level headings than any keys: the first 61
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.l1) + "/" + std::to_string(c.l2) + "/" + std::to_string(c.l3));
        std::string m = markup_of(headings(c.l1, c.l2, c.l3), true);
        std::string page = m.substr(0, m.find("Press a key"));
        EXPECT_EQ(count(page, "~k"), c.keyed);
        EXPECT_NE(page.find(c.last_key), std::string::npos);
        EXPECT_EQ(count(m, "~q") - 1, c.keyed);   // one anchor each, and the contents' own
    }
}

// --- layout

TEST(MarkdownLayout, TooWideCodeIsCutWithAMarkerAndOneWarning) {
    std::string wide(100, 'x');
    Packed packed;
    std::string messages = pack_md("```\n" + wide + "\nshort\n" + wide + "y\n```\n", packed, false);
    EXPECT_EQ(messages,
              "doc.md:2:79: warning: this code line is wider than the screen and is cut here, marked with ► "
              "(2 lines of this block are cut)\n");
    ASSERT_EQ(packed.lines.size(), 3u);
    // ► is narrow code 10h; every line is exactly as wide as the screen.
    EXPECT_NE(packed.lines[0].find('\x10'), std::string::npos);
    EXPECT_EQ(packed.lines[1].find('\x10'), std::string::npos);
    for (const std::string& l : packed.lines) EXPECT_EQ(count(l, "x") + count(l, "y") + count(l, "short") * 5 +
                                                            count(l, " ") + count(l, "\x10"), 80u) << l;
}

TEST(MarkdownLayout, WideTablesWrapWithinTheirCells) {
    std::string row = "| " + std::string(60, 'a') + " | " + std::string(30, 'b') + " c | d |\n";
    Packed packed;
    EXPECT_EQ(pack_md("| one | two | three |\n|---|---|---|\n" + row, packed, false), "");
    // No line is wider than the screen (pack would say so), and the long
    // cells took more than one line each.
    size_t rows = 0;
    for (const std::string& l : packed.lines)
        if (l.find("aaaa") != std::string::npos || l.find("bbbb") != std::string::npos) ++rows;
    EXPECT_GE(rows, 2u);
    Diagnostics diag;
    check_image(packed.image, "doc.img", diag);
    EXPECT_EQ(diag.format(), "");
}

TEST(MarkdownLayout, ParagraphsWrapUnderTheirMarkersAndBars) {
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
    Packed packed;
    EXPECT_EQ(pack_md("> - " + words + "\n", packed, false), "");
    ASSERT_GE(packed.lines.size(), 3u);
    for (size_t i = 0; i < packed.lines.size(); ++i) {
        const std::string& l = packed.lines[i];
        SCOPED_TRACE(l);
        // Each line starts with the bar; only the first has the bullet.
        EXPECT_EQ(l.find("~t6" + std::string(1, char(narrow_code(U'│')))), i == 0 ? 3u : 0u);   // after ~an
        EXPECT_EQ(l.find(char(narrow_code(U'•'))) != std::string::npos, i == 0);
    }
}

// Lines this front end lays out itself hold in the image as they do here:
// the image checker finds nothing in them.
TEST(MarkdownLayout, BarsTablesAndCodeComeOutAsTheCheckerReadsThem) {
    const std::string cases[] = {
        "# ends in a backslash \\\n",                      // the fill's ~l0 must not follow it
        "## \\\n",
        "| 中文é | x |\n|---|---|\n| é | b |\n",              // 8-pixel letters without partners
        "```\né中文é" + std::string(90, 'x') + "\n```\n",
        "> # quoted heading \\\n",
    };
    for (const std::string& md : cases) {
        SCOPED_TRACE(md);
        Packed packed;
        std::string messages = pack_md(md, packed);
        EXPECT_EQ(messages.find("error"), std::string::npos) << messages;
        Diagnostics diag;
        check_image(packed.image, "doc.img", diag);
        EXPECT_EQ(diag.format(), "");
    }
}

// --- themes

fs::path source_dir() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

TEST(MarkdownTheme, TheShippedTableIsTheBuiltInTheme) {
    Theme theme = default_theme();
    Diagnostics diag;
    ASSERT_TRUE(load_theme((source_dir() / "data/markdown-theme.txt").string(), theme, diag)) << diag.format();
    Theme builtin = default_theme();
    for (size_t e = 0; e < size_t(Element::count); ++e) {
        SCOPED_TRACE(element_name(Element(e)));
        EXPECT_EQ(theme.style[e].text, builtin.style[e].text);
        EXPECT_EQ(theme.style[e].background, builtin.style[e].background);
        EXPECT_EQ(theme.style[e].underline, builtin.style[e].underline);
    }
}

TEST(MarkdownTheme, AThemeFileChangesColoursAndItsErrorsAreLocated) {
    fs::path dir = fs::temp_directory_path() / ("quire-theme-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::ofstream(dir / "good.txt") << "# mine\nheading1  e 4\nlink      a - u\n";
        std::ofstream(dir / "bad.txt") << "heading9 1 2\nbody 7\nstrong x 0\ncode 3 3\nrule 1 - v\n";
    }
    Packed packed;
    EXPECT_EQ(pack_md("# T\n\n[l](u)\n", packed, false, (dir / "good.txt").string()), "");
    EXPECT_EQ(packed.lines[0].find("~an~b4~te"), 0u);
    EXPECT_NE(packed.lines[2].find("~ta~ul"), std::string::npos);
    std::string messages = pack_md("# T\n", packed, false, (dir / "bad.txt").string());
    std::string f = (dir / "bad.txt").string();
    EXPECT_NE(messages.find(f + ":1:1: error: unknown element 'heading9'"), std::string::npos) << messages;
    EXPECT_NE(messages.find(f + ":2:1: error: a theme line is ELEMENT TEXT BACKGROUND [u]"), std::string::npos);
    EXPECT_NE(messages.find(f + ":3:8: error: 'x' is no colour"), std::string::npos);
    EXPECT_NE(messages.find(f + ":4:6: error: text and background are the same colour"), std::string::npos);
    EXPECT_NE(messages.find(f + ":5:10: error: the fourth field is u"), std::string::npos);
    fs::remove_all(dir);
}

// --- on the emulated PC

constexpr uint16_t key_home = 0x4700, key_pgdn = 0x5100, key_end = 0x4F00, key_esc = 0x011B;

std::string read_file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first- and second-level ATX headings of a document outside fenced
// code: what its contents page must reach.
std::vector<std::string> top_headings(const std::string& md) {
    std::vector<std::string> out;
    std::istringstream in(md);
    std::string line;
    bool fenced = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        if (fenced) continue;
        if (line.rfind("# ", 0) == 0) out.push_back(line.substr(2));
        else if (line.rfind("## ", 0) == 0) out.push_back(line.substr(3));
    }
    return out;
}

// For every key of the contents page: from the top, paging down until the
// key's line is on screen, the key brings its heading's anchor line to the
// top, and 0 there brings the contents back.
void every_contents_key_reaches_its_heading(const std::string& name, const std::string& md) {
    SCOPED_TRACE(name);
    Packed packed;
    std::string messages = pack_md(md, packed);
    ASSERT_EQ(messages.find("error"), std::string::npos) << messages;
    // The contents' keys: the lines before the first anchor other than the contents' own.
    std::vector<std::pair<char, size_t>> keys;   // key, its line
    size_t line = 1;
    for (; line < packed.lines.size() && packed.lines[line].find("~q") == std::string::npos; ++line) {
        size_t at = packed.lines[line].find("~k");
        if (at != std::string::npos) keys.push_back({packed.lines[line][at + 2], line});
    }
    std::vector<std::string> wanted = top_headings(md);
    ASSERT_GE(keys.size(), wanted.size());
    SessionOptions options;
    int rows = run_session(packed.image, {key_pgdn}, options).steps[0].top_line;
    ASSERT_GT(rows, 0);
    std::vector<uint16_t> presses;
    for (auto& [key, at] : keys) {
        presses.push_back(key_home);
        for (size_t k = 0; k < at / size_t(rows); ++k) presses.push_back(key_pgdn);
        presses.push_back(uint16_t(key));
        presses.push_back('0');
    }
    SessionResult r = run_session(packed.image, presses, options);
    ASSERT_EQ(r.steps.size(), presses.size());
    size_t step = 0, reached = 0;
    for (auto& [key, at] : keys) {
        step += 1 + at / size_t(rows);
        const KeyStep& jump = r.steps[step];
        const KeyStep& back = r.steps[step + 1];
        step += 2;
        SCOPED_TRACE(std::string("key ") + key);
        ASSERT_EQ(jump.outcome, KeyStep::accepted);
        ASSERT_GE(jump.top_line, 0);
        const std::string& target = packed.lines[size_t(jump.top_line)];
        EXPECT_NE(target.find(std::string("~q") + key), std::string::npos) << target;
        EXPECT_EQ(back.outcome, KeyStep::accepted);
        EXPECT_EQ(back.top_line, 0);
        for (const std::string& h : wanted) reached += target.find(h) != std::string::npos;
    }
    // Each first- and second-level heading was the target of a key.
    EXPECT_GE(reached, wanted.size());
    EXPECT_EQ(r.violation_count, 0u);
}

TEST(MarkdownOnThePc, ContentsKeysReachEveryFirstAndSecondLevelHeading) {
    for (const char* doc : {"README.md", "docs/writing.md", "docs/viewer.md", "docs/performance.md"})
        every_contents_key_reaches_its_heading(doc, read_file_text(source_dir() / doc));
    // More of them than digits and small letters.
    std::string many;
    for (int a = 0; a < 12; ++a) {
        many += "# Part" + std::to_string(a) + "\n\ntext\n\n";
        for (int b = 0; b < 3; ++b) many += "## Part" + std::to_string(a) + "x" + std::to_string(b) + "\n\nmore\n\n";
    }
    every_contents_key_reaches_its_heading("48 headings", many);
}

const char* const sample =
    "# Sample\n"
    "\n"
    "Plain words and a [link](http://example.org/) here.\n"
    "\n"
    "> quoted\n"
    "\n"
    "```\n"
    "code\n"
    "```\n"
    "\n"
    "| a | b |\n"
    "|---|---|\n"
    "| 1 | 2 |\n";

size_t line_holding(const Packed& p, const std::string& what) {
    for (size_t i = 0; i < p.lines.size(); ++i)
        if (p.lines[i].find(what) != std::string::npos) return i;
    ADD_FAILURE() << "no line holds " << what;
    return 0;
}

// x of a word on its line, where everything before it is narrow: each
// byte that is no markup takes 8 pixels (1Ah too).
int column_of(const Packed& p, size_t line, const std::string& word) {
    const std::string& l = p.lines[line];
    int x = 0;
    for (size_t i = 0; i < l.find(word); ++i) {
        if (l[i] == '~') i += std::string("urs").find(l[i + 1]) != std::string::npos ? 1 : 2;
        else x += 8;
    }
    return x;
}

TEST(MarkdownOnThePc, BarsLinksCodeAndQuotesOnSixteenAndTwoColours) {
    Packed packed;
    ASSERT_EQ(pack_md(sample, packed, false), "");
    const size_t bar = line_holding(packed, "~b1~tf");
    const size_t link = line_holding(packed, "link");
    const size_t quote = line_holding(packed, "quoted");
    const size_t code = line_holding(packed, "code");
    const int link_x = column_of(packed, link, "link");
    const int plain_x = column_of(packed, link, "Plain");
    for (emu::Adapter adapter : {emu::Adapter::vga, emu::Adapter::hercules}) {
        const bool colour = adapter == emu::Adapter::vga;
        SCOPED_TRACE(colour ? "vga" : "hercules");
        SessionOptions options;
        options.adapter = adapter;
        options.command_tail = " -n";
        SessionResult r = run_session(packed.image, {}, options);
        ASSERT_FALSE(r.screens.empty());
        const emu::Frame& f = r.screens[0];
        // Hercules is 400 lines high for 24 rows, 16 pixels a row as on VGA.
        auto pixel = [&](int x, size_t row, int y) { return f.at(x, int(row) * 16 + y); };
        const uint8_t lit = colour ? 0 : 1;   // what "on" reads as where colours are two
        // The heading bar reaches the right edge in its background: blue,
        // or lit (reverse video) on two colours.
        EXPECT_EQ(pixel(636, bar, 1), colour ? 1 : lit);
        EXPECT_EQ(pixel(636, bar, 14), colour ? 1 : lit);
        // Links are underlined on both: the bottom row of the link's cells
        // is drawn all along it; not under the plain word.
        for (int x = link_x; x < link_x + 32; ++x) EXPECT_EQ(pixel(x, link, 15), colour ? 9 : lit) << x;
        EXPECT_EQ(pixel(plain_x + 2, link, 15), 0);
        // Code stands on its background, reversed on two colours.
        EXPECT_EQ(pixel(2, code, 1), colour ? 8 : lit);
        // The quote bar is drawn in its colour.
        bool bar_drawn = false;
        for (int y = 0; y < 16; ++y) bar_drawn |= pixel(3, quote, y) == (colour ? 6 : lit) || pixel(4, quote, y) == (colour ? 6 : lit);
        EXPECT_TRUE(bar_drawn);
    }
}

TEST(MarkdownOnThePc, TheBuiltReadmePagesThroughToItsEnd) {
    std::ifstream in(fs::path(QUIRE_BUILD_DIR) / "README.EXE", std::ios::binary);
    ASSERT_TRUE(in) << "build/README.EXE is built with the project";
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto input = read_viewer_file(bytes, &error);
    ASSERT_TRUE(input) << error;
    for (emu::Adapter adapter : {emu::Adapter::vga, emu::Adapter::cga}) {
        SessionOptions options;
        options.adapter = adapter;
        std::vector<uint16_t> keys(60, key_pgdn);
        keys.insert(keys.end(), {key_end, key_pgdn, key_home, '1', '0', key_esc});
        SessionResult r = run_session(input->image, keys, options);
        EXPECT_EQ(r.violation_count, 0u);
        ASSERT_EQ(r.steps.size(), keys.size());
        EXPECT_EQ(r.steps[0].outcome, KeyStep::accepted);
        EXPECT_EQ(r.steps[59].outcome, KeyStep::refused);      // the end was reached
        EXPECT_EQ(r.steps[61].outcome, KeyStep::refused);      // and End stays there
        EXPECT_EQ(r.steps[63].outcome, KeyStep::accepted);     // 1: the first heading
        EXPECT_GT(r.steps[63].top_line, 0);
        EXPECT_EQ(r.steps[64].top_line, 0);                   // 0: the contents again
        EXPECT_EQ(r.steps.back().outcome, KeyStep::exit);
    }
}

// --- real documents

// Every Markdown file under /usr/share/doc (compressed ones too) packs.
// The only refusals allowed are the viewer's own bounds (lines, memory),
// which some very long changelogs pass.
TEST(MarkdownCorpus, EveryMarkdownFileOfTheSystemPacks) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator("/usr/share/doc", fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string name = it->path().filename().string();
        std::string base = name.size() > 3 && name.substr(name.size() - 3) == ".gz" ? name.substr(0, name.size() - 3) : name;
        if (is_markdown_name(base)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) GTEST_SKIP() << "no Markdown files under /usr/share/doc";
    size_t packed_count = 0;
    std::vector<std::string> too_large;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        std::string text;
        if (file.extension() == ".gz") {
            gzFile gz = gzopen(file.c_str(), "rb");
            ASSERT_TRUE(gz);
            char buffer[65536];
            int n;
            while ((n = gzread(gz, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
            gzclose(gz);
        } else {
            text = read_file_text(file);
        }
        // Text alone past the memory a program may take cannot fit, markup or not.
        if (long(text.size()) > memory_available() - 65536) {
            too_large.push_back(file.string() + " (" + std::to_string(text.size()) + " bytes, by its size alone)");
            continue;
        }
        Packed packed;
        std::string messages = pack_md(text, packed);
        bool errors = messages.find(": error: ") != std::string::npos;
        if (!errors) {
            ++packed_count;
            Diagnostics diag;
            check_image(packed.image, "doc.img", diag);
            EXPECT_FALSE(diag.has_errors()) << diag.format().substr(0, 500);
            continue;
        }
        // Only the bounds: every error line is one of theirs.
        std::istringstream lines(messages);
        std::string m;
        while (std::getline(lines, m)) {
            if (m.find(": error: ") == std::string::npos) continue;
            EXPECT_TRUE(m.find("stops fitting in memory") != std::string::npos ||
                        m.find("lines (wrapped lines counted)") != std::string::npos)
                << m;
        }
        too_large.push_back(file.string() + " (" + std::to_string(text.size()) + " bytes)");
    }
    std::printf("Markdown files under /usr/share/doc: %zu, packed: %zu, past the viewer's bounds: %zu\n",
                files.size(), packed_count, too_large.size());
    for (const std::string& f : too_large) std::printf("  %s\n", f.c_str());
    EXPECT_GT(packed_count, too_large.size());
}

// --- the command line

int quire(const std::string& args, std::string* errors = nullptr) {
    fs::path err = fs::temp_directory_path() / ("quire-md-err-" + std::to_string(::getpid()));
    int status = std::system((std::string(QUIRE_TOOL) + " " + args + " 2>" + err.string() + " >/dev/null").c_str());
    if (errors) *errors = read_file_text(err);
    fs::remove(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MarkdownCli, PackCheckAndUnpackAMarkdownFile) {
    fs::path dir = fs::temp_directory_path() / ("quire-md-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string md = "\xEF\xBB\xBF# T\r\n\r\ntext ~ with a tilde\r\n\r\n- [x] done\r\n";
    std::ofstream(dir / "doc.md", std::ios::binary) << md;
    std::ofstream(dir / "doc.txt", std::ios::binary) << md;
    std::string errors;
    // By its name a .md file is Markdown; unpack gives it back byte for byte.
    ASSERT_EQ(quire("pack " + (dir / "doc.md").string() + " -o " + (dir / "A.EXE").string(), &errors), 0) << errors;
    EXPECT_EQ(quire("check " + (dir / "A.EXE").string(), &errors), 0);
    EXPECT_EQ(errors, "");   // packs again to the same image
    EXPECT_EQ(quire("check " + (dir / "doc.md").string(), &errors), 0);   // the source itself
    EXPECT_EQ(errors, "");
    EXPECT_EQ(quire("unpack " + (dir / "A.EXE").string() + " -o " + (dir / "out").string(), &errors), 0) << errors;
    EXPECT_EQ(read_file_text(dir / "out/text.txt"), md);
    // --from markdown takes any name; the same options, the same program.
    ASSERT_EQ(quire("pack --from markdown " + (dir / "doc.txt").string() + " -o " + (dir / "B.EXE").string()), 0);
    EXPECT_EQ(read_file_text(dir / "A.EXE"), read_file_text(dir / "B.EXE"));
    // --no-contents: no contents page, and the kept options say so to check.
    ASSERT_EQ(quire("pack --no-contents " + (dir / "doc.md").string() + " -o " + (dir / "C.EXE").string()), 0);
    EXPECT_NE(read_file_text(dir / "A.EXE"), read_file_text(dir / "C.EXE"));
    EXPECT_EQ(quire("check " + (dir / "C.EXE").string(), &errors), 0);
    EXPECT_EQ(errors, "");
    // A theme's text is kept in the program: check needs no theme file.
    std::ofstream(dir / "theme.txt") << "heading1 e 4\n";
    ASSERT_EQ(quire("pack --theme " + (dir / "theme.txt").string() + " " + (dir / "doc.md").string() + " -o " +
                        (dir / "E.EXE").string(), &errors), 0) << errors;
    fs::remove(dir / "theme.txt");
    EXPECT_EQ(quire("check " + (dir / "E.EXE").string(), &errors), 0);
    EXPECT_EQ(errors, "");
    EXPECT_NE(read_file_text(dir / "A.EXE"), read_file_text(dir / "E.EXE"));
    // Markdown options on a markup source, --no-wrap on Markdown: wrong usage.
    EXPECT_EQ(quire("pack --no-contents " + (dir / "doc.txt").string() + " -o " + (dir / "D.EXE").string()), 2);
    EXPECT_EQ(quire("pack --theme x " + (dir / "doc.txt").string() + " -o " + (dir / "D.EXE").string()), 2);
    EXPECT_EQ(quire("pack --no-wrap " + (dir / "doc.md").string() + " -o " + (dir / "D.EXE").string()), 2);
    EXPECT_EQ(quire("pack --from html " + (dir / "doc.md").string() + " -o " + (dir / "D.EXE").string()), 2);
    // A theme that cannot be read: a located error, nothing written.
    EXPECT_EQ(quire("pack --theme " + (dir / "none").string() + " " + (dir / "doc.md").string() + " -o " +
                        (dir / "D.EXE").string(), &errors), 1);
    EXPECT_NE(errors.find("none: error: cannot read the theme file"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(dir / "D.EXE"));
    fs::remove_all(dir);
}

}  // namespace
