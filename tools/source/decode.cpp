// From the bytes of a source to UTF-8 text: validation, conversion with
// iconv, and one clear error (with a guess at the encoding) for anything
// else.
#include <errno.h>
#include <iconv.h>
#include <uchardet/uchardet.h>
#include <utf8proc.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tools/io/files.hpp"
#include "tools/font/font.hpp"
#include "tools/source/source.hpp"

namespace quire {

namespace {

// The length of the valid UTF-8 sequence at byte i, or 0.
size_t utf8_length(const uint8_t* b, size_t size, size_t i) {
    if (i < size && b[i] < 0x80) return 1;
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(b + i, utf8proc_ssize_t(size - i), &cp);
    return n > 0 ? size_t(n) : 0;
}

// The line and column (as the reader counts them) of byte `at` of valid
// UTF-8 text: LF, CR LF and a lone CR end a line.
void place_of(const uint8_t* b, size_t at, int& line, int& column) {
    line = 1;
    column = 1;
    for (size_t i = 0; i < at;) {
        if (b[i] == '\n' || (b[i] == '\r' && (i + 1 >= at || b[i + 1] != '\n'))) {
            ++line;
            column = 1;
            ++i;
            continue;
        }
        if (b[i] == '\r') { ++i; continue; }   // the CR of a CR LF
        size_t len = utf8_length(b, at, i);
        i += len ? len : 1;
        ++column;
    }
}

std::string upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool is_utf8_name(const std::string& name) {
    std::string n = upper(name);
    return n == "UTF-8" || n == "UTF8";
}

// What uchardet makes of the bytes ("" when it cannot tell).
std::string detect(const uint8_t* b, size_t size) {
    uchardet_t ud = uchardet_new();
    if (!ud) return "";
    // A few hundred kilobytes tell as much as the whole file.
    uchardet_handle_data(ud, reinterpret_cast<const char*>(b), std::min<size_t>(size, 1 << 20));
    uchardet_data_end(ud);
    std::string name = uchardet_get_charset(ud);
    uchardet_delete(ud);
    return name;
}

std::string hex_byte(uint8_t b) {
    char s[8];
    std::snprintf(s, sizeof s, "%02Xh", b);
    return s;
}

// The advice for text that is not what it was read as.
std::string encoding_hint(const uint8_t* b, size_t size, const std::string& tried) {
    std::string guess = detect(b, size);
    if (!guess.empty() && upper(guess) != "ASCII" && upper(guess) != upper(tried) &&
        !(is_utf8_name(guess) && is_utf8_name(tried)))
        return "it looks like " + guess + ": pack with --encoding " + guess;
    return "save it as UTF-8, or name its encoding with --encoding NAME (iconv -l lists them)";
}

// A byte order mark of UTF-16 or UTF-32 at the start, or "".
std::string wide_bom(const uint8_t* b, size_t size) {
    if (size >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) return "UTF-32";
    if (size >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) return "UTF-32";
    if (size >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) return "UTF-16";
    return "";
}

// UTF-16 or UTF-32 without a byte order mark, told by where its zero bytes
// stand: the high bytes of letters below U+0100 (or U+10000) are zero, the
// low ones seldom are. "" when the bytes show no such pattern.
std::string wide_without_bom(const uint8_t* b, size_t size) {
    const size_t n = std::min<size_t>(size, 1 << 16) & ~size_t(3);
    if (n < 8) return "";
    size_t zeros[4] = {};
    for (size_t i = 0; i < n; ++i) zeros[i % 4] += b[i] == 0;
    const size_t units = n / 4;
    auto all = [&](size_t z) { return z == units; };
    auto few = [&](size_t z) { return z * 20 <= units; };
    if (size % 4 == 0 && all(zeros[3]) && all(zeros[2]) && few(zeros[0])) return "UTF-32LE";
    if (size % 4 == 0 && all(zeros[0]) && all(zeros[1]) && few(zeros[3])) return "UTF-32BE";
    if (size % 2 != 0) return "";
    // In UTF-16 at least the spaces have a zero high byte; text in a script
    // beyond Latin has few other zeros, but all on the same side.
    const size_t odd = zeros[1] + zeros[3], even = zeros[0] + zeros[2], chars = units * 2;
    if (odd * 20 >= chars && even * 20 <= odd) return "UTF-16LE";
    if (even * 20 >= chars && odd * 20 <= even) return "UTF-16BE";
    return "";
}

// NUL BS: how Info files mark the name of an index.
bool info_marker(const uint8_t* b, size_t size, size_t i) { return i + 1 < size && b[i + 1] == 0x08; }

// NUL bytes (other than Info markers) near the start, or many of them, make
// a binary file; a few further on are left to the reader.
bool looks_binary(size_t first_nul, size_t nuls, size_t size) {
    return nuls > 0 && (first_nul < 8000 || nuls * 100 > size);
}

void binary_error(const std::string& file, const uint8_t* b, size_t at, Diagnostics& diag) {
    int line, column;
    place_of(b, at, line, column);
    diag.error(file, line, column,
               "NUL byte at byte offset " + std::to_string(at) +
                   ": this is a binary file, not a text (a text holds no NUL bytes)");
}

}  // namespace

bool is_gzip(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0x1F && bytes[1] == 0x8B && bytes[2] == 8;
}

bool gunzip_source(const std::string& file, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out,
                   Diagnostics& diag) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        diag.error(file, 0, 0, "cannot read gzip data: zlib has no memory for it");
        return false;
    }
    out.clear();
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = uInt(bytes.size());
    std::string problem;
    uint8_t chunk[1 << 16];
    for (;;) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        int r = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (out.size() > max_source_bytes) {
            problem = "it holds more than the " + grouped(long(max_source_bytes)) + " bytes a source may have";
            break;
        }
        if (r == Z_STREAM_END) {
            // Another member may follow (as `cat a.gz b.gz` makes).
            if (z.avail_in == 0) break;
            if (z.avail_in < 2 || z.next_in[0] != 0x1F || z.next_in[1] != 0x8B) {
                problem = grouped(long(z.avail_in)) + " bytes that are not gzip data follow it";
                break;
            }
            inflateReset(&z);
            continue;
        }
        if (r == Z_BUF_ERROR && z.avail_in == 0) {
            problem = "the gzip data is cut short";
            break;
        }
        if (r != Z_OK) {
            problem = std::string("the gzip data is damaged (") + (z.msg ? z.msg : "zlib error") + ")";
            break;
        }
    }
    const size_t at = size_t(z.next_in - bytes.data());
    inflateEnd(&z);
    if (problem.empty()) return true;
    diag.error(file, 0, 0, problem + " at byte offset " + grouped(long(at)) + " of the compressed file");
    return false;
}

