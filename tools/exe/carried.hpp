// The viewers this quire carries, and whether an EXE is exactly what pack
// writes with one of them: the commands that run the built-in core instead
// of an EXE's own code may only take an EXE whose code is that core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace exe {

struct CarriedViewer {
    const char* name;             // "8086", "386": the processor it needs, in messages
    std::vector<uint8_t> bytes;   // the flat binary, entry at offset 0
};

// Every viewer built into this quire (viewer_blob.hpp), the one pack uses
// first. Empty in a quire built without them.
std::vector<CarriedViewer> carried_viewers();

// What makes `file` other than an EXE that write_exe makes from its own
// document image and trailer with one of the carried viewers (the
// BuildOptions values aside): "" when nothing does; else what differs,
// e.g. "the stack SS:SP is 0F21h:0010h where quire writes 0F21h:FFF0h".
std::string foreign_code(const std::vector<uint8_t>& file);

// What to say of an EXE whose code is not that of a carried viewer.
std::string foreign_code_message(const std::string& what_differs);

}  // namespace exe
