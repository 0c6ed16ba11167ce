// Small hand-assembled DOS programs for the processor's tests: the code
// wrapped in an MZ header, entry at its first byte, the stack at the top
// of its 64 KiB segment.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// `relocations` are offsets into the code of words DOS adds the load
// segment to.
inline std::vector<uint8_t> dos_program(const std::vector<uint8_t>& code,
                                        const std::vector<uint16_t>& relocations = {}) {
    const size_t header = 32 + ((relocations.size() * 4 + 15) & ~size_t(15));
    std::vector<uint8_t> exe(header, 0);
    exe.insert(exe.end(), code.begin(), code.end());
    auto put = [&exe](size_t at, uint16_t v) {
        exe[at] = uint8_t(v);
        exe[at + 1] = uint8_t(v >> 8);
    };
    exe[0] = 'M';
    exe[1] = 'Z';
    put(0x02, uint16_t(exe.size() % 512));
    put(0x04, uint16_t((exe.size() + 511) / 512));
    put(0x06, uint16_t(relocations.size()));
    put(0x08, uint16_t(header / 16));
    put(0x0A, 0x1000);   // the rest of a 64 KiB segment
    put(0x0C, 0x1000);
    put(0x0E, 0);        // SS = CS
    put(0x10, 0xFFFE);
    put(0x14, 0);
    put(0x16, 0);
    put(0x18, 32);
    for (size_t i = 0; i < relocations.size(); ++i) put(32 + 4 * i, relocations[i]);
    return exe;
}

// mov ax, 4C00h + status; int 21h
inline std::vector<uint8_t> exit_with_al() { return {0xB4, 0x4C, 0xCD, 0x21}; }

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
