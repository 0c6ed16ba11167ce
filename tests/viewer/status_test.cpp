// The status line: its stored bytes, the pixels each piece covers, and
// the fields written into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/pc.hpp"

#include "tests/viewer/support.hpp"
#include "viewer/viewer.hpp"

namespace {

using namespace test;

// Breaks separate lines, so there is one fewer than the count: 40 lines take 39 breaks, or 78
// bytes.
std::string empty_lines(int count)
{
    std::string text;
    for (int i = 1; i < count; i++)
        text += "\r\n";
    return text;
}

TEST(StatusLine, StoredBytesAndFirstPageFields)
{
    emu::Machine m;
    run_keys(m, make_image(empty_lines(40), 40), "", {});
    // The offsets used by the other tests follow from this layout: the message field takes bytes
    // 66 to 79, the total's five digits bytes 87 to 91, and the terminator byte 92. The terminator
    // is added as a one-character string because a zero inside a literal would end the conversion
    // early.
    const std::string expected =
        std::string("~b3~t4  \xA1\xA2 \xA1\xA3 \xA1\xA4 \xA1\xA5 \xA1\xA6  \xA1\xAF  ") +
        "~t0 ESC Home End PgUp PgDn \xA1\xB0 \xA1\xB1~tf   " + label(1) +
        " \xA1\xA9\xA1\xAA: 40   " + std::string(1, '\0');
    ASSERT_EQ(expected.size(), 93u);
    EXPECT_EQ(status_bytes(m, 0, 93), expected);
}

// The 92 stored bytes before the terminator include four colour codes of three bytes each, which
// draw nothing. The other 80 bytes are 80 cells of 8 pixels, and a wide character takes two of
// them.
TEST(StatusLine, PiecesCoverTheirColumnsAndEndAtTheScreenEdge)
{
    // Glyphs 1-16 are solid in rows 1-14, so each wide character shows as a
    // block of its foreground; narrow spaces show the background.
    emu::Machine m;
    ViewerRun run = run_keys(m, make_image(empty_lines(40), 40), "", {}, true);
    const emu::Frame& f = run.snapshots.at(0).frame;
    struct Span {
        int from, to;               // x, inclusive
        std::vector<int> colours;   // allowed
    };
    // The numbers match the codes in the template: ~b3, ~t4, ~t0 and ~tf. Letters and digits may
    // show either of two colours, since their pixel shapes are not checked here.
    const std::vector<int> bg{3}, red{4}, black{0}, white{15}, text_black{3, 0}, text_white{3, 15};
    const Span spans[] = {
        {0, 15, bg},      {16, 31, red},    {32, 39, bg},     {40, 55, red},
        {56, 63, bg},     {64, 79, red},    {80, 87, bg},     {88, 103, red},
        {104, 111, bg},   {112, 127, red},  {128, 143, bg},   {144, 159, red},
        {160, 183, bg},   {184, 359, text_black},             {360, 367, bg},
        {368, 383, black}, {384, 391, bg},  {392, 407, black}, {408, 447, bg},
        {448, 479, white}, {480, 487, text_white},            {488, 495, bg},
        {496, 503, text_white},             {504, 551, bg},   {552, 583, white},
        {584, 591, text_white},             {592, 599, bg},   {600, 615, text_white},
        {616, 639, bg},
    };
    const int y = 464 + 8;
    int x = 0;
    for (const auto& span : spans) {
        // x carries on from span to span, so a gap or overlap in the table stops the test instead
        // of leaving columns unchecked.
        ASSERT_EQ(span.from, x);
        for (; x <= span.to; x++) {
            int c = f.at(x, y);
            EXPECT_NE(std::find(span.colours.begin(), span.colours.end(), c), span.colours.end())
                << "x " << x << " colour " << c;
        }
    }
    EXPECT_EQ(x, 640);
    // Rows 0 and 15 of the wide glyphs are clear: the top scan line is all
    // background, so every cell of the 640 pixels was drawn.
    for (int px = 0; px < 640; px++)
        ASSERT_EQ(f.at(px, 464), 3) << "x " << px;
    // The scan line above still has the page's black, so the status line has not spilled upwards.
    EXPECT_EQ(f.at(0, 463), 0);
    EXPECT_TRUE(m.violations().empty());
}

TEST(StatusLine, ShorterNumberAfterLongerLeavesNoDigit)
{
    // Line 0 jumps to line 99 ("100"), which jumps to line 98 ("99").
    const auto text = numbered_lines(120, {{0, "~kb"}, {99, "~qb~kc"}, {98, "~qc"}});
    emu::Machine m;
    ViewerRun run = run_keys(m, make_image(text, 120), "", {key('b'), key('c')});
    ASSERT_EQ(run.snapshots.size(), 3u);
    EXPECT_EQ(run.snapshots[1].top_line, 99);
    EXPECT_EQ(run.snapshots[1].message, label(100));
    EXPECT_EQ(run.snapshots[2].top_line, 98);
    EXPECT_EQ(run.snapshots[2].message, label(99));
    // Byte 73 is the blank after the colon and the number starts at 74. "100" filled bytes 74 to
    // 76, so byte 76 must have been blanked again for "99".
    EXPECT_EQ(status_bytes(m, 73, 7), " 99    ");
}

TEST(StatusLine, FiveDigitTotalFillsTheFieldUpToTheEnd)
{
    emu::Machine m;
    run_keys(m, make_image(empty_lines(12345), 12345), "", {});
    // Five digits use up bytes 87 to 91 with no padding, and the terminator at 92 must survive.
    // The explicit length keeps that zero in the expected string.
    EXPECT_EQ(status_bytes(m, 85, 8), std::string(": 12345\0", 8));
    EXPECT_EQ(status_bytes(m, 66, 14), label(1));
}

TEST(StatusLine, FieldsAreWrittenWithTheStatusLineOff)
{
    emu::Machine m;
    ViewerRun run = run_keys(m, make_image(empty_lines(40), 40), " -n", {end, home});
    ASSERT_EQ(run.snapshots.size(), 3u);
    EXPECT_EQ(run.snapshots[0].message, label(1));
    // Without the status line a page has 30 rows, so End puts line index 10 on top, and the label
    // counts from 1: 11.
    EXPECT_EQ(run.snapshots[1].message, label(41 - 30));
    EXPECT_EQ(run.snapshots[2].message, label(1));
    EXPECT_EQ(status_bytes(m, 87, 6), std::string("40   \0", 6));
}

TEST(StatusLine, NumberToText)
{
    struct Case {
        uint16_t value;
        const char* text;
    };
    const Case cases[] = {{0, "0"}, {1, "1"}, {9, "9"}, {10, "10"}, {99, "99"},
                          {100, "100"}, {16382, "16382"}, {65535, "65535"}};
    for (const auto& c : cases) {
        // The largest value, 65535, needs five digits and a terminator. The fill with EEh makes a
        // terminator that was not written show up as a mismatch.
        uint8_t text[6];
        std::memset(text, 0xEE, sizeof text);
        number_to_text(c.value, text);
        EXPECT_STREQ(reinterpret_cast<const char*>(text), c.text);
    }
}

TEST(StatusLine, PlaceTextCopiesWithoutItsTerminator)
{
    emu::Machine m;
    m.load(make_image("a", 1));
    // Static, so that the lambda can set it without a capture and the check after the run can
    // still read it.
    static uint32_t line;
    m.run([] {
        line = pc::allocate(16);
        for (int i = 0; i < 8; i++)
            pc::poke8(line + i, 'x');
        const uint8_t abc[] = {'a', 'b', 'c', 0};
        const uint8_t nothing[] = {0};
        // Starting from eight x, this gives "xxabcxxx". The empty text changes nothing, and the
        // last call writes "c" at 6 - 1 = 5, which also shows that the column may be negative.
        place_text(line, 2, abc);
        place_text(line, 0, nothing);
        place_text(line + 6, -1, abc + 2);
        return 0;
    });
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.memory() + line), 8), "xxabccxx");
}

}  // namespace
