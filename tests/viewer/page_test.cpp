// The page loop: moves, refusals, notices, the key lock, hot keys, the
// page geometry and the idle pulse, all through the emulated keyboard.
#include <gtest/gtest.h>

#include "display/display.hpp"
#include "platform/pc.hpp"
#include "render/render.hpp"
#include "tests/viewer/support.hpp"
#include "viewer/viewer.hpp"

namespace {

using namespace test;

// What the status line should say after a key: the label of the top line, one of the two refusal
// notices, or the same text as before the key.
enum class Message { label, top, end, unchanged };
// How far a key may touch the adapter: not at all, video memory without a mode set, or exactly one
// mode set, which stands for a new page.
enum class Screen { unchanged, status_redrawn, cleared };

// One key and the state expected after it. Steps run in sequence within one viewer, so top_line is
// also the position the next step starts from; inserting or removing a step shifts what follows.
struct Step {
    const char* name;
    uint16_t key;
    int16_t top_line;
    Message message;
    Screen screen;
    bool bell;
};

// Drives `steps` from the first page and checks each key's outcome.
void check_steps(const std::vector<uint8_t>& image, const std::string& tail,
                 const std::vector<Step>& steps, emu::MachineConfig config = {})
{
    emu::Machine m(config);
    std::vector<uint16_t> keys;
    for (const auto& s : steps)
        keys.push_back(s.key);
    ViewerRun run = run_keys(m, image, tail, keys);
    // Snapshot 0 is the first page and snapshot i + 1 follows key i. A viewer that stopped early
    // gives fewer, and the loop below would index past the end.
    ASSERT_EQ(run.snapshots.size(), steps.size() + 1);
    for (size_t i = 0; i < steps.size(); i++) {
        const Step& s = steps[i];
        const Snapshot& before = run.snapshots[i];
        const Snapshot& after = run.snapshots[i + 1];
        SCOPED_TRACE(std::to_string(i) + ": " + s.name);
        EXPECT_EQ(after.top_line, s.top_line);
        switch (s.message) {
        case Message::label: EXPECT_EQ(after.message, label(s.top_line + 1)); break;
        case Message::top: EXPECT_EQ(after.message, expected_top_notice()); break;
        case Message::end: EXPECT_EQ(after.message, expected_end_notice()); break;
        case Message::unchanged: EXPECT_EQ(after.message, before.message); break;
        }
        switch (s.screen) {
        case Screen::unchanged:
            // The counters belong to the one key, not to the run so far; that is why a cleared
            // page below expects exactly 1 at any step.
            EXPECT_EQ(after.mode_sets, 0u);
            EXPECT_EQ(after.vram_writes, 0u);
            break;
        case Screen::status_redrawn:
            EXPECT_EQ(after.mode_sets, 0u);
            EXPECT_GT(after.vram_writes, 0u);
            break;
        case Screen::cleared:
            EXPECT_EQ(after.mode_sets, 1u);
            break;
        }
        EXPECT_EQ(after.bells, s.bell ? 1u : 0u);
    }
    EXPECT_TRUE(m.violations().empty());
}

// VGA: 29 rows, arrow step 9; 50 lines put the End position at 21.
TEST(PageLoop, OutcomeOfEachKey)
{
    const auto image = make_image(numbered_lines(50), 50);
    check_steps(image, "", {
        {"Home at the top", home, 0, Message::top, Screen::status_redrawn, true},
        {"Up at the top", up, 0, Message::top, Screen::status_redrawn, true},
        {"PgUp at the top", pgup, 0, Message::top, Screen::status_redrawn, true},
        {"PgDn", pgdn, 29, Message::label, Screen::cleared, false},
        {"PgUp", pgup, 0, Message::label, Screen::cleared, false},
        {"End", end, 21, Message::label, Screen::cleared, false},
        {"End at the End position", end, 21, Message::end, Screen::status_redrawn, true},
        {"PgDn from the End position", pgdn, 21, Message::end, Screen::status_redrawn, true},
        {"Down past the End position", down, 30, Message::label, Screen::cleared, false},
        {"End from past the End position", end, 21, Message::label, Screen::cleared, false},
        {"Down", down, 30, Message::label, Screen::cleared, false},
        {"Down again", down, 39, Message::label, Screen::cleared, false},
        {"Down to the last line", down, 48, Message::label, Screen::cleared, false},
        {"Down past the last line", down, 48, Message::end, Screen::status_redrawn, true},
        {"PgUp after an end refusal", pgup, 19, Message::label, Screen::cleared, false},
        {"Up", up, 10, Message::label, Screen::cleared, false},
        {"Up below zero", up, 1, Message::label, Screen::cleared, false},
        {"Up to zero", up, 0, Message::label, Screen::cleared, false},
        {"Home at the top again", home, 0, Message::top, Screen::status_redrawn, true},
        {"letter without a hot key", key('x'), 0, Message::unchanged, Screen::unchanged, true},
        {"function key as byte 0", f1, 0, Message::unchanged, Screen::unchanged, true},
        {"Down restores label and number", down, 9, Message::label, Screen::cleared, false},
        {"Home", home, 0, Message::label, Screen::cleared, false},
    });
}

TEST(PageLoop, EscReturnsWithoutTouchingTheScreen)
{
    emu::Machine m;
    ViewerRun run = run_keys(m, make_image(numbered_lines(50), 50), "", {pgdn, esc});
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.snapshots.size(), 2u);
    EXPECT_EQ(page.top_line, 29);
    // After Esc only the mode restore reaches the adapter.
    size_t writes = 0, calls = 0;
    // These counts hold for what came after the last snapshot; the drawing of the PgDn page before
    // it would otherwise add its own writes.
    for (const auto& a : m.accesses()) {
        writes += a.kind == emu::Access::vram_write;
        calls += a.kind == emu::Access::video_call;
    }
    EXPECT_EQ(writes, 0u);
    EXPECT_EQ(calls, 1u);
}

