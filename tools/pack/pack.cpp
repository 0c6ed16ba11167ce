#include "tools/pack/pack.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <unordered_map>

#include "tools/exe/exe_file.hpp"
#include "tools/image/file_kinds.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/image/labels.hpp"
#include "tools/io/checksum.hpp"
#include "tools/io/files.hpp"
#include "tools/layout/bidi.hpp"
#include "tools/layout/breaking.hpp"
#include "tools/layout/cells.hpp"
#include "tools/layout/compose.hpp"
#include "tools/layout/tokens.hpp"
#include "tools/markdown/markdown.hpp"
#include "tools/source/source.hpp"

namespace quire {

namespace {

struct GlyphHash {
    size_t operator()(const Glyph& g) const {
        uint64_t h = 1469598103934665603ull;
        for (uint8_t b : g) h = (h ^ b) * 1099511628211ull;
        return size_t(h);
    }
};

// A right-to-left paragraph's lines end at the right edge, as its readers
// expect: spaces in the plain pen before the line (none when it has a tab,
// whose stops are counted from the left). Returns the spaces added.
size_t align_right(std::vector<Token>& line, int width) {
    for (const Token& t : line)
        if (t.kind == Tok::tab) return 0;
    int extent = drawn_extent(line);
    if (extent <= 0 || extent >= width) return 0;
    size_t n = size_t((width - extent) / 8);
    line.insert(line.begin(), n, make_token(Tok::narrow, " ", ' '));
    return n;
}


// A run of spaces longer than a line is never drawn beyond its first 81:
// the rest would stand past the edge and go with the break. (One more is
// kept, as the byte a "~k" or "~q" may take.)
void drop_hidden_spaces(SourceLine& line) {
    auto& c = line.chars;
    size_t kept = 0, run = 0;
    for (size_t k = 0; k < c.size(); ++k) {
        run = c[k].cp == ' ' ? run + 1 : 0;
        if (run > size_t(screen_width / 8 + 2)) continue;
        if (kept != k) c[kept] = c[k];
        ++kept;
    }
    c.resize(kept);
}

// A "~an" or "~ac" in quire markup: where it stands, auto-colour on a
// line depends on the lines drawn before it.
bool switches_auto_colour(const uint8_t* text, size_t size) {
    for (size_t k = 0; k + 2 < size; ++k)
        if (text[k] == '~' && text[k + 1] == 'a' && (text[k + 2] == 'n' || text[k + 2] == 'c') &&
            (k == 0 || text[k - 1] != '\\'))
            return true;
    return false;
}

// "program" or "document image" for what quire itself wrote, else "".
std::string quire_file_kind(const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z' && exe::read_exe(bytes)) return "program";
    // An image starts with binary fields: a text never gets this far.
    if (!bytes.empty() && std::memchr(bytes.data(), 0, std::min<size_t>(bytes.size(), 64)) && looks_like_image(bytes))
        return "document image";
    return "";
}

bool has_terminal_colour(const uint8_t* text, size_t size) {
    const uint8_t* p = text;
    const uint8_t* end = text + size;
    while ((p = static_cast<const uint8_t*>(std::memchr(p, 0x1B, size_t(end - p)))) && p + 1 < end) {
        if (p[1] == '[') return true;
        ++p;
    }
    return false;
}

}  // namespace

bool auto_colour_for(const PackOptions& options, const uint8_t* text, size_t size) {
    if (options.auto_colour) return *options.auto_colour;
    if (options.read.from != InputFormat::quire) return false;
    return !(text && has_terminal_colour(text, size));
}

// The displayed lines of one source line, each in visual order with its
// cells made. Breaking again at a narrower width is rarely needed: only
// where an unpaired 8-pixel character took a blank half and pushed the
// line past the edge.
std::vector<std::vector<Token>> lay_out_line(const std::vector<Token>& tokens, BreakOptions options, bool wrap,
                                             const WideFont& font, bool auto_colour) {
    bool rtl = right_to_left_paragraph(tokens);
    const int limit = options.width;
    for (int attempt = 0;; ++attempt) {
        std::vector<std::vector<Token>> pieces;
        if (wrap) pieces = break_line(tokens, options);
        else pieces.push_back(tokens);
        int over = 0;
        for (auto& piece : pieces) {
            order_line(piece, rtl, font);
            size_t padding = rtl ? align_right(piece, limit) : 0;
            make_cells(piece, font, auto_colour);
            int extent = drawn_extent(piece);
            // A blank half may have pushed an aligned line past the edge.
            while (extent > limit && padding-- && is_space(piece.front())) {
                piece.erase(piece.begin());
                extent -= 8;
            }
            over = std::max(over, extent - limit);
        }
        if (!wrap || over <= 0 || attempt == 4 || options.width - over < 64) return pieces;
        options.width -= over;
    }
}

namespace {

// Where the longest stretch that the layout takes at once begins, and its
// length in bytes of UTF-8: a line, or in Markdown a run of lines none of
// them blank (a paragraph, a list, a table).
struct Stretch {
    int line = 1;
    size_t bytes = 0;
};

Stretch longest_stretch(const uint8_t* text, size_t size, bool markdown) {
    Stretch longest, current;
    int line = 1;
    for (size_t start = 0; start < size; ++line) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(text + start, '\n', size - start));
        const size_t next = end ? size_t(end - text) + 1 : size;
        bool blank = true;
        for (size_t at = start; at < next && blank; ++at)
            blank = text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n';
        if (!markdown || blank || current.bytes == 0) current = {line, 0};
        if (!(markdown && blank)) current.bytes += next - start;
        if (current.bytes > longest.bytes) longest = current;
        start = next;
    }
    return longest;
}

}  // namespace

