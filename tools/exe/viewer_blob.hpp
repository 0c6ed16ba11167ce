// The real-mode viewer binary, built into host programs that write EXEs.
#pragma once

#include <cstddef>

extern const unsigned char quire_viewer_binary[];
extern const size_t quire_viewer_binary_size;
