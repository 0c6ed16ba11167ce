// The options block of a trailer: everything the image depends on besides
// the source, as "key=value" lines, so that the image can be made again
// from the trailer alone (the font by its identity: it is never opened from
// there). One table of keys writes, parses and recognises them.
#pragma once

#include <map>
#include <span>
#include <string>

namespace quire {

// Raised whenever the same source and options pack to other bytes, so that
// `check` does not take an older packer's image for a damaged one.
constexpr int packer_revision = 3;

enum class TrailerValue {
    text,      // any text without a line end
    flag,      // 0 or 1
    decimal,   // digits, at most 20
    hex,       // lower-case hex digits, at most 20
    escaped,   // a file's text: backslash, CR and LF written \\, \r and \n
    choice,    // one of the key's `choices`
};

struct TrailerKey {
    const char* name;
    TrailerValue value;
    const char* what;   // escaped: what the text is, for messages
    const char* const* choices = nullptr;   // choice: the values, ended by nullptr
};

// In the order they are written.
std::span<const TrailerKey> trailer_keys();
// The key of that name, or nullptr for one this quire does not know.
const TrailerKey* trailer_key(const std::string& name);

// Key to value, escaped texts as they are (not escaped).
using TrailerOptions = std::map<std::string, std::string>;

// The block: the keys given, one line each, in the table's order. Every key
// must be the table's.
std::string write_trailer_options(const TrailerOptions& options);

// False (and why) when the block is not "key=value" lines with sound values
// for the keys this quire knows, or names no labels. Escaped texts come back
// unescaped; keys it does not know are kept as they are.
bool parse_trailer_options(const std::string& block, TrailerOptions& out, std::string& error);

}  // namespace quire
