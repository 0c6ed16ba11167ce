// quire pack: a text into a DOS program that shows it.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/commands/commands.hpp"
#include "tools/commands/packing.hpp"
#include "tools/image/image_bytes.hpp"

namespace quire {
namespace {

// Packs the operand, then writes an EXE holding the image, a viewer and a trailer with the source
// and its options, from which verify_kept_source can repeat the packing. Wrong usage returns its
// status at once; other problems reach finish.
int run_pack(const Arguments& in) {
    PackRun r;
    int status = 0;
    if (pack_operand("pack", in, r, status)) {
        // Needs pack_operand to have succeeded, since that fills r.options and r.font.
        Trailer t{r.source, options_text(r.a, r.options, r.font)};
        // The memory note follows a successful write and leaves the exit status alone.
        if (write_exe_file(r.a, r.packed.image, encode_trailer(t), r.diag))
            note_memory(shown_name(r.a.positional[0]), memory_needed(r.packed.image.size(), r.packed.line_count));
    }
    return status ? status : finish(r.diag);
}

const Option pack_options[] = {pack_output,   from_option,     encoding_option, auto_colour_option, labels_option,
                               font_option,   pulse_option,    viewer_option,   no_wrap_option,     strict_option,
                               theme_option,  no_contents_option};

}  // namespace

const Command pack_command{
    "pack", "a text into a DOS viewer EXE", {"SOURCE", "the text; - reads standard input"}, pack_options,
    "Reads a text (tilde markup, plain or Markdown, with terminal colours) and\n"
    "writes a DOS program that shows it.\n",
    run_pack, exit_status_written};

}  // namespace quire
