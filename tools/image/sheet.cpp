/*
 * Takes the glyph table out of a document image and paints glyphs onto a grey-scale PNG contact
 * sheet. Glyphs are laid out in table order, 95 to a row, black on white between light grey grid
 * lines. The sheet is built wholly in memory, and writing it to a path is a thin step on top.
 * Failures come back as an empty result or false, with the reason in the error string.
 */
#include "tools/image/sheet.hpp"

#include <png.h>

#include <cstring>

#include "tools/image/image_bytes.hpp"
#include "tools/io/files.hpp"

namespace quire {

std::vector<Glyph> image_glyphs(const std::vector<uint8_t>& image) {
    ImageLayout l = read_layout(image);
    std::vector<Glyph> out(l.glyph_count);
    // The header gives the table's place in 16-byte paragraphs, so paragraph 32 is offset 512.
    // Each glyph there takes 32 bytes.
    size_t base = size_t(l.glyph_table_paragraph) * 16;
    for (size_t g = 0; g < out.size(); ++g) std::memcpy(out[g].data(), image.data() + base + 32 * g, 32);
    return out;
}

bool write_glyph_sheet(const std::string& path, const std::vector<Glyph>& glyphs, std::string& error) {
    std::vector<uint8_t> bytes = glyph_sheet_png(glyphs, error);
    return !bytes.empty() && write_output(path, bytes, error);
}

std::vector<uint8_t> glyph_sheet_png(const std::vector<Glyph>& glyphs, std::string& error) {
    // A cell is 16 pixels and the grid line before it; the extra pixel in width and height closes
    // the last cell.
    const int columns = 95, cell = 17;
    // Rounded up, so 96 glyphs take two rows. An empty list still gives one blank row.
    int rows = std::max<int>(1, int((glyphs.size() + columns - 1) / columns));
    int width = columns * cell + 1, height = rows * cell + 1;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (x % cell == 0 || y % cell == 0) pixels[size_t(y) * size_t(width) + size_t(x)] = 192;
    for (size_t g = 0; g < glyphs.size(); ++g) {
        // Glyph 96 falls in column 1 of row 1, with its top-left pixel at (18, 18), just inside
        // the grid lines.
        int ox = int(g % columns) * cell + 1, oy = int(g / columns) * cell + 1;
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                if (glyphs[g][size_t(2 * r + c / 8)] & (0x80 >> (c % 8)))
                    pixels[size_t(oy + r) * size_t(width) + size_t(ox + c)] = 0;
    }
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(width);
    img.height = png_uint_32(height);
    img.format = PNG_FORMAT_GRAY;
    // Deflated once, into a buffer of the largest size the PNG could take
    // (asking for the size first would deflate it twice), and fast: the
    // sheet is for looking at.
    img.flags = PNG_IMAGE_FLAG_FAST;
    std::vector<uint8_t> bytes(PNG_IMAGE_PNG_SIZE_MAX(img));
    png_alloc_size_t size = bytes.size();
    // On success libpng sets size to the bytes it wrote, and the buffer is then cut to that.
    if (!png_image_write_to_memory(&img, bytes.data(), &size, 0, pixels.data(), 0, nullptr)) {
        error = std::string("cannot encode PNG: ") + img.message;
        return {};
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace quire
