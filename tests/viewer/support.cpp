/*
 * Drives the viewer from inside its own key wait. run_keys loads an image and runs viewer_main; at
 * each wait it records a snapshot and only then supplies the next key, so a snapshot shows the
 * effect of the key before it. Snapshots combine the viewer's globals, status bytes in emulated
 * memory and counts from the access log. The log is cleared and the bell total remembered each
 * time, which makes those counts differences.
 */
#include "tests/viewer/support.hpp"

#include "viewer/viewer.hpp"

namespace test {

uint16_t key(char c)
{
    // The lookup result is dereferenced unchecked, so c must be a character that key_by_name
    // knows.
    return *emu::key_by_name(std::string(1, c));
}

std::vector<uint8_t> glyph_bitmap(unsigned g)
{
    std::vector<uint8_t> bits(32, 0);
    for (unsigned r = 0; r < 16; r++) {
        if (g == 0) {
            bits[2 * r] = bits[2 * r + 1] = 0xFF;
        } else if (g <= 16) {
            if (r != 0 && r != 15)
                bits[2 * r] = bits[2 * r + 1] = 0xFF;
        } else {
            // A diagonal bit in the left byte and g + r, cut to 8 bits, in the right one make rows
            // differ: glyph 17 has 80h 11h in row 0 and 80h 19h in row 8.
            bits[2 * r] = static_cast<uint8_t>(0x80u >> (r % 8));
            bits[2 * r + 1] = static_cast<uint8_t>(g + r);
        }
    }
    return bits;
}

std::vector<uint8_t> make_image(const std::string& text, uint16_t line_count,
                                ImageOptions options)
{
    return test_support::make_image(text, line_count, {options.glyphs, options.terminate, glyph_bitmap});
}

static Snapshot snapshot(emu::Machine& m, unsigned& bells_before, bool frames)
{
    // The braces zero the counters that the loop below adds to.
    Snapshot s{};
    s.top_line = page.top_line;
    s.message = status_bytes(m, 66, 14);
    for (const auto& a : m.accesses()) {
        if (a.kind == emu::Access::video_call && (a.value >> 8) == 0x00)
            s.mode_sets++;
        // Hercules graphics is entered through its configuration switch.
        if (a.kind == emu::Access::port8 && a.port_or_segment == 0x3BF)
            s.mode_sets++;
        if (a.kind == emu::Access::vram_write)
            s.vram_writes++;
    }
    s.bells = m.bell_count() - bells_before;
    bells_before = m.bell_count();
    s.key_lock = page_markup.key_lock;
    s.hot_key_count = page_markup.hot_key_count;
    if (frames)
        s.frame = m.frame();
    m.clear_accesses();
    return s;
}

ViewerRun run_keys(emu::Machine& m, const std::vector<uint8_t>& image, const std::string& tail,
             const std::vector<uint16_t>& keys, bool frames)
{
    ViewerRun run;
    size_t next = 0;
    unsigned bells = 0;
    m.load(image, tail);
    m.on_key_wait = [&](emu::Machine& mm) {
        run.snapshots.push_back(snapshot(mm, bells, frames));
        // Tested after the snapshot, so a run that doesn't end by itself yields one snapshot more
        // than there are keys.
        if (next == keys.size())
            return false;
        mm.push_key(keys[next++]);
        return true;
    };
    run.result = m.run(viewer_main);
    // The handler refers to locals of this function, and the machine outlives them.
    m.on_key_wait = nullptr;
    return run;
}

static std::string field(const char* bytes)
{
    return std::string(bytes, 14);
}

std::string label(unsigned number)
{
    // The fixed part is 8 bytes, which leaves 6 for the number and its padding: 100 is followed by
    // three blanks.
    std::string text = "  \xA1\xA7\xA1\xA8: " + std::to_string(number);
    text.resize(14, ' ');
    return text;
}

std::string expected_top_notice() { return field("** \xA1\xAB\xA1\xAC\xA1\xAD\xA1\xA7 **"); }
std::string expected_end_notice() { return field("** \xA1\xAB\xA1\xAC\xA1\xAE\xA1\xA7 **"); }

std::string status_bytes(const emu::Machine& m, unsigned offset, unsigned count)
{
    const uint8_t* at = m.memory() + line_index.status_template + offset;
    return std::string(reinterpret_cast<const char*>(at), count);
}

}  // namespace test
