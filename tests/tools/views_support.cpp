/*
 * Decodes a PNG with libpng into a Png: size and palette for a file whose header parses, pixel
 * indices for a 4-bit palette image alone. ok is set after the last row and the end chunk, so it
 * tells a full decode from the partly filled result an open failure, a libpng error or another
 * colour type leaves.
 */
#include "tests/tools/views_support.hpp"

#include <png.h>

#include <cstdio>

namespace views_test {

Png read_png(const std::filesystem::path& path) {
    Png result;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back here with a non-zero value; the block is then
    // skipped and the cleanup below still runs.
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        result.width = int(png_get_image_width(png, info));
        result.height = int(png_get_image_height(png, info));
        result.palette_type =
            png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && png_get_bit_depth(png, info) == 4;
        png_colorp colours = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &colours, &count) & PNG_INFO_PLTE) {
            result.palette_size = count;
            // palette has 16 entries, while an 8-bit image may bring up to 256.
            for (int i = 0; i < count && i < 16; ++i) {
                result.palette[i][0] = colours[i].red;
                result.palette[i][1] = colours[i].green;
                result.palette[i][2] = colours[i].blue;
            }
        }
        if (result.palette_type) {
            // Rows are read straight into width bytes each: five 4-bit pixels take 3 bytes packed,
            // but 5 here.
            png_set_packing(png);   // a byte a pixel
            png_read_update_info(png, info);
            result.pixels.resize(size_t(result.width) * size_t(result.height));
            for (int y = 0; y < result.height; ++y)
                png_read_row(png, result.pixels.data() + size_t(y) * size_t(result.width), nullptr);
            png_read_end(png, nullptr);
            result.ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return result;
}

}  // namespace views_test
