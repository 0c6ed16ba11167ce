// quire check: every problem of a source, an image or an EXE, with its place.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/commands/commands.hpp"
#include "tools/commands/packing.hpp"
#include <cctype>
#include <filesystem>

#include "tools/exe/carried.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/image/file_kinds.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/image/trap.hpp"
#include "tools/trailer/record.hpp"
#if QUIRE_EXTRA_COMMANDS
#include "tools/commands/check_run.hpp"
#endif

namespace quire {
namespace {

// Sorts an input into source, document image or EXE and gathers its problems in one Diagnostics,
// which finish turns into the exit status. A source goes through pack_bytes for its messages
// alone. An image goes straight to the image, memory and trap checks; an EXE is first split into
// image and trailer and then joins that path, with a kept source verified last. The words accepted
// here for --as have to match those run_check compares a.as with.
bool check_check_as(const std::string& value, std::string& error) {
    if (value == "source" || value == "image" || value == "exe") return true;
    error = "--as takes source, image or exe";
    return false;
}

enum class Kind { source, image, exe };

// The bytes outrank the name: a file that starts with MZ is an EXE even when called notes.img, and
// so is a text whose first two letters are MZ, unless --as says otherwise.
Kind guess_kind(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return Kind::exe;
    std::string ext = std::filesystem::path(path).extension().string();
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F can
    // be, hence the cast.
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".img") return Kind::image;
    if (ext == ".exe") return Kind::exe;
    // Reached with any other extension or none, as with - for standard input; source is the
    // fallback.
    return looks_like_image(bytes) ? Kind::image : Kind::source;
}

int run_check(const Arguments& in) {
    Args a;
    int status = 0;
    // On false, status already holds what the command must return.
    if (!take_args("check", in, a, status)) return status;
    const std::string file = shown_name(a.positional[0]);
    Diagnostics diag;
    diag.strict = a.strict;
    std::vector<uint8_t> bytes;
    if (!read_input(a.positional[0], bytes, diag)) return finish(diag);
    Kind kind = guess_kind(a.positional[0], bytes);
    // --as replaces the guess; without one of the three words the guess stands. This comes before
    // the --run test, so --as exe lets --run through and --as image blocks it even for a file
    // starting with MZ.
    if (a.as == "source") kind = Kind::source;
    else if (a.as == "image") kind = Kind::image;
    else if (a.as == "exe") kind = Kind::exe;
    if (in.has("--run") && kind != Kind::exe)
        return usage_error("check", "--run runs an EXE's own code; " + file + " is " +
                                        (kind == Kind::image ? "a document image" : "a source"));

    if (kind == Kind::source) {
        // A source of exactly max_source_bytes still passes; a larger one is refused before
        // packing starts.
        if (bytes.size() > max_source_bytes) {
            diag.error(file, 0, 0, "the file has " + grouped(long(bytes.size())) + " bytes, more than the " +
                                       grouped(long(max_source_bytes)) + " a source can use");
            return finish(diag);
        }
        // Packed from the bytes already read: standard input is read once.
        Packed packed;
        // Nothing reads packed, options or font after the call; the result is what pack_bytes
        // reports into diag.
        PackOptions options;
        FontIdentity font;
        pack_bytes(a, file, bytes, diag, packed, options, font);
        return finish(diag);
    }
    // For a bare image the trailer stays empty, which skips the verification below.
    std::vector<uint8_t> image, trailer;
    if (kind == Kind::exe) {
        // Runs on the whole file before it is split, so load problems are reported even when
        // read_exe then fails.
        check_exe_load(bytes, file, diag);
        std::string error;
        auto parts = exe::read_exe(bytes, &error);
        if (!parts) {
            diag.error(file, 0, 0, "not a viewer EXE: " + error);
            return finish(diag);
        }
        if (in.has("--run")) {
            // The EXE's own code on every adapter; its image is checked as usual first.
            check_image(parts->image, file, diag);
            // Errors from check_exe_load stop the run here too, since both checks report into the
            // same diag.
            if (diag.has_errors()) return finish(diag);
#if QUIRE_EXTRA_COMMANDS
            // Takes the whole file, not the parts, because the EXE itself is the program the
            // emulated processor runs.
            return check_run(file, bytes);
#else
            return usage_error("check", "--run needs a quire built with the emulated processor");
#endif
        }
        // An empty string means no difference. A difference is an error but does not return, so
        // the image and trailer are still checked.
        if (std::string differs = exe::foreign_code(bytes); !differs.empty())
            diag.error(file, 0, 0, exe::foreign_code_message(differs));
        // From here on image and trailer own the data; parts is used only for its viewer, which is
        // not moved.
        image = std::move(parts->image);
        trailer = std::move(parts->trailer);
        std::printf("%s: %s; it %s\n", file.c_str(), viewer_description(parts->viewer).c_str(),
                    memory_report(memory_needed(image.size(), read_layout(image).line_count)).c_str());
    } else {
        image = bytes;
    }
    check_image(image, file, diag);
    check_memory(file, image.size(), read_layout(image).line_count, diag);
    check_traps(image, file, diag);
    if (!trailer.empty()) {
        Trailer t;
        std::string error;
        if (!decode_trailer(trailer, t, error)) {
            diag.error(file, 0, 0, "the bytes after the load image are not a readable source trailer: " + error);
        } else {
            // The image and the arguments both go in, as the outcome can depend on options such as
            // --font. Three of the states tested below are errors, unverified is only a warning,
            // and any other state adds no message.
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

const Option check_options[] = {
    {"--as", 0, "source|image|exe", "the kind of FILE, when the name does not tell", nullptr, check_check_as},
    {"--run", 0, nullptr,
     "for an EXE: run its own code on the emulated processor (8086\n"
     "for the 8086 viewer, 80386 for the 386 one) on all four\n"
     "adapters, with and without -n, through every page PgDn and\n"
     "PgUp reach and every page a hot key of the first page jumps\n"
     "to, and report the first screen that differs from the\n"
     "built-in core's"},
    from_option, encoding_option, auto_colour_option, labels_option, font_option, no_wrap_option, strict_option, theme_option,
    no_contents_option};

}  // namespace

// The help promises exit statuses 0, 1 and 2, so a new return path in run_check has to keep to
// them.
const Command check_command{
    "check", "every problem of a source, an image or an EXE, with its place",
    {"FILE", "a source, a document image or an EXE; - reads standard input"}, check_options,
    "Lists every problem of a source, an image or an EXE with its place\n"
    "(FILE:LINE:COL in a source or in an image's text, the offset otherwise).\n"
    "For an EXE also what DOS needs to load it, which viewer it holds, how much\n"
    "conventional memory it needs and which PCs (256, 512, 640 KB) hold it, and\n"
    "whether the source kept in it packs to its image again (with the font given\n"
    "by --font, or the default).\n"
    "The options that read a source are those of pack, for a source FILE.\n",
    run_check, "Exit status: 0 no problem, 1 problems found, 2 wrong usage.\n"};

}  // namespace quire
