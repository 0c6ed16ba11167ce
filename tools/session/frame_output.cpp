/*
 * Turns a frame of colour numbers into PNG bytes, or into a larger frame that still holds colour
 * numbers. Both functions work only on a graphics frame whose pixel count is width times height;
 * for anything else one returns no bytes and the other returns its input. An enlarged frame passes
 * that same check, so it can be encoded in turn.
 */
#include "tools/session/frame_output.hpp"

#include <png.h>

namespace quire {
namespace {

void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

}  // namespace

std::vector<uint8_t> frame_png(const emu::Frame& frame, emu::Adapter adapter) {
    std::vector<uint8_t> out;
    if (!frame.graphics || frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() != size_t(frame.width) * size_t(frame.height))
        return out;
    // A number outside the palette rejects the whole frame here, before any libpng object exists
    // that would need freeing.
    for (uint8_t v : frame.pixels)
        if (v >= format::colour_count) return out;
    png_color colours[format::colour_count];
    const FramePalette palette = frame_palette(adapter);
    for (size_t i = 0; i < palette.size(); ++i) colours[i] = png_color{palette[i].r, palette[i].g, palette[i].b};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A libpng error jumps back to setjmp, and a local changed since then is sure to keep its
    // value only if it is volatile.
    volatile bool ok = false;   // set after setjmp
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &out, append_png_bytes, nullptr);
        png_set_IHDR(png, info, png_uint_32(frame.width), png_uint_32(frame.height), 4, PNG_COLOR_TYPE_PALETTE,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, colours, format::colour_count);
        // Four bits a pixel and deflate's fastest level, unfiltered: a VGA
        // screen in about a fifth of the time of 8 bits at the default
        // level, for a fifth more bytes (docs/performance.md).
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level(png, 1);
        png_write_info(png, info);
        png_set_packing(png);   // one pixel a byte in, two a byte out
        for (int y = 0; y < frame.height; ++y)
            png_write_row(png, const_cast<png_bytep>(frame.pixels.data() + size_t(y) * size_t(frame.width)));
        png_write_end(png, nullptr);
        ok = true;
    }
    // Reached after success, after an error jump and when creation failed, since libpng accepts
    // null pointers here. The bytes of a half-written file are then dropped.
    png_destroy_write_struct(&png, &info);
    if (!ok) out.clear();
    return out;
}

emu::Frame enlarged_frame(const emu::Frame& frame, int scale, bool aspect) {
    if (!frame.graphics || frame.width <= 0 || frame.height <= 0 || (scale == 1 && !aspect) ||
        frame.pixels.size() != size_t(frame.width) * size_t(frame.height))
        return frame;
    emu::Frame out;
    out.graphics = true;
    out.width = frame.width * scale;
    // The monitor's 4:3 of the 640 columns.
    out.height = aspect ? frame.width * 3 / 4 * scale : frame.height * scale;
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    for (int y = 0; y < out.height; ++y) {
        // Division rounds down, so the source row stays below frame.height. For 200 rows drawn as
        // 480, rows 0 to 2 come from row 0 and rows 3 and 4 from row 1.
        const int from = int(int64_t(y) * frame.height / out.height);
        const uint8_t* row = frame.pixels.data() + size_t(from) * size_t(frame.width);
        uint8_t* to = out.pixels.data() + size_t(y) * size_t(out.width);
        for (int x = 0; x < frame.width; ++x)
            for (int k = 0; k < scale; ++k) *to++ = row[x];
    }
    return out;
}

}  // namespace quire
