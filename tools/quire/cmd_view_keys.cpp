/*
 * Converts host keyboard input into 16-bit BIOS key words and turns emulated frames into 32-bit
 * window pixels. Keys come by two paths: bios_key_for looks up special keys by scancode, while
 * bios_keys_for_text takes printable ASCII from entered text. For the picture, view_geometry fixes
 * the sizes, fitting_scale tries them against the available space, and scale_frame fills a buffer
 * of that size.
 */
#include "tools/quire/view_keys.hpp"

#include <SDL_keyboard.h>

#include <string>

namespace quire {

namespace {

struct ScanKey {
    SDL_Scancode scancode;
    uint16_t bios;
};

// The high byte is the BIOS scan code and the low byte the ASCII character, or 0 if there is none:
// Return is 1Ch with 0Dh. Keypad Enter stands here, not in keypad_keys, so Num Lock does not
// affect it.
constexpr ScanKey plain_keys[] = {
    {SDL_SCANCODE_ESCAPE, 0x011B},   {SDL_SCANCODE_RETURN, 0x1C0D},   {SDL_SCANCODE_KP_ENTER, 0x1C0D},
    {SDL_SCANCODE_TAB, 0x0F09},      {SDL_SCANCODE_BACKSPACE, 0x0E08}, {SDL_SCANCODE_HOME, 0x4700},
    {SDL_SCANCODE_UP, 0x4800},       {SDL_SCANCODE_PAGEUP, 0x4900},   {SDL_SCANCODE_LEFT, 0x4B00},
    {SDL_SCANCODE_RIGHT, 0x4D00},    {SDL_SCANCODE_END, 0x4F00},      {SDL_SCANCODE_DOWN, 0x5000},
    {SDL_SCANCODE_PAGEDOWN, 0x5100}, {SDL_SCANCODE_INSERT, 0x5200},   {SDL_SCANCODE_DELETE, 0x5300},
    {SDL_SCANCODE_F1, 0x3B00},       {SDL_SCANCODE_F2, 0x3C00},       {SDL_SCANCODE_F3, 0x3D00},
    {SDL_SCANCODE_F4, 0x3E00},       {SDL_SCANCODE_F5, 0x3F00},       {SDL_SCANCODE_F6, 0x4000},
    {SDL_SCANCODE_F7, 0x4100},       {SDL_SCANCODE_F8, 0x4200},       {SDL_SCANCODE_F9, 0x4300},
    {SDL_SCANCODE_F10, 0x4400},
};

// Without Num Lock the keypad is a second cursor block.
constexpr ScanKey keypad_keys[] = {
    {SDL_SCANCODE_KP_7, 0x4700}, {SDL_SCANCODE_KP_8, 0x4800}, {SDL_SCANCODE_KP_9, 0x4900},
    {SDL_SCANCODE_KP_4, 0x4B00}, {SDL_SCANCODE_KP_6, 0x4D00}, {SDL_SCANCODE_KP_1, 0x4F00},
    {SDL_SCANCODE_KP_2, 0x5000}, {SDL_SCANCODE_KP_3, 0x5100}, {SDL_SCANCODE_KP_0, 0x5200},
    {SDL_SCANCODE_KP_PERIOD, 0x5300},
};

int source_height(emu::Adapter adapter) { return emu::frame_height(adapter); }

}  // namespace

// With Num Lock on, a keypad digit yields nullopt instead of a cursor key. Other modifiers do not
// change the result.
std::optional<uint16_t> bios_key_for(SDL_Scancode scancode, uint16_t modifiers) {
    for (const ScanKey& k : plain_keys)
        if (k.scancode == scancode) return k.bios;
    if (!(modifiers & KMOD_NUM))
        for (const ScanKey& k : keypad_keys)
            if (k.scancode == scancode) return k.bios;
    return std::nullopt;
}

// Null gives an empty list. Each byte of a multi-byte UTF-8 character is 80h or more, so such
// characters drop out whole.
std::vector<uint16_t> bios_keys_for_text(const char* utf8) {
    std::vector<uint16_t> keys;
    for (const char* p = utf8; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7E) continue;
        if (auto key = emu::key_by_name(std::string(1, char(c)))) keys.push_back(*key);
    }
    return keys;
}

// Scale must be at least 1, because scale_frame divides by it. Scale 2 gives 1280x800 for CGA and
// 1280x960 for other adapters.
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

// Scale 1 is returned untested, even if it does not fit. In 1920x1080 a non-CGA view needs 1440
// rows at scale 3, so it gets scale 2.
int fitting_scale(emu::Adapter adapter, int width, int height) {
    for (int scale = 3; scale > 1; --scale) {
        const ViewGeometry g = view_geometry(adapter, scale);
        if (g.width <= width && g.height <= height) return scale;
    }
    return 1;
}

// The buffer is sized and filled first, so an unusable frame still leaves a complete plain
// picture: black, or white when inverted.
void scale_frame(const emu::Frame& frame, const ViewGeometry& g, bool inverted, std::vector<uint32_t>& out) {
    out.assign(size_t(g.width) * size_t(g.height), inverted ? 0xFFFFFFu : 0u);
    const bool usable = frame.graphics && frame.width == g.source_width && frame.height == g.source_height &&
                        frame.pixels.size() == size_t(frame.width) * size_t(frame.height);
    if (!usable) return;
    uint32_t colours[16];
    const emu::Rgb* palette = emu::standard_palette();
    for (int i = 0; i < 16; ++i) colours[i] = uint32_t(palette[i].r) << 16 | uint32_t(palette[i].g) << 8 | palette[i].b;
    // This must come before the inversion, so that lit Hercules pixels turn black when inverted.
    if (g.adapter == emu::Adapter::hercules) colours[1] = 0xFFFFFF;   // Hercules: lit is white, as in the PNGs
    if (inverted)
        for (uint32_t& c : colours) c ^= 0xFFFFFF;
    for (int y = 0; y < g.height; ++y) {
        const uint8_t* row = frame.pixels.data() + size_t(source_row(g, y)) * size_t(frame.width);
        uint32_t* dst = out.data() + size_t(y) * size_t(g.width);
        for (int x = 0; x < g.width; ++x) dst[x] = colours[row[x / g.scale] & 15];
    }
}

}  // namespace quire
