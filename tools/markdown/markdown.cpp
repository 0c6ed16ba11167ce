#include "tools/markdown/markdown.hpp"

#include <md4c-html.h>
#include <md4c.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "format/markup.hpp"
#include "tools/layout/bidi.hpp"
#include "tools/layout/breaking.hpp"
#include "tools/layout/cells.hpp"
#include "tools/layout/compose.hpp"
#include "tools/source/source.hpp"

namespace quire {

// ---------------------------------------------------------------------------
// The theme

namespace {

struct ElementEntry {
    Element element;
    const char* name;
    Style style;
};

// The built-in theme. data/markdown-theme.txt is the same table as a file.
const ElementEntry element_table[] = {
    {Element::body, "body", {7, 0, false}},
    {Element::heading1, "heading1", {15, 1, false}},
    {Element::heading2, "heading2", {0, 2, false}},
    {Element::heading3, "heading3", {0, 3, false}},
    {Element::heading4, "heading4", {0, 7, false}},
    {Element::contents_title, "contents-title", {15, 5, false}},
    {Element::contents_key, "contents-key", {15, -1, false}},
    {Element::strong, "strong", {15, -1, false}},
    {Element::emphasis, "emphasis", {11, -1, false}},
    {Element::code, "code", {14, 8, false}},
    {Element::strike, "strike", {8, -1, false}},
    {Element::link, "link", {9, -1, true}},
    {Element::link_number, "link-number", {3, -1, false}},
    {Element::quote_bar, "quote-bar", {6, -1, false}},
    {Element::list_marker, "list-marker", {14, -1, false}},
    {Element::rule, "rule", {8, -1, false}},
    {Element::table_border, "table-border", {8, -1, false}},
    {Element::table_header, "table-header", {15, -1, false}},
    {Element::html, "html", {6, -1, false}},
    {Element::image, "image", {13, -1, false}},
};
static_assert(sizeof element_table / sizeof element_table[0] == size_t(Element::count));

int colour_value(const std::string& s) {
    if (s == "-") return -1;
    if (s.size() == 1 && s[0] >= '0' && s[0] <= '9') return s[0] - '0';
    if (s.size() == 1 && s[0] >= 'a' && s[0] <= 'f') return s[0] - 'a' + 10;
    return -2;
}

}  // namespace

Theme default_theme() {
    Theme t;
    for (const auto& e : element_table) t[e.element] = e.style;
    return t;
}

const char* element_name(Element e) { return element_table[size_t(e)].name; }

bool load_theme(const std::string& path, Theme& theme, Diagnostics& diag) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        diag.error(path, 0, 0, "cannot read the theme file");
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_theme(path, text, theme, diag);
}

bool parse_theme(const std::string& path, const std::string& file_text, Theme& theme, Diagnostics& diag) {
    size_t errors = diag.error_count();
    std::istringstream in(file_text);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        size_t hash = text.find('#');
        if (hash != std::string::npos) text.resize(hash);
        // Fields with their 1-based columns.
        std::vector<std::pair<std::string, int>> fields;
        for (size_t i = 0; i < text.size();) {
            if (text[i] == ' ' || text[i] == '\t') { ++i; continue; }
            size_t j = i;
            while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
            fields.push_back({text.substr(i, j - i), int(i) + 1});
            i = j;
        }
        if (fields.empty()) continue;
        const ElementEntry* entry = nullptr;
        for (const auto& e : element_table)
            if (fields[0].first == e.name) entry = &e;
        if (!entry) {
            std::string names;
            for (const auto& e : element_table) names += std::string(names.empty() ? "" : ", ") + e.name;
            diag.error(path, number, fields[0].second, "unknown element '" + fields[0].first + "'; the elements are " + names);
            continue;
        }
        if (fields.size() < 3 || fields.size() > 4) {
            diag.error(path, number, fields[0].second,
                       "a theme line is ELEMENT TEXT BACKGROUND [u]: two colours (0-f, or - to keep the one in force) "
                       "and u for underline");
            continue;
        }
        Style s;
        bool ok = true;
        for (int k = 1; k <= 2; ++k) {
            int v = colour_value(fields[size_t(k)].first);
            if (v == -2) {
                diag.error(path, number, fields[size_t(k)].second,
                           "'" + fields[size_t(k)].first + "' is no colour: write a hex digit 0-f or -");
                ok = false;
            }
            (k == 1 ? s.text : s.background) = v;
        }
        if (fields.size() == 4) {
            if (fields[3].first == "u") s.underline = true;
            else if (fields[3].first != "-") {
                diag.error(path, number, fields[3].second, "the fourth field is u (underlined) or -");
                ok = false;
            }
        }
        if (ok && s.text >= 0 && s.text == s.background) {
            diag.error(path, number, fields[1].second,
                       std::string("text and background are the same colour: ") + entry->name + " would not be seen");
            ok = false;
        }
        if ((entry->element == Element::body) && ok && (s.text < 0 || s.background < 0)) {
            diag.error(path, number, fields[1].second, "body needs both colours");
            ok = false;
        }
        if (ok) theme[entry->element] = s;
    }
    return diag.error_count() == errors;
}

bool is_markdown_name(const std::string& path) {
    std::filesystem::path name(path);
    if (name.extension() == ".gz") name = name.stem();   // README.md.gz, as Debian ships it
    std::string ext = name.extension().string();
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".md" || ext == ".markdown";
}

// ---------------------------------------------------------------------------
// Measuring and breaking markup

