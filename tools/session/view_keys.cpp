/*
 * Maps host key presses and typed text to BIOS key values, and paints an emulated frame into
 * window pixels. A key goes through the table or through the text path, depending on whether it
 * produces text. For painting, view_geometry fixes the sizes that scale_frame relies on; a frame
 * whose size differs from the geometry's source size leaves the window in one plain colour.
 */
#include "tools/session/view_keys.hpp"

#include <SDL_keyboard.h>

#include <string>

#include "tools/session/frame_output.hpp"
#include "tools/session/keyboard.hpp"

namespace quire {

namespace {

// SDL's scancodes are the USB HID usages that the shared table is keyed by.
static_assert(SDL_SCANCODE_ESCAPE == 41 && SDL_SCANCODE_KP_7 == 95 && SDL_SCANCODE_PAGEDOWN == 78 &&
              SDL_SCANCODE_F10 == 67 && SDL_SCANCODE_KP_PERIOD == 99 && SDL_SCANCODE_KP_ENTER == 88);

int source_height(emu::Adapter adapter) { return emu::frame_height(adapter); }

}  // namespace

std::optional<uint16_t> bios_key_for(SDL_Scancode scancode, uint16_t modifiers) {
    for (const PcKey& k : pc_keys)
        if (k.usage == scancode && (!k.keypad || !(modifiers & KMOD_NUM))) return k.bios;
    return std::nullopt;
}

std::vector<uint16_t> bios_keys_for_text(const char* utf8) {
    std::vector<uint16_t> keys;
    for (const char* p = utf8; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Every byte of a multi-byte UTF-8 character is 80h or above, so the whole character drops
        // out here without being decoded.
        if (c < 0x20 || c > 0x7E) continue;
        if (auto key = emu::key_by_name(std::string(1, char(c)))) keys.push_back(*key);
    }
    return keys;
}

ViewGeometry view_geometry(emu::Adapter adapter, int scale) {
    ViewGeometry g;
    g.adapter = adapter;
    g.scale = scale;
    g.source_width = 640;
    g.source_height = source_height(adapter);
    g.width = 640 * scale;
    g.height = (adapter == emu::Adapter::cga ? 400 : 480) * scale;
    return g;
}

int fitting_scale(emu::Adapter adapter, int width, int height, int largest) {
    // Scale 1 is returned untested, as the smallest there is. In 1300 × 900 CGA gets 2 (1280 ×
    // 800) but VGA gets 1, since 960 rows do not fit.
    for (int scale = largest; scale > 1; --scale) {
        const ViewGeometry g = view_geometry(adapter, scale);
        if (g.width <= width && g.height <= height) return scale;
    }
    return 1;
}

void scale_frame(const emu::Frame& frame, const ViewGeometry& g, bool inverted, std::vector<uint32_t>& out) {
    out.assign(size_t(g.width) * size_t(g.height), inverted ? 0xFFFFFFu : 0u);
    const bool usable = frame.graphics && frame.width == g.source_width && frame.height == g.source_height &&
                        frame.pixels.size() == size_t(frame.width) * size_t(frame.height);
    if (!usable) return;
    uint32_t colours[format::colour_count];
    const FramePalette palette = frame_palette(g.adapter);
    for (size_t i = 0; i < palette.size(); ++i) colours[i] = xrgb(palette[i]);
    if (inverted)
        for (uint32_t& c : colours) c ^= 0xFFFFFF;
    for (int y = 0; y < g.height; ++y) {
        const uint8_t* row = frame.pixels.data() + size_t(source_row(g, y)) * size_t(frame.width);
        uint32_t* dst = out.data() + size_t(y) * size_t(g.width);
        // The mask keeps the index within 0 to 15 whatever the frame holds. At scale 2, window
        // columns 0 and 1 both read source column 0.
        for (int x = 0; x < g.width; ++x) dst[x] = colours[row[x / g.scale] & 15];
    }
}

}  // namespace quire
