// The contents page: a line per heading with the hot key that leads to it,
// put before the document once it is converted.
#include <algorithm>

#include "tools/markdown/converter.hpp"

namespace quire::from_markdown {

// Works in passes over the finished lines: hand out keys, put anchors on the headings that got
// one, build the page, then insert it.
void Converter::finish() {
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
    // 0 is left out because it leads back to this page. Capitals join in, making 61 keys, when
    // levels 1 and 2 together have more than 35 headings.
    std::string keys = count_to(2) > first_keys.size() ? first_keys + more_keys : first_keys;
    int deepest = 0;
    // Counts are cumulative, so the last level that fits wins: 10, 20 and 15 headings at levels 1
    // to 3 give 10, 30 and 45, and with 35 keys the list stops at level 2.
    for (int level = 1; level <= 6; ++level)
        if (count_to(level) <= keys.size()) deepest = level;
    int top = 6;
    for (auto& h : headings_) top = std::min(top, h.level);
    size_t next = 0;
    for (auto& h : headings_) {
        bool listed = deepest ? h.level <= deepest : h.level == top;
        // With 70 headings at level 1 the last nine find no key left, and so get neither an anchor
        // nor a line on the page.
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
        // Two steps at the top level, four one level below.
        for (int k = 0; k < 2 + 2 * (h.level - top); ++k) indent += sub;
        b.code(indent);
        b.set_pen(with(Pen{}, theme_[Element::contents_key]));
        b.made(std::string(1, h.key));
        b.set_pen(body_);
        b.code(std::string(sub) + sub);
        b.made(h.title);
        // The three extra steps stand for the key and the two after it, so a wrapped title goes on
        // under its own start.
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
    // Comes last because line_index counts lines without the page; inserting earlier would send
    // anchors to the wrong lines.
    out_.insert(out_.begin(), page.begin(), page.end());
}

MarkupLine Converter::blank() {
    MarkupLine l;
    l.keep = true;
    return l;
}

// rfind from position 0 matches at the very start or not at all, so a code further along stays.
void Converter::strip_back_key(MarkupLine& l) {
    if (l.text.rfind("~k0", 0) == 0) l.drop_front(3);
    if (l.continuation.rfind("~k0", 0) == 0) l.continuation.erase(0, 3);
}

void Converter::prepend(const std::string& what) {
    // An empty document gets a line here to carry the code, since out_[0] must exist.
    if (out_.empty()) {
        MarkupLine l;
        l.keep = true;
        out_.push_back(l);
    }
    out_[0].prepend(what);
}

}  // namespace quire::from_markdown