bool within_layout_bound(const std::string& file, const std::vector<uint8_t>& source, const ReadOptions& read,
                         Diagnostics& diag) {
    // Measured on the text as decoded, so that no encoding hides a line.
    // UTF-8 is taken as it is, but for a noncharacter's stand-in (4 bytes
    // for 3): a UTF-8 source that short holds no stretch beyond the bound,
    // and is spared a second decoding.
    if (read.encoding.empty() && source.size() / 3 * 4 + 4 <= max_stretch_bytes) return true;
    std::vector<uint8_t> storage;
    const uint8_t* text = source.data();
    size_t size = source.size();
    Diagnostics ignored;   // the reading proper reports what is wrong with the bytes
    if (!decode_source(file, source, read.encoding, storage, text, size, ignored)) return true;
    const bool markdown = read.from == InputFormat::markdown;
    const Stretch longest = longest_stretch(text, size, markdown);
    if (longest.bytes <= max_stretch_bytes) return true;
    diag.error(file, longest.line, 1,
               std::string(markdown ? "the block of lines from here on (a paragraph, list or table) has "
                                    : "this line has ") +
                   grouped(long(longest.bytes)) + " bytes, more than the " + grouped(long(max_stretch_bytes)) +
                   " that are laid out at once; no such " + (markdown ? "block" : "line") +
                   " fits in a viewer's memory: break it up" + (markdown ? " with blank lines" : ""));
    return false;
}

