/*
 * Turns the parameter text of terminal colour sequences into attributes, and those into the pen
 * and markup the viewer draws with. The state between sequences is the caller's
 * TerminalAttributes, which apply_sgr edits in place, so sequences have to be applied in the order
 * they occur. resolve_pen reads that state without changing it, and pen_markup writes the step
 * between two resolved pens. Colours beyond the 16 ANSI ones are matched to the palette by
 * distance.
 */
#include "tools/source/terminal.hpp"

#include <cstdlib>

#include "format/colours.hpp"

namespace quire {

namespace {

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white)
// to the palette's (black, blue, green, cyan, red, magenta, brown, grey).
constexpr int ansi_to_palette[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A colour of the 256-colour set: 0-15 the ANSI ones, a 6x6x6 cube, 24 greys.
int colour_256(int n) {
    if (n < 8) return ansi_to_palette[n];
    if (n < 16) return ansi_to_palette[n - 8] + 8;
    if (n < 232) {
        static const int level[6] = {0, 95, 135, 175, 215, 255};
        // After the 16 is taken off, the index is 36 * red + 6 * green + blue, each 0 to 5: 196
        // becomes 180, levels 5, 0, 0, so RGB 255, 0, 0.
        n -= 16;
        return nearest_palette_colour(level[n / 36], level[n / 6 % 6], level[n % 6]);
    }
    // Greys run from 8 (index 232) to 238 (index 255) in steps of 10.
    int grey = 8 + 10 * (n - 232);
    return nearest_palette_colour(grey, grey, grey);
}

const char* attribute_name(int p) {
    switch (p) {
    case 2: return "faint";
    case 3: return "italic";
    case 5: case 6: return "blink";
    case 8: return "concealed";
    case 9: return "crossed out";
    case 51: case 52: return "framed";
    case 53: return "overlined";
    default: return p >= 10 && p <= 20 ? "font" : "unknown";
    }
}

}  // namespace

int nearest_palette_colour(int r, int g, int b) {
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < format::colour_count; ++i) {
        const format::Rgb& c = format::standard_colours[i];
        long dr = r - c.r, dg = g - c.g, db = b - c.b;
        long d = dr * dr + dg * dg + db * db;
        // A negative best_distance means nothing is chosen yet; the strict comparison lets the
        // lower index win a tie.
        if (best_distance < 0 || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

void apply_sgr(TerminalAttributes& a, const std::string& parameters, std::vector<std::string>& ignored) {
    // Parameters are separated by ';'; "38:5:n" style sub-parameters are
    // read like "38;5;n".
    std::vector<int> p;
    std::string number;
    bool any = false;
    for (size_t i = 0; i <= parameters.size(); ++i) {
        // One step past the end acts as a final ';', so the last parameter is stored by the same
        // branch as the others.
        char c = i < parameters.size() ? parameters[i] : ';';
        if (c == ';' || c == ':') {
            // An empty parameter counts as 0, so an empty sequence is a reset. Six characters at
            // most reach atoi, which keeps the number within int.
            p.push_back(number.empty() ? 0 : std::atoi(number.substr(0, 6).c_str()));
            number.clear();
            any = true;
        } else {
            number += c;
        }
    }
    if (!any) p.push_back(0);
    for (size_t i = 0; i < p.size(); ++i) {
        int v = p[i];
        // Parameters act from left to right on the same state: "1;0;4" leaves underline alone, as
        // the 0 clears the bold before it.
        if (v == 0) a = TerminalAttributes{};
        else if (v == 1) a.bold = true;
        else if (v == 4 || v == 21) a.underline = true;
        else if (v == 7) a.reverse = true;
        else if (v == 22) a.bold = false;
        else if (v == 24) a.underline = false;
        else if (v == 27) a.reverse = false;
        else if (v == 23 || v == 25 || v == 28 || v == 29 || v == 54 || v == 55) {
            // the end of an attribute that is not drawn: nothing to undo
        } else if (v >= 30 && v <= 37) a.foreground = ansi_to_palette[v - 30];
        else if (v == 39) a.foreground = -1;
        else if (v >= 40 && v <= 47) a.background = ansi_to_palette[v - 40];
        else if (v == 49) a.background = -1;
        else if (v >= 90 && v <= 97) a.foreground = ansi_to_palette[v - 90] + 8;
        else if (v >= 100 && v <= 107) a.background = ansi_to_palette[v - 100] + 8;
        else if (v == 38 || v == 48) {
            int colour = -2;
            if (i + 2 < p.size() && p[i + 1] == 5) {
                // The mask keeps the index within 0 to 255, the range colour_256 can look up.
                colour = colour_256(p[i + 2] & 255);
                i += 2;
            } else if (i + 4 < p.size() && p[i + 1] == 2) {
                colour = nearest_palette_colour(p[i + 2], p[i + 3], p[i + 4]);
                i += 4;
            } else {
                ignored.push_back(std::to_string(v) + " (a colour without its value)");
                // Parameters before this one stay applied; the rest of the sequence is dropped.
                break;   // what follows cannot be told apart from its arguments
            }
            (v == 38 ? a.foreground : a.background) = colour;
        } else {
            ignored.push_back(std::to_string(v) + " (" + attribute_name(v) + ")");
        }
    }
}

TerminalPen resolve_pen(const TerminalAttributes& a, bool overstrike_bold, bool overstrike_underline) {
    int fg = a.foreground < 0 ? format::default_foreground : a.foreground;
    int bg = a.background < 0 ? format::default_background : a.background;
    // Also brightens a default text colour, if that is a dark one. With text 4 on 1, bold and
    // reverse, the text becomes 12 first, so the swap gives 1 on 12.
    if ((a.bold || overstrike_bold) && fg < 8) fg += 8;
    if (a.reverse) {
        int t = fg;
        fg = bg;
        bg = t;
    }
    TerminalPen pen;
    pen.foreground = uint8_t(fg);
    pen.background = uint8_t(bg);
    pen.underline = a.underline || overstrike_underline ? 1 : 0;
    return pen;
}

std::string pen_markup(const TerminalPen& from, const TerminalPen& to) {
    std::string s;
    format::pen_change(from, to, true, [&](const char* code, int length) { s.append(code, size_t(length)); });
    return s;
}

}  // namespace quire
