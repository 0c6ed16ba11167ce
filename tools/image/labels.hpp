// The viewer's own glyphs 0-16: the indicator and the label glyphs of the
// status line and its notices.
#pragma once

#include <array>
#include <string>

#include "tools/font/font.hpp"
#include "tools/io/diagnostics.hpp"

namespace quire {

constexpr int reserved_glyphs = 17;

// Glyph 1-16 by role (index = glyph number). Each text is drawn into one
// 16x16 glyph: a single character as the document would draw it, or
// several narrow ones packed side by side.
struct LabelSet {
    std::array<std::u32string, reserved_glyphs> text;
    std::array<int, reserved_glyphs> line{};   // where a label file gave it (0: built in)
};

const LabelSet& english_labels();
const LabelSet& chinese_labels();

// "en", "zh", or a file of "N = text" lines (see docs/labels.md).
bool load_labels(const std::string& name, LabelSet& set, Diagnostics& diag);
bool parse_labels(const std::string& file, const std::string& content, LabelSet& set, Diagnostics& diag);

// The 17 reserved glyphs; false (with the reasons in diag) when a label
// does not fit its 16 pixels or a character is missing from the fonts.
bool draw_reserved(const LabelSet& set, const WideFont& font, std::array<Glyph, reserved_glyphs>& out,
                   const std::string& file, Diagnostics& diag);

Glyph indicator_glyph();

// The single wide character a label glyph holds, or 0.
char32_t label_character(const std::u32string& text);

}  // namespace quire
