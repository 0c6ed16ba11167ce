// The character each narrow code stands for, for the host tools that map
// Unicode text onto narrow codes. Generated data: scripts/make-narrow-font.
#pragma once

#include <cstdint>

// Entry k is the Unicode code point of narrow code k + 1 (01h to A0h);
// 0 for the codes that are never drawn as characters (09h, 0Ah, 0Dh, 1Ah).
inline constexpr uint32_t narrow_font_unicode[160] = {
#include "data/narrow_font_unicode.inc"
};

// The narrow code that draws this code point, or 0 when no narrow code
// does (the character then needs a wide glyph).
constexpr uint8_t narrow_code_for(uint32_t code_point) {
    if (code_point == 0) {
        return 0;
    }
    for (int k = 0; k < 160; ++k) {
        if (narrow_font_unicode[k] == code_point) {
            return static_cast<uint8_t>(k + 1);
        }
    }
    return 0;
}
