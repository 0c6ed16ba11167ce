// Subcommands of the quire tool. Each lives in a file of its own under
// tools/commands/ and defines one Command record (commands.hpp declares
// them; tools/cli/command_table.cpp lists them in the order `quire --help`
// shows). A command's options are one table, from which its arguments are
// parsed and its usage line and `quire NAME --help` are made:
//
//   const Option shot_options[] = {
//       {"--keys", 0, "KEYS", "comma-separated key names, e.g. PgDn,PgDn,Home,a,Esc"}, ...};
//   const Command shot_command{"shot", "the screens of a scripted session as PNG files",
//       {"FILE", "an EXE made by quire, or a document image"}, shot_options, description, run_shot};
//
// run receives the parsed arguments and returns the exit status: 0 success,
// 1 bad input, 2 wrong usage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tools/io/files.hpp"

namespace quire {

struct Option {
    const char* long_name;   // "--adapter", or nullptr for an option with a short name alone
    char short_name;         // 'o' for -o, or 0
    // The value's form as the usage line shows it ("FILE", "DIR",
    // "hercules|cga|ega|vga"); nullptr for a switch.
    const char* value;
    // The option's lines in --help ('\n' between them).
    const char* help;
    // Set for an option that must be given: the message when it is not
    // ("no output given (-o)"). The usage line shows it without brackets.
    const char* missing = nullptr;
    // Checks the value as it is read; false with the usage message in `error`.
    bool (*check)(const std::string& value, std::string& error) = nullptr;

    std::string spelling() const;   // "--adapter" or "-o"
};

// A command's own options followed by a shared run of them, as one table:
//   constexpr auto options = join_options({{"--out", 0, "DIR", "..."}, ...}, source_pack_options);
template <size_t Own, size_t Shared>
constexpr std::array<Option, Own + Shared> join_options(const Option (&own)[Own], const Option (&shared)[Shared]) {
    std::array<Option, Own + Shared> all{};
    for (size_t i = 0; i < Own; ++i) all[i] = own[i];
    for (size_t i = 0; i < Shared; ++i) all[Own + i] = shared[i];
    return all;
}

// The one operand every command but version takes.
struct Operand {
    const char* name;   // "SOURCE", "FILE"; nullptr: the command takes none
    const char* help;
};

class Arguments {
public:
    std::string operand;   // empty for a command without one

    // Whether the command has the option at all.
    bool allows(const char* spelling) const;
    bool has(const char* spelling) const;
    // The value given last, or `fallback`.
    const std::string& value(const char* spelling, const std::string& fallback = empty_) const;

    // Filled by the parser.
    void set(const Option& option, std::string value);
    void allow(std::span<const Option> options) { options_ = options; }

private:
    const Option& find(const char* spelling) const;   // the option, or a logic_error
    std::span<const Option> options_;
    std::map<std::string, std::string> given_;
    static const std::string empty_;
};

struct Command {
    const char* name;
    const char* summary;       // one line for `quire --help`
    Operand operand;
    std::span<const Option> options;
    const char* description;   // the text of --help before the options
    int (*run)(const Arguments& args);
    const char* notes = nullptr;   // after the options (exit status and the like)
};

// `quire NAME ARGS...`: --help or -h anywhere gives the help; otherwise the
// arguments are parsed by the command's table and the command is run.
int run_command(const Command& command, const std::vector<std::string>& args);

// Options and the operand by the table. False with the usage status in
// `status` (the message is on stderr).
bool parse_arguments(const Command& command, const std::vector<std::string>& in, Arguments& out, int& status);

// "SOURCE -o OUT.EXE [--from quire|plain|markdown] ...", after "quire NAME".
std::string usage_line(const Command& command);
// The whole of `quire NAME --help`.
std::string help_text(const Command& command);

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
// "quire NAME: message (see quire NAME --help)" on stderr; returns 2.
int usage_error(const char* name, const std::string& message);

}  // namespace quire
