/*
 * Carries a source from the command line to a packed image or EXE, and checks a source kept in an
 * EXE by packing it again. take_args fills Args, pack_bytes turns them into PackOptions, loads the
 * font and packs, and write_exe_file or pack_on_the_fly puts viewer and trailer around the image.
 * options_text writes the keys that verify_kept_source reads back, so the two must change
 * together. The font is shared through loaded_font, and problems gather in a Diagnostics that
 * finish prints and turns into the exit status.
 */
#include "tools/commands/packing.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <utility>

#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/image/trap.hpp"
#include "tools/io/checksum.hpp"
#include "tools/io/files.hpp"
#include "tools/markdown/markdown.hpp"
#include "tools/trailer/options.hpp"

namespace quire {

namespace {

// The combining-mark offsets beside a .hex font.
std::string combining_offsets_path(const std::string& font) {
    // The slash stays with the folder: fonts/a.hex gives fonts/plane00-combining.txt, and a bare
    // a.hex gives plane00-combining.txt in the current folder.
    const size_t slash = font.rfind('/');
    return (slash == std::string::npos ? "" : font.substr(0, slash + 1)) + "plane00-combining.txt";
}

// "SIZE:CRC" of a regular file, or "none" when there is none.
std::string file_identity(const std::string& path) {
    struct stat st {};
    // A missing file and one that is not regular both count as "none", while one that is there but
    // cannot be mapped is "unreadable" below. The two words differ so that verify_kept_source,
    // which compares these strings, does not take one case for the other.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "none";
    MappedBytes bytes;
    std::string error;
    if (!map_regular_file(path, max_font_bytes, "a font", bytes, error)) return "unreadable";
    char crc[16];
    // Eight hex digits with leading zeros, so 0x1f becomes 0000001f. CRCs are compared as text
    // later, which makes the width matter.
    std::snprintf(crc, sizeof crc, "%08x", unsigned(crc32_of(bytes.data.get(), bytes.size)));
    return std::to_string(bytes.size) + ":" + crc;
}

// Hands the mapped bytes back with the identity, so that load_font parses the same bytes that were
// measured and not a second reading of the file. The font itself must be there; its two companion
// files may be absent and are then recorded as "none".
bool font_identity(const std::string& path, FontIdentity& id, MappedBytes& bytes, std::string& error) {
    struct stat st {};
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
    id.crc = crc32_of(bytes.data.get(), bytes.size);
    id.combining = file_identity(combining_offsets_path(path));
    id.upper = file_identity(default_upper_font_path());
    return true;
}

// The font last loaded, kept for the next command of the same process (the
// fuzzers run thousands): its path, its glyphs and its identity.
struct LoadedFont {
    std::string path;
    std::unique_ptr<WideFont> font;
    FontIdentity identity;
};
// Holds one font at a time. Loading another path destroys the former one, so a pointer from
// load_font is good only until a different font is loaded.
LoadedFont loaded_font;

// Every file a run with these arguments reads and writes: unpack's -o
// names a folder.
FileRoles files_of(const char* name, const Arguments& in, const Args& a) {
    FileRoles roles;
    roles.reads.push_back({"the input", a.positional[0]});
    // in.allows tells which options the command has at all; a file is listed only for those, so a
    // default value of an option the command lacks cannot cause a clash.
    if (in.allows("--font")) {
        roles.reads.push_back({"--font", a.font});
        // The companion files count as read although nobody names them, so that -o cannot be
        // pointed at one of them unnoticed.
        roles.reads.push_back({"--font", combining_offsets_path(a.font)});
        roles.reads.push_back({"--font", default_upper_font_path()});
    }
    // en and zh are built-in wordings; other values are paths.
    if (in.allows("--labels") && a.labels != "en" && a.labels != "zh") roles.reads.push_back({"--labels", a.labels});
    if (in.allows("--theme") && !a.theme.empty()) roles.reads.push_back({"--theme", a.theme});
    if (in.allows("--viewer") && !a.viewer.empty()) roles.reads.push_back({"--viewer", a.viewer});
    if (in.allows("-o"))
        (std::string(name) == "unpack" ? roles.folders : roles.writes).push_back({"-o", a.output});
    return roles;
}

// What the trailer's options say of the viewer: 8086, 386, or file for one
// given by its path.
std::string trailer_viewer_value(const std::string& choice) {
    // The path is not recorded: 386 stays 386, but ./386 becomes file.
    return choice == "8086" || choice == "386" ? choice : "file";
}

}  // namespace

const WideFont* load_font(const std::string& path, Diagnostics& diag, FontIdentity* identity) {
    // A hit goes by the path as spelled; the file is not opened again.
    if (loaded_font.font && loaded_font.path == path) {
        if (identity) *identity = loaded_font.identity;
        return loaded_font.font.get();
    }
    std::string error;
    FontIdentity id;
    MappedBytes bytes;
    if (!font_identity(path, id, bytes, error)) {
        diag.error(path, 0, 0, error + " (give a Unifont .hex file with --font)");
        return nullptr;
    }
    auto f = std::make_unique<WideFont>();
    // Only the data is moved out; the size beside it stays readable in whatever order the
    // arguments are evaluated.
    if (!load_hex_font(path, std::move(bytes.data), bytes.size, *f, error)) {
        diag.error(path, 0, 0, error + " (give a Unifont .hex file with --font)");
        return nullptr;
    }
    // Characters beyond the .hex file's (the upper planes) come from the
    // outline font when it is installed; without it they are boxes.
    if (std::filesystem::exists(default_upper_font_path()) &&
        !attach_outline_font(*f, default_upper_font_path(), error))
        diag.warning(default_upper_font_path(), 0, 0, error + "; characters beyond the .hex font are drawn as boxes");
    // Stored only once the .hex file has been parsed, so a failed load leaves the former font in
    // place. f is empty after the move, hence the return through loaded_font.
    loaded_font = {path, std::move(f), id};
    if (identity) *identity = id;
    return loaded_font.font.get();
}

// The parsed format is dropped here. take_args parses the value again without looking at the
// result, and so relies on this check having come first.
bool check_from(const std::string& value, std::string& error) {
    InputFormat from;
    if (parse_input_format(value, from)) return true;
    error = "--from takes quire, plain or markdown, not " + value;
    return false;
}

bool check_encoding(const std::string& value, std::string& error) {
    if (known_encoding(value)) return true;
    error = "iconv knows no encoding " + value + " (iconv -l lists them)";
    return false;
}

bool check_on_off(const std::string& value, std::string& error) {
    if (value == "on" || value == "off") return true;
    error = "--auto-colour takes on or off, not " + value;
    return false;
}

// Settles the single options first, then the source format, then the rules between options, and
// last the file clashes, which need the final paths. On false, status holds what the command must
// return.
bool take_args(const char* name, const Arguments& in, Args& a, int& status) {
    // An option that was not given leaves dst alone, so the defaults of Args stand: --labels stays
    // en.
    auto text = [&](const char* option, std::string& dst) {
        if (in.allows(option) && in.has(option)) dst = in.value(option);
    };
    auto flag = [&](const char* option) { return in.allows(option) && in.has(option); };
    a.positional = {in.operand};
    text("-o", a.output);
    text("--labels", a.labels);
    text("--font", a.font);
    // Kept apart from the path, since a user may name the default font explicitly;
    // verify_kept_source suggests --font only when it was not given.
    a.font_given = flag("--font");
    text("--as", a.as);
    text("--viewer", a.viewer);
    a.pulse = flag("--pulse");
    a.no_wrap = flag("--no-wrap");
    a.strict = flag("--strict");
    text("--theme", a.theme);
    a.no_contents = flag("--no-contents");
    const bool reads_source = in.allows("--from");
    if (reads_source) {
        a.from_given = in.has("--from");
        if (a.from_given) parse_input_format(in.value("--from"), a.read.from);
        text("--encoding", a.read.encoding);
    }
    // Without the option the value stays unset, which is different from off: options_text then
    // writes no auto-colour key.
    if (flag("--auto-colour")) a.auto_colour = in.value("--auto-colour") == "on";
    // The name decides only when --from is absent: notes.md is Markdown, but notes.md with --from
    // plain stays plain.
    if (!a.from_given && reads_source && is_markdown_name(a.positional[0])) a.read.from = InputFormat::markdown;
    const bool markdown = a.read.from == InputFormat::markdown;
    // Must follow the choice by file name above, or --theme with notes.md and no --from would be
    // refused.
    if (in.allows("--theme") && !markdown && (!a.theme.empty() || a.no_contents)) {
        status = usage_error(name, "--theme and --no-contents are for Markdown sources (--from markdown)");
        return false;
    }
    if (in.allows("--theme") && a.no_wrap && markdown) {
        status = usage_error(name, "--no-wrap is for quire markup: Markdown is always laid out to the screen");
        return false;
    }
    // Assigns and tests in one step: zero from refuse_clashes means no clash and gives true,
    // another value is left in status and gives false.
    return !(status = refuse_clashes(name, files_of(name, in, a)));
}

std::string shown_name(const std::string& path) { return path == "-" ? "<stdin>" : path; }
std::string shown_output(const std::string& path) { return path == "-" ? "<stdout>" : path; }

int finish(const Diagnostics& diag) {
    std::fputs(diag.format().c_str(), stderr);
    // Status 2 does not come from here; wrong usage returns its own status earlier.
    return diag.has_errors() ? 1 : 0;
}

bool viewer_binary(const std::string& choice, std::vector<uint8_t>& out, Diagnostics& diag) {
    if (choice == "8086" || choice == "386") {
        out = exe::builtin_viewer(choice == "8086" ? exe::BuiltinViewer::i8086 : exe::BuiltinViewer::i386);
        // An empty vector is how a build without this viewer shows itself.
        if (out.empty())
            diag.error("quire", 0, 0, "this quire was built without the " + choice + " DOS viewer; give one with --viewer");
        return !out.empty();
    }
    std::string error;
    if (!read_file(choice, out, error, max_viewer_bytes, "a viewer binary")) diag.error(choice, 0, 0, error);
    // The whole list counts, so an error gathered before this call also gives false.
    return diag.error_count() == 0;
}

void note_memory(const std::string& file, long need) {
    // 512L * 1024 is 524288 bytes, less what is set aside for DOS. A need exactly equal to the
    // limit gives no note.
    constexpr long xt_free = 512L * 1024 - period_dos_reserve;
    if (need > xt_free) std::fprintf(stderr, "%s: note: the program %s\n", file.c_str(), memory_report(need).c_str());
}

std::string viewer_description(const std::vector<uint8_t>& viewer) {
    // Recognition goes by the bytes, so a viewer of one's own that matches no built-in one is also
    // called a viewer of another build.
    auto which = exe::which_builtin_viewer(viewer);
    return which ? std::string("the ") + exe::viewer_name(*which) + " viewer" : "a viewer of another build";
}

// Everything the image depends on, for the trailer's options block.
std::string options_text(const Args& a, const PackOptions& options, const FontIdentity& font) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", unsigned(font.crc));
    // These keys are always written; --no-wrap, for example, gives wrap=0. A new key must also be
    // known to trailer_key, or verify_kept_source answers unverified.
    TrailerOptions o{{"packer", std::to_string(packer_revision)},
                     {"labels", a.labels},
                     {"wrap", a.no_wrap ? "0" : "1"},
                     {"pulse", a.pulse ? "1" : "0"},
                     {"viewer", trailer_viewer_value(a.viewer)},
                     {"font", a.font},
                     {"font-size", std::to_string(font.size)},
                     {"font-crc", crc},
                     {"font-combining", font.combining},
                     {"font-upper", font.upper},
                     {"from", input_format_name(options.read.from)},
                     {"encoding", options.read.encoding}};
    // The file's text is kept and not just its name, so a later check does not need the label file
    // on disk.
    if (options.labels_text) o.emplace("labels-text", *options.labels_text);
    if (options.auto_colour) o.emplace("auto-colour", *options.auto_colour ? "on" : "off");
    // Keys that do not apply are left out, and their absence has a meaning on reading: no contents
    // key counts as contents on, no theme-text as no theme.
    if (options.read.from == InputFormat::markdown) {
        o.emplace("contents", options.contents ? "1" : "0");
        if (options.theme_text) {
            o.emplace("theme", options.theme);
            o.emplace("theme-text", *options.theme_text);
        }
    }
    return write_trailer_options(o);
}

