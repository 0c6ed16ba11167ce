// quire version: the release, the commit and the fonts in use.
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "quire_version.hpp"
#include "tools/commands/commands.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "tools/font/font.hpp"

namespace quire {
namespace {

// Prints the release, the commit, the built-in viewers and the two font paths. A missing viewer or
// unreadable font is noted on its own line and does not change the status, which is always 0.
int run_version(const Arguments&) {
    std::printf("quire %s\n", QUIRE_VERSION);
    // An empty commit string drops the whole line.
    if (*QUIRE_COMMIT) std::printf("commit %s\n", QUIRE_COMMIT);
    for (auto [viewer, what] : {std::pair{exe::BuiltinViewer::i8086, "every PC from the 8088 up; the default"},
                                std::pair{exe::BuiltinViewer::i386, "the C++ build, for the 80386 and later"}}) {
        const size_t bytes = exe::builtin_viewer(viewer).size();
        // A viewer of zero bytes is one this build does not contain.
        if (bytes == 0) std::printf("viewer %s not built in (give one with --viewer)\n", exe::viewer_name(viewer));
        else std::printf("viewer %s %zu bytes (%s)\n", exe::viewer_name(viewer), bytes, what);
    }
    const char* font = default_font_path();
    // access only asks whether the file may be read; the font is not opened, so a damaged one is
    // still listed without a note.
    std::printf("font %s%s\n", font, access(font, R_OK) == 0 ? "" : " (cannot be read: install unifont or give --font)");
    const char* upper = default_upper_font_path();
    std::printf("upper-plane font %s%s\n", upper,
                access(upper, R_OK) == 0 ? "" : " (cannot be read: install fonts-unifont; such characters are drawn as boxes)");
    return 0;
}

}  // namespace

const Command version_command{"version", "the release, the commit it was built from, the two DOS viewers, the Unifont files in use",
                              {nullptr, nullptr}, {}, "", run_version, "Also: quire --version.\n"};

}  // namespace quire