bool known_encoding(const std::string& name) {
    if (name.empty()) return false;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == iconv_t(-1)) return false;
    iconv_close(cd);
    return true;
}

void guard_special_characters(const std::string& file, std::vector<uint8_t>& storage, const uint8_t*& text,
                              size_t& size, Diagnostics& diag) {
    std::vector<uint8_t> out;
    size_t copied = 0;   // text[0, copied) is in `out` as it should be
    int line = 1, column = 1;
    int nbsp_line = 0, nbsp_column = 0;
    long nbsp_count = 0;
    for (size_t i = 0; i < size;) {
        const uint8_t c = text[i];
        if (c < 0x80) {
            if (c == '\n') ++line, column = 1;
            else if (c != '\r') ++column;
            ++i;
            continue;
        }
        // Decoding let nothing but valid UTF-8 through, so a sequence's
        // length is its lead byte's: no second validation. (A stray
        // continuation byte, were there one, would stand alone.)
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (len > size - i) len = size - i;
        char32_t cp = 0;
        if (len == 3) cp = char32_t(c & 0x0F) << 12 | char32_t(text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F);
        else if (len == 4)
            cp = char32_t(c & 0x07) << 18 | char32_t(text[i + 1] & 0x3F) << 12 | char32_t(text[i + 2] & 0x3F) << 6 |
                 (text[i + 3] & 0x3F);
        const char32_t stand_in = noncharacter_stand_in(cp);
        const bool nbsp = cp == 0xFEFF && i > 0;
        if (stand_in || nbsp) {
            out.insert(out.end(), text + copied, text + i);
            copied = i + len;
            if (stand_in) {
                const std::string s = utf8(stand_in);
                out.insert(out.end(), s.begin(), s.end());
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X", unsigned(cp));
                diag.warning(file, line, column,
                             std::string(code) + " is a noncharacter, no character to draw: it is drawn as a box "
                                                 "holding its code");
            } else if (nbsp_count++ == 0) {
                nbsp_line = line;
                nbsp_column = column;
            }
        }
        i += len;
        ++column;
    }
    if (nbsp_count)
        diag.warning(file, nbsp_line, nbsp_column,
                     "U+FEFF inside the text is the zero-width no-break space of older texts: nothing is drawn for "
                     "it" + (nbsp_count > 1 ? " (nor for the " + grouped(nbsp_count - 1) + " more after this one)"
                                            : std::string()) + "; U+2060 says the same today");
    if (copied == 0) return;
    out.insert(out.end(), text + copied, text + size);
    storage = std::move(out);
    text = storage.data();
    size = storage.size();
}

