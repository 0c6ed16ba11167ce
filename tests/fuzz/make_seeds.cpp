// Writes the seed corpora of the fuzz targets into DIR/viewer, DIR/pack and
// DIR/readers: documents packed from small sources, and hand-made images
// that break each bound of the image format. The committed seeds were made
// with `make-fuzz-seeds tests/fuzz/seeds`.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/checks.hpp"
#include "tests/fuzz/support.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "tools/font/font.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/pack/pack.hpp"
#include "tools/trailer/record.hpp"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Creates the directory first, so a caller can name a corpus that does not exist yet.
void put(const fs::path& dir, const std::string& name, const Bytes& data) {
    fs::create_directories(dir);
    fuzz::write_bytes((dir / name).string(), data.data(), data.size());
}

// Sources with every kind of markup the viewer knows.
const char* const sources[][2] = {
    {"plain", "first line\nsecond line\n\nlast\n"},
    {"markup",
     "~b1~tfcolours~s ~uunder~u \\~ tilde \\ backslash ~x ~r swapped\n"
     "~q1anchor one ~k1 ~k2 jump\t tab\x1a sub\n"
     "~l1wide 大字 ~l0 ~an no auto ~ac auto\n"
     "~c3 only PgUp here\n~q2anchor two ~ca ~k1\n"
     "中文，标点。漢字かなカナ\n"},
    {"locks", "~c0 a\n~c1 b\n~c2 c ~k3\n~q3 d ~c4\n~c5 e\n~c6 f\n~c7 g\n"},
    {"wrap", "a long line that goes on and on and on and on and on and on and on and on and on and on "
             "and on, with 中文 in it as well, and a tab\there\n"},
    {"crlf", "one\r\ntwo\r\n\r\nthree"},
    {"bom", "\xEF\xBB\xBFwith a byte order mark\n"},
    {"bad-utf8", "bad \xC3\x28 byte\n"},
    {"control", "nul \x01 here\n"},
    {"empty", ""},
    {"scripts", "\xD0\xBA" "\xD0\xB0" "\xD1\x82" "\xD0\xB0" "\xD0\xBB" "\xD0\xBE" "\xD0\xB3" " f\xC3\xBC" "r w\xC3\xA4" "chst \xCE\x95" "\xCE\xBB" "\xCE\xBB" "\xCE\xB7" "\xCE\xBD" "\xCE\xB9" "\xCE\xBA" "\xCE\xAC" " ~t4\xD0\xB4" "\xD0\xB8" "\xD0\xBC" "~t7 x \xC3\xA9" "\xE4\xB8\xAD" "\xC3\xA9" "\t\xD0\x91" "\n- a list item long enough to wrap onto the next line so that its continuation is indented under the text\n"},
    {"bidi", "\xD7\xA9" "\xD7\x9C" "\xD7\x95" "\xD7\x9D" " ~t4\xD7\xA2" "\xD7\x95" "\xD7\x9C" "\xD7\x9D" "~t7 and \xD8\xB3" "\xD9\x84" "\xD8\xA7" "\xD9\x85" " \xD8\xB9" "\xD9\x84" "\xD9\x8A" "\xD9\x83" "\xD9\x85" " 123 (x) u~ \\~q\n"},
    // Code points that libraries keep for themselves (U+FFFF itself is in
    // the dictionary): noncharacters, a byte order mark inside the text.
    {"nonchar", "a\xEF\xBF\xBE" "b \xEF\xB7\x90 \xEF\xB7\xAF \xF0\x9F\xBF\xBE \xF4\x8F\xBF\xBE mid\xEF\xBB\xBFtext "
                "and words enough to wrap: word word word word word word word word word word word word word word\n"},
    {"compose", "cafe\xCC\x81" " q\xCC\x81" " Tie\xCC\x82" "\xCC\x81" "ng \xE0\xB8\x81" "\xE0\xB9\x88" "\xE0\xB8\xB2" " a\xE2\x80\x8D" "b\xEF\xB8\x8F" "\xC2\xAD" "\xEF\xBB\xBF" " \xF0\x9F\x98\x80" "\xE2\x80\x8D" "\xF0\x9F\x98\x80" " \xF0\xA1\xB5\x93" " \xF4\x8F\xBF\xBD" "\n"},
};

