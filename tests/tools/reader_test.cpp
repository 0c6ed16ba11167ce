// Reading sources: encodings and their errors, terminal text and control
// characters turned into markup, plain text, line ends, and the warnings
// for tilde codes that look like text.
#include <gtest/gtest.h>
#include <iconv.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/io/diagnostics.hpp"
#include "tools/source/source.hpp"
#include "tools/source/terminal.hpp"

using namespace quire;
using namespace std::string_literals;

namespace {

// Iterators are not convertible to a byte, so the braces choose the range constructor. The string
// carries its length, so NUL bytes in a source reach the reader.
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// What one call of read() gives back, flattened so that a case can compare it with plain strings.
// Columns, offsets and line numbers are lost here; tests that need them call read_source
// themselves.
struct Read {
    // LF stands between lines and not after the last, so "a\n" here means two lines, the second
    // empty. No lines and one empty line both give "".
    std::string text;   // the markup source, lines joined by LF
    std::string messages;
    bool ok;
};

// Runs read_source on a string under the name doc.txt, which is why expected messages begin with
// that name. An empty encoding is the default, and the errors then speak of UTF-8.
Read read(const std::string& source, InputFormat from = InputFormat::quire, const std::string& encoding = "") {
    Diagnostics diag;
    std::vector<SourceLine> lines;
    ReadOptions options;
    options.from = from;
    options.encoding = encoding;
    Read r;
    r.ok = read_source("doc.txt", bytes_of(source), options, lines, diag);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) r.text += '\n';
        // The markup the reader inserts is made of ordinary characters in the line, so it turns up
        // in the text next to the characters of the source.
        for (const auto& c : lines[i].chars) append_utf8(r.text, c.cp);
    }
    r.messages = diag.format();
    return r;
}

