// Document images for the end-to-end runs: a header, the text, the zero
// fill and a glyph table whose glyphs are all different, so that a glyph
// drawn from the wrong place or shifted by a pixel shows on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dosbox {

// `lines` joined with CR LF; `glyphs` glyphs (at least the 17 reserved).
std::vector<uint8_t> make_image(const std::vector<std::string>& lines, unsigned glyphs);

// A 160-line document with colours, underline, reverse video, tabs, escapes,
// wide and double-width characters, auto-colour switches, hot key "a" on the
// first page and "b" on nearly every line, anchor "a" at line 80 on a page
// locked to PgDn, and anchor "b" at line 10.
std::vector<uint8_t> sample_image();

// A document larger than 64 KiB in both parts: 1,700 lines of text (115
// KiB) and 1,817 glyphs whose table starts beyond the first 64 KiB; the
// last lines use the last glyphs. Hot key "z" on every line jumps to anchor
// "z" at line 900.
std::vector<uint8_t> large_image();

}  // namespace dosbox
