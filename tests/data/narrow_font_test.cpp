// The narrow font: the fixed bitmaps, the row bounds that keep the underline
// clear, box pieces that join up, and the code point table.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

#include "data/narrow_font_unicode.hpp"
#include "render/render.hpp"

namespace {

using Bitmap = std::array<uint8_t, 16>;

// Copies the rows into a std::array, because a built-in array would be compared by address, while
// two Bitmaps compare row by row. Codes start at 01h, so code 0 must not be passed: code - 1 would
// wrap round.
Bitmap glyph(unsigned code) {
    Bitmap b{};
    for (int r = 0; r < 16; ++r) {
        b[r] = NarrowFont[code - 1][r];
    }
    return b;
}

// First and last row with a set pixel; {-1, -1} for an empty bitmap.
std::pair<int, int> rows_used(unsigned code) {
    // The scan runs down from the top: first is set once and last is overwritten at each used row.
    // Code 5Fh, with a single stroke in row 13, gives {13, 13}.
    int first = -1, last = -1;
    for (int r = 0; r < 16; ++r) {
        if (NarrowFont[code - 1][r] != 0) {
            if (first < 0) first = r;
            last = r;
        }
    }
    return {first, last};
}

// EXPECT_NE records a failure but does not stop the test, so a code point without a code still
// comes back as 0.
uint8_t code_of(uint32_t code_point) {
    const uint8_t code = narrow_code_for(code_point);
    EXPECT_NE(code, 0) << std::hex << "no narrow code for U+" << code_point;
    return code;
}

// Samples held as literal rows, top row first, with bit 7 as the leftmost pixel. The space's empty
// braces stand for sixteen zero rows.
TEST(NarrowFont, TellingRowsByteForByte) {
    const struct {
        unsigned code;
        Bitmap rows;
    } cases[] = {
        {0x01, {0x00, 0x00, 0x7E, 0x81, 0xA5, 0x81, 0x81, 0xBD,
                0x99, 0x81, 0x81, 0x7E, 0x00, 0x00, 0x00, 0x00}},
        {0x20, {}},
        {0x41, {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE,
                0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00}},
        {0x5F, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0}},
        {0x67, {0x00, 0x00, 0x00, 0x00, 0x00, 0x76, 0xCC, 0xCC,
                0xCC, 0xCC, 0xCC, 0x7C, 0x0C, 0xCC, 0x78, 0x00}},
        {0x7C, {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18,
                0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glyph(c.code), c.rows) << std::hex << "code " << c.code;
    }
}

TEST(NarrowFont, UnderlineRowStaysClearOfTheCharacters) {
    // The loop stops at 7Fh because the box pieces and blocks from 80h up must reach row 15 to
    // join the cell below.
    for (unsigned code = 0x01; code <= 0x7F; ++code) {
        // draw_narrow_char overwrites row 15 with FFh for an underline, so whatever a glyph has
        // there is lost under it. These three codes are the exceptions; 7Ch, for one, is a bar
        // through all sixteen rows.
        const bool reaches = code == 0x08 || code == 0x0A || code == 0x7C;
        if (!reaches) {
            EXPECT_EQ(NarrowFont[code - 1][15], 0) << std::hex << code;
            EXPECT_LE(rows_used(code).second, 14) << std::hex << code;
        }
    }
}

TEST(NarrowFont, DigitsAndCapitalsStandInRowsTwoToEleven) {
    for (unsigned code = 0x30; code <= 0x5A; ++code) {
        // Leaves out 3Ah to 40h, the punctuation between '9' and 'A', which need not fill the same
        // rows.
        if (code > 0x39 && code < 0x41) continue;
        const auto [first, last] = rows_used(code);
        EXPECT_EQ(first, 2) << char(code);
        // 'A' is 10h in row 2 and C6h in row 11, with nothing beyond. The tail of 'Q' goes two
        // rows lower.
        EXPECT_EQ(last, code == 'Q' ? 13 : 11) << char(code);
    }
}

TEST(NarrowFont, LowerCaseSitsOnTheBaselineAndDescendersReachRowFourteen) {
    const std::set<char> descenders = {'g', 'j', 'p', 'q', 'y'};
    for (char c = 'a'; c <= 'z'; ++c) {
        const auto [first, last] = rows_used(uint8_t(c));
        // Only a lower bound, since small letters start lower than tall ones: 'g' has its first
        // pixels in row 5. The bottom row is checked exactly.
        EXPECT_GE(first, 2) << c;
        EXPECT_EQ(last, descenders.count(c) ? 14 : 11) << c;
    }
}

// Box pieces by code point, with their arms: 0 none, 1 single, 2 double.
struct Piece {
    uint32_t code_point;
    // Each arm value is also the index into stroke_rows and stroke_byte below, so it must stay
    // within 0 to 2.
    int north, south, east, west;
};
constexpr Piece pieces[] = {
    {0x2500, 0, 0, 1, 1}, {0x2502, 1, 1, 0, 0}, {0x250C, 0, 1, 1, 0},
    {0x2510, 0, 1, 0, 1}, {0x2514, 1, 0, 1, 0}, {0x2518, 1, 0, 0, 1},
    {0x251C, 1, 1, 1, 0}, {0x2524, 1, 1, 0, 1}, {0x252C, 0, 1, 1, 1},
    {0x2534, 1, 0, 1, 1}, {0x253C, 1, 1, 1, 1},
    {0x2550, 0, 0, 2, 2}, {0x2551, 2, 2, 0, 0}, {0x2554, 0, 2, 2, 0},
    {0x2557, 0, 2, 0, 2}, {0x255A, 2, 0, 2, 0}, {0x255D, 2, 0, 0, 2},
    {0x2560, 2, 2, 2, 0}, {0x2563, 2, 2, 0, 2}, {0x2566, 0, 2, 2, 2},
    {0x2569, 2, 0, 2, 2}, {0x256C, 2, 2, 2, 2},
    {0x2564, 0, 1, 2, 2}, {0x2567, 1, 0, 2, 2}, {0x255F, 2, 2, 1, 0},
    {0x2562, 2, 2, 0, 1}, {0x256A, 1, 1, 2, 2}, {0x256B, 2, 2, 1, 1},
};

// Rows in which a piece has a pixel in the given edge column.
uint16_t edge_rows(unsigned code, uint8_t column_bit) {
    // Bit r of the result stands for row r, so a pixel in row 7 alone gives 0080h. Column bit 80h
    // is the left edge of the cell and 01h the right.
    uint16_t rows = 0;
    for (int r = 0; r < 16; ++r) {
        if (NarrowFont[code - 1][r] & column_bit) rows |= uint16_t(1u << r);
    }
    return rows;
}

TEST(NarrowFont, BoxPiecesMeetTheirNeighboursAtTheCellEdges) {
    // The straight lines set the strokes every other piece must meet.
    const unsigned horizontal[3] = {0, code_of(0x2500), code_of(0x2550)};
    const unsigned vertical[3] = {0, code_of(0x2502), code_of(0x2551)};
    // Entry 0 is an empty edge: a piece without an arm on a side must have no pixel there, or it
    // would touch a neighbour it does not join.
    const uint16_t stroke_rows[3] = {0, edge_rows(horizontal[1], 0x01),
                                     edge_rows(horizontal[2], 0x01)};
    // Row 0 can stand for the whole vertical line, because the loop below checks that all sixteen
    // rows are the same.
    const uint8_t stroke_byte[3] = {0, NarrowFont[vertical[1] - 1][0],
                                    NarrowFont[vertical[2] - 1][0]};
    // A straight line is one stroke through the cell, the same at both ends.
    EXPECT_EQ(stroke_rows[1], edge_rows(horizontal[1], 0x80));
    EXPECT_EQ(stroke_rows[2], edge_rows(horizontal[2], 0x80));
    // A single line is one row thick when horizontal and two pixels wide when vertical; a double
    // line has twice as many.
    EXPECT_EQ(__builtin_popcount(stroke_rows[1]), 1);
    EXPECT_EQ(__builtin_popcount(stroke_rows[2]), 2);
    EXPECT_EQ(__builtin_popcount(stroke_byte[1]), 2);
    EXPECT_EQ(__builtin_popcount(stroke_byte[2]), 4);
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(NarrowFont[vertical[1] - 1][r], stroke_byte[1]);
        EXPECT_EQ(NarrowFont[vertical[2] - 1][r], stroke_byte[2]);
    }

