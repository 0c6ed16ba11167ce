// From a source to a document image: reading, wrapping, giving out
// codes, drawing glyphs; and the trailer that lets `unpack` give the
// source back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/font/font.hpp"
#include "tools/io/diagnostics.hpp"
#include "tools/layout/breaking.hpp"
#include "tools/layout/shaping.hpp"
#include "tools/source/source.hpp"

namespace quire {

struct PackOptions {
    std::string labels = "en";   // "en", "zh" or a label file
    // When set, the label file's text, read by the caller (`labels` then
    // only names it in messages).
    std::optional<std::string> labels_text;
    bool wrap = true;            // false: a line wider than 640 pixels is an error
    ReadOptions read;            // the source's format and encoding
    std::string theme;           // Markdown: the theme file's name, for messages (or the file to read)
    std::optional<std::string> theme_text;   // Markdown: the theme file's text, read by the caller
    bool contents = true;        // Markdown: the contents page and its hot keys
    // The viewer's automatic letter colours; unset: as the source wants them
    // (see auto_colour_for).
    std::optional<bool> auto_colour;
};

// Whether a document is shown under auto-colour: as asked, else on for
// quire markup and off for a source that colours itself (terminal colour
// codes), plain text and Markdown. `text`: the decoded source (null for
// Markdown).
bool auto_colour_for(const PackOptions& options, const uint8_t* text, size_t size);

struct Packed {
    std::vector<uint8_t> image;
    uint16_t line_count = 0;
    std::vector<std::string> lines;          // image bytes of each line, without CR LF
    std::vector<int> source_lines;           // the source line each image line comes from
    std::map<uint16_t, std::u32string> chars;   // double-byte code -> the characters it draws
};

// The displayed lines of one tokenized and composed line, each broken (with
// `wrap`), in reading order, right-aligned in a right-to-left paragraph, and
// with its cells made: what a front end hands on to codes, as pack does.
// `auto_colour`: the viewer's auto-colour is known to be on for the line.
// `shaper`: shapes the complex scripts (none: they stay as composed).
// `extents`: each displayed line's drawn extent (drawn_extent), if asked.
std::vector<std::vector<Token>> lay_out_line(const std::vector<Token>& tokens, BreakOptions options, bool wrap,
                                             const WideFont& font, bool auto_colour = false, Shaper* shaper = nullptr,
                                             std::vector<int>* extents = nullptr);

// The most bytes of UTF-8 that are laid out at once: a line, or in
// Markdown a block of lines without a blank one. The layout's memory grows
// with it, so this bounds what pack, check and unpack may need; a longer
// stretch holds more text than an image has room for.
constexpr size_t max_stretch_bytes = size_t(2) << 20;

// False, with an error at the stretch, when the source holds a longer one.
// pack_source checks it before anything is laid out.
bool within_layout_bound(const std::string& file, const std::vector<uint8_t>& source, const ReadOptions& read,
                         Diagnostics& diag);

// Everything short of the EXE; the memory bound is checked by the caller,
// which knows the size of the rest of the program.
bool pack_source(const std::string& file, const std::vector<uint8_t>& source, const PackOptions& options,
                 const WideFont& font, Packed& out, Diagnostics& diag);

// The memory bound for a packed image (see docs/writing.md).
bool check_memory(const std::string& file, size_t image_size, long line_count, Diagnostics& diag,
                  bool as_warning = false);

}  // namespace quire