// Separates three kinds of failure. A trailer that contradicts itself is damaged, one that this
// installation cannot repeat is unverified, and differs is left for a source that was packed under
// matching conditions with another result. The cheap checks of options and font therefore come
// before the packing, and their order decides which reason is reported.
Verification verify_kept_source(const std::string& file, const Trailer& t, const std::vector<uint8_t>& image,
                                const Args& a, Packed* repacked) {
    auto result = [](Verification::State s, std::string why) { return Verification{s, std::move(why)}; };
    TrailerOptions o;
    std::string error;
    if (!parse_trailer_options(t.options, o, error)) return result(Verification::damaged, error);
    if (t.version < 2 || !o.count("packer"))
        return result(Verification::unverified, "an earlier quire packed it");
    // Compared for equality, so a newer packer is turned away just as an older one is.
    if (o["packer"] != std::to_string(packer_revision))
        return result(Verification::unverified, "another version of quire packed it (packer " + o["packer"] + ")");
    // Has to run before the lookups below, because o[...] inserts a key that is missing. An
    // unknown option may have shaped the image, so nothing is concluded from packing without it.
    for (const auto& [key, value] : o)
        if (!trailer_key(key))
            return result(Verification::unverified, "it was packed with an option this quire does not know (" + key + ")");
    PackOptions options;
    options.labels = o["labels"];
    // A missing key reads as an empty string, which is not "0", so wrap and contents are on unless
    // the trailer turns them off.
    options.wrap = o["wrap"] != "0";
    if (o.count("from") && !parse_input_format(o["from"], options.read.from))
        return result(Verification::damaged, "from=" + o["from"] + " is no value pack writes");
    options.read.encoding = o["encoding"];
    options.contents = o["contents"] != "0";
    // Without the key the value stays unset, as it was when the source was packed.
    if (o.count("auto-colour")) options.auto_colour = o["auto-colour"] == "on";
    if (o.count("theme-text")) {
        options.theme = o["theme"];
        options.theme_text = o["theme-text"];
    }
    if (!options.read.encoding.empty() && !known_encoding(options.read.encoding))
        return result(Verification::unverified, "iconv here knows no encoding " + options.read.encoding);
    // The wording comes from the trailer and the label file is not opened again, as it may have
    // changed since.
    if (options.labels != "en" && options.labels != "zh") {
        auto it = o.find("labels-text");
        if (it == o.end()) return result(Verification::damaged, "the label file's text is missing");
        options.labels_text = it->second;
    }
    // A list of its own: the caller gets one reason in the result, not the font's diagnostics.
    Diagnostics font_problems;
    FontIdentity id;
    const WideFont* font = load_font(a.font, font_problems, &id);
    if (!font)
        return result(Verification::unverified,
                      "the font " + a.font + " cannot be read" + (a.font_given ? "" : " (give the font with --font)"));
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", unsigned(id.crc));
    // Without this comparison a changed companion file could show up as a differing image. A
    // source packed with font-upper=none and checked where that font is now installed is
    // unverified, not differs.
    if (o["font-combining"] != id.combining || o["font-upper"] != id.upper)
        return result(Verification::unverified, "it was packed with other combining-mark offsets or another "
                                                "upper-plane font than are installed here");
    // Size and CRC are what count, not the path: the same font in another folder passes.
    if (o["font-crc"] != crc || o["font-size"] != std::to_string(id.size))
        return result(Verification::unverified,
                      "it was packed with another font than " + a.font + " (" + o["font"] + ", " + o["font-size"] +
                          " bytes, CRC-32 " + o["font-crc"] + "); give that font with --font");
    Diagnostics quiet;
    Packed packed;
    bool packs;
    // Running out of memory says nothing about the source, so it gets its own state and is not
    // counted as differs.
    try {
        packs = pack_source(shown_name(file), t.source, options, *font, packed, quiet);
    } catch (const std::bad_alloc&) {
        return result(Verification::unverifiable, "packing it again takes more memory than there is");
    }
    if (!packs) {
        std::string first = quiet.list.empty() ? "" : ": " + format_diagnostic(quiet.list.front());
        return result(Verification::differs, "it no longer packs" + first);
    }
    if (packed.image != image) return result(Verification::differs, "it packs to another image");
    // Handed over only after the images match, so the caller's Packed is untouched in the other
    // cases; a null pointer means the caller wants just the verdict.
    if (repacked) *repacked = std::move(packed);
    // The empty braces take the defaults of Verification: verified, with no reason.
    return {};
}