// Makes test input in another encoding from the UTF-8 literals of this source. No byte order mark
// is asked for here: a case that wants one puts EF BB BF at the head of its text and has it
// converted with the rest.
std::string convert(const std::string& utf8_text, const char* to) {
    iconv_t cd = iconv_open(to, "UTF-8");
    // Four bytes for each input byte is enough for the widest target used, UTF-32, where a
    // one-byte ASCII letter grows to four; the 16 bytes more leave room for short input.
    std::string out(utf8_text.size() * 4 + 16, '\0');
    // iconv takes a non-const pointer to its input but only moves the pointer along; the text
    // itself is not written to.
    char* in = const_cast<char*>(utf8_text.data());
    size_t in_left = utf8_text.size(), out_left = out.size();
    char* o = out.data();
    EXPECT_NE(iconv(cd, &in, &in_left, &o, &out_left), size_t(-1));
    iconv_close(cd);
    // iconv has lowered out_left by what it wrote, so the difference is the length of the result.
    // Without this the zero filling would stay behind the text and be read as NUL characters.
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- terminal text

TEST(Terminal, ColourSequencesBecomeMarkupOnTheSixteenColourPalette) {
    // Terminals count red 1, green 2, blue 4, the palette blue 1, green 2, red 4, so the outer
    // bits swap: 31 gives ~t4 and 33 gives ~t6. Bold or a bright code adds 8: 1;33 is 6 + 8 = 14,
    // written ~te, and 94 is 1 + 8, written ~t9.
    struct Case {
        const char* what;
        std::string source, markup;
    } cases[] = {
        {"green, then the reset", "\x1b[32mgreen\x1b[m plain", "~t2green~s plain"},
        {"red is palette 4", "\x1b[31mr", "~t4r"},
        {"yellow is brown", "\x1b[33my", "~t6y"},
        {"bold yellow is yellow", "\x1b[1;33my", "~tey"},
        {"bold alone is bright white", "\x1b[1mb\x1b[22mn", "~tfb~sn"},
        {"bright text colours", "\x1b[93my\x1b[94mb", "~tey~t9b"},
        {"backgrounds", "\x1b[44mx\x1b[104my", "~b1x~b9y"},
        {"reverse swaps the colours", "\x1b[7mr\x1b[27mn", "~b7~t0r~sn"},
        {"reverse of a colour", "\x1b[32;7mr", "~b2~t0r"},
        {"underline on and off", "\x1b[4mu\x1b[24mv", "~uu~uv"},
        {"39 and 49 reset one colour each", "\x1b[31;44mx\x1b[39my\x1b[49mz", "~b1~t4x~t7y~sz"},
        {"0 resets everything", "\x1b[1;4;31mx\x1b[0my", "~tc~ux~s~uy"},
        {"nothing is written before it is needed", "\x1b[31m\x1b[32m\x1b[0mx", "x"},
        {"a sequence at the line end costs nothing", "\x1b[32mok\x1b[m", "~t2ok"},
        {"colours last to the next line, as on a terminal", "\x1b[32mone\ntwo\x1b[0m\nthree", "~t2one\n~t2two\nthree"},
        {"256 colours: the nearest", "\x1b[38;5;196mx\x1b[38;5;4my", "~t4x~t1y"},
        {"direct colour: the nearest", "\x1b[38;2;0;0;170mx\x1b[48;2;250;250;90my", "~t1x~bey"},
        {"tilde markup of the source stays", "\x1b[31m~uwarn~u", "~t4~uwarn~u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Read r = read(c.source);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.text, c.markup);
        // Sequences that have a counterpart in markup must convert silently, and tilde codes
        // written in the source must pass without a warning.
        EXPECT_EQ(r.messages, "");
    }
}

// Sequences that markup cannot express vanish from the text, but each kind is reported where it
// first stands. The reader goes on, so ok stays true.
TEST(Terminal, SequencesWithNoCounterpartAreLeftOutWithOneWarningPerKind) {
    // Every byte of a sequence counts as a column, ESC included: ESC [2J takes columns 1 to 4, so
    // ESC [H is at 5 and the italic code at 8. The two ESC [K stand on different lines and still
    // share one warning.
    Read r = read("\x1b[2J\x1b[H\x1b[3mhi\x1b[K\n\x1b[Kthere\x1b]0;a title\x07!\x1b(B\x1b[?25l");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "hi\nthere!");
    for (const char* m : {"doc.txt:1:1: warning: erase sequence (ESC [ ... J) left out",
                          "doc.txt:1:5: warning: cursor movement sequence (ESC [ ... H) left out",
                          "doc.txt:1:8: warning: SGR attribute 3 (italic) left out",
                          "doc.txt:1:14: warning: erase sequence (ESC [ ... K) left out (2 times, the first here)",
                          "doc.txt:2:9: warning: operating system command", "doc.txt:2:22: warning: escape sequence ESC (",
                          "doc.txt:2:25: warning: mode setting sequence (ESC [ ?... l)"})
        EXPECT_NE(r.messages.find(m), std::string::npos) << m << "\n" << r.messages;
    // A sequence cut short keeps the text after it.
    r = read("a\x1b[;\x1b[31mb");
    // The second ESC comes before the first sequence has its final letter. Only the unfinished
    // part is dropped; the colour sequence after it still works and turns b red.
    EXPECT_EQ(r.text, "a~t4b");
    EXPECT_NE(r.messages.find("unfinished control sequence"), std::string::npos) << r.messages;
}

TEST(Terminal, OverstrikeIsReadAsAPagerShowsIt) {
    // A backspace moves back one character, and what follows is laid over it. An underscore with a
    // letter, in either order, is underline; the same letter twice is bold. In "__\b\bUN*" two
    // steps back put U and N on the underscores, while the star falls beyond them and stays plain.
    // Bold red is 4 + 8 = 12, hence ~tc.
    struct Case {
        const char* what;
        std::string source, markup;
    } cases[] = {
        {"underscore under a letter", "_\bux", "~uu~ux"},
        {"underscore after the letter", "u\b_x", "~uu~ux"},
        {"a letter struck twice is bold", "b\bbx", "~tfb~sx"},
        {"both", "_\bb\bb", "~tf~ub"},
        {"a word at a time", "__\b\bUN*", "~uUN~u*"},
        {"wide characters too", "中\b中", "~tf中"},
        {"inside a colour", "\x1b[31mb\bb", "~tcb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Read r = read(c.source);
        EXPECT_EQ(r.text, c.markup);
        EXPECT_EQ(r.messages, "");
    }
    // Of two different characters the later is seen, with a warning.
    Read r = read("+\bo");
    EXPECT_EQ(r.text, "o");
    EXPECT_NE(r.messages.find("doc.txt:1:1: warning: character struck over by another left out: the later one is shown"),
              std::string::npos)
        << r.messages;
    r = read("\bx\nab\b\b\bc");
    EXPECT_EQ(r.text, "x\ncb");   // the third backspace finds nothing; c strikes over a
    EXPECT_NE(r.messages.find("doc.txt:1:1: warning: backspace left out (2 times, the first here): there is no "
                              "character before it on its line"),
              std::string::npos)
        << r.messages;
}

TEST(Terminal, ControlCharactersFormFeedsAndLineEnds) {
    // These conversions lose nothing that needs telling, so each case also expects no message. A
    // final line end closes its line and opens no new one; a form feed adds an empty line, except
    // that one alone on its line simply becomes that line.
    struct Case {
        const char* what;
        std::string source, markup;
    } cases[] = {
        {"C0 controls as the narrow font's symbols", "\x01\x07\x0e\x1b\x1f\x7f", "☺•♫←▼⌂"},
        {"tab and 1Ah stay", "a\tb\x1a", "a\tb\x1a"},
        {"a form feed on its own line is an empty line", "a\n\f\nb", "a\n\nb"},
        {"a form feed inside a line stands for an empty line", "a\fb", "a\n\nb"},
        {"at the start of a line", "\fx", "\nx"},
        {"two form feeds", "a\n\f\f\nb", "a\n\n\nb"},
        {"CR only", "a\rb\rc", "a\nb\nc"},
        {"CR LF", "a\r\nb\r\n", "a\nb"},
        {"CR CR LF is two line ends", "a\r\r\nb", "a\n\nb"},
        {"no empty line after the final line feed", "a\nb\n", "a\nb"},
        {"an empty last line that the file has", "a\n\n", "a\n"},
        {"a byte order mark is skipped", "\xEF\xBB\xBFx", "x"},
        {"the raw key byte of ~k stays", "~k\x1b~q\x07", "~k\x1b~q\x07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Read r = read(c.source);
        EXPECT_EQ(r.text, c.markup);
        EXPECT_EQ(r.messages, "");
    }
    // An empty file and a lone line feed: one empty line.
    for (const char* s : {"", "\n"}) {
        // Checked on the line vector itself, because the joined text would be "" for no lines as
        // well as for one empty line.
        Diagnostics diag;
        std::vector<SourceLine> lines;
        ASSERT_TRUE(read_source("doc.txt", bytes_of(s), lines, diag));
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].chars.empty());
    }
    // 248 lines ending in a line feed are 248 lines.
    std::string file;
    for (int i = 1; i <= 248; ++i) file += "line " + std::to_string(i) + "\n";
    Diagnostics diag;
    std::vector<SourceLine> lines;
    ASSERT_TRUE(read_source("doc.txt", bytes_of(file), lines, diag));
    EXPECT_EQ(lines.size(), 248u);
    // Line numbers start at 1, so the number of the last line equals the count of lines.
    EXPECT_EQ(lines.back().number, 248);

    // Info files: 1Fh before each node, NUL BS around an index's name.
    Read i = read("\x1f\nFile: sed.info\n\0\b[index\0\b]\n"s);
    EXPECT_TRUE(i.ok) << i.messages;
    EXPECT_EQ(i.text, "▼\nFile: sed.info\n[index]");
    EXPECT_NE(i.messages.find("doc.txt:3:1: warning: NUL character left out (2 times, the first here)"),
              std::string::npos)
        << i.messages;
    // Other NULs far enough into a text, and few, are left out too.
    i = read(std::string(9000, 'x') + "\n\0y"s);
    EXPECT_TRUE(i.ok) << i.messages;
    // The 9000 letters and the LF that joins the lines fill positions 0 to 9000, so y is at 9001.
    // A NUL near the start of a file is refused as binary instead, as the encoding tests show.
    EXPECT_EQ(i.text.substr(9001), "y");

    // C2 85 is the UTF-8 form of the single character U+0085, so the warning names column 2 and
    // both bytes disappear.
    Read r = read("a\xc2\x85z");
    EXPECT_EQ(r.text, "az");
    EXPECT_NE(r.messages.find("doc.txt:1:2: warning: C1 control character U+0085 left out"), std::string::npos)
        << r.messages;
}

// A message must point into the file the user has, not into the converted text, so characters keep
// their source position even after sequences were removed or lines split.
TEST(Terminal, PositionsAreThoseOfTheOriginalFile) {
    Diagnostics diag;
    std::vector<SourceLine> lines;
    ASSERT_TRUE(read_source("doc.txt", bytes_of("x\n\x1b[31mab\fc"), lines, diag));
    // The file has two lines; the form feed splits the second into "ab", an empty line and "c".
    ASSERT_EQ(lines.size(), 4u);
    // "~t4" is the reader's own, at the place of the letter it colours.
    const SourceLine& l = lines[1];
    EXPECT_EQ(l.number, 2);
    // Three made characters, ~t4, and then a and b.
    ASSERT_EQ(l.chars.size(), 5u);
    EXPECT_TRUE(l.chars[0].made);
    EXPECT_EQ(l.chars[0].column, 6);
    EXPECT_FALSE(l.chars[3].made);
    EXPECT_EQ(l.chars[3].cp, U'a');
    EXPECT_EQ(l.chars[3].column, 6);
    // Offsets count bytes of the whole file from 0: x and LF are 0 and 1, the five bytes of the
    // sequence 2 to 6, so a is 7. Columns start again on each line at 1, which makes it column 6.
    EXPECT_EQ(l.chars[3].offset, 7u);
    EXPECT_EQ(lines[2].number, 2);   // the form feed's empty line
    EXPECT_EQ(lines[3].number, 2);
    EXPECT_EQ(lines[3].chars[0].column, 9);
}

// Colour markup written exactly where its sequence stood could change the meaning of its
// neighbours. After a backslash it would give "\~t4", a drawn tilde followed by the text t4;
// between ~k and its key byte it would become the key. The reader therefore puts it in front of
// the whole unit.
TEST(Terminal, PenMarkupGoesBeforeTextThatItWouldJoin) {
    struct Case {
        const char* what;
        std::string source, markup;
        InputFormat from;
    } cases[] = {
        // The escape "\~" keeps together across the sequence.
        {"a backslash before a coloured tilde", "\\\x1b[31m~", "~t4\\~", InputFormat::quire},
        {"a bold key byte", "~k1\b1", "~tf~k1", InputFormat::quire},
        {"plain: a backslash before a colour", "\\\x1b[31mx", "~t4\\x", InputFormat::plain},
        {"plain: a coloured tilde", "\x1b[31m~u", "~t4\\~u", InputFormat::plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.source, c.from).text, c.markup);
    }
}

