// quire web: one HTML file that runs the viewer in a browser. The page,
// the viewer core compiled to WebAssembly and its JavaScript are built with
// quire and kept in it; the page gets them and the EXE inline, so it needs
// no other file and no network.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/markup.hpp"
#include "tools/commands/commands.hpp"
#include "tools/commands/packing.hpp"
#include "tools/commands/view_args.hpp"
#include "tools/font/font.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/source/source.hpp"
#include "tools/session/keyboard.hpp"
#include "tools/web/web_blob.hpp"

namespace quire {
namespace {

constexpr const char* name = "web";
constexpr size_t command_tail_limit = 126;   // what fits in the PSP with its CR

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v = uint32_t(bytes[i]) << 16 | (two ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += two ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string html_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// A JSON string that is also safe inside a <script> element.
std::string script_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || c == '<' || c == '>' || c == '&') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool is_rtl(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}
bool is_ltr(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0x00C0 && c < 0x0590 && c != 0x00D7 && c != 0x00F7) || (c >= 0x0900 && c < 0x2000) ||
           (c >= 0x2E80 && c < 0xFB1D) || c >= 0x20000;
}
char32_t mirrored(char32_t c) {
    switch (c) {
    case '(': return ')'; case ')': return '(';
    case '[': return ']'; case ']': return '[';
    case '{': return '}'; case '}': return '{';
    case '<': return '>'; case '>': return '<';
    default: return c;
    }
}

// An image line holds its characters in the order they are drawn, left to
// right; copied text wants the order they are read in. A line of a
// right-to-left paragraph (direction < 0; 0: unknown, and then a line with
// more right-to-left letters than left-to-right ones) is read from the right,
// its left-to-right runs (words, numbers) each in their own order; in
// another line each right-to-left run is turned round.
std::string reading_order(const std::string& drawn, int direction) {
    std::u32string v;
    int rtl = 0, ltr = 0;
    for (size_t i = 0; i < drawn.size();) {
        char32_t c = 0;
        i += decode_utf8(drawn, i, c);
        v += c;
        if (is_rtl(c)) ++rtl;
        else if (is_ltr(c)) ++ltr;
    }
    if (rtl == 0) return drawn;
    const bool from_right = direction != 0 ? direction < 0 : rtl >= ltr;
    if (from_right) {
        std::reverse(v.begin(), v.end());
        for (char32_t& c : v) c = mirrored(c);
    }
    // Turn round each run of the other direction. Spaces and punctuation
    // belong to a run between two of its letters; between numbers, or a
    // number and a letter, they take the line's direction (so "123 abc" in
    // a right-to-left line is two runs).
    auto other = [&](char32_t c) { return from_right ? is_ltr(c) : is_rtl(c); };
    auto digit = [](char32_t c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < v.size();) {
        if (!other(v[i])) {
            ++i;
            continue;
        }
        size_t end = i + 1, last = i;
        while (end < v.size()) {
            if (other(v[end])) {
                last = end++;
                continue;
            }
            if (is_rtl(v[end]) || is_ltr(v[end])) break;
            size_t next = end;
            while (next < v.size() && !is_rtl(v[next]) && !is_ltr(v[next])) ++next;
            if (next == v.size() || !other(v[next]) || digit(v[next]) || digit(v[last])) break;
            end = next;
        }
        std::reverse(v.begin() + long(i), v.begin() + long(last) + 1);
        if (!from_right)
            for (size_t k = i; k <= last; ++k) v[k] = mirrored(v[k]);
        i = last + 1;
    }
    std::string out;
    for (char32_t c : v) append_utf8(out, c);
    return out;
}

// One image line as the text layer lays it over the screen: the pixels its
// text spans, the text (tabs kept), and the hot key it declares when it
// declares exactly one (a contents entry, a link).
struct ScreenLine {
    int x0 = 0, x1 = 0;
    std::string text;
    int hot_key = -1;
};

// Walks each line as the renderer does, from the image's bytes: markup
// draws nothing, a wide code takes 16 pixels (32 at double width) and its
// characters from `chars` when they are known.
std::vector<ScreenLine> screen_lines(const std::vector<uint8_t>& image,
                                     const std::map<uint16_t, std::u32string>& chars,
                                     const std::vector<int>& directions) {
    const ImageLayout l = read_layout(image);
    const size_t end = l.text_end ? l.text_end : image.size();
    std::vector<ScreenLine> out;
    out.reserve(l.line_starts.size());
    for (size_t n = 0; n < l.line_starts.size(); ++n) {
        ScreenLine line;
        const size_t stop = n + 1 < l.line_starts.size() ? l.line_starts[n + 1] : end;
        auto at = [&](size_t k) -> uint8_t { return k < end ? image[k] : 0; };
        int x = 0, keys = 0;
        bool wide = false;   // double width
        bool started = false;
        size_t kept = 0;     // text bytes up to the last drawn character that is not a space
        for (size_t p = l.line_starts[n]; p < stop;) {
            const uint8_t b = image[p];
            if (format::is_break(b) || b == format::text_end_byte) break;
            std::string shown;
            int advance = 0;
            if (b == '~') {
                const format::Markup m = format::decode_markup(at(p + 1), at(p + 2));
                if (m.effect == format::MarkupEffect::ends_line) break;
                if (m.effect != format::MarkupEffect::text) {
                    if (m.effect == format::MarkupEffect::double_width) wide = m.value != 0;
                    if (m.effect == format::MarkupEffect::hot_key) {
                        line.hot_key = keys++ == 0 ? m.value : -1;
                    }
                    p += 1 + m.length;
                    continue;
                }
                shown = "~";
                advance = 8;
                ++p;
            } else if (b == format::backslash && at(p + 1) == '~') {
                shown = "~";
                advance = 8;
                p += 2;
            } else if (b >= 0xA1) {
                if (format::is_line_end(at(p + 1))) break;
                auto it = chars.find(uint16_t(b << 8 | image[p + 1]));
                if (it != chars.end())
                    for (char32_t c : it->second) append_utf8(shown, c);
                advance = 16;
                p += 2;
            } else if (b == '\t') {
                const int to = format::next_tab_stop(int16_t(x));
                if (started) line.text += '\t';
                x = to;
                ++p;
                continue;
            } else if (b == 0x1A) {   // a blank cell: a space to a reader
                shown = " ";
                advance = 8;
                ++p;
            } else {
                if (b >= 0x20 && b <= 0x7E) shown = char(b);
                else if (char32_t cp = narrow_char(b)) append_utf8(shown, cp);
                advance = 8;
                ++p;
            }
            if (wide) advance *= 2;
            const bool space = shown == " " || shown.empty();
            if (!space && !started) {
                started = true;
                line.x0 = x;
            }
            if (started) {
                line.text += shown;
                if (!space) {
                    kept = line.text.size();
                    line.x1 = x + advance;
                }
            }
            x += advance;
        }
        line.text.resize(kept);
        line.text = reading_order(line.text, n < directions.size() ? directions[n] : 0);
        out.push_back(std::move(line));
    }
    return out;
}

// Inline Markdown as the words it shows: emphasis and code marks dropped,
// a link as its text.
std::string plain_inline(const std::string& t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '*' || c == '`' || c == '[') continue;
        if (c == ']' && i + 1 < t.size() && t[i + 1] == '(') {
            const size_t close = t.find(')', i);
            if (close != std::string::npos) {
                i = close;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// The direction of each image line's paragraph, by the first strong
// letter of its source line, as the packer's bidi step takes it: -1 right
// to left, 1 left to right, 0 unknown.
std::vector<int> paragraph_directions(const KeptText& kept) {
    std::vector<int> by_source{0};
    int direction = 0;
    bool found = false;
    for (size_t i = 0; i < kept.source.size();) {
        char32_t c = 0;
        i += decode_utf8(kept.source, i, c);
        if (c == '\n') {
            by_source.push_back(direction);
            direction = 0;
            found = false;
        } else if (!found && (is_rtl(c) || (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0) && is_ltr(c)))) {
            direction = is_rtl(c) ? -1 : 1;
            found = true;
        }
    }
    by_source.push_back(direction);
    std::vector<int> out;
    for (int line : kept.source_lines) out.push_back(line >= 0 && size_t(line) < by_source.size() ? by_source[size_t(line)] : 0);
    return out;
}

// A Markdown source's first heading ("# Title", or a line underlined with
// === or ---), without its marks; empty when it has none.
std::string markdown_heading(const std::string& source) {
    std::vector<std::string> lines;
    for (size_t from = 0; from <= source.size();) {
        size_t end = source.find('\n', from);
        if (end == std::string::npos) end = source.size();
        std::string line = source.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        from = end + 1;
    }
    auto trim = [](std::string t) {
        const size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
        return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    };
    bool fenced = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string t = trim(lines[i]);
        if (t.rfind("```", 0) == 0 || t.rfind("~~~", 0) == 0) fenced = !fenced;
        if (fenced || t.empty()) continue;
        if (t[0] == '#') {
            const size_t marks = t.find_first_not_of('#');
            if (marks <= 6 && (marks == t.size() || t[marks] == ' ')) {
                std::string h = trim(t.substr(marks));
                while (!h.empty() && h.back() == '#') h.pop_back();
                if (!trim(h).empty()) return plain_inline(trim(h));
            }
        }
        if (i + 1 < lines.size()) {
            const std::string under = trim(lines[i + 1]);
            if (!under.empty() && (under.find_first_not_of('=') == std::string::npos ||
                                   (under.size() >= 2 && under.find_first_not_of('-') == std::string::npos)))
                return plain_inline(t);
        }
    }
    return "";
}

// The document's name for the page: its first heading (a Markdown "#"
// line of the kept source), else its first line with text, else FILE's name.
std::string document_title(const std::vector<ScreenLine>& lines, const std::string& fallback) {
    for (const ScreenLine& line : lines) {
        std::string t;
        for (char c : line.text) {
            const bool blank = c == ' ' || c == '\t';
            if (blank && (t.empty() || t.back() == ' ')) continue;
            t += blank ? ' ' : c;
        }
        while (!t.empty() && t.back() == ' ') t.pop_back();
        if (!t.empty()) return t;
    }
    return fallback;
}

std::string lines_json(const std::vector<ScreenLine>& lines) {
    std::string out = "[";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += ',';
        const ScreenLine& l = lines[i];
        if (l.text.empty() && l.hot_key < 0) {
            out += "0";
            continue;
        }
        out += '[';
        out += std::to_string(l.x0);
        out += ',';
        out += std::to_string(l.x1);
        out += ',';
        out += script_string(l.text);
        if (l.hot_key >= 0) {
            out += ',';
            out += std::to_string(l.hot_key);
        }
        out += ']';
    }
    return out + "]";
}

