// The harness's own logic, without DOSBox: colour mapping, key names, the
// batch file's errorlevel chain and the result file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "tests/dosbox/harness.hpp"

namespace dosbox {
namespace {

// Starts all black at three bytes a pixel. The cast to size_t comes first so that the whole
// product is computed in that type, not in int. Pixels a test leaves alone must read back as
// colour 0.
Image blank(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    return image;
}

// Writes one pixel as red, green, blue into rows packed without padding: in a 640-wide image (5,6)
// starts at byte (6 * 640 + 5) * 3 = 11535. Nothing checks the range, so x and y must lie inside
// the image.
void put(Image& image, int x, int y, uint32_t rgb) {
    uint8_t* p = image.rgb.data() + (static_cast<size_t>(y) * image.width + x) * 3;
    p[0] = static_cast<uint8_t>(rgb >> 16);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb);
}

const uint32_t standard[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                               0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                               0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The same palette as a 6-bit DAC shows it: each channel's low two bits clear.
uint32_t six_bit(uint32_t rgb) { return rgb & 0xFCFCFC; }

// DOSBox's 16-bit surfaces keep 5 bits of red and blue: AAh comes back as ADh.
uint32_t five_bit(uint32_t rgb) {
    // The top three bits refill the three that were dropped: 55h becomes 50h | 02h = 52h, while
    // 00h and FFh stay as they are.
    auto expand = [](uint32_t v) { return (v & 0xF8) | (v >> 5); };
    return expand(rgb >> 16 & 0xFF) << 16 | (rgb & 0xFC00) | (rgb >> 6 & 3) << 8 | expand(rgb & 0xFF);
}

// Column c holds colour c in rows 0 to 2, one row for each precision, so a wrong number in the
// result tells both the colour and the form that was misread.
TEST(ColourMapping, SixteenColoursInEightSixAndFiveBitForm) {
    for (emu::Adapter adapter : {emu::Adapter::vga, emu::Adapter::ega}) {
        Image image = blank(640, screen_height(adapter));
        for (int c = 0; c < 16; ++c) {
            // DOSBox's ega machine shows colour 6 as dark yellow, not brown.
            const uint32_t rgb = adapter == emu::Adapter::ega && c == 6 ? 0xAAAA00 : standard[c];
            // Checked against the table, not used to fill the image: a wrong entry in shown_rgb
            // could otherwise cancel out against the same wrong entry in the reverse mapping.
            EXPECT_EQ(shown_rgb(adapter, static_cast<uint8_t>(c)), rgb);
            put(image, c, 0, rgb);
            put(image, c, 1, six_bit(rgb));
            put(image, c, 2, five_bit(rgb));
        }
        std::string error;
        auto frame = to_colour_numbers(image, adapter, &error);
        ASSERT_TRUE(frame) << error;
        EXPECT_EQ(frame->height, screen_height(adapter));
        for (int c = 0; c < 16; ++c) {
            EXPECT_EQ(frame->at(c, 0), c) << "8-bit colour " << c;
            EXPECT_EQ(frame->at(c, 1), c) << "6-bit colour " << c;
            EXPECT_EQ(frame->at(c, 2), c) << "5-bit colour " << c;
        }
    }
}

TEST(ColourMapping, CgaLinesComeDoubled) {
    Image image = blank(640, 400);
    put(image, 5, 6, 0xAAAAAA);   // line 3, both copies
    put(image, 5, 7, 0xAAAAAA);
    put(image, 639, 398, 0xA8A8A8);
    put(image, 639, 399, 0xA8A8A8);
    std::string error;
    auto frame = to_colour_numbers(image, emu::Adapter::cga, &error);
    ASSERT_TRUE(frame) << error;
    ASSERT_EQ(frame->height, 200);
    EXPECT_EQ(frame->at(5, 3), 7);
    EXPECT_EQ(frame->at(639, 199), 7);
    // The lines above and below stay dark, which shows that the pair at 6 and 7 was not split over
    // two frame lines.
    EXPECT_EQ(frame->at(5, 2), 0);
    EXPECT_EQ(frame->at(5, 4), 0);

    put(image, 100, 11, 0xAAAAAA);   // line 5's second copy only
    EXPECT_FALSE(to_colour_numbers(image, emu::Adapter::cga, &error));
    EXPECT_NE(error.find("line 11 is not a copy of line 10"), std::string::npos) << error;
}

TEST(ColourMapping, HerculesIsDarkOrLit) {
    Image image = blank(640, 400);
    put(image, 1, 0, 0xFFFFFF);
    // Light grey and white both count as lit and give 1: brightness is not kept on this adapter.
    put(image, 2, 0, 0xAAAAAA);
    put(image, 639, 399, 0xFCFCFC);
    std::string error;
    auto frame = to_colour_numbers(image, emu::Adapter::hercules, &error);
    ASSERT_TRUE(frame) << error;
    EXPECT_EQ(frame->at(0, 0), 0);
    EXPECT_EQ(frame->at(1, 0), 1);
    EXPECT_EQ(frame->at(2, 0), 1);
    EXPECT_EQ(frame->at(639, 399), 1);
    // Pure blue is neither dark nor a lit grey or white, so the whole capture is refused and the
    // message gives the pixel's place.
    put(image, 3, 0, 0x0000AA);
    EXPECT_FALSE(to_colour_numbers(image, emu::Adapter::hercules, &error));
    EXPECT_NE(error.find("(3,0)"), std::string::npos) << error;
}

TEST(ColourMapping, RefusesWhatItDoesNotKnow) {
    struct Case {
        emu::Adapter adapter;
        Image image;
        const char* message;
    };
    Image odd_colour = blank(640, 480);
    put(odd_colour, 17, 23, 0x123456);
    Image cga_grey = blank(640, 400);
    // Both copies of the line are painted, so the doubling check passes and the unknown grey
    // itself has to cause the refusal.
    put(cga_grey, 0, 0, 0x808080);
    put(cga_grey, 0, 1, 0x808080);
    // Colour 6 differs between the two adapters: the brown that VGA accepts is unknown on EGA, and
    // the dark yellow of EGA is unknown on VGA. The palettes must therefore not be merged.
    Image ega_brown = blank(640, 350);
    put(ega_brown, 6, 0, 0xAA5500);
    Image vga_yellow = blank(640, 480);
    put(vga_yellow, 6, 0, 0xAAAA00);
    // The first four cases have the right size and a wrong colour; the last four are blank, so
    // their size alone must be refused.
    const Case cases[] = {
        {emu::Adapter::ega, ega_brown, "pixel (6,0) has colour #AA5500"},
        {emu::Adapter::vga, vga_yellow, "pixel (6,0) has colour #AAAA00"},
        {emu::Adapter::vga, odd_colour, "pixel (17,23) has colour #123456"},
        {emu::Adapter::cga, cga_grey, "pixel (0,0) has colour #808080"},
        {emu::Adapter::vga, blank(720, 400), "capture is 720x400"},     // text mode
        {emu::Adapter::ega, blank(640, 480), "captured at 640x350"},
        {emu::Adapter::cga, blank(640, 200), "captured at 640x400"},
        {emu::Adapter::hercules, blank(720, 348), "capture is 720x348"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(to_colour_numbers(c.image, c.adapter, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(ColourMapping, PngRoundTrip) {
    // The process id in the name keeps test runs going on at the same time from overwriting each
    // other's file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("quire-dosbox-" + std::to_string(getpid()) + ".png"))
            .string();
    // A failed ASSERT returns from the test at once; the destructor still deletes the file then.
    struct Remove {
        std::string path;
        ~Remove() { std::remove(path.c_str()); }
    } remove_afterwards{path};
    for (emu::Adapter adapter : {emu::Adapter::vga, emu::Adapter::ega, emu::Adapter::hercules}) {
        emu::Frame frame;
        frame.width = 640;
        frame.height = screen_height(adapter);
        frame.graphics = true;
        frame.pixels.assign(static_cast<size_t>(frame.width) * frame.height, 0);
        const int colours = adapter == emu::Adapter::hercules ? 2 : 16;
        // A step of 7 shares no factor with 16, so the values run 0, 7, 14, 5, 12 and on through
        // all sixteen colours; with two colours they alternate 0, 1.
        for (size_t i = 0; i < frame.pixels.size(); i += 7) frame.pixels[i] = static_cast<uint8_t>(i % colours);
        ASSERT_TRUE(write_frame_png(frame, adapter, path));
        std::string error;
        auto image = read_png(path, &error);
        ASSERT_TRUE(image) << error;
        auto back = to_colour_numbers(*image, adapter, &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(describe_difference(*back, frame), "") << machine_type(adapter);
    }
    // A capture still being written is refused, not misread.
    {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Opening with trunc empties the file, so its bytes must already be in memory. The end of
        // the block closes the stream and flushes the half file before read_png opens it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    }
    std::string error;
    EXPECT_FALSE(read_png(path, &error));
    EXPECT_FALSE(read_png(path + ".missing", &error));
    // The first path has no ".missing" in it, so this text can come only from the second call.
    EXPECT_NE(error.find(".missing"), std::string::npos) << error;
}

TEST(ColourMapping, DifferenceNamesCountBoxAndFirstPixel) {
    emu::Frame a;
    a.width = 640;
    a.height = 200;
    a.graphics = true;
    a.pixels.assign(640 * 200, 0);
    emu::Frame b = a;
    // The two changed pixels are corners of the reported box, whose bounds are inclusive: x 300 to
    // 310, y 10 to 12.
    b.pixels[10 * 640 + 300] = 7;
    b.pixels[12 * 640 + 310] = 7;
    EXPECT_EQ(describe_difference(a, a), "");
    EXPECT_EQ(describe_difference(a, b),
              "2 pixels differ, within x 300..310 y 10..12; first at (300,10): DOSBox 0, emulated 7");
    // A size mismatch is reported as such, and the second argument is the expected frame.
    b.height = 100;
    EXPECT_NE(describe_difference(a, b).find("expected 640x100"), std::string::npos);
}

TEST(Keys, SharedNamesToXdotool) {
    const std::pair<const char*, const char*> cases[] = {
        {"Esc", "Escape"}, {"Home", "Home"}, {"End", "End"},   {"PgUp", "Prior"},
        {"PgDn", "Next"},  {"Up", "Up"},     {"Down", "Down"}, {"F1", "F1"},
        {"F10", "F10"},    {"Comma", "comma"}, {"a", "a"},     {"0", "0"},
        {" ", "space"},    {"/", "slash"},   {"\\", "backslash"}, {"'", "apostrophe"},
        // Shifted characters go as Shift and the key of a US keyboard.
        {"Z", "shift+z"},  {"!", "shift+1"}, {"%", "shift+5"}, {"@", "shift+2"},
        {":", "shift+semicolon"}, {"\"", "shift+apostrophe"}, {"~", "shift+grave"},
        {"?", "shift+slash"},
    };
    for (const auto& [name, key] : cases) {
        auto got = xdotool_key(name);
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(*got, key) << name;
    }
    // Every printable character has a name.
    for (char c = ' '; c <= '~'; ++c) EXPECT_TRUE(xdotool_key(std::string(1, c))) << int(c);
    // F0 and F11 lie just outside F1 to F10, DEL and tab just outside the printable range, and
    // "esc" shows that case matters.
    for (const char* bad : {"", "F11", "F0", "esc", "ab", "\x7f", "\t"})
        EXPECT_FALSE(xdotool_key(bad)) << "'" << bad << "'";
}

TEST(Keys, SplitsSequences) {
    auto keys = split_keys("PgDn,PgDn,End,a,Esc");
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, (std::vector<std::string>{"PgDn", "PgDn", "End", "a", "Esc"}));
    // An empty string is a valid sequence of no keys, but an empty name beside a comma is an
    // error. As the comma separates names, the comma key itself has to be written Comma.
    ASSERT_TRUE(split_keys(""));
    EXPECT_TRUE(split_keys("")->empty());
    EXPECT_FALSE(split_keys("PgDn,,Esc"));
    EXPECT_FALSE(split_keys("PgDn,"));
    EXPECT_FALSE(split_keys("PageDown"));
}

// Runs the batch file's recording lines the way the DOS shell reads them:
// IF ERRORLEVEL n holds for n or more, IF NOT ERRORLEVEL n for less.
std::vector<std::string> echoed(const std::string& batch, const std::string& label, int level) {
    std::vector<std::string> out;
    std::istringstream in(batch);
    // getline removes only the line feed, so the pattern has to end in the carriage return; a
    // recording line without CRLF is not matched and counts as missing.
    const std::regex line("IF ERRORLEVEL (\\d+) (IF NOT ERRORLEVEL (\\d+) )?ECHO (\\w+) (\\d+) >>C:\\\\RESULT\\.TXT\r");
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line) || m[4] != label) continue;
        // With both clauses the line holds for one range: 42 and NOT 43 hold for level 42 alone.
        // m[2] is tested first because stoi throws on the empty m[3] of a line without the second
        // clause.
        bool holds = level >= std::stoi(m[1]) && (!m[2].matched || level < std::stoi(m[3]));
        if (holds) out.push_back(m[4].str() + " " + m[5].str());
    }
    return out;
}

TEST(Batch, EveryErrorlevelIsRecordedOnceAndExactly) {
    const std::string batch = batch_file("PROG.EXE", " -n");
    EXPECT_NE(batch.find("\r\nPROG.EXE -n\r\n"), std::string::npos);
    // The program has to run before MODE.COM, or the mode recorded would not be the one it left
    // behind.
    EXPECT_LT(batch.find("PROG.EXE"), batch.find("MODE.COM"));
    EXPECT_NE(batch.rfind("EXIT\r\n"), std::string::npos);
    for (int level : {0, 1, 3, 7, 42, 128, 254, 255}) {
        // Comparing with a one-element list catches a level recorded twice as well as one not
        // recorded.
        EXPECT_EQ(echoed(batch, "status", level),
                  std::vector<std::string>{"status " + std::to_string(level)});
        EXPECT_EQ(echoed(batch, "mode", level),
                  std::vector<std::string>{"mode " + std::to_string(level)});
    }
}

TEST(Batch, ResultFile) {
    std::string error;
    // ECHO writes the space that stands before >> in the batch line, so the parser must accept it
    // ahead of the line end.
    auto outcome = parse_result("status 0 \r\nmode 3 \r\n", &error);
    ASSERT_TRUE(outcome) << error;
    EXPECT_EQ(outcome->status, 0);
    EXPECT_EQ(outcome->mode, 3);
    // Each of the two lines must be there, and a second status is refused instead of one of them
    // being picked.
    for (const char* bad : {"", "status 0 \r\n", "mode 7\r\n", "status 1\r\nstatus 2\r\nmode 3\r\n"})
        EXPECT_FALSE(parse_result(bad, &error)) << bad;
}

TEST(Tools, BoundedAndReported) {
    std::string out;
    EXPECT_EQ(run_tool({"sh", "-c", "echo hello; exit 3"}, 5.0, &out), 3);
    EXPECT_EQ(out, "hello\n");
    // The limit of 0.2 s ends well before the sleep of 5 s. -1 stands for a tool that gave no exit
    // status of its own, whether stopped here or never started as below.
    EXPECT_EQ(run_tool({"sleep", "5"}, 0.2, &out), -1);
    EXPECT_NE(out.find("killed"), std::string::npos);
    EXPECT_EQ(run_tool({"/nonexistent/tool"}, 1.0, &out), -1);
}

}  // namespace
}  // namespace dosbox
