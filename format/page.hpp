// The page loop's rules and the screen's geometry, written once: the
// viewer's page loop carries them out, and the host's trap walk predicts
// with them which pages a document lets the reader leave.
//
// A page shows rows_per_page lines from its top line; the status line,
// when shown, takes the bottom row. Drawing a page meets markup in one
// order: the status line, the indicator glyph, the even rows, the odd rows;
// the last "~c" met is the page's key lock, and its "~k" hot keys are kept
// in that order up to hot_key_capacity. A key is read, filtered by the lock
// (it holds back listed keys only), and then moves the page.
#pragma once

#include <stdint.h>

#include "format/image.hpp"

namespace format {

// --- the screens -------------------------------------------------------------

// Scan lines of each adapter's graphics screen, all screen_width wide.
constexpr int16_t hercules_height = 400;   // 720 x 348 text card, 640 x 400 graphics page
constexpr int16_t cga_height = 200;        // BIOS mode 06h
constexpr int16_t ega_height = 350;        // BIOS mode 10h
constexpr int16_t vga_height = 480;        // BIOS mode 12h

// Rows of text on a page: the screen's rows less the status line's.
constexpr uint16_t rows_per_page(int16_t screen_height, bool status_line)
{
    return static_cast<uint16_t>((screen_height - (status_line ? row_height : 0)) / row_height);
}
static_assert(rows_per_page(vga_height, true) == 29 && rows_per_page(cga_height, false) == 12);

// --- the keys ----------------------------------------------------------------

// BIOS key values (scan code high, ASCII low) of the page loop's keys. Esc
// is read by its ASCII byte alone: a key with an ASCII byte counts as that
// byte (read_key_value), so Esc is 001Bh whatever its scan code.
constexpr uint16_t key_esc = 0x001B;
constexpr uint16_t key_home = 0x4700;
constexpr uint16_t key_up = 0x4800;
constexpr uint16_t key_pgup = 0x4900;
constexpr uint16_t key_end = 0x4F00;
constexpr uint16_t key_down = 0x5000;
constexpr uint16_t key_pgdn = 0x5100;

// The key as the page loop sees it: its ASCII byte when it has one, else
// the whole BIOS value.
constexpr uint16_t read_key_value(uint16_t bios)
{
    return (bios & 0x00FF) != 0 ? static_cast<uint16_t>(bios & 0x00FF) : bios;
}

// The key-lock values "~c1".."~c7": each admits one listed key. "~c0" (0)
// admits every key, "~ca" (key_lock_all in markup.hpp) none of them.
constexpr uint8_t lock_none = 0;
constexpr uint8_t lock_home = 1;
constexpr uint8_t lock_up = 2;
constexpr uint8_t lock_pgup = 3;
constexpr uint8_t lock_end = 4;
constexpr uint8_t lock_down = 5;
constexpr uint8_t lock_pgdn = 6;
constexpr uint8_t lock_esc = 7;

// The lock value that admits a listed key; lock_none for any other key.
constexpr uint8_t lock_value(uint16_t key)
{
    switch (key) {
    case key_home: return lock_home;
    case key_up:   return lock_up;
    case key_pgup: return lock_pgup;
    case key_end:  return lock_end;
    case key_down: return lock_down;
    case key_pgdn: return lock_pgdn;
    case key_esc:  return lock_esc;
    default:       return lock_none;
    }
}

// Whether a page whose key lock is `lock` lets the key through.
constexpr bool lock_admits(uint8_t lock, uint16_t key)
{
    uint8_t admits = lock_value(key);
    return lock == lock_none || admits == lock_none || lock == admits;
}

// Hot keys a page keeps; the ones met after them are dropped.
constexpr uint8_t hot_key_capacity = 50;

// --- drawing a page and moving it --------------------------------------------

// Rows are drawn in row_passes passes: pass p draws rows p, p + row_passes,
// ... (the even rows, then the odd ones), after the status line and the
// indicator.
constexpr uint16_t row_passes = 2;

// Up and Down move by a third of a page, PgUp and PgDn by a page; Home,
// Up and PgUp are refused on the first line, Down and PgDn when they would
// pass the last line.
constexpr int16_t arrow_step(uint16_t rows)
{
    return static_cast<int16_t>(rows / 3);
}

// The top line End moves to: the last page full. End is refused where it
// would not move (already there) or when the document is shorter than a
// page (the value is then below 0).
constexpr int16_t end_top_line(uint16_t line_count, uint16_t rows)
{
    return static_cast<int16_t>(line_count - rows);
}

}  // namespace format
