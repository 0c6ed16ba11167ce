// The subcommands that make and take apart EXEs: pack, image, wrap, check,
// unpack.
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/commands/command.hpp"
#include "tools/exe/carried.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "tools/image/file_kinds.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/image/sheet.hpp"
#include "tools/image/trap.hpp"
#include "tools/io/files.hpp"
#include "tools/markdown/markdown.hpp"
#include "tools/pack/pack.hpp"

namespace quire {
namespace {

// Runs five subcommands over one shared argument record, which parse fills according to a string
// of letters naming the options a command takes. Sources go through pack_bytes, which reads the
// theme, the label file and the font and has the image laid out; write_exe_file joins an image
// with a viewer and a trailer that may be empty. The trailer keeps the source and its packing
// options, and verify_kept_source packs it again so that check and unpack can judge whether it
// belongs to the image. Problems gather in a Diagnostics list that finish prints and turns into
// the exit status.
struct Args {
    std::vector<std::string> positional;
    std::string output;
    std::string labels = "en";
    std::string font = default_font_path();
    bool font_given = false;
    std::string as;
    std::string viewer;   // a viewer binary to use instead of the built-in one
    bool pulse = false;
    bool no_wrap = false;
    bool strict = false;  // every warning is an error
    bool run = false;     // check --run: the EXE's own code against the core
    ReadOptions read;     // --from, --encoding
    bool from_given = false;
    std::string theme;    // Markdown theme file
    bool no_contents = false;
    std::optional<bool> auto_colour;   // --auto-colour on|off; unset: as the source wants
};

// The combining-mark offsets beside a .hex font.
std::string combining_offsets_path(const std::string& font) {
    // The slash stays with the folder part: fonts/unifont.hex gives fonts/plane00-combining.txt,
    // and a name without a slash gives the bare file name, in the current folder.
    const size_t slash = font.rfind('/');
    return (slash == std::string::npos ? "" : font.substr(0, slash + 1)) + "plane00-combining.txt";
}

// Every file a run with these arguments reads and writes. `d` among the
// options: -o names a folder.
FileRoles files_of(const Args& a, const char* allowed) {
    auto allows = [&](char c) { return std::string(allowed).find(c) != std::string::npos; };
    FileRoles roles;
    // parse calls this after it has made sure that there is exactly one positional argument, so
    // the index holds.
    roles.reads.push_back({"the input", a.positional[0]});
    // The two companion files are read without being named on the command line, so they are listed
    // too; otherwise an output that names one of them would not show up as a clash.
    if (allows('f')) {
        roles.reads.push_back({"--font", a.font});
        roles.reads.push_back({"--font", combining_offsets_path(a.font)});
        roles.reads.push_back({"--font", default_upper_font_path()});
    }
    // en and zh are wordings built in, not paths; whatever else is given names a file.
    if (allows('l') && a.labels != "en" && a.labels != "zh") roles.reads.push_back({"--labels", a.labels});
    if (allows('m') && !a.theme.empty()) roles.reads.push_back({"--theme", a.theme});
    if (allows('v') && !a.viewer.empty()) roles.reads.push_back({"--viewer", a.viewer});
    // The inner choice picks the list that -o goes into: folders for unpack, whose letters include
    // d, and writes for the others.
    if (allows('o')) (allows('d') ? roles.folders : roles.writes).push_back({"-o", a.output});
    return roles;
}

// Options taken by a command: a string of letters o (-o), l (--labels),
// f (--font), p (--pulse), w (--no-wrap), a (--as), v (--viewer),
// r (--from, --encoding, --auto-colour), s (--strict), m (--theme, --no-contents), x (--run)
// and d when -o names a folder.
bool parse(const char* name, const std::vector<std::string>& in, const char* allowed, Args& a, int& status) {
    // When parse returns false, status holds the exit status for the caller to return at once.
    auto allows = [&](char c) { return std::string(allowed).find(c) != std::string::npos; };
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string& s = in[i];
        // Takes the next argument whatever it looks like, so "-o -" works, and "-o --pulse" would
        // name an output called --pulse. The index moves on, so the loop does not see the value
        // again.
        auto value = [&](std::string& dst) {
            if (i + 1 >= in.size()) {
                status = usage_error(name, s + " needs a value");
                return false;
            }
            dst = in[++i];
            return true;
        };
        // Each test also needs the option's letter, so an option that belongs to another command
        // falls through to the unknown-option error: image has no p among its letters and refuses
        // --pulse. A lone "-" is too short for that last test and is kept as the input name.
        if (s == "-o" && allows('o')) { if (!value(a.output)) return false; }
        else if (s == "--labels" && allows('l')) { if (!value(a.labels)) return false; }
        else if (s == "--font" && allows('f')) { if (!value(a.font)) return false; a.font_given = true; }
        else if (s == "--as" && allows('a')) { if (!value(a.as)) return false; }
        else if (s == "--viewer" && allows('v')) { if (!value(a.viewer)) return false; }
        else if (s == "--from" && allows('r')) {
            // Turned into its enum value here, so that a wrong word is a usage error before a file
            // is opened.
            std::string from;
            if (!value(from)) return false;
            if (!parse_input_format(from, a.read.from)) {
                status = usage_error(name, "--from takes quire, plain or markdown, not " + from);
                return false;
            }
            // Remembered apart from the value because read.from has a value in either case:
            // "--from quire notes.md" must not be switched to Markdown by the file name further
            // down.
            a.from_given = true;
        } else if (s == "--encoding" && allows('r')) {
            // Asked of iconv at once, so that a misspelt name is wrong usage and not a problem of
            // the source.
            if (!value(a.read.encoding)) return false;
            if (!known_encoding(a.read.encoding)) {
                status = usage_error(name, "iconv knows no encoding " + a.read.encoding + " (iconv -l lists them)");
                return false;
            }
        }
        else if (s == "--auto-colour" && allows('r')) {
            std::string v;
            if (!value(v)) return false;
            if (v != "on" && v != "off") {
                status = usage_error(name, "--auto-colour takes on or off, not " + v);
                return false;
            }
            // Assigning makes the optional hold a value, so "off" stays distinct from the option
            // not being given.
            a.auto_colour = v == "on";
        }
        else if (s == "--theme" && allows('m')) { if (!value(a.theme)) return false; }
        else if (s == "--no-contents" && allows('m')) a.no_contents = true;
        else if (s == "--pulse" && allows('p')) a.pulse = true;
        else if (s == "--no-wrap" && allows('w')) a.no_wrap = true;
        else if (s == "--strict" && allows('s')) a.strict = true;
        else if (s == "--run" && allows('x')) a.run = true;
        else if (s.size() > 1 && s[0] == '-') { status = usage_error(name, "unknown option " + s); return false; }
        else a.positional.push_back(s);
    }
    // Counted after the loop, since options may stand before or after the file name.
    if (a.positional.size() != 1) {
        status = usage_error(name, a.positional.empty() ? "no input file given" : "give one input file");
        return false;
    }
    // Without --from, a .md or .markdown file is Markdown.
    if (!a.from_given && allows('r') && is_markdown_name(a.positional[0])) a.read.from = InputFormat::markdown;
    // Settled only after the name rule above, so notes.md takes --theme without --from markdown.
    const bool markdown = a.read.from == InputFormat::markdown;
    // The m is tested so that commands without these options pass: --theme and --no-contents
    // without Markdown would otherwise be ignored in silence.
    if (allows('m') && !markdown && (!a.theme.empty() || a.no_contents)) {
        status = usage_error(name, "--theme and --no-contents are for Markdown sources (--from markdown)");
        return false;
    }
    if (allows('m') && a.no_wrap && markdown) {
        status = usage_error(name, "--no-wrap is for quire markup: Markdown is always laid out to the screen");
        return false;
    }
    if (allows('o') && a.output.empty()) { status = usage_error(name, "no output given (-o)"); return false; }
    // Comes last because files_of needs the input and output names settled. The assignment inside
    // the condition is meant: a nonzero status is kept for the caller and ends parsing, while zero
    // leaves status ready for success.
    if ((status = refuse_clashes(name, files_of(a, allowed)))) return false;
    return true;
}

// The name of an input in messages: standard input is <stdin>.
std::string shown_name(const std::string& path) { return path == "-" ? "<stdin>" : path; }

// Messages go to standard error, which leaves standard output free for a program or an image
// written with "-o -". Warnings alone still end in status 0.
int finish(const Diagnostics& diag) {
    std::fputs(diag.format().c_str(), stderr);
    return diag.has_errors() ? 1 : 0;
}

// A font is named by its size and CRC-32 and parsed from the same bytes; it
// must be a regular file, and no larger than a font can be.
struct FontIdentity {
    uint64_t size = 0;
    uint32_t crc = 0;
    // The other files the packer draws from: "SIZE:CRC" each, or "none".
    std::string combining = "none";
    // Belongs to the font at the default upper path, whichever .hex file is in use.
    std::string upper = "none";
};

// "SIZE:CRC" of a regular file, or "none" when there is none.
std::string file_identity(const std::string& path) {
    // Three kinds of answer: "none" for a path that is missing or not a regular file, "unreadable"
    // for one that exists but cannot be mapped, and otherwise size and checksum. The checksum is
    // padded to eight digits, so 1234 bytes with CRC abcd give "1234:0000abcd".
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "none";
    MappedBytes bytes;
    std::string error;
    if (!map_regular_file(path, max_font_bytes, "a font", bytes, error)) return "unreadable";
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", unsigned(crc32_z(0, bytes.data.get(), bytes.size)));
    return std::to_string(bytes.size) + ":" + crc;
}

// Fails only on account of the .hex file; trouble with the two companion files shows in their
// identity text instead. On success the mapping stays in bytes for the caller to parse.
bool font_identity(const std::string& path, FontIdentity& id, MappedBytes& bytes, std::string& error) {
    struct stat st {};
    // Asked ahead of the mapping so that a missing file, one that is not regular and one that
    // cannot be mapped each get their own message.
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot open font " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "the font " + path + " is not a regular file";
        return false;
    }
    if (!map_regular_file(path, max_font_bytes, "a font", bytes, error)) {
        error = "the font " + path + ": " + error;
        return false;
    }
    id.size = bytes.size;
    // crc32_z takes a size_t length, so the size is not narrowed as it would be for crc32.
    id.crc = uint32_t(crc32_z(0, bytes.data.get(), bytes.size));
    // The combining offsets are looked for beside this font, so the same .hex file copied to
    // another folder can have a different identity.
    id.combining = file_identity(combining_offsets_path(path));
    id.upper = file_identity(default_upper_font_path());
    return true;
}

