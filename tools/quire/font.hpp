// The viewer's narrow font as seen from the host, and the Unifont .hex
// source of the 16x16 glyphs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace quire {

using Glyph = std::array<uint8_t, 32>;   // 16 rows, left byte then right byte

// The single-byte code for a character the narrow font holds (printable
// ASCII, tab, 1Ah, the code page 437 symbols, the box pieces), or 0.
uint8_t narrow_code(char32_t cp);
// The character a single-byte code stands for (0 for 09h, 0Ah, 0Dh, 1Ah).
char32_t narrow_char(uint8_t code);
// The 8x16 bitmap of a code 01h-A0h, row 0 first.
const uint8_t* narrow_bitmap(uint8_t code);

struct WideFont {
    struct Entry {
        Glyph bitmap;       // already placed in the 16x16 cell
        bool half_width;    // the font drew it 8 pixels wide
    };
    std::unordered_map<char32_t, Entry> glyphs;

    const Entry* find(char32_t cp) const;
};

// Reads a Unifont-style .hex file: "XXXX:" and 32 (8x16) or 64 (16x16) hex
// digits a line. An 8-wide glyph is centred: 4 blank columns on each side.
bool load_hex_font(const std::string& path, WideFont& font, std::string& error);

const char* default_font_path();

// Places an 8-pixel-wide bitmap in the middle of a 16x16 cell.
Glyph centred_glyph(const uint8_t rows[16]);

}  // namespace quire
