// make-smoke-image OUT [--document]
// Writes the smoke program's image (see smoke_image.hpp), or with
// --document a small document for the real viewer: 40 lines of text, one of
// them with a double-byte character, and the 18 glyphs it needs.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/smoke/smoke_image.hpp"

namespace {

void put16(std::vector<uint8_t>& image, size_t at, uint16_t value)
{
    image[at] = uint8_t(value);
    image[at + 1] = uint8_t(value >> 8);
}

std::vector<uint8_t> smoke_image()
{
    std::vector<uint8_t> image(smoke::image_size, 0);
    put16(image, 0, smoke::glyph_table_paragraph);
    put16(image, 2, smoke::line_count);
    std::memcpy(image.data() + 4, smoke::text, sizeof smoke::text);
    for (uint32_t at = 16u * smoke::glyph_table_paragraph; at < smoke::image_size; ++at)
        image[at] = smoke::glyph_byte(at);
    return image;
}

std::vector<uint8_t> document_image()
{
    std::string text = "\r\n";
    for (int line = 1; line < 40; ++line) {
        text += "Line " + std::to_string(line) + " of the real-mode test document.";
        if (line == 3)
            text += " Wide: \xa1\xb2.";
        text += "\r\n";
    }
    const size_t glyphs = 18;   // the reserved 17 and A1B2
    size_t table = (4 + text.size() + 1 + 15) / 16 * 16;
    std::vector<uint8_t> image(table + 32 * glyphs, 0);
    put16(image, 0, uint16_t(table / 16));
    put16(image, 2, 40);
    std::memcpy(image.data() + 4, text.data(), text.size());
    // Each glyph a frame with its number as a bar of set pixels inside.
    for (size_t g = 0; g < glyphs; ++g) {
        uint8_t* bitmap = image.data() + table + 32 * g;
        for (int row = 0; row < 16; ++row) {
            bool edge = row == 0 || row == 15;
            bitmap[2 * row] = edge ? 0xff : 0x80;
            bitmap[2 * row + 1] = edge ? 0xff : 0x01;
        }
        bitmap[2 * 7] |= uint8_t(g);
        bitmap[2 * 7 + 1] |= uint8_t(g << 3);
    }
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    bool document = argc == 3 && std::strcmp(argv[2], "--document") == 0;
    if (argc != 2 && !document) {
        std::fprintf(stderr, "usage: make-smoke-image OUT [--document]\n");
        return 2;
    }
    std::vector<uint8_t> image = document ? document_image() : smoke_image();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    return out ? 0 : 1;
}
