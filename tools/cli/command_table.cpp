/*
 * Hands out a fixed array of pointers to the commands; the QUIRE_EXTRA_COMMANDS build flag decides
 * whether five of them are in it.
 */
#include "tools/cli/command_table.hpp"

#include "tools/commands/commands.hpp"

namespace quire {

namespace {

const Command* const table[] = {
    &pack_command,   &image_command, &wrap_command, &check_command, &unpack_command,
#if QUIRE_EXTRA_COMMANDS
    &dosbox_command, &shot_command,  &view_command, &bench_command, &web_command,
#endif
    &version_command,
};

}  // namespace

std::span<const Command* const> command_table() { return table; }

}  // namespace quire
