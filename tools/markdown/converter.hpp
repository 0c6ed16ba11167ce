// The Markdown front end's converter: md4c's events become markup lines,
// written by Builders, with the contents page put before them at the end.
// Its blocks, spans and text are markdown.cpp's, its tables tables.cpp's,
// its contents page contents.cpp's.
#pragma once

#include <md4c.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "format/markup.hpp"
#include "tools/layout/tokens.hpp"
#include "tools/markdown/markdown.hpp"
#include "tools/source/source.hpp"

namespace quire::from_markdown {

inline constexpr const char* sub = "\x1a";   // an 8-pixel step that draws nothing: indentation that is never a break

using Pen = format::Pen;

// The pen with a theme style's colours and underline laid over it.
inline Pen with(Pen p, const Style& s) {
    if (s.text >= 0) p.foreground = uint8_t(s.text);
    if (s.background >= 0) p.background = uint8_t(s.background);
    if (s.underline) p.underline = 1;
    return p;
}

// A markup line being written: literal characters are escaped, and a code
// never directly follows a drawn backslash (the viewer would read the two as
// an escaped tilde): such a code waits for the next character. The places
// of its characters are kept by runs as they are written: a character that
// follows on from the one before in the source only extends the last run.
struct Builder {
    MarkupLine line;
    size_t count = 0;         // characters in line.text
    Pen pen;                  // as drawn so far
    bool after_backslash = false;
    std::string waiting;      // codes held back after a backslash
    int at_line = 1;          // the source line for made-up markup
    size_t content = 0;       // where the text proper starts, after prefixes and pen

    // Characters that stand for themselves in markup, drawn as they are.
    static bool plain_char(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '~' && c != '\\'; }
    static size_t plain_run(std::string_view s) {
        size_t n = 0;
        while (n < s.size() && plain_char(static_cast<unsigned char>(s[n]))) ++n;
        return n;
    }

    // One more character, from p.
    void place_next(SourcePlace p) {
        if (!line.origin.empty()) {
            const SourceRun& r = line.origin.back();
            SourcePlace expected = r.place;
            if (expected.column) expected.column += int(count - r.first);
            if (expected.line == p.line && expected.column == p.column) {
                ++count;
                return;
            }
        }
        line.origin.push_back({uint32_t(count), p});
        ++count;
    }
    void raw(std::string_view s, SourcePlace p) {   // every character at p
        line.text += s;
        size_t n = 0;
        for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (!n) return;
        place_next(p);
        if (p.column) {   // each of the others is a run of its own
            for (size_t k = 1; k < n; ++k) place_next(p);
        } else {   // made up: the others follow on
            count += n - 1;
        }
    }
    void code(std::string_view s) {
        if (after_backslash) waiting += s;
        else raw(s, {at_line, 0});
    }
    void literal(char32_t c, SourcePlace p) {
        if (c == '~') {
            raw("\\~", p);
        } else {
            if (c < 0x80) line.text += char(c);
            else append_utf8(line.text, c);
            place_next(p);
        }
        if (c == '\\') {
            after_backslash = true;
        } else {
            after_backslash = false;
            if (!waiting.empty()) {
                std::string w;
                w.swap(waiting);
                raw(w, {at_line, 0});
            }
        }
    }
    // Plain characters (see plain_run) from p on, a column each (all at p
    // for made-up text): written as one span.
    void plain(std::string_view s, SourcePlace p) {
        if (s.empty()) return;
        if (!waiting.empty()) {   // the held codes go after the first of them
            literal(char32_t(s[0]), p);
            s.remove_prefix(1);
            if (p.column) ++p.column;
            if (s.empty()) return;
        }
        line.text += s;
        place_next(p);
        count += s.size() - 1;   // the rest follow on from the first
        after_backslash = false;
    }
    void made(std::string_view text) {   // made-up literal text (UTF-8, as every text here is)
        for (size_t i = 0; i < text.size();) {
            // Up to a tilde or a backslash each character stands for itself,
            // all of them at the same place.
            size_t n = text.find_first_of("~\\", i);
            n = (n == std::string_view::npos ? text.size() : n) - i;
            if (n && waiting.empty()) {
                raw(text.substr(i, n), {at_line, 0});
                after_backslash = false;
                i += n;
                continue;
            }
            char32_t c;
            i += decode_utf8(text, i, c);
            literal(c, {at_line, 0});
        }
    }
    void set_pen(const Pen& target) {
        format::pen_change(pen, target, false, [&](const char* c, int length) { code({c, size_t(length)}); });
        pen = target;
    }
    size_t characters() const { return count; }
    SourcePlace place(size_t k) const { return line.place(k); }
    // The finished line.
    MarkupLine take() {
        count = 0;
        return std::move(line);
    }
    // The markup from character k on.
    std::string from(size_t k) const {
        size_t byte = 0, n = 0;
        while (byte < line.text.size() && n < k) {
            ++byte;
            while (byte < line.text.size() && (static_cast<unsigned char>(line.text[byte]) & 0xC0) == 0x80) ++byte;
            ++n;
        }
        return line.text.substr(byte);
    }
    void cut(size_t k) {   // keeps the first k characters
        line.text.resize(line.text.size() - from(k).size());
        keep_places(k);
        after_backslash = !line.text.empty() && line.text.back() == '\\';
        waiting.clear();
    }
    void insert(size_t k, const std::string& markup) {   // made-up markup before character k
        std::string tail = from(k);
        line.text.resize(line.text.size() - tail.size());
        line.text += markup + tail;
        std::vector<SourcePlace> after;
        for (size_t j = k; j < count; ++j) after.push_back(place(j));
        keep_places(k);
        for (char c : markup)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) place_next({at_line, 0});
        for (const SourcePlace& p : after) place_next(p);
    }

private:
    void keep_places(size_t k) {   // of the first k characters
        while (!line.origin.empty() && line.origin.back().first >= k) line.origin.pop_back();
        count = k;
    }
};

