// The viewer's EXE file: an MZ header, then the load image (the document
// image followed by the viewer's binary), then an optional trailer that DOS
// does not load.
//
//   offset 0       MZ header, header_bytes long
//   header_bytes   document image, padded to a whole number of paragraphs
//   + image size   viewer binary: the start of the viewer's 64 KiB segment
//   load end       trailer (opaque; the header's page count stops before it)
//
// The header's relative CS = SS is the image size in paragraphs, so every
// reader finds the end of the image there; IP is 0 and SP the stack top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/exe_layout.hpp"

namespace exe {

struct ExeParts {
    std::vector<uint8_t> image;    // the document image
    std::vector<uint8_t> viewer;   // the flat viewer binary, entry at offset 0
    std::vector<uint8_t> trailer;  // bytes after the load image
    bool idle_pulse = false;       // the BuildOptions flag in the viewer
};

constexpr size_t header_bytes = format::exe_header_bytes;
constexpr size_t segment_bytes = format::segment_bytes;
constexpr uint16_t entry_ip = format::entry_ip;
constexpr uint16_t stack_top = format::stack_top;
// PSP, image and viewer segment all lie in the first MiB.
constexpr size_t max_image_bytes = 0x100000 - format::psp_bytes - segment_bytes;

// The BuildOptions record in the viewer binary: the signature, then the
// option bytes.
inline constexpr auto& options_signature = format::build_options_signature;
constexpr size_t options_record_bytes = sizeof(format::BuildOptions);
constexpr size_t idle_pulse_offset = offsetof(format::BuildOptions, idle_pulse);

// The offset of the one BuildOptions record in `viewer`, or nothing (with
// the reason) when there is none or more than one.
std::optional<size_t> find_build_options(const std::vector<uint8_t>& viewer,
                                         std::string* error = nullptr);

// The EXE for `parts`: the image is padded with zeros to a paragraph and the
// viewer's idle_pulse byte set. Empty (with the reason) when the parts do
// not fit the layout.
std::vector<uint8_t> write_exe(const ExeParts& parts, std::string* error = nullptr);

// The parts of an EXE written by write_exe. Any bytes may be given: a file
// that is not such an EXE gives nothing and the reason.
std::optional<ExeParts> read_exe(const std::vector<uint8_t>& file,
                                 std::string* error = nullptr);

}  // namespace exe
