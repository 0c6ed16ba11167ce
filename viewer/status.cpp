// The status line: a line of text with markup in writable storage, with
// three fields that the page loop fills in place.
#include "format/image.hpp"
#include "platform/pc.hpp"
#include "viewer/viewer.hpp"

using format::status_template_size;

// As stored: labels in red, key help in black, message and total in white,
// all on cyan; 60 narrow and 10 wide characters, 640 pixels.
static const uint8_t status_template_text[status_template_size] = {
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
extern const uint8_t top_notice[15] = {
    '*', '*', ' ', 0xA1, 0xAB, 0xA1, 0xAC, 0xA1, 0xAD, 0xA1, 0xA7, ' ', '*', '*', 0};
extern const uint8_t end_notice[15] = {
    '*', '*', ' ', 0xA1, 0xAB, 0xA1, 0xAC, 0xA1, 0xAE, 0xA1, 0xA7, ' ', '*', '*', 0};
// Its seven trailing spaces clear the old number before a new one lands.
extern const uint8_t position_label[15] = {
    ' ', ' ', 0xA1, 0xA7, 0xA1, 0xA8, ':', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0};

// A fresh copy of the template in the viewer's own storage; 0 when there is
// no room. The storage is taken once a run (start-up clears
// line_index.status_template): an index built again refills the same place.
uint32_t allocate_status_template()
{
    uint32_t line = line_index.status_template;
    if (line == 0)
        line = pc::own_storage(status_template_size);
    if (line == 0)
        return 0;
    for (uint16_t i = 0; i < status_template_size; i++)
        pc::poke8(line + i, status_template_text[i]);
    return line;
}

void place_text(uint32_t line, int16_t offset, const uint8_t* text)
{
    uint32_t to = line + static_cast<uint32_t>(static_cast<int32_t>(offset));
    for (; *text != 0; text++, to++)
        pc::poke8(to, *text);
}

void number_to_text(uint16_t value, uint8_t text[6])
{
    uint8_t digits[5];
    uint8_t count = 0;
    do {
        digits[count++] = static_cast<uint8_t>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    uint8_t i = 0;
    while (count != 0)
        text[i++] = digits[--count];
    text[i] = 0;
}
