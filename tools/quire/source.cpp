/*
 * Decodes a UTF-8 file into numbered lines of characters that keep their column and byte offset,
 * and encodes characters back for output and messages. read_source walks the bytes once, taking
 * one character at a time from decode, and carries on after a fault so that one run reports them
 * all. Faulty characters are left out of the lines, so the result is complete only when it returns
 * true.
 */
#include "tools/quire/source.hpp"

#include <cstdio>

namespace quire {

// Picks the shortest form by range: U+263A is below 10000h and becomes E2h 98h BAh. The value is
// not checked here.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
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

std::string utf8(char32_t cp) {
    std::string s;
    append_utf8(s, cp);
    return s;
}

std::string describe_char(char32_t cp) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(cp));
    // Control characters are given by code alone, so they do not reach the message raw.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return code;
    std::string s = "'";   // appended: GCC 12 at -O3 warns falsely about "'" + string
    s += utf8(cp);
    s += "' (";
    s += code;
    s += ')';
    return s;
}

namespace {

// Decodes one character at bytes[i]; returns its length, or 0 when the
// bytes there are not valid UTF-8 (overlong forms and surrogates included).
size_t decode(const std::vector<uint8_t>& b, size_t i, char32_t& cp) {
    uint8_t c = b[i];
    size_t len;
    char32_t min;
    if (c < 0x80) { cp = c; return 1; }
    // C0h and C1h could start only overlong forms, so two-byte leads begin at C2h.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    if (i + len > b.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b[i + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // The lead byte alone does not rule out everything: E0h 80h 80h decodes to 0, below its
    // minimum of 800h, and F4h 90h 80h 80h to 110000h.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

bool read_source(const std::string& file, const std::vector<uint8_t>& bytes,
                 std::vector<SourceLine>& lines, Diagnostics& diag) {
    size_t errors = diag.error_count();
    lines.clear();
    // There is at least one line, even for an empty file, and a final LF leaves an empty line
    // after it.
    lines.push_back({1, {}});
    size_t i = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
    int column = 1;
    while (i < bytes.size()) {
        // Fetched anew each round, since push_back may move the lines.
        SourceLine& line = lines.back();
        char32_t cp;
        size_t len = decode(bytes, i, cp);
        if (len == 0) {
            char msg[128];
            std::snprintf(msg, sizeof msg,
                          "invalid UTF-8: byte %02Xh at byte offset %zu; save the file as UTF-8",
                          bytes[i], i);
            diag.error(file, line.number, column, msg);
            // Resynchronise at the next byte that can start a character.
            ++i;
            while (i < bytes.size() && (bytes[i] & 0xC0) == 0x80) ++i;
            // A bad byte and the continuation bytes skipped with it count as one column.
            ++column;
            continue;
        }
        if (cp == '\n') {
            lines.push_back({line.number + 1, {}});
            column = 1;
            i += len;
            continue;
        }
        if (cp == '\r') {
            // Steps on to the LF, which ends the line in the next round.
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') { i += 1; continue; }
            diag.error(file, line.number, column,
                       "carriage return without a line feed; lines end in LF or CR LF");
        } else if (cp == 0) {
            diag.error(file, line.number, column,
                       "NUL byte at byte offset " + std::to_string(i) + "; it would end the document");
        } else {
            line.chars.push_back({cp, column, i});
        }
        ++column;
        i += len;
    }
    return diag.error_count() == errors;
}

}  // namespace quire
