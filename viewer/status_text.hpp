// The status line's texts: the template as stored and the three texts that
// go into its message field. Freestanding: the viewer core includes it, and
// so does the host program that writes the 8086 viewer's data.
#pragma once

#include <stdint.h>

#include "format/image.hpp"

// As stored: labels in red, key help in black, message and total in white,
// all on cyan; 60 narrow and 10 wide characters, 640 pixels.
inline constexpr uint8_t status_template_text[format::status_template_size] = {
    '~', 'b', '3', '~', 't', '4',                        //  0-5  colours
    ' ', ' ', 0xA1, 0xA2, ' ', 0xA1, 0xA3, ' ',          //  6-13
    0xA1, 0xA4, ' ', 0xA1, 0xA5, ' ', 0xA1, 0xA6,        // 14-21
    ' ', ' ', 0xA1, 0xAF, ' ', ' ',                      // 22-27
    '~', 't', '0', ' ',                                  // 28-31
    'E', 'S', 'C', ' ', 'H', 'o', 'm', 'e', ' ',         // 32-40
    'E', 'n', 'd', ' ', 'P', 'g', 'U', 'p', ' ',         // 41-49
    'P', 'g', 'D', 'n',                                  // 50-53
    ' ', 0xA1, 0xB0, ' ', 0xA1, 0xB1,                    // 54-59
    '~', 't', 'f', ' ', ' ', ' ',                        // 60-65
    ' ', ' ', ' ', ' ', ' ', ' ', ' ',                   // 66-79 message
    ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', 0xA1, 0xA9, 0xA1, 0xAA, ':', ' ',               // 80-86
    ' ', ' ', ' ', ' ', ' ',                             // 87-91 total
    0x00,
};

// Each exactly as wide as the fourteen spaces of the message field.
inline constexpr uint8_t top_notice[15] = {
    '*', '*', ' ', 0xA1, 0xAB, 0xA1, 0xAC, 0xA1, 0xAD, 0xA1, 0xA7, ' ', '*', '*', 0};
inline constexpr uint8_t end_notice[15] = {
    '*', '*', ' ', 0xA1, 0xAB, 0xA1, 0xAC, 0xA1, 0xAE, 0xA1, 0xA7, ' ', '*', '*', 0};
// Its seven trailing spaces clear the old number before a new one lands.
inline constexpr uint8_t position_label[15] = {
    ' ', ' ', 0xA1, 0xA7, 0xA1, 0xA8, ':', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0};
