// check --run: the EXE's own code on the emulated processor against the
// built-in core (check_run.cpp, in a quire built with the extra commands).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quire {

// Runs `exe` (its bytes as read, `shown` its name in messages) at the level
// its viewer is built for and compares every screen; says what it finds and
// returns the exit status.
int check_run(const std::string& shown, const std::vector<uint8_t>& exe);

}  // namespace quire
