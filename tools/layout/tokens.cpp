/*
 * Turns a source line into tokens holding the bytes of the image, and measures such tokens by
 * walking them with a pen. The tokenizer settles what a backslash, a tilde or a plain character
 * becomes, from left to right, reporting to diag what cannot be used and leaving it out of the
 * result. The two measuring functions both step through advance() in the header, which comes back
 * here for the effect of a tilde code, so pen and x change in one place. Widths depend on the
 * codes before them, so a walk has to begin at the start of the line.
 */
#include "tools/layout/tokens.hpp"

#include <array>
#include <cstdio>

#include "format/markup.hpp"
#include "tools/font/font.hpp"

namespace quire {

// The static empty string gives a token without extra something that outlives the call to refer
// to.
const std::u32string& Token::marks() const {
    static const std::u32string none;
    return extra ? extra->marks : none;
}

namespace {

// Gives -1 for anything but a hex digit, including the 0 that tokenize reads past the end of a
// line, so a cut-off \xH fails the digit test without a check of its own.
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
    // The cast below keeps only the low byte: without this test U+0175 would become 75h and pass
    // for the letter u.
    if (c1 > 0x7F) return 0;
    format::Markup code = format::decode_markup(uint8_t(c1), c2 <= 0x7F ? uint8_t(c2) : 0);
    // The decoded length leaves the tilde out, hence the 1 added: 3 in all for a code with a
    // parameter, 2 for one without.
    return code.length ? code.length + 1 : 0;
}

// Leaves missing, pair and extra as they are, so t must be a fresh token.
void set(Token& t, Tok kind, std::string_view bytes, char32_t cp, int line, int column) {
    t.kind = kind;
    t.bytes = TokenBytes(bytes);
    t.cp = cp;
    t.line = line;
    t.column = column;
}

Token make(Tok kind, std::string_view bytes, char32_t cp, int line, int column) {
    Token t;
    set(t, kind, bytes, cp, line, column);
    return t;
}

// The same, made in place at the end of `out`.
void add(std::vector<Token>& out, Tok kind, std::string_view bytes, char32_t cp, int line, int column) {
    set(out.emplace_back(), kind, bytes, cp, line, column);
}

}  // namespace

std::vector<Token> tokenize(const SourceLine& line, const std::string& file, Diagnostics& diag) {
    // The narrow font's codes of ASCII, looked up once: the most asked.
    static const std::array<uint8_t, 0x80> ascii_codes = [] {
        // A code of 0 means the narrow font has no such character, which sends it on to the wide
        // branch below.
        std::array<uint8_t, 0x80> codes{};
        for (char32_t c = 0; c < 0x80; ++c) codes[c] = narrow_code(c);
        return codes;
    }();
    std::vector<Token> out;
    out.reserve(line.chars.size());
    const auto& s = line.chars;
    // Reads as 0 past the end, so the escapes below can look five characters ahead without bounds
    // tests.
    auto at = [&](size_t k) -> char32_t { return k < s.size() ? s[k].cp : 0; };
    size_t i = 0;
    while (i < s.size()) {
        char32_t c = s[i].cp;
        int col = s[i].column;
        if (c == '\\') {
            // A backslash before anything but a tilde is text and uses up itself alone. Two
            // backslashes and a tilde thus give a drawn backslash, then a drawn tilde.
            if (at(i + 1) == '~') {
                add(out, Tok::escape, "\\~", '~', line.number, col);
                i += 2;
                // The viewer's line index reads "~q" even behind the
                // backslash and would take the next byte as an anchor: a
                // pair of underline toggles keeps the tilde and the q apart.
                if (at(i) == 'q') {
                    // The toggles cancel out, so the pen is unchanged after them; the q is left
                    // for the next round as an ordinary character.
                    add(out, Tok::markup, "~u", 0, line.number, col);
                    add(out, Tok::markup, "~u", 0, line.number, col);
                }
            } else {
                add(out, Tok::narrow, "\\", '\\', line.number, col);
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
                    // The code's letter was the last character, so stopping here loses nothing
                    // more of the line.
                    break;
                }
                int xcol = s[i + 2].column;
                int value = -1;
                // Counts source characters, not image bytes: 3 for a plain byte, 4 for a doubled
                // backslash, 6 for \xHH. "~k\x1B" uses 6 characters, gives 1 * 16 + 11 = 27, and
                // still makes a token of 3 bytes.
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
                        // Skips the tilde, the letter and the backslash; whatever follows is read
                        // as text.
                        i += 3;
                        continue;
                    }
                    if (value == 0x00 || value == 0x0A || value == 0x0D) {
                        char msg[200];
                        std::snprintf(msg, sizeof msg,
                                      "%s byte %02Xh cannot be used: 00h ends the document text and "
                                      "0Ah/0Dh end a line in it; choose another byte", what, value);
                        diag.error(file, line.number, xcol, msg);
                        // Steps over the whole escape, so that its digits do not turn up as text.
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
                add(out, Tok::key, bytes, 0, line.number, col);
                i += used;
                continue;
            }
            int len = markup_length(c1, c2);
            // When no code fits, the tilde alone is used up and drawn, and the characters after it
            // are read afresh.
            if (len > 0 && i + size_t(len) <= s.size()) {
                std::string bytes = "~";
                bytes += char(c1);
                // With a length of 2, c2 is not part of the code and waits for the next round: in
                // "~u3" the 3 is text.
                if (len == 3) bytes += char(c2);
                add(out, Tok::markup, bytes, 0, line.number, col);
                i += size_t(len);
            } else {
                add(out, Tok::narrow, "~", '~', line.number, col);
                i += 1;
            }
            continue;
        }
        // Tab and 1Ah are let through because they have tokens of their own. A refused character
        // adds no token, but the step at the end of the loop still passes it.
        if ((c < 0x20 && c != '\t' && c != 0x1A) || c == 0x7F) {
            diag.error(file, line.number, col,
                       "control character " + describe_char(c) +
                           " cannot be shown; use the symbol itself (e.g. \xE2\x98\xBA for 01h)");
        } else if (c == '\t') {
            add(out, Tok::tab, "\t", c, line.number, col);
        } else if (c == 0x1A) {
            add(out, Tok::sub, "\x1A", c, line.number, col);
        } else if (uint8_t n = c < 0x80 ? ascii_codes[c] : narrow_code(c)) {
            // The view points at n, which ends with this branch; TokenBytes copies the byte before
            // that.
            add(out, Tok::narrow, std::string_view(reinterpret_cast<const char*>(&n), 1), c, line.number, col);
        } else {
            add(out, Tok::wide, "", c, line.number, col);
        }
        ++i;
    }
    return out;
}

