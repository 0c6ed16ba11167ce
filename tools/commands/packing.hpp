// What the commands that run the viewer take from pack: a source given as
// FILE packed on the fly with pack's own options, and the text a kept
// source gives each double-byte code (tools/commands/builtin.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quire {

// pack's options that shot, view, web and dosbox pass on for a source:
// those that take a value, and the switches.
inline const std::vector<std::string> pack_value_options = {"--from", "--encoding", "--labels", "--font", "--theme"};
inline const std::vector<std::string> pack_switches = {"--pulse", "--no-wrap", "--strict", "--no-contents"};

// Packs the source `bytes` read from `file` as `quire pack` would with the
// options given (in command-line form), into the EXE with its trailer.
// Problems go to stderr as from command `name`; returns 0 or the status
// (1 a problem with the source, 2 wrong usage).
int pack_on_the_fly(const char* name, const std::string& file, const std::vector<uint8_t>& source,
                    const std::vector<std::string>& options, std::vector<uint8_t>& exe);

// The source kept in an EXE's trailer, when it packs to `image` again with
// the font installed here: the characters each double-byte code draws, the
// source line of each image line, and the source's text. False otherwise
// (the caller decodes the image as unpack does).
struct KeptText {
    std::map<uint16_t, std::u32string> chars;
    std::vector<int> source_lines;
    std::string source;
    bool markdown = false;
};
bool kept_text(const std::vector<uint8_t>& trailer, const std::vector<uint8_t>& image, KeptText& out);

}  // namespace quire
