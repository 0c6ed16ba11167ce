#include "tools/image/trap.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>

#include "format/markup.hpp"

namespace quire {

using format::cga_height;
using format::ega_height;
using format::hercules_height;
using format::vga_height;

const PageSetting page_settings[8] = {
    {"vga", vga_height, true},   {"ega", ega_height, true},   {"hercules", hercules_height, true},
    {"cga", cga_height, true},   {"vga", vga_height, false},  {"ega", ega_height, false},
    {"hercules", hercules_height, false},                     {"cga", cga_height, false},
};

namespace {

// The names of the keys that lock values 1-7 admit.
const char* const lock_key_names[8] = {"", "Home", "Up", "PgUp", "End", "Down", "PgDn", "Esc"};
static_assert(format::lock_value(format::key_esc) == 7 && format::lock_value(format::key_home) == 1);

}  // namespace

// Each line is read as the renderer reads it: from its start to the first
// line end met as a character, a wide character's trail, "\~" and each
// code taking their bytes; bytes past the text read as 00h.
PageScan::PageScan(const std::vector<uint8_t>& image) : layout_(read_layout(image, Reading::as_viewer)) {
    const size_t limit = std::min(layout_.text_limit, image.size());
    auto byte = [&](size_t k) -> uint8_t { return k < limit ? image[k] : 0; };
    // The bytes that only move the reading on one: most of a text.
    static const std::array<bool, 256> passed_over = [] {
        std::array<bool, 256> passed{};
        for (int b = 0; b < 256; ++b)
            passed[size_t(b)] = !format::is_lead_byte(uint8_t(b)) && !format::is_line_end(uint8_t(b)) &&
                                b != format::backslash && b != format::tilde;
        return passed;
    }();
    lines_.resize(layout_.line_starts.size());
    for (size_t n = 0; n < lines_.size(); ++n) {
        LineKeys& keys = lines_[n];
        keys.first_hot_key = uint32_t(hot_keys_.size());
        size_t p = layout_.line_starts[n];
        for (bool reading = true; reading;) {
            while (p < limit && passed_over[image[p]]) ++p;
            const uint8_t b = byte(p++);
            if (format::is_lead_byte(b)) {
                if (format::is_line_end(byte(p))) break;
                ++p;
                continue;
            }
            switch (b) {
            case 0x00:
            case 0x0A:
            case 0x0D:
                reading = false;
                break;
            case format::backslash:
                if (byte(p) == format::tilde) ++p;
                break;
            case format::tilde: {
                const format::Markup code = format::decode_markup(byte(p), byte(p + 1));
                if (code.effect == format::MarkupEffect::ends_line) {
                    reading = false;
                    break;
                }
                if (code.effect == format::MarkupEffect::key_lock) {
                    keys.lock = code.value;
                    keys.lock_offset = p - 1;
                    any_lock_ = true;
                } else if (code.effect == format::MarkupEffect::hot_key) {
                    hot_keys_.push_back(code.value);
                }
                p += code.length;   // 0 for text: reading goes on at c1
                break;
            }
            default:
                break;
            }
        }
        keys.hot_key_count = uint32_t(hot_keys_.size()) - keys.first_hot_key;
        if (keys.lock >= 0) lock_lines_.push_back(uint16_t(n));
    }
    keyed_lines_before_.assign(lines_.size() + 1, 0);
    for (size_t n = 0; n < lines_.size(); ++n)
        keyed_lines_before_[n + 1] =
            keyed_lines_before_[n] + (lines_[n].lock >= 0 || lines_[n].hot_key_count > 0 ? 1 : 0);
}

// The status line holds no "~c" or "~k" (its text is the viewer's own), so
// the rows alone decide.
void PageScan::page_keys(uint16_t top_line, const PageSetting& setting, PageKeyList& keys) const {
    keys.lock = 0;
    keys.lock_line = -1;
    keys.lock_offset = 0;
    keys.hot_key_count = 0;
    const uint32_t rows = setting.rows_per_page();
    const uint32_t count = line_count();
    const uint32_t end = std::min(count, uint32_t(top_line) + rows);
    if (top_line >= end || keyed_lines_before_[end] == keyed_lines_before_[top_line]) return;
    for (uint32_t first = 0; first < format::row_passes; ++first) {
        for (uint32_t r = first; r < rows && top_line + r < count; r += format::row_passes) {
            const LineKeys& line = lines_[top_line + r];
            if (line.lock >= 0) {
                keys.lock = uint8_t(line.lock);
                keys.lock_line = int(top_line + r);
                keys.lock_offset = line.lock_offset;
            }
            for (uint32_t k = 0; k < line.hot_key_count && keys.hot_key_count < format::hot_key_capacity; ++k)
                keys.hot_keys[keys.hot_key_count++] = hot_keys_[line.first_hot_key + k];
        }
    }
}

PageKeys PageScan::page_keys(uint16_t top_line, const PageSetting& setting) const {
    PageKeyList list;
    page_keys(top_line, setting, list);
    return PageKeys{list.lock, list.lock_line, list.lock_offset,
                    std::vector<uint8_t>(list.hot_keys, list.hot_keys + list.hot_key_count)};
}

namespace {

// The page a key leads to from `top` under the page's lock and hot keys.
std::optional<uint16_t> move_for_key(const PageScan& scan, uint16_t top, uint8_t lock, const uint8_t* hot_keys,
                                     size_t hot_key_count, uint16_t bios_key, const PageSetting& setting) {
    const uint16_t key = format::read_key_value(bios_key);
    if (!format::lock_admits(lock, key) || key == format::key_esc) return std::nullopt;
    const uint16_t rows = setting.rows_per_page();
    const int count = scan.line_count();
    const int arrow = format::arrow_step(rows);
    switch (key) {
    case format::key_home:
        if (top == 0) return std::nullopt;
        return 0;
    case format::key_up:
    case format::key_pgup:
        if (top == 0) return std::nullopt;
        return uint16_t(std::max(0, top - (key == format::key_up ? arrow : rows)));
    case format::key_end: {
        const int to = format::end_top_line(scan.line_count(), rows);
        if (to < 0 || to == top) return std::nullopt;
        return uint16_t(to);
    }
    case format::key_down:
    case format::key_pgdn: {
        const int to = top + (key == format::key_down ? arrow : rows);
        if (to >= count) return std::nullopt;
        return uint16_t(to);
    }
    default: {
        // Any other key is a hot key of the page, by its byte, or nothing.
        const uint8_t byte = uint8_t(key);
        if (key > 0xFF || std::find(hot_keys, hot_keys + hot_key_count, byte) == hot_keys + hot_key_count)
            return std::nullopt;
        const int16_t anchor = scan.layout().anchors[byte];
        if (anchor == format::no_anchor) return std::nullopt;
        return uint16_t(anchor);
    }
    }
}

}  // namespace

std::optional<uint16_t> page_after_key(const PageScan& scan, uint16_t top, const PageKeys& keys, uint16_t bios_key,
                                       const PageSetting& setting) {
    return move_for_key(scan, top, keys.lock, keys.hot_keys.data(), keys.hot_keys.size(), bios_key, setting);
}

namespace {

// The pages one page leads to, by the keys its lock admits and its hot
// keys, as the page loop moves (at most one a navigation key and one a hot
// key); whether Esc is admitted there.
struct Moves {
    bool esc = false;
    uint8_t count = 0;
    uint16_t to[6 + format::hot_key_capacity];
    uint16_t key[6 + format::hot_key_capacity];   // the key of each, as the page loop reads it
    void add(uint16_t top, uint16_t by) {
        key[count] = by;
        to[count++] = top;
    }
};

void moves_from(const PageScan& scan, uint16_t top, const PageKeyList& keys, const PageSetting& setting, Moves& m) {
    m.count = 0;
    m.esc = format::lock_admits(keys.lock, format::key_esc);
    for (uint16_t key : {format::key_home, format::key_up, format::key_pgup, format::key_end, format::key_down,
                         format::key_pgdn})
        if (auto to = move_for_key(scan, top, keys.lock, keys.hot_keys, keys.hot_key_count, key, setting))
            m.add(*to, key);
    // A hot key's byte is the key's ASCII byte; the lock holds back none of
    // them (Esc's is refused: Esc is always Esc).
    for (uint8_t n = 0; n < keys.hot_key_count; ++n)
        if (auto to = move_for_key(scan, top, keys.lock, keys.hot_keys, keys.hot_key_count, keys.hot_keys[n], setting))
            m.add(*to, keys.hot_keys[n]);
}

}  // namespace

// A hot key listed twice on a page is one move.
ReachablePages reachable_pages(const PageScan& scan, const PageSetting& setting) {
    ReachablePages r;
    std::vector<int32_t> seen(std::max<size_t>(1, scan.line_count()), -1);   // index into top_lines
    r.top_lines.push_back(0);
    r.reached_from.push_back(0);
    r.reached_by.push_back(0);
    seen[0] = 0;
    PageKeyList keys;
    Moves moves;
    for (size_t i = 0; i < r.top_lines.size(); ++i) {   // top_lines is the queue
        r.first_move.push_back(uint32_t(r.moves.size()));
        scan.page_keys(r.top_lines[i], setting, keys);
        moves_from(scan, r.top_lines[i], keys, setting, moves);
        r.admits_esc.push_back(moves.esc);
        for (uint8_t n = 0; n < moves.count; ++n) {
            if (std::find(moves.key, moves.key + n, moves.key[n]) != moves.key + n) continue;
            const uint16_t to = moves.to[n];
            if (seen[to] < 0) {
                seen[to] = int32_t(r.top_lines.size());
                r.top_lines.push_back(to);
                r.reached_from.push_back(uint32_t(i));
                r.reached_by.push_back(moves.key[n]);
            }
            r.moves.push_back(PageMove{moves.key[n], uint32_t(seen[to])});
        }
    }
    r.first_move.push_back(uint32_t(r.moves.size()));
    return r;
}

std::vector<uint16_t> ReachablePages::keys_to(uint32_t page) const {
    std::vector<uint16_t> keys;
    for (; page != 0; page = reached_from[page]) keys.push_back(reached_by[page]);
    std::reverse(keys.begin(), keys.end());
    return keys;
}

namespace {

// Whether some page that keeps Esc back under `setting` has no way, through
// pages that keep it back too, to a page that admits it: only then can the
// walk from the first page meet a trap. Such pages have a line that sets a
// lock among their rows, so only the tops a page's rows above each of those
// lines are looked at, whether the walk would reach them or not.
class LockedPages {
public:
    bool may_hold_reader(const PageScan& scan, const PageSetting& setting) {
        const uint16_t count = scan.line_count();
        const uint32_t rows = setting.rows_per_page();
        index_of_.assign(count, -1);
        tops_.clear();
        for (uint16_t line : scan.lock_lines()) {
            const uint32_t first = uint32_t(line) + 1 > rows ? uint32_t(line) + 1 - rows : 0;
            for (uint32_t top = std::max<uint32_t>(first, tops_.empty() ? 0 : tops_.back() + 1u); top <= line; ++top)
                tops_.push_back(uint16_t(top));
        }
        held_back_.clear();
        keys_.resize(tops_.size());
        for (uint16_t top : tops_) {
            PageKeyList& keys = keys_[held_back_.size()];
            scan.page_keys(top, setting, keys);
            if (format::lock_admits(keys.lock, format::key_esc)) continue;
            index_of_[top] = int32_t(held_back_.size());
            held_back_.push_back(top);
        }
        if (held_back_.empty()) return false;
        // Each held-back page's moves: one out of the set frees it; the
        // others are kept, grouped by the page moved to, to free the pages
        // that lead to a freed one.
        const size_t n = held_back_.size();
        free_.assign(n, false);
        edge_from_.clear();
        edge_to_.clear();
        for (size_t i = 0; i < n; ++i) {
            moves_from(scan, held_back_[i], keys_[i], setting, moves_);
            for (uint8_t m = 0; m < moves_.count && !free_[i]; ++m) {
                const int32_t to = index_of_[moves_.to[m]];
                if (to < 0) {
                    free_[i] = true;
                } else {
                    edge_from_.push_back(uint32_t(i));
                    edge_to_.push_back(uint32_t(to));
                }
            }
        }
        into_start_.assign(n + 1, 0);
        for (uint32_t to : edge_to_) ++into_start_[to + 1];
        for (size_t i = 0; i < n; ++i) into_start_[i + 1] += into_start_[i];
        into_.resize(edge_to_.size());
        work_.assign(into_start_.begin(), into_start_.end() - 1);   // each page's next free place in `into_`
        for (size_t e = 0; e < edge_to_.size(); ++e) into_[work_[edge_to_[e]]++] = edge_from_[e];
        work_.clear();
        for (size_t i = 0; i < n; ++i)
            if (free_[i]) work_.push_back(uint32_t(i));
        for (size_t w = 0; w < work_.size(); ++w)
            for (uint32_t f = into_start_[work_[w]]; f < into_start_[work_[w] + 1]; ++f)
                if (!free_[into_[f]]) {
                    free_[into_[f]] = true;
                    work_.push_back(into_[f]);
                }
        return work_.size() < n;
    }

private:
    std::vector<int32_t> index_of_;   // a top line's place in held_back_, or -1
    std::vector<uint16_t> tops_, held_back_;
    std::vector<bool> free_;
    std::vector<uint32_t> edge_from_, edge_to_, into_start_, into_, work_;
    std::vector<PageKeyList> keys_;   // of each page in held_back_
    Moves moves_;
};

// Whether the bytes "~c" stand anywhere in the image: without them no line
// sets a lock, and the lines need not be read.
bool holds_lock_code(const std::vector<uint8_t>& image) {
    constexpr uint8_t lock_letter = [] {
        for (const format::MarkupCode& code : format::markup_codes)
            if (code.effect == format::MarkupEffect::key_lock) return uint8_t(code.c1);
        return uint8_t(0);
    }();
    if (image.empty()) return false;
    const uint8_t* p = image.data();
    const uint8_t* end = p + image.size();
    while ((p = static_cast<const uint8_t*>(std::memchr(p, format::tilde, size_t(end - p)))) && ++p < end)
        if (*p == lock_letter) return true;
    return false;
}

}  // namespace

// Only a page whose lock keeps Esc back can hold the reader, so a document
// without a "~c" is let through without a walk, and so is a setting where
// every such page leads on to one that admits Esc. Otherwise only the moves
// of the pages that keep Esc back are kept: the way back from a page that
// admits Esc runs through them alone. The walk's records are arrays that
// grow with the pages reached, not one a page.
std::vector<Trap> find_traps(const std::vector<uint8_t>& image) {
    std::vector<Trap> traps;
    if (!holds_lock_code(image)) return traps;
    const PageScan scan(image);
    if (!scan.any_lock()) return traps;
    const uint16_t count = scan.line_count();
    LockedPages locked;
    std::vector<int> seen;               // index into `pages`
    std::vector<uint16_t> pages;         // in the order reached, breadth first
    std::vector<bool> leaves;            // admits Esc, or leads to a page that does
    std::vector<uint32_t> held_back;     // the pages that keep Esc back
    std::vector<uint32_t> edge_from, edge_to;   // their moves, as page indices
    std::vector<uint32_t> into_start, into;     // the same grouped by the page moved to
    std::vector<uint32_t> back;
    PageKeyList keys;
    Moves moves;
    for (const PageSetting& setting : page_settings) {
        if (!locked.may_hold_reader(scan, setting)) continue;
        seen.assign(count, -1);
        pages.assign(1, 0);
        leaves.clear();
        held_back.clear();
        edge_from.clear();
        edge_to.clear();
        seen[0] = 0;
        for (size_t i = 0; i < pages.size(); ++i) {   // `pages` is the queue
            scan.page_keys(pages[i], setting, keys);
            moves_from(scan, pages[i], keys, setting, moves);
            leaves.push_back(moves.esc);
            if (!moves.esc) held_back.push_back(uint32_t(i));
            for (uint8_t n = 0; n < moves.count; ++n) {
                const uint16_t to = moves.to[n];
                if (seen[to] < 0) {
                    seen[to] = int(pages.size());
                    pages.push_back(to);
                }
                if (!moves.esc) {
                    edge_from.push_back(uint32_t(i));
                    edge_to.push_back(uint32_t(seen[to]));
                }
            }
        }
        if (held_back.empty()) continue;
        // Back from the pages that admit Esc, along the kept moves.
        const size_t reached = pages.size();
        into_start.assign(reached + 1, 0);
        for (uint32_t to : edge_to) ++into_start[to + 1];
        for (size_t i = 0; i < reached; ++i) into_start[i + 1] += into_start[i];
        into.resize(edge_to.size());
        back.assign(into_start.begin(), into_start.end() - 1);   // each page's next free place in `into`
        for (size_t e = 0; e < edge_to.size(); ++e) into[back[edge_to[e]]++] = edge_from[e];
        back.clear();
        for (size_t i = 0; i < reached; ++i)
            if (leaves[i] && into_start[i + 1] > into_start[i]) back.push_back(uint32_t(i));
        for (size_t b = 0; b < back.size(); ++b) {
            const uint32_t i = back[b];
            for (uint32_t f = into_start[i]; f < into_start[i + 1]; ++f)
                if (!leaves[into[f]]) {
                    leaves[into[f]] = true;
                    back.push_back(into[f]);
                }
        }
        for (uint32_t i : held_back) {
            if (leaves[i]) continue;
            scan.page_keys(pages[i], setting, keys);
            moves_from(scan, pages[i], keys, setting, moves);
            bool held = true;
            for (uint8_t n = 0; n < moves.count; ++n) held = held && moves.to[n] == pages[i];
            traps.push_back(Trap{&setting, pages[i], scan.page_keys(pages[i], setting), held});
        }
    }
    std::sort(traps.begin(), traps.end(), [](const Trap& a, const Trap& b) {
        return a.setting != b.setting ? a.setting < b.setting : a.top_line < b.top_line;
    });
    return traps;
}

namespace {

std::string setting_name(const PageSetting& s) {
    return std::string(s.adapter) + (s.status_line ? "" : " with -n");
}

std::string lock_name(uint8_t lock) {
    return lock == format::key_lock_all ? "~ca" : "~c" + std::to_string(lock);
}

// What the lock lets through, for the message.
std::string lock_effect(uint8_t lock) {
    if (lock >= format::lock_home && lock < format::lock_esc)
        return std::string("it admits only ") + lock_key_names[lock] + ", which cannot move from there";
    return "it keeps back Esc and every navigation key";
}

// Characters before `offset` in the line that starts at `start`, a wide
// character counted once.
int characters_before(const std::vector<uint8_t>& image, size_t start, size_t offset) {
    int n = 0;
    for (size_t p = start; p < offset && p < image.size(); ++p, ++n)
        if (format::is_lead_byte(image[p])) ++p;
    return n;
}

}  // namespace

bool check_traps(const std::vector<uint8_t>& image, const std::string& file, Diagnostics& diag,
                 const std::vector<int>* source_lines, bool as_warnings) {
    const std::vector<Trap> traps = find_traps(image);
    if (traps.empty()) return true;
    const ImageLayout layout = read_layout(image, Reading::as_viewer);
    // Image line to the line the reader knows: the source's, or the image's.
    auto shown_line = [&](int image_line) {
        if (source_lines && size_t(image_line) < source_lines->size()) return (*source_lines)[size_t(image_line)];
        return image_line + 1;
    };
    // One report for each "~c" that holds the reader: the first page it
    // holds, and every other setting where it does the same.
    // In the order of the text.
    std::map<size_t, std::vector<const Trap*>> by_lock;
    for (const Trap& t : traps) by_lock[t.keys.lock_offset].push_back(&t);
    for (const auto& group : by_lock) {
        const size_t offset = group.first;
        const std::vector<const Trap*>& list = group.second;
        // A page that holds the reader by itself says most.
        const Trap& first = **std::find_if(list.begin(), list.end(), [&](const Trap* t) {
            return t->held_on_page || t == list.back();
        });
        std::vector<const PageSetting*> settings;
        for (const Trap* t : list)
            if (std::find(settings.begin(), settings.end(), t->setting) == settings.end())
                settings.push_back(t->setting);
        std::string others;
        for (const PageSetting* s : settings)
            if (s != first.setting) others += (others.empty() ? "" : ", ") + setting_name(*s);
        const bool everywhere = settings.size() == std::size(page_settings);
        const std::string page = "the page that starts at line " + std::to_string(shown_line(first.top_line)) +
                                 " on " + setting_name(*first.setting);
        std::string message = "\"";   // appended: GCC 12 at -O3 warns falsely about "\"" + string
        message += lock_name(first.keys.lock);
        message += "\" ";
        if (first.held_on_page)
            message += "holds the reader on " + page + ": " + lock_effect(first.keys.lock) +
                       ", and no hot key on the page leads off it";
        else
            message += "keeps Esc back on " + page + ", and every way off it leads only to pages that keep Esc "
                       "back as well";
        message += "; the viewer could not be left";
        if (everywhere) message += " (the same on every adapter, with the status line and with -n)";
        else if (!others.empty()) message += " (also on " + others + ")";

        const int line = first.keys.lock_line;
        const size_t start = layout.line_starts[size_t(line)];
        const int column = source_lines ? characters_before(image, start, offset) + 1 : int(offset - start) + 1;
        if (as_warnings) diag.warning(file, shown_line(line), column, message);
        else diag.error(file, shown_line(line), column, message);
    }
    return false;
}

}  // namespace quire