struct Container {
    bool quote = false;
    std::string first, rest;   // markup before the first line in it, and before every other
    bool started = false;
    bool tight = false;        // an item of a tight list
};

struct List {
    bool ordered = false, tight = false;
    unsigned next = 1;
    char delimiter = '.';
};

struct InlineSpan {
    Style style;
};

struct Heading {
    int level = 1;
    std::string title;      // plain text
    size_t line_index = 0;  // its line in the output
    char key = 0;
};

struct Cell {
    Builder b;
    MD_ALIGN align = MD_ALIGN_DEFAULT;
    bool header = false;
};

class Converter {
public:
    Converter(const std::string& file, const uint8_t* text, size_t size, const MarkdownOptions& options,
              std::vector<MarkupLine>& out, Diagnostics& diag);

    bool run();

private:
    // --- measuring, with the fonts the layout will use
    int measure(const std::string& markup) const { return markup_width(markup, font_); }
    int advance_of(const std::string& markup) const { return markup_advance(markup, font_); }
    std::vector<Token> tokens_of(const std::string& markup, int line = 1) const { return markup_tokens(markup, line, font_); }

    // --- places in the source
    SourcePlace place(const char* p);

    // --- lines and their prefixes
    std::string prefix(bool use_first);
    std::string continuation_prefix() const;
    int prefix_width() const { return advance_of(continuation_prefix()); }
    int available() const { return std::max(160, screen_width - prefix_width()); }

    Builder new_line();
    void emit(Builder& b);
    void gap();
    bool in_tight_item() const { return !containers_.empty() && !containers_.back().quote && containers_.back().tight; }
    void block_done() { if (!in_tight_item()) want_gap_ = true; }

    // --- inline content
    Pen span_pen() const;
    void begin_inline(Pen base);
    void hard_break();
    void flush_inline();
    Builder& current() { return cell_ ? cell_->b : para_.back(); }
    void put_text(const char* s, size_t n, bool verbatim_spaces);
    void control_warning(SourcePlace p);
    void push_span(const Style& s);
    void pop_span();
    bool in_inline() const { return inline_ || cell_; }

