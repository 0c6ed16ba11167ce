// Pages that hold the reader: a "~c" key lock that keeps back Esc, and every
// navigation key that would move, on a page without a hot key that leads
// anywhere. The viewer could not be left from such a page (on a real PC the
// way out is a reboot, with the video mode never restored), so pack and
// check refuse a document that has one on any adapter, with or without the
// status line. The pages are explored as the viewer would reach them, from
// the line index and the markup of each line, without drawing anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/page.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/io/diagnostics.hpp"

namespace quire {

// One way the viewer lays out its pages: an adapter's screen height, and
// whether the status line takes the bottom row (the viewer's -n hides it).
struct PageSetting {
    const char* adapter;     // "hercules", "cga", "ega", "vga"
    int16_t screen_height;   // format::hercules_height ...
    bool status_line;
    uint16_t rows_per_page() const { return format::rows_per_page(screen_height, status_line); }
};

// The eight settings, in the order problems are reported.
extern const PageSetting page_settings[8];


// What drawing a page leaves in force: the last "~c" met and the hot keys
// entered (at most format::hot_key_capacity), in the viewer's drawing order
// (format/page.hpp).
struct PageKeys {
    uint8_t lock = 0;
    int lock_line = -1;          // the line whose "~c" decides; -1: none does
    size_t lock_offset = 0;      // that code's tilde, as an offset into the image
    std::vector<uint8_t> hot_keys;
};

// The same in a record of fixed size, for the walk over every page.
struct PageKeyList {
    uint8_t lock = 0;
    int lock_line = -1;
    size_t lock_offset = 0;
    uint8_t hot_key_count = 0;
    uint8_t hot_keys[format::hot_key_capacity];
};

// The markup of every line that matters for the keys, read once.
class PageScan {
public:
    explicit PageScan(const std::vector<uint8_t>& image);

    const ImageLayout& layout() const { return layout_; }
    uint16_t line_count() const { return uint16_t(layout_.line_starts.size()); }
    // Whether any line sets a key lock: without one every page lets Esc through.
    bool any_lock() const { return any_lock_; }
    // The lines that set a key lock, in order.
    const std::vector<uint16_t>& lock_lines() const { return lock_lines_; }
    PageKeys page_keys(uint16_t top_line, const PageSetting& setting) const;
    void page_keys(uint16_t top_line, const PageSetting& setting, PageKeyList& keys) const;

private:
    struct LineKeys {
        int lock = -1;            // the line's last "~c" value; -1: none
        size_t lock_offset = 0;
        uint32_t first_hot_key = 0;   // into hot_keys_
        uint32_t hot_key_count = 0;
    };
    ImageLayout layout_;
    std::vector<LineKeys> lines_;
    std::vector<uint8_t> hot_keys_;   // every line's, in the order of the lines
    // Lines before each line that set a lock or enter a hot key: a page
    // with neither among its rows is told in one step.
    std::vector<uint32_t> keyed_lines_before_;
    bool any_lock_ = false;
    std::vector<uint16_t> lock_lines_;
};

// Where a key (a BIOS value) leads from the page at `top` whose drawing left
// `keys`, as the page loop moves: the new top line, or none when the lock
// holds the key back, the page loop refuses it, or it is Esc (which leaves
// the viewer).
std::optional<uint16_t> page_after_key(const PageScan& scan, uint16_t top, const PageKeys& keys, uint16_t key,
                                       const PageSetting& setting);

// The pages the keys reach from the first page under one setting, in the
// order a breadth-first walk reaches them, each with the keys that lead
// somewhere from it and the way to it from the first page by fewest keys.
struct PageMove {
    uint16_t key;    // as the page loop reads it (format::read_key_value): a hot key is its byte
    uint32_t to;     // index into ReachablePages::top_lines
};
struct ReachablePages {
    std::vector<uint16_t> top_lines;     // [0] is the first page
    std::vector<bool> admits_esc;
    std::vector<uint32_t> first_move;    // each page's moves: [first_move[i], first_move[i + 1])
    std::vector<PageMove> moves;         // navigation keys first (Home, Up, PgUp, End, Down, PgDn), then hot keys
    std::vector<uint32_t> reached_from;  // the page before it on a shortest way; the first page's is itself
    std::vector<uint16_t> reached_by;    // the key that leads there from it
    // The keys from the first page to `page`, fewest first.
    std::vector<uint16_t> keys_to(uint32_t page) const;
};
ReachablePages reachable_pages(const PageScan& scan, const PageSetting& setting);

// A page the viewer reaches and cannot be left from.
struct Trap {
    const PageSetting* setting;
    uint16_t top_line;
    PageKeys keys;
    // true: nothing on the page leads off it. false: its keys lead on, but
    // only to pages that keep Esc back in the same way.
    bool held_on_page;
};

// Every reachable page that holds the reader, for each setting in turn.
std::vector<Trap> find_traps(const std::vector<uint8_t>& image);

// Reports each "~c" that holds the reader somewhere, once, at its line (in
// the image, or in the source when `source_lines` gives the source line of
// each image line). False when there is one.
bool check_traps(const std::vector<uint8_t>& image, const std::string& file, Diagnostics& diag,
                 const std::vector<int>* source_lines = nullptr, bool as_warnings = false);

}  // namespace quire
