// The trailer's options block: one table of keys writes, parses and
// recognises them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tools/trailer/options.hpp"

namespace {

using quire::TrailerOptions;

// A round trip: the options become text, the text is compared exactly, and parsing it must give
// equal options.
TEST(TrailerOptions, AreWrittenInTheTablesOrderAndReadBackAsTheyWere) {
    // Given out of the table's order on purpose, with a carriage return, line feeds and
    // backslashes in the two text values.
    const TrailerOptions options{{"theme-text", "h1 14 1\r\nback\\slash\n"}, {"wrap", "1"},
                                 {"labels", "en"},    {"packer", "2"},
                                 {"font-crc", "0a1b2c3d"}, {"labels-text", "1 = \\\n"}};
    const std::string block = quire::write_trailer_options(options);
    // A line feed ends an option, so one inside a value is written as a backslash and n, and a
    // backslash is doubled. The labels-text value also holds an equals sign, so only the first one
    // on a line separates key from value.
    EXPECT_EQ(block,
              "packer=2\nlabels=en\nlabels-text=1 = \\\\\\n\nwrap=1\nfont-crc=0a1b2c3d\n"
              "theme-text=h1 14 1\\r\\nback\\\\slash\\n\n");
    TrailerOptions read;
    std::string error;
    ASSERT_TRUE(quire::parse_trailer_options(block, read, error)) << error;
    EXPECT_EQ(read, options);
    // Every key the table writes is one it recognises.
    for (const quire::TrailerKey& k : quire::trailer_keys()) EXPECT_EQ(quire::trailer_key(k.name), &k);
    EXPECT_EQ(quire::trailer_key("colour"), nullptr);
    // Writing an unknown key throws, whereas the parser accepts one, as the next test shows.
    EXPECT_THROW(quire::write_trailer_options({{"colour", "1"}}), std::logic_error);
}

// Most blocks start with a good labels line, so that the missing labels are not the reason for the
// refusal.
TEST(TrailerOptions, AnythingPackDoesNotWriteIsRefusedWithItsReason) {
    struct Case {
        std::string block;
        // The match is exact, so the wording, the quoted value and line numbers counted from 1 are
        // all fixed here.
        std::string error;   // "" when the block is sound
    } cases[] = {
        {"labels=en\n", ""},
        {"labels=en\ncolour=red\n", ""},   // kept: the caller tells it is unknown
        {"", "it names no labels"},
        {"labels=\n", "it names no labels"},
        {"labels=en", "line 1 has no line end"},
        {"labels=en\nwrap\n", "line 2 is not key=value"},
        {"=en\n", "line 1 is not key=value"},
        {"labels=en\nlabels=zh\n", "labels is given twice"},
        {"labels=en\nwrap=2\n", "wrap=2 is no value pack writes"},
        {"labels=en\npulse=\n", "pulse= is no value pack writes"},
        {"labels=en\ncontents=yes\n", "contents=yes is no value pack writes"},
        {"labels=en\nfont-size=12a\n", "font-size=12a is no value pack writes"},
        {"labels=en\nfont-size=\n", "font-size= is no value pack writes"},
        {"labels=en\npacker=123456789012345678901\n", "packer=123456789012345678901 is no value pack writes"},
        {"labels=en\nfont-crc=0A1B2C3D\n", "font-crc=0A1B2C3D is no value pack writes"},
        {"labels=en\nlabels-text=a\\x\n", "the label text is not escaped as pack escapes it"},
        {"labels=en\ntheme-text=a\\\n", "the theme text is not escaped as pack escapes it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        // Fresh for each case, so no option or message carries over from the one before.
        TrailerOptions read;
        std::string error;
        // Success and an empty message must go together.
        EXPECT_EQ(quire::parse_trailer_options(c.block, read, error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