// Keeps one font for the life of the process and returns a pointer that this function owns.
// Loading a font from another path destroys the earlier one, so a pointer must not be kept across
// such a call. Null means failure, with the error already in diag.
const WideFont* load_font(const std::string& path, Diagnostics& diag, FontIdentity* identity = nullptr) {
    static std::string loaded;
    static std::unique_ptr<WideFont> font;
    static FontIdentity loaded_id;
    // A hit goes by the path's text alone: a file that changes during the run is not read again,
    // and identity still describes the bytes that were parsed.
    if (font && loaded == path) {
        if (identity) *identity = loaded_id;
        return font.get();
    }
    std::string error;
    // New results are built in locals. If a step fails, the font loaded before and its identity
    // stay as they were.
    FontIdentity id;
    MappedBytes bytes;
    if (!font_identity(path, id, bytes, error)) {
        diag.error(path, 0, 0, error + " (give a Unifont .hex file with --font)");
        return nullptr;
    }
    auto f = std::make_unique<WideFont>();
    // Only the data pointer is given away; the length is a member of its own and can still be read
    // in the same call.
    if (!load_hex_font(path, std::move(bytes.data), bytes.size, *f, error)) {
        diag.error(path, 0, 0, error + " (give a Unifont .hex file with --font)");
        return nullptr;
    }
    // Characters beyond the .hex file's (the upper planes) come from the
    // outline font when it is installed; without it they are boxes.
    if (std::filesystem::exists(default_upper_font_path()) &&
        !attach_outline_font(*f, default_upper_font_path(), error))
        diag.warning(default_upper_font_path(), 0, 0, error + "; characters beyond the .hex font are drawn as boxes");
    // The three statics change together, after the last step that can fail, so a later hit finds a
    // font, a path and an identity that match.
    font = std::move(f);
    loaded = path;
    loaded_id = id;
    if (identity) *identity = id;
    return font.get();
}

