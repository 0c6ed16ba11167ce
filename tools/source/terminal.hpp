// Terminal text: the attributes that SGR sequences (ESC [ ... m) and
// overstrike set, mapped onto the viewer's 16-colour palette and pen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/markup.hpp"

namespace quire {

// Colours are palette indices 0-15 (0 black, 1 blue, 2 green, 3 cyan,
// 4 red, 5 magenta, 6 brown, 7 light grey, 8-15 their bright forms);
// -1 is the terminal's default.
struct TerminalAttributes {
    int foreground = -1;
    int background = -1;
    bool bold = false;
    bool underline = false;
    bool reverse = false;
};

// What the viewer's markup can draw: background, text colour, underline.
using TerminalPen = format::Pen;

// Applies the parameters of one SGR sequence (the text between "ESC [" and
// "m"). Parameters with no counterpart here (italic, blink, faint, ...) are
// left out and named in `ignored`, one entry each ("3 (italic)").
void apply_sgr(TerminalAttributes& attributes, const std::string& parameters, std::vector<std::string>& ignored);

// The pen a character is drawn with, as a 16-colour terminal shows it:
// bold brightens a dark text colour, reverse swaps the two colours after
// that. Overstrike adds bold and underline of its own.
TerminalPen resolve_pen(const TerminalAttributes& attributes, bool overstrike_bold = false,
                        bool overstrike_underline = false);

// The markup that takes a line from pen `from` to pen `to` ("" when equal).
std::string pen_markup(const TerminalPen& from, const TerminalPen& to);

// The palette colour nearest to an RGB colour (256-colour and direct
// colour sequences).
int nearest_palette_colour(int r, int g, int b);

}  // namespace quire
