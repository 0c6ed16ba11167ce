// Reading a document source: its bytes decoded into characters, and the
// reader that turns them into lines of markup source, one at a time.
//
//   bytes --decode_source--> UTF-8 text --SourceReader--> SourceLine, ...
//
// Every later stage (tokenizing, layout, other front ends) sees markup
// source lines whose characters keep their places in the original file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/io/diagnostics.hpp"

namespace quire {

struct SourceChar {
    char32_t cp;
    int column;             // 1-based, in characters of the original line
    uint32_t offset;        // byte offset in the file (in the UTF-8 text, for a converted one)
    bool made = false;      // markup the reader wrote for terminal colours, not in the file
};

struct SourceLine {
    int number;       // 1-based, in the original file
    std::vector<SourceChar> chars;
};

// How the characters are read: "quire" (tilde markup), "plain" (every
// tilde is drawn). Terminal colours and overstrike are understood in both.
// "markdown" sources go to their own front end (markdown.hpp) instead.
enum class InputFormat { quire, plain, markdown };
bool parse_input_format(const std::string& name, InputFormat& out);
const char* input_format_name(InputFormat f);

struct ReadOptions {
    InputFormat from = InputFormat::quire;
    std::string encoding;   // empty: UTF-8; otherwise any name iconv knows
};

// The source as UTF-8 text: valid UTF-8 is taken as it is (a leading byte
// order mark skipped), any other encoding is converted with iconv. A file
// that is not text in that encoding gets one error naming the first bad
// place and, where it can be told, the encoding it looks like; a binary
// file gets one error. On success `text` points into `bytes` or `storage`.
bool decode_source(const std::string& file, const std::vector<uint8_t>& bytes, const std::string& encoding,
                   std::vector<uint8_t>& storage, const uint8_t*& text, size_t& size, Diagnostics& diag);

// True when the bytes begin as gzip data does.
bool is_gzip(const std::vector<uint8_t>& bytes);

// The decompressed bytes of gzip data (every member of it), at most
// max_source_bytes; one error at `file` for damaged or cut-short data.
bool gunzip_source(const std::string& file, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out,
                   Diagnostics& diag);

// After decoding (on valid UTF-8), and before any library sees the text:
// every noncharacter is replaced by its stand-in (font.hpp), with a warning
// at its place, and every U+FEFF after the first character (the zero-width
// no-break space of older texts) is dropped, with one warning for them all.
void guard_special_characters(const std::string& file, std::vector<uint8_t>& storage, const uint8_t*& text,
                              size_t& size, Diagnostics& diag);

// True when iconv can convert from this encoding.
bool known_encoding(const std::string& name);

class SourceReader {
public:
    // text: valid UTF-8 (as decode_source gives it), kept alive by the caller.
    SourceReader(const std::string& file, const uint8_t* text, size_t size, InputFormat from, Diagnostics& diag);
    ~SourceReader();
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    // The next line, or false at the end. A file ending in a line break
    // has no empty line after it; an empty file is one empty line.
    bool next(SourceLine& line);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decodes and reads a whole source; false when anything was an error.
bool read_source(const std::string& file, const std::vector<uint8_t>& bytes, const ReadOptions& options,
                 std::vector<SourceLine>& lines, Diagnostics& diag);
// The same with the default options (UTF-8 with tilde markup).
bool read_source(const std::string& file, const std::vector<uint8_t>& bytes,
                 std::vector<SourceLine>& lines, Diagnostics& diag);

void append_utf8(std::string& out, char32_t cp);
// The character at byte i of UTF-8 text and its length in bytes; a byte
// that starts no valid sequence is U+FFFD, one byte long.
size_t decode_utf8(const uint8_t* text, size_t size, size_t i, char32_t& cp);
inline size_t decode_utf8(std::string_view text, size_t i, char32_t& cp) {
    return decode_utf8(reinterpret_cast<const uint8_t*>(text.data()), text.size(), i, cp);
}
std::string utf8(char32_t cp);
std::string describe_char(char32_t cp);   // 'x' (U+0078)

}  // namespace quire
