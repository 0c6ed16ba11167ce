/*
 * Packs a source and its options text into one checksummed block of bytes, and unpacks such a
 * block again. The head holds little-endian numbers at fixed offsets, followed by the options and
 * then the deflated source. igzip does the deflating and zlib the inflating, which works because
 * both use the zlib stream format. Decoding goes from cheap checks to costly ones: the declared
 * sizes are tested against the bytes present and against limits before memory is set aside for the
 * source.
 */
#include "tools/trailer/record.hpp"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <new>

#include <cstring>

#include "tools/io/checksum.hpp"
#include "tools/io/diagnostics.hpp"
#include "tools/io/files.hpp"

namespace quire {

namespace {

constexpr char trailer_magic[8] = {'Q', 'U', 'I', 'R', 'E', 'S', 'R', 'C'};
// 28 bytes: the magic and five numbers. Version 2 adds a sixth, the options CRC, for 32.
constexpr size_t trailer_head_v1 = 8 + 4 * 5;
constexpr size_t trailer_head = 8 + 4 * 6;
constexpr uint32_t max_options_bytes = 1u << 20;
// Deflate gives at most 1,032 bytes for each it takes (plus its framing).
constexpr uint64_t max_inflation = 1032;

// Lowest byte first whatever the machine: 0x01020304 is stored as 04 03 02 01.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}

// Does no bounds check; the caller must know that four bytes are there.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint32_t crc_of(const uint8_t* p, size_t n) { return crc32_of(p, n); }

// The source is deflated by igzip at its level 3 into a zlib stream, which
// zlib inflates as it would its own: against zlib's level 6 it is 18 times
// faster on Chinese text for 6 % more bytes (docs/performance.md).
constexpr uint32_t trailer_deflate_level = 3;

}  // namespace

std::vector<uint8_t> igzip_deflated(const std::vector<uint8_t>& source, uint32_t level) {
    // Sized for level 3 and used by igzip as working memory, so it must live until the last
    // isal_deflate call.
    std::vector<uint8_t> level_buffer(ISAL_DEF_LVL3_DEFAULT);
    // compressBound is zlib's estimate for its own output, not a promise about igzip's, hence the
    // growing loop below.
    std::vector<uint8_t> packed(compressBound(uLong(source.size())));
    isal_zstream s;
    isal_deflate_init(&s);
    s.next_in = const_cast<uint8_t*>(source.data());
    s.avail_in = uint32_t(source.size());
    s.level = level;
    s.level_buf = level_buffer.data();
    s.level_buf_size = uint32_t(level_buffer.size());
    // All the input is handed over at once; without this mark the stream would not be finished.
    s.end_of_stream = 1;
    s.flush = NO_FLUSH;
    s.gzip_flag = IGZIP_ZLIB;
    for (;;) {
        // Worked out afresh on each pass: resize may have moved the buffer, and total_out is where
        // the output so far ends.
        s.next_out = packed.data() + s.total_out;
        s.avail_out = uint32_t(packed.size() - s.total_out);
        // Its only failures are wrong parameters, which these are not for levels 0 to 3.
        if (isal_deflate(&s) != COMP_OK) throw std::bad_alloc();
        // COMP_OK is also returned when the output space runs out, so only the end state shows
        // that the stream is complete.
        if (s.internal_state.state == ZSTATE_END) break;
        packed.resize(packed.size() * 2);
    }
    packed.resize(s.total_out);
    return packed;
}

// magic, version 2, source size, deflated size, CRC-32 of the source,
// options size, CRC-32 of the options; the options text; the source,
// deflated. Version 1 had no options CRC.
std::vector<uint8_t> encode_trailer(const Trailer& t) {
    // Deflated before the head is written, because the head states the deflated size.
    const std::vector<uint8_t> packed = igzip_deflated(t.source, trailer_deflate_level);
    std::vector<uint8_t> b(trailer_magic, trailer_magic + 8);
    put32(b, 2);
    put32(b, uint32_t(t.source.size()));
    put32(b, uint32_t(packed.size()));
    put32(b, crc_of(t.source.data(), t.source.size()));
    put32(b, uint32_t(t.options.size()));
    put32(b, crc_of(reinterpret_cast<const uint8_t*>(t.options.data()), t.options.size()));
    b.insert(b.end(), t.options.begin(), t.options.end());
    b.insert(b.end(), packed.begin(), packed.end());
    return b;
}

bool decode_trailer(const std::vector<uint8_t>& b, Trailer& t, std::string& error) {
    // The shorter head is the least either version needs, and enough to read the version number.
    if (b.size() < trailer_head_v1 || std::memcmp(b.data(), trailer_magic, 8) != 0) {
        error = "no source trailer";
        return false;
    }
    const uint32_t version = get32(b, 8);
    if (version != 1 && version != 2) {
        error = "source trailer of an unknown version (" + std::to_string(version) + ")";
        return false;
    }
    const size_t head = version == 1 ? trailer_head_v1 : trailer_head;
    if (b.size() < head) {
        error = "the source trailer is cut short";
        return false;
    }
    // The last of these ends at byte 27, within the head of both versions.
    const uint32_t size = get32(b, 12), packed = get32(b, 16), crc = get32(b, 20), osize = get32(b, 24);
    // Added in 64 bits, since the declared sizes could wrap a 32-bit sum and pass the length
    // checks.
    const uint64_t end = uint64_t(head) + osize + packed;
    if (end > b.size()) {
        error = "the source trailer is cut short (it declares " + grouped(long(end)) + " bytes, " +
                grouped(long(b.size())) + " are there)";
        return false;
    }
    if (end < b.size()) {
        error = grouped(long(b.size() - end)) + " bytes follow the source trailer";
        return false;
    }
    if (osize > max_options_bytes) {
        error = "the source trailer's options block is " + grouped(osize) + " bytes, more than any pack writes";
        return false;
    }
    // Comes before the resize, so that a few bytes cannot ask for a huge buffer: 100 deflated
    // bytes may declare at most 103,264.
    if (size > max_source_bytes || uint64_t(size) > uint64_t(packed) * max_inflation + 64) {
        error = "the source trailer declares a source of " + grouped(size) + " bytes from " + grouped(packed) +
                " deflated ones, more than " +
                (size > max_source_bytes ? "a source may have" : "deflate can give");
        return false;
    }
    const uint8_t* options = b.data() + head;
    // In version 1 the options text starts at offset 28, so there is no CRC to read there.
    if (version >= 2 && crc_of(options, osize) != get32(b, 28)) {
        error = "the source trailer's options block is damaged (its CRC-32 does not match)";
        return false;
    }
    t.version = version;
    t.options.assign(reinterpret_cast<const char*>(options), osize);
    t.source.resize(size);
    uLongf out_size = size;
    // out_size goes in as the room available and comes back as the bytes produced; a stream that
    // ends early can still give Z_OK, so the size is compared too.
    if (uncompress(t.source.data(), &out_size, options + osize, packed) != Z_OK || out_size != size ||
        crc_of(t.source.data(), size) != crc) {
        error = "the source trailer is damaged";
        // Only the source is cleared: the version and options set above stay in the result after
        // this failure.
        t.source.clear();
        return false;
    }
    return true;
}

}  // namespace quire
