/*
 * Builds repeatable benchmark documents: characters follow from line and column numbers alone, and
 * make_image packs such a text with a made-up glyph table.
 */
#include "bench/documents.hpp"

#include "tools/image/image_bytes.hpp"

namespace bench {

std::string dense_text(int lines, int width) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        std::string line;
        if (i % 64 == 0) line += "~q" + std::string(1, char('A' + (i / 64) % 26));
        while (int(line.size()) < width) {
            char c = char('!' + (i * 7 + int(line.size())) % 94);
            // A dash replaces tilde and backslash, so filler never forms markup.
            line += (c == '~' || c == '\\') ? '-' : c;
        }
        text += line;
        // The last line gets no CR LF; a caller joining two texts adds it.
        if (i + 1 < lines) text += "\r\n";
    }
    return text;
}

std::string wide_text(int lines, int codes) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        for (int k = 0; k < 40; ++k) {
            // Glyph 17 becomes A1 B2 and glyph 316 becomes A4 C0, so 300 codes need a table of 317
            // glyphs.
            int glyph = 17 + (i * 40 + k) % codes;
            text += char(0xA1 + glyph / 95);
            text += char(0xA1 + glyph % 95);
        }
        if (i + 1 < lines) text += "\r\n";
    }
    return text;
}

std::vector<uint8_t> make_image(const std::string& text, int lines, int glyphs) {
    std::vector<quire::Glyph> table(static_cast<size_t>(glyphs));
    for (size_t g = 0; g < table.size(); ++g)
        for (size_t i = 0; i < 32; ++i) table[g][i] = uint8_t(g * 31 + i * 17);
    return quire::build_image(text, uint16_t(lines), table);
}

}  // namespace bench