TEST(PageLoop, DocumentNoLongerThanAPage)
{
    const auto image = make_image(numbered_lines(20), 20);
    // 20 lines fit in 29 rows, so End and PgDn have nowhere to go. Down looks just at the last
    // line, 19: it moves to 9 and 18 and is refused at 27. End from 9 is refused rather than
    // moving back up to 0.
    check_steps(image, "", {
        {"End refused", end, 0, Message::end, Screen::status_redrawn, true},
        {"Home refused: the top notice replaces the end notice", home, 0, Message::top,
         Screen::status_redrawn, true},
        {"PgDn refused", pgdn, 0, Message::end, Screen::status_redrawn, true},
        {"Down accepted", down, 9, Message::label, Screen::cleared, false},
        {"End still refused", end, 9, Message::end, Screen::status_redrawn, true},
        {"Down again", down, 18, Message::label, Screen::cleared, false},
        {"Down past the last line", down, 18, Message::end, Screen::status_redrawn, true},
        {"Home", home, 0, Message::label, Screen::cleared, false},
    });
}

TEST(PageLoop, PgDnFromOneLineAboveTheEndPositionLeavesOneRow)
{
    // Line 0 jumps to line 20, one above the End position 21.
    const auto image = make_image(numbered_lines(50, {{0, "~kg"}, {20, "~qg"}}), 50);
    emu::Machine m;
    ViewerRun run = run_keys(m, image, "", {key('g'), pgdn}, true);
    ASSERT_EQ(run.snapshots.size(), 3u);
    EXPECT_EQ(run.snapshots[1].top_line, 20);
    // PgDn is still allowed at 20, and moves a full page without stopping at the End position: 20
    // + 29 = 49, the last line, which then stands alone in row 0.
    EXPECT_EQ(run.snapshots[2].top_line, 49);
    EXPECT_EQ(run.snapshots[2].mode_sets, 1u);
    const emu::Frame& f = run.snapshots[2].frame;
    bool row0 = false, below = false;
    // The area ends above the status line, which starts at 29 × 16 = 464, and left of the
    // indicator at x 616, as either could light pixels that are not text.
    for (int y = 0; y < 464; y++)
        for (int x = 0; x < 600; x++)
            (y < 16 ? row0 : below) |= f.at(x, y) != 0;
    EXPECT_TRUE(row0);
    EXPECT_FALSE(below);
}

