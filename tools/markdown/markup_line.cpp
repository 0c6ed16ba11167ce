// Markup lines: measured with the fonts the layout will use, their source
// places kept by runs, and laid out into displayed lines.
#include <algorithm>
#include <iterator>

#include "tools/layout/bidi.hpp"
#include "tools/layout/breaking.hpp"
#include "tools/layout/cells.hpp"
#include "tools/layout/compose.hpp"
#include "tools/markdown/markdown.hpp"
#include "tools/source/source.hpp"

namespace quire {

std::vector<Token> markup_tokens(const std::string& markup, int line, const WideFont* font) {
    SourceLine l{line, std::vector<SourceChar>(markup.size())};   // at most a character a byte
    size_t n = 0;
    for (size_t i = 0; i < markup.size(); ++n) {
        char32_t cp = uint8_t(markup[i]);
        const size_t len = cp < 0x80 ? 1 : decode_utf8(markup, i, cp);
        l.chars[n] = {cp, int(n) + 1, uint32_t(i)};
        i += len;
    }
    l.chars.resize(n);
    Diagnostics scratch;
    std::vector<Token> tokens = tokenize(l, "", scratch);
    if (font) compose(tokens, *font);
    return tokens;
}

namespace {

// With the fonts known, the cells are made as the layout will make them:
// an 8-pixel letter without a partner takes a cell of its own.
std::vector<Span> measured(const std::string& markup, const WideFont* font, int& extent) {
    std::vector<Token> tokens = markup_tokens(markup, 1, font);
    if (font) make_cells(tokens, *font);
    return layout(tokens, extent);
}

}  // namespace

int markup_width(const std::string& markup, const WideFont* font) { return tokens_width(markup_tokens(markup, 1, font), font); }

int tokens_width(std::vector<Token> tokens, const WideFont* font) {
    if (font) make_cells(tokens, *font);
    return drawn_extent(tokens);
}

int markup_advance(const std::string& markup, const WideFont* font) {
    int extent;
    std::vector<Span> spans = measured(markup, font, extent);
    return spans.empty() ? 0 : spans.back().x1;
}

SourcePlace MarkupLine::place(size_t character) const {
    return place_in(std::upper_bound(origin.begin(), origin.end(), character,
                                     [](size_t k, const SourceRun& r) { return k < r.first; }),
                    character);
}

void MarkupLine::prepend(const std::string& markup) {
    text.insert(0, markup);
    for (SourceRun& r : origin) r.first += uint32_t(markup.size());
    origin.insert(origin.begin(), SourceRun{0, SourcePlace{line, 0}});
}

void MarkupLine::drop_front(size_t n) {
    text.erase(0, n);
    std::vector<SourceRun> kept;
    for (const SourceRun& r : origin) {
        SourceRun moved = r;
        if (r.first < n) {   // the run's first characters go: it starts at the cut
            moved.first = uint32_t(n);
            if (moved.place.column) moved.place.column += int(n - r.first);
        }
        moved.first -= uint32_t(n);
        if (!kept.empty() && kept.back().first == moved.first) kept.back() = moved;
        else kept.push_back(moved);
    }
    origin = std::move(kept);
}

std::vector<Token> markup_line_tokens(const MarkupLine& l, const WideFont& font) {
    std::vector<Token> tokens = markup_tokens(l.text, l.line);
    // The tokens come in the order of their characters.
    PlaceWalk places(l);
    for (Token& t : tokens) {
        if (t.column >= 1) {
            const SourcePlace p = places.at(size_t(t.column - 1));
            t.line = std::max(1, p.line);
            t.column = std::max(1, p.column);
        } else {
            t.line = std::max(1, l.line);
            t.column = 1;
        }
    }
    compose(tokens, font);
    return tokens;
}

std::vector<std::vector<Token>> lay_out_markup_line(const MarkupLine& l, std::vector<Token> tokens,
                                                    const WideFont& font, bool auto_colour, Shaper* shaper,
                                                    std::vector<int>* extents) {
    std::vector<std::vector<Token>> pieces;
    std::vector<int> measured_extents;
    bool rtl = right_to_left_paragraph(tokens);
    BreakOptions options;
    if (!l.keep) {   // a kept line is never broken
        options.continuation = markup_tokens(l.continuation, std::max(1, l.line), &font);
        for (Token& t : options.continuation) t.column = 1;
    }
    options.hanging_indent = false;   // the continuation says it all
    // As for any line: broken again a little narrower where an 8-pixel
    // letter without a partner pushed a displayed line past the edge.
    for (int attempt = 0;; ++attempt) {
        pieces.clear();
        measured_extents.clear();
        if (l.keep) pieces.push_back(std::move(tokens));   // one attempt only
        else pieces = break_line(tokens, options);
        int over = 0;
        int narrower = options.width;   // the width to break at next time
        for (auto& piece : pieces) {
            const int measured = order_and_shape(piece, rtl, font, shaper);
            make_cells(piece, font, auto_colour);
            const int extent = drawn_extent(piece);
            measured_extents.push_back(extent);
            if (extent > screen_width)
                narrower = std::min({narrower, options.width - (extent - screen_width),
                                     (shaper ? measured : extent) - (extent - screen_width)});
            over = std::max(over, extent - screen_width);
        }
        if (l.keep || over <= 0 || attempt == 4 || narrower < 64) break;
        options.width = narrower;
    }
    for (size_t k = 0; k < pieces.size() && (l.keep || l.fill); ++k) {
        std::vector<Token>& piece = pieces[k];
        int& extent = measured_extents[k];
        // A line laid out here (code, tables) can still come out a cell
        // wider where an 8-pixel letter found no partner: padding gives way.
        while (l.keep && extent > screen_width) {
            auto space = std::find_if(piece.rbegin(), piece.rend(), [](const Token& t) { return is_space(t); });
            if (space == piece.rend()) break;
            piece.erase(std::next(space).base());
            extent = drawn_extent(piece);
        }
        if (l.fill) {
            std::vector<Span> spans = layout(piece, extent);
            int x = spans.empty() ? 0 : spans.back().x1;
            PenState pen = spans.empty() ? PenState{} : spans.back().after;
            if (x + (pen.double_width ? 24 : 8) > screen_width) continue;   // nothing to fill
            // A code right after a drawn backslash would read as an escaped tilde.
            if (!piece.empty() && piece.back().kind == Tok::narrow && piece.back().cp == '\\') {
                piece.push_back(make_token(Tok::narrow, " ", ' '));
                x += pen.double_width ? 16 : 8;
            }
            if (pen.double_width) piece.push_back(make_token(Tok::markup, "~l0"));
            for (; x + 8 <= screen_width; x += 8) piece.push_back(make_token(Tok::narrow, " ", ' '));
            extent = drawn_extent(piece);
        }
    }
    if (extents) *extents = std::move(measured_extents);
    return pieces;
}

}  // namespace quire
