// The display driver contract: one record chosen once by select_display,
// reached through two operations.
#pragma once

#include <stdint.h>

// 16 bytes, one per pixel row from the top; bit 7 is the leftmost pixel.
struct CellColumn {
    uint8_t row[16];
};

// Two columns, the left eight pixels then the right eight.
struct ColumnPair {
    CellColumn left;
    CellColumn right;
};

// The cell plotter is called for every 8 x 16 block, always through the
// record: on the 80386 the first three arguments go in registers rather
// than on the stack.
#if defined(__i386__)
#define CELL_CALL __attribute__((regparm(3)))
#else
#define CELL_CALL
#endif

struct DisplayDriver {
    uint8_t graphics_mode;   // BIOS mode set by init_screen; 0 for Hercules
    uint8_t bank_count;      // 4 Hercules, 2 CGA; unused by the planar driver
    int16_t screen_width;    // 640 everywhere
    int16_t screen_height;   // 400, 200, 350 or 480
    uint8_t colour_count;    // 2 banked, 16 planar
    void (CELL_CALL *plot_cell)(int16_t x, int16_t y, const CellColumn& column,
                                uint8_t background, uint8_t foreground);
    void (*init_screen)();
};

// Process-wide; written by select_display, read everywhere else.
extern DisplayDriver display_driver;
extern uint8_t startup_mode;

// Asks the BIOS which adapter is present, saves startup_mode and fills
// display_driver. Sets no mode, writes no port, touches no display memory.
const DisplayDriver& select_display();

// The drivers behind the record.
void init_hercules();
void init_cga();
CELL_CALL void plot_banked(int16_t x, int16_t y, const CellColumn& column,
                           uint8_t background, uint8_t foreground);
void init_planar();
CELL_CALL void plot_planar(int16_t x, int16_t y, const CellColumn& column,
                           uint8_t background, uint8_t foreground);