// An empty path means the viewer built into this tool. Problems go to diag, and a false return
// tells write_exe_file to write nothing.
bool viewer_binary(const std::string& path, std::vector<uint8_t>& out, Diagnostics& diag) {
    if (path.empty()) {
        out.assign(quire_viewer_binary, quire_viewer_binary + quire_viewer_binary_size);
        // The built-in array may have size zero, in a tool built without the viewer; an EXE cannot
        // be made from it, so this is an error.
        if (out.empty()) diag.error("quire", 0, 0, "this quire was built without the DOS viewer; give one with --viewer");
        return !out.empty();
    }
    std::string error;
    if (!read_file(path, out, error, max_viewer_bytes, "a viewer binary")) diag.error(path, 0, 0, error);
    return diag.error_count() == 0;
}

// ---------------------------------------------------------------- the options block of a trailer

// Raised whenever the same source and options pack to other bytes, so that
// `check` does not take an older packer's image for a damaged one.
constexpr int packer_revision = 3;

// Keeps a whole file's text on one line of the options block, where a line end closes an entry.
// The backslash is doubled so that a backslash followed by n in the text does not come back as a
// line end. "=" needs no escape, because parse_options splits at the first one.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// Exact inverse of escaped, and strict: a backslash at the very end or before another letter gives
// false, and out then holds just the part read so far.
bool unescaped(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') { out += s[i]; continue; }
        // Steps onto the character after the backslash, so that the second half of a doubled
        // backslash is not taken for the start of a new escape.
        if (++i >= s.size()) return false;
        if (s[i] == '\\') out += '\\';
        else if (s[i] == 'n') out += '\n';
        else if (s[i] == 'r') out += '\r';
        else return false;
    }
    return true;
}

// Everything the image depends on, so that it can be made again from the
// trailer alone (the font by its identity: it is never opened from here).
std::string options_text(const Args& a, const PackOptions& options, const FontIdentity& font) {
    // Eight lower-case digits with leading zeros. verify_kept_source formats its own CRC the same
    // way and compares the two as text, so the formats must stay alike.
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", unsigned(font.crc));
    std::string s = "packer=" + std::to_string(packer_revision) + "\nlabels=" + a.labels + "\n";
    // Written just for a label file. en and zh are told by name, and the file itself need not
    // exist when the source is verified.
    if (options.labels_text) s += "labels-text=" + escaped(*options.labels_text) + "\n";
    // wrap is the reverse of the no_wrap flag. The font's path is kept for a message; size and CRC
    // decide whether it is the same font. A new key must also be added to the list of known keys
    // in verify_kept_source, or each new program would count as unverified.
    s += std::string("wrap=") + (a.no_wrap ? "0" : "1") + "\npulse=" + (a.pulse ? "1" : "0") + "\nfont=" + a.font +
         "\nfont-size=" + std::to_string(font.size) + "\nfont-crc=" + crc + "\nfont-combining=" + font.combining +
         "\nfont-upper=" + font.upper + "\nfrom=" +
         input_format_name(options.read.from) + "\nencoding=" + options.read.encoding + "\n";
    // Left out when the option was not given, which reads back as "as the source wants".
    if (options.auto_colour) s += std::string("auto-colour=") + (*options.auto_colour ? "on" : "off") + "\n";
    // Other formats write neither key. Reading takes a missing contents for 1, so pack and
    // verification agree.
    if (options.read.from == InputFormat::markdown) {
        s += std::string("contents=") + (options.contents ? "1" : "0") + "\n";
        if (options.theme_text) s += "theme=" + options.theme + "\ntheme-text=" + escaped(*options.theme_text) + "\n";
    }
    return s;
}

using OptionMap = std::map<std::string, std::string>;

