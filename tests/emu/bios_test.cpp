// The BIOS video answers of each adapter kind, mode sets and the bell.
#include "helpers.hpp"

#include <gtest/gtest.h>

using emu::Access;
using emu::Adapter;
using emu::Machine;
using emu::MachineConfig;

namespace {

// One row of the table: a machine set-up and what the three selection calls must return on it. dcc
// is compared only when dcc_answers is true, so the other rows just carry 0 there.
struct AnswerCase {
    const char* name;
    MachineConfig config;
    uint8_t mode;             // fn 0Fh AL
    bool ega_answers;         // fn 12h BL=10h changes BH from 55h
    bool dcc_answers;         // fn 1Ah AL=00h comes back with AL=1Ah
    uint8_t dcc;              // and this BL
};

// An argument left out, or given as {}, reaches the config as an empty optional rather than as
// zero. So make(Adapter::ega, {}, 0x06) sets the display combination and leaves start-up mode and
// EGA BIOS unset.
MachineConfig make(Adapter a, std::optional<uint8_t> start = {}, std::optional<uint8_t> dcc = {},
                   std::optional<bool> ega = {}) {
    MachineConfig c;
    c.adapter = a;
    c.startup_mode = start;
    c.display_combination = dcc;
    c.ega_bios = ega;
    return c;
}

TEST(Bios, EachAdapterAnswersTheSelectionQuestions) {
    const AnswerCase cases[] = {
        {"hercules", make(Adapter::hercules), 0x07, false, false, 0},
        {"cga", make(Adapter::cga), 0x03, false, false, 0},
        {"ega", make(Adapter::ega), 0x03, true, false, 0},
        {"vga", make(Adapter::vga), 0x03, true, true, 0x08},
        {"ega dcc 06", make(Adapter::ega, {}, 0x06), 0x03, true, true, 0x06},
        {"ega dcc 07", make(Adapter::ega, {}, 0x07), 0x03, true, true, 0x07},
        {"ega dcc FF", make(Adapter::ega, {}, 0xFF), 0x03, true, true, 0xFF},
        {"vga in mode 7", make(Adapter::vga, 0x07), 0x07, true, true, 0x08},
        {"vga without its BIOS", make(Adapter::vga, {}, {}, false), 0x03, false, true, 0x08},
        {"cga started in 06h", make(Adapter::cga, 0x06), 0x06, false, false, 0},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(c.config);
        // AL goes in as 00h, which no row expects as its mode, so a match can only come from the
        // answer.
        EXPECT_EQ(bios(m, 0x0F, 0x00, 0x77).al, c.mode);

        // BH goes in as 55h because a real answer puts 0 or 1 there for colour or mono; 55h coming
        // back means nobody answered.
        const Regs ega = bios(m, 0x12, 0x00, 0x55, 0x10);
        if (c.ega_answers) {
            EXPECT_NE(ega.bh, 0x55);
        } else {
            EXPECT_EQ(ega.bh, 0x55);
            EXPECT_EQ(ega.bl, 0x10);
            EXPECT_EQ(ega.al, 0x00);
        }

        // AL tells whether the call was answered, BL only what was found: the row with FFh in BL
        // still counts as an answer. BH and BL go in with different markers, so an unanswered call
        // must hand both back in place.
        const Regs dcc = bios(m, 0x1A, 0x00, 0x33, 0x44);
        if (c.dcc_answers) {
            EXPECT_EQ(dcc.al, 0x1A);
            EXPECT_EQ(dcc.bl, c.dcc);
        } else {
            EXPECT_EQ(dcc.al, 0x00);
            EXPECT_EQ(dcc.bh, 0x33);
            EXPECT_EQ(dcc.bl, 0x44);
        }
        // The answers are questions only: nothing on screen changed.
        EXPECT_EQ(m.video_mode(), c.mode);
    }
}

TEST(Bios, UnknownFunctionsLeaveRegistersUnchanged) {
    for (Adapter a : {Adapter::hercules, Adapter::cga, Adapter::ega, Adapter::vga}) {
        SCOPED_TRACE(emu::adapter_name(a));
        Machine m(config_for(a));
        // Three different values go in, so a swapped register would show as well as a cleared one.
        for (uint8_t ah : {uint8_t(0x01), uint8_t(0x13), uint8_t(0x4F), uint8_t(0xFF)}) {
            const Regs r = bios(m, ah, 0x12, 0x34, 0x56);
            EXPECT_EQ(r.al, 0x12);
            EXPECT_EQ(r.bh, 0x34);
            EXPECT_EQ(r.bl, 0x56);
        }
        // fn 12h with another subfunction than 10h is not the EGA question.
        EXPECT_EQ(bios(m, 0x12, 0x00, 0x55, 0x20).bh, 0x55);
    }
}

TEST(Bios, ModeSetsPerAdapter) {
    struct Case {
        Adapter adapter;
        uint8_t mode;
        bool accepted;
        std::optional<uint8_t> dcc = {};   // an EGA whose BIOS answers fn 1Ah has mode 12h
    };
    const Case cases[] = {
        {Adapter::hercules, 0x07, true}, {Adapter::hercules, 0x03, false}, {Adapter::hercules, 0x06, false},
        {Adapter::cga, 0x03, true},      {Adapter::cga, 0x06, true},       {Adapter::cga, 0x10, false},
        {Adapter::ega, 0x10, true},      {Adapter::ega, 0x12, false},      {Adapter::ega, 0x06, true},
        {Adapter::vga, 0x12, true},      {Adapter::vga, 0x10, true},       {Adapter::vga, 0x13, false},
        {Adapter::ega, 0x12, true, 0x07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(emu::adapter_name(c.adapter)) + " mode " + std::to_string(c.mode));
        MachineConfig config = config_for(c.adapter);
        config.display_combination = c.dcc;
        Machine m(config);
        // Read before the mode set because a refused mode must leave the current one in place:
        // Hercules asked for 03h still reports 07h, while a CGA asked for 06h reports 06h.
        const uint8_t before = m.video_mode();
        bios(m, 0x00, c.mode);
        EXPECT_EQ(bios(m, 0x0F).al, c.accepted ? c.mode : before);
    }
}

TEST(Bios, GraphicsModeAndBackToText) {
    Machine m(config_for(Adapter::vga));
    EXPECT_FALSE(m.frame().graphics);
    bios(m, 0x00, 0x12);
    EXPECT_TRUE(m.frame().graphics);
    bios(m, 0x00, 0x03);
    EXPECT_FALSE(m.frame().graphics);
    EXPECT_EQ(bios(m, 0x0F).al, 0x03);
}

TEST(Bios, BellIsRecordedAfterItsVideoCall) {
    Machine m(config_for(Adapter::ega));
    bios(m, 0x0E, 0x41);   // teletype of another character: no bell
    bios(m, 0x0E, 0x07);
    EXPECT_EQ(m.bell_count(), 1u);
    // The two teletype calls give one record each and the bell a third. The test stops here on
    // another count, since the lines below index into the list.
    ASSERT_EQ(m.accesses().size(), 3u);
    EXPECT_EQ(m.accesses()[1].kind, Access::video_call);
    // The recorded value holds AH in the high byte and AL in the low one: function 0Eh with
    // character 07h gives 0E07h.
    EXPECT_EQ(m.accesses()[1].value, 0x0E07);
    EXPECT_EQ(m.accesses()[2].kind, Access::bell);
    EXPECT_EQ(m.count(Access::video_call), 2u);
    EXPECT_EQ(m.count(Access::bell), 1u);
}

TEST(Bios, RecorderOffAppendsNothing) {
    Machine m(config_for(Adapter::vga));
    // Switched off before the first call, so that the list must still be empty at the end. count()
    // is expected to follow the recorder, bell_count() to run without it.
    m.recording = false;
    bios(m, 0x0E, 0x07);
    // This selects the sequencer's map mask register but sends nothing to its data port, so the
    // mask checked below keeps its value.
    m.out8(0x3C4, 2);
    m.vram_write(0xA000, 0, 1);
    EXPECT_TRUE(m.accesses().empty());
    EXPECT_EQ(m.count(Access::bell), 0u);
    EXPECT_EQ(m.bell_count(), 1u);   // the bell still rang
    EXPECT_EQ(m.map_mask(), 0x0F);   // index only, no data yet
}

// What a session tells an accepted key by: every page starts with a mode
// set, or on Hercules a mode-control write; counted with the recorder off.
TEST(Bios, ScreenSetUpsAreCountedWithTheRecorderOff) {
    // The same counts must come out with the recorder on and off.
    for (bool recording : {true, false}) {
        Machine m(config_for(Adapter::hercules));
        m.recording = recording;
        bios(m, 0x0F);
        bios(m, 0x0E, 0x41);
        m.out8(0x3B4, 0x00);
        // Asking for the mode, printing a character and selecting a CRTC register are not set-ups,
        // and neither is the power-on state of a new machine.
        EXPECT_EQ(m.screen_setup_count(), 0u);
        bios(m, 0x00, 0x07);
        // Setting mode 07h counts even though the card already starts in it, and it counts once.
        EXPECT_EQ(m.screen_setup_count(), 1u);
        m.out8(0x3B8, 0x0A);
        EXPECT_EQ(m.screen_setup_count(), 2u);
    }
}

}  // namespace
