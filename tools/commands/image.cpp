// quire image: the document image of a text alone.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/commands/commands.hpp"
#include "tools/commands/packing.hpp"
#include "tools/io/files.hpp"

namespace quire {
namespace {

// Packs the operand through pack_operand, as pack does, then writes the bare image without a
// viewer or trailer. A nonzero status means wrong usage and is returned before any diagnostics are
// printed; otherwise finish prints them and makes the exit status.
int run_image(const Arguments& in) {
    PackRun r;
    int status = 0;
    if (pack_operand("image", in, r, status)) {
        std::string error;
        // A failed write joins the diagnostics, so finish returns 1 for it.
        if (!write_file_atomic(r.a.output, r.packed.image, error)) r.diag.error(shown_output(r.a.output), 0, 0, error);
    }
    return status ? status : finish(r.diag);
}

const Option image_options[] = {
    {nullptr, 'o', "OUT.IMG", "the image to write; - writes standard output", "no output given (-o)"},
    from_option, encoding_option, auto_colour_option, labels_option, font_option, no_wrap_option, strict_option, theme_option,
    no_contents_option};

}  // namespace

const Command image_command{
    "image", "the document image alone", {"SOURCE", "the text; - reads standard input"}, image_options,
    "Like pack, but writes the document image alone.\n", run_image, exit_status_written};

}  // namespace quire
