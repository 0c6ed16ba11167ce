// The status line: a line of text with markup in writable storage, with
// three fields that the page loop fills in place.
#include "format/image.hpp"
#include "platform/pc.hpp"
#include "viewer/status_text.hpp"
#include "viewer/viewer.hpp"

using format::status_template_size;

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