// False (and why) when the block is not "key=value" lines with sound values.
bool parse_options(const std::string& text, OptionMap& out, std::string& error) {
    // An empty block passes the loop and then fails for want of labels.
    size_t at = 0;
    int line = 0;
    while (at < text.size()) {
        ++line;
        size_t end = text.find('\n', at);
        // The last entry needs its line end as well, so a block cut off in the middle of a line is
        // noticed.
        if (end == std::string::npos) {
            error = "line " + std::to_string(line) + " has no line end";
            return false;
        }
        std::string entry = text.substr(at, end - at);
        at = end + 1;
        // The first "=" splits, so a value may contain more of them: font=/a=b gives the key font
        // and the value /a=b. An empty value passes here, as encoding= is written when no encoding
        // was given.
        size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "line " + std::to_string(line) + " is not key=value";
            return false;
        }
        // emplace does not overwrite, and its second result is false for a key already there, so a
        // repeated key is an error and not a silent choice between two values.
        if (!out.emplace(entry.substr(0, eq), entry.substr(eq + 1)).second) {
            error = entry.substr(0, eq) + " is given twice";
            return false;
        }
    }
    // A missing key passes, since blocks need not hold every key; a value is refused only when it
    // is present and not on the list.
    auto is = [&](const char* key, std::initializer_list<const char*> values) {
        auto it = out.find(key);
        if (it == out.end()) return true;
        for (const char* v : values)
            if (it->second == v) return true;
        error = std::string(key) + "=" + it->second + " is no value pack writes";
        return false;
    };
    if (!is("wrap", {"0", "1"}) || !is("pulse", {"0", "1"})) return false;
    // The one key that must be there. count is asked first because the index operator would add
    // the missing key.
    if (!out.count("labels") || out["labels"].empty()) {
        error = "it names no labels";
        return false;
    }
    // The values stay text and are compared as text later, so only their form is tested. Twenty
    // characters hold the largest 64-bit number, 18446744073709551615. Capital hex digits are
    // refused because options_text writes small ones.
    for (const char* key : {"font-size", "font-crc", "packer"}) {
        auto it = out.find(key);
        if (it == out.end()) continue;
        const char* digits = std::string(key) == "font-crc" ? "0123456789abcdef" : "0123456789";
        if (it->second.empty() || it->second.size() > 20 || it->second.find_first_not_of(digits) != std::string::npos) {
            error = std::string(key) + "=" + it->second + " is no value pack writes";
            return false;
        }
    }
    if (!is("contents", {"0", "1"})) return false;
    // The texts are unescaped in place, so later readers of the map get the real text. This has to
    // follow the split into lines: line ends restored earlier would have cut the entry apart.
    for (auto [key, what] : {std::pair{"labels-text", "label"}, std::pair{"theme-text", "theme"}}) {
        auto it = out.find(key);
        if (it == out.end()) continue;
        std::string text;
        if (!unescaped(it->second, text)) {
            error = std::string("the ") + what + " text is not escaped as pack escapes it";
            return false;
        }
        it->second = text;
    }
    return true;
}

// ---------------------------------------------------------------- checking a kept source against its image

struct Verification {
    // unverifiable: packing it again needs more than the memory there is;
    // taken as no kept source at all, as a damaged one is.
    enum State { verified, unverified, unverifiable, differs, damaged } state = verified;
    // Goes into the middle of the callers' messages, hence a phrase without capital or full stop.
    // Empty when verified.
    std::string why;
};

