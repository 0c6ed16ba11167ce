// The line-and-anchor scan: one walk over the text that finds where each
// line begins, which line holds each "~q" anchor, and where the text ends.
// The viewer's line index runs it over memory through pc::peek8, the tools
// over the image's bytes; both get the same lines because this is the only
// place the rules are written.
#pragma once

#include <stdint.h>

#include "format/image.hpp"

namespace format {

struct TextExtent {
    uint32_t limit;        // one past the 00h, the start of the first line
                           // refused, or `end` when the text runs to it
    bool terminated;       // the walk stopped at the text's 00h
};

// Walks the bytes from `start` up to `end` (never reading at or past it),
// as `read(position)` gives them. `lines` is told
//   lines.line_start(position)  at each line after the first; false refuses
//                               the line: the walk stops, and the text ends
//                               where that line would begin
//   lines.anchor(byte)          for each "~q" anchor, in the current line
// Rules: a break is one CR or LF, with at most one more CR or LF directly
// after it; "~q" takes the next byte as its anchor whatever it is, CR or LF
// included, except 00h, which ends the text; the first 00h ends the text.
template <class Reader, class Lines>
inline TextExtent scan_text(const Reader& read, uint32_t start, uint32_t end, Lines& lines)
{
    TextExtent extent = {end, false};
    uint32_t p = start;
    while (p < end) {
        uint8_t c = read(p);
        // Most bytes are none of the four below: one test for them.
        if (c > 0x0D && c != tilde) [[likely]] {
            p++;
            continue;
        }
        if (c == text_end_byte) {
            extent.limit = p + 1;
            extent.terminated = true;
            break;
        }
        if (c == tilde && p + 1 < end && read(p + 1) == 'q') {
            if (p + 2 >= end)
                break;
            uint8_t anchor = read(p + 2);
            if (anchor == text_end_byte) {
                // The terminator ends the text; it is no anchor byte.
                p += 2;
                continue;
            }
            lines.anchor(anchor);
            p += 3;
            continue;
        }
        if (is_break(c)) {
            p += (p + 1 < end && is_break(read(p + 1))) ? 2 : 1;
            if (!lines.line_start(p)) {
                extent.limit = p;
                break;
            }
            continue;
        }
        p++;
    }
    return extent;
}

}  // namespace format
