// quire pack: a text into a DOS program that shows it.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/commands/commands.hpp"
#include "tools/commands/packing.hpp"
#include "tools/image/image_bytes.hpp"

namespace quire {
namespace {

int run_pack(const Arguments& in) {
    Args a;
    int status = 0;
    if (!take_args("pack", in, a, status)) return status;
    Diagnostics diag;
    diag.strict = a.strict;
    Packed packed;
    std::vector<uint8_t> source;
    PackOptions options;
    FontIdentity font;
    if (pack_file(a, diag, packed, source, options, font)) {
        Trailer t{source, options_text(a, options, font)};
        if (write_exe_file(a, packed.image, encode_trailer(t), diag))
            note_memory(shown_name(a.positional[0]), memory_needed(packed.image.size(), packed.line_count));
    }
    return finish(diag);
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