// The tests run from the block's own form to the things around it, and packing comes last. Only
// when packer, options, encoding and fonts all match does a different image count against the
// source; a mismatch in one of those gives unverified. check and unpack act on the same verdict in
// different ways.
Verification verify_kept_source(const std::string& file, const Trailer& t, const std::vector<uint8_t>& image,
                                const Args& a) {
    auto result = [](Verification::State s, std::string why) { return Verification{s, std::move(why)}; };
    OptionMap o;
    std::string error;
    if (!parse_options(t.options, o, error)) return result(Verification::damaged, error);
    // Settled before the values are used: another packer may lay out the same source differently,
    // and that must not be reported as differs.
    if (t.version < 2 || !o.count("packer"))
        return result(Verification::unverified, "an earlier quire packed it");
    if (o["packer"] != std::to_string(packer_revision))
        return result(Verification::unverified, "another version of quire packed it (packer " + o["packer"] + ")");
    // An unknown key may change the layout in a way this packer cannot repeat, so a comparison
    // would prove nothing.
    for (const auto& [key, value] : o)
        if (key != "packer" && key != "labels" && key != "labels-text" && key != "wrap" && key != "pulse" &&
            key != "font" && key != "font-size" && key != "font-crc" && key != "font-combining" &&
            key != "font-upper" && key != "from" && key != "encoding" && key != "contents" && key != "theme" &&
            key != "theme-text" && key != "auto-colour")
            return result(Verification::unverified, "it was packed with an option this quire does not know (" + key + ")");
    // Rebuilds what pack_bytes took from the command line. pulse is left out because it goes into
    // the EXE's parts and not into the image.
    PackOptions options;
    options.labels = o["labels"];
    // The index operator gives an empty string for a missing key, which is not "0", so wrapping is
    // on unless it was switched off. contents below works the same way.
    options.wrap = o["wrap"] != "0";
    if (o.count("from") && !parse_input_format(o["from"], options.read.from))
        return result(Verification::damaged, "from=" + o["from"] + " is no value pack writes");
    options.read.encoding = o["encoding"];
    options.contents = o["contents"] != "0";
    // parse_options does not test this value, so it is tested here. With the key missing the
    // optional stays unset, as it was when packing.
    if (o.count("auto-colour")) {
        if (o["auto-colour"] != "on" && o["auto-colour"] != "off")
            return result(Verification::damaged, "auto-colour=" + o["auto-colour"] + " is no value pack writes");
        options.auto_colour = o["auto-colour"] == "on";
    }
    // The text kept in the trailer is used, so a theme file changed or removed since then makes no
    // difference.
    if (o.count("theme-text")) {
        options.theme = o["theme"];
        options.theme_text = o["theme-text"];
    }
    // Which encodings exist depends on the iconv of this computer, so a name it lacks says nothing
    // against the trailer: unverified, not damaged.
    if (!options.read.encoding.empty() && !known_encoding(options.read.encoding))
        return result(Verification::unverified, "iconv here knows no encoding " + options.read.encoding);
    // Labels from a file cannot be made again without their text, and pack writes the text
    // whenever it writes such a name, so its absence means damage.
    if (options.labels != "en" && options.labels != "zh") {
        auto it = o.find("labels-text");
        if (it == o.end()) return result(Verification::damaged, "the label file's text is missing");
        options.labels_text = it->second;
    }
    // Collected apart from the caller's list: a font that cannot be read becomes a reason in the
    // verdict and adds no error of its own.
    Diagnostics font_problems;
    FontIdentity id;
    // The font comes from the --font or default path of the present command, so the font a program
    // was packed with may have to be named again.
    const WideFont* font = load_font(a.font, font_problems, &id);
    if (!font)
        return result(Verification::unverified,
                      "the font " + a.font + " cannot be read" + (a.font_given ? "" : " (give the font with --font)"));
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", unsigned(id.crc));
    // A block without these keys gives empty strings. An identity is never empty, so such a block
    // ends as unverified too.
    if (o["font-combining"] != id.combining || o["font-upper"] != id.upper)
        return result(Verification::unverified, "it was packed with other combining-mark offsets or another "
                                                "upper-plane font than are installed here");
    // Size and CRC must both match before a difference between the images can be laid on the
    // source.
    if (o["font-crc"] != crc || o["font-size"] != std::to_string(id.size))
        return result(Verification::unverified,
                      "it was packed with another font than " + a.font + " (" + o["font"] + ", " + o["font-size"] +
                          " bytes, CRC-32 " + o["font-crc"] + "); give that font with --font");
    // Messages of the trial packing stay out of the user's list; the first one is quoted when
    // packing fails.
    Diagnostics quiet;
    Packed packed;
    bool packs;
    // Caught here so that a lack of memory becomes a verdict. Left to travel up, it would end
    // check or unpack before they could report or decode the image.
    try {
        packs = pack_source(shown_name(file), t.source, options, *font, packed, quiet);
    } catch (const std::bad_alloc&) {
        return result(Verification::unverifiable, "packing it again takes more memory than there is");
    }
    if (!packs) {
        std::string first = quiet.list.empty() ? "" : ": " + format_diagnostic(quiet.list.front());
        return result(Verification::differs, "it no longer packs" + first);
    }
    // A comparison of all bytes: one that differs is enough to reject the source.
    if (packed.image != image) return result(Verification::differs, "it packs to another image");
    // The defaults of Verification: verified, with no reason.
    return {};
}

// ---------------------------------------------------------------- the commands

// Packs source bytes already read with the options on the command line: the
// label file and the font are read here, the layout and the page checks run.
bool pack_bytes(const Args& a, const std::string& file, const std::vector<uint8_t>& source, Diagnostics& diag,
                Packed& packed, PackOptions& options, FontIdentity& font_id) {
    // False means that an error is in diag and packed must not be used. options and font_id are
    // filled for the caller as well, since pack writes them into the trailer.
    std::string error;
    options.labels = a.labels;
    options.wrap = !a.no_wrap;
    options.read = a.read;
    options.contents = !a.no_contents;
    options.auto_colour = a.auto_colour;
    if (!a.theme.empty()) {   // read here, and kept in the trailer, as the label file is
        std::vector<uint8_t> text;
        if (!read_file(a.theme, text, error, max_labels_bytes, "a theme file")) {
            diag.error(a.theme, 0, 0, "cannot read the theme file: " + error);
            return false;
        }
        // The name and the text are both kept: options_text stores the two, and the presence of
        // the text is what tells that a theme was given.
        options.theme = a.theme;
        options.theme_text = std::string(text.begin(), text.end());
    }
    // Other names are read as files here, ahead of the font, so a mistyped --labels is reported
    // without parsing a large font first.
    if (a.labels != "en" && a.labels != "zh") {
        std::vector<uint8_t> text;
        if (!read_file(a.labels, text, error, max_labels_bytes, "a label file")) {
            diag.error(a.labels, 0, 0, "cannot read the label file (or give --labels en or --labels zh): " + error);
            return false;
        }
        options.labels_text = std::string(text.begin(), text.end());
    }
    const WideFont* font = load_font(a.font, diag, &font_id);
    if (!font) return false;
    // Caught this close to the packing so that the message can name the source and its size, and
    // so that the problems already in diag are still printed.
    try {
        if (!pack_source(file, source, options, *font, packed, diag)) return false;
    } catch (const std::bad_alloc&) {
        diag.error(file, 0, 0, "out of memory while packing its " + grouped(long(source.size())) +
                                   " bytes; the source is too large for the memory available");
        return false;
    }
    // An image that does not fit in memory ends here, before the trap check.
    if (!check_memory(file, packed.image.size(), packed.line_count, diag)) return false;
    // The table of source lines exists only straight after packing; for a finished image the other
    // callers have none to pass.
    return check_traps(packed.image, file, diag, &packed.source_lines);
}

// source is an output as well: run_pack stores these very bytes in the trailer after the image is
// made.
bool pack_file(const Args& a, Diagnostics& diag, Packed& packed, std::vector<uint8_t>& source,
               PackOptions& options, FontIdentity& font_id) {
    const std::string file = shown_name(a.positional[0]);
    std::string error;
    // Opened by the real path, where "-" is standard input; messages use the shown name.
    if (!read_file(a.positional[0], source, error, max_source_bytes, "a source")) {
        diag.error(file, 0, 0, error);
        return false;
    }
    return pack_bytes(a, file, source, diag, packed, options, font_id);
}

