// The subcommands that make and take apart EXEs: pack, image, wrap, check,
// unpack.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "tools/quire/command.hpp"
#include "tools/quire/image.hpp"
#include "tools/quire/pack.hpp"
#include "tools/quire/sheet.hpp"

namespace quire {
namespace {

// Turns a command's words into Args, does the work of one subcommand and gathers its problems in a
// Diagnostics, whose errors decide the exit status. Going forward, a text passes through pack_file
// to an image, which is written alone or joined with a viewer and a trailer of source and options
// by write_exe_file. Going back, guess_kind tells what the bytes are and image_of takes out image
// and trailer, from which check packs again and unpack restores the text. parse must succeed
// before positional[0] is touched, and finish comes last because it prints what was gathered.
struct Args {
    std::vector<std::string> positional;
    std::string output;
    std::string labels = "en";
    std::string font = default_font_path();
    // Empty means that check goes by guess_kind.
    std::string as;
    std::string viewer;   // a viewer binary to use instead of the built-in one
    // Ends up in the EXE's parts and not in the image, so image does not take the option.
    bool pulse = false;
    bool no_wrap = false;
    ReadOptions read;     // --from, --encoding
};

// Options taken by a command: a string of letters o (-o), l (--labels),
// f (--font), p (--pulse), w (--no-wrap), a (--as), v (--viewer),
// r (--from, --encoding).
bool parse(const char* name, const std::vector<std::string>& in, const char* allowed, Args& a, int& status) {
    // The letters gate each option below: one that the command lacks matches no branch and ends as
    // "unknown option", just like a misspelt one.
    auto allows = [&](char c) { return std::string(allowed).find(c) != std::string::npos; };
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string& s = in[i];
        // Takes the word after the option, whatever it looks like: "-o --pulse" makes "--pulse"
        // the output name. The ++i moves the outer loop on, so the value is not read again as an
        // option or an input file.
        auto value = [&](std::string& dst) {
            if (i + 1 >= in.size()) {
                status = usage_error(name, s + " needs a value");
                return false;
            }
            dst = in[++i];
            return true;
        };
        if (s == "-o" && allows('o')) { if (!value(a.output)) return false; }
        else if (s == "--labels" && allows('l')) { if (!value(a.labels)) return false; }
        else if (s == "--font" && allows('f')) { if (!value(a.font)) return false; }
        else if (s == "--as" && allows('a')) { if (!value(a.as)) return false; }
        else if (s == "--viewer" && allows('v')) { if (!value(a.viewer)) return false; }
        else if (s == "--from" && allows('r')) {
            std::string from;
            if (!value(from)) return false;
            if (!parse_input_format(from, a.read.from)) {
                status = usage_error(name, "--from takes quire or plain, not " + from);
                return false;
            }
        } else if (s == "--encoding" && allows('r')) {
            if (!value(a.read.encoding)) return false;
            // Tested while parsing, so an unknown name is wrong usage and is told before any input
            // is read.
            if (!known_encoding(a.read.encoding)) {
                status = usage_error(name, "iconv knows no encoding " + a.read.encoding + " (iconv -l lists them)");
                return false;
            }
        }
        else if (s == "--pulse" && allows('p')) a.pulse = true;
        else if (s == "--no-wrap" && allows('w')) a.no_wrap = true;
        else if (s.size() > 1 && s[0] == '-') { status = usage_error(name, "unknown option " + s); return false; }
        else a.positional.push_back(s);
    }
    // The commands read positional[0] without looking, relying on exactly one being here. A lone
    // "-" counts as a file name, since the option test above wants more than one character.
    if (a.positional.size() != 1) {
        status = usage_error(name, a.positional.empty() ? "no input file given" : "give one input file");
        return false;
    }
    // check passes no 'o' and so needs no output. For the others, the input must not be the
    // output, or writing the result would replace the source it came from.
    if (allows('o')) {
        if (a.output.empty()) { status = usage_error(name, "no output given (-o)"); return false; }
        if (same_file(a.positional[0], a.output)) {
            status = usage_error(name, "the output " + a.output + " is the input; choose another name");
            return false;
        }
    }
    return true;
}

// Prints the messages in one go at the end, so a run can list several problems. Warnings alone
// leave the status at 0, which is how wrap can complain and still succeed.
int finish(const Diagnostics& diag) {
    std::fputs(diag.format().c_str(), stderr);
    return diag.has_errors() ? 1 : 0;
}

// Keeps the last font loaded, by its path, so asking again for the same path does not read the
// file again. The static owns the font: a returned pointer holds until a different path loads
// successfully, which frees the earlier font. A failed load leaves the kept font as it was.
const WideFont* load_font(const std::string& path, Diagnostics& diag) {
    static std::string loaded;
    static std::unique_ptr<WideFont> font;
    if (font && loaded == path) return font.get();
    auto f = std::make_unique<WideFont>();
    std::string error;
    if (!load_hex_font(path, *f, error)) {
        diag.error(path, 0, 0, error + " (give a Unifont .hex file with --font)");
        return nullptr;
    }
    font = std::move(f);
    loaded = path;
    return font.get();
}

// With no path, copies the viewer built into quire; a size of 0 there gives an empty vector and
// the error that asks for --viewer.
bool viewer_binary(const std::string& path, std::vector<uint8_t>& out, Diagnostics& diag) {
    if (path.empty()) {
        out.assign(quire_viewer_binary, quire_viewer_binary + quire_viewer_binary_size);
        if (out.empty()) diag.error("quire", 0, 0, "this quire was built without the DOS viewer; give one with --viewer");
        return !out.empty();
    }
    std::string error;
    if (!read_file(path, out, error)) diag.error(path, 0, 0, error);
    // Looks at the whole of diag, not just this read, so callers come here with no error recorded.
    // After pack_file that holds, as it returns true only when packing and the memory check added
    // none.
    return diag.error_count() == 0;
}

// One "key=value" line for each option, kept in the trailer so that check can pack the source
// again under the same settings. The keys are read back by option_value in run_check and must
// match there. pulse is recorded too, but has no part in that comparison, as it does not change
// the image.
std::string options_text(const Args& a) {
    return "labels=" + a.labels + "\nwrap=" + (a.no_wrap ? "0" : "1") + "\npulse=" + (a.pulse ? "1" : "0") +
           "\nfont=" + a.font + "\nfrom=" + input_format_name(a.read.from) + "\nencoding=" + a.read.encoding + "\n";
}

// The newline put before the text lets the first line match like the others, and keeps a key from
// matching inside a longer one. A missing key and an empty value both give "".
std::string option_value(const std::string& text, const std::string& key) {
    size_t at = ("\n" + text).find("\n" + key + "=");
    if (at == std::string::npos) return "";
    // The added newline shifts places by one, which cancels out the newline matched. In
    // "labels=en\nwrap=1\n", key "wrap" is found at 10, so the value starts at 10 + 4 + 1 = 15,
    // the "1", and ends at 16.
    size_t start = at + key.size() + 1;
    size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Shared by pack, image and check, so all three report the same problems. `source` receives the
// bytes as read from disk: a gzip file stays compressed there, since pack_source inflates into a
// buffer of its own, and the trailer keeps it in that form.
bool pack_file(const Args& a, Diagnostics& diag, Packed& packed, std::vector<uint8_t>& source) {
    const std::string& file = a.positional[0];
    std::string error;
    if (!read_file(file, source, error)) {
        diag.error(file, 0, 0, error);
        return false;
    }
    const WideFont* font = load_font(a.font, diag);
    if (!font) return false;
    // run_check fills the same three fields when it packs a kept source again. A new option that
    // changes the image has to be set there and recorded in options_text as well, or the two
    // images will differ.
    PackOptions options;
    options.labels = a.labels;
    options.wrap = !a.no_wrap;
    options.read = a.read;
    if (!pack_source(file, source, options, *font, packed, diag)) return false;
    // pack_source weighed the document line by line as it grew; this weighs the finished image.
    return check_memory(file, packed.image.size(), packed.line_count, diag);
}

// Callers ignore the result: a failure is already in diag and reaches the exit status through
// finish. Layout errors are placed at the input file, write errors at the output.
bool write_exe_file(const Args& a, const std::vector<uint8_t>& image, std::vector<uint8_t> trailer,
                    Diagnostics& diag) {
    const std::string& file = a.positional[0];
    const std::string& out = a.output;
    exe::ExeParts parts;
    parts.image = image;
    if (!viewer_binary(a.viewer, parts.viewer, diag)) return false;
    parts.trailer = std::move(trailer);
    parts.idle_pulse = a.pulse;
    std::string error;
    std::vector<uint8_t> bytes = exe::write_exe(parts, &error);
    // No bytes at all is how write_exe tells of a failure, with the reason in `error`.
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
    std::string error;
    if (read_file(file, bytes, error)) return true;
    diag.error(file, 0, 0, error);
    return false;
}

int run_pack(const std::vector<std::string>& in) {
    Args a;
    int status = 0;
    if (!parse("pack", in, "olfpwvr", a, status)) return status;
    Diagnostics diag;
    Packed packed;
    std::vector<uint8_t> source;
    if (pack_file(a, diag, packed, source)) {
        // The trailer is what makes unpack give back the exact source rather than text decoded
        // from the image.
        Trailer t{source, options_text(a)};
        write_exe_file(a, packed.image, encode_trailer(t), diag);
    }
    return finish(diag);
}

int run_image(const std::vector<std::string>& in) {
    Args a;
    int status = 0;
    if (!parse("image", in, "olfwr", a, status)) return status;
    Diagnostics diag;
    Packed packed;
    std::vector<uint8_t> source;
    if (pack_file(a, diag, packed, source)) {
        std::string error;
        if (!write_file_atomic(a.output, packed.image, error)) diag.error(a.output, 0, 0, error);
    }
    return finish(diag);
}

// Takes no font, label or encoding options, because the image is already made and nothing is
// packed.
int run_wrap(const std::vector<std::string>& in) {
    Args a;
    int status = 0;
    if (!parse("wrap", in, "opv", a, status)) return status;
    Diagnostics diag;
    const std::string& file = a.positional[0];
    std::vector<uint8_t> image;
    if (!read_input(file, image, diag)) return finish(diag);
    std::string error;
    // The viewer must survive whatever the image holds: report, then write.
    check_image(image, file, diag, true);
    // Passing true makes a shortfall a warning, and the result is dropped on purpose: the EXE is
    // written either way.
    check_memory(file, image.size(), read_layout(image).line_count, diag, true);
    // The empty trailer marks an EXE without a kept source: check then has nothing to compare, and
    // unpack decodes the text from the image.
    write_exe_file(a, image, {}, diag);
    return finish(diag);
}

enum class Kind { source, image, exe };

// Goes from the surest sign to the weakest: the "MZ" bytes win over any extension, the extension
// over the shape of the contents. What matches nothing is taken for a source.
Kind guess_kind(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return Kind::exe;
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte in the
    // name may be.
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".img") return Kind::image;
    if (ext == ".exe") return Kind::exe;
    // An image: a header that places a whole glyph table of at least 17
    // glyphs behind a terminated text.
    ImageLayout l = read_layout(bytes);
    // The header counts in paragraphs of 16 bytes. With the table at paragraph 100 it starts at
    // 1,600; a file of 2,144 bytes then leaves 544, which is 17 glyphs of 32 bytes, the fewest
    // accepted.
    size_t table = size_t(l.glyph_table_paragraph) * 16;
    // table <= bytes.size() has to come before the subtraction, which is unsigned and would wrap
    // round for a table placed past the end.
    if (bytes.size() >= 4 && l.text_end && table > l.text_end && table <= bytes.size() &&
        (bytes.size() - table) % 32 == 0 && l.glyph_count >= 17)
        return Kind::image;
    return Kind::source;
}

// The document image of an image or EXE file, and an EXE's trailer.
bool image_of(const std::string& file, const std::vector<uint8_t>& bytes, Kind kind,
              std::vector<uint8_t>& image, std::vector<uint8_t>& trailer, Diagnostics& diag) {
    // Kind::source passes through here too: unpack treats a file it cannot place as an image. The
    // trailer stays empty.
    if (kind != Kind::exe) {
        image = bytes;
        return true;
    }
    std::string error;
    auto parts = exe::read_exe(bytes, &error);
    if (!parts) {
        diag.error(file, 0, 0, "not a viewer EXE: " + error);
        return false;
    }
    image = std::move(parts->image);
    trailer = std::move(parts->trailer);
    return true;
}

int run_check(const std::vector<std::string>& in) {
    Args a;
    int status = 0;
    if (!parse("check", in, "lfwar", a, status)) return status;
    const std::string& file = a.positional[0];
    Diagnostics diag;
    std::vector<uint8_t> bytes;
    if (!read_input(file, bytes, diag)) return finish(diag);
    std::string error;
    Kind kind = guess_kind(file, bytes);
    // --as overrides the guess, so an image or a text with a misleading name or first bytes can
    // still be checked as what it is.
    if (a.as == "source") kind = Kind::source;
    else if (a.as == "image") kind = Kind::image;
    else if (a.as == "exe") kind = Kind::exe;
    else if (!a.as.empty()) return usage_error("check", "--as takes source, image or exe");

    if (kind == Kind::source) {
        Packed packed;
        std::vector<uint8_t> source;
        // A trial run of pack: the file is read again by name, the packed result is dropped, and
        // only the messages in diag count.
        pack_file(a, diag, packed, source);
        return finish(diag);
    }
    std::vector<uint8_t> image, trailer;
    if (!image_of(file, bytes, kind, image, trailer, diag)) return finish(diag);
    check_image(image, file, diag);
    check_memory(file, image.size(), read_layout(image).line_count, diag);
    if (!trailer.empty()) {
        Trailer t;
        if (!decode_trailer(trailer, t, error)) {
            diag.error(file, 0, 0, "the bytes after the load image are not a readable source trailer: " + error);
        } else {
            // The image must be what its kept source packs to.
            Args again;
            again.labels = option_value(t.options, "labels");
            again.font = option_value(t.options, "font");
            // Anything but "0", a missing key included, means that lines are wrapped, as by
            // default.
            again.no_wrap = option_value(t.options, "wrap") == "0";
            parse_input_format(option_value(t.options, "from"), again.read.from);
            again.read.encoding = option_value(t.options, "encoding");
            // Messages of this second packing are dropped. If the font cannot be loaded or the
            // source no longer packs, no comparison is made and nothing is said.
            Diagnostics quiet;
            const WideFont* font = load_font(again.font, quiet);
            PackOptions options;
            options.labels = again.labels;
            options.wrap = !again.no_wrap;
            options.read = again.read;
            Packed packed;
            // Compares byte for byte. The font and any label file are read as they are now, so a
            // change to either since the EXE was made can also bring the warning.
            if (font && pack_source(file, t.source, options, *font, packed, quiet) && packed.image != image)
                diag.warning(file, 0, 0, "the image differs from what its kept source packs to");
        }
    }
    return finish(diag);
}

int run_unpack(const std::vector<std::string>& in) {
    Args a;
    int status = 0;
    if (!parse("unpack", in, "o", a, status)) return status;
    const std::string& file = a.positional[0];
    Diagnostics diag;
    std::vector<uint8_t> bytes;
    if (!read_input(file, bytes, diag)) return finish(diag);
    std::string error;
    std::vector<uint8_t> image, trailer;
    if (!image_of(file, bytes, guess_kind(file, bytes), image, trailer, diag)) return finish(diag);
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(a.output, ec);
    // Tests the error code and not the function's result, which is false for a folder that already
    // exists as well.
    if (ec) {
        diag.error(a.output, 0, 0, "cannot make the folder: " + ec.message());
        return finish(diag);
    }
    std::string text;
    Trailer t;
    // Three cases: a readable trailer gives the source's bytes unchanged; an unreadable one gives
    // a warning and text decoded from the image; none at all gives the decoded text without a
    // warning.
    if (!trailer.empty() && decode_trailer(trailer, t, error)) {
        text.assign(t.source.begin(), t.source.end());
    } else {
        if (!trailer.empty()) diag.warning(file, 0, 0, "source trailer unreadable (" + error + "); text decoded from the image");
        text = decode_text(image, {});
    }
    fs::path dir(a.output);
    // The || chain stops at the first write that fails, so `error` holds that one's reason. Files
    // written before it stay in the folder.
    if (!write_file_atomic((dir / "image.img").string(), image, error) ||
        !write_glyph_sheet((dir / "glyphs.png").string(), image_glyphs(image), error) ||
        !write_file_atomic((dir / "text.txt").string(), std::vector<uint8_t>(text.begin(), text.end()), error))
        diag.error(a.output, 0, 0, error);
    return finish(diag);
}

// The defaults named here repeat those in Args, and the options listed repeat the letters run_pack
// hands to parse; a change to one needs the other.
const char pack_help[] =
    "Reads a text (tilde markup or plain, with terminal colours) and writes a DOS\n"
    "program that shows it.\n"
    "  -o OUT.EXE          the program to write\n"
    "  --from quire|plain  quire (default): tilde markup; plain: every tilde is drawn\n"
    "  --encoding NAME     the source's encoding when it is not UTF-8 (iconv -l lists them)\n"
    "  --labels zh|en|FILE the status line's wording (default en; see docs/labels.md)\n"
    "  --font FILE.hex     the 16x16 glyphs (default /usr/share/unifont/unifont.hex)\n"
    "  --pulse             the indicator at the top right pulses while a key is awaited\n"
    "  --no-wrap           a line wider than 640 pixels is an error instead of being wrapped\n"
    "Exit status: 0 written, 1 a problem with the input (all listed), 2 wrong usage.\n";
const char image_help[] =
    "Like pack, but writes the document image alone.\n"
    "  -o OUT.IMG, --from, --encoding, --labels, --font, --no-wrap as for pack.\n";
const char wrap_help[] =
    "Puts an image made elsewhere into a DOS program. Every bound of the image\n"
    "format that it breaks is reported as a warning; the EXE is written all the same.\n"
    "  -o OUT.EXE   the program to write\n"
    "  --pulse      the indicator pulses while a key is awaited\n";
const char check_help[] =
    "Lists every problem of a source, an image or an EXE with its place\n"
    "(FILE:LINE:COL in a source or in an image's text, the offset otherwise).\n"
    "  --as source|image|exe   the kind of FILE, when the name does not tell\n"
    "  --from, --encoding, --labels, --font, --no-wrap   as for pack, for a source\n"
    "Exit status: 0 no problem, 1 problems found, 2 wrong usage.\n";
const char unpack_help[] =
    "Takes a program apart into the folder DIR: image.img, glyphs.png (row =\n"
    "lead byte, column = trail byte) and text.txt (for a program that pack wrote,\n"
    "its exact source).\n"
    "  -o DIR   the folder to write into\n";

// Nothing here calls run_pack by name: building this object as the program starts hands over the
// command's name, function, usage line, summary and help. The four below work the same way.
CommandRegistration pack_cmd({"pack", run_pack, "SOURCE -o OUT.EXE [--from quire|plain] [--encoding NAME] [--labels zh|en|FILE] [--font FILE.hex] [--pulse] [--no-wrap]",
                              "a text into a DOS viewer EXE", pack_help});
CommandRegistration image_cmd({"image", run_image, "SOURCE -o OUT.IMG [--from quire|plain] [--encoding NAME] [--labels zh|en|FILE] [--font FILE.hex] [--no-wrap]",
                               "the document image alone", image_help});
CommandRegistration wrap_cmd({"wrap", run_wrap, "IMAGE -o OUT.EXE [--pulse]", "an image made elsewhere into an EXE", wrap_help});
CommandRegistration check_cmd({"check", run_check, "FILE [--as source|image|exe] [--from ...] [--encoding ...] [--labels ...] [--font ...] [--no-wrap]",
                               "every problem of a source, an image or an EXE, with its place", check_help});
CommandRegistration unpack_cmd({"unpack", run_unpack, "EXE -o DIR", "the image, a sheet of the glyphs, and the text back",
                                unpack_help});

}  // namespace
}  // namespace quire
