/*
 * Writes and reads the document image: a 4-byte header, the text with its closing 00h, zero fill
 * up to a paragraph, then 32-byte glyphs. build_image lays these out, and read_layout finds them
 * again by running the shared text scan; check_image and decode_text both start from the layout it
 * returns. check_image then walks the lines a second time as they are drawn, while decode_text
 * turns them back into UTF-8. The size functions work out from the same arithmetic how much DOS
 * memory an image will take.
 */
#include "tools/image/image_bytes.hpp"

#include <cstdio>
#include <limits>

#include "format/markup.hpp"
#include "format/scan.hpp"

#include "tools/source/source.hpp"

namespace quire {

// Has to agree with what build_image produces. For 100 text bytes and 17 glyphs: 4 + 100 + 1 =
// 105, rounded up to 112, plus 544 for the glyphs gives 656.
size_t image_size_for(size_t text_bytes, size_t glyph_count) {
    const size_t text_end = format::header_bytes + text_bytes + 1;   // the 00h included
    return (text_end + format::paragraph_bytes - 1) / format::paragraph_bytes * format::paragraph_bytes +
           format::glyph_bytes * glyph_count;
}

// The line table has one entry more than there are lines.
long tables_size(long line_count) { return anchor_table_size + format::line_entry_bytes * (line_count + 1); }

long memory_needed(size_t image_size, long line_count) {
    return psp_size + long(image_size) + viewer_segment + tables_size(line_count);
}

// Only words the message; the caller decides whether memory falls short. The PSP is part of the
// total but not listed, so the three amounts add up to less than the sum named.
std::string memory_shortfall(size_t image_size, long line_count) {
    std::string s = "the program needs " + grouped(memory_needed(image_size, line_count));
    s += " bytes of conventional memory (image " + grouped(long(image_size));
    s += ", viewer " + grouped(viewer_segment);
    s += ", tables " + grouped(tables_size(line_count));
    s += "), more than the " + grouped(memory_available()) + " left by DOS";
    return s;
}

std::string memory_report(long need) {
    std::vector<long> held, not_held;
    // Sorts each PC size by whether `need` fits once the share for DOS is taken off; an exact fit
    // counts as held.
    for (long kib : period_pc_kib) (need <= kib * 1024 - period_dos_reserve ? held : not_held).push_back(kib);
    auto sizes = [](const std::vector<long>& list) {
        std::string out;
        // Joins with commas and a final "or": 256, 512 and 640 become "256, 512 or 640 KB".
        for (size_t i = 0; i < list.size(); ++i)
            out += (i == 0 ? "" : i + 1 == list.size() ? " or " : ", ") + std::to_string(list[i]);
        return out + " KB";
    };
    std::string report = "needs " + grouped(need) + " bytes of conventional memory: ";
    if (held.empty()) report += "no PC of " + sizes(not_held) + " holds it";
    else if (not_held.empty()) report += "a PC of " + sizes(held) + " holds it";
    else report += "a PC of " + sizes(held) + " holds it, one of " + sizes(not_held) + " does not";
    return report + " (70 KB kept for DOS and its drivers)";
}

uint16_t glyph_code(int glyph) { return format::glyph_code(uint16_t(glyph)); }

// Lead bytes A1h-FFh give -161 to 9024: the wrapped index read back signed.
int code_glyph(uint8_t lead, uint8_t trail) { return int16_t(format::glyph_index(lead, trail)); }

// The text must already be in the image's own codes, and `line_count` is stored as given, not
// checked against it. The glyph table's paragraph number has to fit the 16-bit header word.
std::vector<uint8_t> build_image(const std::string& text, uint16_t line_count, const std::vector<Glyph>& glyphs) {
    // The header starts as zeros and is filled in below, once the padded length tells where the
    // glyph table begins.
    std::vector<uint8_t> image(format::header_bytes);
    image.insert(image.end(), text.begin(), text.end());
    image.push_back(0);
    while (image.size() % format::paragraph_bytes) image.push_back(0);
    // A text of 100 bytes pads to 112, so the table is at paragraph 7 and the header begins 07h
    // 00h.
    uint16_t paragraph = uint16_t(image.size() / format::paragraph_bytes);
    image[0] = uint8_t(paragraph);
    image[1] = uint8_t(paragraph >> 8);
    image[2] = uint8_t(line_count);
    image[3] = uint8_t(line_count >> 8);
    for (const Glyph& g : glyphs) image.insert(image.end(), g.begin(), g.end());
    return image;
}

namespace {

// The scan's lines and anchors, by offset into the image.
struct LayoutLines {
    ImageLayout& layout;
    size_t capacity;
    // False tells the scan that the table has no room for the line; nothing is stored then.
    bool line_start(uint32_t offset) {
        if (layout.line_starts.size() == capacity) return false;
        layout.line_starts.push_back(offset);
        return true;
    }
    // An anchor belongs to the line started last, so line_starts must not be empty. When a byte is
    // used twice the later line replaces the earlier.
    void anchor(uint8_t byte) { layout.anchors[byte] = int16_t(layout.line_starts.size() - 1); }
};

}  // namespace

// Never fails outright: what could not be found keeps its initial value, and callers test for
// that. An image shorter than its header comes back without lines, unless it is read as the viewer
// would, where the absent bytes count as 0.
ImageLayout read_layout(const std::vector<uint8_t>& image, Reading reading) {
    ImageLayout l;
    l.anchors.fill(format::no_anchor);
    const bool as_viewer = reading == Reading::as_viewer;
    if (image.size() < format::header_bytes && !as_viewer) return l;
    // The viewer reads the image as DOS loads it, up to the paragraph its
    // own segment starts at; the bytes past the file read as 0.
    size_t end = as_viewer ? (image.size() + format::paragraph_bytes - 1) / format::paragraph_bytes *
                                 format::paragraph_bytes
                           : image.size();
    auto read = [&](uint32_t k) -> uint8_t { return k < image.size() ? image[k] : 0; };
    l.glyph_table_paragraph = uint16_t(read(0) | read(1) << 8);
    l.line_count = uint16_t(read(2) | read(3) << 8);
    size_t table = size_t(l.glyph_table_paragraph) * format::paragraph_bytes;
    // A partial glyph at the end is dropped by the division; check_image reports it from the
    // remainder. A table past the end leaves the count alone.
    if (table <= image.size()) l.glyph_count = (image.size() - table) / format::glyph_bytes;

    // The viewer's table is sized from the header's line count, so its reading stops taking lines
    // there. The other reading is unbounded, which lets check_image compare the lines found with
    // the number declared.
    LayoutLines lines{l, as_viewer ? format::line_capacity(l.line_count) : std::numeric_limits<size_t>::max()};
    // The first line has no break before it, so it is entered by hand; the scan's anchors rely on
    // it being there.
    l.line_starts.push_back(format::text_offset);
    format::TextExtent text = format::scan_text(read, format::text_offset, uint32_t(end), lines);
    l.text_limit = text.limit;
    // The limit lies one past the terminator. Without one text_end stays 0, which cannot be a real
    // position because the header is there.
    if (text.terminated) l.text_end = text.limit - 1;
    return l;
}

namespace {

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02Xh", v);
    return b;
}

// No "h" suffix, as it prints double-byte codes as a pair, such as A1A1.
std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

}  // namespace

