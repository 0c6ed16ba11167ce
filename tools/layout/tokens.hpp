// A source line as the viewer's line renderer will see it: tokens with the
// bytes they become and their drawn widths. The stages after this one
// (compose.hpp, breaking.hpp, bidi.hpp, cells.hpp) work on these tokens.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format/image.hpp"
#include "format/markup.hpp"
#include "tools/font/font.hpp"
#include "tools/io/diagnostics.hpp"
#include "tools/source/source.hpp"

namespace quire {

constexpr int screen_width = 640;

enum class Tok : uint8_t {
    narrow,   // one single-byte character
    wide,     // a character drawn from a 16-pixel glyph
    half,     // a character drawn from an 8-pixel glyph: half of a pair cell
    cell,     // one double-byte code (see cell_glyph), given a code last
    tab,      // 09h
    sub,      // 1Ah: advances 8 pixels, draws nothing
    escape,   // "\~": a drawn tilde
    markup,   // a tilde code that draws nothing ("~u", "~b3", ...)
    key,      // "~q" X or "~k" X
};

// The image bytes of one token: at most 5 (a key code with its byte is 3).
class TokenBytes {
public:
    TokenBytes() = default;
    TokenBytes(const std::string& s) { assign(s.data(), s.size()); }
    explicit TokenBytes(std::string_view s) { assign(s.data(), s.size()); }
    TokenBytes(const char* s) { assign(s, std::char_traits<char>::length(s)); }
    TokenBytes(std::initializer_list<char> s) { assign(s.begin(), s.size()); }
    explicit TokenBytes(char c) : n_(1) { b_[0] = c; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    char operator[](size_t i) const { return b_[i]; }
    std::string_view view() const { return {b_, n_}; }
    operator std::string_view() const { return view(); }
    bool operator==(std::string_view o) const { return view() == o; }

private:
    void assign(const char* s, size_t n) {
        n_ = uint8_t(n < sizeof b_ ? n : sizeof b_);
        for (size_t i = 0; i < n_; ++i) b_[i] = s[i];
    }
    char b_[5] = {};
    uint8_t n_ = 0;
};

constexpr char32_t blank_half = 0x110000;

// What few tokens carry besides their character.
struct TokenExtra {
    std::u32string marks;   // combining marks on the character (shaping draws them)
    Glyph glyph{};          // a cell of shaped slices: the bitmap
    std::u32string shown;   // a cell of shaped slices: the characters it draws
    // An 8-pixel slice of a shaped cluster: `glyph` holds its own bitmap (left
    // half) and `shown` the cluster's characters (empty past its first slice).
    bool drawn = false;
};

struct Token {
    Tok kind;
    TokenBytes bytes;     // the image bytes (cell: filled when codes are given out)
    bool missing = false; // no font has the character: drawn as a replacement
    char32_t cp = 0;      // narrow, wide, half: the character; cell: its (left) character
    // cell: the character in its right half, blank_half for none, 0 for a
    // 16-pixel character alone.
    char32_t pair = 0;
    int line = 0;         // source position; 0 for markup added by wrapping
    int column = 0;
    std::shared_ptr<const TokenExtra> extra;   // null: no marks, no glyph

    const std::u32string& marks() const;
};

// The pen and the line's double width ("~l0", "~l1").
struct PenState : format::Pen {
    uint8_t double_width = 0;
};

struct Span {
    int x0 = 0, x1 = 0;   // pixels covered by the token (x1 = x after it)
    bool drawn = false;   // the token puts a cell on the screen
    PenState after;       // pen and double width once the token is read
};

// Splits a source line by the renderer's rules. Problems (a key byte that
// is not ASCII, "~q"/"~k" with nothing after it) go to diag.
std::vector<Token> tokenize(const SourceLine& line, const std::string& file, Diagnostics& diag);

// Pixel positions exactly as the line renderer advances x; extent is the
// right edge of the last drawn cell (0 for a line that draws nothing).
std::vector<Span> layout(const std::vector<Token>& tokens, int& extent);

// The right edge of the last drawn cell, as layout() gives it.
int drawn_extent(const std::vector<Token>& tokens);


// Applies one markup code's effect on the pen (bytes as in the image).
void apply_markup(PenState& pen, std::string_view bytes);

// One step of the renderer's walk: the token's span from x, and x and the
// pen after it (inline: every stage measures with it).
inline void advance(const Token& t, PenState& pen, int& x, Span& sp) {
    sp.x0 = x;
    sp.drawn = false;
    switch (t.kind) {
    case Tok::narrow:
    case Tok::half:
    case Tok::escape: x += pen.double_width ? 16 : 8; sp.drawn = true; break;
    case Tok::wide:
    case Tok::cell: x += pen.double_width ? 32 : 16; sp.drawn = true; break;
    // A line being measured for breaking may run far past 16 bits.
    case Tok::tab: x = x < 32000 ? format::next_tab_stop(int16_t(x)) : (x / 64 + 1) * 64; break;
    case Tok::sub: x += 8; break;
    case Tok::markup: apply_markup(pen, t.bytes.view()); break;
    case Tok::key: break;
    }
    sp.x1 = x;
    sp.after = pen;
}

inline bool is_space(const Token& t) { return t.kind == Tok::narrow && t.cp == ' '; }
// A token of the given kind at no source position (markup the layout adds).
Token make_token(Tok kind, std::string_view bytes, char32_t cp = 0);
// Markup that takes a line from pen `from` to pen `to`.
std::vector<Token> pen_change(const PenState& from, const PenState& to);

}  // namespace quire
