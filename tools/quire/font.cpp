/*
 * Supplies two kinds of glyph: built-in 8x16 bitmaps for the codes 01h to A0h, and 16x16 bitmaps
 * loaded from a hex font. Both built-in tables are indexed by code minus one, and a reverse index
 * built on first use maps characters back to codes. Loaded glyphs are kept by code point in a
 * WideFont, with 8-wide ones centred on the way in.
 */
#include "tools/quire/font.hpp"

#include <fstream>

namespace quire {

namespace {

const uint16_t narrow_unicode[160] = {
#include "data/narrow_font_unicode.inc"
};

const uint8_t narrow_font[160][16] = {
#include "data/narrow_font.inc"
};

// emplace keeps the first entry, so a character listed under several codes gets the lowest. Tab
// and 1Ah are then assigned outright, because the table has no character for them.
struct NarrowIndex {
    std::unordered_map<char32_t, uint8_t> code;
    NarrowIndex() {
        for (int c = 1; c <= 0xA0; ++c) {
            char32_t cp = narrow_unicode[c - 1];
            if (cp != 0) code.emplace(cp, uint8_t(c));
        }
        code[U'\t'] = 0x09;
        code[0x1A] = 0x1A;
    }
};

const NarrowIndex& narrow_index() {
    static const NarrowIndex index;
    return index;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// 0 can mean "not found" because the index never holds code 0.
uint8_t narrow_code(char32_t cp) {
    const auto& map = narrow_index().code;
    auto it = map.find(cp);
    return it == map.end() ? 0 : it->second;
}

char32_t narrow_char(uint8_t code) {
    if (code == 0 || code > 0xA0) return 0;
    return narrow_unicode[code - 1];
}

// Codes outside the table get a static blank bitmap, so the result is never null and needs no
// freeing.
const uint8_t* narrow_bitmap(uint8_t code) {
    static const uint8_t blank[16] = {};
    if (code == 0 || code > 0xA0) return blank;
    return narrow_font[code - 1];
}

// Each row is split across two bytes, shifted by four columns: 81h becomes 08h, 10h.
Glyph centred_glyph(const uint8_t rows[16]) {
    Glyph g{};
    for (int r = 0; r < 16; ++r) {
        g[2 * r] = uint8_t(rows[r] >> 4);
        g[2 * r + 1] = uint8_t(rows[r] << 4);
    }
    return g;
}

// The pointer stays valid while glyphs are added, but not after load_hex_font clears the map.
const WideFont::Entry* WideFont::find(char32_t cp) const {
    auto it = glyphs.find(cp);
    return it == glyphs.end() ? nullptr : &it->second;
}

const char* default_font_path() { return "/usr/share/unifont/unifont.hex"; }

// If the file cannot be opened, the font is unchanged. A malformed line stops the load with the
// old glyphs gone and those read so far kept. A repeated code point takes its last definition.
bool load_hex_font(const std::string& path, WideFont& font, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open font " + path;
        return false;
    }
    font.glyphs.clear();
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t colon = line.find(':');
        std::string digits = colon == std::string::npos ? "" : line.substr(colon + 1);
        char32_t cp = 0;
        // At most six digits keep the code point within 24 bits, so the multiplication below
        // cannot overflow.
        bool ok = colon != std::string::npos && colon > 0 && colon <= 6 &&
                  (digits.size() == 32 || digits.size() == 64);
        for (size_t k = 0; ok && k < colon; ++k) {
            int v = hex_value(line[k]);
            ok = v >= 0;
            cp = cp * 16 + char32_t(v);
        }
        uint8_t bytes[32];
        // 32 digits fill only the first 16 bytes, which is all that centred_glyph reads.
        for (size_t k = 0; ok && k < digits.size() / 2; ++k) {
            int hi = hex_value(digits[2 * k]), lo = hex_value(digits[2 * k + 1]);
            ok = hi >= 0 && lo >= 0;
            bytes[k] = uint8_t(hi * 16 + lo);
        }
        if (!ok) {
            error = path + ":" + std::to_string(number) + ": not a .hex font line";
            return false;
        }
        WideFont::Entry e;
        e.half_width = digits.size() == 32;
        if (e.half_width) {
            e.bitmap = centred_glyph(bytes);
        } else {
            for (int k = 0; k < 32; ++k) e.bitmap[k] = bytes[k];
        }
        font.glyphs[cp] = e;
    }
    return true;
}

}  // namespace quire