namespace {

bool decode_text(const std::string& file, const std::vector<uint8_t>& bytes, const std::string& encoding,
                 std::vector<uint8_t>& storage, const uint8_t*& text, size_t& size, Diagnostics& diag);

}  // namespace

bool decode_source(const std::string& file, const std::vector<uint8_t>& bytes, const std::string& encoding,
                   std::vector<uint8_t>& storage, const uint8_t*& text, size_t& size, Diagnostics& diag) {
    if (!decode_text(file, bytes, encoding, storage, text, size, diag)) return false;
    guard_special_characters(file, storage, text, size, diag);
    return true;
}

namespace {

// The bytes as UTF-8, as decode_source gives them before the guard.
bool decode_text(const std::string& file, const std::vector<uint8_t>& bytes, const std::string& encoding,
                 std::vector<uint8_t>& storage, const uint8_t*& text, size_t& size, Diagnostics& diag) {
    const uint8_t* b = bytes.data();
    size_t n = bytes.size();
    text = b;
    size = n;
    if (encoding.empty() || is_utf8_name(encoding)) {
        if (std::string bom = wide_bom(b, n); !bom.empty()) {
            diag.error(file, 0, 0, "this is " + bom + " text (it begins with a " + bom +
                                       " byte order mark): pack with --encoding " + bom);
            return false;
        }
        size_t first_bad = n, bad = 0, first_nul = n, nuls = 0;
        for (size_t i = 0; i < n;) {
            if (b[i] < 0x80) {
                if (b[i] == 0 && !info_marker(b, n, i) && nuls++ == 0) first_nul = i;
                ++i;
                continue;
            }
            size_t len = utf8_length(b, n, i);
            if (len) { i += len; continue; }
            if (first_bad == n) first_bad = i;
            ++bad;
            ++i;
            while (i < n && (b[i] & 0xC0) == 0x80) ++i;
        }
        if (looks_binary(first_nul, nuls, n)) {
            // UTF-16 and UTF-32 without a byte order mark hold NULs too.
            if (std::string wide = wide_without_bom(b, n); !wide.empty()) {
                diag.error(file, 0, 0, "this is " + wide + " text without a byte order mark: pack with --encoding " + wide);
                return false;
            }
            std::string guess = detect(b, n);
            if (upper(guess).rfind("UTF-16", 0) == 0 || upper(guess).rfind("UTF-32", 0) == 0) {
                diag.error(file, 0, 0, "not UTF-8: it looks like " + guess + ": pack with --encoding " + guess);
                return false;
            }
            binary_error(file, b, first_nul, diag);
            return false;
        }
        if (first_bad < n) {
            int line, column;
            place_of(b, first_bad, line, column);
            // The one bad place is a character cut short by the file's end.
            const uint8_t lead = b[first_bad];
            const size_t wanted = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3
                                  : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
            bool cut = bad == 1 && wanted && n - first_bad < wanted;
            for (size_t k = first_bad + 1; cut && k < n; ++k) cut = (b[k] & 0xC0) == 0x80;
            if (cut) {
                diag.error(file, line, column,
                           "the file ends inside a character: byte " + hex_byte(lead) + " at byte offset " +
                               std::to_string(first_bad) + " begins one of " + std::to_string(wanted) +
                               " bytes, and the file has " + std::to_string(n - first_bad) +
                               " from there (was it cut short?)");
                return false;
            }
            std::string hint = encoding_hint(b, n, "UTF-8");
            std::string more = bad > 1 ? " and " + grouped(long(bad - 1)) + " more places" : "";
            diag.error(file, line, column,
                       "not UTF-8: byte " + hex_byte(b[first_bad]) + " at byte offset " +
                           std::to_string(first_bad) + more + "; " + hint);
            return false;
        }
        if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
            text = b + 3;
            size = n - 3;
        }
        return true;
    }

    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == iconv_t(-1)) {
        diag.error(file, 0, 0, "iconv knows no encoding " + encoding + " (iconv -l lists them)");
        return false;
    }
    // Text that is UTF-8 with letters beyond ASCII is seldom anything else.
    bool beyond_ascii = false, valid_utf8 = true;
    for (size_t i = 0; i < n && valid_utf8;) {
        if (b[i] < 0x80) { ++i; continue; }
        beyond_ascii = true;
        size_t len = utf8_length(b, n, i);
        if (!len) valid_utf8 = false;
        i += len;
    }
    std::string upper_name = upper(encoding);
    if (beyond_ascii && valid_utf8 && upper_name.rfind("UTF", 0) != 0)
        diag.warning(file, 0, 0, "the file is valid UTF-8 but is read as " + encoding +
                                     ", as --encoding says; if it is UTF-8, leave --encoding out");
    // Texts of 16- or 32-bit units: their width and byte order, for a
    // surrogate left unpaired (iconv's own default without a BOM is big-endian).
    const size_t unit_bytes = upper_name.rfind("UTF-16", 0) == 0 || upper_name.rfind("UCS-2", 0) == 0   ? 2
                              : upper_name.rfind("UTF-32", 0) == 0 || upper_name.rfind("UCS-4", 0) == 0 ? 4
                                                                                                        : 0;
    const bool big_endian = upper_name.find("LE") == std::string::npos &&
                            !(n >= 2 && b[0] == 0xFF && b[1] == 0xFE && upper_name.find("BE") == std::string::npos);
    storage.assign(n + n / 2 + 16, 0);
    char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(b));
    size_t in_left = n;
    size_t out_used = 0;
    bool ok = true;
    for (;;) {
        char* out = reinterpret_cast<char*>(storage.data() + out_used);
        size_t out_left = storage.size() - out_used;
        size_t r = in_left ? iconv(cd, &in, &in_left, &out, &out_left) : iconv(cd, nullptr, nullptr, &out, &out_left);
        out_used = storage.size() - out_left;
        if (r != size_t(-1)) {
            if (in_left == 0) break;
            continue;
        }
        if (errno == E2BIG) {
            storage.resize(storage.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL (cut short at the end): the place in the text
        // converted so far, the offset in the file.
        size_t at = size_t(reinterpret_cast<uint8_t*>(in) - b);
        int line, column;
        place_of(storage.data(), out_used, line, column);
        // A surrogate without its other half, in a text of 16- or 32-bit
        // units: its stand-in, and on.
        if (errno == EILSEQ && unit_bytes && in_left >= unit_bytes) {
            uint32_t unit = 0;
            for (size_t k = 0; k < unit_bytes; ++k)
                unit |= uint32_t(b[at + k]) << (8 * (big_endian ? unit_bytes - 1 - k : k));
            if (char32_t stand_in = surrogate_stand_in(unit)) {
                const std::string s = utf8(stand_in);
                if (storage.size() - out_used < s.size()) storage.resize(storage.size() * 2);
                std::copy(s.begin(), s.end(), storage.begin() + ptrdiff_t(out_used));
                out_used += s.size();
                in += unit_bytes;
                in_left -= unit_bytes;
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X", unsigned(unit));
                diag.warning(file, line, column,
                             std::string("the surrogate ") + code + " stands alone, no character to draw: it is "
                                                                     "drawn as a box holding its code");
                continue;
            }
        }
        std::string more;
        if (errno == EINVAL) more = " (the file ends inside a character)";
        std::string hint = encoding_hint(b, n, encoding);
        diag.error(file, line, column,
                   "not " + encoding + " text: byte " + hex_byte(b[at]) + " at byte offset " + std::to_string(at) +
                       more + "; " + hint);
        ok = false;
        break;
    }
    iconv_close(cd);
    if (!ok) return false;
    storage.resize(out_used);
    const uint8_t* s = storage.data();
    size_t m = storage.size();
    size_t first_nul = m, nuls = 0;
    for (size_t i = 0; i < m; ++i)
        if (s[i] == 0 && !info_marker(s, m, i) && nuls++ == 0) first_nul = i;
    if (looks_binary(first_nul, nuls, m)) {
        diag.error(file, 0, 0,
                   "the text holds NUL characters once converted from " + encoding +
                       ": a binary file, or another encoding");
        return false;
    }
    text = s;
    size = m;
    if (m >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
        text = s + 3;
        size = m - 3;
    }
    return true;
}

}  // namespace

}  // namespace quire