std::vector<Token> markup_tokens(const std::string& markup, int line, const WideFont* font) {
    SourceLine l{line, {}};
    for (size_t i = 0; i < markup.size();) {
        char32_t cp;
        size_t len = decode_utf8(markup, i, cp);
        l.chars.push_back({cp, int(l.chars.size()) + 1, uint32_t(i)});
        i += len;
    }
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

int markup_width(const std::string& markup, const WideFont* font) {
    int extent;
    measured(markup, font, extent);
    return extent;
}

int markup_advance(const std::string& markup, const WideFont* font) {
    int extent;
    std::vector<Span> spans = measured(markup, font, extent);
    return spans.empty() ? 0 : spans.back().x1;
}

// ---------------------------------------------------------------------------
// From md4c's events to markup lines

namespace {

const char* const sub = "\x1a";   // an 8-pixel step that draws nothing: indentation that is never a break

struct Pen {
    int text = format::default_foreground, background = format::default_background;
    bool underline = false;
    bool operator==(const Pen&) const = default;
};

format::Pen drawn(const Pen& p) {
    return {uint8_t(p.background), uint8_t(p.text), uint8_t(p.underline)};
}

Pen with(Pen p, const Style& s) {
    if (s.text >= 0) p.text = s.text;
    if (s.background >= 0) p.background = s.background;
    if (s.underline) p.underline = true;
    return p;
}

// A markup line being written: literal characters are escaped, and a code
// never directly follows a drawn backslash (the viewer would read the two as
// an escaped tilde): such a code waits for the next character.
struct Builder {
    MarkupLine line;
    std::vector<SourcePlace> places;   // one per character of line.text while it is written
    Pen pen;                  // as drawn so far
    bool after_backslash = false;
    std::string waiting;      // codes held back after a backslash
    int at_line = 1;          // the source line for made-up markup
    size_t content = 0;       // where the text proper starts, after prefixes and pen

    void raw(const std::string& s, SourcePlace p) {
        line.text += s;
        for (size_t i = 0; i < s.size(); ++i)
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) places.push_back(p);
    }
    void code(const std::string& s) {
        if (after_backslash) waiting += s;
        else raw(s, {at_line, 0});
    }
    void literal(char32_t c, SourcePlace p) {
        if (c == '~') raw("\\~", p);
        else raw(utf8(c), p);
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
    void made(const std::string& text) {   // made-up literal text
        for (size_t i = 0; i < text.size();) {
            char32_t c;
            i += decode_utf8(text, i, c);
            literal(c, {at_line, 0});
        }
    }
    void set_pen(const Pen& target) {
        std::string s;
        format::pen_change(drawn(pen), drawn(target), false,
                           [&](const char* c, int length) { s.append(c, size_t(length)); });
        if (!s.empty()) code(s);
        pen = target;
    }
    size_t characters() const { return places.size(); }
    // The finished line, its places kept by runs.
    MarkupLine take() {
        line.origin.clear();
        for (size_t k = 0; k < places.size(); ++k) {
            const SourcePlace& p = places[k];
            if (!line.origin.empty()) {
                const SourceRun& r = line.origin.back();
                SourcePlace expected = r.place;
                if (expected.column) expected.column += int(k - r.first);
                if (expected.line == p.line && expected.column == p.column) continue;
            }
            line.origin.push_back({uint32_t(k), p});
        }
        places.clear();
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
        std::string keep = line.text.substr(0, line.text.size() - from(k).size());
        line.text = keep;
        places.resize(k);
        after_backslash = !keep.empty() && keep.back() == '\\';
        waiting.clear();
    }
    void insert(size_t k, const std::string& markup) {   // made-up markup before character k
        std::string tail = from(k);
        line.text.resize(line.text.size() - tail.size());
        line.text += markup + tail;
        size_t n = 0;
        for (char c : markup) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        places.insert(places.begin() + long(k), n, SourcePlace{at_line, 0});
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
              std::vector<MarkupLine>& out, Diagnostics& diag)
        : file_(file), src_(reinterpret_cast<const char*>(text)), size_(size),
          theme_(options.theme), contents_(options.contents), auto_colour_(options.auto_colour), font_(options.font), out_(out), diag_(diag) {
        line_starts_.push_back(0);
        for (size_t i = 0; i < size_; ++i)
            if (src_[i] == '\n' || (src_[i] == '\r' && (i + 1 >= size_ || src_[i + 1] != '\n')))
                line_starts_.push_back(i + 1);
        body_ = with(Pen{}, theme_[Element::body]);
    }

    bool run() {
        MD_PARSER parser{};
        parser.flags = MD_DIALECT_GITHUB;
        parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<Converter*>(u)->enter_block(t, d); };
        parser.leave_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<Converter*>(u)->leave_block(t, d); };
        parser.enter_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<Converter*>(u)->enter_span(t, d); };
        parser.leave_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<Converter*>(u)->leave_span(t, d); };
        parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
            return static_cast<Converter*>(u)->text(t, s, n);
        };
        if (md_parse(src_, MD_SIZE(size_), &parser, this) != 0) {
            diag_.error(file_, 0, 0, "the Markdown parser ran out of memory");
            return false;
        }
        flush_inline();
        end_section();
        finish();
        return true;
    }