bool pack_source(const std::string& file, const std::vector<uint8_t>& packed_source, const PackOptions& options,
                 const WideFont& font, Packed& out, Diagnostics& diag) {
    size_t errors = diag.error_count();
    // A gzip file (as Debian ships its documentation) is packed as the text
    // it holds; messages place their errors in that text.
    std::vector<uint8_t> inflated;
    if (is_gzip(packed_source) && !gunzip_source(file, packed_source, inflated, diag)) return false;
    const std::vector<uint8_t>& source = inflated.empty() ? packed_source : inflated;
    if (std::string kind = quire_file_kind(source); !kind.empty()) {
        diag.error(file, 0, 0, "already a quire " + kind + ": quire unpack gives its source back");
        return false;
    }
    LabelSet labels;
    if (options.labels_text) parse_labels(options.labels, *options.labels_text, labels, diag);
    else load_labels(options.labels, labels, diag);

    // One line at a time: nothing of a line is kept but its image bytes.
    std::vector<uint8_t> storage;
    const uint8_t* utf8_text = nullptr;
    size_t utf8_size = 0;
    // A Markdown source becomes markup lines first (markdown.hpp).
    std::vector<MarkupLine> markup;
    if (!within_layout_bound(file, source, options.read, diag)) return false;
    if (options.read.from == InputFormat::markdown) {
        MarkdownOptions md;
        md.contents = options.contents;
        md.encoding = options.read.encoding;
        md.font = &font;
        md.auto_colour = auto_colour_for(options, nullptr, 0);
        if (options.theme_text) {
            if (!parse_theme(options.theme, *options.theme_text, md.theme, diag)) return false;
        } else if (!options.theme.empty() && !load_theme(options.theme, md.theme, diag)) {
            return false;
        }
        if (!markdown_to_markup(file, source, md, markup, diag)) return false;
    } else if (!decode_source(file, source, options.read.encoding, storage, utf8_text, utf8_size, diag)) {
        return false;
    }

    // Auto-colour: off from the first line where the source wants it off;
    // pair cells take the class colours where it is known to be on.
    const bool auto_colour = auto_colour_for(options, utf8_text, utf8_size);
    const bool colour_pairs =
        auto_colour && !(options.read.from == InputFormat::quire && switches_auto_colour(utf8_text, utf8_size));
    const bool switch_off = !auto_colour && options.read.from != InputFormat::markdown;

    // Codes: the labels' single characters keep A1A2-A1B1; every other
    // glyph gets the next code from A1B2 on, in order of first use, one
    // code for every distinct bitmap.
    std::unordered_map<char32_t, int> label_glyph;
    for (int n = reserved_glyphs - 1; n >= 1; --n)
        if (char32_t c = label_character(labels.text[size_t(n)])) label_glyph[c] = n;
    std::unordered_map<Glyph, int, GlyphHash> glyph_of;
    std::unordered_map<uint64_t, int> glyph_of_chars;
    std::vector<Glyph> document_glyphs;
    bool too_many = false;

    out.lines.clear();
    out.chars.clear();   // refilled below: label codes, then each glyph as it is made
    std::string text;
    long line_count = 0;
    bool over_memory = false;
    int first_line_too_many = 0;
    std::vector<int> source_lines;   // of each image line
    // Each displayed line: its glyphs given codes, its bytes added to the text.
    auto place = [&](std::vector<Token>& piece, int line_number) {
        int extent = drawn_extent(piece);
        if (extent > screen_width) {
            std::vector<Span> spans = layout(piece, extent);
            int column = 0;
            for (size_t i = 0; i < piece.size() && !column; ++i)
                if (spans[i].drawn && spans[i].x1 > screen_width) column = piece[i].column;
            if (!column) column = 1;
            if (options.wrap)
                diag.error(file, line_number, column,
                           "this part of the line is " + std::to_string(extent) +
                               " pixels wide and has no place to break within 640; use fewer tabs");
            else
                diag.error(file, line_number, column,
                           "the line is " + std::to_string(extent) + " pixels wide as drawn, " +
                               std::to_string(extent - screen_width) +
                               " more than the screen's 640 (from this column on); break the line, or drop --no-wrap");
        }
        if (++line_count == max_lines + 1) first_line_too_many = line_number;
        std::string bytes;
        for (Token& t : piece) {
            if (t.kind == Tok::cell) {
                int glyph = -1;
                if (t.cp && !t.pair && !t.extra) {
                    auto it = label_glyph.find(t.cp);
                    if (it != label_glyph.end()) glyph = it->second;
                }
                // A cell without marks is known by its characters; a new
                // one is drawn and shares the code of an equal bitmap.
                uint64_t key = uint64_t(t.cp) << 22 | t.pair;
                if (glyph < 0 && !t.extra) {
                    auto it = glyph_of_chars.find(key);
                    if (it != glyph_of_chars.end()) glyph = it->second;
                }
                if (glyph < 0) {
                    Glyph bitmap = cell_glyph(t, font);
                    auto [it, added] = glyph_of.emplace(bitmap, first_document_glyph + int(document_glyphs.size()));
                    glyph = it->second;
                    if (added) {
                        if (glyph >= max_glyphs) {
                            glyph_of.erase(it);
                            if (!too_many)
                                diag.error(file, t.line, t.column,
                                           "this is distinct glyph number " +
                                               grouped(long(document_glyphs.size()) + 1) + "; an image holds at most " +
                                               grouped(max_glyphs - first_document_glyph) +
                                               " (9,025 codes less the viewer's 17): shorten the document");
                            too_many = true;
                            continue;
                        }
                        document_glyphs.push_back(bitmap);
                        out.chars[glyph_code(glyph)] = cell_chars(t);
                    }
                    if (!t.extra) glyph_of_chars.emplace(key, glyph);
                }
                uint16_t code = glyph_code(glyph);
                t.bytes = {char(code >> 8), char(code & 0xFF)};
            }
            bytes += t.bytes.view();
        }
        if (over_memory) return;
        if (line_count == 1 && switch_off) bytes.insert(0, "~an");
        size_t image_size = ((4 + text.size() + (line_count > 1 ? 2 : 0) + bytes.size() + 1 + 15) / 16) * 16 +
                            32 * (size_t(reserved_glyphs) + document_glyphs.size());
        long need = memory_needed(image_size, line_count);
        if (need > memory_available()) {
            diag.error(file, line_number, 1,
                       "the document stops fitting in memory at this line: the program needs " + grouped(need) +
                           " bytes of conventional memory (image " + grouped(long(image_size)) +
                           ", viewer 65,536, tables " + grouped(512 + 4 * (line_count + 1)) + "), more than the " +
                           grouped(memory_available()) +
                           " left by DOS; shorten the document or use fewer distinct glyphs (each takes 32 bytes)");
            over_memory = true;
            text.clear();
            out.lines.clear();
            source_lines.clear();
            return;
        }
        if (line_count > 1) text += "\r\n";
        text += bytes;
        out.lines.push_back(std::move(bytes));
        source_lines.push_back(line_number);
    };
    auto warn_missing = [&](const std::vector<Token>& tokens) {
        for (const Token& t : tokens) {
            if (!t.missing || stood_in_for(t.cp)) continue;   // a noncharacter: warned of when read
            diag.warning(file, t.line, t.column,
                         "no font has a glyph for " + describe_char(t.cp) +
                             "; it is drawn as a box holding its code (use another character or --font)");
        }
    };
    // Each emoji sequence drawn as its parts gets one warning, where it first stands.
    std::set<std::u32string> sequences_told;
    auto warn_sequences = [&](const std::vector<Token>& tokens, const MarkupLine* markup_line) {
        for (const EmojiSequence& e : emoji_sequences(tokens)) {
            if (!sequences_told.insert(e.chars).second) continue;
            const Token& t = tokens[e.token];
            int line = t.line, column = t.column;
            if (markup_line) {
                const SourcePlace p = markup_line->place(size_t(std::max(1, t.column) - 1));
                line = std::max(1, p.line);
                column = std::max(1, p.column);
            }
            std::string shown, codes;
            for (char32_t c : e.chars) {
                append_utf8(shown, c);
                char code[16];
                std::snprintf(code, sizeof code, "%sU+%04X", codes.empty() ? "" : " ", unsigned(c));
                codes += code;
            }
            diag.warning(file, line, column,
                         "the emoji sequence '" + shown + "' (" + codes +
                             ") is drawn as its parts: Unifont has no picture for it as one");
        }
    };
    // Only a line with a character beyond U+FFFF or a joiner can hold one.
    auto may_hold_sequence = [](std::string_view text) {
        for (size_t k = 0; k + 2 < text.size(); ++k)
            if (uint8_t(text[k]) == 0xF0 || (uint8_t(text[k]) == 0xE2 && uint8_t(text[k + 1]) == 0x80 &&
                                             uint8_t(text[k + 2]) == 0x8D))
                return true;
        return false;
    };
    if (options.read.from == InputFormat::markdown) {
        // Once the document no longer fits, nothing after can make it fit:
        // no more is laid out (a kept source that lies costs no more).
        for (const MarkupLine& markup_line : markup) {
            if (over_memory) break;
            if (may_hold_sequence(markup_line.text)) warn_sequences(markup_tokens(markup_line.text), &markup_line);
            std::vector<Token> tokens = markup_line_tokens(markup_line, font);
            warn_missing(tokens);
            for (auto& piece : lay_out_markup_line(markup_line, tokens, font, colour_pairs)) place(piece, markup_line.line);
        }
    } else {
        SourceReader reader(file, utf8_text, utf8_size, options.read.from, diag);
        SourceLine line;
        while (!over_memory && reader.next(line)) {
            drop_hidden_spaces(line);
            std::vector<Token> tokens = tokenize(line, file, diag);
            warn_sequences(tokens, nullptr);
            compose(tokens, font);
            warn_missing(tokens);
            for (auto& piece : lay_out_line(tokens, {}, options.wrap, font, colour_pairs)) place(piece, line.number);
        }
    }

    if (first_line_too_many)
        diag.error(file, first_line_too_many, 1,
                   "the document has " + grouped(line_count) + " lines (wrapped lines counted), more than the viewer's " +
                       grouped(max_lines) + "; line " + grouped(max_lines + 1) + " starts here: split the document");

    std::array<Glyph, reserved_glyphs> reserved;
    draw_reserved(labels, font, reserved, options.labels, diag);
    if (diag.error_count() != errors) return false;

    std::vector<Glyph> glyphs(reserved.begin(), reserved.end());
    glyphs.insert(glyphs.end(), document_glyphs.begin(), document_glyphs.end());
    for (auto& [c, g] : label_glyph) out.chars[glyph_code(g)] = std::u32string(1, c);
    out.line_count = uint16_t(line_count);
    out.source_lines = std::move(source_lines);
    out.image = build_image(text, out.line_count, glyphs);
    return true;
}

