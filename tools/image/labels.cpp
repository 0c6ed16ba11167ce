/*
 * Turns label texts into the 16x16 bitmaps of the viewer's reserved glyphs. A LabelSet comes from
 * a built-in table or from parsing a file of numbered texts, and draw_reserved then renders it
 * with the narrow and wide fonts. Entry 0 has no text of its own, since its bitmap is drawn from
 * fixed art. Parsing records the source line of each text so that drawing can place its errors
 * there. Problems go to the shared Diagnostics, and parsing and drawing carry on after most of
 * them so that one run reports as many as it can.
 */
#include "tools/image/labels.hpp"

#include <fstream>
#include <sstream>

#include "tools/source/source.hpp"

namespace quire {

namespace {

// Texts are stored by position, so the list's order is the glyph numbering. At most
// reserved_glyphs entries may be given, as the index is not checked. The line numbers stay 0,
// which marks the set as built in.
LabelSet make_set(std::initializer_list<const char32_t*> texts) {
    LabelSet set;
    int i = 0;
    for (const char32_t* t : texts) set.text[size_t(i++)] = t;
    return set;
}

// A character's shape as rows of 16 pixels (bit 15 leftmost) and its width.
struct Shape {
    uint16_t rows[16] = {};
    int width = 8;
};

// Looks for a narrow glyph first and asks the wide font only when the character has no narrow
// code. False means a control character or one found in neither.
bool char_shape(char32_t cp, const WideFont& font, Shape& s) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (uint8_t code = narrow_code(cp); code && cp != '\t' && cp != 0x1A) {
        const uint8_t* b = narrow_bitmap(code);
        // The narrow font has one byte a row. Moving it to the high byte puts its leftmost pixel
        // at bit 15, as in a wide row, so 0x81 becomes 0x8100.
        for (int r = 0; r < 16; ++r) s.rows[r] = uint16_t(b[r] << 8);
        s.width = 8;
        return true;
    }
    const WideFont::Entry* e = font.find(cp);
    if (!e) return false;
    for (int r = 0; r < 16; ++r) {
        uint16_t row = uint16_t(e->bitmap[2 * r] << 8 | e->bitmap[2 * r + 1]);
        s.rows[r] = row;   // an 8-wide glyph already stands in the left half
    }
    s.width = e->half_width ? 8 : 16;
    return true;
}

}  // namespace

const LabelSet& english_labels() {
    // Glyphs 1-5 and 14 stand apart (a space between them): a letter-spaced
    // heading. 6 is shared by the position label and the ends of both
    // notices, so it stays blank.
    static const LabelSet set = make_set({
        U"",                                  // 0: the indicator, drawn separately
        U"K", U"E", U"Y", U"S", U":",         // 1-5: key-help heading
        U"", U"Ln",                           // 6-7: position label  "Ln: 42"
        U"La", U"st",                         // 8-9: total label     "Last: 1571"
        U"St", U"op", U"\u25B2", U"\u25BC",   // 10-13: "Stop ▲" / "Stop ▼"
        U"\u25BA",                            // 14: end of the heading
        U"\u2191", U"\u2193",                 // 15-16: Up, Down
    });
    return set;
}

const LabelSet& chinese_labels() {
    static const LabelSet set = make_set({
        U"",
        U"请", U"按", U"下", U"列", U"键",     // 请 按 下 列 键  ：
        U"行", U"号",                         // 行号: 42
        U"总", U"数",                         // 总数: 1571
        U"已", U"到", U"首", U"末",           // 已到首行 / 已到末行
        U"：",
        U"\u2191", U"\u2193",
    });
    return set;
}

// An empty text, a text of several characters and a single narrow character all give 0.
char32_t label_character(const std::u32string& text) {
    if (text.size() != 1) return 0;
    char32_t cp = text[0];
    return narrow_code(cp) ? 0 : cp;
}

// Accepted lines are written to the set at once, so after a false return it may be partly filled.
bool parse_labels(const std::string& file, const std::string& content, LabelSet& set, Diagnostics& diag) {
    // The Diagnostics may already hold errors from elsewhere, so success is judged by whether the
    // count grew.
    size_t errors = diag.error_count();
    std::vector<uint8_t> bytes(content.begin(), content.end());
    std::vector<SourceLine> lines;
    if (!read_source(file, bytes, lines, diag)) return false;
    std::array<bool, reserved_glyphs> given{};
    for (const SourceLine& line : lines) {
        std::u32string s;
        for (const auto& c : line.chars) s += c.cp;
        size_t k = 0;
        while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
        if (k == s.size() || s[k] == '#') continue;
        int n = 0;
        size_t digits = k;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9' && n < 100) n = n * 10 + int(s[k++] - '0');
        while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
        // The number stops growing at 100, which keeps it from overflowing. "100 =" gets as far as
        // the range check, while "1000 =" fails here because a digit stands where '=' should.
        if (k == digits || k >= s.size() || s[k] != '=') {
            diag.error(file, line.number, int(digits) + 1, "expected 'N = text' with a glyph number 1 to 16");
            continue;
        }
        if (n < 1 || n > 16) {
            diag.error(file, line.number, int(digits) + 1,
                       "glyph " + std::to_string(n) + " is not a label; labels are glyphs 1 to 16");
            continue;
        }
        ++k;
        // Further spaces are part of the label: "8 =  A" gives a space and an A, which is then
        // drawn as two parts.
        if (k < s.size() && s[k] == ' ') ++k;   // one space after '=' belongs to the syntax
        // The first text given for a glyph stands.
        if (given[size_t(n)]) {
            diag.error(file, line.number, int(digits) + 1, "glyph " + std::to_string(n) + " is given twice");
            continue;
        }
        given[size_t(n)] = true;
        set.text[size_t(n)] = s.substr(k);
        set.line[size_t(n)] = line.number;
    }
    // A separate flag is needed because an empty text is a valid label, so emptiness cannot show
    // that a line is missing.
    for (int n = 1; n <= 16; ++n)
        if (!given[size_t(n)])
            diag.error(file, 0, 0, "label glyph " + std::to_string(n) + " is missing (write '" +
                                       std::to_string(n) + " =' for a blank one)");
    return diag.error_count() == errors;
}

