// A source line as the viewer's line renderer will see it: tokens with the
// bytes they become, their drawn widths, and line wrapping at 640 pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quire/diag.hpp"
#include "tools/quire/source.hpp"

namespace quire {

constexpr int screen_width = 640;

enum class Tok : uint8_t {
    narrow,   // one single-byte character
    wide,     // one double-byte character; its code is given out later
    tab,      // 09h
    sub,      // 1Ah: advances 8 pixels, draws nothing
    escape,   // "\~": a drawn tilde
    markup,   // a tilde code that draws nothing ("~u", "~b3", ...)
    key,      // "~q" X or "~k" X
};

struct Token {
    Tok kind;
    std::string bytes;    // the image bytes (wide: filled when codes are given out)
    char32_t cp = 0;      // narrow and wide: the character
    int line = 0;         // source position; 0 for markup added by wrapping
    int column = 0;
};

struct PenState {
    uint8_t background = 0;
    uint8_t foreground = 7;
    uint8_t underline = 0;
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

// Applies one markup code's effect on the pen (bytes as in the image).
void apply_markup(PenState& pen, const std::string& bytes);

// Breaks a line that draws past 640 pixels: at the last run of spaces that
// fits, at a character boundary next to a wide character (not before a
// closing or after an opening punctuation mark), or, with neither, at the
// last character that fits. Each continuation starts with the markup that
// restores the pen, underline and double width that were in force.
std::vector<std::vector<Token>> wrap_line(const std::vector<Token>& tokens);

bool closing_punctuation(char32_t cp);
bool opening_punctuation(char32_t cp);

}  // namespace quire
