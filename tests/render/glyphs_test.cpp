// Glyph sources: glyph numbers and positions, splitting, underline,
// widening, auto-colour, and glyphs that lie outside the image.
#include "render_fixture.hpp"

namespace render_test {
namespace {

TEST(GlyphIndex, NumbersCodesInSixteenBits)
{
    struct Case { uint8_t lead, trail; uint16_t index; };
    // The indices allow 95 trails per lead: (lead - A1h) * 95 + (trail - A1h). B3h D3h gives 18 *
    // 95 + 50 = 1760, and FFh FFh gives 94 * 95 + 94 = 9024.
    const Case cases[] = {
        {0xA1, 0xA1, 0},    {0xA1, 0xFF, 94},   {0xA2, 0xA1, 95},
        {0xB3, 0xD3, 1760}, {0xFF, 0xFF, 9024},
        // Trail bytes below A1h wrap round modulo 65536.
        {0xA1, 0xA0, 0xFFFF}, {0xA1, 0x00, 0xFF5F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glyph_index(c.lead, c.trail), c.index)
            << std::hex << int(c.lead) << ':' << int(c.trail);
}

TEST(WidenColumn, DoublesEveryPixel)
{
    struct Case { uint8_t source, left, right; };
    // The high four pixels fill the left byte and the low four the right. A5h is 1010 0101, which
    // doubles to 1100 1100 and 0011 0011, so CCh and 33h.
    const Case cases[] = {
        {0x81, 0xC0, 0x03}, {0xA5, 0xCC, 0x33}, {0x3C, 0x0F, 0xF0},
        {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, {0x40, 0x30, 0x00},
    };
    CellColumn source{};
    // The six cases repeat down the sixteen rows, so neighbouring rows differ and a result stored
    // in the wrong row shows.
    for (int r = 0; r < 16; r++)
        source.row[r] = cases[r % std::size(cases)].source;
    const ColumnPair& pair = widen_column(source);
    // The result is a reference to one shared buffer, so a caller must be done with it before
    // widening another column. The second call below overwrites what pair refers to.
    EXPECT_EQ(&pair, &render_state.widening);
    for (int r = 0; r < 16; r++) {
        const Case& c = cases[r % std::size(cases)];
        EXPECT_EQ(pair.left.row[r], c.left) << "row " << r;
        EXPECT_EQ(pair.right.row[r], c.right) << "row " << r;
    }
    // Each call starts afresh: nothing of the last result is left.
    const ColumnPair& again = widen_column(CellColumn{});
    for (int r = 0; r < 16; r++)
        EXPECT_EQ(again.left.row[r] | again.right.row[r], 0) << "row " << r;
}

using WideChar = RenderTest;

TEST_F(WideChar, FirstGlyphIsTheStartOfTheTable)
{
    load_text("");
    // After lead and trail come x, y, background, foreground, underline and double width. The y of
    // 32 is row 2 for expected_cells, which multiplies rows by 16.
    run([] { draw_wide_char(loaded_text, 0xA1, 0xA1, 623, 32, 1, 14, 0, 0); });
    // Passed on unchanged, even off the 8-pixel grid.
    EXPECT_EQ(plotted, expected_cells({{623, 0xA1, 0xA1, 1, 14}}, 2, image, table_offset));
    ASSERT_EQ(plotted.size(), 2u);
    EXPECT_EQ(plotted[1].x, 631);
    // A glyph's 32 bytes run row by row, left byte before right, so byte 0 tops the left column
    // and byte 31 = 2 * 15 + 1 ends the right one.
    EXPECT_EQ(plotted[0].rows[0], image[table_offset]);
    EXPECT_EQ(plotted[1].rows[15], image[table_offset + 31]);
}

TEST_F(WideChar, LastCodeLiesFarIntoATablePast64K)
{
    // The table starts beyond 64 KB and glyph 9024 lies 288,768 bytes into it.
    load({std::string(0x10020, 'a'), 9025, 0x1003});
    // The text and its terminator end at 4 + 10020h + 1 = 10025h. The next multiple of 16 is
    // 10030h, which is paragraph 1003h, so this offset no longer fits in 16 bits.
    EXPECT_EQ(table_offset, 0x10030u);
    run([] { draw_wide_char(loaded_text, 0xFF, 0xFF, 0, 0, 0, 7, 0, 0); });
    ASSERT_EQ(plotted.size(), 2u);
    for (int r = 0; r < 16; r++) {
        EXPECT_EQ(plotted[0].rows[r], glyph_byte(9024, 2 * r)) << "row " << r;
        EXPECT_EQ(plotted[1].rows[r], glyph_byte(9024, 2 * r + 1)) << "row " << r;
    }
    // Glyph 9024 is the last of the 9025 loaded, so its 32 bytes end exactly where the image does.
    EXPECT_EQ(table_offset + 288768u + 32u, image.size());
    EXPECT_TRUE(machine->violations().empty());
}

TEST_F(WideChar, DoubleWidthWidensLeftThenRight)
{
    load_text("");
    run([] { draw_wide_char(loaded_text, 0xA1, 0xA5, 40, 0, 0, 7, 0, 1); });
    ASSERT_EQ(plotted.size(), 4u);
    // The left column gives the cells at 40 and 48, and the right column those at 56 and 64.
    // Widening both columns before plotting either would lose the left one, as they share a
    // buffer.
    EXPECT_EQ(plotted, expected_cells({{40, 0xA1, 0xA5, 0, 7, 0, 1}}, 0, image, table_offset));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(plotted[i].x, 40 + 8 * i);
}

TEST_F(WideChar, NeverTakesClassColours)
{
    load_text("");
    use_colours(16);
    // Foreground 7 on background 0 with 16 colours, and auto_colour at 1 from SetUp, is just the
    // state in which a narrow character changes colour. Staying at 7 therefore shows that wide
    // characters are exempt.
    run([] { draw_wide_char(loaded_text, 0xA1, 0xA2, 0, 0, 0, 7, 0, 0); });
    for (const Cell& cell : plotted)
        EXPECT_EQ(cell.foreground, 7);
}

// Underline replaces row 15 of every column, at both widths, and leaves
// the other rows alone.
TEST_F(WideChar, UnderlineRunsUnderEveryColumn)
{
    load_text("");
    struct Case { bool wide; uint8_t double_width; size_t cells; };
    const Case cases[] = {{true, 0, 2}, {true, 1, 4}, {false, 0, 1}, {false, 1, 2}};
    for (const Case& c : cases) {
        plotted.clear();
        run([&] {
            if (c.wide)
                draw_wide_char(loaded_text, 0xA1, 0xA3, 0, 0, 0, 7, 1, c.double_width);
            else
                draw_narrow_char(0, 0, 'g', 0, 7, 1, c.double_width);
        });
        // A lead of 0 tells expected_cells to look the code up in the narrow font instead of the
        // glyph table.
        Ch ch = c.wide ? Ch{0, 0xA1, 0xA3, 0, 7, 1, c.double_width}
                       : Ch{0, 0, 'g', 0, 7, 1, c.double_width};
        ASSERT_EQ(plotted.size(), c.cells) << c.wide << c.double_width;
        EXPECT_EQ(plotted, expected_cells({ch}, 0, image, table_offset)) << c.wide << c.double_width;
        for (const Cell& cell : plotted)
            EXPECT_EQ(cell.rows[15], 0xFF);
    }
}

// A glyph whose bytes would reach past the end of the image draws the
// hollow box and reads nothing outside the image.
TEST_F(WideChar, GlyphPastTheImageDrawsTheMissingGlyph)
{
    // 20 whole glyphs, then 16 bytes: glyph 20 would straddle the end.
    load({"", 20, 0, 16});
    struct Case { uint8_t lead, trail; bool inside; };
    // With lead A1h the index is trail - A1h. B4h gives 19, whose bytes end at 20 * 32 = 640 in
    // the table; B5h gives 20, which needs 672 bytes where only 656 are stored.
    const Case cases[] = {
        {0xA1, 0xB4, true},    // glyph 19, the last whole one
        {0xA1, 0xB5, false},   // glyph 20, half outside
        {0xFF, 0xFF, false},   // glyph 9024
        {0xA1, 0x20, false},   // a trail below A1h: index wraps to 65407
    };
    for (const Case& c : cases) {
        plotted.clear();
        run([&] { draw_wide_char(loaded_text, c.lead, c.trail, 0, 0, 0, 7, 1, 0); });
        ASSERT_EQ(plotted.size(), 2u);
        // The expectation starts as the hollow box, and a glyph inside the image replaces it.
        std::array<uint8_t, 32> bytes = missing_glyph_bytes();
        if (c.inside)
            for (int i = 0; i < 32; i++)
                bytes[i] = glyph_byte(glyph_index(c.lead, c.trail), i);
        // Row 15 is left out here because the underline overwrites it, whichever glyph was chosen.
        for (int r = 0; r < 15; r++) {
            EXPECT_EQ(plotted[0].rows[r], bytes[2 * r]) << int(c.trail) << " row " << r;
            EXPECT_EQ(plotted[1].rows[r], bytes[2 * r + 1]) << int(c.trail) << " row " << r;
        }
        EXPECT_EQ(plotted[0].rows[15], 0xFF);   // underline still applies
    }
    EXPECT_TRUE(machine->violations().empty());
}

using NarrowChar = RenderTest;

TEST_F(NarrowChar, EveryCodeDrawsItsFontEntry)
{
    load_text("");
    run([] {
        // Codes 01h to A0h are the 160 font entries, stored from index 0, hence code - 1 below.
        // The last x is 1280, beyond the 640-pixel width: positions are passed on without
        // clipping.
        for (int code = 0x01; code <= 0xA0; code++)
            draw_narrow_char(static_cast<int16_t>(8 * code), 16, static_cast<uint8_t>(code), 0, 7, 0, 0);
    });
    ASSERT_EQ(plotted.size(), 160u);
    for (int code = 0x01; code <= 0xA0; code++) {
        const Cell& cell = plotted[code - 1];
        EXPECT_EQ(cell.x, 8 * code);
        EXPECT_EQ(cell.y, 16);
        for (int r = 0; r < 16; r++)
            EXPECT_EQ(cell.rows[r], NarrowFont[code - 1][r]) << "code " << code << " row " << r;
    }
}

TEST_F(NarrowChar, DoubleWidthPlotsTwoWidenedHalves)
{
    load_text("");
    run([] { draw_narrow_char(64, 0, 'A', 4, 15, 0, 1); });
    // The two halves are expected at x 64 and 72, both in the pen given, as the foreground is 15
    // and not the default 7.
    EXPECT_EQ(plotted, expected_cells({{64, 0, 'A', 4, 15, 0, 1}}, 0, image, table_offset));
}

// Class colours replace foreground 7 on background 0, on the planar driver
// and with auto_colour at 1, and nowhere else.
TEST_F(NarrowChar, AutoColourRule)
{
    load_text("");
    struct Case { uint8_t colours, auto_colour, code, background, foreground, expected; };
    // Digits take colour 2, lower-case letters 3, capitals 6 and other codes 5. The characters
    // '/', ':', '@', '[', '`' and '{' sit directly outside the three ranges, so a bound that is
    // off by one picks the wrong colour.
    const Case cases[] = {
        {16, 1, '0', 0, 7, 2}, {16, 1, '9', 0, 7, 2},
        {16, 1, 'a', 0, 7, 3}, {16, 1, 'z', 0, 7, 3},
        {16, 1, 'A', 0, 7, 6}, {16, 1, 'Z', 0, 7, 6},
        {16, 1, ' ', 0, 7, 5}, {16, 1, '~', 0, 7, 5}, {16, 1, '\\', 0, 7, 5},
        {16, 1, '/', 0, 7, 5}, {16, 1, ':', 0, 7, 5}, {16, 1, '@', 0, 7, 5},
        {16, 1, '[', 0, 7, 5}, {16, 1, '`', 0, 7, 5}, {16, 1, '{', 0, 7, 5},
        {16, 1, 0x80, 0, 7, 5}, {16, 1, 0xA0, 0, 7, 5},
        // Any other pen keeps its colours.
        {16, 1, 'a', 7, 0, 0}, {16, 1, 'a', 1, 7, 7}, {16, 1, 'a', 0, 6, 6},
        {16, 1, 'a', 0, 15, 15},
        // So does the banked driver, and auto_colour at anything but 1.
        {2, 1, 'a', 0, 7, 7}, {16, 0, 'a', 0, 7, 7}, {16, 2, 'a', 0, 7, 7},
    };
    for (const Case& c : cases) {
        use_colours(c.colours);
        render_state.auto_colour = c.auto_colour;
        plotted.clear();
        // Double width plots two cells per call, so the chosen colour is checked on both halves.
        run([&] { draw_narrow_char(0, 0, c.code, c.background, c.foreground, 0, 1); });
        ASSERT_EQ(plotted.size(), 2u);
        for (const Cell& cell : plotted) {
            EXPECT_EQ(cell.foreground, c.expected) << "code " << int(c.code) << " colours "
                << int(c.colours) << " auto " << int(c.auto_colour) << " pen "
                << int(c.background) << '/' << int(c.foreground);
            EXPECT_EQ(cell.background, c.background);
        }
    }
}

TEST_F(NarrowChar, UnderlinedSpaceShowsOnlyItsUnderlineInMagenta)
{
    load_text("");
    use_colours(16);
    run([] { draw_narrow_char(0, 0, ' ', 0, 7, 1, 0); });
    ASSERT_EQ(plotted.size(), 1u);
    // A space counts among the other codes and so takes colour 5. Its font rows are blank, which
    // leaves row 15 as the only one with pixels; underlining does not stop the class colour.
    Cell expected{0, 0, {}, 0, 5};
    expected.rows[15] = 0xFF;
    EXPECT_EQ(plotted[0], expected);
}

TEST_F(NarrowChar, LetterTakesItsClassColourOnlyWithTheDefaultPen)
{
    load_text("");
    use_colours(16);
    run([] {
        // This is the default pen reversed, 0 on 7, and it keeps its colours. The next call uses 7
        // on 0, so the same letter changes to 3.
        draw_narrow_char(0, 0, 'k', 7, 0, 0, 0);
        draw_narrow_char(8, 0, 'k', 0, 7, 0, 0);
    });
    ASSERT_EQ(plotted.size(), 2u);
    EXPECT_EQ(plotted[0].background, 7);
    EXPECT_EQ(plotted[0].foreground, 0);
    EXPECT_EQ(plotted[1].background, 0);
    EXPECT_EQ(plotted[1].foreground, 3);
}

// Codes 00h and A1h lie just outside the font at either end. The entry for a code is at code - 1,
// so looking up 00h would read before the table. The underline is still drawn on a blank cell.
TEST_F(NarrowChar, CodeWithoutAFontEntryDrawsABlankCell)
{
    load_text("");
    run([] {
        draw_narrow_char(0, 0, 0x00, 0, 7, 0, 0);
        draw_narrow_char(8, 0, 0xA1, 0, 7, 0, 0);
        draw_narrow_char(16, 0, 0xFF, 0, 7, 1, 0);
    });
    ASSERT_EQ(plotted.size(), 3u);
    std::array<uint8_t, 16> underlined{};
    underlined[15] = 0xFF;
    EXPECT_EQ(plotted[0].rows, (std::array<uint8_t, 16>{}));
    EXPECT_EQ(plotted[1].rows, (std::array<uint8_t, 16>{}));
    EXPECT_EQ(plotted[2].rows, underlined);
}

using SelectedDriver = RenderTest;

// The class colours follow the colour count of the driver that selection
// picks for the adapter.
TEST_F(SelectedDriver, AutoColourOnlyOnTheSixteenColourAdapters)
{
    struct Case { emu::Adapter adapter; uint8_t foreground; };
    const Case cases[] = {{emu::Adapter::hercules, 7}, {emu::Adapter::cga, 7},
                          {emu::Adapter::ega, 3}, {emu::Adapter::vga, 3}};
    for (const Case& c : cases) {
        load({""}, c.adapter);
        plotted.clear();
        run([] {
            select_display();
            // The recorder goes in after selection, so cells are recorded whichever plot routine
            // the adapter got, while the colour count stays the selected one.
            display_driver.plot_cell = record_cell;
            draw_narrow_char(0, 0, 'a', 0, 7, 0, 0);
        });
        ASSERT_EQ(plotted.size(), 1u);
        EXPECT_EQ(plotted[0].foreground, c.foreground) << emu::adapter_name(c.adapter);
    }
}

// A line drawn through the planar driver, read back from the screen.
TEST_F(SelectedDriver, LineOnTheVgaScreen)
{
    // ~s resets only the colours, so a second ~u is needed to end the underline before the A. The
    // A then has the default pen and takes the capitals' class colour, 6 on 0.
    load_text("~b1~te~u\xA1\xA1~s~uA");
    run([this] {
        // The selected driver keeps its own plot routine here, so the cells reach video memory.
        // The screen must be initialised before the line is drawn for the frame to be graphics.
        select_display();
        display_driver.init_screen();
        render_line(loaded_text, 1, text_position());
    });
    emu::Frame frame = machine->frame();
    ASSERT_TRUE(frame.graphics);
    for (int r = 0; r < 16; r++) {
        for (int px = 0; px < 16; px++) {
            uint8_t bits = r == 15 ? 0xFF : glyph_byte(0, 2 * r + px / 8);
            uint8_t colour = bits & (0x80 >> (px % 8)) ? 14 : 1;
            EXPECT_EQ(frame.at(px, 16 + r), colour) << "glyph row " << r << " pixel " << px;
        }
        for (int px = 0; px < 8; px++) {
            uint8_t colour = NarrowFont['A' - 1][r] & (0x80 >> px) ? 6 : 0;
            EXPECT_EQ(frame.at(16 + px, 16 + r), colour) << "A row " << r << " pixel " << px;
        }
    }
    // The A covers pixels 16 to 23, so 24 is the first one past the line and must stay 0.
    EXPECT_EQ(frame.at(24, 16), 0);
    EXPECT_TRUE(machine->violations().empty());
}

}  // namespace
}  // namespace render_test
