// The trailer kept after the load image of an EXE that `pack` wrote: the
// source and the options that reproduce the image from it, needing no
// other file but the font (recorded by its size and CRC-32). The options
// block's keys are options.hpp's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quire {

struct Trailer {
    std::vector<uint8_t> source;   // the source file, byte for byte
    std::string options;           // the pack options, "key=value" lines
    uint32_t version = 2;          // of the record that was read
};
std::vector<uint8_t> encode_trailer(const Trailer& trailer);

// `source` as a zlib stream deflated by igzip at `level` (0 to 3), which
// zlib inflates as it would its own.
std::vector<uint8_t> igzip_deflated(const std::vector<uint8_t>& source, uint32_t level);
// False when the bytes are no trailer of ours, or are damaged. Every size
// is checked against the bytes there are before anything is allocated.
bool decode_trailer(const std::vector<uint8_t>& bytes, Trailer& trailer, std::string& error);

}  // namespace quire
