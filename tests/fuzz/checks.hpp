// The properties the fuzz targets hold the code to. Each check takes one
// input and returns what went wrong, or an empty string. The libFuzzer
// entry points abort on a non-empty answer; replay_test runs the committed
// seeds and regression inputs through the same checks in the normal build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Input: a settings byte (adapter in bits 0-1, bit 2 hides the status line,
// bit 3 turns the idle pulse on, bit 4 gives the heap only a few bytes),
// a key count byte (at most max_keys keys are used), that many key bytes
// (see key_code), then the document image. The viewer must read nothing
// outside the image and write nothing outside its blocks, must end or wait
// for a key, and must exit with status 0 (1 and a message when the heap is
// too small for its tables) and the start-up mode back.
std::string check_viewer(const uint8_t* data, size_t size);

// Input: a UTF-8 source; its length picks --no-wrap, --labels zh and
// --pulse. `quire pack` either writes an EXE that
// `quire check` accepts and whose image the viewer shows without a guard
// violation, or fails with diagnostics and writes nothing.
std::string check_pack(const uint8_t* data, size_t size);

// Input: any file. Read as a document image, the tools' reading of it
// equals the line index the viewer builds; `quire check` and `quire unpack`
// finish with status 0 or 1, and what `shot` reads from it runs through the
// viewer without a guard violation.
std::string check_readers(const uint8_t* data, size_t size);

// What differs between the tools' reading of `image` (read_layout as the
// viewer reads) and the line index the viewer builds on the emulated PC:
// line count, line starts, anchors and the text's limit. Empty when they agree.
std::string reading_mismatch(const std::vector<uint8_t>& image);

constexpr size_t max_keys = 24;
// Images beyond this are not run: the emulated PC has no room for them.
constexpr size_t max_image_bytes = 600 * 1024;

// Key byte to BIOS key value: F0h-F7h are Home, Up, PgUp, End, Down, PgDn,
// Esc and F1; any other byte b is the key with ASCII code b (F1 for 00h).
uint16_t key_code(uint8_t b);

// The whole input of check_viewer for an image, settings and keys.
std::vector<uint8_t> viewer_input(uint8_t settings, const std::vector<uint8_t>& keys,
                                  const std::vector<uint8_t>& image);

}  // namespace fuzz