// The page's settings: the adapter it starts with, the command tail, whether
// the file is taken as a document image (as quire took it), and the
// key table shared with `quire view` (keys without text by KeyboardEvent.code,
// the keypad's apart, and each printable character's BIOS value).
std::string page_config(emu::Adapter adapter, const std::string& tail, bool image, const std::string& file_name,
                        const std::vector<ScreenLine>& lines, const std::string& text, const std::string& lang) {
    std::string keys, keypad, chars;
    for (const PcKey& k : pc_keys) {
        std::string& list = k.keypad ? keypad : keys;
        // Appended piece by piece: GCC 12 at -O3 warns falsely about "," + string.
        if (!list.empty()) list += ',';
        list += script_string(k.code);
        list += ':';
        list += std::to_string(k.bios);
    }
    for (int c = 0x20; c <= 0x7E; ++c)
        if (auto key = emu::key_by_name(std::string(1, char(c)))) {
            if (!chars.empty()) chars += ',';
            chars += script_string(std::string(1, char(c)));
            chars += ':';
            chars += std::to_string(*key);
        }
    return "{\"adapter\":" + script_string(emu::adapter_name(adapter)) + ",\"tail\":" + script_string(tail) +
           ",\"image\":" + (image ? "true" : "false") + ",\"name\":" + script_string(file_name) +
           ",\"lang\":" + script_string(lang) + ",\"lines\":" + lines_json(lines) + ",\"text\":" + script_string(text) +
           ",\"keys\":{" + keys + "},\"keypad\":{" + keypad + "},\"chars\":{" + chars + "}}";
}

