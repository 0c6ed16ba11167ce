#include "tools/quire/text.hpp"

#include <cstdio>

#include "format/markup.hpp"
#include "tools/quire/font.hpp"

namespace quire {

namespace {

int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

// The length of a tilde code that draws nothing, tilde included, or 0 when
// the renderer would draw the tilde as text. c1, c2 are 0 past the line end;
// no character beyond ASCII is a code's letter or parameter.
int markup_length(char32_t c1, char32_t c2) {
    if (c1 > 0x7F) return 0;
    format::Markup code = format::decode_markup(uint8_t(c1), c2 <= 0x7F ? uint8_t(c2) : 0);
    return code.length ? code.length + 1 : 0;
}

Token make(Tok kind, std::string bytes, char32_t cp, int line, int column) {
    Token t;
    t.kind = kind;
    t.bytes = std::move(bytes);
    t.cp = cp;
    t.line = line;
    t.column = column;
    return t;
}

}  // namespace

std::vector<Token> tokenize(const SourceLine& line, const std::string& file, Diagnostics& diag) {
    std::vector<Token> out;
    const auto& s = line.chars;
    auto at = [&](size_t k) -> char32_t { return k < s.size() ? s[k].cp : 0; };
    size_t i = 0;
    while (i < s.size()) {
        char32_t c = s[i].cp;
        int col = s[i].column;
        if (c == '\\') {
            if (at(i + 1) == '~') {
                out.push_back(make(Tok::escape, "\\~", '~', line.number, col));
                i += 2;
                // The viewer's line index reads "~q" even behind the
                // backslash and would take the next byte as an anchor: a
                // pair of underline toggles keeps the tilde and the q apart.
                if (at(i) == 'q') {
                    out.push_back(make(Tok::markup, "~u", 0, line.number, col));
                    out.push_back(make(Tok::markup, "~u", 0, line.number, col));
                }
            } else {
                out.push_back(make(Tok::narrow, "\\", '\\', line.number, col));
                i += 1;
            }
            continue;
        }
        if (c == '~') {
            char32_t c1 = at(i + 1), c2 = at(i + 2);
            if (c1 == 'q' || c1 == 'k') {
                const char* what = c1 == 'q' ? "anchor" : "key";
                std::string code = c1 == 'q' ? "~q" : "~k";
                if (i + 2 >= s.size()) {
                    diag.error(file, line.number, col,
                               code + " at the end of a line needs its " + what +
                                   " byte after it (write e.g. " + code + "1)");
                    break;
                }
                int xcol = s[i + 2].column;
                int value = -1;
                size_t used = 3;
                if (c2 == '\\') {
                    char32_t c3 = at(i + 3);
                    if (c3 == '\\') {
                        value = '\\';
                        used = 4;
                    } else if (c3 == 'x' && hex_value(at(i + 4)) >= 0 && hex_value(at(i + 5)) >= 0) {
                        value = hex_value(at(i + 4)) * 16 + hex_value(at(i + 5));
                        used = 6;
                    } else {
                        diag.error(file, line.number, xcol,
                                   "after " + code + " a backslash starts a byte escape: write " + code +
                                       "\\\\ for the backslash key or " + code + "\\xHH for byte HH");
                        i += 3;
                        continue;
                    }
                    if (value == 0x00 || value == 0x0A || value == 0x0D) {
                        char msg[200];
                        std::snprintf(msg, sizeof msg,
                                      "%s byte %02Xh cannot be used: 00h ends the document text and "
                                      "0Ah/0Dh end a line in it; choose another byte", what, value);
                        diag.error(file, line.number, xcol, msg);
                        i += used;
                        continue;
                    }
                } else if (c2 >= 0x80) {
                    diag.error(file, line.number, xcol,
                               "the " + std::string(what) + " byte after " + code + " must be an ASCII character, not " +
                                   describe_char(c2) + "; write " + code + "\\xHH for a byte value HH");
                    i += 3;
                    continue;
                } else {
                    value = int(c2);
                }
                std::string bytes = code;
                bytes += char(value);
                out.push_back(make(Tok::key, bytes, 0, line.number, col));
                i += used;
                continue;
            }
            int len = markup_length(c1, c2);
            if (len > 0 && i + size_t(len) <= s.size()) {
                std::string bytes = "~";
                bytes += char(c1);
                if (len == 3) bytes += char(c2);
                out.push_back(make(Tok::markup, bytes, 0, line.number, col));
                i += size_t(len);
            } else {
                out.push_back(make(Tok::narrow, "~", '~', line.number, col));
                i += 1;
            }
            continue;
        }
        if ((c < 0x20 && c != '\t' && c != 0x1A) || c == 0x7F) {
            diag.error(file, line.number, col,
                       "control character " + describe_char(c) +
                           " cannot be shown; use the symbol itself (e.g. \xE2\x98\xBA for 01h)");
        } else if (c == '\t') {
            out.push_back(make(Tok::tab, "\t", c, line.number, col));
        } else if (c == 0x1A) {
            out.push_back(make(Tok::sub, "\x1A", c, line.number, col));
        } else if (uint8_t n = narrow_code(c)) {
            out.push_back(make(Tok::narrow, std::string(1, char(n)), c, line.number, col));
        } else {
            out.push_back(make(Tok::wide, "", c, line.number, col));
        }
        ++i;
    }
    return out;
}

void apply_markup(PenState& pen, const std::string& b) {
    if (b.size() < 2) return;
    format::Markup code = format::decode_markup(uint8_t(b[1]), b.size() > 2 ? uint8_t(b[2]) : 0);
    switch (code.effect) {
    case format::MarkupEffect::underline: pen.underline ^= 1; break;
    case format::MarkupEffect::reverse: std::swap(pen.background, pen.foreground); break;
    case format::MarkupEffect::plain_colours: pen.background = 0; pen.foreground = 7; break;
    case format::MarkupEffect::double_width: pen.double_width = code.value; break;
    case format::MarkupEffect::background: pen.background = code.value; break;
    case format::MarkupEffect::foreground: pen.foreground = code.value; break;
    default: break;   // "~a", "~c", keys: state outside the pen
    }
}

namespace {

// One step of the renderer's walk.
void advance(const Token& t, PenState& pen, int& x, Span& sp) {
    sp.x0 = x;
    sp.drawn = false;
    switch (t.kind) {
    case Tok::narrow:
    case Tok::escape: x += pen.double_width ? 16 : 8; sp.drawn = true; break;
    case Tok::wide: x += pen.double_width ? 32 : 16; sp.drawn = true; break;
    case Tok::tab: x = format::next_tab_stop(int16_t(x)); break;
    case Tok::sub: x += 8; break;
    case Tok::markup: apply_markup(pen, t.bytes); break;
    case Tok::key: break;
    }
    sp.x1 = x;
    sp.after = pen;
}

}  // namespace

std::vector<Span> layout(const std::vector<Token>& tokens, int& extent) {
    std::vector<Span> spans(tokens.size());
    PenState pen;
    int x = 0;
    extent = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        advance(tokens[i], pen, x, spans[i]);
        if (spans[i].drawn) extent = x;
    }
    return spans;
}