// The file is written last, after the viewer has been found and the parts have been laid out, so a
// failure in either leaves an existing output alone. An empty trailer means that no source is
// kept, as for wrap.
bool write_exe_file(const Args& a, const std::vector<uint8_t>& image, std::vector<uint8_t> trailer,
                    Diagnostics& diag) {
    const std::string file = shown_name(a.positional[0]);
    const std::string& out = a.output;
    exe::ExeParts parts;
    parts.image = image;
    if (!viewer_binary(a.viewer, parts.viewer, diag)) return false;
    parts.trailer = std::move(trailer);
    parts.idle_pulse = a.pulse;
    std::string error;
    std::vector<uint8_t> bytes = exe::write_exe(parts, &error);
    // write_exe signals failure by returning no bytes, with the reason in error.
    if (bytes.empty()) {
        diag.error(file, 0, 0, "cannot lay out the EXE: " + error);
        return false;
    }
    if (!write_file_atomic(out, bytes, error)) {
        diag.error(out, 0, 0, error);
        return false;
    }
    return true;
}

// The input file's bytes; a file that cannot be read is an error at its name.
bool read_input(const std::string& file, std::vector<uint8_t>& bytes, Diagnostics& diag) {
    // The size limit is the one for programs; check tests the limit for sources itself.
    std::string error;
    if (read_file(file, bytes, error, max_program_bytes, "an EXE or image")) return true;
    diag.error(shown_name(file), 0, 0, error);
    return false;
}

int run_pack(const std::vector<std::string>& in) {
    Args a;
    int status = 0;
    if (!parse("pack", in, "olfpwvrsm", a, status)) return status;
    Diagnostics diag;
    // Must be set before the first warning can be recorded.
    diag.strict = a.strict;
    Packed packed;
    std::vector<uint8_t> source;
    PackOptions options;
    FontIdentity font;
    if (pack_file(a, diag, packed, source, options, font)) {
        // The source goes in as it was read, before any conversion from its encoding, which is why
        // the encoding is among the options.
        Trailer t{source, options_text(a, options, font)};
        // The result can be ignored: a failure is already an error in diag, and finish makes the
        // exit status from that. The other commands rely on this too.
        write_exe_file(a, packed.image, encode_trailer(t), diag);
    }
    return finish(diag);
}

int run_image(const std::vector<std::string>& in) {
    Args a;
    int status = 0;
    // Has neither p nor v, since no viewer goes into a bare image.
    if (!parse("image", in, "olfwrsm", a, status)) return status;
    Diagnostics diag;
    diag.strict = a.strict;
    Packed packed;
    std::vector<uint8_t> source;
    PackOptions options;
    FontIdentity font;
    // options and font are filled but not used further: there is no trailer to keep them in, so an
    // image written this way cannot be checked against its source later.
    if (pack_file(a, diag, packed, source, options, font)) {
        std::string error;
        if (!write_file_atomic(a.output, packed.image, error)) diag.error(a.output, 0, 0, error);
    }
    return finish(diag);
}

int run_wrap(const std::vector<std::string>& in) {
    Args a;
    int status = 0;
    if (!parse("wrap", in, "opv", a, status)) return status;
    Diagnostics diag;
    const std::string file = shown_name(a.positional[0]);
    std::vector<uint8_t> image;
    if (!read_input(a.positional[0], image, diag)) return finish(diag);
    // The viewer must survive whatever the image holds: report, then write.
    check_image(image, file, diag, true);
    // The closing true goes with the help text's promise that broken bounds are warnings; check
    // makes the same calls without it, and there they count as errors.
    check_memory(file, image.size(), read_layout(image).line_count, diag, true);
    check_traps(image, file, diag, nullptr, true);
    // Not tied to the outcome of the checks above. The empty trailer tells check and unpack that
    // there is no source to compare.
    write_exe_file(a, image, {}, diag);
    return finish(diag);
}

// What check can be given. A source is packed as a trial, an EXE is opened into image and trailer,
// and an image goes straight to the image checks.
enum class Kind { source, image, exe };

// The first rule that fits wins: the MZ signature, then the extension, then the look of the bytes.
// A file called a.img that begins with MZ is therefore an EXE, while other bytes under that name
// are an image even when they do not look like one, so that a broken image is reported as such.
Kind guess_kind(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return Kind::exe;
    std::string ext = std::filesystem::path(path).extension().string();
    // tolower is undefined for negative values, and a plain char may be negative for bytes above
    // 7Fh; hence the cast.
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".img") return Kind::image;
    if (ext == ".exe") return Kind::exe;
    return looks_like_image(bytes) ? Kind::image : Kind::source;
}

