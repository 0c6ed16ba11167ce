// quire: the host tool. Dispatches to the registered subcommands.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/quire/command.hpp"

namespace {

void print_overview() {
    std::printf("usage: quire COMMAND [ARGS]\n\nCommands:\n");
    for (const auto& c : quire::commands()) std::printf("  %-8s %s\n", c.name, c.summary);
    std::printf("\n'quire COMMAND --help' tells more about one command.\n");
}

}  // namespace

// Exit status 2 marks a call that names no known command, 0 a request for help; otherwise the
// command's own result is passed on.
int main(int argc, char** argv) {
    if (argc < 2) {
        print_overview();
        return 2;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_overview();
        return 0;
    }
    for (const auto& c : quire::commands()) {
        if (name != c.name) continue;
        // The arguments start after the command's name; for a plain 'quire COMMAND' the range is
        // empty.
        std::vector<std::string> args(argv + 2, argv + argc);
        // Tested before run, so a request for help does not start the command.
        if (quire::wants_help(args)) {
            quire::print_help(c);
            return 0;
        }
        return c.run(args);
    }
    std::fprintf(stderr, "quire: no command '%s'; 'quire --help' lists them\n", name.c_str());
    return 2;
}