// Besides `packed` it fills `options` and `font_id`, which the trailer must record exactly as used
// here. Files named by options are read first, then come font, packing and the two checks of the
// result; the first step that fails ends the run, and the outputs may then be partly filled.
bool pack_bytes(const Args& a, const std::string& file, const std::vector<uint8_t>& source, Diagnostics& diag,
                Packed& packed, PackOptions& options, FontIdentity& font_id) {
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
        options.theme = a.theme;
        options.theme_text = std::string(text.begin(), text.end());
    }
    // A name other than en or zh is a path. Its text travels in labels_text, so pack_source and
    // the trailer use the same reading.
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
    // Turns an exhausted memory into an ordinary error at the source's name, so that the command
    // still prints its diagnostics and returns 1.
    try {
        if (!pack_source(file, source, options, *font, packed, diag)) return false;
    } catch (const std::bad_alloc&) {
        diag.error(file, 0, 0, "out of memory while packing its " + grouped(long(source.size())) +
                                   " bytes; the source is too large for the memory available");
        return false;
    }
    // Runs before the trap check, so a document too large for memory is reported without a look at
    // its traps.
    if (!check_memory(file, packed.image.size(), packed.line_count, diag)) return false;
    return check_traps(packed.image, file, diag, &packed.source_lines);
}

