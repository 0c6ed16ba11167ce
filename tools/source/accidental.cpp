#include "tools/source/accidental.hpp"

#include <algorithm>

#include "format/markup.hpp"

namespace quire {

namespace {

// The characters a code takes after its tilde, 0 when the tilde is text.
// c1, c2 are 0 past the line end.
int markup_code_length(char32_t c1, char32_t c2) {
    auto byte = [](char32_t c) -> uint8_t { return c == 0 ? 0x0A : c < 0x80 ? uint8_t(c) : 0x80; };
    return format::decode_markup(byte(c1), byte(c2)).length;
}

bool ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }

// Characters that join a tilde to the text before it: words, version
// numbers, paths and addresses.
bool joins_before(char32_t c) {
    if (ascii_alnum(c)) return true;
    for (char32_t j : U"/.-_+:@=%") if (j && c == j) return true;
    return false;
}

const char* code_meaning(char32_t c1) {
    switch (c1) {
    case 'u': return "underline";
    case 'r': return "reverse video";
    case 's': return "default colours";
    case 'b': return "background colour";
    case 't': return "text colour";
    case 'l': return "double width";
    case 'a': return "automatic colours";
    case 'c': return "key lock";
    case 'k': return "hot key";
    case 'q': return "anchor";
    default: return "markup";
    }
}

}  // namespace

void warn_accidental_markup(const std::string& file, const SourceLine& line, Diagnostics& diag) {
    const auto& s = line.chars;
    // Only a tilde can read as markup by accident: most lines have none.
    if (std::none_of(s.begin(), s.end(), [](const SourceChar& c) { return c.cp == '~'; })) return;
    auto file_char = [&](size_t k) -> char32_t { return k < s.size() && !s[k].made ? s[k].cp : 0; };
    // Underline and reverse toggles still to come on the line: a toggle that
    // starts a word and is never turned off again is most likely text.
    auto is_toggle = [&](size_t k, char32_t c1) {
        return file_char(k) == '~' && file_char(k + 1) == c1 && !(k > 0 && file_char(k - 1) == '\\');
    };
    long toggles_left[2] = {0, 0};
    for (size_t k = 0; k < s.size(); ++k) {
        if (is_toggle(k, 'u')) ++toggles_left[0];
        if (is_toggle(k, 'r')) ++toggles_left[1];
    }
    bool text_before = false;   // s[i - 1] is drawn text from the file
    for (size_t i = 0; i < s.size();) {
        char32_t c = s[i].cp;
        if (s[i].made) { text_before = false; ++i; continue; }
        if (c == '\\' && file_char(i + 1) == '~') { text_before = true; i += 2; continue; }
        if (c != '~') { text_before = true; ++i; continue; }
        char32_t c1 = file_char(i + 1), c2 = file_char(i + 2);
        int length = markup_code_length(c1, c2);
        if (length == 0) { text_before = true; ++i; continue; }
        size_t after = i + 1 + size_t(length);
        char32_t next = file_char(after);
        bool key = c1 == 'k' || c1 == 'q';
        if (key && c2 == '\\') { text_before = false; i = after; continue; }   // "~k\xHH": written on purpose
        const char* why = nullptr;
        if (text_before && joins_before(s[i - 1].cp) && ascii_alnum(next)) {
            why = "inside a word";   // "5.2~rc2", "/~user/"
        } else if (key && ascii_lower(c2) && ascii_lower(next)) {
            why = "before more letters";   // "~kaniini"
        } else if (text_before && (c1 == 'u' || c1 == 'r') && ascii_lower(next) && toggles_left[c1 == 'r'] == 1) {
            why = "before a word, and nothing on the line turns it off";   // "cd ~username"
        } else if (text_before && c1 == 's' && ascii_lower(next)) {
            why = "before a word";   // "(~svn)"
        }
        if (c1 == 'u' || c1 == 'r') --toggles_left[c1 == 'r'];
        if (why) {
            std::string word;
            for (size_t k = i; k < s.size() && !s[k].made && k < i + 12; ++k) {
                if (k > i && (s[k].cp == ' ' || s[k].cp == '\t')) break;
                append_utf8(word, s[k].cp);
            }
            std::string code = "~";
            append_utf8(code, c1);
            if (length == 2) append_utf8(code, c2);
            diag.warning(file, line.number, s[i].column,
                         "\"" + word + "\" reads as the markup " + code + " (" + code_meaning(c1) +
                             ") " + why + "; write \\~ for a tilde drawn as text, or pack with --from plain");
        }
        text_before = false;
        i = after;
    }
}

}  // namespace quire