bool closing_punctuation(char32_t cp) {
    static const char32_t set[] = U"，。、）」』】》〉〕〗〙〛！？；：”’…‥·・ー～,.!?;:)]}%\"'－．｝］｠";
    for (char32_t c : set) if (c && c == cp) return true;
    return false;
}

bool opening_punctuation(char32_t cp) {
    static const char32_t set[] = U"（「『【《〈〔〖〘〚“‘([{｛［｟";
    for (char32_t c : set) if (c && c == cp) return true;
    return false;
}

namespace {

// Markup that brings a fresh line to the given pen.
std::vector<Token> pen_prefix(const PenState& pen) {
    static const char hex[] = "0123456789abcdef";
    std::vector<Token> out;
    auto add = [&](std::string b) { out.push_back(make(Tok::markup, std::move(b), 0, 0, 0)); };
    if (pen.background != 0) add(std::string("~b") + hex[pen.background & 15]);
    if (pen.foreground != 7) add(std::string("~t") + hex[pen.foreground & 15]);
    if (pen.underline) add("~u");
    if (pen.double_width) add("~l1");
    return out;
}

bool is_space(const Token& t) { return t.kind == Tok::narrow && t.cp == ' '; }

}  // namespace

std::vector<std::vector<Token>> wrap_line(const std::vector<Token>& input) {
    std::vector<std::vector<Token>> lines;
    std::vector<Token> prefix;   // the pen markup that starts a continuation
    size_t start = 0;            // the next input token not yet placed on a line
    for (;;) {
        // The window: the prefix, then input tokens up to the first cell
        // that passes the edge, the spaces and markup after it, and one more.
        std::vector<Token> window = prefix;
        PenState pen;
        int x = 0;
        Span sp;
        for (const Token& t : window) advance(t, pen, x, sp);
        size_t i = start;
        bool over = false;
        while (i < input.size() && !over) {
            advance(input[i], pen, x, sp);
            window.push_back(input[i++]);
            over = sp.drawn && x > screen_width;
        }
        if (!over) {
            lines.push_back(std::move(window));
            return lines;
        }
        while (i < input.size() && (is_space(input[i]) || input[i].kind == Tok::markup)) window.push_back(input[i++]);
        if (i < input.size()) window.push_back(input[i]);

        int extent;
        std::vector<Span> spans = layout(window, extent);
        // The right edge of what is drawn before token k.
        std::vector<int> drawn_before(window.size() + 1, 0);
        for (size_t k = 0; k < window.size(); ++k)
            drawn_before[k + 1] = spans[k].drawn ? spans[k].x1 : drawn_before[k];

        size_t cut = 0, resume = 0;   // first line [0, cut), next line from resume
        int prev_drawn = -1;
        for (size_t k = 0; k < window.size(); ++k) {
            if (!spans[k].drawn) continue;
            bool fits = drawn_before[k] <= screen_width && drawn_before[k] > 0;
            if (fits && is_space(window[k]) && (prev_drawn < 0 || !is_space(window[size_t(prev_drawn)]))) {
                size_t j = k;
                while (j < window.size() && (is_space(window[j]) || window[j].kind == Tok::markup)) ++j;
                // At the end of the line the spaces past the edge are dropped.
                cut = k;
                resume = j;
            } else if (fits && prev_drawn >= 0) {
                const Token& a = window[size_t(prev_drawn)];
                const Token& b = window[k];
                bool cjk = (a.kind == Tok::wide || b.kind == Tok::wide) && !is_space(a) && !is_space(b);
                // Markup and anchors between the two go down with the character after them.
                if (cjk && !closing_punctuation(b.cp) && !opening_punctuation(a.cp)) cut = resume = size_t(prev_drawn) + 1;
            }
            prev_drawn = int(k);
        }
        if (cut == 0) {
            // No space and no wide-character boundary fits: break inside the word.
            int last = -1;
            for (size_t k = 0; k < window.size(); ++k) {
                if (!spans[k].drawn) continue;
                if (last >= 0 && drawn_before[k] <= screen_width) cut = resume = size_t(last) + 1;
                last = int(k);
            }
        }
        if (cut == 0) {   // nothing drawn fits before the edge (only tabs): leave it to the caller
            window.insert(window.end(), input.begin() + long(i < input.size() ? i + 1 : i), input.end());
            lines.push_back(std::move(window));
            return lines;
        }
        if (resume == window.size()) {
            // Only spaces and markup after the break: nothing to carry over,
            // but a sticky "~a" or "~c" among them must stay.
            std::vector<Token> first(window.begin(), window.begin() + long(cut));
            for (size_t k = cut; k < resume; ++k)
                if (window[k].kind == Tok::markup) first.push_back(window[k]);
            lines.push_back(std::move(first));
            return lines;
        }
        // Markup inside a dropped run of spaces still takes effect.
        std::vector<Token> next = pen_prefix(spans[resume - 1].after);
        for (size_t k = cut; k < resume; ++k)
            if (window[k].kind == Tok::markup && window[k].bytes.size() >= 2 &&
                (window[k].bytes[1] == 'a' || window[k].bytes[1] == 'c'))
                next.push_back(window[k]);
        start += resume - prefix.size();
        window.resize(cut);
        lines.push_back(std::move(window));
        prefix = std::move(next);
    }
}

}  // namespace quire