bool check_memory(const std::string& file, size_t image_size, long line_count, Diagnostics& diag, bool as_warning) {
    long need = memory_needed(image_size, line_count);
    if (need <= memory_available()) return true;
    std::string msg = "the program needs " + grouped(need) + " bytes of conventional memory (image " +
                      grouped(long(image_size)) + ", viewer 65,536, tables " + grouped(512 + 4 * (line_count + 1)) +
                      "), more than the " + grouped(memory_available()) +
                      " left by DOS; shorten the document or use fewer distinct wide characters (each takes 32 bytes)";
    if (as_warning) diag.warning(file, 0, 0, msg);
    else diag.error(file, 0, 0, msg);
    return false;
}

namespace {

constexpr char trailer_magic[8] = {'Q', 'U', 'I', 'R', 'E', 'S', 'R', 'C'};
constexpr size_t trailer_head_v1 = 8 + 4 * 5;
constexpr size_t trailer_head = 8 + 4 * 6;
constexpr uint32_t max_options_bytes = 1u << 20;
// Deflate gives at most 1,032 bytes for each it takes (plus its framing).
constexpr uint64_t max_inflation = 1032;

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint32_t crc_of(const uint8_t* p, size_t n) { return crc32_of(p, n); }

}  // namespace

// The source's deflate level: 6, as measured on the benchmark corpus
// (docs/performance.md): within 1 % of level 9's size on Chinese text in
// half its time, within 5 % on the rest; below 6 the sizes grow quickly.
constexpr int trailer_deflate_level = 6;

