// The tools read an image as the viewer does: for images built from the
// bytes the line scan treats specially, read_layout's lines, anchors and
// text limit equal the line index the viewer builds on the emulated PC.
#include <gtest/gtest.h>

#include <random>

#include "tests/fuzz/checks.hpp"
#include "tools/image/image_bytes.hpp"

namespace {

std::vector<uint8_t> with_header(std::vector<uint8_t> text, uint16_t line_count) {
    std::vector<uint8_t> image = {0, 0, uint8_t(line_count), uint8_t(line_count >> 8)};
    image.insert(image.end(), text.begin(), text.end());
    return image;
}

// Text, 00h, fill, then a glyph table whose bytes include 00h, CR, LF and
// tildes: a scan that runs past the terminator finds lines there.
std::vector<uint8_t> terminated_image(const std::string& text, uint16_t line_count) {
    std::vector<uint8_t> image = with_header({text.begin(), text.end()}, line_count);
    image.push_back(0);
    while (image.size() % 16) image.push_back(0);
    image[0] = uint8_t(image.size() / 16);
    image[1] = uint8_t(image.size() / 16 >> 8);
    for (int i = 0; i < 17 * 32; ++i) image.push_back("\r\nq~\0a\xA1"[i % 7]);
    return image;
}

TEST(Reading, HandMadeImagesReadAlike) {
    const struct {
        const char* name;
        std::vector<uint8_t> image;
    } cases[] = {
        {"anchor code before the terminator", terminated_image("abcdefghi~q", 1)},
        {"anchor code, terminator, then more text", terminated_image("a~q", 3)},
        {"anchor byte CR, then a break", terminated_image("a~q\r\nb~q\n\rc", 3)},
        {"header counts fewer lines than the text", terminated_image("a\r\nb\r\nc\r\nd", 2)},
        {"header counts no line", terminated_image("a\r\nb", 0)},
        {"no terminator, size not a paragraph", with_header({'a', '\r', 'b', '~', 'q'}, 2)},
        {"break pair split by the end", with_header({'a', '\r'}, 9)},
        {"empty file", {}},
        {"two bytes", {0x41, 0x0D}},
    };
    for (const auto& c : cases) EXPECT_EQ(fuzz::reading_mismatch(c.image), "") << c.name;
}

TEST(Reading, CheckSeesTheLinesTheViewerSees) {
    // "~q" then the terminator: the code is dropped, the text ends there,
    // and the glyph table behind it is no text.
    const std::vector<uint8_t> image = terminated_image("abcdefghi~q", 1);
    quire::Diagnostics diag;
    quire::check_image(image, "doc.img", diag);
    EXPECT_FALSE(diag.has_errors()) << diag.format();
    const quire::ImageLayout l = quire::read_layout(image);
    EXPECT_EQ(l.line_starts.size(), 1u);
    EXPECT_EQ(l.text_end, 15u);
}

TEST(Reading, RandomImagesReadAlike) {
    // Bytes the scan and the renderer tell apart, and ordinary text.
    const uint8_t alphabet[] = {'a', 'q', 'k', '~', '~', '\r', '\n', '\\', 0x00, 0xA1, 0xFF, ' '};
    std::mt19937 random(16);
    for (int run = 0; run < 600; ++run) {
        std::vector<uint8_t> text(random() % 80);
        for (auto& b : text) b = alphabet[random() % sizeof alphabet];
        const uint16_t counts[] = {0, 1, 2, 5, uint16_t(random() % 40), 0xFFFF};
        std::vector<uint8_t> image = with_header(text, counts[random() % 6]);
        // Some images end on a paragraph, as packed ones do; a glyph table
        // header word may point anywhere.
        if (random() % 2) while (image.size() % 16) image.push_back(uint8_t(random()));
        image[0] = uint8_t(random());
        SCOPED_TRACE(run);
        ASSERT_EQ(fuzz::reading_mismatch(image), "");
    }
}

}  // namespace
