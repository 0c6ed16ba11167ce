// quire web: one HTML file that runs the viewer in a browser. The page,
// the viewer core compiled to WebAssembly and its JavaScript are built with
// quire and kept in it; the page gets them and the EXE inline, so it needs
// no other file and no network.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/commands/commands.hpp"
#include "tools/commands/view_args.hpp"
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

// The page's settings: the adapter it starts with, the command tail, whether
// the file is taken as a document image (as quire took it), and the
// key table shared with `quire view` (keys without text by KeyboardEvent.code,
// the keypad's apart, and each printable character's BIOS value).
std::string page_config(emu::Adapter adapter, const std::string& tail, bool image) {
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
           ",\"image\":" + (image ? "true" : "false") +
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

int run_web(const Arguments& args) {
    const ViewArgs a = view_args(args);
    const std::string& out = args.value("-o");
    const std::string& viewer_args = args.value("--args");
    std::string title = args.value("--title");
    const bool have_title = args.has("--title");
    if (same_file(a.file, out)) return usage_error(name, "the output " + out + " is the input; choose another name");
    for (char c : viewer_args)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return usage_error(name, "--args takes printable ASCII only, as a DOS command line does");
    std::string tail = command_tail(a);
    if (!viewer_args.empty()) tail += " " + viewer_args;
    if (tail.size() > command_tail_limit)
        return usage_error(name, "--args is too long: a DOS command line holds " +
                                     std::to_string(command_tail_limit) + " characters");
    if (!have_title) title = a.file == "-" ? "document" : std::filesystem::path(a.file).filename().string();

    if (quire_web_wasm_size == 0 || quire_web_module_js_size == 0) {
        std::fprintf(stderr,
                     "quire %s: this quire was built without the web viewer (Emscripten was not found "
                     "when it was built)\n",
                     name);
        return 1;
    }

    std::vector<uint8_t> file;
    std::string error;
    auto input = load_view_file(name, a, &file);
    if (!input) return 1;
    // The page loads the file as given; it must fit the emulated PC there.
    try {
        emu::Machine machine;
        machine.load(input->image, tail);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quire %s: %s: %s\n", name, a.file.c_str(), e.what());
        return 1;
    }

    const std::string page(reinterpret_cast<const char*>(quire_web_page), quire_web_page_size);
    const std::string module_js(reinterpret_cast<const char*>(quire_web_module_js), quire_web_module_js_size);
    const std::vector<uint8_t> wasm(quire_web_wasm, quire_web_wasm + quire_web_wasm_size);
    if (module_js.find("</script") != std::string::npos) {
        std::fprintf(stderr, "quire %s: the built-in module cannot be put inside a page\n", name);
        return 1;
    }
    std::string html, missing;
    if (!fill(page,
              {{"TITLE", html_text(title)},
               {"CONFIG", page_config(a.adapter, tail, !input->from_exe)},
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
    "The page has a menu of the four adapters (the viewer starts again on\n"
    "the one chosen), takes #adapter=NAME in its address, and has buttons\n"
    "for Home, PgUp, Up, Down, PgDn, End and Esc and a field to type hot keys.\n";

const Option options[] = {
    {nullptr, 'o', "PAGE.html", "the page to write (- writes standard output)", "no output given (-o PAGE.html)"},
    view_as_option,
    {"--adapter", 0, "hercules|cga|ega|vga", "the adapter the page starts with: hercules, cga, ega or\nvga (default vga)",
     nullptr, check_adapter},
    {"--args", 0, "TEXT", "the viewer's command line, e.g. \"-n\" (hide the status line)"},
    {"--title", 0, "T", "the page's title (default: the file's name)"},
    {nullptr, 'n', nullptr, "the same as --args -n"},
};

}  // namespace

const Command web_command{name, "a web page that runs the viewer in a browser", view_operand, options, description,
                          run_web};

}  // namespace quire