bool load_labels(const std::string& name, LabelSet& set, Diagnostics& diag) {
    // The two built-in names win over files of the same name.
    if (name == "en") { set = english_labels(); return true; }
    if (name == "zh") { set = chinese_labels(); return true; }
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        diag.error(name, 0, 0, "cannot read the label file (or give --labels en or --labels zh)");
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return parse_labels(name, ss.str(), set, diag);
}

Glyph indicator_glyph() {
    // A page with a folded top-right corner.
    static const char* const art[16] = {
        "................",
        "................",
        "...########.....",
        "...#......##....",
        "...#......#.#...",
        "...#......####..",
        "...#.........#..",
        "...#.######..#..",
        "...#.........#..",
        "...#.######..#..",
        "...#.........#..",
        "...#.######..#..",
        "...#.........#..",
        "...###########..",
        "................",
        "................",
    };
    Glyph g{};
    // Each row takes two bytes, leftmost pixel in the top bit. Row 2, column 3 sets bit 0x10 of
    // byte 4.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            if (art[r][c] == '#') g[size_t(2 * r + c / 8)] |= uint8_t(0x80 >> (c % 8));
    return g;
}

// A label that fails is reported and skipped, leaving its entry in the output as the caller passed
// it, so the array is complete only when the result is true.
bool draw_reserved(const LabelSet& set, const WideFont& font, std::array<Glyph, reserved_glyphs>& out,
                   const std::string& file, Diagnostics& diag) {
    size_t errors = diag.error_count();
    out[0] = indicator_glyph();
    for (int n = 1; n < reserved_glyphs; ++n) {
        const std::u32string& text = set.text[size_t(n)];
        Glyph g{};
        std::string label = "label glyph " + std::to_string(n);
        int at = set.line[size_t(n)], col = at ? 1 : 0;
        if (text.size() == 1) {
            // One character: exactly as the document draws it, so that the
            // document may share this code.
            Shape s;
            if (!char_shape(text[0], font, s)) {
                diag.error(file, at, col, label + ": the font has no " + describe_char(text[0]));
                continue;
            }
            for (int r = 0; r < 16; ++r) {
                // An 8-wide shape is centred by moving it 4 columns right: 0xFF00 becomes 0x0FF0,
                // columns 4 to 11.
                uint16_t row = s.width == 8 ? uint16_t(s.rows[r] >> 4) : s.rows[r];
                g[size_t(2 * r)] = uint8_t(row >> 8);
                g[size_t(2 * r + 1)] = uint8_t(row);
            }
            out[size_t(n)] = g;
            continue;
        }
        // Several characters: each trimmed to its inked columns, one blank
        // column between them, a space 3 columns wide, centred as a whole.
        std::vector<std::pair<Shape, std::pair<int, int>>> parts;   // shape, [first, last] column
        int width = 0;
        bool ok = true;
        for (char32_t cp : text) {
            Shape s;
            if (cp == ' ') {
                // The empty range 0 to -1 marks a space for the drawing loop below.
                parts.push_back({s, {0, -1}});
                width += 3;
                continue;
            }
            if (!char_shape(cp, font, s)) {
                diag.error(file, at, col, label + ": the font has no " + describe_char(cp));
                ok = false;
                break;
            }
            int first = 16, last = -1;
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c)
                    if (s.rows[r] & (0x8000 >> c)) { first = std::min(first, c); last = std::max(last, c); }
            // Unlike a typed space, it also gets the blank column that separates it from the part
            // before.
            if (last < 0) { first = 0; last = 2; }   // a blank character: a space
            if (!parts.empty()) width += 1;
            width += last - first + 1;
            parts.push_back({s, {first, last}});
        }
        if (!ok) continue;
        // The limit also protects the drawing below, where a pixel at column 16 would land in the
        // next row's bytes.
        if (width > 16) {
            diag.error(file, at, col, label + " '" + [&] { std::string u; for (char32_t c : text) append_utf8(u, c); return u; }() +
                                       "' is " + std::to_string(width) +
                                       " pixels wide; a label glyph holds 16 (about two narrow characters or one wide one)");
            continue;
        }
        // Two parts 5 and 4 columns wide make 10 with the gap, so they start at column 3 and take
        // 3-7 and 9-12. With an odd remainder the spare column falls on the right.
        int x = (16 - width) / 2;
        bool firstpart = true;
        // The steps of x must match the way the width was summed above, or the label would be off
        // centre or run past column 15. An empty text has no parts and leaves the glyph blank.
        for (auto& [s, range] : parts) {
            if (range.second < range.first) { x += 3; firstpart = false; continue; }
            if (!firstpart) x += 1;
            firstpart = false;
            for (int r = 0; r < 16; ++r) {
                for (int c = range.first; c <= range.second; ++c) {
                    if (!(s.rows[r] & (0x8000 >> c))) continue;
                    int px = x + c - range.first;
                    g[size_t(2 * r + px / 8)] |= uint8_t(0x80 >> (px % 8));
                }
            }
            x += range.second - range.first + 1;
        }
        out[size_t(n)] = g;
    }
    return diag.error_count() == errors;
}

}  // namespace quire
