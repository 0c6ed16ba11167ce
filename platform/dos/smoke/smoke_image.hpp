// The document image that the real-mode smoke program is run with. Shared
// by the host program that writes it and the smoke program that checks it.
#pragma once

#include <stdint.h>

namespace smoke {

// One line of text, then enough glyphs that the image reaches beyond the
// first 64 KiB. Every glyph byte is glyph_byte(its offset in the image).
constexpr char text[] = "smoke";
constexpr uint16_t glyph_table_paragraph = 1;   // header 4 + "smoke" + 00h fits in 16
constexpr uint16_t line_count = 1;
constexpr uint32_t glyph_count = 2200;
constexpr uint32_t image_size = 16u * glyph_table_paragraph + 32u * glyph_count;

inline uint8_t glyph_byte(uint32_t offset)
{
    return uint8_t(offset ^ (offset >> 8) ^ (offset >> 16) ^ 0x5a);
}

}  // namespace smoke
