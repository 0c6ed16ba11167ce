// Tables: each column as wide as its cells need and the screen allows,
// cells broken within their column; a table too wide is written as lines.
#include <algorithm>

#include "tools/layout/breaking.hpp"
#include "tools/markdown/converter.hpp"

namespace quire::from_markdown {

// The table is measured first, then drawn. Each column's natural width is its widest cell, cut
// down when the sum exceeds the room. Every cell is then broken to its column's width, and a row
// is drawn as many lines high as its tallest cell. Widths stay multiples of 8 pixels so that
// borders and padding can be made of whole characters.
void Converter::emit_table() {
    if (rows_.empty()) return;
    size_t columns = 0;
    for (auto& r : rows_) columns = std::max(columns, r.size());
    std::vector<MD_ALIGN> align(columns, MD_ALIGN_DEFAULT);
    // Starting at 8 gives a column whose cells are all empty the width of one character.
    std::vector<int> natural(columns, 8);
    // Each cell's tokens are made once: measured, then broken to its column.
    std::vector<std::vector<std::vector<Token>>> cell_tokens(rows_.size());
    for (size_t r = 0; r < rows_.size(); ++r)
        for (size_t c = 0; c < rows_[r].size(); ++c) {
            const Cell& cell = rows_[r][c];
            // Only header cells set the alignment. A column without one keeps MD_ALIGN_DEFAULT,
            // which pads on the right like left alignment.
            if (cell.header) align[c] = cell.align;
            cell_tokens[r].push_back(tokens_of(cell.b.line.text, cell.b.at_line));
            natural[c] = std::max(natural[c], round8(tokens_width(cell_tokens[r].back(), font_)));
        }
    // Each of the columns + 1 borders takes 8 pixels, and each cell has a space of 8 on both
    // sides. Three columns therefore cost 32 + 48 = 80 pixels before any text.
    int avail = available() - 8 * int(columns + 1) - 16 * int(columns);
    // Past this test there are at least 24 pixels a column, so the sharing below can give each
    // column that much without the total passing avail.
    if (avail < 24 * int(columns)) {
        table_as_lines(cell_tokens);
        return;
    }
    std::vector<int> width = natural;
    int total = 0;
    for (int w : natural) total += w;
    if (total > avail) {
        // Narrow columns keep their width; the rest share what is left.
        std::vector<size_t> order(columns);
        for (size_t c = 0; c < columns; ++c) order[c] = c;
        // Going from narrowest to widest lets a column that needs less than its share leave the
        // difference to the later ones. With avail 400 and natural widths 40, 200 and 400, the
        // first keeps 40, the second gets 360 / 2 rounded down to 176, and the last gets the
        // remaining 184.
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return natural[a] < natural[b]; });
        int left = avail;
        for (size_t k = 0; k < columns; ++k) {
            size_t c = order[k];
            int share = left / int(columns - k) / 8 * 8;
            width[c] = std::min(natural[c], std::max(24, share));
            left -= width[c];
        }
    }
    Pen border = with(Pen{}, theme_[Element::table_border]);
    auto rule = [&](const char* l, const char* m, const char* r) {
        Builder b = new_line();
        b.set_pen(border);
        std::string s = l;
        for (size_t c = 0; c < columns; ++c) {
            // The extra 16 covers the spaces beside the cell: a column 40 wide gets 7 dashes.
            for (int x = 0; x < width[c] + 16; x += 8) s += "\xE2\x94\x80";
            s += c + 1 < columns ? m : r;
        }
        b.made(s);
        b.line.keep = true;
        emit(b);
    };
    rule("\xE2\x94\x8C", "\xE2\x94\xAC", "\xE2\x94\x90");   // ┌ ┬ ┐
    for (size_t r = 0; r < rows_.size(); ++r) {
        std::vector<std::vector<std::vector<Token>>> pieces(columns);
        size_t height = 1;
        for (size_t c = 0; c < columns; ++c) {
            // A row may have fewer cells than the table has columns. Its missing cells keep no
            // pieces and are drawn as blanks between borders.
            if (c >= rows_[r].size()) continue;
            BreakOptions breaking;
            breaking.width = width[c];
            breaking.hanging_indent = false;
            pieces[c] = break_line(cell_tokens[r][c], breaking);
            height = std::max(height, pieces[c].size());
        }
        for (size_t h = 0; h < height; ++h) {
            Builder b = new_line();
            for (size_t c = 0; c < columns; ++c) {
                b.set_pen(border);
                b.made("\xE2\x94\x82");   // │
                b.set_pen(Pen{});
                b.made(" ");
                static const std::vector<Token> none;
                const std::vector<Token>& piece = h < pieces[c].size() ? pieces[c][h] : none;
                // This is negative when a piece came out wider than its column; both padding loops
                // then add nothing.
                int space = width[c] - drawn_extent(piece);
                MD_ALIGN a = align[c];
                // Centring rounds down to whole characters and leaves the odd one on the right: 40
                // spare pixels become 16 before and 24 after.
                int before = a == MD_ALIGN_RIGHT ? space : a == MD_ALIGN_CENTER ? space / 16 * 8 : 0;
                for (int x = 0; x < before; x += 8) b.made(" ");
                append_tokens(b, piece, rows_[r][c < rows_[r].size() ? c : 0].b);
                // The pen goes back to the default so that the cell's last colours don't run on
                // into the padding.
                b.set_pen(Pen{});
                for (int x = 0; x < space - before; x += 8) b.made(" ");
                b.made(" ");
            }
            b.set_pen(border);
            b.made("\xE2\x94\x82");
            // The line is already cut to its columns, and breaking it again would tear the borders
            // apart.
            b.line.keep = true;
            emit(b);
        }
        // The first cell of a row stands for the whole row here, so the rule appears only where a
        // header row meets a body row.
        if (r + 1 < rows_.size() && !rows_[r].empty() && !rows_[r + 1].empty() && rows_[r][0].header &&
            !rows_[r + 1][0].header)
            rule("\xE2\x94\x9C", "\xE2\x94\xBC", "\xE2\x94\xA4");   // ├ ┼ ┤
    }
    rule("\xE2\x94\x94", "\xE2\x94\xB4", "\xE2\x94\x98");   // └ ┴ ┘
}