TEST(PageLoop, UpByTheArrowStepStopsAtZero)
{
    // Hercules: 24 rows, arrow step 8.
    const auto image = make_image(numbered_lines(60, {{0, "~ke"}, {2, "~qe"}}), 60);
    emu::MachineConfig config;
    config.adapter = emu::Adapter::hercules;
    // The hot key is there to reach a line that is no multiple of the step: 2 - 8 would be
    // negative, so Up lands on 0, and this counts as a move with a label, not as a refusal.
    check_steps(image, "", {
        {"hot key to line 2", key('e'), 2, Message::label, Screen::cleared, false},
        {"Up", up, 0, Message::label, Screen::cleared, false},
    }, config);
}

TEST(PageLoop, KeyLockAdmitsOneListedKey)
{
    // "~c3": only PgUp among the listed keys.
    const auto image = make_image(numbered_lines(50, {{0, "~c3"}}), 50);
    // A dropped key leaves no trace, not even a bell, while a key the lock does not list goes on
    // to the hot keys and rings when none matches. The admitted PgUp then gets the usual
    // treatment, here the refusal at the top.
    check_steps(image, "", {
        {"Esc dropped", esc, 0, Message::unchanged, Screen::unchanged, false},
        {"Home dropped", home, 0, Message::unchanged, Screen::unchanged, false},
        {"Up dropped", up, 0, Message::unchanged, Screen::unchanged, false},
        {"End dropped", end, 0, Message::unchanged, Screen::unchanged, false},
        {"Down dropped", down, 0, Message::unchanged, Screen::unchanged, false},
        {"PgDn dropped", pgdn, 0, Message::unchanged, Screen::unchanged, false},
        {"a letter still rings", key('z'), 0, Message::unchanged, Screen::unchanged, true},
        {"PgUp admitted, refused at the top", pgup, 0, Message::top, Screen::status_redrawn, true},
    });
}

TEST(PageLoop, KeyLockAllLeavesOnlyHotKeys)
{
    const auto image = make_image(numbered_lines(50, {{0, "~ca~kj"}, {40, "~qj"}}), 50);
    check_steps(image, "", {
        {"Esc dropped", esc, 0, Message::unchanged, Screen::unchanged, false},
        {"Home dropped", home, 0, Message::unchanged, Screen::unchanged, false},
        {"Up dropped", up, 0, Message::unchanged, Screen::unchanged, false},
        {"PgUp dropped", pgup, 0, Message::unchanged, Screen::unchanged, false},
        {"End dropped", end, 0, Message::unchanged, Screen::unchanged, false},
        {"Down dropped", down, 0, Message::unchanged, Screen::unchanged, false},
        {"PgDn dropped", pgdn, 0, Message::unchanged, Screen::unchanged, false},
        {"hot key", key('j'), 40, Message::label, Screen::cleared, false},
        {"the next page has no lock", home, 0, Message::label, Screen::cleared, false},
    });
}

TEST(PageLoop, OddRowsAreDrawnAfterEvenRows)
{
    // Row 1 locks to End, row 2 to PgDn; row 1 is drawn last.
    const auto image = make_image(numbered_lines(50, {{1, "~c4"}, {2, "~c6"}}), 50);
    emu::Machine m;
    ViewerRun run = run_keys(m, image, "", {});
    // The last ~c drawn wins. Drawn from top to bottom, row 2 would come after row 1 and leave 6
    // here.
    EXPECT_EQ(run.snapshots.at(0).key_lock, 4);
    // Shows the same lock through its effect: PgDn, which row 2 alone would admit, is dropped, and
    // End goes through.
    check_steps(image, "", {
        {"PgDn dropped", pgdn, 0, Message::unchanged, Screen::unchanged, false},
        {"End admitted", end, 21, Message::label, Screen::cleared, false},
    });
}

