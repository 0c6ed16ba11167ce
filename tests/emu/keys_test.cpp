// Key names and key lists.
#include "platform/emu/machine.hpp"

#include <gtest/gtest.h>

using emu::key_by_name;
using emu::key_name;
using emu::parse_keys;

namespace {

// A key value holds the scan code in its high byte and the character in its low one: "a" and "A"
// share 1Eh. Names such as "pgdn" match in either case, single characters do not.
TEST(Keys, Names) {
    const std::pair<const char*, uint16_t> cases[] = {
        {"Esc", 0x011B},  {"Home", 0x4700}, {"Up", 0x4800},   {"PgUp", 0x4900}, {"End", 0x4F00},
        {"Down", 0x5000}, {"PgDn", 0x5100}, {"F1", 0x3B00},   {"F10", 0x4400},  {"a", 0x1E61},
        {"A", 0x1E41},    {"1", 0x0231},    {" ", 0x3920},    {"Comma", 0x332C}, {"z", 0x2C7A},
        {"0", 0x0B30},    {"~", 0x297E},    {"?", 0x353F},    {"\\", 0x2B5C},   {"pgdn", 0x5100},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        ASSERT_EQ(key_by_name(name), value);
    }
    // Hex takes exactly four digits; "0x 123" and "0x-123" have the right length but no fourth
    // digit.
    for (const char* bad : {"", "Foo", "F11", "ab", "\t", "\x7F", "0x12", "0x12345", "0x 123", "0x-123", "0xABCG"}) {
        EXPECT_FALSE(key_by_name(bad)) << bad;
    }
    EXPECT_EQ(key_by_name("0x2C00"), 0x2C00);
    EXPECT_EQ(key_by_name("0xabCD"), 0xABCD);
}

TEST(Keys, Lists) {
    EXPECT_EQ(parse_keys("PgDn,PgDn,End,a,Esc"),
              (std::vector<uint16_t>{0x5100, 0x5100, 0x4F00, 0x1E61, 0x011B}));
    // A comma separates items, so the key itself needs a name.
    EXPECT_EQ(parse_keys("Comma,b"), (std::vector<uint16_t>{0x332C, 0x3062}));
    EXPECT_EQ(parse_keys(""), std::vector<uint16_t>{});
    // Empty text is an empty list, but an empty item fails, and blanks are not trimmed: " a" is no
    // key.
    for (const char* bad : {",", "a,,b", "a,", ",a", "PgDn;End", "Esc, a"}) {
        EXPECT_FALSE(parse_keys(bad)) << bad;
    }
}

TEST(Keys, NameOfEveryValueParsesBack) {
    for (unsigned c = 0x20; c < 0x7F; ++c) {
        const uint16_t key = *key_by_name(std::string(1, char(c)));
        EXPECT_EQ(key & 0xFF, c);
        EXPECT_EQ(key_by_name(key_name(key)), key) << key_name(key);
    }
    // 0000h and 2C00h carry no character, yet their names must parse back too.
    for (uint16_t key : {uint16_t(0x011B), uint16_t(0x5100), uint16_t(0x332C), uint16_t(0x3920),
                         uint16_t(0x0000), uint16_t(0x2C00)})
        EXPECT_EQ(key_by_name(key_name(key)), key) << key_name(key);
    // The round trip alone would also accept "," for 332Ch, which a key list could not hold.
    EXPECT_EQ(key_name(0x332C), "Comma");
    EXPECT_EQ(key_name(0x3920), " ");
    EXPECT_EQ(key_name(0x4F00), "End");
}

}  // namespace
