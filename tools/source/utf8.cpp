/*
 * Converts between code points and UTF-8 bytes, and names characters for messages. Decoding goes
 * through utf8proc, which rejects malformed sequences; encoding is plain bit work that does not
 * check its code point.
 */
#include "tools/source/source.hpp"

#include <utf8proc.h>

#include <cstdio>

namespace quire {

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        // The lead byte takes the bits above the low six: U+00E9 gives C3, then A9.
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

size_t decode_utf8(const uint8_t* text, size_t size, size_t i, char32_t& cp) {
    if (i < size && text[i] < 0x80) {   // most characters of most sources, without the call
        cp = text[i];
        return 1;
    }
    utf8proc_int32_t c;
    utf8proc_ssize_t n = utf8proc_iterate(text + i, utf8proc_ssize_t(size - i), &c);
    // A length of one lets a caller step past the bad byte and try again at the next. At the end
    // of the text this also returns 1, so callers must stop at size themselves.
    if (n <= 0) {
        cp = 0xFFFD;
        return 1;
    }
    cp = char32_t(c);
    return size_t(n);
}

std::string utf8(char32_t cp) {
    std::string s;
    append_utf8(s, cp);
    return s;
}

std::string describe_char(char32_t cp) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(cp));
    // Control characters are named by code alone, as printing them could disturb the output.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return code;
    std::string s = "'";   // appended: GCC 12 at -O3 warns falsely about "'" + string
    s += utf8(cp);
    s += "' (";
    s += code;
    s += ')';
    return s;
}

}  // namespace quire