    for (const Piece& p : pieces) {
        const unsigned code = code_of(p.code_point);
        // Stops the test before a failed look-up, which gives 0, is used as an index.
        ASSERT_GE(code, 0x80u);
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << p.code_point
                                        << " code " << code);
        // For 250Ch, with arms south and east, row 0 must be empty, row 15 must equal the single
        // vertical stroke, the right edge must meet the single horizontal row and the left edge
        // must be empty.
        EXPECT_EQ(NarrowFont[code - 1][0], stroke_byte[p.north]);
        EXPECT_EQ(NarrowFont[code - 1][15], stroke_byte[p.south]);
        EXPECT_EQ(edge_rows(code, 0x01), stroke_rows[p.east]);
        EXPECT_EQ(edge_rows(code, 0x80), stroke_rows[p.west]);
    }
}

TEST(NarrowFont, BlocksAndShadesTile) {
    const unsigned full = code_of(0x2588), upper = code_of(0x2580),
                   lower = code_of(0x2584);
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(NarrowFont[full - 1][r], 0xFF);
        // The two halves are whole rows that together fill the cell once.
        const uint8_t u = NarrowFont[upper - 1][r], l = NarrowFont[lower - 1][r];
        EXPECT_TRUE(u == 0 || u == 0xFF) << r;
        // As u is 0 or FFh, this holds only when exactly one of the halves fills the row: no gap
        // and no overlap.
        EXPECT_EQ(u ^ l, 0xFF) << r;
    }
    EXPECT_EQ(rows_used(upper).first, 0);
    EXPECT_EQ(rows_used(lower).second, 15);

    // Starting from 0 makes the first shade have at least one pixel. The second must have more
    // than the first, and both fewer than the 128 of a full cell.
    int previous_pixels = 0;
    for (uint32_t shade : {0x2591u, 0x2593u}) {
        const unsigned code = code_of(shade);
        int pixels = 0;
        // The row index wraps at 16, so row 14 is compared with row 0 and row 15 with row 1, as if
        // the same cell stood below.
        for (int r = 0; r < 16; ++r) {
            const uint8_t row = NarrowFont[code - 1][r];
            pixels += __builtin_popcount(row);
            // A period of two rows carries on into the cell below.
            EXPECT_EQ(row, NarrowFont[code - 1][(r + 2) % 16]) << r;
        }
        EXPECT_GT(pixels, previous_pixels) << std::hex << shade;
        EXPECT_LT(pixels, 128) << std::hex << shade;
        previous_pixels = pixels;
    }
}