// The template with each @@NAME@@ replaced once, in the template's order;
// what goes in is not looked at again.
bool fill(const std::string& page, const std::vector<std::pair<std::string, std::string>>& values,
          std::string& out, std::string& missing) {
    size_t from = 0;
    while (true) {
        const size_t at = page.find("@@", from);
        if (at == std::string::npos) break;
        const size_t end = page.find("@@", at + 2);
        if (end == std::string::npos) break;
        const std::string key = page.substr(at + 2, end - at - 2);
        const std::string* value = nullptr;
        for (const auto& [k, v] : values)
            if (k == key) value = &v;
        if (!value) {
            missing = key;
            return false;
        }
        out.append(page, from, at - from);
        out += *value;
        from = end + 2;
    }
    out.append(page, from, std::string::npos);
    return true;
}

// A language tag as BCP 47 spells one: letters, digits and hyphens.
bool check_lang(const std::string& lang, std::string& error) {
    if (!lang.empty() && lang.size() <= 35 && lang.front() != '-' &&
        lang.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") == std::string::npos)
        return true;
    error = "--lang takes a language tag such as zh, ar or pt-BR";
    return false;
}

int run_web(const Arguments& args) {
    const ViewArgs a = view_args(args);
    const std::string& out = args.value("-o");
    const std::string& viewer_args = args.value("--args");
    std::string title = args.value("--title");
    const bool have_title = args.has("--title");
    const std::string& lang = args.value("--lang");
    if (int status = refuse_clashes(name, {{{"the input", a.file}}, {{"-o", out}}, {}})) return status;
    for (char c : viewer_args)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return usage_error(name, "--args takes printable ASCII only, as a DOS command line does");
    std::string tail = command_tail(a);
    if (!viewer_args.empty()) tail += " " + viewer_args;
    if (tail.size() > command_tail_limit)
        return usage_error(name, "--args is too long: a DOS command line holds " +
                                     std::to_string(command_tail_limit) + " characters");
    const std::string file_name = a.file == "-" ? "document" : std::filesystem::path(a.file).filename().string();

    if (quire_web_wasm_size == 0 || quire_web_module_js_size == 0) {
        std::fprintf(stderr,
                     "quire %s: this quire was built without the web viewer (Emscripten was not found "
                     "when it was built)\n",
                     name);
        return 1;
    }

    std::vector<uint8_t> file;
    std::string error;
    int load_status = 1;
    auto input = load_view_file(name, a, &file, Runs::builtin_core, &load_status);
    if (!input) return load_status;
    const std::vector<uint8_t>& trailer = input->trailer;
    // The page loads the file as given; it must fit the emulated PC there.
    try {
        emu::Machine machine;
        machine.load(input->image, tail);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quire %s: %s: %s\n", name, a.file.c_str(), e.what());
        return 1;
    }

    // The text layer: each line's characters from the kept source where it
    // packs to this image again, else decoded from the image (wide codes
    // then draw no text: the image keeps only their bitmaps).
    KeptText kept;
    const bool have_kept = kept_text(trailer, input->image, kept);
    const std::vector<ScreenLine> lines = screen_lines(input->image, kept.chars, paragraph_directions(kept));
    std::string text = kept.source;
    if (!have_kept)
        for (const ScreenLine& line : lines) {
            text += line.text;
            text += '\n';
        }
    if (!have_title && have_kept && kept.markdown) title = markdown_heading(kept.source);
    if (!have_title && title.empty()) title = document_title(lines, file_name);

    const std::string page(reinterpret_cast<const char*>(quire_web_page), quire_web_page_size);
    const std::string module_js(reinterpret_cast<const char*>(quire_web_module_js), quire_web_module_js_size);
    const std::vector<uint8_t> wasm(quire_web_wasm, quire_web_wasm + quire_web_wasm_size);
    if (module_js.find("</script") != std::string::npos) {
        std::fprintf(stderr, "quire %s: the built-in module cannot be put inside a page\n", name);
        return 1;
    }
    std::string html, missing;
    if (!fill(page,
              {{"LANG", lang.empty() ? "" : " lang=\"" + lang + "\""},
               {"TITLE", html_text(title)},
               {"CONFIG", page_config(a.adapter, tail, !input->from_exe, file_name, lines, text, lang)},
               {"EXE", base64(file)},
               {"WASM", base64(wasm)},
               {"MODULE_JS", module_js}},
              html, missing)) {
        std::fprintf(stderr, "quire %s: the built-in page names @@%s@@, which quire does not fill\n", name,
                     missing.c_str());
        return 1;
    }
    if (!write_file_atomic(out, std::vector<uint8_t>(html.begin(), html.end()), error)) {
        std::fprintf(stderr, "quire %s: %s\n", name, error.c_str());
        return 1;
    }
    return 0;
}

const char description[] =
    "Writes one HTML file that runs the viewer in a web browser: the viewer\n"
    "on the emulated PC compiled to WebAssembly, and FILE, all inside the\n"
    "page. It needs no other file and no network; it works from file://.\n"
    "Each screen pixel is shown as a whole block of device pixels. The text\n"
    "on screen lies over the picture, for selection, find and screen readers.\n"
    "The address keeps the place (#line=N&adapter=NAME). The page has a menu\n"
    "of the four adapters, a help (? or F1), full screen, downloads, and\n"
    "buttons for Home, PgUp, Up, Down, PgDn, End and Esc and a field to type\n"
    "hot keys.\n";

constexpr auto options = join_options({
    {nullptr, 'o', "PAGE.html", "the page to write (- writes standard output)", "no output given (-o PAGE.html)"},
    view_as_option,
    {"--adapter", 0, "hercules|cga|ega|vga", "the adapter the page starts with: hercules, cga, ega or\nvga (default vga)",
     nullptr, check_adapter},
    {"--args", 0, "TEXT", "the viewer's command line, e.g. \"-n\" (hide the status line)"},
    {"--title", 0, "T", "the page's title (default: the document's first heading, else its\nfirst line with text, else the file's name)"},
    {"--lang", 0, "TAG", "the page's language, e.g. zh, ar or pt-BR (default: the one a\nscript of the text names, such as Hangul or Hebrew)", nullptr, check_lang},
    {nullptr, 'n', nullptr, "the same as --args -n"},
}, source_pack_options);

}  // namespace

const Command web_command{name, "a web page that runs the viewer in a browser", view_operand, options, description,
                          run_web};

}  // namespace quire
