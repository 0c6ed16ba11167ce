// The viewer's narrow font as seen from the host, and the Unifont glyphs
// that double-byte codes are drawn from: the .hex source of the Basic
// Multilingual Plane, its combining-mark offsets, and the outline font of
// the upper planes, rasterised at 16 pixels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quire {

using Glyph = std::array<uint8_t, 32>;   // 16 rows, left byte then right byte

// The single-byte code for a character the narrow font holds (printable
// ASCII, tab, 1Ah, the code page 437 symbols, the box pieces), or 0.
uint8_t narrow_code(char32_t cp);
// The character a single-byte code stands for (0 for 09h, 0Ah, 0Dh, 1Ah).
char32_t narrow_char(uint8_t code);
// The 8x16 bitmap of a code 01h-A0h, row 0 first.
const uint8_t* narrow_bitmap(uint8_t code);

// The 8x16 bitmap of a letter, digit or punctuation mark drawn in the
// narrow font's face that has no code of its own (accented Latin, Cyrillic,
// Greek, Hebrew, Arabic; see docs/narrow-font.md), or null.
const uint8_t* face_bitmap(char32_t cp);

struct OutlineFont;

struct WideFont {
    struct Entry {
        Glyph bitmap;       // an 8-wide glyph stands in the left half
        bool half_width;    // the font draws it 8 pixels wide
    };
    // Combining marks: how far to the left of the pen the mark is drawn
    // (8 or 16 pixels: over the base character), as the font's table says;
    // shaping takes it as the mark's bearing.
    std::unordered_map<char32_t, int> combining_offset;
    // Characters the table lacks come from here, rasterised when first asked.
    std::shared_ptr<OutlineFont> outline;
    mutable std::unordered_map<char32_t, Entry> outline_glyphs;
    mutable std::unordered_map<char32_t, bool> outline_missing;

    const Entry* find(char32_t cp) const;
    bool empty() const { return hex_lines.empty(); }
    // The characters the .hex file holds, in its order.
    std::vector<char32_t> characters() const;

    // The .hex file's text, checked line by line when read; a glyph's digits
    // are decoded when it is first asked for, since a document uses a few
    // thousand of its 57,000 glyphs at most.
    struct HexLine {
        char32_t cp;
        uint32_t digits;    // offset of the line's glyph digits in `hex_text`
        bool half_width;    // 32 digits, not 64
    };
    std::shared_ptr<const uint8_t> hex_text;
    size_t hex_size = 0;
    std::vector<HexLine> hex_lines;
    std::vector<uint32_t> first_plane_line;   // 1 + index into `hex_lines`, 0: not in the file
    std::unordered_map<char32_t, uint32_t> upper_line;   // the same beyond the first plane
    mutable std::vector<std::unique_ptr<Entry>> decoded;   // by index into `hex_lines`
};

// Reads a Unifont-style .hex file: "XXXX:" and 32 (8x16) or 64 (16x16) hex
// digits a line. A "plane00-combining.txt" beside it ("XXXX:-8" lines) gives
// the combining marks' offsets. The other forms take the file's bytes as
// read already (the font keeps a share of them).
bool load_hex_font(const std::string& path, WideFont& font, std::string& error);
bool load_hex_font(const std::string& path, std::vector<uint8_t> text, WideFont& font, std::string& error);
bool load_hex_font(const std::string& path, std::shared_ptr<const uint8_t> text, size_t size, WideFont& font,
                   std::string& error);

// Adds an outline font (OpenType, TrueType) for the characters the .hex
// table does not hold; its glyphs are rendered at 16 pixels, one bit a pixel.
bool attach_outline_font(WideFont& font, const std::string& path, std::string& error);

const char* default_font_path();
const char* default_upper_font_path();

// The replacement drawn for a character that no font holds: a box with
// the character's code in it (16 pixels wide). A noncharacter's stand-in
// (below) gets the box of the noncharacter.
Glyph replacement_glyph(char32_t cp);

// Noncharacters (U+FDD0-FDEF, U+nFFFE and U+nFFFF) are what libraries use
// as their own markers, so none of them reaches a library: the decoder puts
// in each one's place a stand-in from the top of plane 16's private use
// area, which no font has, and which is drawn as the noncharacter's box.
char32_t noncharacter_stand_in(char32_t cp);   // 0: cp is no noncharacter
// A surrogate left unpaired by a UTF-16 or UTF-32 text gets a stand-in of
// its own from plane 15 (U+FD800-FDFFF), drawn as the surrogate's box.
char32_t surrogate_stand_in(char32_t unit);    // 0: unit is no surrogate
char32_t stood_in_for(char32_t cp);            // 0: cp is no stand-in

}  // namespace quire
