// Every subcommand of the quire tool, one record each (command.hpp). The
// order `quire --help` shows them in is tools/cli/command_table.cpp's.
#pragma once

#include "tools/commands/command.hpp"

namespace quire {

// Making and taking apart EXEs (what they share: packing.hpp).
extern const Command pack_command;
extern const Command image_command;
extern const Command wrap_command;
extern const Command check_command;
extern const Command unpack_command;
// The viewer on the emulated PC, in DOSBox and in a web page.
extern const Command dosbox_command;
extern const Command shot_command;
extern const Command view_command;
extern const Command web_command;
// The EXE's own code timed on the period's machines.
extern const Command bench_command;
extern const Command version_command;

}  // namespace quire
