// quire: the host tool. Dispatches to the commands of the command table.
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/cli/command_table.hpp"
#include "tools/io/files.hpp"

namespace {

void print_overview() {
    std::printf("usage: quire COMMAND [ARGS]\n\nCommands:\n");
    for (const quire::Command* c : quire::command_table()) std::printf("  %-8s %s\n", c->name, c->summary);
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
    if (name == "--version") name = "version";
    for (const quire::Command* c : quire::command_table()) {
        if (name != c->name) continue;
        command_name = "quire " + name;
        return quire::run_command(*c, {argv + 2, argv + argc});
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
