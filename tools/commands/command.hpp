// Subcommands of the quire tool. A subcommand lives in a file of its own
// (tools/commands/NAME.cpp, listed in tools/cli/CMakeLists.txt) and
// registers itself:
//
//   static quire::CommandRegistration shot{"shot", run_shot,
//       "FILE --adapter A --keys K --out DIR", "the screens after each key", help_text};
//
// run receives the arguments after the subcommand's name and returns the
// exit status: 0 success, 1 bad input, 2 wrong usage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/io/files.hpp"

namespace quire {

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& args);
    const char* synopsis;   // the arguments, for the usage line
    const char* summary;    // one line for `quire --help`
    const char* help;       // the text of `quire NAME --help`
};

struct CommandRegistration {
    explicit CommandRegistration(const Command& command);
};

const std::vector<Command>& commands();

// Helpers shared by the subcommands (see files.hpp): `-` is standard input,
// and no more than `limit` bytes are read.
bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error,
               size_t limit = max_program_bytes, const char* what = "an input");
// A regular file is replaced atomically; a device, FIFO or `-` is written
// directly.
bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& data, std::string& error);
// Nothing a run reads may be among what it writes (see clashes()): 0, or
// the usage error's status once it is said.
int refuse_clashes(const char* name, const FileRoles& roles);
// "quire NAME: message" on stderr; returns 2.
int usage_error(const char* name, const std::string& message);
bool wants_help(const std::vector<std::string>& args);

// `check --run`: the EXE's own code against the built-in core. Set by
// tools/commands/check_run.cpp where the quire has the emulated processor;
// unset in a quire built with pack's commands alone.
using CheckRun = int (*)(const std::string& shown_name, const std::vector<uint8_t>& exe);
void set_check_run(CheckRun run);
CheckRun check_run();
void print_help(const Command& command);

}  // namespace quire