bool pack_file(const Args& a, Diagnostics& diag, Packed& packed, std::vector<uint8_t>& source,
               PackOptions& options, FontIdentity& font_id) {
    const std::string file = shown_name(a.positional[0]);
    std::string error;
    // Reading takes the path as given, while messages take the shown name: for - the first gets -
    // and the second <stdin>.
    if (!read_file(a.positional[0], source, error, max_source_bytes, "a source")) {
        diag.error(file, 0, 0, error);
        return false;
    }
    return pack_bytes(a, file, source, diag, packed, options, font_id);
}

// Leaves status untouched when packing fails. Callers start it at 0 and can so tell wrong usage
// from problems that wait in run.diag.
bool pack_operand(const char* name, const Arguments& in, PackRun& run, int& status) {
    if (!take_args(name, in, run.a, status)) return false;
    // Set before pack_file, the first step here that reports into run.diag.
    run.diag.strict = run.a.strict;
    return pack_file(run.a, run.diag, run.packed, run.source, run.options, run.font);
}

// Writes nothing until the viewer is found and the whole EXE is laid out in memory, so a failure
// in either leaves the output alone. Each failure adds its error to diag.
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
    // No bytes means the layout failed, with the reason in error.
    if (bytes.empty()) {
        diag.error(file, 0, 0, "cannot lay out the EXE: " + error);
        return false;
    }
    if (!write_file_atomic(out, bytes, error)) {
        diag.error(shown_output(out), 0, 0, error);
        return false;
    }
    return true;
}

