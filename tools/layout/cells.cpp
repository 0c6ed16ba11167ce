#include "tools/layout/cells.hpp"

#include <utf8proc.h>

#include "format/markup.hpp"
#include "tools/layout/compose.hpp"
#include "tools/layout/shaping.hpp"

namespace quire {

Glyph char_glyph(const Token& t, const WideFont& font, int& width) {
    if (t.extra && t.extra->drawn) {
        width = 8;
        return t.extra->glyph;
    }
    return char_glyph(t.kind == Tok::escape ? U'~' : t.cp, font, width);
}

Glyph char_glyph(char32_t cp, const WideFont& font, int& width) {
    Glyph g{};
    width = 16;
    uint8_t code = narrow_code(cp);
    if (code && code != 0x09 && code != 0x1A) {
        const uint8_t* b = narrow_bitmap(code);
        for (int r = 0; r < 16; ++r) g[size_t(2 * r)] = b[r];
        width = 8;
    } else if (const uint8_t* face = face_bitmap(cp); face && cell_width(cp, font) == 8) {
        for (int r = 0; r < 16; ++r) g[size_t(2 * r)] = face[r];
        width = 8;
    } else if (const WideFont::Entry* e = font.find(cp)) {
        g = e->bitmap;
        width = e->half_width ? 8 : 16;
    } else {
        g = replacement_glyph(cp);
    }
    return g;
}

// `by_class`: pairs are made so that their letters share a class colour
// where a choice exists.
void fill_cells(std::vector<Token>& line, const WideFont& font, bool by_class);

Glyph cell_glyph(const Token& cell, const WideFont& font) {
    if (cell.extra) return cell.extra->glyph;
    int width;
    Glyph g = char_glyph(cell.cp, font, width);
    if (cell.pair == 0) return g;
    for (int row = 0; row < 16; ++row) g[size_t(2 * row + 1)] = 0;
    if (cell.pair != blank_half) {
        Glyph right = char_glyph(cell.pair, font, width);
        for (int row = 0; row < 16; ++row) g[size_t(2 * row + 1)] = right[size_t(2 * row)];
    }
    return g;
}

std::u32string cell_chars(const Token& cell) {
    if (cell.extra) return cell.extra->shown;
    std::u32string s(1, cell.cp);
    if (cell.pair && cell.pair != blank_half) s += cell.pair;
    return s;
}

namespace {

struct Slot {
    size_t token;
    PenState pen;
    bool joined_to_previous;   // nothing but markup between this slot and the one before
    bool taken = false;
};

bool same_pen(const PenState& a, const PenState& b) {
    return a.background == b.background && a.foreground == b.foreground && a.underline == b.underline &&
           a.double_width == b.double_width;
}

// A space drawn with another foreground looks the same.
bool looks_same_as_space(const PenState& space_pen, const PenState& pen) {
    return space_pen.background == pen.background && !space_pen.underline && !pen.underline &&
           space_pen.double_width == pen.double_width;
}

bool is_narrow_slot(const Token& t) { return t.kind == Tok::narrow || t.kind == Tok::escape; }

}  // namespace

namespace {

// A tilde drawn as text that reordering or pairing has put before the
// letters of a code ("~u", "~b3") would be read as that code: it is written
// as the escape instead (with the anchor guard the tokenizer gives "\~q").
void guard_tildes(std::vector<Token>& line) {
    auto byte_at = [&](size_t k, size_t skip) -> uint8_t {
        for (; k < line.size(); ++k) {
            const Token& t = line[k];
            size_t n = t.kind == Tok::cell ? 2 : t.bytes.size();
            if (skip < n) return t.kind == Tok::cell ? 0xA1 : uint8_t(t.bytes[skip]);
            skip -= n;
        }
        return 0;
    };
    auto guard_anchor = [&](size_t k) {
        line.insert(line.begin() + long(k) + 1, 2, make_token(Tok::markup, "~u"));
    };
    for (size_t k = 0; k < line.size(); ++k) {
        Token& t = line[k];
        // An escape whose guard reordering has folded into the pen.
        if (t.kind == Tok::escape) {
            if (byte_at(k + 1, 0) == 'q') {
                guard_anchor(k);
                k += 2;
            }
            continue;
        }
        if (t.kind != Tok::narrow || t.cp != '~') continue;
        uint8_t c1 = byte_at(k + 1, 0), c2 = byte_at(k + 1, 1);
        if (format::decode_markup(c1, c2).effect == format::MarkupEffect::text) continue;
        t.kind = Tok::escape;
        t.bytes = "\\~";
        if (c1 == 'q') {
            guard_anchor(k);
            k += 2;
        }
    }
}

}  // namespace

namespace {

// The colour the viewer's auto-colour gives a character of this class:
// digits, lower case, capitals, the rest (as render/ class_colour). Letters
// of scripts without case count as lower case, the colour of running text.
uint8_t class_colour_of(char32_t c) {
    if (c < 0x80) {
        if (c >= '0' && c <= '9') return 2;
        if (c >= 'a' && c <= 'z') return 3;
        if (c >= 'A' && c <= 'Z') return 6;
        return 5;
    }
    switch (utf8proc_category(utf8proc_int32_t(c))) {
    case UTF8PROC_CATEGORY_ND: return 2;
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_LM: return 3;
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LT: return 6;
    default: return 5;
    }
}

// The class colour of a pair cell: its letters' where they agree; else a
// letter's rather than a punctuation mark's; else that of the character
// outside the narrow font, which made the pair.
uint8_t pair_colour(const Token& cell) {
    if (cell.pair == 0) return class_colour_of(cell.cp);
    char32_t left = cell.cp, right = cell.pair == blank_half ? U' ' : cell.pair;
    if (left == ' ') return class_colour_of(right);
    if (right == ' ') return class_colour_of(left);
    uint8_t l = class_colour_of(left), r = class_colour_of(right);
    if (l == 5 || r == 5) return l == 5 ? r : l;
    return l == r || !narrow_code(left) ? l : r;
}

// How much is lost when a narrow-font character `t` goes into a pair with
// `partner`: a space or a character of the partner's class loses nothing,
// other letters and digits lose their class colour.
int pairing_cost(const Token& t, const Token& partner) {
    if (is_space(t) || class_colour_of(t.cp) == class_colour_of(partner.cp)) return 0;
    char32_t c = t.cp;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 2;
    return 1;
}

bool is_pair_cell(const Token& t) { return t.kind == Tok::cell && t.pair != 0; }

// A cell that auto-colour gives its letters' class colour: a pair cell, or
// a 16-pixel letter of a script whose clusters are otherwise set in 8-pixel
// halves (drawn from Unifont without the script's font), so that all of a
// word takes one colour.
bool takes_class_colour(const Token& t) {
    return is_pair_cell(t) || (t.kind == Tok::cell && t.pair == 0 && shaped_script(t.cp) != ShapedScript::none);
}

// Under auto-colour the viewer draws the narrow letters of the default pen
// in their class colours, but a glyph cell in the pen's own: each pair cell
// there gets its letters' class colour as markup, and the pen is set back
// before the next character it would colour.
void colour_pairs(std::vector<Token>& line) {
    bool any = false;
    for (const Token& t : line) any |= takes_class_colour(t);
    if (!any) return;
    std::vector<Token> out;
    out.reserve(line.size() + 4);
    PenState pen;
    uint8_t written = 0;   // the colour set here and in force, 0: none
    for (Token& t : line) {
        if (takes_class_colour(t) && pen.background == 0 && pen.foreground == 7) {
            uint8_t colour = pair_colour(t);
            // A backslash before markup would read as an escape.
            bool after_backslash = !out.empty() && out.back().kind == Tok::narrow && out.back().cp == '\\';
            if (colour != written && !after_backslash) {
                out.push_back(make_token(Tok::markup, std::string("~t") + char('0' + colour)));
                written = colour;
            }
            if (colour == written) {
                out.push_back(std::move(t));
                continue;
            }
        }
        // A space looks the same in any colour: the pen is set back after it.
        bool plain_space = is_space(t) && t.kind == Tok::narrow && !pen.underline;
        if (written && !plain_space) {
            out.push_back(make_token(Tok::markup, "~t7"));
            written = 0;
        }
        if (t.kind == Tok::markup) apply_markup(pen, t.bytes.view());
        out.push_back(std::move(t));
    }
    line = std::move(out);
}

}  // namespace

void make_cells(std::vector<Token>& line, const WideFont& font, bool auto_colour) {
    fill_cells(line, font, auto_colour);
    if (auto_colour) colour_pairs(line);
    guard_tildes(line);
}

void fill_cells(std::vector<Token>& line, const WideFont& font, bool by_class) {
    // A narrow backslash directly before markup would read as an escape:
    // it is drawn from a glyph instead.
    auto backslash_before_code = [&](size_t k) {
        return line[k].kind == Tok::narrow && line[k].cp == '\\' && k + 1 < line.size() &&
               !line[k + 1].bytes.empty() && line[k + 1].bytes[0] == '~';
    };
    // Most lines have nothing to put in cells: told without a table.
    bool cells = false;
    for (size_t k = 0; k < line.size() && !cells; ++k)
        cells = line[k].kind == Tok::half || line[k].kind == Tok::wide || backslash_before_code(k);
    if (!cells) return;
    std::vector<char> must_pair(line.size(), 0);
    for (size_t k = 0; k < line.size(); ++k)
        must_pair[k] = line[k].kind == Tok::half || backslash_before_code(k);
    bool halves = false;
    for (char m : must_pair) halves |= m != 0;
    if (!halves) {   // only 16-pixel characters: each a cell of its own
        for (Token& t : line) {
            if (t.kind != Tok::wide) continue;
            if (!t.marks().empty()) {
                auto extra = std::make_shared<TokenExtra>();
                int w;
                extra->glyph = char_glyph(t, font, w);
                extra->shown = std::u32string(1, t.cp) + t.marks();
                t.extra = std::move(extra);
            }
            t.kind = Tok::cell;
            t.pair = 0;
            t.bytes = TokenBytes();
        }
        return;
    }

    std::vector<Slot> slots;
    PenState pen;
    bool gap = true;
    for (size_t k = 0; k < line.size(); ++k) {
        const Token& t = line[k];
        switch (t.kind) {
        case Tok::markup: apply_markup(pen, t.bytes.view()); break;
        case Tok::key: break;
        case Tok::tab:
        case Tok::sub: gap = true; break;
        default:
            slots.push_back({k, pen, !gap});
            gap = false;
        }
    }

    // Pairs (left slot, right slot); right == SIZE_MAX: a blank right half.
    std::vector<std::pair<size_t, size_t>> pairs;
    auto can_join = [&](size_t run_slot, size_t other) {
        const Slot& o = slots[other];
        if (o.taken || must_pair[o.token] || !is_narrow_slot(line[o.token])) return false;
        const PenState& p = slots[run_slot].pen;
        return same_pen(o.pen, p) || (is_space(line[o.token]) && looks_same_as_space(o.pen, p));
    };
    size_t s = 0;
    while (s < slots.size()) {
        if (!must_pair[slots[s].token]) { ++s; continue; }
        size_t e = s + 1;   // the run of 8-pixel glyph characters [s, e)
        while (e < slots.size() && must_pair[slots[e].token] && slots[e].joined_to_previous &&
               same_pen(slots[e].pen, slots[s].pen))
            ++e;
        size_t first = s;
        if ((e - s) % 2 == 1) {
            bool left = s > 0 && slots[s].joined_to_previous && can_join(s, s - 1);
            bool right = e < slots.size() && slots[e].joined_to_previous && can_join(s, e);
            if (left && right)
                left = pairing_cost(line[slots[s - 1].token], line[slots[s].token]) <=
                       pairing_cost(line[slots[e].token], line[slots[e - 1].token]);
            if (left) {
                slots[s - 1].taken = true;
                pairs.push_back({s - 1, s});
                first = s + 1;
            } else if (right) {
                slots[e].taken = true;
            }
            for (size_t k = first; k + 1 < e; k += 2) pairs.push_back({k, k + 1});
            if (!left) pairs.push_back({e - 1, right ? e : SIZE_MAX});
            if (right) ++e;
        } else {
            // Under auto-colour an even run may pair its ends with its
            // neighbours instead, where that puts fewer letters of two
            // classes into one cell ("Ёлка," as " Ё", "лк", "а,").
            bool shift = false;
            if (by_class && s > 0 && e < slots.size() && slots[s].joined_to_previous && slots[e].joined_to_previous &&
                can_join(s, s - 1) && can_join(s, e)) {
                auto differ = [&](size_t a, size_t b) {
                    return class_colour_of(line[slots[a].token].cp) != class_colour_of(line[slots[b].token].cp);
                };
                int standard = 0, moved = 0;
                for (size_t k = s; k < e; k += 2) standard += differ(k, k + 1);
                moved += pairing_cost(line[slots[s - 1].token], line[slots[s].token]) > 0;
                moved += pairing_cost(line[slots[e].token], line[slots[e - 1].token]) > 0;
                for (size_t k = s + 1; k + 1 < e; k += 2) moved += differ(k, k + 1);
                shift = moved < standard;
            }
            if (shift) {
                slots[s - 1].taken = slots[e].taken = true;
                pairs.push_back({s - 1, s});
                for (size_t k = s + 1; k + 1 < e; k += 2) pairs.push_back({k, k + 1});
                pairs.push_back({e - 1, e});
                ++e;
            } else {
                for (size_t k = first; k < e; k += 2) pairs.push_back({k, k + 1});
            }
        }
        for (size_t k = s; k < e; ++k) slots[k].taken = true;
        s = e;
    }

    // Rebuild the line: a pair's cell stands where its left half stood; the
    // markup between the halves (it leaves the pen as it is) follows it.
    // Cells of characters are told by them alone; the glyph of one with a
    // shaped slice (or marks left unshaped) is drawn here.
    std::vector<char> role(line.size(), 0);   // 1: left half of a pair, 2: right half
    std::vector<size_t> right_of(line.size(), SIZE_MAX);
    for (auto [l, r] : pairs) {
        role[slots[l].token] = 1;
        if (r != SIZE_MAX) {
            role[slots[r].token] = 2;
            right_of[slots[l].token] = slots[r].token;
        }
    }
    auto half_char = [](const Token& t) { return t.kind == Tok::escape ? U'~' : t.cp; };
    auto drawn = [](const Token& t) { return t.extra && t.extra->drawn; };
    auto shown = [&](const Token& t) { return drawn(t) ? t.extra->shown : std::u32string(1, t.cp) + t.marks(); };
    std::vector<Token> out;
    out.reserve(line.size());
    for (size_t k = 0; k < line.size(); ++k) {
        Token& t = line[k];
        if (role[k] == 2) continue;
        if (role[k] == 0 && t.kind != Tok::wide) {
            out.push_back(std::move(t));
            continue;
        }
        Token c = std::move(t);
        const Token* right = right_of[k] != SIZE_MAX ? &line[right_of[k]] : nullptr;
        c.cp = half_char(c);
        c.pair = role[k] == 0 ? 0 : right ? half_char(*right) : blank_half;
        if (!c.marks().empty() || drawn(c) || (right && (!right->marks().empty() || drawn(*right)))) {
            auto extra = std::make_shared<TokenExtra>();
            int w;
            extra->glyph = char_glyph(c, font, w);
            for (int row = 0; row < 16; ++row) extra->glyph[size_t(2 * row + 1)] = 0;
            extra->shown = shown(c);
            if (right) {
                Glyph g = char_glyph(*right, font, w);
                for (int row = 0; row < 16; ++row) extra->glyph[size_t(2 * row + 1)] = g[size_t(2 * row)];
                extra->shown += shown(*right);
            }
            c.extra = std::move(extra);
        }
        c.kind = Tok::cell;
        c.bytes = TokenBytes();
        out.push_back(std::move(c));
    }
    line = std::move(out);
}

}  // namespace quire