TEST(PageLoop, HotKeys)
{
    const auto image = make_image(
        numbered_lines(50, {{0, "~kh~kt~qt~ka"}, {1, "~k\x1b"}, {3, "~ka"}, {30, "~qa~q\x1b"}}), 50);
    check_steps(image, "", {
        {"hot key without an anchor", key('h'), 0, Message::unchanged, Screen::unchanged, true},
        {"anchor without a hot key", key('u'), 0, Message::unchanged, Screen::unchanged, true},
        {"hot key to the top line redraws", key('t'), 0, Message::label, Screen::cleared, false},
        {"F1 is byte 0, not declared", f1, 0, Message::unchanged, Screen::unchanged, true},
        {"declared twice", key('a'), 30, Message::label, Screen::cleared, false},
        {"line 0's hot keys are gone", key('t'), 30, Message::unchanged, Screen::unchanged, true},
    });
}

TEST(PageLoop, HotKeyForEscNeverActs)
{
    const auto image = make_image(numbered_lines(50, {{0, "~k\x1b"}, {30, "~q\x1b"}}), 50);
    emu::Machine m;
    // Esc ends the viewer before hot keys are considered. Were the declared key followed, there
    // would be a second snapshot and the top line would be 30.
    ViewerRun run = run_keys(m, image, "", {esc});
    EXPECT_TRUE(run.result.exited);
    EXPECT_EQ(run.snapshots.size(), 1u);
    EXPECT_EQ(page.top_line, 0);
}

TEST(PageLoop, StatusLineOffOnlyRings)
{
    const auto image = make_image(numbered_lines(50), 50);
    // Without the status line the page has 30 rows, so End goes to 50 - 30 = 20. The notices are
    // still set in memory, which is why the message changes while nothing is written to the
    // screen.
    check_steps(image, " -n", {
        {"Home at the top", home, 0, Message::top, Screen::unchanged, true},
        {"End", end, 20, Message::label, Screen::cleared, false},
        {"End refused", end, 20, Message::end, Screen::unchanged, true},
    });
}

TEST(PageLoop, GeometryOnEveryAdapter)
{
    struct Case {
        emu::Adapter adapter;
        int height;
        uint16_t rows_on, step_on, rows_off, step_off;
    };
    // Rows are the height over 16, rounded down, less one for the status line; the arrow step is a
    // third of the rows, rounded down. EGA: 350 / 16 gives 21 rows without the status line and 20
    // with it, and steps of 7 and 6.
    const Case cases[] = {
        {emu::Adapter::hercules, 400, 24, 8, 25, 8},
        {emu::Adapter::cga, 200, 11, 3, 12, 4},
        {emu::Adapter::ega, 350, 20, 6, 21, 7},
        {emu::Adapter::vga, 480, 29, 9, 30, 10},
    };
    std::string empty;
    for (int i = 1; i < 100; i++)
        empty += "\r\n";
    const auto image = make_image(empty, 100);
    for (const auto& c : cases) {
        for (bool on : {true, false}) {
            SCOPED_TRACE(emu::adapter_name(c.adapter) + std::string(on ? " status on" : " status off"));
            emu::MachineConfig config;
            config.adapter = c.adapter;
            emu::Machine m(config);
            ViewerRun run = run_keys(m, image, on ? "" : " -n", {down}, true);
            ASSERT_EQ(run.snapshots.size(), 2u);
            EXPECT_EQ(page.rows_per_page, on ? c.rows_on : c.rows_off);
            EXPECT_EQ(run.snapshots[1].top_line, on ? c.step_on : c.step_off);
            // Empty lines draw nothing: only the status line shows.
            const emu::Frame& f = run.snapshots[0].frame;
            ASSERT_EQ(f.height, c.height);
            // The status line sits right below the text rows, at 464 on VGA. With it off, -100
            // puts the skipped band above the picture, so the loop below checks the full height.
            const int status_y = on ? 16 * c.rows_on : -100;
            for (int y = 0; y < f.height; y++) {
                bool lit = false;
                for (int x = 0; x < 640; x++)
                    lit |= f.at(x, y) != 0;
                if (y >= status_y && y < status_y + 16)
                    continue;
                ASSERT_FALSE(lit) << "scan line " << y;
            }
            if (on) {
                bool lit = false;
                // Guards against a blank picture, which would pass the check for dark lines above.
                for (int x = 0; x < 640; x++)
                    lit |= f.at(x, status_y) != 0;
                EXPECT_TRUE(lit);
            }
        }
    }
}

