// Reading a UTF-8 document source into lines of characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quire/diag.hpp"

namespace quire {

struct SourceChar {
    char32_t cp;
    int column;       // 1-based, in characters
    size_t offset;    // byte offset in the file
};

struct SourceLine {
    int number;       // 1-based
    std::vector<SourceChar> chars;
};

// Splits at LF (a CR directly before it belongs to the break); a leading
// UTF-8 byte order mark is skipped. Invalid UTF-8, NUL and a lone CR are
// reported; other control characters are left to the markup reader, since
// one may stand as the byte of "~k" or "~q".
bool read_source(const std::string& file, const std::vector<uint8_t>& bytes,
                 std::vector<SourceLine>& lines, Diagnostics& diag);

void append_utf8(std::string& out, char32_t cp);
std::string utf8(char32_t cp);
std::string describe_char(char32_t cp);   // 'x' (U+0078)

}  // namespace quire
