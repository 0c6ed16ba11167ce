#include "tools/layout/breaking.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>
#include <string>

namespace quire {

namespace {

bool is_whitespace(const Token& t) { return is_space(t) || t.kind == Tok::tab || t.kind == Tok::sub; }

bool is_visible(const Token& t) { return t.kind != Tok::markup && t.kind != Tok::key; }

// The character a visible token stands for in the breaking algorithm.
char32_t break_char(const Token& t) {
    switch (t.kind) {
    case Tok::tab: return '\t';
    case Tok::sub: return ' ';
    case Tok::escape: return '~';
    default: return t.cp ? t.cp : 0x4E00;   // a cell of two: a CJK letter (breaks either side)
    }
}

// ICU's line break iterator: UAX #14, with dictionaries for the scripts
// written without spaces (Thai, Lao, Khmer, Burmese). One per thread, made
// once: making one loads its rules.
icu::BreakIterator* line_breaker() {
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) b.reset();
        return b;
    }();
    return breaker.get();
}

// c in UTF-16, as icu::UnicodeString::append does it (nothing beyond U+10FFFF).
void append_utf16(std::u16string& text, char32_t c) {
    if (c <= 0xFFFF) {
        text.push_back(char16_t(c));
    } else if (c <= 0x10FFFF) {
        text.push_back(char16_t(U16_LEAD(c)));
        text.push_back(char16_t(U16_TRAIL(c)));
    }
}

size_t utf16_length(char32_t c) { return c <= 0xFFFF ? 1 : c <= 0x10FFFF ? 2 : 0; }

// allowed[k]: a line may break after token k (before the next visible one).
std::vector<char> break_opportunities(const std::vector<Token>& tokens) {
    // Gathered in a plain string, which the breaker reads in place: a
    // UnicodeString appended to a character at a time cost more than the
    // breaking.
    std::u16string text;
    text.reserve(tokens.size() + 16);
    for (const Token& t : tokens) {
        if (!is_visible(t)) continue;
        append_utf16(text, break_char(t));
        if (t.extra)
            for (char32_t m : t.extra->marks) append_utf16(text, m);
    }
    std::vector<char> allowed(tokens.size(), 0);
    icu::BreakIterator* breaker = line_breaker();
    if (!breaker || text.empty()) return allowed;
    const icu::UnicodeString view(false, text.data(), int32_t(text.size()));
    breaker->setText(view);
    // The boundaries come in order: each is matched to the visible token
    // whose characters end there, if one does (not one inside a token).
    size_t k = 0, end = 0, owner = SIZE_MAX;   // `end`: the offset past token `owner`
    for (int32_t b = breaker->next(); b != icu::BreakIterator::DONE && b < view.length(); b = breaker->next()) {
        while (end < size_t(b) && k < tokens.size()) {
            const Token& t = tokens[k];
            if (is_visible(t)) {
                end += utf16_length(break_char(t));
                if (t.extra)
                    for (char32_t m : t.extra->marks) end += utf16_length(m);
                owner = k;
            }
            ++k;
        }
        if (end == size_t(b) && owner != SIZE_MAX) allowed[owner] = 1;
    }
    return allowed;
}

}  // namespace

char32_t dictionary_script_start(char32_t c) {
    static const char32_t blocks[][2] = {{0x0E00, 0x0E7F}, {0x0E80, 0x0EFF}, {0x1000, 0x109F}, {0x1780, 0x17FF}};
    for (const auto& b : blocks)   // Thai, Lao, Myanmar, Khmer
        if (c >= b[0] && c <= b[1]) return b[0];
    return 0;
}

void load_break_dictionaries(const std::u32string& letters) {
    icu::BreakIterator* breaker = line_breaker();
    if (!breaker || letters.empty()) return;
    // Two of the script's first consonant (a run of one letter, or of a
    // vowel sign, is never looked up), a space between scripts.
    std::u16string text;
    for (char32_t c : letters) {
        const char32_t consonant = dictionary_script_start(c) + 1;
        append_utf16(text, consonant);
        append_utf16(text, consonant);
        text += u' ';
    }
    const icu::UnicodeString view(false, text.data(), int32_t(text.size()));
    breaker->setText(view);
    while (breaker->next() != icu::BreakIterator::DONE) {
    }
}

namespace {

bool is_list_marker(const std::vector<Token>& t, size_t i, size_t& after) {
    auto ch = [&](size_t k) -> char32_t { return k < t.size() && (t[k].kind == Tok::narrow || t[k].kind == Tok::half || t[k].kind == Tok::wide) ? t[k].cp : 0; };
    char32_t c = ch(i);
    size_t j = i;
    if (c == '-' || c == '*' || c == '+' || c == U'•' || c == U'◦' || c == U'‣' || c == U'–' || c == U'·') {
        j = i + 1;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        bool digits = c >= '0' && c <= '9';
        j = i + 1;
        while (digits && j < i + 4 && ch(j) >= '0' && ch(j) <= '9') ++j;
        if (ch(j) != '.' && ch(j) != ')') return false;
        ++j;
    } else {
        return false;
    }
    if (j >= t.size() || !is_space(t[j])) return false;
    while (j < t.size() && is_space(t[j])) ++j;
    after = j;
    return true;
}

}  // namespace

int hanging_indent(const std::vector<Token>& tokens, int width) {
    PenState pen;
    int x = 0;
    Span sp;
    size_t i = 0;
    while (i < tokens.size() && (is_whitespace(tokens[i]) || !is_visible(tokens[i]))) advance(tokens[i++], pen, x, sp);
    size_t after;
    if (i < tokens.size() && is_list_marker(tokens, i, after))
        while (i < after) advance(tokens[i++], pen, x, sp);
    if (i >= tokens.size()) return 0;   // nothing after the indentation
    return x <= width / 2 ? x : 0;
}

