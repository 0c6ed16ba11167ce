// The line index: one walk over the text records where each line begins and
// which line holds each anchor. Every byte is read by position, so the walk
// carries on across 64 KiB boundaries.
#include "format/scan.hpp"
#include "platform/pc.hpp"
#include "viewer/viewer.hpp"

LineIndex line_index;

void reset_line_index()
{
    line_index.line_table = 0;
    line_index.anchor_table = 0;
    line_index.status_template = 0;
}

namespace {

// The scan's lines go into the LineTable, its anchors into the AnchorTable.
struct TableWriter {
    uint32_t lines;
    uint32_t anchors;
    uint16_t count;       // entries written
    uint16_t capacity;

    bool line_start(uint32_t position)
    {
        // The table is full: the lines it has room for are shown, the rest
        // of the text is not.
        if (count == capacity)
            return false;
        pc::poke32(lines + uint32_t{format::line_entry_bytes} * count, position);
        count++;
        return true;
    }
    void anchor(uint8_t byte)
    {
        pc::poke16(anchors + uint32_t{format::anchor_entry_bytes} * byte, static_cast<uint16_t>(count - 1));
    }
};

struct MemoryReader {
    uint8_t operator()(uint32_t position) const { return pc::peek8(position); }
};

}  // namespace

bool build_line_index(uint32_t text_position)
{
    uint32_t anchors = pc::allocate(format::anchor_table_bytes);
    if (anchors == 0)
        return false;
    for (uint16_t i = 0; i < format::anchor_count; i++)
        pc::poke16(anchors + format::anchor_entry_bytes * i, static_cast<uint16_t>(format::no_anchor));

    // Sized from the header: the walk never writes past it.
    uint16_t capacity = format::line_capacity(document.line_count);
    uint32_t lines = pc::allocate(static_cast<uint16_t>(format::line_table_bytes(capacity)));
    if (lines == 0)
        return false;
    line_index.line_table = lines;
    line_index.anchor_table = anchors;

    // The walk never reads at or past the end of the image, whatever the
    // text holds.
    TableWriter table = {lines, anchors, 1, capacity};
    pc::poke32(lines, text_position);
    format::TextExtent text = format::scan_text(MemoryReader{}, text_position, document.image_end, table);
    document.line_count = table.count;
    document.text_limit = text.limit;

    // The status line follows the last line. Taken after the walk, so that
    // the walk has the registers to itself.
    uint32_t status = allocate_status_template();
    if (status == 0)
        return false;
    line_index.status_template = status;
    pc::poke32(lines + format::line_entry_bytes * table.count, status);
    return true;
}

uint32_t line_position(uint16_t index)
{
    return pc::peek32(line_index.line_table + format::line_entry_bytes * index);
}

RenderText document_text()
{
    RenderText text;
    text.image_base = document.image_base;
    text.image_end = document.image_end;
    text.text_limit = document.text_limit;
    text.glyph_table = document.image_base + uint32_t{document.glyph_table_paragraph} * format::paragraph_bytes;
    text.status_line = line_index.status_template;
    return text;
}
