// The commands of the quire tool in the order `quire --help` lists them.
#pragma once

#include <span>

#include "tools/commands/command.hpp"

namespace quire {

std::span<const Command* const> command_table();

}  // namespace quire