// Expects the tilde in b[0] and the letter in b[1]; a code without a parameter is decoded with 0
// in its place.
void apply_markup(PenState& pen, std::string_view b) {
    if (b.size() < 2) return;
    format::Markup code = format::decode_markup(uint8_t(b[1]), b.size() > 2 ? uint8_t(b[2]) : 0);
    switch (code.effect) {
    case format::MarkupEffect::underline: pen.underline ^= 1; break;
    // Swaps the colours in force, so a second reverse restores them, and a foreground code after a
    // reverse sets the swapped one.
    case format::MarkupEffect::reverse: std::swap(pen.background, pen.foreground); break;
    // Underline and double width stay as they were.
    case format::MarkupEffect::plain_colours: pen.background = 0; pen.foreground = 7; break;
    case format::MarkupEffect::double_width: pen.double_width = code.value; break;
    case format::MarkupEffect::background: pen.background = code.value; break;
    case format::MarkupEffect::foreground: pen.foreground = code.value; break;
    default: break;   // "~a", "~c", keys: state outside the pen
    }
}


// Spans match tokens by index. Extent follows x only at drawn tokens: "A" and then 1Ah end at x =
// 16 with an extent of 8, while a trailing space, being drawn, does count.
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

// Repeats layout's walk without storing spans; one Span serves throughout because advance sets all
// its fields. A change to how extent is taken must be made in both.
int drawn_extent(const std::vector<Token>& tokens) {
    PenState pen;
    int x = 0, extent = 0;
    Span sp;
    for (const Token& t : tokens) {
        advance(t, pen, x, sp);
        if (sp.drawn) extent = x;
    }
    return extent;
}

Token make_token(Tok kind, std::string_view bytes, char32_t cp) { return make(kind, bytes, cp, 0, 0); }

std::vector<Token> pen_change(const PenState& from, const PenState& to) {
    std::vector<Token> out;
    auto add = [&](std::string b) { out.push_back(make(Tok::markup, std::move(b), 0, 0, 0)); };
    format::pen_change(from, to, false, [&](const char* code, int length) { add(std::string(code, size_t(length))); });
    // Double width belongs to PenState and not to format::Pen, so the call above cannot see it and
    // its code is added here.
    if (from.double_width != to.double_width) add(to.double_width ? "~l1" : "~l0");
    return out;
}

}  // namespace quire
