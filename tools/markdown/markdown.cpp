/*
 * Turns Markdown source into markup lines: md4c parses the text and calls back for every block,
 * span and piece of text, and the callbacks write into Builders that are appended to the output
 * when a block ends. A stack of containers (quotations and list items) supplies the prefix of a
 * line, and a stack of span styles laid over a base pen supplies its colours. Text goes to the
 * open table cell if there is one, otherwise to the last line of the open paragraph; code and HTML
 * blocks are collected whole first. A blank line is not written when a block ends but requested
 * through want_gap_, and the next block writes it by calling gap() before it starts a line or
 * pushes a container.
 */
#include "tools/markdown/converter.hpp"

#include <md4c-html.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace quire {
namespace from_markdown {

// The converter keeps pointers and references to the text, the file name and the output, so these
// must outlive it.
Converter::Converter(const std::string& file, const uint8_t* text, size_t size, const MarkdownOptions& options,
          std::vector<MarkupLine>& out, Diagnostics& diag)
    : file_(file), src_(reinterpret_cast<const char*>(text)), size_(size),
      theme_(options.theme), contents_(options.contents), auto_colour_(options.auto_colour), font_(options.font), out_(out), diag_(diag) {
    line_starts_.push_back(0);
    // A line starts after "\n" or after a "\r" that no "\n" follows, so "\r\n" counts once:
    // "a\r\nb" gives the starts 0 and 3. The list is ascending, which place() needs for its binary
    // search.
    for (size_t i = 0; i < size_; ++i)
        if (src_[i] == '\n' || (src_[i] == '\r' && (i + 1 >= size_ || src_[i + 1] != '\n')))
            line_starts_.push_back(i + 1);
    body_ = with(Pen{}, theme_[Element::body]);
}

// Runs the parse, with this object passed through md4c's user pointer to captureless lambdas. The
// callbacks return 0 throughout, as another value would stop md4c, so a failure here comes from
// the parser itself. The three calls at the end depend on their order: open text first, then the
// links of the last section, then the contents page over the finished lines. After a failure the
// output may hold the lines written so far.
bool Converter::run() {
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

// The line and column, both from 1, of a pointer into the source. Text that md4c or this code made
// up lies outside the source and gets column 0, which marks a made-up place, with the last line
// seen. It also moves last_line_, from which new lines take their number.
SourcePlace Converter::place(const char* p) {
    if (p < src_ || p > src_ + size_) return {last_line_, 0};
    size_t off = size_t(p - src_);
    // upper_bound finds the first line start beyond the offset, so its index is already the line
    // number from 1: with starts 0 and 3, offset 3 gives 2.
    size_t line = size_t(std::upper_bound(line_starts_.begin(), line_starts_.end(), off) - line_starts_.begin());
    size_t start = line_starts_[line - 1];
    // The column is counted on from the previous call when that was earlier in the same line;
    // otherwise from the line's start. Without this a long line would be recounted from its
    // beginning for each piece of text.
    if (line != cache_line_ || off < cache_offset_) {
        cache_line_ = line;
        cache_offset_ = start;
        cache_column_ = 1;
    }
    // UTF-8 continuation bytes do not count, so a column is a character and not a byte.
    for (size_t i = cache_offset_; i < off; ++i)
        if ((static_cast<unsigned char>(src_[i]) & 0xC0) != 0x80) ++cache_column_;
    cache_offset_ = off;
    last_line_ = int(line);
    return {int(line), cache_column_};
}

// Joins the containers' markup from the outermost in. A container's first markup is used once and
// marks it started, so this call changes state: for "- 1. x" the bullet and the number both land
// on the first line, and later lines get the indentation of both.
std::string Converter::prefix(bool use_first) {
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

// The same prefix for lines after the first. It leaves the started flags alone, so it can be used
// for measuring at any time.
std::string Converter::continuation_prefix() const {
    std::string s;
    for (const Container& c : containers_) s += c.rest;
    return s;
}

// Starts a line with its prefix and uses up the pending list markers. A gap() has to come before
// it, since gap() writes straight to the output and looks at which containers have started.
Builder Converter::new_line() {
    Builder b;
    b.at_line = last_line_;
    b.line.line = last_line_;
    if (contents_) b.code("~k0");
    b.code(prefix(true));
    return b;
}

// Finishes a line and empties its Builder. The line number was a guess from last_line_ when the
// line was begun, so it is replaced by that of the first run with a real column; a line of made-up
// text keeps the guess.
void Converter::emit(Builder& b) {
    b.line.continuation = (contents_ ? "~k0" : "") + b.line.continuation;
    for (const SourceRun& r : b.line.origin)   // a run's characters are all made up, or none
        if (r.place.column > 0) { b.line.line = r.place.line; break; }
    out_.push_back(b.take());
}

// Writes the requested blank line, and drops the request without one while the output is empty, so
// the document does not begin with a blank line.
void Converter::gap() {
    if (!want_gap_ || out_.empty()) { want_gap_ = false; return; }
    want_gap_ = false;
    Builder b;
    b.at_line = last_line_;
    b.line.line = last_line_;
    if (contents_) b.code("~k0");
    std::string s;
    // A container that has not started has shown nothing yet, so its indentation is left out here.
    // A quotation's bar therefore runs on through the gap between two of its paragraphs.
    for (const Container& c : containers_)
        if (c.started) s += c.rest;
    b.code(s);
    b.line.keep = true;
    emit(b);
}

// Worked out anew from the base pen, so that closing a span brings back just what the spans around
// it set. An inner style wins where it sets a colour, while underline can only be added.
Pen Converter::span_pen() const {
    Pen p = base_;
    for (const InlineSpan& s : spans_) p = with(p, s.style);
    return p;
}

// Opens a paragraph of one line; hard_break() adds further ones. They stay in para_ until
// flush_inline() and are not in the output before that.
void Converter::begin_inline(Pen base) {
    base_ = base;
    spans_.clear();
    para_.clear();
    para_.push_back(new_line());
    para_.back().set_pen(base_);
    inline_ = true;
}

// The markers were used up by the paragraph's first line, so this one gets plain indentation. A
// new Builder starts from the default pen, hence the open spans' pen is set again.
void Converter::hard_break() {
    Builder b = new_line();
    b.set_pen(span_pen());
    para_.push_back(std::move(b));
}

// Does nothing without an open paragraph, so it can be called wherever one might be open. It reads
// the container stack for the continuation prefix, and must run before the container that holds
// the text is popped.
void Converter::flush_inline() {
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

// Writes text with its source places, and gathers it undecorated for the heading title and the
// link text. It opens a paragraph itself when none is open, because md4c sends the text of a tight
// list item without a paragraph block around it.
void Converter::put_text(const char* s, size_t n, bool verbatim_spaces) {
    if (!inline_ && !cell_) {
        gap();
        begin_inline(body_);
    }
    Builder& b = current();
    // The place is looked up once and then advanced by a column for each character. Made-up text
    // stays at column 0, or its later characters would pass for real places.
    SourcePlace p = place(s);
    bool outside_source = s < src_ || s > src_ + size_;
    for (size_t i = 0; i < n;) {
        if (size_t run = Builder::plain_run(std::string_view(s + i, n - i))) {
            b.plain(std::string_view(s + i, run), p);
            if (heading_) heading_title_.append(s + i, run);
            if (link_depth_) link_text_.append(s + i, run);
            i += run;
            if (!outside_source) p.column += int(run);
            continue;
        }
        // What plain_run() stops at comes here one character at a time: tildes and backslashes,
        // which literal() has to treat specially, control characters, and anything beyond ASCII.
        char32_t cp = uint8_t(s[i]);
        const size_t len = cp < 0x80 ? 1 : decode_utf8(std::string_view(s, n), i, cp);
        if (cp == '\t' && !verbatim_spaces) cp = ' ';
        if (cp < 0x20 && cp != '\t') {
            control_warning(p);
        } else {
            b.literal(cp, p);
            if (heading_) append_utf8(heading_title_, cp);
            if (link_depth_) append_utf8(link_text_, cp);
        }
        i += len;
        if (!outside_source) ++p.column;
    }
}

// Warns once for the whole document. A made-up place has column 0, which is raised to 1 for the
// message.
void Converter::control_warning(SourcePlace p) {
    if (control_warned_) return;
    control_warned_ = true;
    diag_.warning(file_, p.line, std::max(1, p.column),
                  "a control character in the text is left out (and any others after it)");
}

// Needs an open paragraph or cell, as current() has nothing to return otherwise; enter_span() and
// text() see to that first.
void Converter::push_span(const Style& s) {
    spans_.push_back({s});
    current().set_pen(span_pen());
}

void Converter::pop_span() {
    if (!spans_.empty()) spans_.pop_back();
    current().set_pen(span_pen());
}

// Has md4c's HTML renderer decode a single entity, and takes the result out of the paragraph it
// comes in. For "&lt;" the renderer gives "<p>&lt;</p>" and a newline, which becomes "&lt;" and
// then "<". Results are cached by the entity as written.
std::string Converter::entity(const char* s, size_t n) {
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
    // A single pass: after a match the index jumps past the whole escape, so a character just
    // produced is not read again as the start of another one.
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
    // With nothing decoded, the entity is shown as it was written.
    if (text.empty() || text == "\xEF\xBF\xBD") text = text.empty() ? key : text;
    entities_[key] = text;
    return text;
}

// Joins the pieces md4c splits an attribute into. The offsets end with one equal to the size,
// which stops the loop and makes reading entry k + 1 valid. Entities are decoded so that an
// address can be compared with the link's visible text.
std::string Converter::attribute(const MD_ATTRIBUTE& a) {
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

int Converter::enter_block(MD_BLOCKTYPE type, void* detail) {
    // A new block ends text that is still open, as when a nested list follows the text of a tight
    // item. The parts of a table are left out since their text goes into cells; the table block
    // itself has already done the flush.
    if (type != MD_BLOCK_DOC && type != MD_BLOCK_TH && type != MD_BLOCK_TD && type != MD_BLOCK_TR &&
        type != MD_BLOCK_THEAD && type != MD_BLOCK_TBODY)
        flush_inline();
    switch (type) {
    case MD_BLOCK_DOC: break;
    case MD_BLOCK_QUOTE: enter_quote(); break;
    case MD_BLOCK_UL: enter_list(false, detail); break;
    case MD_BLOCK_OL: enter_list(true, detail); break;
    case MD_BLOCK_LI: enter_item(*static_cast<MD_BLOCK_LI_DETAIL*>(detail)); break;
    case MD_BLOCK_HR: rule(); break;
    case MD_BLOCK_H: enter_heading(int(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level)); break;
    case MD_BLOCK_CODE: enter_verbatim(code_); break;
    case MD_BLOCK_HTML: enter_verbatim(html_); break;
    case MD_BLOCK_P: gap(); break;
    case MD_BLOCK_TABLE:
        gap();
        rows_.clear();
        break;
    case MD_BLOCK_THEAD:
    case MD_BLOCK_TBODY: break;
    case MD_BLOCK_TR: rows_.emplace_back(); break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: enter_cell(type == MD_BLOCK_TH, static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align); break;
    }
    return 0;
}

// Closes what enter_block() opened. Verbatim blocks and tables are written here, because their
// widths are known only when they are complete.
int Converter::leave_block(MD_BLOCKTYPE type, void*) {
    switch (type) {
    case MD_BLOCK_DOC: break;
    case MD_BLOCK_QUOTE:
        // The last lines still need the quotation's bar, so they are flushed before the container
        // goes.
        flush_inline();
        pop_container();
        block_done();
        break;
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
        // The list's own items are off the stack by now, so block_done() looks at the item around
        // the list: a list nested in a tight item requests no blank line.
        lists_.pop_back();
        block_done();
        break;
    case MD_BLOCK_LI: leave_item(); break;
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

// The gap comes before the push, so the blank line above a quotation has no bar. The bar serves as
// both first and rest, and thus stands before continuation lines too.
void Converter::enter_quote() {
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
}

// Items read the numbering and tightness from the top of lists_, which is popped when the list
// ends.
void Converter::enter_list(bool ordered, void* detail) {
    List l;
    l.ordered = ordered;
    if (l.ordered) {
        auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
        l.tight = d->is_tight;
        l.next = d->start;
        l.delimiter = d->mark_delimiter;
    } else {
        l.tight = static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight;
    }
    lists_.push_back(l);
}

void Converter::enter_item(const MD_BLOCK_LI_DETAIL& d) {
    gap();
    List& l = lists_.back();
    std::string marker;
    if (d.is_task) marker = (d.task_mark == ' ') ? "\xE2\x98\x90" : "\xE2\x98\x92";   // ☐ ☒
    else if (l.ordered) marker = std::to_string(l.next++) + l.delimiter;
    else marker = "\xE2\x80\xA2";   // •
    Builder b;
    b.set_pen(with(Pen{}, theme_[Element::list_marker]));
    b.made(marker);
    b.set_pen(Pen{});
    b.code(sub);
    Container c;
    c.first = b.line.text;
    // The marker's width is rounded up to whole 8-pixel steps, so later lines never start left of
    // the item's text: 24 pixels give 31 / 8 = 3 steps, 25 give 4.
    int steps = (advance_of(b.line.text) + 7) / 8;
    for (int k = 0; k < steps; ++k) c.rest += sub;
    c.tight = l.tight;
    push_container(c);
}

void Converter::leave_item() {
    flush_inline();
    // No line has used the marker, so one is written with nothing else on it. This has to happen
    // before the pop, as the marker is in the container.
    if (!containers_.back().started) {   // an empty item still shows its marker
        Builder b = new_line();
        b.line.keep = true;
        emit(b);
    }
    pop_container();
    if (!lists_.back().tight) want_gap_ = true;
}

void Converter::rule() {
    gap();
    Builder b = new_line();
    b.set_pen(with(Pen{}, theme_[Element::rule]));
    std::string line;
    // One line character for each 8 pixels. available() does not go below 160, so there are at
    // least 20 of them even in deep nesting.
    for (int k = 0; k < available() / 8; ++k) line += "\xE2\x94\x80";   // ─
    b.made(line);
    b.line.keep = true;
    emit(b);
    block_done();
}

// The links gathered so far belong to the section above, so they are written before the heading's
// own gap and line. Levels 4 to 6 share a style.
void Converter::enter_heading(int level) {
    end_section();
    gap();
    heading_level_ = level;
    Element e = heading_level_ == 1 ? Element::heading1 : heading_level_ == 2 ? Element::heading2
                : heading_level_ == 3 ? Element::heading3 : Element::heading4;
    heading_ = true;
    heading_title_.clear();
    begin_inline(with(Pen{}, theme_[e]));
    // Remembers where the title starts, after prefix and pen codes: finish_heading() measures from
    // here and inserts the margin here.
    heading_start_ = para_.back().characters();
}

// Code and HTML blocks share the same two buffers; the flag passed in tells text() to collect
// instead of writing.
void Converter::enter_verbatim(bool& collecting) {
    gap();
    collecting = true;
    code_text_.clear();
    code_places_.clear();
}

void Converter::enter_cell(bool header, MD_ALIGN align) {
    rows_.back().emplace_back();
    Cell& c = rows_.back().back();
    c.align = align;
    c.header = header;
    c.b.at_line = last_line_;
    // Points into the row's vector, which moves its cells when it grows. That happens only in this
    // function, which sets the pointer again, and leaving the cell clears it.
    cell_ = &c;
    base_ = c.header ? with(body_, theme_[Element::table_header]) : body_;
    spans_.clear();
    c.b.set_pen(base_);
}

void Converter::push_container(Container c) {
    // Deep nesting stops indenting once half the screen is taken.
    if (prefix_width() + advance_of(c.first) > screen_width / 2) {
        // Past the limit a quotation loses its bar altogether, while a list item keeps its marker
        // on the first line; neither indents the lines after that.
        c.first = c.quote ? std::string() : c.first;
        c.rest.clear();
    }
    containers_.push_back(std::move(c));
}

void Converter::pop_container() {
    if (!containers_.empty()) containers_.pop_back();
}

int Converter::enter_span(MD_SPANTYPE type, void* detail) {
    if (!in_inline()) {
        gap();
        begin_inline(body_);
    }
    // Inside an image description spans are ignored, so its text keeps the image's style.
    // leave_span() skips the same ones, which keeps spans_ balanced.
    if (image_depth_ && type != MD_SPAN_IMG) return 0;
    switch (type) {
    case MD_SPAN_EM: push_span(theme_[Element::emphasis]); break;
    case MD_SPAN_STRONG: push_span(theme_[Element::strong]); break;
    case MD_SPAN_CODE: push_span(theme_[Element::code]); break;
    case MD_SPAN_DEL: push_span(theme_[Element::strike]); break;
    case MD_SPAN_A: enter_link(*static_cast<MD_SPAN_A_DETAIL*>(detail)); break;
    case MD_SPAN_IMG:
        // Images can be nested in a description; the depth is counted so that only the outermost
        // writes the brackets.
        if (image_depth_++ == 0) {
            push_span(theme_[Element::image]);
            current().made("[image: ");
        }
        break;
    // A span without a style of its own is still pushed, since leaving it pops one.
    default: push_span(Style{}); break;
    }
    return 0;
}

int Converter::leave_span(MD_SPANTYPE type, void*) {
    if (image_depth_ && type != MD_SPAN_IMG) return 0;
    switch (type) {
    case MD_SPAN_IMG:
        if (--image_depth_ == 0) {
            current().made("]");
            pop_span();
        }
        break;
    case MD_SPAN_A: leave_link(); break;
    default: pop_span(); break;
    }
    return 0;
}

void Converter::enter_link(const MD_SPAN_A_DETAIL& d) {
    link_href_ = attribute(d.href);
    link_text_.clear();
    ++link_depth_;
    push_span(theme_[Element::link]);
}

std::string Converter::link_number(size_t n) {
    std::string s = "[";   // appended: GCC 12 at -O3 warns falsely about "[" + string
    s += std::to_string(n);
    s += ']';
    return s;
}

void Converter::leave_link() {
    pop_span();
    --link_depth_;
    const std::string& h = link_href_;
    bool autolink = h.empty() || h == link_text_ || h == "mailto:" + link_text_ || h == "http://" + link_text_;
    if (autolink) return;
    int number = 0;
    // An address already in the section's list keeps its number, so two links to the same place
    // both show, say, [1]. Numbers start at 1, and 0 means not found.
    for (size_t k = 0; k < links_.size(); ++k)
        if (links_[k] == h) number = int(k) + 1;
    if (!number) {
        links_.push_back(h);
        number = int(links_.size());
    }
    Builder& b = current();
    // The number's style is laid over the spans around the link, whose pen is restored afterwards.
    // made() bypasses the heading title, so the number does not get into it.
    b.set_pen(with(span_pen(), theme_[Element::link_number]));
    b.made(link_number(size_t(number)));
    b.set_pen(span_pen());
}

int Converter::text(MD_TEXTTYPE type, const MD_CHAR* s, MD_SIZE n) {
    if (code_ || html_) {
        // Kept byte by byte, with code_places_ exactly as long as code_text_: for each byte its
        // address in the source, or null for what md4c supplies itself, such as indentation and
        // line ends.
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
        // A cell and a heading are a single Builder, so a hard break in them becomes a space.
        if (cell_ || heading_) put_text(" ", 1, false);
        else if (inline_) hard_break();
        break;
    case MD_TEXT_SOFTBR: put_text(" ", 1, false); break;
    case MD_TEXT_ENTITY: {
        // The characters an entity stands for are all placed at the entity's start in the source.
        // The title and the link text get the decoded characters.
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
        // The paragraph must be open before push_span(), which writes to the current line.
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

void Converter::html_warning(const char* s) {
    html_warned_ = true;
    SourcePlace p = place(s);
    diag_.warning(file_, p.line, std::max(1, p.column),
                  "raw HTML is shown as text, as it is written (this and any further HTML)");
}

// Completes the heading's only line and records it for the contents page. A paragraph flush is not
// used, as the margin and the size depend on the finished title.
void Converter::finish_heading() {
    heading_ = false;
    inline_ = false;
    Builder b = std::move(para_.back());
    para_.clear();
    std::string content = b.from(heading_start_);
    int width = measure(content);
    std::string margin = " ";
    // A level 1 title is enlarged only if it fits at twice its width with 8 pixels on either side:
    // after no prefix, a 300-pixel title needs 8 + 600 + 8 = 616.
    bool wide = heading_level_ == 1 && prefix_width() + 8 + 2 * width + 8 <= screen_width;
    // Inserted after the pen codes, so the margin has the heading's colours. A wrapped title gets
    // the same pen through the continuation.
    b.insert(heading_start_, wide ? margin + "~l1" : margin);
    b.line.fill = true;
    b.line.continuation = continuation_prefix() + pen_codes(base_);
    Heading h;
    h.level = heading_level_;
    h.title = heading_title_;
    // The index of the line about to be written, so it has to be taken before emit().
    h.line_index = out_.size();
    headings_.push_back(h);
    emit(b);
    want_gap_ = true;
}

// The codes that lead from the default pen to this one; they suit the start of a line, not a place
// where another pen is set.
std::string Converter::pen_codes(const Pen& p) {
    Builder b;
    b.set_pen(p);
    return b.line.text;
}

// Writes the section's addresses under their numbers, then empties the list so the next section
// starts at [1] again.
void Converter::end_section() {
    if (links_.empty()) return;
    want_gap_ = true;
    std::vector<Container> saved;
    // The containers are set aside so that the list stands at the left edge, without bars or
    // indentation, even if the heading is inside a quotation. It also keeps these lines from using
    // up a marker that is still waiting.
    saved.swap(containers_);
    gap();
    for (size_t k = 0; k < links_.size(); ++k) {
        Builder b = new_line();
        b.set_pen(with(Pen{}, theme_[Element::link_number]));
        b.made(link_number(k + 1));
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

// Splits the collected text into a Builder per line, with tabs expanded. A line end closing the
// text adds no empty line after it, while empty lines within it are kept.
std::vector<Builder> Converter::verbatim_lines(const Pen& pen) {
    std::vector<Builder> lines;
    size_t start = 0;
    while (start < code_text_.size()) {
        size_t end = code_text_.find('\n', start);
        if (end == std::string::npos) end = code_text_.size();
        // Done before new_line(), which takes its number from last_line_. A line that starts with
        // made-up indentation has no place here and is put right in emit().
        if (code_places_[start]) last_line_ = place(code_places_[start]).line;
        Builder b = new_line();
        b.set_pen(pen);
        b.content = b.characters();
        int column = 0;
        size_t i = start;
        // The counted indentation replaces md4c's spaces, and i moves on to the first character
        // after them.
        if (int indent = tab_indentation(start, end, i); indent >= 0) {
            for (; column < indent; ++column) b.literal(' ', SourcePlace{last_line_, 0});
        }
        while (i < end) {
            // Plain characters side by side in the source go in as one span.
            size_t n = 0;
            // The addresses must follow on as well as the characters, since plain() gives the span
            // one starting place and a column for each character. Made-up characters fall through
            // to the decoder below.
            if (code_places_[i])
                while (i + n < end && Builder::plain_char(static_cast<unsigned char>(code_text_[i + n])) &&
                       code_places_[i + n] == code_places_[i] + n)
                    ++n;
            if (n) {
                b.plain(std::string_view(code_text_).substr(i, n), place(code_places_[i]));
                column += int(n);
                i += n;
                continue;
            }
            char32_t cp;
            // The view ends at the line's end, so a broken UTF-8 sequence cannot take in the
            // newline; starting it at 0 keeps i valid as an index.
            size_t len = decode_utf8(std::string_view(code_text_).substr(0, end), i, cp);
            SourcePlace p = code_places_[i] ? place(code_places_[i]) : SourcePlace{last_line_, 0};
            // A tab gives at least one space and runs to the next multiple of 8: from column 3 it
            // gives 5, from column 8 a full 8. They share the tab's place. A carriage return is
            // dropped without a warning.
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

// md4c gives the indentation of a code line as spaces, a tab in it counted
// to the next multiple of 4 columns. Where the source has a tab there, the
// indentation is counted again with tab stops every 8, as in the rest of
// the line: the columns to put before the code's first character (then at
// `first`), or -1 to leave the line as it is.
int Converter::tab_indentation(size_t start, size_t end, size_t& first) const {
    // Skips the spaces md4c made up. The line is left alone if there are none, if nothing follows
    // them, or if what follows has no place in the source.
    size_t k = start;
    while (k < end && !code_places_[k] && code_text_[k] == ' ') ++k;
    if (k == start || k >= end || !code_places_[k]) return -1;
    const char* at = code_places_[k];
    const char* line = at;
    while (line > src_ && line[-1] != '\n' && line[-1] != '\r') --line;
    // Both counts run from the start of the source line to the code. For two tabs in an indented
    // block by4 is 8 and by8 is 16; md4c hands over 4 spaces, so 8 - 4 = 4 columns were stripped,
    // and 16 - 4 = 12 are returned.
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

// Writes the block as a rectangle in the code's colours: the lines are measured first, then cut if
// too wide, and padded to a common width.
void Converter::emit_code() {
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
    // The widest line plus a margin of 8 pixels on each side, but no more than there is room for.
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
            // Keeps the tokens up to the last drawn one that ends by avail - 16, leaving 8 pixels
            // for the left margin and 8 for the marker.
            for (size_t i = 0; i < t.size(); ++i)
                if (spans[i].drawn && spans[i].x1 <= avail - 16) keep = i + 1;
            // Token columns count from 1, so the column of the first token dropped, less one, is
            // the number of characters kept.
            size_t chars = keep < t.size() ? size_t(t[keep].column - 1) : count_chars(part);
            // Taken before the cut, which discards the places of the characters it removes.
            if (!cut_count) first_cut = b.place(std::min(b.characters() - 1, part_start + chars));
            ++cut_count;
            b.cut(part_start + chars);
            b.pen = pen;
            b.made("\xE2\x96\xBA");   // ► in the code's own colours, seen on every adapter
            w = measure(b.from(b.content));
        }
        std::string pad;
        // x starts after the margin and the text. With a widest line of 80 the block is 96 wide,
        // and a line of 40 gets spaces at 48, 56 and so on to 88: six, ending at 96.
        for (int x = 8 + w; x + 8 <= block; x += 8) pad += ' ';
        // leading margin
        b.insert(part_start, " ");
        b.made(pad);
        b.line.keep = true;
        emit(b);
    }
    // One warning for the block, at the first cut, with the number of lines if there are several.
    if (cut_count)
        diag_.warning(file_, first_cut.line, std::max(1, first_cut.column),
                      "this code line is wider than the screen and is cut here, marked with \xE2\x96\xBA" +
                          std::string(cut_count > 1 ? " (" + std::to_string(cut_count) + " lines of this block are cut)" : ""));
}

// Counts characters as Builder does, by leaving out UTF-8 continuation bytes, so the result can be
// used as a Builder position.
size_t Converter::count_chars(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Unlike code, these lines are neither cut nor padded, and carry a continuation prefix instead.
void Converter::emit_html() {
    std::vector<Builder> lines = verbatim_lines(with(body_, theme_[Element::html]));
    for (Builder& b : lines) {
        b.line.continuation = continuation_prefix();
        emit(b);
    }
}

}  // namespace from_markdown

// Replaces the contents of out. It returns false if the source cannot be decoded, with out left
// empty, or if the parser fails.
bool markdown_to_markup(const std::string& file, const std::vector<uint8_t>& source,
                        const MarkdownOptions& options, std::vector<MarkupLine>& out, Diagnostics& diag) {
    out.clear();
    // Decoded as any source is (UTF-8 checked, or converted from --encoding).
    std::vector<uint8_t> storage;
    // The converter and the places it keeps point into this text, so storage is declared first and
    // outlives the converter.
    const uint8_t* text;
    size_t size;
    if (!decode_source(file, source, options.encoding, storage, text, size, diag)) return false;
    from_markdown::Converter converter(file, text, size, options, out, diag);
    return converter.run();
}

}  // namespace quire
