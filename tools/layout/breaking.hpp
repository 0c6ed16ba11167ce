// Breaking a line into lines that fit the screen: break opportunities by
// the Unicode line breaking algorithm, pen and sticky markup carried over
// to each continuation, and continuations indented like the line they
// continue.
#pragma once

#include <string>
#include <vector>

#include "tools/layout/tokens.hpp"

namespace quire {

struct BreakOptions {
    int width = screen_width;          // pixels a displayed line may take
    // Drawn at the start of every continuation line, before anything else
    // (a quotation bar, say). It is drawn with its own markup; the line's
    // pen is restored after it.
    std::vector<Token> continuation;
    // Continuation lines also take the first line's indentation: its
    // leading spaces and tabs, and a list marker ("- ", "* ", "+ ", "• ",
    // "1. ", "a) ") with the spaces after it.
    bool hanging_indent = true;
};

// Breaks one line of composed tokens (see compose.hpp) into displayed
// lines. Breaks fall where the line breaking algorithm allows one: between
// words, after a hyphen, between CJK characters but not before closing or
// after opening punctuation. A word longer than the line is broken at the
// last character that fits. Spaces, tabs and 1Ah at a break are dropped;
// the markup among them still takes effect. A displayed line can only be
// wider than `width` where a single character does not fit on a line of its
// own (tabs before it, a narrow width).
std::vector<std::vector<Token>> break_line(const std::vector<Token>& tokens, const BreakOptions& options = {});

// The indentation that continuation lines of this line take, in pixels
// (see BreakOptions::hanging_indent); 0 when it would leave less than half
// the width.
int hanging_indent(const std::vector<Token>& tokens, int width = screen_width);

// The first character of the block of a script that ICU breaks by
// dictionary (Thai, Lao, Burmese, Khmer), or 0 for any other character.
char32_t dictionary_script_start(char32_t c);

// Loads ICU's break dictionaries for the scripts of `letters` (see
// dictionary_script_start): loading one costs as much as breaking hundreds
// of lines, and once loaded it serves the breaker of every thread.
void load_break_dictionaries(const std::u32string& letters);

}  // namespace quire
