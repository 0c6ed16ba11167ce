/*
 * Puts a displayed line into visual order with FriBidi, working on whole tokens instead of a
 * string. order_line() sets the markup aside, gives FriBidi one character for each visible token,
 * and rebuilds the line from the index map that comes back. Pen markup is not moved but generated
 * anew, since a pen change that was right in logical order would colour the wrong tokens after
 * reordering.
 */
#include "tools/layout/bidi.hpp"

#include <fribidi.h>


namespace quire {

namespace {

// Deliberately broad: it also takes direction marks and embedding controls, and a false match
// costs only the full pass.
bool maybe_rtl(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
           (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x10800 && c <= 0x10FFF) ||
           (c >= 0x1E800 && c <= 0x1EFFF);
}

bool is_visible(const Token& t) { return t.kind != Tok::markup && t.kind != Tok::key; }

// Exactly one character for each token keeps FriBidi's indices equal to item indices. A token
// without a code point counts as 'x', a strong left-to-right letter.
char32_t bidi_char(const Token& t) {
    switch (t.kind) {
    case Tok::tab: return '\t';
    case Tok::sub: return ' ';
    case Tok::escape: return '~';
    default: return t.cp ? t.cp : 'x';
    }
}

// Markup that sets the pen, as opposed to sticky state and anchors.
bool pen_markup(const Token& t) {
    if (t.kind != Tok::markup || t.bytes.size() < 2) return false;
    char c = t.bytes[1];
    return c == 'u' || c == 'r' || c == 's' || c == 'b' || c == 't' || c == 'l';
}

}  // namespace

bool right_to_left_paragraph(const std::vector<Token>& tokens) {
    for (const Token& t : tokens) {
        if (!is_visible(t) || !t.cp) continue;
        FriBidiCharType type = fribidi_get_bidi_type(FriBidiChar(t.cp));
        if (type == FRIBIDI_TYPE_LTR) return false;
        if (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL) return true;
    }
    // Digits, spaces and punctuation alone decide nothing, so such a line is left to right.
    return false;
}

void order_line(std::vector<Token>& line, bool rtl_paragraph) {
    // Most lines have no character of a right-to-left script: one
    // comparison a token (the first of them stands at U+0590) says so.
    bool any = false;
    for (const Token& t : line)
        if (t.cp >= 0x0590 && is_visible(t) && maybe_rtl(t.cp)) {
            any = true;
            break;
        }
    if (!any) return;

    // The visible tokens in logical order, each with the pen it is drawn
    // with and the sticky markup and anchors that stand before it.
    struct Item {
        Token token;
        PenState pen;
        std::vector<Token> before;
    };
    std::vector<Item> items;
    std::vector<Token> pending, trailing;
    // Starts from the default pen, so a line must itself carry the markup that sets its pen, as
    // break_line() provides for continuations.
    PenState pen;
    for (Token& t : line) {
        if (t.kind == Tok::markup && pen_markup(t)) {
            apply_markup(pen, t.bytes.view());
        } else if (!is_visible(t)) {
            // Held for the next visible token, to travel with it wherever it is moved.
            pending.push_back(std::move(t));
        } else {
            items.push_back({std::move(t), pen, std::move(pending)});
            pending.clear();
        }
    }
    trailing = std::move(pending);

    const FriBidiStrIndex n = FriBidiStrIndex(items.size());
    std::vector<FriBidiChar> str(items.size());
    for (size_t k = 0; k < items.size(); ++k) str[k] = FriBidiChar(bidi_char(items[k].token));
    std::vector<FriBidiCharType> types(items.size());
    std::vector<FriBidiBracketType> brackets(items.size());
    std::vector<FriBidiLevel> levels(items.size());
    fribidi_get_bidi_types(str.data(), n, types.data());
    fribidi_get_bracket_types(str.data(), n, types.data(), brackets.data());
    FriBidiParType dir = rtl_paragraph ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &dir, levels.data())) return;
    std::vector<FriBidiStrIndex> map(items.size());
    // Starts as the identity and is permuted by FriBidi: map[v] becomes the logical index shown at
    // position v. In a left-to-right paragraph, 'a', alef, bet gives 0, 2, 1.
    for (size_t k = 0; k < items.size(); ++k) map[k] = FriBidiStrIndex(k);
    if (!fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), n, 0, dir, levels.data(), nullptr, map.data())) return;

    std::vector<Token> out;
    out.reserve(line.size() + 8);
    PenState drawn;
    for (FriBidiStrIndex v = 0; v < n; ++v) {
        Item& it = items[size_t(map[size_t(v)])];
        for (Token& t : it.before) out.push_back(std::move(t));
        for (Token& t : pen_change(drawn, it.pen)) out.push_back(std::move(t));
        drawn = it.pen;
        out.push_back(std::move(it.token));
    }
    for (Token& t : trailing) out.push_back(std::move(t));
    line = std::move(out);
}

}  // namespace quire
