// The line index: one walk over the text records where each line begins and
// which line holds each anchor. Every byte is read by position, so the walk
// carries on across 64 KiB boundaries.
#include "display/display.hpp"
#include "platform/pc.hpp"
#include "viewer/viewer.hpp"

LineIndex line_index;

// 16,382 lines keep the table within one block of at most 65,532 bytes.
constexpr uint16_t max_lines = 16382;
constexpr uint16_t status_template_size = 93;

static bool is_break(uint8_t c)
{
    return c == 0x0D || c == 0x0A;
}

// No way on without the tables: leave the screen as it was found.
[[noreturn, gnu::cold]] static void out_of_memory()
{
    pc::VideoRegs regs = {0x00, startup_mode, 0, 0};
    pc::video_call(regs);
    pc::print_line("Not enough memory to index the document.");
    pc::exit(1);
}

void build_line_index(uint32_t text_position)
{
    uint32_t anchors = pc::allocate(512);
    if (anchors == 0)
        out_of_memory();
    for (uint16_t i = 0; i < 256; i++)
        pc::poke16(anchors + 2u * i, 0xFFFF);

    // Sized from the header, within what one block can hold and with room
    // for at least line 0: the walk never writes past it.
    uint16_t capacity = document.line_count;
    if (capacity > max_lines)
        capacity = max_lines;
    if (capacity == 0)
        capacity = 1;
    uint32_t lines = pc::allocate(static_cast<uint16_t>(capacity * 4u + 4u));
    if (lines == 0)
        out_of_memory();
    uint32_t status = allocate_status_template();
    if (status == 0)
        out_of_memory();
    line_index.line_table = lines;
    line_index.anchor_table = anchors;
    line_index.status_template = status;

    // The walk never reads at or past the end of the image, whatever the
    // text holds.
    uint32_t end = document.image_end;
    uint32_t limit = end;
    uint32_t p = text_position;
    uint16_t n = 1;
    pc::poke32(lines, text_position);
    while (p < end) {
        uint8_t c = pc::peek8(p);
        // Most bytes are none of the four below: one test for them.
        if (c > 0x0D && c != '~') {
            p++;
            continue;
        }
        if (c == 0x00) {
            limit = p + 1;
            break;
        }
        if (c == '~' && p + 1 < end && pc::peek8(p + 1) == 'q') {
            if (p + 2 >= end)
                break;
            uint8_t anchor = pc::peek8(p + 2);
            if (anchor == 0x00) {
                // The terminator ends the text; it is no anchor byte.
                p += 2;
                continue;
            }
            pc::poke16(anchors + 2u * anchor, static_cast<uint16_t>(n - 1));
            p += 3;
            continue;
        }
        if (is_break(c)) {
            p += (p + 1 < end && is_break(pc::peek8(p + 1))) ? 2 : 1;
            if (n == capacity) {
                // The table is full: the lines it has room for are shown,
                // the rest of the text is not.
                limit = p;
                break;
            }
            pc::poke32(lines + 4u * n, p);
            n++;
            continue;
        }
        p++;
    }
    document.line_count = n;
    document.text_limit = limit;
    pc::poke32(lines + 4u * n, status);
}

uint32_t line_position(uint16_t index)
{
    return pc::peek32(line_index.line_table + 4u * index);
}

uint8_t text_byte(uint32_t position)
{
    uint32_t status = line_index.status_template;
    if (status != 0 && position - status < status_template_size)
        return pc::peek8(position);
    if (position >= document.image_base && position < document.text_limit)
        return pc::peek8(position);
    return 0x00;
}