// Writes a cell's tokens into another line by replaying them. The local pen starts at the default
// and follows the markup met on the way, while each drawn character keeps its place in the
// Markdown source.
void Converter::append_tokens(Builder& b, const std::vector<Token>& tokens, const Builder& origin) {
    Pen pen;
    PlaceWalk places(origin.line);
    for (const Token& t : tokens) {
        // A token's column is its 1-based character in the origin line, not yet a source column.
        // Tokens outside that line count as made up at the line of b.
        SourcePlace p = (t.column >= 1 && size_t(t.column) <= origin.characters()) ? places.at(size_t(t.column - 1))
                                                                                    : SourcePlace{b.at_line, 0};
        switch (t.kind) {
        case Tok::markup: {
            PenState ps;
            // apply_markup works on a PenState, of which only the Pen part is carried from one
            // token to the next.
            static_cast<Pen&>(ps) = pen;
            apply_markup(ps, t.bytes);
            const Pen next = ps;
            b.set_pen(next);
            pen = next;
            break;
        }
        case Tok::key: b.code(std::string(t.bytes.view())); break;
        case Tok::escape: b.literal('~', p); break;
        case Tok::tab: b.literal(' ', p); break;
        case Tok::sub: b.code(sub); break;
        default:
            if (t.cp) b.literal(t.cp, p);
            // Combining marks follow their base character and share its place.
            for (char32_t m : t.marks()) b.literal(m, p);
            break;
        }
    }
}

// The fallback for too many columns: each row becomes one line with bars between its cells. These
// lines are not marked keep, so the layout may wrap them, starting each continuation with the
// prefix set here.
void Converter::table_as_lines(const std::vector<std::vector<std::vector<Token>>>& cell_tokens) {
    for (size_t row = 0; row < rows_.size(); ++row) {
        const std::vector<Cell>& r = rows_[row];
        Builder b = new_line();
        for (size_t c = 0; c < r.size(); ++c) {
            if (c) {
                b.set_pen(with(Pen{}, theme_[Element::table_border]));
                b.made(" \xE2\x94\x82 ");
            }
            append_tokens(b, cell_tokens[row][c], r[c].b);
            b.set_pen(Pen{});
        }
        b.line.continuation = continuation_prefix();
        emit(b);
    }
}

}  // namespace quire::from_markdown
