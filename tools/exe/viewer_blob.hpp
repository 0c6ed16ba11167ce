// The real-mode viewer binaries, built into host programs that write EXEs:
// the C++ build for the 80386 and the 8086 viewer.
#pragma once

#include <cstddef>

extern const unsigned char quire_viewer_binary[];
extern const size_t quire_viewer_binary_size;
extern const unsigned char quire_viewer86_binary[];
extern const size_t quire_viewer86_binary_size;
