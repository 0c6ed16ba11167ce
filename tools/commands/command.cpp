#include "tools/commands/command.hpp"

#include <cstdio>

namespace quire {

namespace {

std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command) { registry().push_back(command); }

const std::vector<Command>& commands() { return registry(); }

namespace {
CheckRun registered_check_run = nullptr;
}

void set_check_run(CheckRun run) { registered_check_run = run; }
CheckRun check_run() { return registered_check_run; }

bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error, size_t limit,
               const char* what) {
    return read_bounded(path, limit, what, out, error);
}

bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
    return write_output(path, data, error);
}

int refuse_clashes(const char* name, const FileRoles& roles) {
    const std::string clash = clashes(roles);
    return clash.empty() ? 0 : usage_error(name, clash);
}

int usage_error(const char* name, const std::string& message) {
    std::fprintf(stderr, "quire %s: %s (see quire %s --help)\n", name, message.c_str(), name);
    return 2;
}

bool wants_help(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

void print_help(const Command& c) {
    std::printf("usage: quire %s %s\n%s\n\n%s", c.name, c.synopsis, c.summary, c.help);
}

}  // namespace quire
