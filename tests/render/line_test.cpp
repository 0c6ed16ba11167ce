// The line renderer: the markup table, the pen of a line, and the state
// that carries from line to line.
#include "render_fixture.hpp"

#include <cctype>

namespace render_test {
namespace {

constexpr uint8_t W = 0xA1;   // lead byte of the wide characters below

struct LineCase {
    const char* name;
    std::string line;
    std::vector<Ch> expect;
};

// Lines against the characters they draw, on the banked driver so that
// no class colour gets in the way.
const LineCase line_cases[] = {
    // Line ends.
    {"empty", "", {}},
    {"cr first", "\r\nab", {}},
    {"lf first", "\nab", {}},
    {"stops at cr", "ab\r\nc", {{0, 0, 'a'}, {8, 0, 'b'}}},
    {"stops at lone lf", "a\nb", {{0, 0, 'a'}}},
    {"stops at nul", std::string("a\0b", 3), {{0, 0, 'a'}}},
    // Characters.
    {"narrow", "Az\x01\xA0", {{0, 0, 'A'}, {8, 0, 'z'}, {16, 0, 0x01}, {24, 0, 0xA0}}},
    {"wide", "\xA1\xA1x\xFF\xFE", {{0, W, 0xA1}, {16, 0, 'x'}, {24, 0xFF, 0xFE}}},
    // A2h with "[" is glyph 25; "~" after a lead byte is a trail, not markup.
    {"wide trail is any byte", "\xA2[\xB0~x", {{0, 0xA2, '['}, {16, 0xB0, '~'}, {32, 0, 'x'}}},
    // Tab stops.
    {"tab from 0", "\t!", {{64, 0, '!'}}},
    {"tab from 8", "a\t!", {{0, 0, 'a'}, {64, 0, '!'}}},
    {"tab from 56", "1234567\t!",
     {{0, 0, '1'}, {8, 0, '2'}, {16, 0, '3'}, {24, 0, '4'}, {32, 0, '5'}, {40, 0, '6'},
      {48, 0, '7'}, {64, 0, '!'}}},
    {"tab from 64", "\t\t!", {{128, 0, '!'}}},
    {"tab at double width", "~l1abcd\t!",
     {{0, 0, 'a', 0, 7, 0, 1}, {16, 0, 'b', 0, 7, 0, 1}, {32, 0, 'c', 0, 7, 0, 1},
      {48, 0, 'd', 0, 7, 0, 1}, {128, 0, '!', 0, 7, 0, 1}}},
    // 1Ah.
    {"1ah", "\x1a!", {{8, 0, '!'}}},
    {"1ah at double width", "~l1\x1a!", {{8, 0, '!', 0, 7, 0, 1}}},
    // The backslash escape.
    {"escaped tilde", "\\~u!", {{0, 0, '~'}, {8, 0, 'u'}, {16, 0, '!'}}},
    {"plain backslash", "\\a", {{0, 0, '\\'}, {8, 0, 'a'}}},
    {"backslash then escape", "\\\\~", {{0, 0, '\\'}, {8, 0, '~'}}},
    {"backslash at the end", "a\\\r\n", {{0, 0, 'a'}, {8, 0, '\\'}}},
    {"escape at double width", "~l1\\~\\a",
     {{0, 0, '~', 0, 7, 0, 1}, {16, 0, '\\', 0, 7, 0, 1}, {32, 0, 'a', 0, 7, 0, 1}}},
    // Pen codes.
    {"underline toggles", "~ua~ub", {{0, 0, 'a', 0, 7, 1}, {8, 0, 'b'}}},
    {"underline on wide", "~u\xA1\xA2", {{0, W, 0xA2, 0, 7, 1}}},
    {"reverse", "~b1~t4~ra", {{0, 0, 'a', 4, 1}}},
    {"reverse twice", "~b1~t4~r~ra", {{0, 0, 'a', 1, 4}}},
    {"reverse default", "~ra", {{0, 0, 'a', 7, 0}}},
    {"standard", "~b1~t4~u~sa", {{0, 0, 'a', 0, 7, 1}}},
    {"hex digits", "~b0a~b9b~bfc~t0d~tae",
     {{0, 0, 'a'}, {8, 0, 'b', 9}, {16, 0, 'c', 15}, {24, 0, 'd', 15, 0},
      {32, 0, 'e', 15, 10}}},
    {"colour codes draw nothing", "~b3~t4~t0~tf", {}},
    {"pen on wide", "~b2~te\xA1\xA3", {{0, W, 0xA3, 2, 14}}},
    // Width.
    {"double width", "~l1a\xA1\xA1" "b~l0c",
     {{0, 0, 'a', 0, 7, 0, 1}, {16, W, 0xA1, 0, 7, 0, 1}, {48, 0, 'b', 0, 7, 0, 1},
      {64, 0, 'c'}}},
    // Codes that draw nothing.
    {"anchor", "~qXa", {{0, 0, 'a'}}},
    {"anchor byte is a tilde", "~q~a", {{0, 0, 'a'}}},
    {"hot key", "~kza", {{0, 0, 'a'}}},
    {"auto colour codes", "~an~aca", {{0, 0, 'a'}}},
    {"key lock codes", "~c0~c7~caa", {{0, 0, 'a'}}},
    // Unlisted codes are text from the tilde on.
    {"c8", "~c8", {{0, 0, '~'}, {8, 0, 'c'}, {16, 0, '8'}}},
    {"upper-case hex", "~bA", {{0, 0, '~'}, {8, 0, 'b'}, {16, 0, 'A'}}},
    {"ax", "~ax", {{0, 0, '~'}, {8, 0, 'a'}, {16, 0, 'x'}}},
    {"l2", "~l2", {{0, 0, '~'}, {8, 0, 'l'}, {16, 0, '2'}}},
    {"upper-case U", "~Ua", {{0, 0, '~'}, {8, 0, 'U'}, {16, 0, 'a'}}},
    {"tg", "~tg", {{0, 0, '~'}, {8, 0, 't'}, {16, 0, 'g'}}},
    {"two tildes", "~~ua", {{0, 0, '~'}, {8, 0, 'a', 0, 7, 1}}},
    {"tilde before wide", "~\xA1\xA1", {{0, 0, '~'}, {8, W, 0xA1}}},
    {"unlisted at double width", "~l1~x", {{0, 0, '~', 0, 7, 0, 1}, {16, 0, 'x', 0, 7, 0, 1}}},
    {"unlisted code keeps the pen", "~b2~v", {{0, 0, '~', 2}, {8, 0, 'v', 2}}},
    // Codes cut short by the line end.
    {"tilde at the end", "a~\r\n", {{0, 0, 'a'}, {8, 0, '~'}}},
    {"tilde at the end of the text", "~", {{0, 0, '~'}}},
    {"b at the end", "~b\r\n", {{0, 0, '~'}, {8, 0, 'b'}}},
    {"u at the end", "~u\r\n", {}},
    {"a at the end", "~a", {{0, 0, '~'}, {8, 0, 'a'}}},
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class LineTable : public RenderTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTable, DrawsItsCharacters)
{
    const LineCase& c = GetParam();
    load_text(c.line);
    std::vector<Cell> cells = render(0, 3);
    EXPECT_EQ(cells, expected_cells(c.expect, 3, image, table_offset)) << c.name;
    EXPECT_TRUE(machine->violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Markup, LineTable, ::testing::ValuesIn(line_cases),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             std::string name;
                             for (char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

using Line = RenderTest;

// Every byte that draws a narrow character, in a line of its own after a
// pen prefix, draws what draw_narrow_char draws for it with that pen: the
// usual run of text is taken apart from the other bytes and plotted
// without a call per character, and must come to the same cells, class
// colours included.
TEST_F(Line, EveryNarrowByteDrawsAsDrawNarrowCharDrawsIt)
{
    struct PenCase {
        const char* prefix;
        uint8_t colours;
        uint8_t background, foreground, underline, double_width, auto_colour;
    } pens[] = {
        {"", 16, 0, 7, 0, 0, 1},          // class colours
        {"", 2, 0, 7, 0, 0, 1},           // none on two colours
        {"~an", 16, 0, 7, 0, 0, 0},       // auto-colour off
        {"~b1~te", 16, 1, 14, 0, 0, 1},   // a pen of its own
        {"~t7~b0", 16, 0, 7, 0, 0, 1},    // the default pen set again
        {"~u", 16, 0, 7, 1, 0, 1},
        {"~l1", 16, 0, 7, 0, 1, 1},
    };
    std::string text;
    std::vector<uint8_t> codes;
    for (unsigned b = 0x01; b <= 0xA0; b++) {
        if (b == 0x09 || b == 0x0A || b == 0x0D || b == 0x1A || b == '\\' || b == '~')
            continue;
        codes.push_back(static_cast<uint8_t>(b));
        text += static_cast<char>(b);
    }
    for (const PenCase& pen : pens) {
        SCOPED_TRACE(pen.prefix);
        load_text(std::string(pen.prefix) + text);
        use_colours(pen.colours);
        std::vector<Cell> cells = render(0, 2);
        render_state.auto_colour = 1;

        plotted.clear();
        run([&] {
            render_state.auto_colour = pen.auto_colour;
            int16_t x = 0;
            for (uint8_t code : codes) {
                draw_narrow_char(x, 32, code, pen.background, pen.foreground, pen.underline,
                                 pen.double_width);
                x = static_cast<int16_t>(x + (pen.double_width ? 16 : 8));
            }
        });
        render_state.auto_colour = 1;
        EXPECT_EQ(cells, plotted);
        EXPECT_TRUE(machine->violations().empty());
    }
}

// A pen, underline or width left switched on ends with its line.
TEST_F(Line, EveryLineStartsWithTheDefaultPen)
{
    load_text("~u~b1~t4~l1a\r\nb");
    render(0, 0);
    EXPECT_EQ(render(14, 1), expected_cells({{0, 0, 'b'}}, 1, image, table_offset));
    EXPECT_EQ(render_state.double_width, 0);
}

TEST_F(Line, AutoColourSwitchOutlivesItsLine)
{
    load_text("~ana\r\nb\r\n~b1~t4~ac\r\nc");
    use_colours(16);
    EXPECT_EQ(render(0, 0), expected_cells({{0, 0, 'a'}}, 0, image, table_offset));
    EXPECT_EQ(render_state.auto_colour, 0);
    // The page loop empties the hot keys and the lock, never the switch.
    page_markup.hot_key_count = 0;
    page_markup.key_lock = 0;
    EXPECT_EQ(render(6, 1), expected_cells({{0, 0, 'b'}}, 1, image, table_offset));
    EXPECT_TRUE(render(9, 2).empty());
    EXPECT_EQ(render_state.auto_colour, 1);
    EXPECT_EQ(render(20, 3), expected_cells({{0, 0, 'c', 0, 3}}, 3, image, table_offset));
}

TEST_F(Line, DefaultColoursBringBackAutoColour)
{
    load_text("~b1a~b0~t7a~r~ra");
    use_colours(16);
    EXPECT_EQ(render(), expected_cells({{0, 0, 'a', 1, 7}, {8, 0, 'a', 0, 3}, {16, 0, 'a', 0, 3}},
                                       0, image, table_offset));
}

TEST_F(Line, KeyLockTakesTheLastCode)
{
    struct Case { const char* text; uint8_t lock; };
    const Case cases[] = {
        {"~c0", 0}, {"~c3", 3}, {"~c7", 7}, {"~ca", 49}, {"~c1x~c5", 5}, {"~c8", 9}, {"~cb", 9},
    };
    for (const Case& c : cases) {
        load_text(c.text);
        page_markup.key_lock = 9;
        render();
        EXPECT_EQ(page_markup.key_lock, c.lock) << c.text;
    }
    // Across lines, the line drawn last wins.
    load_text("~c2\r\n~c6");
    render(5, 1);
    render(0, 0);
    EXPECT_EQ(page_markup.key_lock, 2);
}

TEST_F(Line, HotKeysAppendAcrossLines)
{
    load_text("~ka~k\x01\r\n~k~~k\xFF~kk");
    render(0, 0);
    render(8, 1);
    ASSERT_EQ(page_markup.hot_key_count, 5);
    const uint8_t expected[] = {'a', 0x01, '~', 0xFF, 'k'};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(page_markup.hot_key_list[i], expected[i]) << i;
}

TEST_F(Line, HotKeysBeyondFiftyAreDropped)
{
    std::string text;
    for (int i = 0; i < 53; i++)
        text += std::string("~k") + static_cast<char>('!' + i);
    text += "z";
    load_text(text);
    page_markup.key_lock = 3;
    std::vector<Cell> cells = render();
    EXPECT_EQ(page_markup.hot_key_count, hot_key_capacity);
    for (int i = 0; i < hot_key_capacity; i++)
        EXPECT_EQ(page_markup.hot_key_list[i], '!' + i) << i;
    EXPECT_EQ(page_markup.key_lock, 3);
    // The dropped codes still take their bytes.
    EXPECT_EQ(cells, expected_cells({{0, 0, 'z'}}, 0, image, table_offset));
}

// A code that needs one more byte stops at a line end in its place: the
// line ends there, as the line index sees it.
TEST_F(Line, CodeCutShortByALineEnd)
{
    struct Case { const char* name; std::string text; std::vector<Ch> expect; uint8_t keys; };
    const Case cases[] = {
        {"lead before cr lf", "a\xB0\r\nb", {{0, 0, 'a'}}, 0},
        {"lead before lone cr", "a\xB0\rb", {{0, 0, 'a'}}, 0},
        {"hot key before cr lf", "~k\r\nb", {}, 0},
        {"hot key before lone lf", "~k\nb", {}, 0},
        // The anchor byte may be a CR or an LF, as it is for the line index.
        {"anchor byte cr", "~q\r\n", {}, 0},
        {"anchor byte lone cr", "~q\rb", {{0, 0, 'b'}}, 0},
    };
    for (const Case& c : cases) {
        load_text(c.text);
        page_markup.hot_key_count = 0;
        EXPECT_EQ(render(), expected_cells(c.expect, 0, image, table_offset)) << c.name;
        EXPECT_EQ(page_markup.hot_key_count, c.keys) << c.name;
    }
}

// The last byte of the text needs a byte that is not there: nothing past
// the text is read and the line ends.
TEST_F(Line, CodeAtTheEndOfTheText)
{
    struct Case { const char* name; std::string text; std::vector<Ch> expect; };
    const Case cases[] = {
        {"lead byte", "ab\xB0", {{0, 0, 'a'}, {8, 0, 'b'}}},
        {"hot key", "a~k", {{0, 0, 'a'}}},
        {"anchor", "a~q", {{0, 0, 'a'}}},
        {"key lock", "a~c", {{0, 0, 'a'}, {8, 0, '~'}, {16, 0, 'c'}}},
        {"backslash", "a\\", {{0, 0, 'a'}, {8, 0, '\\'}}},
    };
    for (const Case& c : cases) {
        // Glyphs start right behind the terminator, so a byte read past
        // the text would be glyph data, not a zero fill.
        uint32_t paragraphs = (4 + static_cast<uint32_t>(c.text.size()) + 1 + 15) / 16;
        std::string text = std::string(paragraphs * 16 - 5 - c.text.size(), 'x') + c.text;
        load(TestImage{text});
        ASSERT_EQ(document.text_limit, document.image_base + table_offset) << c.name;
        page_markup.hot_key_count = 0;
        std::vector<Cell> cells = render(static_cast<uint32_t>(text.size() - c.text.size()));
        EXPECT_EQ(cells, expected_cells(c.expect, 0, image, table_offset)) << c.name;
        EXPECT_EQ(page_markup.hot_key_count, 0) << c.name;
        EXPECT_TRUE(machine->violations().empty()) << c.name;
    }
}

TEST_F(Line, TextPast64K)
{
    std::string text = std::string(0x10000, 'x') + "\r\n~u\xA1\xA4" "5";
    load_text(text);
    use_colours(16);
    EXPECT_EQ(render(0x10002, 7),
              expected_cells({{0, W, 0xA4, 0, 7, 1}, {16, 0, '5', 0, 2, 1}}, 7, image, table_offset));
}

}  // namespace
}  // namespace render_test