// A document that spans several pages with anchors and hot keys on each.
std::string long_source() {
    // The line number drives all the markup, so the text is the same on each run and the seeds can
    // be reproduced.
    std::string s;
    for (int i = 0; i < 120; ++i) {
        s += "line " + std::to_string(i);
        if (i % 17 == 0) s += " ~q" + std::string(1, char('a' + i / 17));
        if (i % 13 == 0) s += " ~k" + std::string(1, char('a' + i / 23));
        if (i % 31 == 5) s += " ~c" + std::string(1, char('0' + i % 8));
        s += " 文字 ~uu~u ~b2~t0x\n";
    }
    return s;
}

// An image put together byte by byte: header, text, fill, glyphs.
Bytes raw_image(uint16_t table_paragraph, uint16_t lines, const Bytes& text, size_t glyphs) {
    // Both header words are stored low byte first. The table paragraph is written as given and not
    // checked against where the glyphs land, which lets a caller build a header that lies. For a
    // true one, pass the size of header and text rounded up to 16 and divided by 16: 10 bytes of
    // text make 14, filled to 16, so paragraph 1.
    Bytes out{uint8_t(table_paragraph), uint8_t(table_paragraph >> 8), uint8_t(lines), uint8_t(lines >> 8)};
    out.insert(out.end(), text.begin(), text.end());
    while (out.size() % 16) out.push_back(0);
    // Each glyph takes 32 bytes counting up from seven times its number, so neighbours differ:
    // glyph 1 holds 07h to 26h.
    for (size_t g = 0; g < glyphs; ++g)
        for (int i = 0; i < 32; ++i) out.push_back(uint8_t(g * 7 + i));
    return out;
}

