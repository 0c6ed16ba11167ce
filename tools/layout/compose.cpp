#include "tools/layout/compose.hpp"

#include <utf8proc.h>

#include <cstdlib>

#include "tools/source/source.hpp"

namespace quire {

bool is_zero_width(char32_t cp) {
    if (cp > 0x10FFFF) return false;
    return utf8proc_get_property(utf8proc_int32_t(cp))->ignorable;
}

bool is_combining_mark(char32_t cp, const WideFont& font) {
    if (cp > 0x10FFFF) return false;
    if (font.combining_offset.count(cp)) return true;
    utf8proc_category_t c = utf8proc_category(utf8proc_int32_t(cp));
    return c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_ME;
}

int cell_width(char32_t cp, const WideFont& font) {
    if (cp == '\t' || cp == 0x1A || is_zero_width(cp) || is_combining_mark(cp, font)) return 0;
    if (narrow_code(cp)) return 8;
    const WideFont::Entry* e = font.find(cp);
    return (e && e->half_width) || (!e && face_bitmap(cp)) ? 8 : 16;
}

namespace {

bool is_char(const Token& t) { return t.kind == Tok::narrow || t.kind == Tok::wide || t.kind == Tok::half; }

// A character that composition leaves as it is, alone or beside any
// other such character: no decomposition, not a mark, not a conjoining
// jamo, not one that draws nothing.
bool simple_char(char32_t cp, const WideFont& font) {
    if (cp < 0x80) return true;
    if (cp > 0x10FFFF || (cp >= 0x1100 && cp < 0x1200) || (cp >= 0xA960 && cp < 0xA980) || (cp >= 0xD7B0 && cp < 0xD800))
        return false;
    const utf8proc_property_t* p = utf8proc_get_property(utf8proc_int32_t(cp));
    // Only a canonical decomposition matters to NFC: the compatibility
    // forms (CJK's fullwidth punctuation among them) stay as they are.
    if ((p->decomp_seqindex != UINT16_MAX && p->decomp_type == 0) || p->ignorable || p->combining_class != 0)
        return false;
    if (p->category == UTF8PROC_CATEGORY_MN || p->category == UTF8PROC_CATEGORY_MC || p->category == UTF8PROC_CATEGORY_ME)
        return false;
    return !font.combining_offset.count(cp);
}

// NFC leaves it alone when it stands by itself.
bool stable_alone(char32_t cp, const WideFont& font) {
    if (cp < 0x300) return true;
    const utf8proc_property_t* p = utf8proc_get_property(utf8proc_int32_t(cp));
    return (p->decomp_seqindex == UINT16_MAX || p->decomp_type != 0) && !(cp >= 0x1100 && cp < 0x1200) &&
           !font.combining_offset.count(cp);
}

// The rest of retype for a character the narrow font lacks (the token's
// bytes already empty): a 16-pixel glyph, or an 8-pixel one.
void retype_beyond_narrow(Token& t, const WideFont& font) {
    const WideFont::Entry* e = font.find(t.cp);
    if (face_bitmap(t.cp) && (!e || e->half_width)) {   // drawn in the narrow font's face
        t.kind = Tok::half;
        return;
    }
    t.missing = !e;
    t.kind = e && e->half_width ? Tok::half : Tok::wide;
}

}  // namespace

void retype(Token& t, const WideFont& font) {
    t.missing = false;
    bool marks = !t.marks().empty();
    uint8_t code = narrow_code(t.cp);
    if (code && !marks && t.cp != '\t' && t.cp != 0x1A) {
        t.kind = Tok::narrow;
        t.bytes = TokenBytes(char(code));
        return;
    }
    t.bytes = TokenBytes();
    if (code) {   // a narrow-font character with marks on it: an 8-pixel glyph
        t.kind = Tok::half;
        return;
    }
    retype_beyond_narrow(t, font);
}

namespace {

void set_marks(Token& t, std::u32string marks) {
    if (marks.empty()) return;
    auto extra = std::make_shared<TokenExtra>();
    extra->marks = std::move(marks);
    t.extra = std::move(extra);
}

std::u32string nfc(const std::u32string& s) {
    std::string u;
    for (char32_t c : s) append_utf8(u, c);
    utf8proc_uint8_t* out = nullptr;
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(u.data()), utf8proc_ssize_t(u.size()),
                                      &out, utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0) return s;
    std::u32string r;
    utf8proc_ssize_t i = 0;
    while (i < n) {
        utf8proc_int32_t c;
        utf8proc_ssize_t len = utf8proc_iterate(out + i, n - i, &c);
        if (len <= 0) break;
        r += char32_t(c);
        i += len;
    }
    std::free(out);
    return r;
}

// Appends the characters of one grapheme cluster (already in NFC) as tokens.
void emit_cluster(const std::u32string& chars, const Token& first, std::vector<Token>& out, const WideFont& font) {
    bool have_base = false;
    std::u32string marks;   // of the last base, set on it once complete
    for (char32_t c : chars) {
        if (is_zero_width(c)) continue;
        if (have_base && is_combining_mark(c, font)) {
            marks += c;
            continue;
        }
        if (have_base) set_marks(out.back(), std::move(marks));
        marks.clear();
        Token t = first;
        t.cp = c;
        t.extra.reset();
        out.push_back(std::move(t));
        have_base = true;
    }
    if (have_base) set_marks(out.back(), std::move(marks));
}

}  // namespace

