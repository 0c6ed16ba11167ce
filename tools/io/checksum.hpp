// The CRC-32 of gzip and zlib, which names the fonts and guards the trailer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quire {

// ISA-L's, with the processor's carry-less multiply: the font files are
// checked on every start, and zlib's table-driven CRC took 4 times as long.
uint32_t crc32_of(const uint8_t* bytes, size_t size);

}  // namespace quire
