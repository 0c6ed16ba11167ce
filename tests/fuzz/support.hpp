// Helpers shared by the fuzz checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/emu/machine.hpp"
#include "tools/session/session.hpp"

namespace fuzz {

// What is wrong with a finished session, or empty: a guard violation, an
// exit other than status 0 with the start-up mode back, or a run that
// neither exited nor waited for a key.
std::string session_problem(const quire::SessionResult& result, emu::Adapter adapter);

// A folder of its own for the files one check writes, emptied between
// inputs and removed at exit.
const std::string& scratch_dir();
void clear_scratch();
void write_bytes(const std::string& path, const uint8_t* data, size_t size);
std::vector<uint8_t> read_bytes(const std::string& path);

// Runs a registered quire subcommand with its diagnostics thrown away (set
// QUIRE_FUZZ_VERBOSE=1 to see them). Returns its exit status, or -1 when no
// such command is built in.
int run_command(const std::string& name, const std::vector<std::string>& args);

}  // namespace fuzz
