// The cells of a displayed line: every character that needs a glyph of the
// document becomes part of a 16-pixel cell. A 16-pixel character is a cell
// of its own; 8-pixel characters are paired, side by side, into one cell,
// so that each still takes 8 pixels on the screen.
#pragma once

#include <string>
#include <vector>

#include "tools/font/font.hpp"
#include "tools/layout/tokens.hpp"

namespace quire {

// The bitmap of one character as the fonts draw it (a shaped slice: its
// own): an 8-pixel one stands in the left half. `width` is 8 or 16. Marks
// are drawn onto their character by shaping (shaping.hpp), not here.
Glyph char_glyph(const Token& t, const WideFont& font, int& width);
Glyph char_glyph(char32_t cp, const WideFont& font, int& width);

// The bitmap of a cell (see Token::pair), and the characters it draws.
Glyph cell_glyph(const Token& cell, const WideFont& font);
std::u32string cell_chars(const Token& cell);

// Turns the wide and half tokens of a displayed line (in visual order) into
// cells. Pairs are made only between neighbours drawn with the same pen.
// An 8-pixel character left without a partner of its own kind takes its
// neighbour from the narrow font (preferring a space or a punctuation mark
// to a letter or digit) or, with none beside it, a blank right half: then
// what follows on the line moves 8 pixels to the right.
// With `auto_colour` (the viewer's auto-colour is on where the line is
// drawn) a pair cell in the default colours is written in its letters'
// class colour, as the viewer draws narrow letters there.
void make_cells(std::vector<Token>& line, const WideFont& font, bool auto_colour = false);

}  // namespace quire
