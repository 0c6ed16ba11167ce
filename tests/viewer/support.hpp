// Document images and whole-program runs on the emulated PC for the viewer
// tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/emu/bios_keys.hpp"
#include "platform/emu/machine.hpp"
#include "tests/support/support.hpp"

namespace test {

namespace bios_key = emu::bios_key;
constexpr uint16_t esc = bios_key::esc, home = bios_key::home, up = bios_key::up, pgup = bios_key::pgup,
                   end = bios_key::end, down = bios_key::down, pgdn = bios_key::pgdn, f1 = bios_key::function_key(1);
uint16_t key(char c);   // a printable key as the BIOS reports it

// Glyph 0 is solid; glyphs 1-16 have rows 1-14 solid and rows 0 and 15
// clear; any other glyph g is a pattern of g (see glyph_bitmap).
std::vector<uint8_t> glyph_bitmap(unsigned g);

struct ImageOptions {
    unsigned glyphs = 17;
    bool terminate = true;
};
// Header, text, 00h, zero fill to a paragraph, glyph table of glyph_bitmap.
std::vector<uint8_t> make_image(const std::string& text, uint16_t line_count,
                                ImageOptions options = {});

using test_support::numbered_lines;

// The state of the run each time the viewer waits for a key: the first is
// taken after the first page, each later one after one more key.
struct Snapshot {
    int16_t top_line;
    std::string message;      // message_field, 14 bytes
    unsigned mode_sets;       // screen set-ups (a mode set) since the last snapshot
    unsigned bells;           // since the last snapshot
    size_t vram_writes;       // since the last snapshot
    uint8_t key_lock;
    uint8_t hot_key_count;
    emu::Frame frame;         // only when frames are asked for
};

struct ViewerRun {
    emu::RunResult result;
    std::vector<Snapshot> snapshots;
};

// Loads `image`, then feeds `keys` one at a time, each when the viewer
// waits; after the last key the run is stopped (unless it has ended).
ViewerRun run_keys(emu::Machine& m, const std::vector<uint8_t>& image,
             const std::string& tail, const std::vector<uint16_t>& keys,
             bool frames = false);

// The message field as the viewer writes it.
std::string label(unsigned number);
std::string expected_top_notice();
std::string expected_end_notice();

// Bytes of the status line in the emulated memory.
std::string status_bytes(const emu::Machine& m, unsigned offset, unsigned count);

}  // namespace test
