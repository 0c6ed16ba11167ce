// Which rows of a cell lie inside the frame. Callers keep their cells inside;
// a cell that strays is cut to its rows within the frame rather than allowed
// to reach display memory beyond it.
#pragma once

#include <stdint.h>

#include "display/display.hpp"

struct CellRows {
    uint8_t first;   // first row of the cell to draw
    uint8_t end;     // one past the last; first == end: draw nothing
};

// Rows r with 0 <= y + r < screen_height; none when the byte column x div 8
// is outside 0..79.
inline CellRows rows_in_frame(int16_t x, int16_t y)
{
    CellRows rows = {0, 0};
    if (x < 0 || (x >> 3) > 79)
        return rows;
    int32_t top = y;
    int32_t height = display_driver.screen_height;
    int32_t first = top < 0 ? -top : 0;
    int32_t end = height - top < 16 ? height - top : 16;
    if (first < end) {
        rows.first = static_cast<uint8_t>(first);
        rows.end = static_cast<uint8_t>(end);
    }
    return rows;
}