namespace {

// Drops the whitespace that would stand past the edge (it only shows as
// background).
std::vector<Token> trimmed(std::vector<Token> line, int width) {
    PenState pen;
    int x = 0;
    Span sp;
    size_t kept = 0;
    for (size_t k = 0; k < line.size(); ++k) {
        advance(line[k], pen, x, sp);
        if (is_whitespace(line[k]) && sp.x1 > width) continue;
        if (kept != k) line[kept] = std::move(line[k]);
        ++kept;
    }
    line.resize(kept);
    return line;
}

}  // namespace

std::vector<std::vector<Token>> break_line(const std::vector<Token>& tokens, const BreakOptions& options) {
    std::vector<std::vector<Token>> lines;
    const int width = options.width;
    {
        // Most lines fit as they are.
        PenState pen;
        int x = 0;
        Span sp;
        bool over = false;
        for (const Token& t : tokens) {
            advance(t, pen, x, sp);
            if (sp.x1 > width && (sp.drawn || is_whitespace(t))) {
                over = true;
                break;
            }
        }
        if (!over) {
            lines.push_back(tokens);
            return lines;
        }
    }
    std::vector<char> allowed = break_opportunities(tokens);

    // What every continuation line starts with, and the pen after it.
    std::vector<Token> head = options.continuation;
    PenState head_pen;
    {
        int x = 0;
        Span sp;
        for (const Token& t : head) advance(t, head_pen, x, sp);
        int indent = options.hanging_indent ? hanging_indent(tokens, width) : 0;
        if (x + indent > width / 2) indent = 0;
        if (indent) {
            // The indentation is drawn with the plain pen, whatever the head left.
            for (Token& t : pen_change(head_pen, PenState{})) head.push_back(std::move(t));
            for (int k = 0; k < indent / 8; ++k) head.push_back(make_token(Tok::narrow, " ", ' '));
            head_pen = PenState{};
        }
    }

    std::vector<Token> lead;   // what precedes tokens[start] on this line
    size_t start = 0;
    for (;;) {
        PenState pen;
        int x = 0;
        Span sp;
        for (const Token& t : lead) advance(t, pen, x, sp);

        size_t visible_end = start;        // just after the last visible token
        PenState pen_at_visible_end = pen;
        int x_at_visible_end = x;
        size_t run_start = SIZE_MAX;       // first whitespace of the run ending at visible_end
        PenState pen_at_run_start;
        int x_at_run_start = 0;
        size_t prev_visible = SIZE_MAX;
        bool drawn_on_line = false;
        // The last break found: this line takes [start, cut), the next
        // resumes at `resume`; between them whitespace (dropped) and markup
        // (carried over).
        bool have_break = false, breaking = false;
        size_t cut = 0, resume = 0;
        PenState pen_at_cut;
        int x_at_cut = 0;   // where the line ends: past the width, whitespace there is trimmed
        for (size_t i = start; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            PenState before = pen;
            const int x_before = x;
            advance(t, pen, x, sp);
            if (!is_visible(t)) continue;
            if (is_whitespace(t)) {
                if (run_start == SIZE_MAX) {
                    run_start = i;
                    pen_at_run_start = before;
                    x_at_run_start = x_before;
                }
                visible_end = i + 1;
                pen_at_visible_end = pen;
                x_at_visible_end = x;
                prev_visible = i;
                continue;
            }
            bool after_space = run_start != SIZE_MAX;
            size_t c_cut = after_space ? run_start : visible_end;
            PenState c_pen = after_space ? pen_at_run_start : pen_at_visible_end;
            const int c_x = after_space ? x_at_run_start : x_at_visible_end;
            if (drawn_on_line && allowed[prev_visible]) {
                have_break = true;
                cut = c_cut;
                resume = visible_end;
                pen_at_cut = c_pen;
                x_at_cut = c_x;
            }
            if (sp.x1 > width) {
                if (have_break) {
                    breaking = true;
                } else if (drawn_on_line) {   // no break opportunity fits: inside the word
                    breaking = true;
                    cut = c_cut;
                    resume = visible_end;
                    pen_at_cut = c_pen;
                    x_at_cut = c_x;
                } else if (visible_end > start) {   // only whitespace before: it stays, trimmed
                    breaking = true;
                    cut = resume = visible_end;
                    pen_at_cut = pen_at_visible_end;
                    x_at_cut = x_at_visible_end;
                }
                // Otherwise the character does not fit even alone: it stays.
                if (breaking) break;
            }
            run_start = SIZE_MAX;
            drawn_on_line = true;
            prev_visible = i;
            visible_end = i + 1;
            pen_at_visible_end = pen;
        }
        std::vector<Token> line = std::move(lead);
        if (!breaking) {
            line.insert(line.end(), tokens.begin() + long(start), tokens.end());
            lines.push_back(x > width ? trimmed(std::move(line), width) : std::move(line));
            return lines;
        }
        line.insert(line.end(), tokens.begin() + long(start), tokens.begin() + long(cut));
        lines.push_back(x_at_cut > width ? trimmed(std::move(line), width) : std::move(line));
        lead = head;
        for (Token& t : pen_change(head_pen, pen_at_cut)) lead.push_back(std::move(t));
        for (size_t k = cut; k < resume; ++k)
            if (!is_visible(tokens[k])) lead.push_back(tokens[k]);
        start = resume;
    }
}

}  // namespace quire
