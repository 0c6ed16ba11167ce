// The platform operations: every access the viewer makes to the PC (BIOS,
// DOS, I/O ports, display memory, memory outside its own segment) goes
// through these. platform/dos implements them for real mode, platform/emu
// for the emulated PC; the choice is made at link time.
#pragma once

#include <stdint.h>

namespace pc {

// BIOS video service, int 10h. AH, AL, BH and BL go in; AL, BH and BL come
// back (AH is left as the caller set it).
struct VideoRegs {
    uint8_t ah;
    uint8_t al;
    uint8_t bh;
    uint8_t bl;
};
void video_call(VideoRegs& regs);

// I/O ports. out16 writes the low byte to `port` and the high byte to
// `port` + 1 in one operation (an index and its value).
void out8(uint16_t port, uint8_t value);
void out16(uint16_t port, uint16_t value);

// Display memory, one byte at segment:offset.
uint8_t vram_read(uint16_t segment, uint16_t offset);
void vram_write(uint16_t segment, uint16_t offset, uint8_t value);

// The same byte accesses at segment:(offset + step) mod 65536, for a step
// that is a constant where it is written: real mode carries such a step in
// the instruction itself, so the rows of a cell are reached from one offset
// without working out each address.
uint8_t vram_read_at(uint16_t segment, uint16_t offset, uint16_t step);
void vram_write_at(uint16_t segment, uint16_t offset, uint16_t step, uint8_t value);

// `words` 16-bit stores of `value` into display memory, rising from
// segment:offset, each word's low byte at the lower address (offsets wrap
// within the segment): a string store of words in real mode, recorded on
// the emulated PC as the byte accesses the stores make, low byte first.
void vram_fill(uint16_t segment, uint16_t offset, uint16_t words, uint16_t value);

// BIOS keyboard, int 16h: fn 00h waits for a key and returns AX (scan code
// high, ASCII low); fn 01h tells whether a key is waiting.
uint16_t read_key();
bool key_available();

// BIOS time of day, int 1Ah fn 00h: the tick count, CX:DX.
uint32_t tick_count();

// DOS int 21h fn 62h: the segment of the program segment prefix.
uint16_t psp_segment();

// The segment of the viewer's own code and data. The load image is the
// document image followed by this segment, so the image ends where it begins.
uint16_t own_segment();

// Memory outside the viewer's segment, by 32-bit linear position
// (segment x 16 + offset): the document image, the index tables, the
// status line, the program segment prefix.
uint8_t peek8(uint32_t position);
uint16_t peek16(uint32_t position);
uint32_t peek32(uint32_t position);
void poke8(uint32_t position, uint8_t value);
void poke16(uint32_t position, uint16_t value);
void poke32(uint32_t position, uint32_t value);

// A block of memory for the life of the process, at a paragraph boundary;
// returns its linear position, or 0 when it cannot be had.
uint32_t allocate(uint16_t bytes);

// Writable storage of the viewer's own, inside its segment, for data that is
// reached by position like memory outside it (the status line). Taken from
// a small fixed area (own_storage_bytes in all); 0 when the area cannot hold
// `bytes` more.
constexpr uint16_t own_storage_bytes = 128;
uint32_t own_storage(uint16_t bytes);

// One line of text on the console, for the few messages the viewer gives
// before it exits with a failure. `text` has no line end of its own.
void print_line(const char* text);

// Ends the process with `status`.
[[noreturn]] void exit(uint8_t status);

}  // namespace pc
