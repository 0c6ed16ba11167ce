#include "tools/font/font.hpp"

#include <sys/stat.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace quire {

namespace {

const uint16_t narrow_unicode[160] = {
#include "data/narrow_font_unicode.inc"
};

const uint8_t narrow_font[160][16] = {
#include "data/narrow_font.inc"
};

struct FaceGlyph {
    char16_t cp;
    uint8_t bitmap[16];
};

const FaceGlyph narrow_face[] = {
#include "data/narrow_face.inc"
};

// Every narrow character lies in the first plane: one byte for each of it.
struct NarrowIndex {
    std::vector<uint8_t> code = std::vector<uint8_t>(0x10000, 0);
    NarrowIndex() {
        for (int c = 0xA0; c >= 1; --c) {   // the lowest code wins where two share a character
            char32_t cp = narrow_unicode[c - 1];
            if (cp != 0 && cp < 0x10000) code[cp] = uint8_t(c);
        }
        // Set after the loop so that these two codes hold whatever the table says.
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

uint8_t narrow_code(char32_t cp) { return cp < 0x10000 ? narrow_index().code[cp] : 0; }

char32_t narrow_char(uint8_t code) {
    if (code == 0 || code > 0xA0) return 0;
    return narrow_unicode[code - 1];
}

// Null means the face lacks the character. The upper limit also keeps the index into in_face below
// 1024.
const uint8_t* face_bitmap(char32_t cp) {
    if (cp < narrow_face[0].cp || cp > 0xFFFF) return nullptr;
    // Asked for every character of a line: one bit a first-plane character
    // tells the many the face lacks (all of CJK) without a search.
    static const std::array<uint64_t, 1024> in_face = [] {
        std::array<uint64_t, 1024> bits{};
        // Character 0x2592 is bit 18 of word 150.
        for (const FaceGlyph& g : narrow_face) bits[g.cp >> 6] |= uint64_t(1) << (g.cp & 63);
        return bits;
    }();
    if (!(in_face[cp >> 6] >> (cp & 63) & 1)) return nullptr;
    const FaceGlyph* end = narrow_face + sizeof narrow_face / sizeof narrow_face[0];
    // The binary search, like the first test above, needs narrow_face sorted by ascending cp.
    const FaceGlyph* g =
        std::lower_bound(narrow_face, end, cp, [](const FaceGlyph& f, char32_t c) { return f.cp < c; });
    return g != end && g->cp == cp ? g->bitmap : nullptr;
}

// Never null: codes outside 1 to 0xA0 get the blank glyph.
const uint8_t* narrow_bitmap(uint8_t code) {
    static const uint8_t blank[16] = {};
    if (code == 0 || code > 0xA0) return blank;
    return narrow_font[code - 1];
}

struct OutlineFont {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~OutlineFont() {
        // The face goes first, because FT_Done_FreeType also frees the faces the library still
        // owns.
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
    // Renders one character at 16 pixels, bit for bit; false when the font
    // has no glyph for it.
    // `known_offset`: how far the font's table says a combining mark reaches
    // back over the character before it (-1: not in the table).
    bool render(char32_t cp, int known_offset, WideFont::Entry& e) const {
        FT_UInt index = FT_Get_Char_Index(face, FT_ULong(cp));
        if (index == 0) return false;
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) return false;
        FT_GlyphSlot slot = face->glyph;
        // FreeType gives advances in 1/64 pixel.
        int advance = int(slot->advance.x >> 6);
        const FT_Bitmap& b = slot->bitmap;
        // A combining mark has no advance and is drawn over the character
        // before it: moved into a cell of its own, as the .hex font has it.
        int shift = 0;
        if (advance == 0 && b.width > 0) {
            // Without a table entry the shift is guessed from how far the bitmap starts left of
            // the origin. A mark at -6 that is 5 wide moves by 8 to columns 2 to 6 and fits a half
            // cell; one at -12 moves by 16 and takes a full cell.
            shift = known_offset >= 0 ? known_offset : slot->bitmap_left >= 0 ? 0 : slot->bitmap_left >= -8 ? 8 : 16;
            advance = shift > 8 || slot->bitmap_left + shift + int(b.width) > 8 ? 16 : 8;
        }
        e.half_width = advance <= 8;
        e.bitmap = Glyph{};
        int ascent = int(face->size->metrics.ascender >> 6);
        for (unsigned row = 0; row < b.rows; ++row) {
            // bitmap_top counts up from the baseline while rows count down from the cell's top:
            // with an ascent of 14 and a top of 10, drawing starts in row 4. Pixels outside the
            // 16x16 cell are dropped.
            int y = ascent - slot->bitmap_top + int(row);
            if (y < 0 || y >= 16) continue;
            const unsigned char* src = b.buffer + long(row) * b.pitch;
            for (unsigned col = 0; col < b.width; ++col) {
                if (!(src[col / 8] & (0x80 >> (col % 8)))) continue;
                int x = slot->bitmap_left + shift + int(col);
                if (x < 0 || x >= 16) continue;
                // A row is two bytes with the leftmost pixel in the high bit: x 10, y 3 is bit
                // 0x20 of byte 7.
                e.bitmap[size_t(2 * y + x / 8)] |= uint8_t(0x80 >> (x % 8));
            }
        }
        return true;
    }
};

namespace {

// Does not check its input, so callers must have made sure that these are hex digits.
int hex_digits(const char* p, size_t count) {
    int v = 0;
    for (size_t k = 0; k < count; ++k) v = v * 16 + hex_value(p[k]);
    return v;
}

// Whether 32 characters are all hex digits: one pass without branches,
// which the compiler turns into a few vector instructions.
bool hex32(const char* p) {
    uint8_t bad = 0;
    for (int k = 0; k < 32; ++k) {
        const uint8_t c = uint8_t(p[k]);
        // The subtractions wrap in 8 bits, so one comparison tests both ends of a range. 'F' gives
        // letter 5 and passes; 'G' gives 6 and ':' gives digit 10, and both fail.
        const uint8_t digit = uint8_t(c - '0'), letter = uint8_t((c | 0x20) - 'a');
        bad |= uint8_t((digit > 9) & (letter > 5));
    }
    return bad == 0;
}

}  // namespace

const WideFont::Entry* WideFont::find(char32_t cp) const {
    // Line numbers count from 1, so 0 can stand for a character without a line.
    uint32_t line = 0;
    if (cp < 0x10000) {
        if (cp < first_plane_line.size()) line = first_plane_line[cp];
    } else if (!upper_line.empty()) {
        auto it = upper_line.find(cp);
        if (it != upper_line.end()) line = it->second;
    }
    if (line != 0) {
        // Happens on the first lookup after a load, which empties `decoded`. This const method
        // fills caches, so threads sharing a font need their own locking.
        if (decoded.size() != hex_lines.size()) decoded.resize(hex_lines.size());
        std::unique_ptr<Entry>& slot = decoded[line - 1];
        if (!slot) {
            const HexLine& h = hex_lines[line - 1];
            const char* d = reinterpret_cast<const char*>(hex_text.get()) + h.digits;
            slot = std::make_unique<Entry>();
            slot->half_width = h.half_width;
            slot->bitmap = Glyph{};
            if (h.half_width) {
                // 32 digits are one byte per row, put in the left half; the right half stays zero.
                for (size_t r = 0; r < 16; ++r) slot->bitmap[2 * r] = uint8_t(hex_digits(d + 2 * r, 2));
            } else {
                for (size_t k = 0; k < 32; ++k) slot->bitmap[k] = uint8_t(hex_digits(d + 2 * k, 2));
            }
        }
        return slot.get();
    }
    // Only characters absent from the .hex text get here. Hits and misses are both remembered, so
    // each character is rendered at most once per attached font.
    if (!outline) return nullptr;
    auto cached = outline_glyphs.find(cp);
    if (cached != outline_glyphs.end()) return &cached->second;
    if (outline_missing.count(cp)) return nullptr;
    Entry e;
    auto offset = combining_offset.find(cp);
    if (!outline->render(cp, offset == combining_offset.end() ? -1 : offset->second, e)) {
        outline_missing[cp] = true;
        return nullptr;
    }
    return &outline_glyphs.emplace(cp, e).first->second;
}

// Follows the order of the font text. A character with two lines appears twice, and those only the
// outline font has are left out.
std::vector<char32_t> WideFont::characters() const {
    std::vector<char32_t> out;
    out.reserve(hex_lines.size());
    for (const HexLine& h : hex_lines) out.push_back(h.cp);
    return out;
}

const char* default_font_path() { return "/usr/share/unifont/unifont.hex"; }
const char* default_upper_font_path() { return "/usr/share/fonts/opentype/unifont/unifont_upper.otf"; }

bool attach_outline_font(WideFont& font, const std::string& path, std::string& error) {
    // Each early return lets `f` release what it has opened, and the font keeps its former outline
    // until all steps succeed.
    auto f = std::make_shared<OutlineFont>();
    if (FT_Init_FreeType(&f->library) != 0) {
        error = "cannot start the font rasteriser";
        return false;
    }
    if (FT_New_Face(f->library, path.c_str(), 0, &f->face) != 0) {
        error = "cannot open font " + path;
        return false;
    }
    if (FT_Set_Pixel_Sizes(f->face, 0, 16) != 0) {
        error = path + ": the font cannot be drawn at 16 pixels";
        return false;
    }
    font.outline = std::move(f);
    // Results remembered from an earlier outline font would otherwise still be served.
    font.outline_glyphs.clear();
    font.outline_missing.clear();
    return true;
}

namespace {

// Reads "XXXX:-8" lines; a missing file leaves the table empty.
void load_combining_offsets(const std::string& hex_path, WideFont& font) {
    // /usr/share/unifont/unifont.hex leads to /usr/share/unifont/plane00-combining.txt; a path
    // without a slash leads to the current directory.
    size_t slash = hex_path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : hex_path.substr(0, slash + 1);
    // Only a regular file of a sane size: the name is derived, not given.
    struct stat st {};
    const std::string offsets = dir + "plane00-combining.txt";
    if (::stat(offsets.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) return;
    std::ifstream in(offsets);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        char32_t cp = 0;
        bool ok = true;
        for (size_t k = 0; k < colon && ok; ++k) {
            int v = hex_value(line[k]);
            ok = v >= 0;
            cp = cp * 16 + char32_t(v);
        }
        if (!ok) continue;
        int offset = std::atoi(line.c_str() + colon + 1);
        // Stored with the sign turned: -8 in the file becomes a shift of 8. A positive entry
        // becomes negative, which render() treats as unknown.
        font.combining_offset[cp] = -offset;
    }
}

// A 3x5 digit font for the replacement glyph's code.
const uint8_t mini_digits[16][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}, {7, 5, 7, 5, 5}, {6, 5, 6, 5, 6},
    {7, 4, 4, 4, 7}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7}, {7, 4, 6, 4, 4},
};

// Sets the low `count` bits from x rightwards, highest bit first, and leaves other pixels alone.
// Bits 5 with count 3 at x 4 light columns 4 and 6. Nothing is clipped, so x + count must not
// exceed 16.
void put_bits(Glyph& g, int x, int y, unsigned bits, int count) {
    for (int k = 0; k < count; ++k)
        if (bits & (1u << (count - 1 - k))) g[size_t(2 * y + (x + k) / 8)] |= uint8_t(0x80 >> ((x + k) % 8));
}

}  // namespace

namespace {

// The 66 noncharacters in order, their stand-ins from here on.
constexpr char32_t first_stand_in = 0x10FF80;
// 32 from U+FDD0 to U+FDEF, and the last two of each of the 17 planes.
constexpr int noncharacter_count = 32 + 2 * 17;
// The 2,048 surrogates, in plane 15's private use area.
constexpr char32_t first_surrogate_stand_in = 0xFD800;

}  // namespace

char32_t noncharacter_stand_in(char32_t cp) {
    if (cp >= 0xFDD0 && cp <= 0xFDEF) return first_stand_in + (cp - 0xFDD0);
    // The mask ignores the plane, so this matches FFFE and FFFF in each. U+1FFFE is number 32 + 2
    // * 1 + 0 = 34 and becomes 0x10FFA2.
    if ((cp & 0xFFFE) == 0xFFFE && cp <= 0x10FFFF) return first_stand_in + 32 + 2 * (cp >> 16) + (cp & 1);
    return 0;
}

char32_t surrogate_stand_in(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF ? first_surrogate_stand_in + (unit - 0xD800) : 0;
}

char32_t stood_in_for(char32_t cp) {
    if (cp >= first_surrogate_stand_in && cp < first_surrogate_stand_in + 0x800)
        return 0xD800 + (cp - first_surrogate_stand_in);
    if (cp < first_stand_in || cp >= first_stand_in + noncharacter_count) return 0;
    const char32_t n = cp - first_stand_in;
    if (n < 32) return 0xFDD0 + n;
    return ((n - 32) / 2) << 16 | 0xFFFE | ((n - 32) & 1);
}

Glyph replacement_glyph(char32_t cp) {
    if (char32_t original = stood_in_for(cp)) cp = original;
    Glyph g{};
    for (int x = 0; x < 16; ++x) put_bits(g, x, 0, 1, 1), put_bits(g, x, 15, 1, 1);
    for (int y = 0; y < 16; ++y) put_bits(g, 0, y, 1, 1), put_bits(g, 15, y, 1, 1);
    // Two rows of hex digits: 2 and 2 in the plane 0, 3 and 3 above it.
    int per_row = cp > 0xFFFF ? 3 : 2;
    int digits = 2 * per_row;
    int x0 = per_row == 2 ? 4 : 2;
    for (int d = 0; d < digits; ++d) {
        // Takes the digits from the highest down: U+4E2D shows 4E over 2D, and U+1F600 shows 01F
        // over 600.
        unsigned v = (unsigned(cp) >> (4 * (digits - 1 - d))) & 15;
        int x = x0 + (d % per_row) * 4, y = d < per_row ? 3 : 9;
        for (int r = 0; r < 5; ++r) put_bits(g, x, y + r, mini_digits[v][r], 3);
    }
    return g;
}

bool load_hex_font(const std::string& path, WideFont& font, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open font " + path;
        return false;
    }
    std::vector<uint8_t> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read font " + path;
        return false;
    }
    return load_hex_font(path, std::move(text), font, error);
}

