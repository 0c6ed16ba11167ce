/*
 * Builds, parses, checks and decodes the viewer's image: a 4-byte header, the text with its 00h
 * terminator, zero fill to a 16-byte boundary, then 32-byte glyphs. Header word 0 locates the
 * glyph table in paragraphs and word 1 holds the line count, both low byte first. read_layout
 * recovers this structure for both check_image and decode_text, so the two agree on where lines
 * begin. check_image then walks each line as it would be drawn, while decode_text turns the lines
 * into UTF-8.
 */
#include "tools/quire/image.hpp"

#include <cstdio>

#include "tools/quire/source.hpp"

namespace quire {

// The last term is 4 bytes per line plus one extra entry: 1000 lines take 4004 bytes.
long memory_needed(size_t image_size, long line_count) {
    return psp_size + long(image_size) + viewer_segment + anchor_table_size + 4 * (line_count + 1);
}

// Both bytes run from A1h to FFh, giving 95 values each. Glyph 100 is row 1, column 5, so its code
// is A2A6h. The glyph must be between 0 and 9024, or the lead byte overflows.
uint16_t glyph_code(int glyph) {
    return uint16_t(((0xA1 + glyph / 95) << 8) | (0xA1 + glyph % 95));
}

// Undoes glyph_code: A2h, A6h gives 95 + 5 = 100. A trail byte below A1h would land in another
// lead's range or below zero, so check_image tests the trail first.
int code_glyph(uint8_t lead, uint8_t trail) { return (lead - 0xA1) * 95 + (trail - 0xA1); }

// The header is reserved first and filled in once the padded size is known. With 20 bytes of text,
// 4 + 20 + 1 = 25 is padded to 32, so the paragraph is 2. The terminator is added before the fill,
// so it is there even when the text already ends on a boundary. The paragraph number must fit in
// 16 bits.
std::vector<uint8_t> build_image(const std::string& text, uint16_t line_count, const std::vector<Glyph>& glyphs) {
    std::vector<uint8_t> image(4);
    image.insert(image.end(), text.begin(), text.end());
    image.push_back(0);
    while (image.size() % 16) image.push_back(0);
    uint16_t paragraph = uint16_t(image.size() / 16);
    image[0] = uint8_t(paragraph);
    image[1] = uint8_t(paragraph >> 8);
    image[2] = uint8_t(line_count);
    image[3] = uint8_t(line_count >> 8);
    for (const Glyph& g : glyphs) image.insert(image.end(), g.begin(), g.end());
    return image;
}

// An image shorter than its header yields no lines. A text_end of 0 means that no terminator was
// found; a real one lies at offset 4 or later.
ImageLayout read_layout(const std::vector<uint8_t>& image) {
    ImageLayout l;
    if (image.size() < 4) return l;
    l.glyph_table_paragraph = uint16_t(image[0] | image[1] << 8);
    l.line_count = uint16_t(image[2] | image[3] << 8);
    size_t table = size_t(l.glyph_table_paragraph) * 16;
    // The division drops an incomplete last glyph; check_image reports the remainder itself.
    if (table <= image.size()) l.glyph_count = (image.size() - table) / 32;
    // The line index's scan: "~q" skips its anchor byte, a break is one CR
    // or LF with at most one more directly after it.
    size_t p = 4;
    // Even an empty text counts as one line.
    l.line_starts.push_back(p);
    while (p < image.size()) {
        uint8_t c = image[p];
        if (c == 0) { l.text_end = p; break; }
        // The skipped byte may be 00h or a line break without ending anything. The jump may also
        // pass the image's end, which stops the scan with no terminator found.
        if (c == '~' && p + 1 < image.size() && image[p + 1] == 'q') { p += 3; continue; }
        if (c == 0x0D || c == 0x0A) {
            // Two equal bytes also pair up, so 0Ah 0Ah is one break and 0Ah 0Ah 0Ah is two.
            p += (p + 1 < image.size() && (image[p + 1] == 0x0D || image[p + 1] == 0x0A)) ? 2 : 1;
            l.line_starts.push_back(p);
            continue;
        }
        ++p;
    }
    return l;
}

namespace {

// The length includes the tilde and counts only when the result is true, since it may be set
// before the second byte is rejected. "~b7" is a 3-byte code, but "~bA" is none, because only
// lowercase hex digits match.
bool markup_code(uint8_t c1, uint8_t c2, int& length) {
    auto hex = [](uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    switch (c1) {
    case 'u': case 'r': case 's': length = 2; return true;
    case 'q': case 'k': length = 3; return true;
    case 'a': length = 3; return c2 == 'n' || c2 == 'c';
    case 'c': length = 3; return (c2 >= '0' && c2 <= '7') || c2 == 'a';
    case 'l': length = 3; return c2 == '0' || c2 == '1';
    case 'b': case 't': length = 3; return hex(c2);
    default: return false;
    }
}

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02Xh", v);
    return b;
}

std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

}  // namespace

// Only a missing header stops the check early; after other findings it goes on, so one run can
// report several. Line and column 0 mark findings about the image as a whole, while text findings
// use line numbers and byte columns from 1.
void check_image(const std::vector<uint8_t>& image, const std::string& file, Diagnostics& diag, bool as_warnings) {
    auto report = [&](int line, int col, const std::string& msg) {
        if (as_warnings) diag.warning(file, line, col, msg);
        else diag.error(file, line, col, msg);
    };
    if (image.size() < 4) {
        report(0, 0, "the image has " + std::to_string(image.size()) + " bytes, fewer than its 4-byte header");
        return;
    }
    ImageLayout l = read_layout(image);
    size_t table = size_t(l.glyph_table_paragraph) * 16;
    if (l.text_end == 0) {
        report(0, 0, "the text has no terminating 00h before the end of the image");
    } else if (table <= l.text_end) {
        report(0, 0, "the glyph table (header word 0: paragraph " + std::to_string(l.glyph_table_paragraph) +
                         ", offset " + std::to_string(table) + ") does not lie behind the text's terminator at offset " +
                         std::to_string(l.text_end));
    } else {
        // One report is enough here, so the scan stops at the first nonzero byte.
        for (size_t p = l.text_end + 1; p < table && p < image.size(); ++p)
            if (image[p] != 0) {
                report(0, 0, "the fill between the text and the glyph table holds " + hex2(image[p]) +
                                 " at offset " + std::to_string(p) + "; it should be 00h");
                break;
            }
    }
    if (table > image.size()) {
        report(0, 0, "the glyph table would begin at offset " + std::to_string(table) + ", past the image's end (" +
                         std::to_string(image.size()) + " bytes)");
    } else if ((image.size() - table) % 32 != 0) {
        report(0, 0, "the glyph table holds " + std::to_string(image.size() - table) +
                         " bytes, not a whole number of 32-byte glyphs");
    }
    // A table starting past the end has already been reported, and its glyph count would mean
    // nothing.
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
    // Only a count that is too small is reported here; a larger one passes.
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
        // x is the pen position and extent the right edge of the last thing drawn. Tabs and 1Ah
        // move only x, so blank space at the end of a line cannot make it too wide.
        int x = 0, extent = 0, over_col = 0;
        bool dw = false;
        // Reads from the text's end onward give 0, so looking ahead for a trail or markup byte
        // cannot leave the image.
        auto at = [&](size_t k) -> uint8_t { return k < end ? image[k] : 0; };
        auto col = [&](size_t k) { return int(k - start + 1); };
        auto draw = [&](int w, size_t k) {
            x += w;
            extent = x;
            // Only the first overrun is kept. Eighty 8-pixel characters reach exactly 640 and fit;
            // the 81st reaches 648 and its column is recorded.
            if (x > 640 && over_col == 0) over_col = col(k);
        };
        while (p < end) {
            uint8_t b = image[p];
            if (b == 0 || b == 0x0A || b == 0x0D) break;
            if (b >= 0xA1) {
                uint8_t t = at(p + 1);
                if (t == 0 || t == 0x0A || t == 0x0D) {
                    report(line, col(p), "lead byte " + hex2(b) + " at the end of the line (offset " +
                                             std::to_string(p) + "): the renderer would take the line break as its trail");
                    p += 2;
                    break;
                }
                // This test comes first so that code_glyph cannot be negative when it is cast to
                // size_t below.
                if (t < 0xA1) {
                    report(line, col(p), "double-byte code " + hex4(unsigned(b) << 8 | t) + " at offset " +
                                             std::to_string(p) + " has a trail byte below A1h");
                } else if (size_t(code_glyph(b, t)) >= l.glyph_count) {
                    report(line, col(p), "double-byte code " + hex4(unsigned(b) << 8 | t) + " at offset " +
                                             std::to_string(p) + " is glyph " + std::to_string(code_glyph(b, t)) +
                                             ", past the " + std::to_string(l.glyph_count) + " in the table");
                }
                // A faulty code still takes up its width, so the positions after it stay
                // meaningful.
                draw(dw ? 32 : 16, p);
                p += 2;
                continue;
            }
            // Moves to the next multiple of 64, even from an exact one: 70 and 64 both go to 128.
            if (b == 0x09) { x = (x / 64 + 1) * 64; ++p; continue; }
            if (b == 0x1A) { x += 8; ++p; continue; }
            // A backslash before a tilde makes the pair draw as one character and keeps the tilde
            // from starting markup. read_layout knows no such escape, hence the warning when q
            // follows.
            if (b == '\\') {
                if (at(p + 1) == '~' && at(p + 2) == 'q')
                    diag.warning(file, line, col(p), "the drawn tilde at offset " + std::to_string(p + 1) +
                                                         " is followed by q: the line index takes it as an anchor");
                draw(dw ? 16 : 8, p);
                p += at(p + 1) == '~' ? 2 : 1;
                continue;
            }
            if (b == '~') {
                int len = 0;
                uint8_t c1 = at(p + 1), c2 = at(p + 2);
                if (markup_code(c1, c2, len)) {
                    // These two codes accept any byte. A line break after ~q is no problem,
                    // because read_layout skips it, but after ~k it still ends the line.
                    if (c1 == 'q' || c1 == 'k') {
                        if (c2 == 0) {
                            report(line, col(p), std::string(c1 == 'q' ? "~q" : "~k") + " at offset " + std::to_string(p) +
                                                     " takes the text's terminator as its byte");
                        } else if (c1 == 'k' && (c2 == 0x0A || c2 == 0x0D)) {
                            report(line, col(p), "~k at offset " + std::to_string(p) + " takes the line break " +
                                                     hex2(c2) + " as its key byte; the line index ends the line there");
                        }
                    }
                    // Double width lasts until ~l0 or the end of the line, as dw starts afresh for
                    // each line.
                    if (c1 == 'l') dw = c2 == '1';
                    p += size_t(len);
                    continue;
                }
                // A tilde that starts no known code is drawn as an ordinary character.
                draw(dw ? 16 : 8, p);
                ++p;
                continue;
            }
            draw(dw ? 16 : 8, p);
            ++p;
        }
        // draw sets both values together, so over_col is known whenever extent is above 640.
        if (extent > 640)
            report(line, over_col, "line " + std::to_string(line) + " is " + std::to_string(extent) +
                                       " pixels wide as drawn; the screen has 640");
        (void)next;
    }
}