// Runs the viewer on a loaded image as start-up would, with the indicator
// already in colour 15.
int run_with_white_indicator()
{
    document.status_line_on = 1;
    render_state.auto_colour = 1;
    const DisplayDriver& driver = select_display();
    driver.init_screen();
    // The image is loaded right behind the 256-byte program segment prefix, 10h paragraphs on;
    // times 16 makes the linear address.
    document.image_base = (pc::psp_segment() + 0x10u) * 16;
    document.image_end = pc::own_segment() * 16u;
    document.text_limit = document.image_end;
    // The two header words are read from emulated memory, so the image must be loaded before this
    // runs.
    document.glyph_table_paragraph = pc::peek16(document.image_base);
    document.line_count = pc::peek16(document.image_base + 2);
    // Has to be set before run_viewer, which draws the indicator along with the first page.
    page.pulse_colour = 15;
    run_viewer(document.image_base + 4, driver.screen_height);
    return 0;
}

TEST(PageLoop, IndicatorIsDrawnBeforeRowZero)
{
    struct Case {
        std::string row0;
        uint8_t colour;   // at x 616-631, y 0-15
    };
    // The two rows tell the drawing order apart: 80 cells of 8 pixels reach x 639 and cover the
    // indicator if drawn after it. Were it drawn last, colour 15 would show in both cases.
    const Case cases[] = {
        {"a", 15},                               // short row 0: the glyph shows
        {"~b1" + std::string(80, ' '), 1},      // 80 cells on blue cover it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row0);
        emu::Machine m;
        m.load(make_image(c.row0 + "\r\nb", 2));
        emu::Frame frame;
        m.on_key_wait = [&](emu::Machine& mm) {
            // The picture is copied at the first key wait, when the page is complete.
            frame = mm.frame();
            return false;
        };
        m.run(run_with_white_indicator);
        for (int y = 0; y < 16; y++) {
            for (int x = 616; x < 632; x++)
                ASSERT_EQ(frame.at(x, y), c.colour) << x << "," << y;
            // x 632 is just right of the indicator: dark beside the short row, blue where the 80
            // cells run on to the edge.
            EXPECT_EQ(frame.at(632, y), c.colour == 1 ? 1 : 0);
        }
    }
}

TEST(PageLoop, RunViewerWithoutTextDoesNothing)
{
    emu::Machine m;
    m.load(make_image("a", 1));
    auto result = m.run([] {
        run_viewer(0, 480);
        return 7;
    });
    // 7 is the lambda's own value, so run_viewer came back to its caller instead of ending the
    // program. The checks below add that it took no heap and left the adapter alone.
    EXPECT_EQ(result.status, 7);
    EXPECT_TRUE(m.blocks().empty());
    EXPECT_TRUE(m.accesses().empty());
}

// Turns the pulse on for one test at a time. build_options is a global, so without the reset in
// TearDown the tests that follow would poll instead of blocking for a key.
struct IdlePulse : ::testing::Test {
    void SetUp() override { build_options.idle_pulse = 1; }
    void TearDown() override { build_options.idle_pulse = 0; }
};