bool read_input(const std::string& file, std::vector<uint8_t>& bytes, Diagnostics& diag) {
    std::string error;
    if (read_file(file, bytes, error, max_program_bytes, "an EXE or image")) return true;
    diag.error(shown_name(file), 0, 0, error);
    return false;
}

// Does in memory what pack does with files. The returned status, not the state of `exe`, tells
// success: after a failed packing `exe` still has its former content, after a failed layout it is
// empty.
int pack_on_the_fly(const char* name, const Arguments& args, const std::vector<uint8_t>& bytes,
                    std::vector<uint8_t>& exe) {
    Args a;
    int status = 0;
    if (!take_args(name, args, a, status)) return status;
    // These two do not follow the command line: the EXE is returned in `exe` instead of written,
    // and the viewer is the default of Args, 8086. They are reset after take_args, so its clash
    // check still sees the -o that was given.
    a.output.clear();
    a.viewer = Args{}.viewer;
    Diagnostics diag;
    diag.strict = a.strict;
    Packed packed;
    PackOptions options;
    FontIdentity font;
    const std::string file = shown_name(args.operand);
    if (pack_bytes(a, file, bytes, diag, packed, options, font)) {
        exe::ExeParts parts;
        parts.image = packed.image;
        if (viewer_binary(a.viewer, parts.viewer, diag)) {
            // Built from the same parts as in run_pack, so the result can be verified like an EXE
            // from disk.
            parts.trailer = encode_trailer(Trailer{bytes, options_text(a, options, font)});
            parts.idle_pulse = a.pulse;
            std::string error;
            exe = exe::write_exe(parts, &error);
            if (exe.empty()) diag.error(file, 0, 0, "cannot lay out the EXE: " + error);
        }
    }
    return finish(diag);
}

// `out` is filled only after verification, so a false return leaves it as it was. An EXE packed
// with a font other than the default one also gives false.
bool kept_text(const std::vector<uint8_t>& trailer, const std::vector<uint8_t>& image, KeptText& out) {
    Trailer t;
    std::string error;
    if (trailer.empty() || !decode_trailer(trailer, t, error)) return false;
    const Args a;   // the default font, as unpack takes it
    Packed packed;
    // "FILE" merely names the source in messages, and those are dropped with the reason; any state
    // but verified counts as no kept text.
    if (verify_kept_source("FILE", t, image, a, &packed).state != Verification::verified) return false;
    out.chars = std::move(packed.chars);
    out.source_lines = std::move(packed.source_lines);
    out.source.assign(t.source.begin(), t.source.end());
    // Parsed a second time because verify_kept_source keeps its options to itself.
    TrailerOptions o;
    out.markdown = parse_trailer_options(t.options, o, error) && o["from"] == "markdown";
    return true;
}

}  // namespace quire
