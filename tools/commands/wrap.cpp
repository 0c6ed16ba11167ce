// quire wrap: an image made elsewhere into a DOS program.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/commands/commands.hpp"
#include "tools/commands/packing.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/image/trap.hpp"

namespace quire {
namespace {

// Nothing but refused arguments or an input that cannot be read ends the run before the EXE is
// written. The three checks put what they find in the one Diagnostics and their results are not
// tested here.
int run_wrap(const Arguments& in) {
    Args a;
    int status = 0;
    if (!take_args("wrap", in, a, status)) return status;
    Diagnostics diag;
    const std::string file = shown_name(a.positional[0]);
    std::vector<uint8_t> image;
    if (!read_input(a.positional[0], image, diag)) return finish(diag);
    // The viewer must survive whatever the image holds: report, then write.
    check_image(image, file, diag, true);
    // read_layout works on bytes that may break the format, so its line count is what could be
    // read from them, not a figure the image vouches for.
    check_memory(file, image.size(), read_layout(image).line_count, diag, true);
    check_traps(image, file, diag, nullptr, true);
    write_exe_file(a, image, {}, diag);
    // A failed write shows only through diag, so the exit status has to come from it.
    return finish(diag);
}

const Option wrap_options[] = {
    {nullptr, 'o', "OUT.EXE", "the program to write (- for standard output)", "no output given (-o)"},
    {"--pulse", 0, nullptr, "the indicator pulses while a key is awaited"}, viewer_option};

}  // namespace

const Command wrap_command{
    "wrap", "an image made elsewhere into an EXE", {"IMAGE", "the document image; - reads standard input"},
    wrap_options,
    "Puts an image made elsewhere into a DOS program. Every bound of the image\n"
    "format that it breaks is reported as a warning; the EXE is written all the same.\n",
    run_wrap};

}  // namespace quire