// ---------------------------------------------------------------- plain text

TEST(Plain, EveryTildeIsDrawn) {
    Read r = read("~u 5.2~rc2-2 \\~ ~k1\n~", InputFormat::plain);
    EXPECT_TRUE(r.ok);
    // Each tilde gets a backslash of its own. One that already stands before a tilde is text here
    // and is kept, so \~ comes out as \\~.
    EXPECT_EQ(r.text, "\\~u 5.2\\~rc2-2 \\\\~ \\~k1\n\\~");
    EXPECT_EQ(r.messages, "");   // nothing reads as markup, so nothing is suspect
    InputFormat f;
    EXPECT_TRUE(parse_input_format("plain", f));
    EXPECT_EQ(f, InputFormat::plain);
    EXPECT_FALSE(parse_input_format("markdown-ish", f));
}

// ---------------------------------------------------------------- encodings

TEST(Encoding, OtherEncodingsAreConvertedWithIconv) {
    // Four single-byte Hebrew letters; the LF ends the line and adds no second one.
    Read r = read("\xf9\xec\xe5\xed\n", InputFormat::quire, "ISO-8859-8");
    EXPECT_TRUE(r.ok) << r.messages;
    EXPECT_EQ(r.text, "שלום");
    r = read(convert("\xEF\xBB\xBF" "日本語\n", "UTF-16LE"), InputFormat::quire, "UTF-16LE");
    EXPECT_TRUE(r.ok) << r.messages;
    EXPECT_EQ(r.text, "日本語");   // the byte order mark is skipped after conversion too
    // UTF-8 read as something else converts, with a warning.
    r = read("caf\xc3\xa9", InputFormat::quire, "ISO-8859-1");
    EXPECT_TRUE(r.ok);
    // The bytes C3 A9 of é are taken as two Latin-1 characters, U+00C3 and U+00A9, and each takes
    // two bytes when written as UTF-8.
    EXPECT_EQ(r.text, "caf\xc3\x83\xc2\xa9");
    EXPECT_NE(r.messages.find("doc.txt: warning: the file is valid UTF-8 but is read as ISO-8859-1"),
              std::string::npos)
        << r.messages;
    EXPECT_TRUE(known_encoding("EUC-JP"));
    EXPECT_FALSE(known_encoding("NO-SUCH-ENCODING"));
}

