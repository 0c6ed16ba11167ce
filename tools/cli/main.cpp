// quire: the host tool. Dispatches to the registered subcommands.
#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "quire_version.hpp"
#include "tools/commands/command.hpp"
#include "tools/font/font.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "tools/io/files.hpp"

namespace {

const char version_summary[] =
    "the release, the commit it was built from, the two DOS viewers, the Unifont files in use";

// `quire version` and `quire --version`.
int run_version(const std::vector<std::string>& args) {
    if (quire::wants_help(args)) {
        std::printf("usage: quire version\n%s\n\nAlso: quire --version.\n", version_summary);
        return 0;
    }
    if (!args.empty()) return quire::usage_error("version", "takes no arguments");
    std::printf("quire %s\n", QUIRE_VERSION);
    if (*QUIRE_COMMIT) std::printf("commit %s\n", QUIRE_COMMIT);
    for (auto [viewer, what] : {std::pair{exe::BuiltinViewer::i8086, "every PC from the 8088 up; the default"},
                                std::pair{exe::BuiltinViewer::i386, "the C++ build, for the 80386 and later"}}) {
        const size_t bytes = exe::builtin_viewer(viewer).size();
        if (bytes == 0) std::printf("viewer %s not built in (give one with --viewer)\n", exe::viewer_name(viewer));
        else std::printf("viewer %s %zu bytes (%s)\n", exe::viewer_name(viewer), bytes, what);
    }
    const char* font = quire::default_font_path();
    std::printf("font %s%s\n", font, access(font, R_OK) == 0 ? "" : " (cannot be read: install unifont or give --font)");
    const char* upper = quire::default_upper_font_path();
    std::printf("upper-plane font %s%s\n", upper,
                access(upper, R_OK) == 0 ? "" : " (cannot be read: install fonts-unifont; such characters are drawn as boxes)");
    return 0;
}

void print_overview() {
    std::printf("usage: quire COMMAND [ARGS]\n\nCommands:\n");
    for (const auto& c : quire::commands()) std::printf("  %-8s %s\n", c.name, c.summary);
    std::printf("  %-8s %s\n", "version", version_summary);
    std::printf("\n'quire COMMAND --help' tells more about one command.\n");
}

std::string command_name = "quire";

// Whatever goes wrong inside is a message and status 1, never an abort.
[[noreturn]] void on_terminate() {
    std::fprintf(stderr, "%s: internal error: the command stopped unexpectedly\n", command_name.c_str());
    std::_Exit(1);
}

int dispatch(int argc, char** argv) {
    if (argc < 2) {
        print_overview();
        return 2;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_overview();
        return 0;
    }
    if (name == "version" || name == "--version") return run_version({argv + 2, argv + argc});
    for (const auto& c : quire::commands()) {
        if (name != c.name) continue;
        command_name = "quire " + name;
        std::vector<std::string> args(argv + 2, argv + argc);
        if (quire::wants_help(args)) {
            quire::print_help(c);
            return 0;
        }
        return c.run(args);
    }
    std::fprintf(stderr, "quire: no command '%s'; 'quire --help' lists them\n", name.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(on_terminate);
    // A closed pipe on standard output is a write error to report, not a
    // silent death.
    std::signal(SIGPIPE, SIG_IGN);
    quire::install_signal_cleanup();
    try {
        return dispatch(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: error: out of memory; the input is too large for the memory available\n",
                     command_name.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: internal error: %s\n", command_name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: internal error\n", command_name.c_str());
    }
    return 1;
}