// magic, version 2, source size, deflated size, CRC-32 of the source,
// options size, CRC-32 of the options; the options text; the source,
// deflated. Version 1 had no options CRC.
std::vector<uint8_t> encode_trailer(const Trailer& t) {
    uLongf packed_size = compressBound(uLong(t.source.size()));
    std::vector<uint8_t> packed(packed_size);
    // With a bound-sized buffer deflate fails only for want of memory.
    if (compress2(packed.data(), &packed_size, t.source.data(), uLong(t.source.size()), trailer_deflate_level) != Z_OK)
        throw std::bad_alloc();
    packed.resize(packed_size);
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
    const uint32_t size = get32(b, 12), packed = get32(b, 16), crc = get32(b, 20), osize = get32(b, 24);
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
    if (size > max_source_bytes || uint64_t(size) > uint64_t(packed) * max_inflation + 64) {
        error = "the source trailer declares a source of " + grouped(size) + " bytes from " + grouped(packed) +
                " deflated ones, more than " +
                (size > max_source_bytes ? "a source may have" : "deflate can give");
        return false;
    }
    const uint8_t* options = b.data() + head;
    if (version >= 2 && crc_of(options, osize) != get32(b, 28)) {
        error = "the source trailer's options block is damaged (its CRC-32 does not match)";
        return false;
    }
    t.version = version;
    t.options.assign(reinterpret_cast<const char*>(options), osize);
    t.source.resize(size);
    uLongf out_size = size;
    if (uncompress(t.source.data(), &out_size, options + osize, packed) != Z_OK || out_size != size ||
        crc_of(t.source.data(), size) != crc) {
        error = "the source trailer is damaged";
        t.source.clear();
        return false;
    }
    return true;
}

}  // namespace quire