TEST_F(IdlePulse, ColoursStepEveryTwoTicks)
{
    emu::Machine m;
    m.load(make_image(numbered_lines(50), 50));
    m.set_ticks(1000);
    struct Seen {
        uint32_t tick;
        uint8_t step, colour;
    };
    std::vector<Seen> changes;
    int polls = 0;
    bool frames_match = true;
    uint8_t last_step = 0;
    m.on_idle = [&](emu::Machine& mm) {
        // The picture shows the colour of the last step.
        emu::Frame f = mm.frame();
        // Steps of 5 from 616 give 616, 621, 626 and 631, which takes in both edges of the
        // indicator. Results are gathered in a flag and checked after the run.
        for (int x = 616; x < 632; x += 5)
            frames_match &= f.at(x, 7) == page.pulse_colour;
        // Just the changes are kept, with the tick they were seen at. last_step starts at 0 like
        // the pulse, so the starting state is no entry.
        if (page.pulse_step != last_step) {
            changes.push_back({mm.ticks(), page.pulse_step, page.pulse_colour});
            last_step = page.pulse_step;
        }
        // One poll is one tick, so 25 polls leave room for the 11 changes of two ticks checked
        // below. PgDn and Esc then end the run.
        if (++polls == 25)
            mm.push_key(pgdn);
        else if (polls == 26)
            mm.push_key(esc);
        mm.advance_ticks(1);
        return true;
    };
    auto result = m.run(viewer_main);
    EXPECT_TRUE(result.exited);
    EXPECT_TRUE(frames_match);
    // Nine steps make a round, 18 ticks: the colour climbs to 15 at step 3, falls back and rests
    // at 0 for steps 8 and 0. The last two entries repeat the first two and so check the wrap from
    // 8 to 0 to 1.
    const uint8_t colours[] = {8, 7, 15, 7, 7, 8, 8, 0, 0, 8, 7};
    const uint8_t steps[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2};
    ASSERT_GE(changes.size(), 11u);
    for (size_t i = 0; i < 11; i++) {
        EXPECT_EQ(changes[i].step, steps[i]) << i;
        EXPECT_EQ(changes[i].colour, colours[i]) << i;
        if (i > 0) {
            EXPECT_EQ(changes[i].tick - changes[i - 1].tick, 2u) << i;
        }
    }
    EXPECT_TRUE(m.violations().empty());
}

TEST_F(IdlePulse, NextPageUsesTheLastColour)
{
    emu::Machine m;
    m.load(make_image(numbered_lines(50), 50));
    m.set_ticks(1000);
    int polls = 0;
    emu::Frame after;
    // FFh is no colour the pulse takes, so the check below also fails if the sixth poll never
    // comes.
    uint8_t colour_at_key = 0xFF;
    m.on_idle = [&](emu::Machine& mm) {
        ++polls;
        // PgDn is sent at the brightest step. By the next poll the new page has been drawn, and
        // its indicator must show 15; a pulse that began afresh with the page would show 0.
        if (polls == 6) {   // three steps: colour 15
            colour_at_key = page.pulse_colour;
            mm.push_key(pgdn);
        } else if (polls == 7) {
            after = mm.frame();
            mm.push_key(esc);
        }
        mm.advance_ticks(1);
        return true;
    };
    m.run(viewer_main);
    EXPECT_EQ(colour_at_key, 15);
    EXPECT_EQ(after.at(620, 8), 15);
}

TEST(PageLoop, WithoutIdlePulseTheWaitBlocks)
{
    emu::Machine m;
    int polls = 0;
    // The handler is installed just to prove that it is not called: with idle_pulse at 0 the
    // viewer waits in a blocking read and never polls.
    m.on_idle = [&](emu::Machine&) {
        ++polls;
        return true;
    };
    ViewerRun run = run_keys(m, make_image(numbered_lines(50), 50), "", {pgdn, esc});
    EXPECT_TRUE(run.result.exited);
    EXPECT_EQ(polls, 0);
    // The pulse does not advance either, so the indicator keeps colour 0 across both pages.
    EXPECT_EQ(page.pulse_colour, 0);
}

}  // namespace
