// The theme of the Markdown front end: the colours of each element, built
// in or read from a file.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/markdown/markdown.hpp"

namespace quire {

namespace {

// One row of the table that ties an element to its name in theme files and its built-in style.
// Both the parser and the built-in theme read from it.
struct ElementEntry {
    Element element;
    const char* name;
    Style style;
};

// The built-in theme. data/markdown-theme.txt is the same table as a file.
const ElementEntry element_table[] = {
    {Element::body, "body", {7, 0, false}},
    {Element::heading1, "heading1", {15, 1, false}},
    {Element::heading2, "heading2", {0, 2, false}},
    {Element::heading3, "heading3", {0, 3, false}},
    {Element::heading4, "heading4", {0, 7, false}},
    {Element::contents_title, "contents-title", {15, 5, false}},
    {Element::contents_key, "contents-key", {15, -1, false}},
    {Element::strong, "strong", {15, -1, false}},
    {Element::emphasis, "emphasis", {11, -1, false}},
    {Element::code, "code", {14, 8, false}},
    {Element::strike, "strike", {8, -1, false}},
    {Element::link, "link", {9, -1, true}},
    {Element::link_number, "link-number", {3, -1, false}},
    {Element::quote_bar, "quote-bar", {6, -1, false}},
    {Element::list_marker, "list-marker", {14, -1, false}},
    {Element::rule, "rule", {8, -1, false}},
    {Element::table_border, "table-border", {8, -1, false}},
    {Element::table_header, "table-header", {15, -1, false}},
    {Element::html, "html", {6, -1, false}},
    {Element::image, "image", {13, -1, false}},
};
// This checks the number of rows, not their order. element_name indexes the table by the enum's
// value, so a new element needs its row at the same position as in Element.
static_assert(sizeof element_table / sizeof element_table[0] == size_t(Element::count));

// Gives 0 to 15 for one hex digit, -1 for '-', and -2 for anything else. So 'a' is 10 and 'f' is
// 15, while "F" and "10" are refused.
int colour_value(const std::string& s) {
    if (s == "-") return -1;
    if (s.size() == 1 && s[0] >= '0' && s[0] <= '9') return s[0] - '0';
    if (s.size() == 1 && s[0] >= 'a' && s[0] <= 'f') return s[0] - 'a' + 10;
    return -2;
}

}  // namespace

Theme default_theme() {
    Theme t;
    for (const auto& e : element_table) t[e.element] = e.style;
    return t;
}

// Element::count is no element and lies past the end of the table, so it must not be passed.
const char* element_name(Element e) { return element_table[size_t(e)].name; }

// If the file can't be opened, the theme is left as it was. Binary mode passes the bytes on
// unchanged, and parse_theme deals with carriage returns.
bool load_theme(const std::string& path, Theme& theme, Diagnostics& diag) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        diag.error(path, 0, 0, "cannot read the theme file");
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_theme(path, text, theme, diag);
}

// Lays the file's lines over whatever theme already holds. A bad line is reported and skipped
// while the good ones still apply, so theme may be partly changed when this returns false. If an
// element is named twice, the later valid line wins.
bool parse_theme(const std::string& path, const std::string& file_text, Theme& theme, Diagnostics& diag) {
    // diag may already hold errors from earlier work, so success is judged by whether the count
    // grew during this call.
    size_t errors = diag.error_count();
    std::istringstream in(file_text);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // The comment is cut off before the fields are split, so a '#' ends a field even without a
        // space before it: "u#x" reads as "u".
        size_t hash = text.find('#');
        if (hash != std::string::npos) text.resize(hash);
        // Fields with their 1-based columns.
        std::vector<std::pair<std::string, int>> fields;
        // For "body 7 0" the fields start at columns 1, 6 and 8, which lets a message point at the
        // field at fault.
        for (size_t i = 0; i < text.size();) {
            if (text[i] == ' ' || text[i] == '\t') { ++i; continue; }
            size_t j = i;
            while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
            fields.push_back({text.substr(i, j - i), int(i) + 1});
            i = j;
        }
        if (fields.empty()) continue;
        const ElementEntry* entry = nullptr;
        for (const auto& e : element_table)
            if (fields[0].first == e.name) entry = &e;
        if (!entry) {
            std::string names;
            for (const auto& e : element_table) names += std::string(names.empty() ? "" : ", ") + e.name;
            diag.error(path, number, fields[0].second, "unknown element '" + fields[0].first + "'; the elements are " + names);
            continue;
        }
        // The element's name counts as a field, so two colours make three and the optional
        // underline makes four.
        if (fields.size() < 3 || fields.size() > 4) {
            diag.error(path, number, fields[0].second,
                       "a theme line is ELEMENT TEXT BACKGROUND [u]: two colours (0-f, or - to keep the one in force) "
                       "and u for underline");
            continue;
        }
        Style s;
        bool ok = true;
        // Both colours are checked before giving up on the line, so two bad ones are reported
        // together. A -2 may be stored in s meanwhile, but ok keeps it out of the theme.
        for (int k = 1; k <= 2; ++k) {
            int v = colour_value(fields[size_t(k)].first);
            if (v == -2) {
                diag.error(path, number, fields[size_t(k)].second,
                           "'" + fields[size_t(k)].first + "' is no colour: write a hex digit 0-f or -");
                ok = false;
            }
            (k == 1 ? s.text : s.background) = v;
        }
        if (fields.size() == 4) {
            if (fields[3].first == "u") s.underline = true;
            else if (fields[3].first != "-") {
                diag.error(path, number, fields[3].second, "the fourth field is u (underlined) or -");
                ok = false;
            }
        }
        // The test for s.text >= 0 lets "- -" through: both are then -1, which means keeping the
        // colours in force and not two equal colours.
        if (ok && s.text >= 0 && s.text == s.background) {
            diag.error(path, number, fields[1].second,
                       std::string("text and background are the same colour: ") + entry->name + " would not be seen");
            ok = false;
        }
        // Other elements may leave a colour to the one in force, but body must name both, so "body
        // 7 -" is refused.
        if ((entry->element == Element::body) && ok && (s.text < 0 || s.background < 0)) {
            diag.error(path, number, fields[1].second, "body needs both colours");
            ok = false;
        }
        // The whole style is replaced, underline included: "link 9 -" without the u turns off the
        // underline that links have in the built-in theme.
        if (ok) theme[entry->element] = s;
    }
    return diag.error_count() == errors;
}

bool is_markdown_name(const std::string& path) {
    std::filesystem::path name(path);
    if (name.extension() == ".gz") name = name.stem();   // README.md.gz, as Debian ships it
    std::string ext = name.extension().string();
    // The extension is compared in lower case, so "NOTES.MD" counts too. std::tolower is undefined
    // for negative values other than EOF, hence the cast to unsigned char.
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".md" || ext == ".markdown";
}

}  // namespace quire
