// The line index: where lines begin, which line holds each anchor, and
// that nothing is read or written outside the image and the tables.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/pc.hpp"
#include "render/render.hpp"
#include "tests/viewer/support.hpp"
#include "viewer/viewer.hpp"

namespace {

using namespace test;

// Loads `image` and builds the index as start-up would leave the records.
void index_image(emu::Machine& m, const std::vector<uint8_t>& image)
{
    m.load(image);
    document.image_base = m.image_base();
    // The image lies below the viewer's own segment, so that segment's linear address bounds the
    // reads. The text limit starts there too, and the build pulls it in once the terminator is
    // found.
    document.image_end = m.own_segment() * 16u;
    document.text_limit = document.image_end;
    document.line_count = static_cast<uint16_t>(image[2] | image[3] << 8);
    // The index is a global that outlives a Machine; clearing it drops the addresses an earlier
    // case left behind.
    line_index = {};
    auto result = m.run([] {
        // The text follows two header words, the glyph table's paragraph and the line count, hence
        // + 4.
        build_line_index(document.image_base + 4);
        return 0;
    });
    ASSERT_TRUE(result.exited);
    ASSERT_EQ(result.status, 0);
}

// Line starts are stored as 4-byte linear addresses in emulated memory; memcpy reads one whatever
// its alignment.
uint32_t table_entry(const emu::Machine& m, unsigned i)
{
    uint32_t v;
    std::memcpy(&v, m.memory() + line_index.line_table + 4 * i, 4);
    return v;
}

// Entries are signed 16-bit line numbers indexed by the anchor byte, with -1 for a byte that has
// no anchor.
int16_t anchor_entry(const emu::Machine& m, unsigned b)
{
    int16_t v;
    std::memcpy(&v, m.memory() + line_index.anchor_table + 2 * b, 2);
    return v;
}

TEST(LineIndex, TextsAgainstLinesAndAnchors)
{
    struct Case {
        const char* name;
        std::string text;
        uint16_t header;
        std::vector<uint32_t> starts;        // offsets into the text
        std::map<uint8_t, int16_t> anchors;  // all others -1
    };
    const Case cases[] = {
        {"empty text", "", 1, {0}, {}},
        {"two lines ending in CR LF", "ab\r\ncd\r\n", 3, {0, 4, 8}, {}},
        {"LF LF is one break", "ab\n\ncd", 2, {0, 4}, {}},
        {"LF CR is one break", "ab\n\rcd", 2, {0, 4}, {}},
        {"CR LF CR LF leaves an empty line", "ab\r\n\r\ncd", 3, {0, 4, 6}, {}},
        {"CR CR LF is two breaks", "ab\r\r\ncd", 3, {0, 4, 5}, {}},
        {"text starting with a break", "\r\nab", 2, {0, 2}, {}},
        {"~q before CR LF takes the CR", "a~q\r\nb", 2, {0, 5}, {{0x0D, 0}}},
        {"tilde not followed by q", "a~xq\r\n~Qz", 2, {0, 6}, {}},
        {"backslash before ~q", "a\\~qXb\r\nc", 2, {0, 8}, {{'X', 0}}},
        {"same anchor twice: the last wins", "l0\r\n~qXl1\r\nl2~qX~qY", 3,
         {0, 4, 11}, {{'X', 2}, {'Y', 2}}},
        {"anchor byte FFh and lead bytes", "\xB3\xD3~q\xFF\r\n\xA1\xA2", 2, {0, 7}, {{0xFF, 0}}},
        {"CR as ~k parameter still breaks", "~k\r\nx", 2, {0, 4}, {}},
        {"larger header", "a\r\nb", 100, {0, 3}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emu::Machine m;
        index_image(m, make_image(c.text, c.header));
        const uint32_t text = m.image_base() + 4;
        // The build replaces the header's count with the lines found: a header of 100 over
        // "a\r\nb" ends as 2.
        ASSERT_EQ(document.line_count, c.starts.size());
        for (size_t i = 0; i < c.starts.size(); i++) {
            EXPECT_EQ(table_entry(m, i), text + c.starts[i]) << "line " << i;
        }
        // The entry after the last line points at the status line's text, so the status line can
        // be looked up as line line_count.
        EXPECT_EQ(table_entry(m, c.starts.size()), line_index.status_template);
        // The whole table is walked, so a stray write to an anchor the case does not name fails
        // too.
        for (unsigned b = 0; b < 256; b++) {
            auto it = c.anchors.find(static_cast<uint8_t>(b));
            EXPECT_EQ(anchor_entry(m, b), it == c.anchors.end() ? -1 : it->second) << "anchor " << b;
        }
        // The limit is one past the terminator: two characters of text put it at text + 3.
        EXPECT_EQ(document.text_limit, text + c.text.size() + 1);
        EXPECT_TRUE(m.violations().empty());
    }
}

TEST(LineIndex, TablesComeFromTheHeapAtTheirSizes)
{
    emu::Machine m;
    index_image(m, make_image("a\r\nb", 100));
    // The line table is sized from the header, the anchor table is 512 bytes.
    bool line_table = false, anchor_table = false;
    // The header's 100 lines plus the status entry need 4 × 101 = 404 bytes, although the text has
    // just two lines; 256 anchors of 2 bytes need 512. The sizes are lower bounds, so a block that
    // was rounded up passes.
    for (const auto& [position, size] : m.blocks()) {
        if (position == line_index.line_table)
            line_table = size >= 404;
        if (position == line_index.anchor_table)
            anchor_table = size >= 512;
    }
    EXPECT_TRUE(line_table);
    EXPECT_TRUE(anchor_table);
    // Only the two tables come from the heap; the status line lives in the
    // viewer's own segment.
    EXPECT_EQ(m.blocks().size(), 2u);
    // A segment number times 16 is its linear address, and a segment spans 64 KiB.
    const uint32_t segment = uint32_t(m.own_segment()) << 4;
    EXPECT_GE(line_index.status_template, segment);
    EXPECT_LT(line_index.status_template, segment + 0x10000);
}

// An index built again in the same run (as the DOS benchmark does) takes
// fresh tables but refills the status line where it is: the viewer's own
// storage is not used up by it.
TEST(LineIndex, BuiltAgainItKeepsTheStatusLineInItsPlace)
{
    emu::Machine m;
    index_image(m, make_image("a\r\nb", 2));
    const uint32_t first = line_index.status_template;
    auto result = m.run([] {
        for (int pass = 0; pass < 4; pass++) {
            pc::poke8(line_index.status_template, 0x00);   // spoil it; the build refills it
            build_line_index(document.image_base + 4);
        }
        return 0;
    });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(line_index.status_template, first);
    // The last pass began with this byte at 00h, so a non-zero value proves that the build wrote
    // it again.
    EXPECT_NE(m.memory()[first], 0x00);
    EXPECT_TRUE(m.violations().empty());
}

// A text of the size the program is built with: 1571 lines, 87,180 bytes,
// the glyph table at 154A0h and glyph 1760 ending at the image's last byte.
struct LargeDocument {
    std::vector<uint8_t> image;
    std::vector<uint32_t> starts;
};

LargeDocument large_document()
{
    LargeDocument doc;
    std::string text = "\r\n";
    doc.starts.push_back(0);
    for (int line = 1; line <= 1569; line++) {
        doc.starts.push_back(static_cast<uint32_t>(text.size()));
        std::string body = line == 1 ? "\xB3\xD3" : "";
        while (body.size() < (line <= 883 ? 54u : 53u))
            body += static_cast<char>('a' + (line + body.size()) % 26);
        text += body + "\r\n";
    }
    doc.starts.push_back(static_cast<uint32_t>(text.size()));
    doc.image = make_image(text, 1571, {.glyphs = 1761});
    return doc;
}

TEST(LineIndex, TextBeyond64KiBAsBuilt)
{
    const LargeDocument doc = large_document();
    // Header and text take 87,184 bytes and the terminator one more; rounded up to a paragraph
    // that is 87,200, or 154A0h. The 1761 glyphs of 32 bytes bring it to 143,552.
    ASSERT_EQ(doc.image.size(), 143552u);
    ASSERT_EQ(doc.image[0] | doc.image[1] << 8, 0x154A);
    ASSERT_EQ(doc.image[87184], 0);   // the terminator

    emu::Machine m;
    ViewerRun run = run_keys(m, doc.image, "", {end, esc}, true);
    ASSERT_TRUE(run.result.exited);
    ASSERT_EQ(document.line_count, 1571);
    const uint32_t text = m.image_base() + 4;
    // Guards the test itself: unless a start lies at 64 KiB or beyond, entries cut to 16 bits
    // could go unnoticed.
    bool crossed = false;
    for (size_t i = 0; i < doc.starts.size(); i++) {
        ASSERT_EQ(table_entry(m, i), text + doc.starts[i]) << "line " << i;
        crossed |= doc.starts[i] >= 0x10000;
    }
    EXPECT_TRUE(crossed);
    EXPECT_EQ(table_entry(m, 1571), line_index.status_template);
    for (unsigned b = 0; b < 256; b++)
        EXPECT_EQ(anchor_entry(m, b), -1);
    EXPECT_EQ(run.snapshots.at(1).top_line, 1571 - 29);
    // The explicit length keeps the closing 00h in the expected string, which a plain literal
    // would lose.
    EXPECT_EQ(status_bytes(m, 87, 6), std::string("1571 \0", 6));

    // Line 1 begins with B3D3: glyph 1760, read from image offset 143,520.
    EXPECT_EQ(87200u + 32u * glyph_index(0xB3, 0xD3), 143520u);
    const auto bits = glyph_bitmap(1760);
    const emu::Frame& first = run.snapshots.at(0).frame;
    for (int r = 0; r < 16; r++)
        for (int x = 0; x < 16; x++) {
            bool set = bits[2 * r + x / 8] & (0x80 >> (x % 8));
            ASSERT_EQ(first.at(x, 16 + r), set ? 7 : 0) << "x " << x << " row " << r;
        }
    EXPECT_TRUE(m.violations().empty());
}

// Raw images that break what the viewer relies on.
std::vector<uint8_t> unterminated(const std::string& tail)
{
    std::string body;
    while (body.size() + tail.size() < 1020)
        body += "abc\r\n";
    // Cuts the last "abc\r\n" to make room for the tail, which so ends on the image's last byte.
    // An empty tail keeps 204 breaks, 205 lines; "~q" cuts off the final CR LF and leaves 204
    // lines.
    body.resize(1020 - tail.size(), 'x');
    body += tail;
    std::vector<uint8_t> image = {1, 0, 0xE8, 0x03};   // 1000 lines
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

// Gives `count` empty lines from count - 1 breaks, as the text after the last break is a line too.
std::string many_lines(int count)
{
    std::string text;
    for (int i = 1; i < count; i++)
        text += "\r\n";
    return text;
}

TEST(LineIndex, MalformedImagesStayInsideImageAndTables)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        uint16_t lines;   // as the viewer counts them
    };
    // The count is the smallest of the header, the lines found and 16,382, but at least 1: header
    // 0 over three lines gives 1, header 3 over ten gives 3. 16,382 lines and the status entry
    // take 65,532 bytes, just under 64 KiB.
    const Case cases[] = {
        {"header line_count 0", make_image("a\r\nb\r\nc", 0), 1},
        {"header below the lines found", make_image(numbered_lines(10), 3), 3},
        {"header 16,383", make_image("a\r\nb", 16383), 2},
        {"header 65,535", make_image("a\r\nb", 65535), 2},
        {"more lines than the table holds", make_image(many_lines(16390), 20000), 16382},
        {"terminator right after ~q", make_image("ab\r\ncd~q", 2), 2},
        {"no terminator", unterminated(""), 205},
        {"no terminator, ~q at the end", unterminated("~q"), 204},
        {"no terminator, ~ at the end", unterminated("\r\n~"), 205},
        {"no terminator, CR at the end", unterminated("\r"), 205},
        {"lone CR lines", make_image("a\rb\rc~k\r", 4), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emu::Machine m;
        // The keys page through the document and back, so drawing from the finished index is
        // checked for stray accesses as well as building it.
        ViewerRun run = run_keys(m, c.image, "", {pgdn, end, down, up, pgdn, pgdn, home, esc});
        EXPECT_TRUE(run.result.exited);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(document.line_count, c.lines);
        EXPECT_LE(document.text_limit, document.image_end);
        for (const auto& v : m.violations())
            ADD_FAILURE() << v.what;
    }
}

TEST(LineIndex, TerminatorAfterTildeQIsNoAnchor)
{
    emu::Machine m;
    index_image(m, make_image("ab~q", 1));
    // The byte after ~q is here the terminator; taken as an anchor it would set entry 0 and carry
    // the scan past the end of the text.
    EXPECT_EQ(anchor_entry(m, 0), -1);
    EXPECT_EQ(document.text_limit, m.image_base() + 4 + 5);
    // Past the text the renderer reads only 00h.
    static uint32_t past;
    // The lambda captures nothing, so the address reaches it through a static. The 'z' planted
    // there would come back as the exit status if text_byte ignored the limit.
    past = m.image_base() + 4 + 5;
    m.memory()[past] = 'z';
    EXPECT_EQ(m.run([] { return static_cast<int>(text_byte(document_text(), past)); }).status, 0);
}

TEST(LineIndex, AFailedAllocationRestoresTheModeAndExits)
{
    emu::MachineConfig config;
    config.heap_bytes = 600;   // the anchor table fits, the line table does not
    emu::Machine m(config);
    // 200 lines and the status entry need 804 bytes, more than the 600 of the heap, while the
    // anchor table takes 512.
    ViewerRun run = run_keys(m, make_image(numbered_lines(200), 200), "", {esc});
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.status, 1);
    // The viewer gave up before it first waited for a key, so no page was ever recorded.
    EXPECT_TRUE(run.snapshots.empty());
    EXPECT_EQ(m.video_mode(), 0x03);
    EXPECT_NE(m.console().find("memory"), std::string::npos);
    EXPECT_TRUE(m.violations().empty());
}

}  // namespace
