// The ink of a screen's text rows, for tests that read what a line shows.
#pragma once

#include <algorithm>
#include <set>
#include <utility>

#include "platform/emu/machine.hpp"

namespace tool_test {

// Lit pixels, (x, y) with y from 0 to 15 within the row.
using Ink = std::set<std::pair<int, int>>;

// The lit pixels of a text row, (x, y) with y from 0 to 15.
inline Ink ink_of(const emu::Frame& f, int row) {
    Ink ink;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 640; ++x)
            if (f.at(x, 16 * row + y)) ink.insert({x, y});
    return ink;
}

inline int ink_width(const Ink& ink) {
    if (ink.empty()) return 0;
    int lo = 640, hi = 0;
    for (auto [x, y] : ink) lo = std::min(lo, x), hi = std::max(hi, x);
    return hi - lo + 1;
}

// How far right of the word's first ink the whole of `part` (as drawn
// alone) stands inside it, or -1 where it does not.
inline int offset_in(const Ink& part, const Ink& word) {
    if (part.empty() || word.empty()) return -1;
    int part_left = 640, word_left = 640;
    for (auto [x, y] : part) part_left = std::min(part_left, x);
    for (auto [x, y] : word) word_left = std::min(word_left, x);
    for (int dx = 0; dx < 48; ++dx) {
        bool all = true;
        for (auto [x, y] : part)
            if (!word.count({x - part_left + word_left + dx, y})) {
                all = false;
                break;
            }
        if (all) return dx;
    }
    return -1;
}

inline int top_of(const Ink& ink) {
    int t = 16;
    for (auto [x, y] : ink) t = std::min(t, y);
    return t;
}

inline int bottom_of(const Ink& ink) {
    int b = -1;
    for (auto [x, y] : ink) b = std::max(b, y);
    return b;
}

inline bool holds(const Ink& whole, const Ink& part) {
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

}  // namespace tool_test