// The 00h ends the text. It is added here and not in raw_image, so that a caller can also pass a
// text without one.
Bytes text_with_nul(const std::string& s) {
    Bytes b = bytes_of(s);
    b.push_back(0);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-fuzz-seeds DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    quire::WideFont font;
    std::string error;
    // Loaded before anything is written, because packing needs it; a failure here leaves DIR
    // untouched.
    if (!quire::load_hex_font(quire::default_font_path(), font, error)) {
        std::fprintf(stderr, "make-fuzz-seeds: %s\n", error.c_str());
        return 1;
    }
    // Stays empty when the built-in viewer has no bytes, and the EXE seeds further down are then
    // skipped.
    Bytes viewer(quire_viewer_binary, quire_viewer_binary + quire_viewer_binary_size);

    std::vector<std::pair<std::string, Bytes>> images;
    auto pack = [&](const std::string& name, const std::string& source) {
        // The source is stored before packing is tried, so one that `pack` rejects still becomes a
        // pack seed. It just adds no image, and so no viewer or readers seeds.
        put(dir / "pack", name + ".txt", bytes_of(source));
        quire::Packed packed;
        quire::Diagnostics diag;
        if (quire::pack_source("doc.txt", bytes_of(source), {}, font, packed, diag))
            images.emplace_back(name, packed.image);
    };
    for (const auto& s : sources) pack(s[0], s[1]);
    pack("long", long_source());
    // The pack check reads a source whose length leaves 5 divided by 13 as Markdown.
    std::string markdown =
        "# Title\n\nSome *words* and **more**, `code`, ~~gone~~, [a link](http://x.org/) and <http://y.org>.\n\n"
        "- item\n  - [ ] task\n1. one\n\n> quoted\n> > twice\n\n| a | b \\| c |\n|:--|--:|\n| 1 | 2 |\n\n"
        "```\ncode ~ \\\n```\n\n<b>html</b> &copy;\n\n---\n";
    while (markdown.size() % 13 != 5) markdown += "\n";
    // Stored directly and not through the lambda, so the Markdown document is a seed for the pack
    // check alone.
    put(dir / "pack", "markdown.txt", bytes_of(markdown));

    // Images that break the bounds the viewer is given: it must still stay
    // inside the image and its own blocks. (The empty image is in
    // regressions/viewer/.)
    const Bytes unterminated = bytes_of("text that runs to the end\r\nwith no terminator");
    // In most entries one header word or one stretch of text is at odds with the rest.
    // bad-line-count-low announces 1 line for a text of six, bad-line-count-max announces 65535
    // for a single x, and bad-table-past-end puts the glyph table at paragraph FFFFh, far behind
    // the last byte.
    std::vector<std::pair<std::string, Bytes>> bad = {
        {"bad-header-only", {0x01, 0x00, 0x05, 0x00}},
        {"bad-no-terminator", raw_image(0, 2, unterminated, 0)},
        {"bad-table-past-end", raw_image(0xFFFF, 3, text_with_nul("a\r\nb\r\nc"), 1)},
        {"bad-line-count-max", raw_image(1, 0xFFFF, text_with_nul("x"), 17)},
        {"bad-line-count-low", raw_image(4, 1, text_with_nul("a\r\nb\r\nc\r\nd\r\ne\r\nf"), 17)},
        {"bad-lone-breaks", raw_image(3, 9, text_with_nul("a\rb\nc\r\rd\n\ne ~q"), 17)},
        {"bad-lead-at-end", raw_image(2, 1, text_with_nul("lead at the end \xB0"), 17)},
        {"bad-markup-at-end", raw_image(2, 2, text_with_nul("~k\r\n~q"), 17)},
        {"bad-low-trail", raw_image(2, 1, text_with_nul("\xA1\x41\xFF\x0D\xB3"), 17)},
        {"bad-glyph-past-table", raw_image(1, 1, text_with_nul("\xFF\xFF\xFE\xFE"), 2)},
        {"bad-wide-line", raw_image(20, 1, Bytes(300, 'w'), 17)},
        {"bad-tabs", raw_image(3, 1, text_with_nul("\t\t\t\t\t\t\t\t\t\t\t\t\t\tx"), 17)},
    };
    {
        std::string many;
        // 70 hot keys of 3 bytes make 210 bytes on one line; after Z the letters start again at A.
        for (int i = 0; i < 70; ++i) many += "~k" + std::string(1, char('A' + i % 26));
        // The table position is true here: 4 + 210 + 1 is 215, rounded up to 224, which is
        // paragraph 14.
        bad.push_back({"bad-many-hot-keys", raw_image(uint16_t((4 + many.size() + 1 + 15) / 16), 1,
                                                     text_with_nul(many), 17)});
    }
    {
        // Text and table past the first 64 KiB.
        std::string big;
        while (big.size() < 66000) big += "~q" + std::string(1, char('a' + big.size() % 26)) + "line \xA1\xB2\r\n";
        // Each round adds 12 bytes, so the text has 5500 lines in 66000 bytes, and the header's
        // 9000 lines are more than it holds.
        Bytes text = text_with_nul(big);
        bad.push_back({"big-image", raw_image(uint16_t((4 + text.size() + 15) / 16), 9000, text, 18)});
    }

    // Written in the byte form that key_code decodes. viewer_input stores the count as it is and
    // check_viewer takes it modulo max_keys + 1, so a list longer than 24 would move the point
    // where the image starts.
    const std::vector<uint8_t> keys_nav = {0xF5, 0xF5, 0xF3, 0xF1, 0xF2, 0xF0, 0xF4, 'a', '1', 0xF7, 0xF6};
    const std::vector<uint8_t> keys_hot = {'1', '2', 'a', 'b', 'c', 0xF5, 'd', 0xF0, 0xF6};
    // Shared by both loops below, so the settings of the bad images depend on how many sources
    // packed.
    int n = 0;
    for (const auto& [name, image] : images) {
        put(dir / "viewer", name + "-vga", fuzz::viewer_input(0x03, keys_nav, image));
        put(dir / "viewer", name + "-herc", fuzz::viewer_input(0x00 | 4, keys_hot, image));
        put(dir / "viewer", name + "-cga-pulse", fuzz::viewer_input(0x01 | 8, keys_nav, image));
        // Bit 4 starves the heap and bits 5 and 6 choose how far, in turn from image to image.
        // With n at 1 the byte is 32h, which check_viewer turns into a heap of 16 bytes.
        put(dir / "viewer", name + "-ega-heap", fuzz::viewer_input(0x02 | 0x10 | (n++ % 4) << 5, keys_hot, image));
        put(dir / "readers", name + ".img", image);
    }
    for (const auto& [name, image] : bad) {
        // The low four bits walk through adapter, status line and pulse: 13 is adapter 1 with the
        // status line hidden and the pulse on. Bit 4 stays clear, so these images run with the
        // normal heap.
        put(dir / "viewer", name, fuzz::viewer_input(uint8_t(n++ & 0x0F), keys_nav, image));
        // Keeps big-image out of the readers corpus; the other bad images are well below the
        // limit.
        if (image.size() < 4096) put(dir / "readers", name + ".img", image);
    }

    // EXEs, and EXEs damaged in the ways a reader must survive.
    if (!viewer.empty() && !images.empty()) {
        exe::ExeParts parts;
        // Entries exist just for sources that packed, so index 1 is the markup document as long as
        // plain and markup both pack. The trailer below carries the source of that same document,
        // so the two indices must change together.
        parts.image = images[1].second;
        parts.viewer = viewer;
        parts.trailer = quire::encode_trailer({bytes_of(sources[1][1]), "labels=en\nwrap=1\npulse=0\nfont=" +
                                                                         std::string(quire::default_font_path()) + "\n"});
        Bytes exe = exe::write_exe(parts);
        put(dir / "readers", "markup.exe", exe);
        // The header is whole but describes a file twice as long as what follows.
        Bytes cut(exe.begin(), exe.begin() + long(exe.size() / 2));
        put(dir / "readers", "cut.exe", cut);
        Bytes header(exe.begin(), exe.begin() + 32);
        put(dir / "readers", "header.exe", header);
        Bytes bad_trailer = exe;
        // Starts from a fresh copy, so this one byte is the sole difference from markup.exe; XOR
        // with a nonzero value is sure to change it.
        bad_trailer[bad_trailer.size() - 5] ^= 0x55;
        put(dir / "readers", "bad-trailer.exe", bad_trailer);
        Bytes bad_cs = exe;
        // The field counts paragraphs, so flipping 40h moves the entry segment by 1024 bytes.
        bad_cs[0x16] ^= 0x40;   // relative CS: the end of the image
        put(dir / "readers", "bad-cs.exe", bad_cs);
        // Changes the parts only after markup.exe and its damaged copies are made. pulse.exe has
        // the same image and viewer, with the pulse on and no trailer.
        parts.trailer.clear();
        parts.idle_pulse = true;
        put(dir / "readers", "pulse.exe", exe::write_exe(parts));
        // An EXE as pack writes it, whose kept source check and unpack pack
        // again: one with noncharacters.
        const std::string source = (dir / "nonchar-source.txt").string(), out = (dir / "nonchar.exe").string();
        for (const auto& s : sources)
            if (std::string(s[0]) == "nonchar") put(dir, "nonchar-source.txt", bytes_of(s[1]));
        // Goes through the command itself, which works on paths, so source and output sit in DIR
        // for a moment. If packing fails there is no seed and the run goes on.
        if (fuzz::run_command("pack", {source, "-o", out}) == 0) put(dir / "readers", "nonchar.exe", fuzz::read_bytes(out));
        fs::remove(source);
        // Removing a file that was never written is no error, so this also holds after a failed
        // pack.
        fs::remove(out);
    }
    return 0;
}