TEST(Encoding, ATextInAnotherEncodingIsOneErrorThatNamesIt) {
    std::string japanese;
    // Forty lines give the reader plenty of bytes to recognise the encoding by.
    for (int i = 0; i < 40; ++i)
        japanese += "日本語の文章です。これは漢字と仮名で書かれたテキストであり、文字コードを判定するための例文です。\n";
    // Offsets count from 0 and columns from 1. "first line" and its LF are 11 bytes, so the first
    // foreign byte has offset 11 at 2:1; the NUL after seven bytes of the binary case has offset 7
    // at 1:8. Three bytes of the two-character EUC-JP text leave the second character half there.
    struct Case {
        const char* what;
        std::string source, encoding, message;
    } cases[] = {
        {"EUC-JP", "first line\n" + convert(japanese, "EUC-JP"), "",
         "doc.txt:2:1: error: not UTF-8: byte C6h at byte offset 11 and "},
        {"not what --encoding says", "ab\nc\xff", "ASCII",
         "doc.txt:2:2: error: not ASCII text: byte FFh at byte offset 4; "},
        {"cut short", convert("日本", "EUC-JP").substr(0, 3), "EUC-JP", "(the file ends inside a character)"},
        {"UTF-16 with its byte order mark", convert("\xEF\xBB\xBFtext", "UTF-16LE"), "",
         "doc.txt: error: this is UTF-16 text (it begins with a UTF-16 byte order mark): pack with --encoding UTF-16"},
        {"a binary file", "\x7f" "ELF\x02\x01\x01\0\0\0\0\xff\xfe"s, "",
         "doc.txt:1:8: error: NUL byte at byte offset 7: this is a binary file, not a text"},
        {"NUL once converted", convert("a\0b"s, "UTF-16LE"), "UTF-16LE", "holds NUL characters once converted"},
        // Without a byte order mark: named by where the zero bytes stand.
        {"UTF-16LE", convert("für Grüße\n", "UTF-16LE"), "",
         "doc.txt: error: this is UTF-16LE text without a byte order mark: pack with --encoding UTF-16LE"},
        {"UTF-16BE, Cyrillic", convert("Съешь же ещё этих мягких булок\n", "UTF-16BE"), "",
         "this is UTF-16BE text without a byte order mark: pack with --encoding UTF-16BE"},
        {"UTF-32LE", convert("日本語 text\n", "UTF-32LE"), "", "this is UTF-32LE text without a byte order mark"},
        {"UTF-32BE", convert("Ελληνικά\n", "UTF-32BE"), "", "this is UTF-32BE text without a byte order mark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Read r = read(c.source, InputFormat::quire, c.encoding);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.messages.find(c.message), std::string::npos) << r.messages;
        // One line feed means one message: a file with thousands of undecodable bytes must not
        // give thousands of errors.
        EXPECT_EQ(std::count(r.messages.begin(), r.messages.end(), '\n'), 1) << r.messages;
    }
    Read r = read(convert(japanese, "EUC-JP"));
    EXPECT_NE(r.messages.find("it looks like EUC-JP: pack with --encoding EUC-JP"), std::string::npos) << r.messages;
}

// ---------------------------------------------------------------- messages

TEST(Messages, ListsAreCappedAtTwentyOfEachKind) {
    Diagnostics diag;
    // Five more than the limit, each on its own line, so the text shows which were kept.
    for (int i = 1; i <= 25; ++i) diag.error("doc.txt", i, 1, "bad " + std::to_string(i));
    for (int i = 1; i <= 3; ++i) diag.warning("doc.txt", i, 2, "odd");
    std::string out = diag.format();
    EXPECT_NE(out.find("doc.txt:20:1: error: bad 20\n"), std::string::npos);
    EXPECT_EQ(out.find("bad 21"), std::string::npos);
    EXPECT_NE(out.find("doc.txt:21:1: error: 5 more errors not shown (the first 20 are), the next one here\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 24);   // 20 errors, 3 warnings, the count
    // The limit applies to what is printed; the counter still includes the hidden errors.
    EXPECT_EQ(diag.error_count(), 25u);
}

// ---------------------------------------------------------------- accidental markup

TEST(AccidentalMarkup, CodesInsideWordsAreWarnedAtTheirPlace) {
    // The expected warning begins with the position of the tilde: in "bash (5.2~rc2-2)" nine
    // characters precede it, so column 10. Codes that are switched off again, stand at a word's
    // start in normal use, or are escaped must stay silent.
    struct Case {
        std::string source;
        std::string warning;   // "" for none
    } cases[] = {
        {"bash (5.2~rc2-2) unstable", "doc.txt:1:10: warning: \"~rc2-2)\" reads as the markup ~r (reverse video)"},
        {"bash (5.2~beta-1) unstable", "doc.txt:1:10: warning: \"~beta-1)\" reads as the markup ~be (background colour)"},
        {"see http://example.org/~ulusa/ now", "doc.txt:1:24: warning: \"~ulusa/\" reads as the markup ~u (underline)"},
        {"mail ~kaniini at home", "doc.txt:1:6: warning: \"~kaniini\" reads as the markup ~ka (hot key)"},
        {"a ~quiet anchor", "doc.txt:1:3: warning: \"~quiet\" reads as the markup ~qu (anchor)"},
        {"cd ~username", "doc.txt:1:4: warning: \"~username\" reads as the markup ~u (underline) before a word, "
                         "and nothing on the line turns it off"},
        {"(> ~svn)", "doc.txt:1:4: warning: \"~svn)\" reads as the markup ~s (default colours) before a word"},
        {"some ~rreversed text", "doc.txt:1:6: warning: \"~rreversed\" reads as the markup ~r (reverse video)"},
        // Markup as it is meant.
        {"an ~uimportant~u word, ~rreversed~r", ""},
        {"~uHeading, underlined to the end of its line", ""},
        {"~t4red~s grey, ~b1~tfwhite on blue~s", ""},
        {"~q1Chapter 1 ~k1 and ~k2~k3", ""},
        {"~k\\x1bescape", ""},
        // Tildes that are text already.
        {"5.2\\~rc2-2 and http://example.org/\\~ulusa/", ""},
        {"~x ~bZ ~l2 ~/.profile 5.2~", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        Read r = read(c.source);
        EXPECT_TRUE(r.ok);
        if (c.warning.empty()) {
            EXPECT_EQ(r.messages, "");
        } else {
            // rfind with position 0 can match only at the very start, so this asks whether the
            // messages begin with the expected text.
            EXPECT_EQ(r.messages.rfind(c.warning, 0), 0u) << r.messages;
            EXPECT_NE(r.messages.find("write \\~ for a tilde drawn as text, or pack with --from plain"), std::string::npos);
            EXPECT_EQ(std::count(r.messages.begin(), r.messages.end(), '\n'), 1) << r.messages;
            // The advice given in the warning has to work: read as plain text, the same source is
            // silent.
            EXPECT_EQ(read(c.source, InputFormat::plain).messages, "");
        }
    }
    // Markup the reader writes for terminal colours is not suspect.
    EXPECT_EQ(read("5\x1b[31mred 5\x1b[4mx").messages, "");
}

TEST(AccidentalMarkup, NothingInTheManualIsSuspect) {
    std::ifstream in(QUIRE_SOURCE_DIR "/data/manual.txt", std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as the
    // declaration of a function.
    std::string manual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A manual that could not be opened would be an empty string, which reads without messages and
    // would let the test pass for nothing.
    ASSERT_GT(manual.size(), 1000u);
    Read r = read(manual);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.messages, "");
}
