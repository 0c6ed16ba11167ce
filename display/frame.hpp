// Whether a cell lies wholly inside the frame. Callers keep their cells
// inside; a cell that strays by as much as one row or one pixel column is
// not drawn at all, so no driver reaches display memory beyond the frame.
#pragma once

#include <stdint.h>

#include "display/display.hpp"
#include "format/image.hpp"

// x in 0..639 and y in 0..screen_height - 16: one unsigned comparison each,
// a negative value counting as a large one.
inline bool cell_in_frame(int16_t x, int16_t y)
{
    return static_cast<uint16_t>(x) < format::screen_width &&
           static_cast<uint16_t>(y) <= static_cast<uint16_t>(display_driver.screen_height - format::row_height);
}
