/*
 * Builds DOS EXE files from an image, a viewer and a trailer with write_exe, reads them back with
 * read_exe, and checks both what survives and what is refused. The helpers make predictable parts,
 * so a test can work out offsets by hand: a 32-byte header, the image padded to whole 16-byte
 * paragraphs, the viewer, then the trailer. The refusal tests start from parts or a file that is
 * otherwise valid and change one thing. The last test needs a real viewer binary linked in and is
 * built only with QUIRE_HAVE_SMOKE_BINARY.
 */
#include "tools/exe/exe_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#ifdef QUIRE_HAVE_SMOKE_BINARY
extern const unsigned char quire_smoke_binary[];
// The length needs its own symbol, because sizeof cannot be applied to an array declared without
// its bound.
extern const size_t quire_smoke_binary_size;
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian, as EXE header words are: bytes 34 12 give 1234h. There is no bounds check, so at
// + 1 must lie inside b.
uint16_t word_at(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
void set_word(Bytes& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// i * 31 alone repeats every 256 bytes; the i >> 9 term makes bytes 512 apart differ. With seed 1,
// byte 0 is 1 and byte 512 is 2, so data shifted by a whole page does not compare equal.
Bytes pattern(size_t size, uint8_t seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = uint8_t(i * 31 + seed + (i >> 9));
    return b;
}

// A viewer binary stand-in: code bytes with the build options record inside.
Bytes fake_viewer(size_t size, size_t record_at, uint8_t pulse = 0)
{
    Bytes v = pattern(size, 7);
    std::memcpy(v.data() + record_at, exe::options_signature, 8);
    v[record_at + exe::idle_pulse_offset] = pulse;
    return v;
}

// Puts the record in the middle of the viewer. The viewer must be at least options_record_bytes
// long, or the unsigned subtraction wraps round.
size_t record_in(size_t viewer) { return (viewer - exe::options_record_bytes) / 2; }

// The viewer's own flag byte stays 0 whatever pulse is; only p.idle_pulse carries the request, so
// a set flag in the file is the writer's work.
exe::ExeParts parts_of(size_t image, size_t viewer, size_t trailer, bool pulse)
{
    exe::ExeParts p;
    p.image = pattern(image, 1);
    p.viewer = fake_viewer(viewer, record_in(viewer));
    p.trailer = pattern(trailer, 3);
    p.idle_pulse = pulse;
    return p;
}

TEST(ExeFile, RoundTripGivesThePartsBack)
{
    struct Case {
        size_t image, viewer, trailer;
        bool pulse;
    };
    const Case cases[] = {
        {4, 16, 0, false},          // smallest: a bare header
        {17, 33, 5, true},          // image padded to 32, viewer ends mid-paragraph
        {143552, 30001, 0, true},   // the size of the built-in document, beyond 64 KiB
        {512 - 32 - 16, 16, 100, false},  // load image exactly one page
        {4096, exe::stack_top, 1, false}, // largest viewer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "image " << c.image << " viewer " << c.viewer);
        exe::ExeParts in = parts_of(c.image, c.viewer, c.trailer, c.pulse);
        std::string error;
        Bytes file = exe::write_exe(in, &error);
        ASSERT_FALSE(file.empty()) << error;
        auto out = exe::read_exe(file, &error);
        ASSERT_TRUE(out) << error;

        // The reader cannot tell padding from image, since the header counts paragraphs only: 17
        // bytes come back as 32, the last 15 of them zero.
        Bytes padded = in.image;
        padded.resize((in.image.size() + 15) / 16 * 16, 0);
        EXPECT_EQ(out->image, padded);
        EXPECT_EQ(out->trailer, in.trailer);
        EXPECT_EQ(out->idle_pulse, c.pulse);
        // The writer stores idle_pulse in the viewer's record, so the viewer read back differs
        // from the input in that byte when pulse is true.
        Bytes viewer = in.viewer;
        viewer[record_in(c.viewer) + exe::idle_pulse_offset] = c.pulse;
        EXPECT_EQ(out->viewer, viewer);
        // Reading and writing again changes nothing.
        EXPECT_EQ(exe::write_exe(*out), file);
    }
}

// Worked numbers: 1000 bytes pad to 1008, so the load size is 32 + 1008 + 3000 = 4040, which is 8
// pages with 456 bytes in the last. The viewer takes 188 paragraphs, leaving 4096 - 188 = 3908 to
// ask DOS for.
TEST(ExeFile, HeaderPlacesImageAndViewerSegment)
{
    exe::ExeParts in = parts_of(1000, 3000, 77, false);
    Bytes f = exe::write_exe(in);
    ASSERT_FALSE(f.empty());
    const size_t image_paragraphs = 63;            // 1000 bytes rounded up
    const size_t load = 32 + 63 * 16 + 3000;       // header + image + viewer
    EXPECT_EQ(f[0], 'M');
    EXPECT_EQ(f[1], 'Z');
    EXPECT_EQ(word_at(f, 0x02), load % 512);
    EXPECT_EQ(word_at(f, 0x04), (load + 511) / 512);  // pages: the trailer is not loaded
    EXPECT_EQ(word_at(f, 0x06), 0);                   // no relocations
    EXPECT_EQ(word_at(f, 0x08), 2);                   // header paragraphs
    EXPECT_EQ(word_at(f, 0x0a), 0x1000 - 188);        // rest of the 64 KiB segment
    EXPECT_EQ(word_at(f, 0x0c), word_at(f, 0x0a));    // DOS keeps the remaining memory
    EXPECT_EQ(word_at(f, 0x0e), image_paragraphs);    // SS
    EXPECT_EQ(word_at(f, 0x10), 0xfff0);              // SP
    EXPECT_EQ(word_at(f, 0x14), 0);                   // IP
    EXPECT_EQ(word_at(f, 0x16), image_paragraphs);    // CS
    EXPECT_EQ(f.size(), load + 77);
    EXPECT_TRUE(std::equal(in.image.begin(), in.image.end(), f.begin() + 32));
    EXPECT_TRUE(std::all_of(f.begin() + 32 + 1000, f.begin() + 32 + 1008, [](uint8_t b) { return b == 0; }));
    // CS is 63 paragraphs past the load start, so the viewer's first byte must sit exactly there,
    // at file offset 32 + 1008.
    EXPECT_EQ(f[32 + 1008], in.viewer[0]);
}

TEST(ExeFile, WriterSetsAndClearsTheIdlePulseByte)
{
    exe::ExeParts in = parts_of(64, 200, 0, false);
    in.viewer = fake_viewer(200, 40, 1);   // a binary whose flag is already set
    Bytes off = exe::write_exe(in);
    in.idle_pulse = true;
    Bytes on = exe::write_exe(in);
    // Header, then the image of 64 bytes, which needs no padding, then the record at 40 in the
    // viewer.
    const size_t flag = 32 + 64 + 40 + exe::idle_pulse_offset;
    EXPECT_EQ(off[flag], 0);
    EXPECT_EQ(on[flag], 1);
    // Evening out the flag lets one comparison cover every other byte of the two files.
    off[flag] = 1;
    EXPECT_EQ(off, on) << "only the flag byte differs";
}

TEST(ExeFile, WriterRejectsPartsThatDoNotFit)
{
    struct Case {
        const char* what;
        exe::ExeParts parts;
    };
    // Each case changes a fresh set of parts that is otherwise in order, so the refusal comes from
    // that change alone.
    auto with = [](auto change) {
        exe::ExeParts p = parts_of(64, 256, 0, false);
        change(p);
        return p;
    };
    Bytes two_records = fake_viewer(256, 10);
    std::memcpy(two_records.data() + 100, exe::options_signature, 8);
    const Case cases[] = {
        {"image shorter than its header", with([](auto& p) { p.image.resize(3); })},
        {"empty viewer", with([](auto& p) { p.viewer.clear(); })},
        {"viewer over its stack top", with([](auto& p) { p.viewer = fake_viewer(exe::stack_top + 1, 10); })},
        {"no options record", with([](auto& p) { p.viewer = pattern(256, 7); })},
        {"two options records", with([&](auto& p) { p.viewer = two_records; })},
        {"record cut short", with([](auto& p) { p.viewer = fake_viewer(256, 256 - 15); })},
        {"image beyond the first MiB", with([](auto& p) { p.image.resize(exe::max_image_bytes + 1); })},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(exe::write_exe(c.parts, &error).empty()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // The other side of the limit: one byte more is refused above, exactly max_image_bytes is
    // accepted.
    exe::ExeParts largest = parts_of(exe::max_image_bytes, 256, 0, false);
    EXPECT_FALSE(exe::write_exe(largest).empty());
}

TEST(ExeFile, ReaderRejectsTruncatedFilesAndAcceptsShorterTrailers)
{
    Bytes f = exe::write_exe(parts_of(300, 500, 20, true));
    // The load part is 32 + 304 + 500 = 836 bytes of an 856-byte file. A cut at 835 must fail, one
    // at 836 gives an empty trailer, and one at 855 a trailer of 19 bytes.
    const size_t load = f.size() - 20;
    for (size_t n = 0; n < f.size(); ++n) {
        Bytes cut(f.begin(), f.begin() + ptrdiff_t(n));
        std::string error;
        auto parts = exe::read_exe(cut, &error);
        if (n < load) {
            EXPECT_FALSE(parts) << "cut to " << n;
            EXPECT_FALSE(error.empty());
        } else {
            ASSERT_TRUE(parts) << "cut to " << n << ": " << error;
            EXPECT_EQ(parts->trailer.size(), n - load);
        }
    }
}

TEST(ExeFile, ReaderRejectsHeadersItDidNotWrite)
{
    // The unchanged header says 2 pages, 2 header paragraphs, and CS and SS both 19 (304 / 16).
    // The load image after the header is 804 bytes, so the value 33h, 51 paragraphs or 816 bytes,
    // leaves no room for a viewer.
    const Bytes good = exe::write_exe(parts_of(300, 500, 0, false));
    struct Case {
        const char* what;
        size_t at;
        uint16_t value;
    };
    const Case cases[] = {
        {"magic", 0x00, 0x4d5a},               // "ZM"
        {"last page bytes >= 512", 0x02, 512},
        {"no pages", 0x04, 0},
        {"more pages than the file", 0x04, 3},
        {"relocations", 0x06, 1},
        {"header shorter than its fields", 0x08, 1},
        {"header longer than the load image", 0x08, 0x100},
        {"CS differs from SS", 0x16, 3},
        {"IP not at the segment start", 0x14, 2},
        {"CS at the load end: no viewer", 0x0e, 0x33},  // with CS below
        {"CS before the image header", 0x0e, 0},        // with CS below
    };
    for (const Case& c : cases) {
        Bytes f = good;
        set_word(f, c.at, c.value);
        // SS and CS must move together here; otherwise the file would be refused for CS differing
        // from SS and the position itself would go untested.
        if (c.at == 0x0e)
            set_word(f, 0x16, c.value);
        std::string error;
        EXPECT_FALSE(exe::read_exe(f, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    Bytes no_record = good;
    // Header, padded image, then the record's place in the viewer. Flipping the first signature
    // byte leaves no record to find, though the header is still valid.
    const size_t record = 32 + 304 + record_in(500);
    no_record[record] ^= 0xff;
    EXPECT_FALSE(exe::read_exe(no_record));
}

// Arbitrary bytes and damaged headers: never a crash or an out-of-bounds
// read (the sanitizers watch), and what is accepted adds up to the file.
TEST(ExeFile, ReaderSurvivesGarbage)
{
    // The fixed seed gives the same files on each run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    const Bytes good = exe::write_exe(parts_of(300, 500, 9, false));
    for (int round = 0; round < 3000; ++round) {
        Bytes f;
        // Odd rounds are random bytes, every second one starting with MZ when long enough to get
        // past the magic check. Even rounds overwrite up to three header bytes of a valid file.
        if (round % 2) {
            f.resize(rng() % 700);
            for (auto& b : f)
                b = uint8_t(rng());
            if (f.size() >= 2 && round % 4 == 1) {
                f[0] = 'M';
                f[1] = 'Z';
            }
        } else {
            f = good;
            for (int i = 0; i < 3; ++i)
                f[rng() % 32] = uint8_t(rng());
        }
        auto parts = exe::read_exe(f);
        if (parts) {
            // Taken from the file, not assumed to be 32: a damaged header may name another size
            // and still be accepted. word_at is in range here because read_exe has accepted the
            // header.
            size_t header = size_t(word_at(f, 0x08)) * 16;
            EXPECT_EQ(header + parts->image.size() + parts->viewer.size() + parts->trailer.size(), f.size());
            EXPECT_EQ(parts->image.size(), size_t(word_at(f, 0x16)) * 16);
        }
    }
}

#ifdef QUIRE_HAVE_SMOKE_BINARY
// The real-mode toolchain keeps one options record in the binary, and the
// writer finds it there.
TEST(ExeFile, RealModeBinaryCarriesOneOptionsRecord)
{
    // The viewer comes from the linked binary instead of fake_viewer, so this is where a toolchain
    // that drops or doubles the record shows up. The image is larger than 64 KiB, which puts the
    // viewer in a segment well past the first.
    exe::ExeParts in;
    in.viewer.assign(quire_smoke_binary, quire_smoke_binary + quire_smoke_binary_size);
    in.image = pattern(70000, 5);
    in.idle_pulse = true;
    std::string error;
    ASSERT_TRUE(exe::find_build_options(in.viewer, &error)) << error;
    auto out = exe::read_exe(exe::write_exe(in), &error);
    ASSERT_TRUE(out) << error;
    EXPECT_TRUE(out->idle_pulse);
    EXPECT_EQ(out->viewer.size(), in.viewer.size());
}
#endif

}  // namespace