// Checks the structure first, then each line as drawn, and goes on after a fault so that one run
// shows as many as it can. Faults of the whole image are reported at 0, 0, the others at a line
// and byte column from 1. `as_warnings` softens what goes through `report`; the direct
// diag.warning calls are warnings either way.
void check_image(const std::vector<uint8_t>& image, const std::string& file, Diagnostics& diag, bool as_warnings) {
    auto report = [&](int line, int col, const std::string& msg) {
        if (as_warnings) diag.warning(file, line, col, msg);
        else diag.error(file, line, col, msg);
    };
    if (image.size() < format::header_bytes) {
        report(0, 0, "the image has " + std::to_string(image.size()) + " bytes, fewer than its 4-byte header");
        return;
    }
    ImageLayout l = read_layout(image);
    size_t table = size_t(l.glyph_table_paragraph) * format::paragraph_bytes;
    // The terminator is tested first, since the table's place can only be judged against a known
    // text end.
    if (l.text_end == 0) {
        report(0, 0, "the text has no terminating 00h before the end of the image");
    } else if (table <= l.text_end) {
        report(0, 0, "the glyph table (header word 0: paragraph " + std::to_string(l.glyph_table_paragraph) +
                         ", offset " + std::to_string(table) + ") does not lie behind the text's terminator at offset " +
                         std::to_string(l.text_end));
    } else {
        // The second bound matters when the table is said to start past the image's end. Only the
        // first stray byte is reported.
        for (size_t p = l.text_end + 1; p < table && p < image.size(); ++p)
            if (image[p] != 0) {
                report(0, 0, "the fill between the text and the glyph table holds " + hex2(image[p]) +
                                 " at offset " + std::to_string(p) + "; it should be 00h");
                break;
            }
    }
    // Also guards the subtraction in the next branch from wrapping.
    if (table > image.size()) {
        report(0, 0, "the glyph table would begin at offset " + std::to_string(table) + ", past the image's end (" +
                         std::to_string(image.size()) + " bytes)");
    } else if ((image.size() - table) % format::glyph_bytes != 0) {
        report(0, 0, "the glyph table holds " + std::to_string(image.size() - table) +
                         " bytes, not a whole number of 32-byte glyphs");
    }
    if (table <= image.size() && l.glyph_count < size_t(first_document_glyph))
        report(0, 0, "the glyph table holds " + std::to_string(l.glyph_count) +
                         " glyphs; the viewer's own texts need glyphs 0 to 16");
    if (l.glyph_count > size_t(max_glyphs))
        report(0, 0, "the glyph table holds " + grouped(long(l.glyph_count)) + " glyphs; codes reach only " +
                         grouped(max_glyphs));
    size_t found = l.line_starts.size();
    if (found > size_t(max_lines))
        report(0, 0, "the text has " + grouped(long(found)) + " lines; the viewer holds at most " + grouped(max_lines));
    if (l.line_count > max_lines)
        report(0, 0, "header word 1 (line count) is " + grouped(l.line_count) + "; at most " + grouped(max_lines));
    // Only too small a count is a fault; one larger than the lines found passes, up to the limit
    // above.
    if (l.line_count < found)
        report(0, 0, "header word 1 (line count) is " + grouped(l.line_count) + " but the text has " +
                         grouped(long(found)) + " lines");

    // Each line as the renderer reads it.
    size_t end = l.text_end ? l.text_end : image.size();
    for (size_t n = 0; n < l.line_starts.size(); ++n) {
        size_t start = l.line_starts[n];
        size_t next = n + 1 < l.line_starts.size() ? l.line_starts[n + 1] : end + 1;
        int line = int(n + 1);
        size_t p = start;
        // `x` is the pen, `extent` the right edge of the last glyph drawn, and `over_col` the
        // column of the first glyph to cross the screen's edge, 0 while none has. Double width
        // starts off anew on every line.
        int x = 0, extent = 0, over_col = 0;
        bool dw = false;
        auto at = [&](size_t k) -> uint8_t { return k < end ? image[k] : 0; };
        auto col = [&](size_t k) { return int(k - start + 1); };
        // Blanks move `x` without coming here, so trailing ones do not make a line too wide.
        // Eighty 8-pixel characters end at 640 and fit; the next one reaches 648 and sets
        // over_col.
        auto draw = [&](int w, size_t k) {
            x += w;
            extent = x;
            if (x > format::screen_width && over_col == 0) over_col = col(k);
        };
        while (p < end) {
            uint8_t b = image[p];
            if (format::is_line_end(b)) break;
            if (format::is_lead_byte(b)) {
                uint8_t t = at(p + 1);
                if (format::is_line_end(t)) {
                    report(line, col(p), "lead byte " + hex2(b) + " at the end of the line (offset " +
                                             std::to_string(p) + "): the renderer would take the line break as its trail");
                    p += 2;
                    break;
                }
                // Has to come before the glyph test: a low trail byte can give a negative index,
                // which as size_t would look like a glyph past the table.
                if (!format::is_lead_byte(t)) {
                    report(line, col(p), "double-byte code " + hex4(unsigned(b) << 8 | t) + " at offset " +
                                             std::to_string(p) + " has a trail byte below A1h");
                } else if (size_t(code_glyph(b, t)) >= l.glyph_count) {
                    report(line, col(p), "double-byte code " + hex4(unsigned(b) << 8 | t) + " at offset " +
                                             std::to_string(p) + " is glyph " + std::to_string(code_glyph(b, t)) +
                                             ", past the " + std::to_string(l.glyph_count) + " in the table");
                }
                // A faulty code still takes its width, so the columns and width of the rest of the
                // line stay meaningful.
                draw(dw ? 32 : 16, p);
                p += 2;
                continue;
            }
            if (b == format::tab_byte) {
                // The advance to the next stop, so that x far past the
                // screen does not wrap at 16 bits.
                const int into_stop = x % format::tab_width;
                x += format::next_tab_stop(int16_t(into_stop)) - into_stop;
                ++p;
                continue;
            }
            if (b == format::skip_byte) { x += format::cell_width; ++p; continue; }
            // A backslash before a tilde yields a single drawn character from two bytes; before
            // anything else it is drawn itself.
            if (b == '\\') {
                if (at(p + 1) == '~' && at(p + 2) == 'q')
                    diag.warning(file, line, col(p), "the drawn tilde at offset " + std::to_string(p + 1) +
                                                         " is followed by q: the line index takes it as an anchor");
                draw(dw ? 16 : 8, p);
                p += at(p + 1) == '~' ? 2 : 1;
                continue;
            }
            if (b == format::tilde) {
                uint8_t c1 = at(p + 1), c2 = at(p + 2);
                format::Markup code = format::decode_markup(c1, c2);
                if (code.effect == format::MarkupEffect::ends_line) {
                    // Before the terminator the code is dropped and the text ends
                    // as it would without it: nothing the viewer cannot show.
                    if (c2 == format::text_end_byte)
                        diag.warning(file, line, col(p), std::string(c1 == 'q' ? "~q" : "~k") + " at offset " +
                                                             std::to_string(p) + " has no byte before the text's terminator; the viewer drops it");
                    else
                        report(line, col(p), "~k at offset " + std::to_string(p) + " takes the line break " +
                                                 hex2(c2) + " as its key byte; the line index ends the line there");
                    break;
                }
                // The code's length leaves out the tilde, hence the + 1. Among these codes only
                // double width alters how far the pen moves.
                if (code.effect != format::MarkupEffect::text) {
                    if (code.effect == format::MarkupEffect::double_width) dw = code.value == 1;
                    p += size_t(code.length) + 1;
                    continue;
                }
                // This tilde begins no code: it is drawn as a character, and the bytes after it
                // are read on their own.
                draw(dw ? 16 : 8, p);
                ++p;
                continue;
            }
            draw(dw ? 16 : 8, p);
            ++p;
        }
        // One report a line, placed at the first glyph over the edge but giving the full width.
        if (extent > format::screen_width)
            report(line, over_col, "line " + std::to_string(line) + " is " + std::to_string(extent) +
                                       " pixels wide as drawn; the screen has 640");
        (void)next;
    }
}

