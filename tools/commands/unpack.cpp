// quire unpack: the image, a sheet of the glyphs and the text of a program.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/commands/commands.hpp"
#include "tools/commands/packing.hpp"
#include "tools/image/file_kinds.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/image/sheet.hpp"
#include "tools/io/files.hpp"
#include "tools/trailer/record.hpp"

namespace quire {
namespace {

// Splits a program or document image into its image, a picture of its glyphs and its text.
// run_unpack reads the file, lets take_viewer_file find the image in it, then picks the text: the
// source kept in the trailer if it is acceptable, else what decode_text recovers from the image.
// The three results go through one FolderOutput with the commit last. Problems with the input or
// the output gather in diag, and finish turns them into the exit status.
bool check_unpack_as(const std::string& value, std::string& error) {
    if (value == "image" || value == "exe") return true;
    error = "--as takes image or exe";
    return false;
}

// Passed to commit where shot passes its test for earlier screens. It says no to every name, so no
// file already in DIR is marked as left over from an earlier run.
bool stale_unpack_file(const std::string&) { return false; }

int run_unpack(const Arguments& in) {
    Args a;
    int status = 0;
    if (!take_args("unpack", in, a, status)) return status;
    if (a.output == "-") return usage_error("unpack", "-o names a folder; standard output is none");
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
    const std::vector<uint8_t>& image = input->image;
    if (input->from_exe) std::printf("%s: %s\n", file.c_str(), viewer_description(input->viewer).c_str());
    std::string text;
    // Stays true unless the kept source is accepted below, so a missing, unreadable or mismatched
    // trailer ends in decoding the image. Without a trailer this happens with no warning.
    bool decoded = true;
    if (!input->trailer.empty()) {
        Trailer t;
        if (!decode_trailer(input->trailer, t, error)) {
            diag.warning(file, 0, 0, "source trailer unreadable (" + error + "); text decoded from the image");
        } else {
            // The state decides which text is used. differs and unverifiable reject the kept
            // source; unverified and damaged keep it but warn that it was not checked against the
            // image; any other state keeps it silently.
            Verification v = verify_kept_source(file, t, image, a);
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
                text.assign(t.source.begin(), t.source.end());
                decoded = false;
            }
        }
    }
    if (decoded) text = decode_text(image, {});
    std::vector<uint8_t> sheet = glyph_sheet_png(image_glyphs(image), error);
    FolderOutput folder;
    // The chain stops at the first failure, and error then holds that step's message. An empty
    // sheet is caught before the folder is begun, and commit is reached only after all three files
    // are written.
    if (sheet.empty() || !folder.begin(a.output, error) || !folder.write("image.img", image, error) ||
        !folder.write("glyphs.png", sheet, error) ||
        !folder.write("text.txt", std::vector<uint8_t>(text.begin(), text.end()), error) ||
        !folder.commit(stale_unpack_file, error))
        diag.error(a.output, 0, 0, error);
    return finish(diag);
}

// Only -o has a message for being left out; --as goes through check_unpack_as, and --font has no
// check here.
const Option unpack_options[] = {
    {nullptr, 'o', "DIR", "the folder to write into", "no output given (-o)"},
    {"--as", 0, "image|exe", "how to take FILE when its contents do not tell", nullptr, check_unpack_as},
    {"--font", 0, "FILE.hex", "the font the program was packed with (default Unifont)"}};

}  // namespace

const Command unpack_command{
    "unpack", "the image, a sheet of the glyphs, and the text back", {"EXE", "an EXE made by quire, or a document image"},
    unpack_options,
    "Takes a program apart into the folder DIR: image.img, glyphs.png (row =\n"
    "lead byte, column = trail byte) and text.txt: for a program that pack wrote,\n"
    "its exact source once it packs to the image again; else the text decoded\n"
    "from the image (a warning says which). DIR is written whole or not at all.\n"
    "The viewer the program holds (8086 or 386) is named on standard output.\n",
    run_unpack};

}  // namespace quire