    // --- entities, through the HTML renderer's table
    std::string entity(const char* s, size_t n);

    // --- attributes (link addresses)
    std::string attribute(const MD_ATTRIBUTE& a);

    // --- blocks: md4c's events, each construct's in a function of its own
    int enter_block(MD_BLOCKTYPE type, void* detail);

    int leave_block(MD_BLOCKTYPE type, void*);

    // A quotation: a bar before each of its lines.
    void enter_quote();

    void enter_list(bool ordered, void* detail);

    // A list item: its marker before its first line, as much indentation
    // before the others.
    void enter_item(const MD_BLOCK_LI_DETAIL& d);

    void leave_item();

    // A thematic break: a line across the width there is.
    void rule();

    // A heading ends the section before it; its text is collected for the
    // contents page as it is written.
    void enter_heading(int level);

    // A code or HTML block: its text is collected, and written when it ends.
    void enter_verbatim(bool& collecting);

    void enter_cell(bool header, MD_ALIGN align);

    void push_container(Container c);
    void pop_container();

    // --- spans
    int enter_span(MD_SPANTYPE type, void* detail);

    int leave_span(MD_SPANTYPE type, void*);

    void enter_link(const MD_SPAN_A_DETAIL& d);

    // A link's text is followed by the number of its address in the list
    // of links, unless the text is the address.
    void leave_link();
    static std::string link_number(size_t n);   // "[n]"

    // --- text
    int text(MD_TEXTTYPE type, const MD_CHAR* s, MD_SIZE n);

    void html_warning(const char* s);

    // --- headings and sections
    void finish_heading();
    static std::string pen_codes(const Pen& p);

    // The numbered addresses of the section's links.
    void end_section();

    // --- code and HTML blocks
    std::vector<Builder> verbatim_lines(const Pen& pen);
    int tab_indentation(size_t start, size_t end, size_t& first) const;

    void emit_code();
    static size_t count_chars(const std::string& s);

    void emit_html();

    // --- tables
    void emit_table();
    static int round8(int w) { return (w + 7) / 8 * 8; }

    // Tokens of a cell (columns index its origin) appended as markup.
    void append_tokens(Builder& b, const std::vector<Token>& tokens, const Builder& origin);

    // A table too wide for any column layout: each row as a line of its own
    // (the tokens of each cell given).
    void table_as_lines(const std::vector<std::vector<std::vector<Token>>>& cell_tokens);

    // --- the contents page
    void finish();
    static MarkupLine blank();
    static void strip_back_key(MarkupLine& l);
    void prepend(const std::string& what);

    const std::string& file_;
    const char* src_;
    size_t size_;
    const Theme& theme_;
    bool contents_;
    bool auto_colour_;
    const WideFont* font_;
    std::vector<MarkupLine>& out_;
    Diagnostics& diag_;

    std::vector<size_t> line_starts_;
    size_t cache_line_ = 0, cache_offset_ = 0;
    int cache_column_ = 1;
    int last_line_ = 1;

    Pen body_, base_;
    std::vector<Container> containers_;
    std::vector<List> lists_;
    std::vector<InlineSpan> spans_;
    std::vector<Builder> para_;
    bool inline_ = false;
    bool want_gap_ = false;

    bool heading_ = false;
    int heading_level_ = 1;
    size_t heading_start_ = 0;
    std::string heading_title_;
    std::vector<Heading> headings_;

    std::vector<std::string> links_;
    std::string link_href_, link_text_;
    int link_depth_ = 0;
    int image_depth_ = 0;

    bool code_ = false, html_ = false;
    std::string code_text_;
    std::vector<const char*> code_places_;

    std::vector<std::vector<Cell>> rows_;
    Cell* cell_ = nullptr;

    bool html_warned_ = false;
    bool control_warned_ = false;
    std::map<std::string, std::string> entities_;
};

}  // namespace quire::from_markdown
