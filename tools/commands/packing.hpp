// What pack, image, wrap, check and unpack share: their options and the
// rules between them, the font, the viewer, packing a source, writing the
// EXE and checking the source an EXE keeps against its image.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/commands/command.hpp"
#include "tools/io/diagnostics.hpp"
#include "tools/pack/pack.hpp"
#include "tools/trailer/record.hpp"

namespace quire {

struct Args {
    std::vector<std::string> positional;
    std::string output;
    std::string labels = "en";
    std::string font = default_font_path();
    bool font_given = false;
    std::string as;
    std::string viewer = "8086";   // 8086 or 386 (the built-in viewers), or a viewer binary
    bool pulse = false;
    bool no_wrap = false;
    bool strict = false;  // every warning is an error
    ReadOptions read;     // --from, --encoding
    bool from_given = false;
    std::string theme;    // Markdown theme file
    bool no_contents = false;
    std::optional<bool> auto_colour;   // --auto-colour on|off; unset: as the source wants
};

bool check_from(const std::string& value, std::string& error);
bool check_encoding(const std::string& value, std::string& error);
bool check_on_off(const std::string& value, std::string& error);

inline constexpr Option pack_output{nullptr, 'o', "OUT.EXE", "the program to write; - writes standard output",
                         "no output given (-o)"};
inline constexpr Option from_option{"--from", 0, "quire|plain|markdown",
                         "quire: tilde markup; plain: every tilde is drawn;\n"
                         "markdown (the default for .md and .markdown, quire otherwise)",
                         nullptr, check_from};
inline constexpr Option encoding_option{"--encoding", 0, "NAME", "the source's encoding when it is not UTF-8 (iconv -l lists them)",
                             nullptr, check_encoding};
inline constexpr Option auto_colour_option{"--auto-colour", 0, "on|off",
                         "the viewer's automatic letter colours at the start (default on\n"
                         "for quire markup, off for plain, Markdown and terminal colours)",
                         nullptr, check_on_off};
inline constexpr Option labels_option{"--labels", 0, "zh|en|FILE", "the status line's wording (default en; see docs/labels.md)"};
inline constexpr Option font_option{"--font", 0, "FILE.hex", "the 16x16 glyphs (default /usr/share/unifont/unifont.hex)"};
inline constexpr Option pulse_option{"--pulse", 0, nullptr, "the indicator at the top right pulses while a key is awaited"};
inline constexpr Option no_wrap_option{"--no-wrap", 0, nullptr, "a line wider than 640 pixels is an error instead of being wrapped"};
inline constexpr Option strict_option{"--strict", 0, nullptr, "every warning is an error"};
inline constexpr Option theme_option{"--theme", 0, "FILE", "Markdown: the colours of each element (see docs/writing.md)"};
inline constexpr Option no_contents_option{"--no-contents", 0, nullptr, "Markdown: no contents page and no hot keys to it"};
inline constexpr Option viewer_option{"--viewer", 0, "8086|386|FILE",
                           "the DOS viewer: 8086 (the default) runs on every PC from the\n"
                           "8088 up, 386 is the C++ build for the 80386; FILE a viewer\n"
                           "binary of one's own (for tests and experiments)"};

inline constexpr char exit_status_written[] = "Exit status: 0 written, 1 a problem with the input (all listed), 2 wrong usage.\n";

// The options as the command's table gives them, and the rules between
// them: a .md or .markdown file is Markdown without --from; --theme and
// --no-contents are for Markdown, --no-wrap for markup; the output is not
// the input. False with the usage status in `status`.
bool take_args(const char* name, const Arguments& in, Args& a, int& status);

// The name of an input in messages: standard input is <stdin>.
std::string shown_name(const std::string& path);
// And of an output: standard output is <stdout>.
std::string shown_output(const std::string& path);
// Prints the diagnostics; the exit status they make.
int finish(const Diagnostics& diag);

// A font is named by its size and CRC-32 and parsed from the same bytes; it
// must be a regular file, and no larger than a font can be.
struct FontIdentity {
    uint64_t size = 0;
    uint32_t crc = 0;
    // The other files the packer draws from: "SIZE:CRC" each, or "none".
    std::string combining = "none";
    std::string upper = "none";
};
// The font at `path` (with the upper planes' outline font when it is
// installed), loaded once for the process; nullptr with the reason in diag.
const WideFont* load_font(const std::string& path, Diagnostics& diag, FontIdentity* identity = nullptr);

// --viewer: a viewer built into quire, by name (8086, the default, or 386),
// or a viewer binary of one's own, by its path (./386 for a file of that name).
bool viewer_binary(const std::string& choice, std::vector<uint8_t>& out, Diagnostics& diag);

std::string options_text(const Args& a, const PackOptions& options, const FontIdentity& font);

struct Verification {
    // unverifiable: packing it again needs more than the memory there is;
    // taken as no kept source at all, as a damaged one is.
    enum State { verified, unverified, unverifiable, differs, damaged } state = verified;
    std::string why;
};
// Whether the source a trailer keeps packs, with the options kept beside it
// and the font of --font, to the image.
// `repacked` receives the packing when it is verified.
Verification verify_kept_source(const std::string& file, const Trailer& t, const std::vector<uint8_t>& image,
                                const Args& a, Packed* repacked = nullptr);

// Packs source bytes already read with the options on the command line: the
// label file and the font are read here, the layout and the page checks run.
bool pack_bytes(const Args& a, const std::string& file, const std::vector<uint8_t>& source, Diagnostics& diag,
                Packed& packed, PackOptions& options, FontIdentity& font_id);
// The same for the file that is the operand.
bool pack_file(const Args& a, Diagnostics& diag, Packed& packed, std::vector<uint8_t>& source,
               PackOptions& options, FontIdentity& font_id);
// The EXE around `image` with the viewer of --viewer, written to -o.
bool write_exe_file(const Args& a, const std::vector<uint8_t>& image, std::vector<uint8_t> trailer,
                    Diagnostics& diag);
// Many XTs had 512 KB or less: a document that such a PC cannot hold is
// worth a note on stderr, though it is no problem of the document.
void note_memory(const std::string& file, long need);
// "the 8086 viewer", "the 386 viewer" or "a viewer of another build".
std::string viewer_description(const std::vector<uint8_t>& viewer);
// A run of pack or image: the source as read and packed, with everything
// the trailer records of how.
struct PackRun {
    Args a;
    Diagnostics diag;
    Packed packed;
    std::vector<uint8_t> source;
    PackOptions options;
    FontIdentity font;
};
// Takes the command line and packs its operand; false when there is nothing
// to write: the usage status in `status` (2), or problems in `run.diag`.
bool pack_operand(const char* name, const Arguments& in, PackRun& run, int& status);
// The input file's bytes; a file that cannot be read is an error at its name.
bool read_input(const std::string& file, std::vector<uint8_t>& bytes, Diagnostics& diag);

// shot, view, web and dosbox take a source FILE too, with pack's options
// for it: these, last in their tables.
inline constexpr Option source_pack_options[] = {from_option,  encoding_option, auto_colour_option, labels_option,
                                                 font_option,  pulse_option,    no_wrap_option,     strict_option,
                                                 theme_option, no_contents_option};

// Packs the source `bytes` (the operand of `args`) as `quire pack` would
// with the pack options among `args`, into the EXE with its trailer and the
// default viewer. Problems go to stderr; returns 0 or the status (1 a
// problem with the source, 2 wrong usage).
int pack_on_the_fly(const char* name, const Arguments& args, const std::vector<uint8_t>& bytes,
                    std::vector<uint8_t>& exe);

// The source kept in an EXE's trailer, when it packs to `image` again with
// the font installed here: the characters each double-byte code draws, the
// source line of each image line, and the source's text. False otherwise
// (the caller decodes the image as unpack does).
struct KeptText {
    std::map<uint16_t, std::u32string> chars;
    std::vector<int> source_lines;
    std::string source;
    bool markdown = false;
};
bool kept_text(const std::vector<uint8_t>& trailer, const std::vector<uint8_t>& image, KeptText& out);

}  // namespace quire
