// Characters as they are drawn: Unicode NFC, combining marks joined to the
// character they sit on, zero-width characters dropped, and every
// character's width taken from the fonts.
#pragma once

#include <string>
#include <vector>

#include "tools/font/font.hpp"
#include "tools/layout/tokens.hpp"

namespace quire {

// The width in pixels a character takes at normal width: 0 (a combining
// mark or a character that draws nothing), 8 (the narrow font has it, or
// Unifont draws it 8 wide) or 16. A character no font has counts 16, the
// width of its replacement glyph. Tabs and 1Ah are not cells: 0.
int cell_width(char32_t cp, const WideFont& font);

// Drawn onto the character before it.
bool is_combining_mark(char32_t cp, const WideFont& font);
// Draws nothing at all: joiners, variation selectors, soft hyphen, byte
// order mark, direction marks (the default-ignorable characters).
bool is_zero_width(char32_t cp);

// An emoji sequence that a colour emoji font draws as one picture (joined
// by U+200D, a flag of two regional indicators or of tag characters, a
// skin tone after its base): Unifont has no picture for it, so it is drawn
// as its parts. `token`: its first character, in tokens not yet composed.
struct EmojiSequence {
    size_t token;
    std::u32string chars;
};
std::vector<EmojiSequence> emoji_sequences(const std::vector<Token>& tokens);

// Normalises the characters of a tokenized line to NFC (markup, tabs and
// escapes stay as they are), attaches each combining mark to its base,
// drops zero-width characters and gives every character its kind: narrow
// (a single-byte code), half (an 8-pixel glyph) or wide (a 16-pixel glyph).
// A combining mark with no character before it is drawn on its own.
void compose(std::vector<Token>& tokens, const WideFont& font);

// Gives a character token the kind and bytes its character takes (after
// the character changed, e.g. to an Arabic presentation form).
void retype(Token& t, const WideFont& font);

}  // namespace quire
