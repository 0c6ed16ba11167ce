// A stand-in for the viewer that exercises every platform operation of
// the real-mode build on a real (or emulated) DOS machine, and says by its
// exit status which check failed: 0 when all passed, else 10 + the check.
// The first argument "-k" makes it wait for a key while the test screen
// is shown; "-s" only stores PgDn, Down and Esc in the BIOS keyboard
// buffer and exits, so that a viewer started next has keys to read.
#include "platform/dos/bios.hpp"
#include "platform/pc.hpp"
#include "viewer/viewer.hpp"
#include "platform/dos/smoke/smoke_image.hpp"

volatile format::BuildOptions build_options = format::default_build_options();

namespace {

enum Check : uint8_t {
    check_image_place = 1,
    check_header,
    check_text,
    check_glyphs,
    check_wide_reads,
    check_video_memory,
    check_mode_restored,
    check_allocate,
    check_heap_memory,
    check_refusal,
    check_clock,
};

struct Smoke {
    uint8_t startup_mode;
    uint8_t failed;         // first failed check, 0 while all pass
    uint8_t option;         // second character of the first argument
};
Smoke smoke_state;

void expect(bool ok, Check check)
{
    if (!ok && smoke_state.failed == 0)
        smoke_state.failed = check;
}

uint8_t bios_mode()
{
    pc::VideoRegs r{0x0f, 0, 0, 0};
    pc::video_call(r);
    return r.al;
}

void set_mode(uint8_t mode)
{
    pc::VideoRegs r{0x00, mode, 0, 0};
    pc::video_call(r);
}

// The command tail at PSP:80h: length byte, then the text.
void read_switch(uint32_t psp)
{
    uint8_t length = pc::peek8(psp + 0x80);
    uint32_t at = psp + 0x81;
    uint32_t end = at + length;
    while (at < end && pc::peek8(at) == ' ')
        ++at;
    smoke_state.option = end - at >= 2 ? pc::peek8(at + 1) : 0;
}

// Int 16h fn 05h: CH = scan code, CL = ASCII.
void store_keys()
{
    const uint16_t keys[] = {0x5100, 0x5000, 0x011b};
    for (uint16_t key : keys) {
        dos::BiosRegs r = dos::regs_ax(0x0500);
        r.ecx = key;
        dos::intcall(dos::int_keyboard, &r);
    }
}

void check_image(uint32_t image_base)
{
    uint32_t image_end = uint32_t(pc::own_segment()) << 4;
    expect(image_end - image_base == smoke::image_size, check_image_place);
    expect(pc::peek16(image_base) == smoke::glyph_table_paragraph &&
               pc::peek16(image_base + 2) == smoke::line_count,
           check_header);
    for (uint32_t i = 0; i < sizeof smoke::text; ++i)
        expect(pc::peek8(image_base + 4 + i) == uint8_t(smoke::text[i]), check_text);

    uint32_t table = image_base + 16u * pc::peek16(image_base);
    for (uint32_t at = table; at < image_end; ++at) {
        if (pc::peek8(at) != smoke::glyph_byte(at - image_base)) {
            expect(false, check_glyphs);
            break;
        }
    }
    // Word and double-word reads, including the last ones of the image.
    for (uint32_t at = image_end - 64; at + 4 <= image_end; at += 3) {
        uint32_t o = at - image_base;
        uint16_t w = uint16_t(smoke::glyph_byte(o) | smoke::glyph_byte(o + 1) << 8);
        uint32_t d = w | uint32_t(smoke::glyph_byte(o + 2)) << 16 |
                     uint32_t(smoke::glyph_byte(o + 3)) << 24;
        expect(pc::peek16(at) == w && pc::peek32(at) == d, check_wide_reads);
    }
}

// A few bytes into the adapter's memory, read back. The mode is chosen by
// what the BIOS reports: VGA 12h, EGA 10h, otherwise the start-up mode
// stays (text memory at B000h for a monochrome card) or CGA mode 06h.
void check_screen()
{
    pc::VideoRegs dcc{0x1a, 0x00, 0, 0};
    pc::video_call(dcc);
    pc::VideoRegs ega{0x12, 0, 0x55, 0x10};
    pc::video_call(ega);

    uint16_t segment = 0xb800;
    uint8_t mode = 0x06;
    if (dcc.al == 0x1a && (dcc.bl == 0x07 || dcc.bl == 0x08)) {
        segment = 0xa000;
        mode = 0x12;
    } else if (ega.bh != 0x55) {
        segment = 0xa000;
        mode = 0x10;
    } else if (smoke_state.startup_mode == 0x07) {
        segment = 0xb000;
        mode = 0x07;
    }
    // Graphics modes: a band in the middle of the screen; text mode: row 0.
    uint16_t base = 8000;
    if (mode == 0x07)
        base = 0;
    else
        set_mode(mode);
    for (uint16_t i = 0; i < 80; ++i) {
        uint8_t value = uint8_t(0x81 + i);
        pc::vram_write(segment, uint16_t(base + i), value);
        expect(pc::vram_read(segment, uint16_t(base + i)) == value, check_video_memory);
    }
    if (smoke_state.option == 'k')
        pc::read_key();
    // Drain what the BIOS holds, so nothing reaches the shell.
    while (pc::key_available())
        pc::read_key();
    set_mode(smoke_state.startup_mode);
    expect(bios_mode() == smoke_state.startup_mode, check_mode_restored);
}

void check_heap()
{
    uint32_t segment_end = (uint32_t(pc::own_segment()) << 4) + 0x10000;
    uint32_t lines = pc::allocate(65532);
    uint32_t anchors = pc::allocate(512);
    expect(lines >= segment_end && anchors >= segment_end, check_allocate);
    expect(lines % 16 == 0 && anchors % 16 == 0, check_allocate);
    expect(anchors >= lines + 65532 || lines >= anchors + 512, check_allocate);
    if (smoke_state.failed)
        return;

    for (uint32_t i = 0; i < 65532 / 4; ++i)
        pc::poke32(lines + 4 * i, i * 0x9e3779b9u);
    for (uint32_t i = 0; i < 256; ++i)
        pc::poke16(anchors + 2 * i, uint16_t(0xffff - i));
    pc::poke8(anchors + 3, 0x42);
    for (uint32_t i = 0; i < 65532 / 4; ++i)
        expect(pc::peek32(lines + 4 * i) == i * 0x9e3779b9u, check_heap_memory);
    expect(pc::peek16(anchors + 2) == 0x42fe && pc::peek8(anchors + 2) == 0xfe, check_heap_memory);

    // Conventional memory runs out after a few blocks: DOS must refuse, not fail.
    bool refused = false;
    for (int i = 0; i < 20 && !refused; ++i)
        refused = pc::allocate(65535) == 0;
    expect(refused, check_refusal);
}

void check_ticks()
{
    uint32_t start = pc::tick_count();
    bool moved = false;
    for (uint32_t i = 0; i < 2000000 && !moved; ++i)
        moved = pc::tick_count() != start;
    expect(moved, check_clock);
}

void print_status()
{
    char line[] = "smoke: idle_pulse ? failed ??";
    line[18] = char('0' + build_options.idle_pulse);
    if (smoke_state.failed == 0) {
        line[19] = 0;
    } else {
        line[27] = char('0' + smoke_state.failed / 10);
        line[28] = char('0' + smoke_state.failed % 10);
    }
    pc::print_line(line);
}

}  // namespace

extern "C" int viewer_main()
{
    uint32_t psp = uint32_t(pc::psp_segment()) << 4;
    read_switch(psp);
    if (smoke_state.option == 's') {
        store_keys();
        return 0;
    }
    smoke_state.startup_mode = bios_mode();
    check_screen();
    check_image(psp + 0x100);
    check_heap();
    check_ticks();
    print_status();
    if (smoke_state.failed)
        pc::exit(uint8_t(10 + smoke_state.failed));
    return 0;
}