int run_check(const std::vector<std::string>& in) {
    Args a;
    int status = 0;
    // No o among the letters, so parse does not ask for an output.
    if (!parse("check", in, "lfwarsmx", a, status)) return status;
    if (!a.as.empty() && a.as != "source" && a.as != "image" && a.as != "exe")
        return usage_error("check", "--as takes source, image or exe");
    const std::string file = shown_name(a.positional[0]);
    Diagnostics diag;
    diag.strict = a.strict;
    std::vector<uint8_t> bytes;
    if (!read_input(a.positional[0], bytes, diag)) return finish(diag);
    Kind kind = guess_kind(a.positional[0], bytes);
    // An explicit kind overrides the guess, even for a file that begins with MZ.
    if (a.as == "source") kind = Kind::source;
    else if (a.as == "image") kind = Kind::image;
    else if (a.as == "exe") kind = Kind::exe;

    if (kind == Kind::source) {
        // The file was read under the limit for programs, so the limit for sources still has to be
        // applied.
        if (bytes.size() > max_source_bytes) {
            diag.error(file, 0, 0, "the file has " + grouped(long(bytes.size())) + " bytes, more than the " +
                                       grouped(long(max_source_bytes)) + " a source can use");
            return finish(diag);
        }
        // Packed from the bytes already read: standard input is read once.
        Packed packed;
        PackOptions options;
        FontIdentity font;
        pack_bytes(a, file, bytes, diag, packed, options, font);
        return finish(diag);
    }
    std::vector<uint8_t> image, trailer;
    if (kind == Kind::exe) {
        // Runs ahead of the parsing, so that loading problems are listed even when the EXE cannot
        // be taken apart.
        check_exe_load(bytes, file, diag);
        std::string error;
        auto parts = exe::read_exe(bytes, &error);
        if (!parts) {
            diag.error(file, 0, 0, "not a viewer EXE: " + error);
            return finish(diag);
        }
        if (a.run) {
            // The EXE's own code on every adapter; its image is checked as usual first.
            check_image(parts->image, file, diag);
            // The program's code is not started on an image that already has errors.
            if (diag.has_errors()) return finish(diag);
            // check_run gives a function that is null in a build without the emulated processor.
            if (!check_run()) return usage_error("check", "--run needs a quire built with the emulated processor");
            return check_run()(file, bytes);
        }
        // An error, but not the end: the image and the trailer are still checked, so one run lists
        // all there is.
        if (std::string differs = exe::foreign_code(bytes); !differs.empty())
            diag.error(file, 0, 0, exe::foreign_code_message(differs));
        image = std::move(parts->image);
        trailer = std::move(parts->trailer);
    } else {
        image = bytes;
    }
    check_image(image, file, diag);
    check_memory(file, image.size(), read_layout(image).line_count, diag);
    check_traps(image, file, diag);
    // Bare images and programs made by wrap have no trailer and skip this part.
    if (!trailer.empty()) {
        Trailer t;
        std::string error;
        if (!decode_trailer(trailer, t, error)) {
            diag.error(file, 0, 0, "the bytes after the load image are not a readable source trailer: " + error);
        } else {
            // check is there to find problems, so damaged, differs and unverifiable are errors.
            // unverified is a warning, because it may be due to this computer's font or iconv, and
            // verified says nothing.
            Verification v = verify_kept_source(file, t, image, a);
            if (v.state == Verification::damaged)
                diag.error(file, 0, 0, "the source trailer's options block is damaged: " + v.why);
            else if (v.state == Verification::differs)
                diag.error(file, 0, 0, "the kept source does not pack to this image (" + v.why +
                                           "); unpack would give back another text");
            else if (v.state == Verification::unverifiable)
                diag.error(file, 0, 0, "the kept source cannot be verified against the image: " + v.why +
                                           "; unpack would give back the text decoded from the image");
            else if (v.state == Verification::unverified)
                diag.warning(file, 0, 0, "the kept source cannot be checked against the image: " + v.why);
        }
    }
    return finish(diag);
}

// The test of file names that commit asks for; unpack's says no to each of them.
bool stale_unpack_file(const std::string&) { return false; }

int run_unpack(const std::vector<std::string>& in) {
    Args a;
    int status = 0;
    if (!parse("unpack", in, "odfa", a, status)) return status;
    // Refused here because a folder of three files cannot go to one stream.
    if (a.output == "-") return usage_error("unpack", "-o names a folder; standard output is none");
    if (!a.as.empty() && a.as != "image" && a.as != "exe") return usage_error("unpack", "--as takes image or exe");
    const std::string file = shown_name(a.positional[0]);
    Diagnostics diag;
    std::vector<uint8_t> bytes;
    if (!read_input(a.positional[0], bytes, diag)) return finish(diag);
    std::string error;
    auto input = take_viewer_file(file, bytes, a.as, error);
    if (!input) {
        diag.error(file, 0, 0, error);
        return finish(diag);
    }
    // A reference into input, which lives until the function returns.
    const std::vector<uint8_t>& image = input->image;
    std::string text;
    // Stays true until a kept source is accepted, so a missing or unreadable trailer, or a source
    // that fails the comparison, leads to decoding the image.
    bool decoded = true;
    if (!input->trailer.empty()) {
        Trailer t;
        if (!decode_trailer(input->trailer, t, error)) {
            diag.warning(file, 0, 0, "source trailer unreadable (" + error + "); text decoded from the image");
        } else {
            Verification v = verify_kept_source(file, t, image, a);
            // For these two verdicts the image is trusted over the source, since the kept text may
            // not be what the program shows.
            if (v.state == Verification::differs || v.state == Verification::unverifiable) {
                diag.warning(file, 0, 0,
                             std::string(v.state == Verification::differs ? "the kept source does not pack to this image ("
                                                                          : "the kept source cannot be verified (") +
                                 v.why + "); text.txt is decoded from the image");
            } else {
                if (v.state == Verification::unverified)
                    diag.warning(file, 0, 0, "text.txt is the kept source, not checked against the image: " + v.why);
                else if (v.state == Verification::damaged)
                    diag.warning(file, 0, 0, "the source trailer's options block is damaged (" + v.why +
                                                 "); text.txt is the kept source, not checked against the image");
                // Copied byte for byte, in the source's own encoding. A verified source gets here
                // without a warning; for unverified and damaged the warning above says that it was
                // not compared.
                text.assign(t.source.begin(), t.source.end());
                decoded = false;
            }
        }
    }
    if (decoded) text = decode_text(image, {});
    std::vector<uint8_t> sheet = glyph_sheet_png(image_glyphs(image), error);
    FolderOutput folder;
    // One chain of steps in their needed order: begin, the three files, commit. The first failure
    // skips the rest, commit included, and leaves its reason in error. An empty sheet counts as a
    // failure of glyph_sheet_png and stops the chain before the folder is begun.
    if (sheet.empty() || !folder.begin(a.output, error) || !folder.write("image.img", image, error) ||
        !folder.write("glyphs.png", sheet, error) ||
        !folder.write("text.txt", std::vector<uint8_t>(text.begin(), text.end()), error) ||
        !folder.commit(stale_unpack_file, error))
        diag.error(a.output, 0, 0, error);
    return finish(diag);
}