TEST(NarrowFontUnicode, OneCodePerCharacter) {
    std::set<uint32_t> seen;
    for (unsigned code = 0x01; code <= 0xA0; ++code) {
        // The table is indexed like the font, by code - 1. An entry of 0 marks a code that is
        // never drawn.
        const uint32_t u = narrow_font_unicode[code - 1];
        const bool never_drawn =
            code == 0x09 || code == 0x0A || code == 0x0D || code == 0x1A;
        if (never_drawn) {
            EXPECT_EQ(u, 0u) << std::hex << code;
            continue;
        }
        EXPECT_NE(u, 0u) << std::hex << code;
        // insert reports false for a code point already seen. The look-up back then has to return
        // this very code.
        EXPECT_TRUE(seen.insert(u).second) << std::hex << "U+" << u;
        EXPECT_EQ(narrow_code_for(u), code) << std::hex << code;
        // Printable ASCII keeps its own values. 7Fh is outside the range because it is the house,
        // 2302h.
        if (code >= 0x20 && code <= 0x7E) {
            EXPECT_EQ(u, code);
        }
        if (code >= 0x80) {
            EXPECT_GE(u, 0x2500u);
            EXPECT_LE(u, 0x259Fu);
        }
    }
    // 160 codes less the four that are never drawn.
    EXPECT_EQ(seen.size(), 156u);
}

// Code point 0 must give 0 although the table holds 0 for the undrawn codes: a plain search would
// stop at the first of them and return 09h.
TEST(NarrowFontUnicode, Lookup) {
    const struct {
        uint32_t code_point;
        uint8_t code;
    } cases[] = {
        {0x263A, 0x01},  // the smiling face
        {0x2302, 0x7F},  // the house
        {'A', 0x41},
        {'~', 0x7E},
        {0x25CB, 0},     // 09h is never drawn, so its circle has no code
        {0x2192, 0},     // nor has 1Ah's arrow
        {0, 0},
        {0x00E9, 0},     // beyond the font
        {0x2593, narrow_code_for(0x2593)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow_code_for(c.code_point), c.code)
            << std::hex << "U+" << c.code_point;
    }
    // Compiles only if the look-up can be evaluated in a constant expression.
    static_assert(narrow_code_for('g') == 0x67);
}

}  // namespace
