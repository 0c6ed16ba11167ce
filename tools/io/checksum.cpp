/*
 * Computes the CRC-32 of one whole buffer, starting from 0.
 */
#include "tools/io/checksum.hpp"

#include <isa-l/crc.h>

namespace quire {

uint32_t crc32_of(const uint8_t* bytes, size_t size) { return crc32_gzip_refl(0, bytes, size); }

}  // namespace quire
