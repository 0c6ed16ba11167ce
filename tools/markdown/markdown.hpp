// Markdown sources: md4c's events become quire markup lines (the same
// markup a writer would type), with the hints that laying them out needs;
// the theme that gives each Markdown element its colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/io/diagnostics.hpp"
#include "tools/layout/shaping.hpp"
#include "tools/layout/tokens.hpp"

namespace quire {

// The colours of one element. A colour of -1 leaves the one in force.
struct Style {
    int text = -1;
    int background = -1;
    bool underline = false;
};

enum class Element : uint8_t {
    body, heading1, heading2, heading3, heading4, contents_title, contents_key, strong, emphasis, code,
    strike, link, link_number, quote_bar, list_marker, rule, table_border, table_header, html, image, count
};

struct Theme {
    Style style[size_t(Element::count)];
    const Style& operator[](Element e) const { return style[size_t(e)]; }
    Style& operator[](Element e) { return style[size_t(e)]; }
};

// The built-in theme; its table is data/markdown-theme.txt.
Theme default_theme();
const char* element_name(Element e);

// Reads a theme file: lines "ELEMENT TEXT BACKGROUND [u]" over the built-in
// theme, '-' for a colour left as it is, '#' to the end of a line a comment.
bool load_theme(const std::string& path, Theme& theme, Diagnostics& diag);
// The same for a theme file's text already read; `name` is used in messages.
bool parse_theme(const std::string& name, const std::string& text, Theme& theme, Diagnostics& diag);

struct MarkdownOptions {
    Theme theme = default_theme();
    bool contents = true;   // the contents page with its hot keys
    bool auto_colour = false;   // the viewer's automatic letter colours left on
    std::string encoding;   // the source's encoding; empty: UTF-8
    const WideFont* font = nullptr;   // for measuring as the layout will (tables, code, headings)
};

// Where a character of a markup line came from in the Markdown source.
struct SourcePlace {
    int line = 0;
    int column = 0;   // 0: markup made up here, placed at its line
};

// Characters from `first` on (up to the next run) came from the source
// from `place` on, one column each; with column 0, all are made up there.
struct SourceRun {
    uint32_t first = 0;
    SourcePlace place;
};

// One line of quire markup and how to lay it out.
struct MarkupLine {
    std::string text;                   // quire markup, UTF-8
    std::vector<SourceRun> origin;      // where its characters came from, by runs
    int line = 1;                       // the source line it stands for
    bool keep = false;                  // laid out already: never broken
    bool fill = false;                  // padded to the screen's edge in the pen at its end (bars)
    std::string continuation;           // markup that starts every wrapped continuation line

    SourcePlace place(size_t character) const;
    // The same, `after` being the first run that starts past the character.
    SourcePlace place_in(std::vector<SourceRun>::const_iterator after, size_t character) const {
        if (after == origin.begin()) return {line, 0};
        const SourceRun& r = after[-1];
        SourcePlace p = r.place;
        if (p.column) p.column += int(character - r.first);
        return p;
    }
    // Made-up markup (ASCII) put before the line, or its first n characters taken away.
    void prepend(const std::string& markup);
    void drop_front(size_t n);
};

// The places of a line's characters asked for in order: each run is found
// by walking on from the last one (from the start again for a character
// before the last asked for).
class PlaceWalk {
public:
    explicit PlaceWalk(const MarkupLine& line) : line_(line), after_(line.origin.begin()) {}
    SourcePlace at(size_t character) {
        if (character < last_) after_ = line_.origin.begin();
        last_ = character;
        while (after_ != line_.origin.end() && after_->first <= character) ++after_;
        return line_.place_in(after_, character);
    }

private:
    const MarkupLine& line_;
    std::vector<SourceRun>::const_iterator after_;   // the first run that starts past the last character asked for
    size_t last_ = 0;
};

// The whole document as markup lines, the contents page first. The source
// is decoded as any source is (UTF-8, or --encoding); problems go to diag
// with their places in it. A `keep` line never draws past the screen.
bool markdown_to_markup(const std::string& file, const std::vector<uint8_t>& source,
                        const MarkdownOptions& options, std::vector<MarkupLine>& out, Diagnostics& diag);

// The tokens of a markup line, at their places in the Markdown source,
// composed for the fonts.
std::vector<Token> markup_line_tokens(const MarkupLine& line, const WideFont& font);
// Its displayed lines (broken unless `keep`, then in visual order with
// their cells made, bars filled to the edge; pair cells in their class
// colours with `auto_colour`; complex scripts shaped by `shaper`).
// `extents`: each displayed line's drawn extent (drawn_extent), if asked.
std::vector<std::vector<Token>> lay_out_markup_line(const MarkupLine& line, std::vector<Token> tokens,
                                                    const WideFont& font, bool auto_colour = false,
                                                    Shaper* shaper = nullptr, std::vector<int>* extents = nullptr);

// The tokens of a markup string (composed when a font is given); column
// k + 1 is its character k.
std::vector<Token> markup_tokens(const std::string& markup, int line = 1, const WideFont* font = nullptr);
// The drawn width of a markup string (the right edge of its last cell), and
// where it leaves the pen (tabs and 1Ah steps counted), in pixels.
int markup_width(const std::string& markup, const WideFont* font = nullptr);
int markup_advance(const std::string& markup, const WideFont* font = nullptr);
// The drawn width of a markup string's tokens (from markup_tokens with the same font).
int tokens_width(std::vector<Token> tokens, const WideFont* font = nullptr);

// Whether the extension of a source names a Markdown file.
bool is_markdown_name(const std::string& path);

}  // namespace quire
