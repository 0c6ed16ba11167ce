// The viewer's process-wide records and the operations that pass between
// start-up, the line index, the status line and the page loop.
#pragma once

#include <stdint.h>

#include "format/exe_layout.hpp"
#include "format/page.hpp"
#include "render/render.hpp"
#include "viewer/status_text.hpp"

// Set by find_document from the command line and the load image.
struct Document {
    uint8_t status_line_on;          // 1 unless the first argument is "?n..."
    uint32_t image_base;             // linear position of the DocumentImage
    uint32_t image_end;              // one past its last byte (the viewer's segment)
    uint16_t glyph_table_paragraph;  // header word 0
    uint16_t line_count;             // header word 1, then the number of lines found
    uint32_t text_limit;             // one past the text's terminator, or image_end
};
extern Document document;

// Filled once by build_line_index; the tables lie outside the viewer's
// segment and are reached by position.
struct LineIndex {
    uint32_t line_table;        // LineTable: 32-bit positions, line_count + 1 of them
    uint32_t anchor_table;      // AnchorTable: 256 signed 16-bit line indices
    uint32_t status_template;   // StatusTemplate, in the viewer's own storage
};
extern LineIndex line_index;

// The page on screen and the position in the document. The page's hot keys
// and key lock are what its markup declared: render's page_markup.
struct PageState {
    int16_t top_line;
    uint16_t rows_per_page;
    uint8_t pulse_colour;
    uint8_t pulse_step;
};
extern PageState page;

// Options fixed when the EXE is written (format/exe_layout.hpp). Start-up
// never resets them.
extern volatile format::BuildOptions build_options;

// The keys the page loop knows, as wait_key gives them.
using format::key_down;
using format::key_end;
using format::key_esc;
using format::key_home;
using format::key_pgdn;
using format::key_pgup;
using format::key_up;

// Where the page loop writes into the status line (offsets in the
// template) and draws the indicator; the indicator's colours while it
// pulses, one step each second tick.
constexpr int16_t message_field = 66;
constexpr int16_t position_field = 74;
constexpr int16_t total_field = 87;
constexpr int16_t indicator_x = 623;
inline constexpr uint8_t PulseColours[9] = {0, 8, 7, 15, 7, 7, 8, 8, 0};

// Program entry, called by the platform's start-up code; returns the exit status.
extern "C" int viewer_main();

// Start-up's first half: every record to its program-start value, the
// status-line switch read, the document found in the load image. Makes no
// BIOS call.
void find_document();

// The tables for the text at text_position; false when there is no memory
// for them (nothing is shown then).
bool build_line_index(uint32_t text_position);
void reset_line_index();
uint32_t line_position(uint16_t index);           // LineTable entry

// What the renderer may read: the document and its status line.
RenderText document_text();

// Indexes the text and runs the page loop until Esc; false when the index
// cannot be built. Does nothing for text_position 0.
bool run_viewer(uint32_t text_position, int16_t screen_height);
// The page at page.top_line, in the one order markup is met: status line,
// indicator, even rows, odd rows; the last "~c" met decides the lock.
void draw_page(const RenderText& text);
void reset_page();

// Status line: the template in a block of its own (its texts in
// viewer/status_text.hpp) and the field writers.
uint32_t allocate_status_template();   // in the viewer's own storage; 0 when no room
void place_text(uint32_t line, int16_t offset, const uint8_t* text);
void number_to_text(uint16_t value, uint8_t text[6]);