// Lines are joined by a single newline whatever break bytes they had, with none added after the
// last. A double-byte code missing from chars becomes a private-use character numbered by its
// glyph: glyph 100 gives U+F0064.
std::string decode_text(const std::vector<uint8_t>& image, const std::map<uint16_t, char32_t>& chars) {
    ImageLayout l = read_layout(image);
    size_t end = l.text_end ? l.text_end : image.size();
    std::string out;
    for (size_t n = 0; n < l.line_starts.size(); ++n) {
        if (n) out += '\n';
        size_t p = l.line_starts[n];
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
                append_utf8(out, it != chars.end() ? it->second : char32_t(0xF0000 + code_glyph(b, image[p + 1])));
                p += 2;
                continue;
            }
            // The byte may lie at stop itself: when ~k is followed by a line break, that byte was
            // trimmed as the break but is still written out, 0Ah as \x0a. Doubling a backslash
            // keeps it distinct from such escapes.
            if (b == '~' && (at(p + 1) == 'q' || at(p + 1) == 'k') && p + 2 < stop + 1 && p + 2 < end) {
                uint8_t x = image[p + 2];
                out += '~';
                out += char(at(p + 1));
                if (x == '\\') out += "\\\\";
                else if (x >= 0x20 && x < 0x7F) out += char(x);
                else { char e[8]; std::snprintf(e, sizeof e, "\\x%02x", x); out += e; }
                p += 3;
                continue;
            }
            if (b == '\t' || b == 0x1A || (b >= 0x20 && b <= 0x7E)) {
                out += char(b);
            } else if (char32_t cp = narrow_char(b)) {
                append_utf8(out, cp);
            } else {
                // Reached by bytes with no character, such as a lead byte without a trail. The
                // FF00h offset keeps them clear of the glyph numbers, whose highest is 9024
                // (2340h).
                append_utf8(out, char32_t(0xF0000 + 0xFF00 + b));
            }
            ++p;
        }
    }
    return out;
}

}  // namespace quire