private:
    // --- measuring, with the fonts the layout will use
    int measure(const std::string& markup) const { return markup_width(markup, font_); }
    int advance_of(const std::string& markup) const { return markup_advance(markup, font_); }
    std::vector<Token> tokens_of(const std::string& markup, int line = 1) const { return markup_tokens(markup, line, font_); }

    // --- places in the source
    SourcePlace place(const char* p) {
        if (p < src_ || p > src_ + size_) return {last_line_, 0};
        size_t off = size_t(p - src_);
        size_t line = size_t(std::upper_bound(line_starts_.begin(), line_starts_.end(), off) - line_starts_.begin());
        size_t start = line_starts_[line - 1];
        if (line != cache_line_ || off < cache_offset_) {
            cache_line_ = line;
            cache_offset_ = start;
            cache_column_ = 1;
        }
        for (size_t i = cache_offset_; i < off; ++i)
            if ((static_cast<unsigned char>(src_[i]) & 0xC0) != 0x80) ++cache_column_;
        cache_offset_ = off;
        last_line_ = int(line);
        return {int(line), cache_column_};
    }

    // --- lines and their prefixes
    std::string prefix(bool use_first) {
        std::string s;
        for (Container& c : containers_) {
            if (!c.started && use_first) {
                s += c.first;
                c.started = true;
            } else {
                s += c.rest;
            }
        }
        return s;
    }
    std::string continuation_prefix() const {
        std::string s;
        for (const Container& c : containers_) s += c.rest;
        return s;
    }
    int prefix_width() const { return advance_of(continuation_prefix()); }
    int available() const { return std::max(160, screen_width - prefix_width()); }

    Builder new_line() {
        Builder b;
        b.at_line = last_line_;
        b.line.line = last_line_;
        if (contents_) b.code("~k0");
        b.code(prefix(true));
        return b;
    }
    void emit(Builder& b) {
        b.line.continuation = (contents_ ? "~k0" : "") + b.line.continuation;
        for (const SourcePlace& p : b.places)
            if (p.column > 0) { b.line.line = p.line; break; }
        out_.push_back(b.take());
    }
    void gap() {
        if (!want_gap_ || out_.empty()) { want_gap_ = false; return; }
        want_gap_ = false;
        Builder b;
        b.at_line = last_line_;
        b.line.line = last_line_;
        if (contents_) b.code("~k0");
        std::string s;
        for (const Container& c : containers_)
            if (c.started) s += c.rest;
        b.code(s);
        b.line.keep = true;
        emit(b);
    }
    bool in_tight_item() const { return !containers_.empty() && !containers_.back().quote && containers_.back().tight; }
    void block_done() { if (!in_tight_item()) want_gap_ = true; }

    // --- inline content
    Pen span_pen() const {
        Pen p = base_;
        for (const InlineSpan& s : spans_) p = with(p, s.style);
        return p;
    }
    void begin_inline(Pen base) {
        base_ = base;
        spans_.clear();
        para_.clear();
        para_.push_back(new_line());
        para_.back().set_pen(base_);
        inline_ = true;
    }
    void hard_break() {
        Builder b = new_line();
        b.set_pen(span_pen());
        para_.push_back(std::move(b));
    }
    void flush_inline() {
        if (!inline_) return;
        inline_ = false;
        std::string cont = continuation_prefix();
        for (Builder& b : para_) {
            b.line.continuation = cont;
            emit(b);
        }
        para_.clear();
        block_done();
    }
    Builder& current() { return cell_ ? cell_->b : para_.back(); }
    void put_text(const char* s, size_t n, bool verbatim_spaces) {
        if (!inline_ && !cell_) {
            gap();
            begin_inline(body_);
        }
        Builder& b = current();
        SourcePlace p = place(s);
        bool outside_source = s < src_ || s > src_ + size_;
        for (size_t i = 0; i < n;) {
            char32_t cp;
            size_t len = decode_utf8(std::string_view(s, n), i, cp);
            if (cp == '\t' && !verbatim_spaces) cp = ' ';
            if (cp < 0x20 && cp != '\t') {
                control_warning(p);
            } else {
                b.literal(cp, p);
                if (heading_) heading_title_ += utf8(cp);
                if (link_depth_) link_text_ += utf8(cp);
            }
            i += len;
            if (!outside_source) ++p.column;
        }
    }
    void control_warning(SourcePlace p) {
        if (control_warned_) return;
        control_warned_ = true;
        diag_.warning(file_, p.line, std::max(1, p.column),
                      "a control character in the text is left out (and any others after it)");
    }
    void push_span(const Style& s) {
        spans_.push_back({s});
        current().set_pen(span_pen());
    }
    void pop_span() {
        if (!spans_.empty()) spans_.pop_back();
        current().set_pen(span_pen());
    }
    bool in_inline() const { return inline_ || cell_; }

    // --- entities, through the HTML renderer's table
    std::string entity(const char* s, size_t n) {
        std::string key(s, n);
        auto it = entities_.find(key);
        if (it != entities_.end()) return it->second;
        std::string html;
        md_html(s, MD_SIZE(n), [](const MD_CHAR* t, MD_SIZE k, void* u) { static_cast<std::string*>(u)->append(t, k); },
                &html, 0, 0);
        // "<p>X</p>\n" with X escaped for HTML.
        if (html.rfind("<p>", 0) == 0) html = html.substr(3);
        size_t close = html.rfind("</p>");
        if (close != std::string::npos) html.resize(close);
        std::string text;
        for (size_t i = 0; i < html.size(); ++i) {
            static const std::pair<const char*, char> escapes[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
            bool done = false;
            for (auto& [e, c] : escapes)
                if (html.compare(i, std::strlen(e), e) == 0) {
                    text += c;
                    i += std::strlen(e) - 1;
                    done = true;
                    break;
                }
            if (!done) text += html[i];
        }
        if (text.empty() || text == "\xEF\xBF\xBD") text = text.empty() ? key : text;
        entities_[key] = text;
        return text;
    }

    // --- attributes (link addresses)
    std::string attribute(const MD_ATTRIBUTE& a) {
        std::string s;
        for (unsigned k = 0; a.substr_offsets && a.substr_offsets[k] < a.size; ++k) {
            const char* t = a.text + a.substr_offsets[k];
            size_t n = a.substr_offsets[k + 1] - a.substr_offsets[k];
            if (a.substr_types[k] == MD_TEXT_ENTITY) s += entity(t, n);
            else if (a.substr_types[k] == MD_TEXT_NULLCHAR) s += "\xEF\xBF\xBD";
            else s.append(t, n);
        }
        return s;
    }

    // --- blocks
    int enter_block(MD_BLOCKTYPE type, void* detail) {
        if (type != MD_BLOCK_DOC && type != MD_BLOCK_TH && type != MD_BLOCK_TD && type != MD_BLOCK_TR &&
            type != MD_BLOCK_THEAD && type != MD_BLOCK_TBODY)
            flush_inline();
        switch (type) {
        case MD_BLOCK_DOC: break;
        case MD_BLOCK_QUOTE: {
            gap();
            Container c;
            c.quote = true;
            Builder b;
            b.set_pen(with(Pen{}, theme_[Element::quote_bar]));
            b.made("\xE2\x94\x82");   // │
            b.set_pen(Pen{});
            b.code(sub);
            c.first = c.rest = b.line.text;
            push_container(c);
            break;
        }
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: {
            List l;
            l.ordered = type == MD_BLOCK_OL;
            if (l.ordered) {
                auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
                l.tight = d->is_tight;
                l.next = d->start;
                l.delimiter = d->mark_delimiter;
            } else {
                l.tight = static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight;
            }
            lists_.push_back(l);
            break;
        }
        case MD_BLOCK_LI: {
            gap();
            auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
            List& l = lists_.back();
            std::string marker;
            if (d->is_task) marker = (d->task_mark == ' ') ? "\xE2\x98\x90" : "\xE2\x98\x92";   // ☐ ☒
            else if (l.ordered) marker = std::to_string(l.next++) + l.delimiter;
            else marker = "\xE2\x80\xA2";   // •
            Builder b;
            b.set_pen(with(Pen{}, theme_[Element::list_marker]));
            b.made(marker);
            b.set_pen(Pen{});
            b.code(sub);
            Container c;
            c.first = b.line.text;
            int steps = (advance_of(b.line.text) + 7) / 8;
            for (int k = 0; k < steps; ++k) c.rest += sub;
            c.tight = l.tight;
            push_container(c);
            break;
        }
        case MD_BLOCK_HR: {
            gap();
            Builder b = new_line();
            b.set_pen(with(Pen{}, theme_[Element::rule]));
            std::string rule;
            for (int k = 0; k < available() / 8; ++k) rule += "\xE2\x94\x80";   // ─
            b.made(rule);
            b.line.keep = true;
            emit(b);
            block_done();
            break;
        }
        case MD_BLOCK_H: {
            end_section();
            gap();
            heading_level_ = int(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
            Element e = heading_level_ == 1 ? Element::heading1 : heading_level_ == 2 ? Element::heading2
                        : heading_level_ == 3 ? Element::heading3 : Element::heading4;
            heading_ = true;
            heading_title_.clear();
            begin_inline(with(Pen{}, theme_[e]));
            heading_start_ = para_.back().characters();
            break;
        }
        case MD_BLOCK_CODE:
            gap();
            code_ = true;
            code_text_.clear();
            code_places_.clear();
            break;
        case MD_BLOCK_HTML:
            gap();
            html_ = true;
            code_text_.clear();
            code_places_.clear();
            break;
        case MD_BLOCK_P: gap(); break;
        case MD_BLOCK_TABLE:
            gap();
            rows_.clear();
            break;
        case MD_BLOCK_THEAD:
        case MD_BLOCK_TBODY: break;
        case MD_BLOCK_TR: rows_.emplace_back(); break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: {
            rows_.back().emplace_back();
            Cell& c = rows_.back().back();
            c.align = static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align;
            c.header = type == MD_BLOCK_TH;
            c.b.at_line = last_line_;
            cell_ = &c;
            base_ = c.header ? with(body_, theme_[Element::table_header]) : body_;
            spans_.clear();
            c.b.set_pen(base_);
            break;
        }
        }
        return 0;
    }

    int leave_block(MD_BLOCKTYPE type, void*) {
        switch (type) {
        case MD_BLOCK_DOC: break;
        case MD_BLOCK_QUOTE:
            flush_inline();
            pop_container();
            block_done();
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            lists_.pop_back();
            block_done();
            break;
        case MD_BLOCK_LI:
            flush_inline();
            if (!containers_.back().started) {   // an empty item still shows its marker
                Builder b = new_line();
                b.line.keep = true;
                emit(b);
            }
            pop_container();
            if (!lists_.back().tight) want_gap_ = true;
            break;
        case MD_BLOCK_H: finish_heading(); break;
        case MD_BLOCK_CODE: code_ = false; emit_code(); block_done(); break;
        case MD_BLOCK_HTML: html_ = false; emit_html(); block_done(); break;
        case MD_BLOCK_P: flush_inline(); break;
        case MD_BLOCK_TABLE: emit_table(); block_done(); break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: cell_ = nullptr; break;
        default: break;
        }
        return 0;
    }

    void push_container(Container c) {
        // Deep nesting stops indenting once half the screen is taken.
        if (prefix_width() + advance_of(c.first) > screen_width / 2) {
            c.first = c.quote ? std::string() : c.first;
            c.rest.clear();
        }
        containers_.push_back(std::move(c));
    }
    void pop_container() {
        if (!containers_.empty()) containers_.pop_back();
    }

    // --- spans
    int enter_span(MD_SPANTYPE type, void* detail) {
        if (!in_inline()) {
            gap();
            begin_inline(body_);
        }
        if (image_depth_ && type != MD_SPAN_IMG) return 0;
        switch (type) {
        case MD_SPAN_EM: push_span(theme_[Element::emphasis]); break;
        case MD_SPAN_STRONG: push_span(theme_[Element::strong]); break;
        case MD_SPAN_CODE: push_span(theme_[Element::code]); break;
        case MD_SPAN_DEL: push_span(theme_[Element::strike]); break;
        case MD_SPAN_A: {
            auto* d = static_cast<MD_SPAN_A_DETAIL*>(detail);
            link_href_ = attribute(d->href);
            link_text_.clear();
            ++link_depth_;
            push_span(theme_[Element::link]);
            break;
        }
        case MD_SPAN_IMG:
            if (image_depth_++ == 0) {
                push_span(theme_[Element::image]);
                current().made("[image: ");
            }
            break;
        default: push_span(Style{}); break;
        }
        return 0;
    }

    int leave_span(MD_SPANTYPE type, void*) {
        if (image_depth_ && type != MD_SPAN_IMG) return 0;
        switch (type) {
        case MD_SPAN_IMG:
            if (--image_depth_ == 0) {
                current().made("]");
                pop_span();
            }
            break;
        case MD_SPAN_A: {
            pop_span();
            --link_depth_;
            const std::string& h = link_href_;
            bool autolink = h.empty() || h == link_text_ || h == "mailto:" + link_text_ || h == "http://" + link_text_;
            if (!autolink) {
                int number = 0;
                for (size_t k = 0; k < links_.size(); ++k)
                    if (links_[k] == h) number = int(k) + 1;
                if (!number) {
                    links_.push_back(h);
                    number = int(links_.size());
                }
                Builder& b = current();
                b.set_pen(with(span_pen(), theme_[Element::link_number]));
                b.made("[" + std::to_string(number) + "]");
                b.set_pen(span_pen());
            }
            break;
        }
        default: pop_span(); break;
        }
        return 0;
    }

    // --- text
    int text(MD_TEXTTYPE type, const MD_CHAR* s, MD_SIZE n) {
        if (code_ || html_) {
            for (MD_SIZE i = 0; i < n; ++i) {
                code_text_ += s[i];
                code_places_.push_back((s >= src_ && s <= src_ + size_) ? s + i : nullptr);
            }
            if (html_ && !html_warned_) html_warning(s);
            return 0;
        }
        switch (type) {
        case MD_TEXT_NULLCHAR: put_text("\xEF\xBF\xBD", 3, false); break;
        case MD_TEXT_BR:
            if (cell_ || heading_) put_text(" ", 1, false);
            else if (inline_) hard_break();
            break;
        case MD_TEXT_SOFTBR: put_text(" ", 1, false); break;
        case MD_TEXT_ENTITY: {
            std::string t = entity(s, n);
            SourcePlace p = place(s);
            if (!in_inline()) { gap(); begin_inline(body_); }
            for (size_t i = 0; i < t.size();) {
                char32_t cp;
                size_t len = decode_utf8(t, i, cp);
                if (cp < 0x20 && cp != '\t') control_warning(p);
                else {
                    current().literal(cp == '\t' ? ' ' : cp, p);
                    if (heading_) heading_title_ += utf8(cp);
                    if (link_depth_) link_text_ += utf8(cp);
                }
                i += len;
            }
            break;
        }
        case MD_TEXT_HTML: {
            if (!html_warned_) html_warning(s);
            if (!in_inline()) { gap(); begin_inline(body_); }
            push_span(theme_[Element::html]);
            put_text(s, n, false);
            pop_span();
            break;
        }
        default: put_text(s, n, false); break;
        }
        return 0;
    }

    void html_warning(const char* s) {
        html_warned_ = true;
        SourcePlace p = place(s);
        diag_.warning(file_, p.line, std::max(1, p.column),
                      "raw HTML is shown as text, as it is written (this and any further HTML)");
    }

    // --- headings and sections
    void finish_heading() {
        heading_ = false;
        inline_ = false;
        Builder b = std::move(para_.back());
        para_.clear();
        std::string content = b.from(heading_start_);
        int width = measure(content);
        std::string margin = " ";
        bool wide = heading_level_ == 1 && prefix_width() + 8 + 2 * width + 8 <= screen_width;
        b.insert(heading_start_, wide ? margin + "~l1" : margin);
        b.line.fill = true;
        b.line.continuation = continuation_prefix() + pen_codes(base_);
        Heading h;
        h.level = heading_level_;
        h.title = heading_title_;
        h.line_index = out_.size();
        headings_.push_back(h);
        emit(b);
        want_gap_ = true;
    }
    static std::string pen_codes(const Pen& p) {
        Builder b;
        b.set_pen(p);
        return b.line.text;
    }

    // The numbered addresses of the section's links.
    void end_section() {
        if (links_.empty()) return;
        want_gap_ = true;
        std::vector<Container> saved;
        saved.swap(containers_);
        gap();
        for (size_t k = 0; k < links_.size(); ++k) {
            Builder b = new_line();
            b.set_pen(with(Pen{}, theme_[Element::link_number]));
            b.made("[" + std::to_string(k + 1) + "]");
            b.set_pen(body_);
            b.code(sub);
            b.made(links_[k]);
            b.line.continuation = std::string(sub) + sub + sub + sub;
            emit(b);
        }
        containers_.swap(saved);
        links_.clear();
        want_gap_ = true;
    }

    // --- code and HTML blocks
    std::vector<Builder> verbatim_lines(const Pen& pen) {
        std::vector<Builder> lines;
        size_t start = 0;
        while (start < code_text_.size()) {
            size_t end = code_text_.find('\n', start);
            if (end == std::string::npos) end = code_text_.size();
            if (code_places_[start]) last_line_ = place(code_places_[start]).line;
            Builder b = new_line();
            b.set_pen(pen);
            b.content = b.characters();
            int column = 0;
            size_t i = start;
            if (int indent = tab_indentation(start, end, i); indent >= 0) {
                for (; column < indent; ++column) b.literal(' ', SourcePlace{last_line_, 0});
            }
            while (i < end) {
                char32_t cp;
                size_t len = decode_utf8(std::string_view(code_text_).substr(0, end), i, cp);
                SourcePlace p = code_places_[i] ? place(code_places_[i]) : SourcePlace{last_line_, 0};
                if (cp == '\t') {
                    do { b.literal(' ', p); } while (++column % 8);
                } else if (cp == '\r') {
                } else if (cp < 0x20) {
                    control_warning(p);
                } else {
                    b.literal(cp, p);
                    ++column;
                }
                i += len;
            }
            lines.push_back(std::move(b));
            start = end + 1;
        }
        return lines;
    }

    // md4c gives the indentation of a code line as spaces, a tab in it
    // counted to the next multiple of 4 columns. Where the source has a tab
    // there, the indentation is counted again with tab stops every 8, as
    // in the rest of the line: the columns to put before the code's first
    // character (then at `first`), or -1 to leave the line as it is.
    int tab_indentation(size_t start, size_t end, size_t& first) const {
        size_t k = start;
        while (k < end && !code_places_[k] && code_text_[k] == ' ') ++k;
        if (k == start || k >= end || !code_places_[k]) return -1;
        const char* at = code_places_[k];
        const char* line = at;
        while (line > src_ && line[-1] != '\n' && line[-1] != '\r') --line;
        int by4 = 0, by8 = 0;
        bool tab = false;
        for (const char* c = line; c < at; ++c) {
            if (*c == '\t') {
                tab = true;
                by4 += 4 - by4 % 4;
                by8 += 8 - by8 % 8;
            } else {
                ++by4;
                ++by8;
            }
        }
        if (!tab) return -1;
        const int stripped = by4 - int(k - start);   // the block's own indentation, taken off by md4c
        first = k;
        return std::max(0, by8 - stripped);
    }

    void emit_code() {
        Pen pen = with(body_, theme_[Element::code]);
        std::vector<Builder> lines = verbatim_lines(pen);
        int avail = available();
        int widest = 0;
        std::vector<int> widths;
        for (Builder& b : lines) {
            // The code text starts after the prefix and the pen codes.
            int w = measure(b.from(b.content));
            widths.push_back(w);
            widest = std::max(widest, w);
        }
        int block = std::min(avail, widest + 16);
        int cut_count = 0;
        SourcePlace first_cut;
        for (size_t k = 0; k < lines.size(); ++k) {
            Builder& b = lines[k];
            std::string part = b.from(b.content);
            size_t part_start = b.content;
            int w = widths[k];
            if (w + 16 > avail) {
                // Cut where the marker still fits.
                std::vector<Token> t = tokens_of(part);
                int extent;
                std::vector<quire::Span> spans = layout(t, extent);
                size_t keep = 0;
                for (size_t i = 0; i < t.size(); ++i)
                    if (spans[i].drawn && spans[i].x1 <= avail - 16) keep = i + 1;
                size_t chars = keep < t.size() ? size_t(t[keep].column - 1) : count_chars(part);
                if (!cut_count) first_cut = b.places[std::min(b.places.size() - 1, part_start + chars)];
                ++cut_count;
                b.cut(part_start + chars);
                b.pen = pen;
                b.made("\xE2\x96\xBA");   // ► in the code's own colours, seen on every adapter
                w = measure(b.from(b.content));
            }
            std::string pad;
            for (int x = 8 + w; x + 8 <= block; x += 8) pad += ' ';
            // leading margin
            b.insert(part_start, " ");
            b.made(pad);
            b.line.keep = true;
            emit(b);
        }
        if (cut_count)
            diag_.warning(file_, first_cut.line, std::max(1, first_cut.column),
                          "this code line is wider than the screen and is cut here, marked with \xE2\x96\xBA" +
                              std::string(cut_count > 1 ? " (" + std::to_string(cut_count) + " lines of this block are cut)" : ""));
    }
    static size_t count_chars(const std::string& s) {
        size_t n = 0;
        for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
    }

    void emit_html() {
        std::vector<Builder> lines = verbatim_lines(with(body_, theme_[Element::html]));
        for (Builder& b : lines) {
            b.line.continuation = continuation_prefix();
            emit(b);
        }
    }

    // --- tables
    void emit_table() {
        if (rows_.empty()) return;
        size_t columns = 0;
        for (auto& r : rows_) columns = std::max(columns, r.size());
        std::vector<MD_ALIGN> align(columns, MD_ALIGN_DEFAULT);
        std::vector<int> natural(columns, 8);
        for (auto& r : rows_)
            for (size_t c = 0; c < r.size(); ++c) {
                if (r[c].header) align[c] = r[c].align;
                natural[c] = std::max(natural[c], round8(measure(r[c].b.line.text)));
            }
        int avail = available() - 8 * int(columns + 1) - 16 * int(columns);
        if (avail < 24 * int(columns)) {
            table_as_lines();
            return;
        }
        std::vector<int> width = natural;
        int total = 0;
        for (int w : natural) total += w;
        if (total > avail) {
            // Narrow columns keep their width; the rest share what is left.
            std::vector<size_t> order(columns);
            for (size_t c = 0; c < columns; ++c) order[c] = c;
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
                if (c >= rows_[r].size()) continue;
                Builder& cell = rows_[r][c].b;
                std::vector<Token> t = tokens_of(cell.line.text, cell.at_line);
                BreakOptions breaking;
                breaking.width = width[c];
                breaking.hanging_indent = false;
                pieces[c] = break_line(t, breaking);
                height = std::max(height, pieces[c].size());
            }
            for (size_t h = 0; h < height; ++h) {
                Builder b = new_line();
                for (size_t c = 0; c < columns; ++c) {
                    b.set_pen(border);
                    b.made("\xE2\x94\x82");   // │
                    b.set_pen(Pen{});
                    b.made(" ");
                    int w = 0;
                    std::vector<Token> piece;
                    if (h < pieces[c].size()) piece = pieces[c][h];
                    int extent = 0;
                    if (!piece.empty()) layout(piece, extent);
                    w = extent;
                    int space = width[c] - w;
                    MD_ALIGN a = align[c];
                    int before = a == MD_ALIGN_RIGHT ? space : a == MD_ALIGN_CENTER ? space / 16 * 8 : 0;
                    for (int x = 0; x < before; x += 8) b.made(" ");
                    append_tokens(b, piece, rows_[r][c < rows_[r].size() ? c : 0].b.places);
                    b.set_pen(Pen{});
                    for (int x = 0; x < space - before; x += 8) b.made(" ");
                    b.made(" ");
                }
                b.set_pen(border);
                b.made("\xE2\x94\x82");
                b.line.keep = true;
                emit(b);
            }
            if (r + 1 < rows_.size() && !rows_[r].empty() && !rows_[r + 1].empty() && rows_[r][0].header &&
                !rows_[r + 1][0].header)
                rule("\xE2\x94\x9C", "\xE2\x94\xBC", "\xE2\x94\xA4");   // ├ ┼ ┤
        }
        rule("\xE2\x94\x94", "\xE2\x94\xB4", "\xE2\x94\x98");   // └ ┴ ┘
    }
    static int round8(int w) { return (w + 7) / 8 * 8; }

    // Tokens of a cell (columns index its origin) appended as markup.
    void append_tokens(Builder& b, const std::vector<Token>& tokens, const std::vector<SourcePlace>& origin) {
        Pen pen;
        for (const Token& t : tokens) {
            SourcePlace p = (t.column >= 1 && size_t(t.column) <= origin.size()) ? origin[size_t(t.column - 1)]
                                                                                  : SourcePlace{b.at_line, 0};
            switch (t.kind) {
            case Tok::markup: {
                PenState ps{uint8_t(pen.background), uint8_t(pen.text), uint8_t(pen.underline), 0};
                apply_markup(ps, t.bytes);
                Pen next{ps.foreground, ps.background, ps.underline != 0};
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
                for (char32_t m : t.marks()) b.literal(m, p);
                break;
            }
        }
    }

    // A table too wide for any column layout: each row as a line of its own.
    void table_as_lines() {
        for (auto& r : rows_) {
            Builder b = new_line();
            for (size_t c = 0; c < r.size(); ++c) {
                if (c) {
                    b.set_pen(with(Pen{}, theme_[Element::table_border]));
                    b.made(" \xE2\x94\x82 ");
                }
                std::vector<Token> t = tokens_of(r[c].b.line.text, r[c].b.at_line);
                append_tokens(b, t, r[c].b.places);
                b.set_pen(Pen{});
            }
            b.line.continuation = continuation_prefix();
            emit(b);
        }
    }

    // --- the contents page
    void finish() {
        // Line 0 switches the automatic letter colours off for the whole run
        // (unless the writer wants them).
        if (!contents_ || headings_.empty()) {
            if (contents_) {   // no headings: no contents, and no key to go back to
                for (MarkupLine& l : out_) strip_back_key(l);
            }
            if (!auto_colour_) prepend("~an");
            return;
        }
        const std::string first_keys = "123456789abcdefghijklmnopqrstuvwxyz";
        const std::string more_keys = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        auto count_to = [&](int level) {
            size_t n = 0;
            for (auto& h : headings_) n += h.level <= level;
            return n;
        };
        std::string keys = count_to(2) > first_keys.size() ? first_keys + more_keys : first_keys;
        int deepest = 0;
        for (int level = 1; level <= 6; ++level)
            if (count_to(level) <= keys.size()) deepest = level;
        int top = 6;
        for (auto& h : headings_) top = std::min(top, h.level);
        size_t next = 0;
        for (auto& h : headings_) {
            bool listed = deepest ? h.level <= deepest : h.level == top;
            if (listed && next < keys.size()) h.key = keys[next++];
        }
        for (auto& h : headings_) {
            if (!h.key) continue;
            MarkupLine& l = out_[h.line_index];
            std::string anchor = std::string("~q") + h.key;
            l.prepend(anchor);
        }
        std::vector<MarkupLine> page;
        {
            Builder b;
            b.at_line = 1;
            b.code(auto_colour_ ? "~q0" : "~an~q0");
            b.set_pen(with(Pen{}, theme_[Element::contents_title]));
            b.made(" Contents");
            b.line.fill = true;
            page.push_back(b.take());
            page.push_back(blank());
        }
        for (auto& h : headings_) {
            if (!h.key) continue;
            Builder b;
            b.at_line = int(out_[h.line_index].line);
            b.line.line = b.at_line;
            b.code(std::string("~k") + h.key);
            std::string indent;
            for (int k = 0; k < 2 + 2 * (h.level - top); ++k) indent += sub;
            b.code(indent);
            b.set_pen(with(Pen{}, theme_[Element::contents_key]));
            b.made(std::string(1, h.key));
            b.set_pen(body_);
            b.code(std::string(sub) + sub);
            b.made(h.title);
            b.line.continuation = indent + sub + sub + sub;
            page.push_back(b.take());
        }
        page.push_back(blank());
        {
            Builder b;
            b.set_pen(with(Pen{}, theme_[Element::rule]));
            b.made("Press a key shown to go to its section; 0 brings you back here.");
            page.push_back(b.take());
            page.push_back(blank());
        }
        out_.insert(out_.begin(), page.begin(), page.end());
    }
    static MarkupLine blank() {
        MarkupLine l;
        l.keep = true;
        return l;
    }
    static void strip_back_key(MarkupLine& l) {
        if (l.text.rfind("~k0", 0) == 0) l.drop_front(3);
        if (l.continuation.rfind("~k0", 0) == 0) l.continuation.erase(0, 3);
    }
    void prepend(const std::string& what) {
        if (out_.empty()) {
            MarkupLine l;
            l.keep = true;
            out_.push_back(l);
        }
        out_[0].prepend(what);
    }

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

}  // namespace

bool markdown_to_markup(const std::string& file, const std::vector<uint8_t>& source,
                        const MarkdownOptions& options, std::vector<MarkupLine>& out, Diagnostics& diag) {
    out.clear();
    // Decoded as any source is (UTF-8 checked, or converted from --encoding).
    std::vector<uint8_t> storage;
    const uint8_t* text;
    size_t size;
    if (!decode_source(file, source, options.encoding, storage, text, size, diag)) return false;
    Converter converter(file, text, size, options, out, diag);
    return converter.run();
}

SourcePlace MarkupLine::place(size_t character) const {
    auto after = std::upper_bound(origin.begin(), origin.end(), character,
                                  [](size_t k, const SourceRun& r) { return k < r.first; });
    if (after == origin.begin()) return {line, 0};
    const SourceRun& r = *std::prev(after);
    SourcePlace p = r.place;
    if (p.column) p.column += int(character - r.first);
    return p;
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
    for (Token& t : tokens) {
        if (t.column >= 1) {
            const SourcePlace p = l.place(size_t(t.column - 1));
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

std::vector<std::vector<Token>> lay_out_markup_line(const MarkupLine& l, const std::vector<Token>& tokens,
                                                    const WideFont& font, bool auto_colour) {
    std::vector<std::vector<Token>> pieces;
    bool rtl = right_to_left_paragraph(tokens);
    BreakOptions options;
    options.continuation = markup_tokens(l.continuation, std::max(1, l.line), &font);
    for (Token& t : options.continuation) t.column = 1;
    options.hanging_indent = false;   // the continuation says it all
    // As for any line: broken again a little narrower where an 8-pixel
    // letter without a partner pushed a displayed line past the edge.
    for (int attempt = 0;; ++attempt) {
        pieces.clear();
        if (l.keep) pieces.push_back(tokens);
        else pieces = break_line(tokens, options);
        int over = 0;
        for (auto& piece : pieces) {
            order_line(piece, rtl, font);
            make_cells(piece, font, auto_colour);
            int extent;
            layout(piece, extent);
            over = std::max(over, extent - screen_width);
        }
        if (l.keep || over <= 0 || attempt == 4 || options.width - over < 64) break;
        options.width -= over;
    }
    for (auto& piece : pieces) {
        int extent;
        std::vector<Span> spans = layout(piece, extent);
        // A line laid out here (code, tables) can still come out a cell
        // wider where an 8-pixel letter found no partner: padding gives way.
        while (l.keep && extent > screen_width) {
            auto space = std::find_if(piece.rbegin(), piece.rend(), [](const Token& t) { return is_space(t); });
            if (space == piece.rend()) break;
            piece.erase(std::next(space).base());
            spans = layout(piece, extent);
        }
        if (l.fill) {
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
        }
    }
    return pieces;
}

}  // namespace quire