bool load_hex_font(const std::string& path, std::vector<uint8_t> text, WideFont& font, std::string& error) {
    // The pointer handed on shares ownership with the vector, so the text stays alive with the
    // font and is not copied again.
    auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(text));
    return load_hex_font(path, std::shared_ptr<const uint8_t>(owner, owner->data()), owner->size(), font, error);
}

// Every line is checked here, as a whole: a damaged font is refused when it
// is read, not when one of its glyphs is first drawn.
bool load_hex_font(const std::string& path, std::shared_ptr<const uint8_t> text, size_t size, WideFont& font,
                   std::string& error) {
    // The old contents go before anything is checked, so a failed load does not bring them back.
    // Look up glyphs only after a load has succeeded.
    font.hex_text.reset();
    font.hex_size = 0;
    font.hex_lines.clear();
    font.first_plane_line.assign(0x10000, 0);
    font.upper_line.clear();
    font.decoded.clear();
    font.combining_offset.clear();
    // HexLine keeps its offset into the text in 32 bits.
    if (size >= UINT32_MAX) {
        error = "the font " + path + " is too large";
        return false;
    }
    // Only an estimate: a usual narrow line is 38 bytes and a wide one 70.
    font.hex_lines.reserve(size / 40);
    const char* const base = reinterpret_cast<const char*>(text.get());
    const char* const end = base + size;
    int number = 0;
    for (const char* p = base; p < end;) {
        // The usual line, four digits, a colon and 32 or 64 digits, is told
        // by its shape without a search: none of its bytes is a line end.
        if (end - p > 69 && p[4] == ':' && (p[37] == '\n' || p[69] == '\n') && hex_value(p[0]) >= 0 &&
            hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0 && hex_value(p[3]) >= 0 && hex32(p + 5) &&
            (p[37] == '\n' || hex32(p + 37))) {
            // The digits start at byte 5, so the line end is at 37 after 32 digits or at 69 after
            // 64. Lines with a carriage return, and those too near the end of the text, take the
            // slower path below.
            ++number;
            const char32_t cp = char32_t(hex_digits(p, 4));
            const bool narrow = p[37] == '\n';
            font.hex_lines.push_back(WideFont::HexLine{cp, uint32_t(p + 5 - base), narrow});
            font.first_plane_line[cp] = uint32_t(font.hex_lines.size());
            p += narrow ? 38 : 70;
            continue;
        }
        const char* stop = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!stop) stop = end;
        const char* line = p;
        p = stop + 1;
        // Counted before blank and comment lines are skipped, so an error names the true line.
        ++number;
        const char* line_end = stop;
        if (line_end > line && line_end[-1] == '\r') --line_end;
        if (line_end == line || line[0] == '#') continue;
        const size_t length = size_t(line_end - line);
        const void* found = std::memchr(line, ':', length);
        const size_t colon = found ? size_t(static_cast<const char*>(found) - line) : length;
        const size_t digits = found ? length - colon - 1 : 0;
        bool ok = found && colon > 0 && colon <= 6 && (digits == 32 || digits == 64);
        for (size_t k = 0; ok && k < colon; ++k) ok = hex_value(line[k]) >= 0;
        const char* d = line + colon + 1;
        // hex32 reads a fixed 32 bytes, so the digit count has to be settled first.
        ok = ok && hex32(d) && (digits == 32 || hex32(d + 32));
        if (!ok) {
            error = path + ":" + std::to_string(number) + ": not a .hex font line";
            return false;
        }
        const char32_t cp = char32_t(hex_digits(line, colon));
        font.hex_lines.push_back(WideFont::HexLine{cp, uint32_t(d - base), digits == 32});
        // Taken after the push, which makes it the 1-based number that find() expects.
        const uint32_t index = uint32_t(font.hex_lines.size());
        if (cp < 0x10000) font.first_plane_line[cp] = index;
        else font.upper_line[cp] = index;   // a later line for the same character wins
    }
    // The lines hold offsets rather than pointers, so they stay right whoever owns the text.
    font.hex_text = std::move(text);
    font.hex_size = size;
    load_combining_offsets(path, font);
    return true;
}

}  // namespace quire
