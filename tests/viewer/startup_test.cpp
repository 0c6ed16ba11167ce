// Start-up and shut-down: the command-line switch, the document's place,
// the mode restore and the exit status.
#include <gtest/gtest.h>

#include <cstring>

#include "render/render.hpp"
#include "tests/viewer/support.hpp"
#include "viewer/viewer.hpp"

namespace {

using namespace test;

// Each case runs the whole program with one command tail and looks at the outcome of the switch.
// Leading blanks and tabs are skipped and the first argument's first character is free, so " /n"
// and " xn extra" both turn the status line off. " n -n" leaves it on, because its first argument
// has no second character and later arguments don't count. The match is case-sensitive.
TEST(Startup, SwitchReadsOnlyTheSecondCharacterOfTheFirstArgument)
{
    struct Case {
        const char* tail;
        uint8_t status_line_on;
    };
    const Case cases[] = {
        {"", 1},          {" -n", 0},      {" /n", 0},    {" -nx", 0},
        {" -nothing", 0}, {"   \t-n", 0},  {" n", 1},     {" -N", 1},
        {" x", 1},        {" a -n", 1},    {" n -n", 1},  {" xn extra", 0},
    };
    const auto image = make_image(numbered_lines(40), 40);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("tail \"") + c.tail + "\"");
        emu::Machine m;
        ViewerRun run = run_keys(m, image, c.tail, {esc});
        EXPECT_EQ(document.status_line_on, c.status_line_on);
        // The screen is 480 scan lines high, which is 30 rows of 16; the status line takes one of
        // them from the page.
        EXPECT_EQ(page.rows_per_page, c.status_line_on ? 29 : 30);
        EXPECT_TRUE(run.result.exited);
    }
}

TEST(Startup, RestoresTheExactStartModeAndExitsWithZero)
{
    struct Case {
        emu::Adapter adapter;
        uint8_t mode;
    };
    // 83h is mode 3 with the BIOS flag in bit 7 that keeps display memory. The restore must pass
    // that bit on, not just the mode number.
    const Case cases[] = {
        {emu::Adapter::vga, 0x03},
        {emu::Adapter::hercules, 0x07},
        {emu::Adapter::ega, 0x01},
        {emu::Adapter::vga, 0x83},
    };
    const auto image = make_image(numbered_lines(3), 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(emu::adapter_name(c.adapter) + std::string(" mode ") + std::to_string(c.mode));
        emu::MachineConfig config;
        config.adapter = c.adapter;
        config.startup_mode = c.mode;
        emu::Machine m(config);
        ViewerRun run = run_keys(m, image, "", {pgdn, esc});
        ASSERT_TRUE(run.result.exited);
        EXPECT_EQ(run.result.status, 0);
        // The last BIOS video call is the restore, with AL as fn 0Fh gave it.
        const emu::Access* last = nullptr;
        // run_keys clears the access log at every key wait, so what is left here came after Esc.
        // The loop overwrites the pointer on each match and ends on the last call.
        for (const auto& a : m.accesses())
            if (a.kind == emu::Access::video_call)
                last = &a;
        ASSERT_NE(last, nullptr);
        // The value holds all of AX, so equality also demands AH = 0, the set-mode function.
        EXPECT_EQ(last->value, c.mode);
        // With bit 7 set only the call itself is compared, not the mode number the machine
        // reports.
        if (c.mode < 0x80) {
            EXPECT_EQ(m.video_mode(), c.mode);
        }
        EXPECT_FALSE(m.frame().graphics);
        EXPECT_TRUE(m.violations().empty());
    }
}

TEST(Startup, FindsTheImageAfterThePspAndReadsItsHeader)
{
    const auto image = make_image(numbered_lines(5), 9);
    emu::Machine m;
    run_keys(m, image, "", {esc});
    EXPECT_EQ(document.image_base, m.image_base());
    // The PSP is 100h bytes long, or 10h paragraphs, so the image starts at the next segment after
    // it.
    EXPECT_EQ(document.image_base, (m.psp_segment() + 0x10u) * 16);
    EXPECT_EQ(document.image_end, m.own_segment() * 16u);
    EXPECT_EQ(document.glyph_table_paragraph, image[0] | image[1] << 8);
    EXPECT_EQ(document.line_count, 5);   // 9 in the header, 5 found
    uint32_t line0;
    std::memcpy(&line0, m.memory() + line_index.line_table, 4);
    EXPECT_EQ(line0, m.image_base() + 4);
}

TEST(Startup, EveryRunStartsFromProgramStartState)
{
    // The first run leaves auto-colour off and a lock set; the second must
    // not inherit either.
    const auto first = make_image("~an~c3\r\nb", 2);
    const auto second = make_image("a\r\nb", 2);
    emu::Machine m1;
    // With no keys the run stops at its first wait, which leaves the viewer's globals as the first
    // page set them. They outlive the machine, so the second run begins with these values in
    // place.
    run_keys(m1, first, " -n", {});
    EXPECT_EQ(render_state.auto_colour, 0);
    EXPECT_EQ(page_markup.key_lock, 3);

    emu::Machine m2;
    ViewerRun run = run_keys(m2, second, "", {esc});
    EXPECT_EQ(render_state.auto_colour, 1);
    EXPECT_EQ(document.status_line_on, 1);
    EXPECT_TRUE(run.result.exited);
}

// Each lead byte covers 95 trail bytes, A1h to FFh. For B3h D3h that is 18 * 95 + 50 = 1760.
TEST(Image, GlyphIndexExamples)
{
    EXPECT_EQ(glyph_index(0xA1, 0xA1), 0);
    EXPECT_EQ(glyph_index(0xA1, 0xFF), 94);
    EXPECT_EQ(glyph_index(0xA2, 0xA1), 95);
    EXPECT_EQ(glyph_index(0xB3, 0xD3), 1760);
    EXPECT_EQ(glyph_index(0xFF, 0xFF), 9024);
}

TEST(Image, GlyphTableDirectlyBehindTheTerminator)
{
    // 4 + 11 + 1 bytes: no zero fill, glyph 0 starts at offset 16.
    const std::string text = "\xA1\xB2" "ghijklmno";
    // A1h B2h is glyph 17, so 18 glyphs are needed and the character shown is the last in the
    // table.
    const auto image = make_image(text, 1, {.glyphs = 18});
    ASSERT_EQ(image[0], 1);
    emu::Machine m;
    ViewerRun run = run_keys(m, image, "", {}, true);
    const auto bits = glyph_bitmap(17);
    const emu::Frame& f = run.snapshots.at(0).frame;
    for (int r = 0; r < 16; r++)
        for (int x = 0; x < 16; x++) {
            // Two bytes make a row, with the leftmost pixel in the top bit: x = 9 reads the second
            // byte with mask 40h.
            bool set = bits[2 * r + x / 8] & (0x80 >> (x % 8));
            ASSERT_EQ(f.at(x, r), set ? 7 : 0) << "x " << x << " row " << r;
        }
}

}  // namespace