namespace {

// One past the last token of the grapheme cluster that starts at `i`: a
// run of characters that UAX #29 does not break.
size_t cluster_end(const std::vector<Token>& tokens, size_t i) {
    size_t j = i + 1;
    utf8proc_int32_t state = 0;
    while (j < tokens.size() && is_char(tokens[j]) &&
           !utf8proc_grapheme_break_stateful(utf8proc_int32_t(tokens[j - 1].cp), utf8proc_int32_t(tokens[j].cp),
                                             &state))
        ++j;
    return j;
}

}  // namespace

std::vector<EmojiSequence> emoji_sequences(const std::vector<Token>& tokens) {
    std::vector<EmojiSequence> found;
    auto pictographic = [](char32_t c) {
        return c <= 0x10FFFF &&
               utf8proc_get_property(utf8proc_int32_t(c))->boundclass == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC;
    };
    auto regional = [](char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; };
    size_t i = 0;
    while (i < tokens.size()) {
        // Every pictograph lies from U+00A9 to U+3299 or beyond U+1EFFF.
        const char32_t c = tokens[i].cp;
        if (!is_char(tokens[i]) || c < 0xA9 || (c > 0x3299 && c < 0x1F000) || !(pictographic(c) || regional(c))) {
            ++i;
            continue;
        }
        const size_t j = cluster_end(tokens, i);
        bool one_picture = false;
        for (size_t k = i + 1; k < j && !one_picture; ++k) {
            char32_t c = tokens[k].cp, before = tokens[k - 1].cp;
            one_picture = (before == 0x200D && pictographic(c)) || (regional(before) && regional(c)) ||
                          (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
        }
        if (one_picture) {
            std::u32string chars;
            for (size_t k = i; k < j; ++k) chars += tokens[k].cp;
            found.push_back({i, std::move(chars)});
        }
        i = j;
    }
    return found;
}

void compose(std::vector<Token>& tokens, const WideFont& font) {
    // Most lines hold no character that composition changes.
    bool simple = true;
    for (const Token& t : tokens)
        if (is_char(t) && (t.cp == 0xAD || !simple_char(t.cp, font))) {
            simple = false;
            break;
        }
    if (simple) {
        // As the tokenizer made them: a wide token is a character without
        // marks that the narrow font lacks.
        for (Token& t : tokens) {
            if (t.kind == Tok::wide && !t.extra) {
                t.missing = false;
                retype_beyond_narrow(t, font);
            } else if (is_char(t) && !(t.kind == Tok::narrow && t.cp < 0x80)) {
                retype(t, font);
            }
        }
        return;
    }
    std::vector<Token> out;
    out.reserve(tokens.size());
    size_t i = 0;
    while (i < tokens.size()) {
        if (!is_char(tokens[i])) {
            out.push_back(std::move(tokens[i++]));
            continue;
        }
        // One grapheme cluster: composition and marks never reach past it.
        const size_t j = cluster_end(tokens, i);
        size_t first = out.size();
        if (j == i + 1 && stable_alone(tokens[i].cp, font)) {
            if (!is_zero_width(tokens[i].cp)) out.push_back(std::move(tokens[i]));
        } else {
            std::u32string chars;
            for (size_t k = i; k < j; ++k) chars += tokens[k].cp;
            emit_cluster(nfc(chars), tokens[i], out, font);
        }
        for (size_t k = first; k < out.size(); ++k) retype(out[k], font);
        i = j;
    }
    tokens = std::move(out);
}

}  // namespace quire
