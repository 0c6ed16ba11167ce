// Debian's Chinese fortunes, packed and paged through on the emulated PC:
// a large real document (thousands of lines, thousands of glyphs, text and
// table past 64 KiB) must draw without a single guard violation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/font/font.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/pack/pack.hpp"
#include "tools/session/session.hpp"

using namespace quire;

namespace {

const char* const fortunes = "/usr/share/games/fortunes/";

// The files colour their titles with terminal escapes (ESC [ 33 m ...);
// these become text-colour markup, as a document writer would write it.
std::string markup_from_escapes(const std::string& in) {
    static const char ega[] = {'0', '4', '2', '6', '1', '5', '3', '7'};
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        // Unifont's .hex covers the first plane only: a rare character of
        // the supplementary planes is shown as a circle.
        if ((static_cast<unsigned char>(in[i]) & 0xF8) == 0xF0) {
            out += "〇";
            i += 3;
            continue;
        }
        if (in[i] != '\x1b' || i + 1 >= in.size() || in[i + 1] != '[') {
            out += in[i];
            continue;
        }
        size_t end = in.find('m', i);
        std::string params = in.substr(i + 2, end - i - 2);
        bool bright = params.find('1') != std::string::npos && params.find("31") == std::string::npos;
        size_t at = params.find('3');
        if (at != std::string::npos && at + 1 < params.size() && params[at + 1] >= '0' && params[at + 1] <= '7') {
            int colour = params[at + 1] - '0';
            out += "~t";
            out += bright ? "89abcdef"[colour] : ega[colour];
        } else {
            out += "~s";
        }
        i = end;
    }
    return out;
}

std::vector<uint8_t> packed_fortunes(const std::string& name, size_t max_lines_taken, Packed& packed) {
    std::ifstream in(std::string(fortunes) + name, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    size_t cut = 0;
    for (size_t n = 0; n < max_lines_taken && cut != std::string::npos; ++n) cut = text.find('\n', cut + 1);
    if (cut != std::string::npos) text.resize(cut + 1);
    text = markup_from_escapes(text);
    static WideFont font;
    std::string error;
    if (font.empty()) {
        EXPECT_TRUE(load_hex_font(default_font_path(), font, error)) << error;
    }
    PackOptions options;
    options.labels = "zh";
    Diagnostics diag;
    EXPECT_TRUE(pack_source(name, std::vector<uint8_t>(text.begin(), text.end()), options, font, packed, diag))
        << diag.format().substr(0, 2000);
    return packed.image;
}

}  // namespace

TEST(Fortunes, PackedPoemsPageThroughWithoutGuardViolations) {
    if (!std::filesystem::exists(std::string(fortunes) + "tang300.u8")) GTEST_SKIP() << "fortunes-zh is not installed";
    struct Case { const char* file; size_t lines; emu::Adapter adapter; } cases[] = {
        {"tang300.u8", 100000, emu::Adapter::vga},
        {"song100.u8", 100000, emu::Adapter::hercules},
        {"chinese.u8", 6000, emu::Adapter::ega},
    };
    const uint16_t pgdn = 0x5100, end = 0x4F00, up = 0x4800, home = 0x4700, esc = 0x011B;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Packed packed;
        std::vector<uint8_t> image = packed_fortunes(c.file, c.lines, packed);
        ASSERT_FALSE(image.empty());
        Diagnostics diag;
        check_image(image, c.file, diag);
        EXPECT_EQ(diag.format(), "");
        EXPECT_GT(image.size(), 65536u);
        std::vector<uint16_t> keys(20, pgdn);
        keys.insert(keys.end(), {end, up, up, pgdn, pgdn, home, esc});
        SessionOptions options;
        options.adapter = c.adapter;
        SessionResult r = run_session(image, keys, options);
        EXPECT_EQ(r.violation_count, 0u) << (r.violations.empty() ? "" : r.violations[0].what);
        ASSERT_EQ(r.steps.size(), keys.size());
        EXPECT_EQ(r.steps.back().outcome, KeyStep::exit);
        EXPECT_EQ(r.steps[0].outcome, KeyStep::accepted);
    }
}
