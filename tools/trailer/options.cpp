/*
 * Converts the options of a trailer between a key-to-value map and lines of text, guided by one
 * table of keys. Writing walks the table and escapes file texts so that each stays on one line.
 * Parsing first splits the whole block into the map, then checks and unescapes the values whose
 * keys the table has, and last requires labels. Keys outside the table are refused when writing
 * but kept when parsing.
 */
#include "tools/trailer/options.hpp"

#include <stdexcept>

namespace quire {

namespace {

// The closing nullptr is what ends the search in sound, so each list of choices needs one.
const char* const viewer_choices[] = {"8086", "386", "file", nullptr};
const char* const on_off[] = {"on", "off", nullptr};

// The row order fixes the order of lines in the block, so moving a row changes the bytes written.
const TrailerKey keys[] = {
    {"packer", TrailerValue::decimal, nullptr},
    {"labels", TrailerValue::text, nullptr},
    {"labels-text", TrailerValue::escaped, "label"},
    {"wrap", TrailerValue::flag, nullptr},
    {"pulse", TrailerValue::flag, nullptr},
    {"viewer", TrailerValue::choice, nullptr, viewer_choices},
    {"font", TrailerValue::text, nullptr},
    {"font-size", TrailerValue::decimal, nullptr},
    {"font-crc", TrailerValue::hex, nullptr},
    {"font-combining", TrailerValue::text, nullptr},
    {"font-upper", TrailerValue::text, nullptr},
    {"from", TrailerValue::text, nullptr},
    {"encoding", TrailerValue::text, nullptr},
    {"auto-colour", TrailerValue::choice, nullptr, on_off},
    {"contents", TrailerValue::flag, nullptr},
    {"theme", TrailerValue::text, nullptr},
    {"theme-text", TrailerValue::escaped, "theme"},
};

std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        // The backslash has to be doubled too, or a backslash followed by n in the text would come
        // back as a line end.
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

bool unescaped(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') { out += s[i]; continue; }
        // Steps on to the character after the backslash; a backslash that ends the text has none
        // and is refused.
        if (++i >= s.size()) return false;
        if (s[i] == '\\') out += '\\';
        else if (s[i] == 'n') out += '\n';
        else if (s[i] == 'r') out += '\r';
        else return false;
    }
    return true;
}

// The value as pack writes it for the key; escaped texts are unescaped in place.
bool sound(const TrailerKey& key, std::string& value, std::string& error) {
    auto no_value = [&] {
        error = std::string(key.name) + "=" + value + " is no value pack writes";
        return false;
    };
    switch (key.value) {
    case TrailerValue::text: return true;
    case TrailerValue::choice:
        // Relies on the key having a list: a choice row without one would read through a null
        // pointer here.
        for (const char* const* c = key.choices; *c; ++c)
            if (value == *c) return true;
        return no_value();
    case TrailerValue::flag: return value == "0" || value == "1" ? true : no_value();
    case TrailerValue::decimal:
    case TrailerValue::hex: {
        const char* digits = key.value == TrailerValue::hex ? "0123456789abcdef" : "0123456789";
        // An empty value needs its own test, since the search for a wrong character finds none in
        // it. Upper-case hex digits are refused.
        if (value.empty() || value.size() > 20 || value.find_first_not_of(digits) != std::string::npos)
            return no_value();
        return true;
    }
    case TrailerValue::escaped: {
        // Unescapes into a separate string, so a value that fails is left as it was read.
        std::string text;
        if (!unescaped(value, text)) {
            error = std::string("the ") + key.what + " text is not escaped as pack escapes it";
            return false;
        }
        value = text;
        return true;
    }
    }
    return true;
}

}  // namespace

std::span<const TrailerKey> trailer_keys() { return keys; }

const TrailerKey* trailer_key(const std::string& name) {
    for (const TrailerKey& k : keys)
        if (name == k.name) return &k;
    return nullptr;
}

std::string write_trailer_options(const TrailerOptions& options) {
    // Checked up front because the loop below looks up only the table's keys and would drop an
    // unknown one silently.
    for (const auto& [name, value] : options)
        if (!trailer_key(name)) throw std::logic_error("no trailer option " + name);
    std::string s;
    // Goes by the table and not by the map, whose order is alphabetical.
    for (const TrailerKey& k : keys) {
        auto it = options.find(k.name);
        if (it == options.end()) continue;
        s += std::string(k.name) + "=" + (k.value == TrailerValue::escaped ? escaped(it->second) : it->second) + "\n";
    }
    return s;
}

// The map is added to, not cleared, so a key already in it counts as given twice. After a failure
// it keeps the entries read so far.
bool parse_trailer_options(const std::string& block, TrailerOptions& out, std::string& error) {
    size_t at = 0;
    int line = 0;
    while (at < block.size()) {
        ++line;
        size_t end = block.find('\n', at);
        // The last line needs its line end as well, so a block cut off within a line is refused.
        if (end == std::string::npos) {
            error = "line " + std::to_string(line) + " has no line end";
            return false;
        }
        std::string entry = block.substr(at, end - at);
        at = end + 1;
        size_t eq = entry.find('=');
        // Only the first '=' separates, so "font=a=b" is the key font with the value "a=b"; an
        // empty key is refused.
        if (eq == std::string::npos || eq == 0) {
            error = "line " + std::to_string(line) + " is not key=value";
            return false;
        }
        if (!out.emplace(entry.substr(0, eq), entry.substr(eq + 1)).second) {
            error = entry.substr(0, eq) + " is given twice";
            return false;
        }
    }
    // Follows the table, so of several unsound values the one earliest in the table is reported,
    // not the one earliest in the block.
    for (const TrailerKey& k : keys) {
        auto it = out.find(k.name);
        if (it != out.end() && !sound(k, it->second, error)) return false;
    }
    // The count comes first because operator[] would otherwise add an empty labels entry to the
    // map.
    if (!out.count("labels") || out["labels"].empty()) {
        error = "it names no labels";
        return false;
    }
    return true;
}

}  // namespace quire
