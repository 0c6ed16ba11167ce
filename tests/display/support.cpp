/*
 * Runs display code as the program of an emulated machine and supplies the cells and expected
 * pictures to compare with. A Screen loads a blank image, selects and initialises the driver, then
 * empties the log, so a test sees just the accesses of its own plot calls. Each run passes through
 * run_in, which hands its body over in the file-wide pointer `pending`, so runs cannot be nested.
 */
#include "tests/display/support.hpp"

#include <cstdio>

namespace display_test {

namespace {

const std::function<void()>* pending = nullptr;

// Machine::run gets a plain function here, which cannot capture, so the body is reached through
// `pending`.
int run_pending()
{
    (*pending)();
    return 0;
}

}  // namespace

void run_in(emu::Machine& m, const std::function<void()>& body)
{
    pending = &body;
    emu::RunResult result = m.run(run_pending);
    pending = nullptr;
    // A body that does not run to its end fails the test here, but the caller goes on, since the
    // assertion leaves just this function.
    ASSERT_TRUE(result.exited);
}

void load_blank(emu::Machine& m)
{
    // Header (glyph table paragraph, line count), an empty text, fill.
    std::vector<uint8_t> image(32, 0);
    image[0] = 2;
    m.load(image);
}

Screen::Screen(emu::Adapter adapter) : Screen(config_for(adapter)) {}

Screen::Screen(const emu::MachineConfig& config) : m(config)
{
    load_blank(m);
    run_in(m, [this] {
        driver = select_display();
        driver.init_screen();
    });
    m.clear_accesses();
    m.clear_violations();
}

void Screen::plot(int16_t x, int16_t y, const CellColumn& column, uint8_t background,
                  uint8_t foreground)
{
    // Goes through the global display_driver, which the latest select_display filled, and not
    // through this Screen's own copy.
    run_in(m, [&] { display_driver.plot_cell(x, y, column, background, foreground); });
}

std::vector<uint8_t> Screen::snapshot(uint16_t segment, uint32_t size)
{
    std::vector<uint8_t> bytes(size);
    // The caller's recorder setting is put back afterwards, so a snapshot leaves no reads in the
    // log.
    bool was = m.recording;
    m.recording = false;
    run_in(m, [&] {
        for (uint32_t i = 0; i < size; ++i)
            bytes[i] = pc::vram_read(segment, static_cast<uint16_t>(i));
    });
    m.recording = was;
    return bytes;
}

// Takes at most 16 bytes, top row first.
CellColumn column_of(std::initializer_list<uint8_t> rows)
{
    CellColumn column{};
    size_t r = 0;
    for (uint8_t byte : rows)
        column.row[r++] = byte;
    return column;
}

CellColumn filled(uint8_t byte)
{
    CellColumn column;
    for (uint8_t& row : column.row)
        row = byte;
    return column;
}

CellColumn mixed_column()
{
    return column_of({0x81, 0x42, 0x24, 0x18, 0xF0, 0x0F, 0xAA, 0x55, 0x01, 0x80, 0xFE,
                      0x7F, 0x3C, 0xC3, 0x99, 0x66});
}

uint32_t linear(const emu::Access& a)
{
    return static_cast<uint32_t>(a.port_or_segment) * 16 + a.offset;
}

std::string describe(const emu::Access& a)
{
    // Indexed by Access::Kind, so the names must keep the order of that enumeration.
    static const char* names[] = {"port8", "port16", "vram_read", "vram_write",
                                  "video_call", "key_read", "bell"};
    char text[96];
    std::snprintf(text, sizeof text, "%s %04X:%04X value %04X bh %02X bl %02X",
                  names[a.kind], a.port_or_segment, a.offset, a.value, a.bh, a.bl);
    return text;
}

std::vector<emu::Access> only(const std::vector<emu::Access>& all, emu::Access::Kind kind)
{
    std::vector<emu::Access> picked;
    for (const emu::Access& a : all)
        if (a.kind == kind)
            picked.push_back(a);
    return picked;
}

void paint(emu::Frame& base, int16_t x, int16_t y, const CellColumn& column,
           uint8_t background, uint8_t foreground)
{
    // Tested before the division, because -1 / 8 is 0 and would paint column 0.
    if (x < 0 || x / 8 > 79)
        return;
    int left = (x / 8) * 8;
    for (int r = 0; r < 16; ++r) {
        int line = y + r;
        if (line < 0 || line >= base.height)
            continue;
        for (int bit = 0; bit < 8; ++bit) {
            // Bit 7 is the leftmost pixel: 81h lights bit positions 0 and 7.
            bool on = (column.row[r] >> (7 - bit)) & 1;
            base.pixels[static_cast<size_t>(line) * base.width + left + bit] =
                on ? foreground : background;
        }
    }
}

}  // namespace display_test
