// Start-up's first half: the records back to their program-start values,
// the status-line switch, the document in the load image.
#include "platform/pc.hpp"
#include "render/render.hpp"
#include "viewer/viewer.hpp"

Document document;

// The PSP's command tail: a length byte at 80h, the text from 81h.
constexpr uint16_t tail_length = 0x80;
constexpr uint16_t tail_text = 0x81;
constexpr uint8_t tail_capacity = 127;

static bool is_blank(uint8_t c)
{
    return c == ' ' || c == '\t';
}

// The status line is hidden when the first argument's second character is
// a lower-case n ("-n", "/n", "-nx"); nothing else is looked at.
static uint8_t status_line_switch(uint32_t psp)
{
    uint8_t length = pc::peek8(psp + tail_length);
    if (length > tail_capacity)
        length = tail_capacity;
    uint8_t i = 0;
    while (i < length && is_blank(pc::peek8(psp + tail_text + i)))
        i++;
    if (i + 1 < length && pc::peek8(psp + tail_text + i + 1) == 'n')
        return 0;
    return 1;
}

// A little-endian header word. An image too short to hold its header
// reads as 0 where it has no bytes, so nothing past the image is touched.
static uint16_t header_word(uint16_t offset)
{
    uint16_t value = 0;
    for (uint16_t i = 0; i < 2; i++) {
        uint32_t position = document.image_base + offset + i;
        if (position < document.image_end)
            value = static_cast<uint16_t>(value | pc::peek8(position) << (8 * i));
    }
    return value;
}

// On the emulated PC one process runs the viewer many times, so every
// record starts from its program-start value here. build_options is left
// alone: it is set when the EXE is written.
static void reset_document()
{
    document.status_line_on = 1;
    document.image_base = 0;
    document.image_end = 0;
    document.glyph_table_paragraph = 0;
    document.line_count = 0;
    document.text_limit = 0;
}

void find_document()
{
    reset_document();
    reset_line_index();
    reset_page();
    reset_render();

    uint32_t psp = static_cast<uint32_t>(pc::psp_segment()) * 16;
    document.status_line_on = status_line_switch(psp);

    // The document image is the load image: the paragraph after the PSP,
    // up to the viewer's own segment.
    document.image_base = psp + format::psp_bytes;
    document.image_end = static_cast<uint32_t>(pc::own_segment()) * 16;
    document.text_limit = document.image_end;
    document.glyph_table_paragraph = header_word(0);
    document.line_count = header_word(2);
}