const char pack_help[] =
    "Reads a text (tilde markup, plain or Markdown, with terminal colours) and\n"
    "writes a DOS program that shows it.\n"
    "  SOURCE              the text; - reads standard input\n"
    "  -o OUT.EXE          the program to write; - writes standard output\n"
    "  --from quire|plain|markdown  quire: tilde markup; plain: every tilde is drawn;\n"
    "                      markdown (the default for .md and .markdown, quire otherwise)\n"
    "  --encoding NAME     the source's encoding when it is not UTF-8 (iconv -l lists them)\n"
    "  --labels zh|en|FILE the status line's wording (default en; see docs/labels.md)\n"
    "  --font FILE.hex     the 16x16 glyphs (default /usr/share/unifont/unifont.hex)\n"
    "  --pulse             the indicator at the top right pulses while a key is awaited\n"
    "  --no-wrap           a line wider than 640 pixels is an error instead of being wrapped\n"
    "  --strict            every warning is an error\n"
    "  --theme FILE        Markdown: the colours of each element (see docs/writing.md)\n"
    "  --no-contents       Markdown: no contents page and no hot keys to it\n"
    "Exit status: 0 written, 1 a problem with the input (all listed), 2 wrong usage.\n";
// Refers to pack's help for what the options mean, so a change there holds here as well.
const char image_help[] =
    "Like pack, but writes the document image alone.\n"
    "  -o OUT.IMG, --from, --encoding, --labels, --font, --no-wrap, --strict, --theme, --no-contents as for pack.\n";
const char wrap_help[] =
    "Puts an image made elsewhere into a DOS program. Every bound of the image\n"
    "format that it breaks is reported as a warning; the EXE is written all the same.\n"
    "  -o OUT.EXE   the program to write (- for standard output)\n"
    "  --pulse      the indicator pulses while a key is awaited\n";
const char check_help[] =
    "Lists every problem of a source, an image or an EXE with its place\n"
    "(FILE:LINE:COL in a source or in an image's text, the offset otherwise).\n"
    "For an EXE also what DOS needs to load it, and whether the source kept in\n"
    "it packs to its image again (with the font given by --font, or the default).\n"
    "  --as source|image|exe   the kind of FILE, when the name does not tell\n"
    "  --run        for an EXE: run its own code on the emulated processor (80386 for\n"
    "               the 386 viewer, 8086 for the 8086 one) on all four adapters, with\n"
    "               and without -n, through every page PgDn and PgUp reach and every page\n"
    "               a hot key of the first page jumps to, and report the first screen that\n"
    "               differs from the built-in core's\n"
    "  --from, --encoding, --labels, --font, --no-wrap, --strict, --theme, --no-contents   as for pack, for a source\n"
    "Exit status: 0 no problem, 1 problems found, 2 wrong usage.\n";
const char unpack_help[] =
    "Takes a program apart into the folder DIR: image.img, glyphs.png (row =\n"
    "lead byte, column = trail byte) and text.txt: for a program that pack wrote,\n"
    "its exact source once it packs to the image again; else the text decoded\n"
    "from the image (a warning says which). DIR is written whole or not at all.\n"
    "  -o DIR         the folder to write into\n"
    "  --as image     take FILE as a document image whatever it holds\n"
    "  --font FILE    the font the program was packed with (default Unifont)\n";

// Ties a name to its run function, its usage line, a summary and its help. An option added to a
// command has to appear in the letters that its run function gives to parse, in the usage line
// here and in the help text; nothing compares the three.
CommandRegistration pack_cmd({"pack", run_pack, "SOURCE -o OUT.EXE [--from quire|plain|markdown] [--encoding NAME] [--labels zh|en|FILE] [--font FILE.hex] [--pulse] [--no-wrap] [--strict] [--theme FILE] [--no-contents]",
                              "a text into a DOS viewer EXE", pack_help});
CommandRegistration image_cmd({"image", run_image, "SOURCE -o OUT.IMG [--from quire|plain|markdown] [--encoding NAME] [--labels zh|en|FILE] [--font FILE.hex] [--no-wrap] [--strict] [--theme FILE] [--no-contents]",
                               "the document image alone", image_help});
CommandRegistration wrap_cmd({"wrap", run_wrap, "IMAGE -o OUT.EXE [--pulse]", "an image made elsewhere into an EXE", wrap_help});
CommandRegistration check_cmd({"check", run_check, "FILE [--as source|image|exe] [--run] [--from ...] [--encoding ...] [--labels ...] [--font ...] [--no-wrap] [--strict]",
                               "every problem of a source, an image or an EXE, with its place", check_help});
CommandRegistration unpack_cmd({"unpack", run_unpack, "EXE -o DIR [--as image] [--font FILE.hex]", "the image, a sheet of the glyphs, and the text back",
                                unpack_help});

}  // namespace
}  // namespace quire
