#include "tests/dosbox/document.hpp"

#include "tests/support/support.hpp"

namespace dosbox {

namespace {

// Wide character number n of the document's own range (A1B2h on).
std::string wide(unsigned n) {
    unsigned index = 17 + n;
    return {static_cast<char>(0xA1 + index / 95), static_cast<char>(0xA1 + index % 95)};
}

}  // namespace

// A busy bitmap for each glyph, different in every row.
static std::vector<uint8_t> varied_glyph(unsigned g) {
    std::vector<uint8_t> bits(32);
    for (unsigned r = 0; r < 16; ++r) {
        bits[2 * r] = static_cast<uint8_t>(g * 37 + r * 11 + 0x5A);
        bits[2 * r + 1] = static_cast<uint8_t>((g * 53) ^ (r * 29) ^ 0xC3);
    }
    return bits;
}

std::vector<uint8_t> make_image(const std::vector<std::string>& lines, unsigned glyphs) {
    return test_support::make_image(test_support::joined_lines(lines), static_cast<uint16_t>(lines.size()),
                                    {glyphs, true, varied_glyph});
}

std::vector<uint8_t> sample_image() {
    std::vector<std::string> lines(160);
    lines[0] = "~t2Green ~t4red ~b1~tfwhite on blue~s ~uunderlined~u ~rreverse~r ~b7~t0dark on grey";
    lines[1] = "Wide: " + wide(0) + wide(1) + wide(2) + wide(3) + " ~l1Double " + wide(4) +
               " and~l0 single ~t9" + wide(5) + wide(6);
    lines[2] = "Tab:\tone\ttwo\x1astep \\~ tilde \\ backslash ~x ~cx ~bA unknown codes~";
    lines[3] = "~anAuto-colour off: ~t7grey ~t2green~ac ~t7auto again ~b0~t7defaults";
    lines[4] = "Press ~kaa for the locked page at line 81, b for line 11.";
    for (int n = 5; n < 160; ++n) {
        static const char hex[] = "0123456789abcdef";
        const std::string colour(1, hex[n % 16]);
        const std::string back(1, hex[(n / 16) % 8]);
        lines[n] = "~kbLine " + std::to_string(n + 1) + ": ~t" + colour + "colour " + colour +
                   "~s, ~b" + back + "background " + back + "~s " + wide(static_cast<unsigned>(n % 70)) +
                   (n % 3 ? " the quick brown fox" : "\tjumps ~rover~r the ~ulazy~u dog");
    }
    // No page of the tour through the document's ends shows line 80 on any
    // adapter, with or without the status line, so the lock acts only there.
    lines[80] = "~qa~c6Anchor a: the lock admits PgDn alone " + wide(70) + wide(71);
    lines[10] = "~qbAnchor b " + wide(72);
    return make_image(lines, 17 + 80);
}

std::vector<uint8_t> large_image() {
    constexpr unsigned own_glyphs = 1800;
    std::vector<std::string> lines(1700);
    for (unsigned n = 0; n < lines.size(); ++n) {
        std::string line = "~kz" + std::to_string(n + 1) + " ~t" + std::string(1, "9abcdef"[n % 7]);
        // Eight wide characters a line, walking through the whole glyph table.
        for (unsigned k = 0; k < 8; ++k) line += wide((n * 8 + k) % own_glyphs);
        line += "~s far text, " + std::string(20 + n % 17, static_cast<char>('a' + n % 26));
        lines[n] = line;
    }
    lines[900] = "~qzAnchor z " + wide(own_glyphs - 2) + wide(own_glyphs - 1);
    lines.back() = "Last line: " + wide(own_glyphs - 3) + wide(own_glyphs - 2) + wide(own_glyphs - 1);
    auto image = make_image(lines, 17 + own_glyphs);
    return image;
}

}  // namespace dosbox
