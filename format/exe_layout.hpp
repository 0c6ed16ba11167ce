// The viewer's EXE: where its one segment, stack and entry lie, and the
// BuildOptions record the writer patches in the binary. Included by the
// viewer, the EXE writer and (preprocessed with LINKER_SCRIPT defined, so
// that only the macros remain) the viewer's linker script.
#pragma once

// Top of the stack: a little below 64 KiB, so that ESP-relative addresses
// of the outermost frames stay inside the segment.
#define FORMAT_STACK_TOP 0xfff0
// What the link keeps free below the stack top for the stack.
#define FORMAT_STACK_RESERVE 0x1000

#ifndef LINKER_SCRIPT

#include <stddef.h>
#include <stdint.h>

namespace format {

constexpr uint32_t segment_bytes = 0x10000;     // the viewer's code, data and stack
constexpr uint16_t stack_top = FORMAT_STACK_TOP;
constexpr uint16_t stack_reserve = FORMAT_STACK_RESERVE;
constexpr uint16_t entry_ip = 0;                // the binary's first byte
constexpr uint16_t exe_header_bytes = 32;       // two paragraphs
constexpr uint16_t psp_bytes = 0x100;
static_assert(stack_top % 16 == 0 && stack_top < segment_bytes);

// Options fixed when the EXE is written: the writer finds `signature` in the
// viewer binary and sets the bytes after it.
struct BuildOptions {
    char signature[8];        // build_options_signature
    uint8_t idle_pulse;       // 1: the key wait runs the indicator's pulse
    uint8_t reserved[7];
};
static_assert(sizeof(BuildOptions) == 16);
static_assert(offsetof(BuildOptions, signature) == 0);
static_assert(offsetof(BuildOptions, idle_pulse) == 8);
static_assert(offsetof(BuildOptions, reserved) == 9);

constexpr char build_options_signature[8] = {'Q', 'U', 'I', 'R', 'E', 'O', 'P', 'T'};

// The record as linked: signature, options off.
constexpr BuildOptions default_build_options()
{
    BuildOptions options = {};
    for (int i = 0; i < 8; i++)
        options.signature[i] = build_options_signature[i];
    return options;
}

}  // namespace format

#endif