// Gives the text as UTF-8 with a line feed between lines, whatever break bytes the image used.
// `chars` maps double-byte codes to characters. It does not validate: without a terminator it
// reads on to the image's end, and an image too short for a header gives an empty string.
std::string decode_text(const std::vector<uint8_t>& image, const std::map<uint16_t, char32_t>& chars) {
    ImageLayout l = read_layout(image);
    size_t end = l.text_end ? l.text_end : image.size();
    std::string out;
    for (size_t n = 0; n < l.line_starts.size(); ++n) {
        if (n) out += '\n';
        size_t p = l.line_starts[n];
        // A line's range runs to the next line's start and so still holds its break bytes; for 0Dh
        // 0Ah the loop below steps back by two.
        size_t stop = n + 1 < l.line_starts.size() ? l.line_starts[n + 1] : end;
        // Drop the break bytes at the end of this line.
        while (stop > p && stop <= end && (image[stop - 1] == 0x0D || image[stop - 1] == 0x0A)) {
            // A break byte that is a "~q" anchor byte belongs to the line.
            if (stop - p >= 3 && image[stop - 3] == '~' && image[stop - 2] == 'q') break;
            --stop;
        }
        auto at = [&](size_t k) -> uint8_t { return k < stop ? image[k] : 0; };
        while (p < stop) {
            uint8_t b = image[p];
            if (b >= 0xA1 && p + 1 < stop) {
                uint16_t code = uint16_t(b << 8 | image[p + 1]);
                auto it = chars.find(code);
                // A code missing from `chars` keeps its glyph number in a private-use character:
                // glyph 300 becomes U+F012C.
                append_utf8(out, it != chars.end() ? it->second : char32_t(0xF0000 + code_glyph(b, image[p + 1])));
                p += 2;
                continue;
            }
            // The byte after ~q or ~k is data, not text. It may be the break byte just cut off, at
            // `stop` itself, so it is read from the image and not through `at`; the terminator
            // stays excluded.
            if (b == '~' && (at(p + 1) == 'q' || at(p + 1) == 'k') && p + 2 < stop + 1 && p + 2 < end) {
                uint8_t x = image[p + 2];
                out += '~';
                out += char(at(p + 1));
                // Written so that it remains visible in the source: a backslash is doubled, and
                // 0Dh becomes \x0d.
                if (x == '\\') out += "\\\\";
                else if (x >= 0x20 && x < 0x7F) out += char(x);
                else { char e[8]; std::snprintf(e, sizeof e, "\\x%02x", x); out += e; }
                p += 3;
                continue;
            }
            // Tab and 1Ah have no character in narrow_char and would otherwise fall to the last
            // branch. Other markup passes through here unchanged, byte by byte.
            if (b == '\t' || b == 0x1A || (b >= 0x20 && b <= 0x7E)) {
                out += char(b);
            } else if (char32_t cp = narrow_char(b)) {
                append_utf8(out, cp);
            } else {
                // A byte that stands for no character stays recognisable: 0Dh becomes U+FFF0D.
                append_utf8(out, char32_t(0xF0000 + 0xFF00 + b));
            }
            ++p;
        }
    }
    return out;
}

}  // namespace quire
