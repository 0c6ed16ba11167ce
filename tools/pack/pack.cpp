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
    if (size == 0) return false;
    const uint8_t* p = text;
    const uint8_t* end = text + size;
    while ((p = static_cast<const uint8_t*>(std::memchr(p, 0x1B, size_t(end - p)))) && p + 1 < end) {
        if (p[1] == '[') return true;
        ++p;
    }
    return false;
}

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

// The image's text and glyphs, made one displayed line at a time: each
// line's width checked, its cells given codes, its bytes added while the
// program still fits in memory. The labels' single characters keep
// A1A2-A1B1; every other glyph gets the next code from A1B2 on, in order of
// first use, one code for every distinct bitmap.
class ImageText {
public:
    // `switch_off`: the first line begins with "~an", the source wanting
    // auto-colour off from the start.
    ImageText(const std::string& file, bool wrap, bool switch_off, const WideFont& font, const LabelSet& labels,
              Packed& out, Diagnostics& diag)
        : file_(file), wrap_(wrap), switch_off_(switch_off), font_(font), out_(out), diag_(diag) {
        for (int n = reserved_glyphs - 1; n >= 1; --n)
            if (char32_t c = label_character(labels.text[size_t(n)])) label_glyph_[c] = n;
        // A label's character alone in a cell is known by it from the start.
        for (auto [c, glyph] : label_glyph_) glyph_of_chars_.emplace(chars_key(c, 0), glyph);
        out_.lines.clear();
        out_.chars.clear();   // refilled: each glyph as it is made, the label codes at the end
    }

    // `extent`: the piece's drawn extent, as the layout measured it.
    void place(std::vector<Token>& piece, int line_number, int extent) {
        check_width(piece, line_number, extent);
        if (++line_count_ == max_lines + 1) first_line_too_many_ = line_number;
        // Written in place (a token is at most five bytes), then kept at its size.
        if (scratch_.size() < piece.size() * 5) scratch_.resize(piece.size() * 5);
        char* end = scratch_.data();
        for (Token& t : piece) {
            if (t.kind == Tok::cell && !give_code(t)) continue;
            for (size_t k = 0; k < t.bytes.size(); ++k) *end++ = t.bytes[k];
        }
        std::string bytes(scratch_.data(), size_t(end - scratch_.data()));
        if (line_count_ == 1 && switch_off_) bytes.insert(0, "~an");
        append(std::move(bytes), line_number);
    }

    long line_count() const { return line_count_; }
    // Once the document no longer fits, nothing after can make it fit.
    bool over_memory() const { return over_memory_; }
    int first_line_too_many() const { return first_line_too_many_; }
    const std::string& text() const { return text_; }
    const std::vector<Glyph>& document_glyphs() const { return document_glyphs_; }
    std::vector<int>& source_lines() { return source_lines_; }
    const std::unordered_map<char32_t, int>& label_glyphs() const { return label_glyph_; }

private:
    // A line drawn past the screen's edge is an error at the first column beyond it.
    void check_width(const std::vector<Token>& piece, int line_number, int extent) {
        if (extent <= screen_width) return;
        std::vector<Span> spans = layout(piece, extent);
        int column = 0;
        for (size_t i = 0; i < piece.size() && !column; ++i)
            if (spans[i].drawn && spans[i].x1 > screen_width) column = piece[i].column;
        if (!column) column = 1;
        if (wrap_)
            diag_.error(file_, line_number, column,
                        "this part of the line is " + std::to_string(extent) +
                            " pixels wide and has no place to break within 640; use fewer tabs");
        else
            diag_.error(file_, line_number, column,
                        "the line is " + std::to_string(extent) + " pixels wide as drawn, " +
                            std::to_string(extent - screen_width) +
                            " more than the screen's 640 (from this column on); break the line, or drop --no-wrap");
    }

    // The cell's code into its bytes; false when the image has no code left.
    bool give_code(Token& t) {
        int glyph = -1;
        // A cell without marks is known by its characters (a label's own
        // among them); a new one is drawn and shares the code of an equal
        // bitmap.
        const uint64_t key = chars_key(t.cp, t.pair);
        if (!t.extra) {
            auto it = glyph_of_chars_.find(key);
            if (it != glyph_of_chars_.end()) glyph = it->second;
        }
        if (glyph < 0) {
            Glyph bitmap = cell_glyph(t, font_);
            auto [it, added] = glyph_of_.emplace(bitmap, first_document_glyph + int(document_glyphs_.size()));
            glyph = it->second;
            if (added) {
                if (glyph >= max_glyphs) {
                    glyph_of_.erase(it);
                    if (!too_many_)
                        diag_.error(file_, t.line, t.column,
                                    "this is distinct glyph number " + grouped(long(document_glyphs_.size()) + 1) +
                                        "; an image holds at most " + grouped(max_glyphs - first_document_glyph) +
                                        " (9,025 codes less the viewer's 17): shorten the document");
                    too_many_ = true;
                    return false;
                }
                document_glyphs_.push_back(bitmap);
                out_.chars[glyph_code(glyph)] = cell_chars(t);
            }
            if (!t.extra) glyph_of_chars_.emplace(key, glyph);
        }
        uint16_t code = glyph_code(glyph);
        t.bytes = {char(code >> 8), char(code & 0xFF)};
        return true;
    }

    static uint64_t chars_key(char32_t cp, char32_t pair) { return uint64_t(cp) << 22 | pair; }

    // The line's bytes into the text, unless the program stops fitting in
    // memory here: then one error, and the text is dropped.
    void append(std::string bytes, int line_number) {
        if (over_memory_) return;
        // The text so far, the line break before this line and the line.
        const size_t image_size = image_size_for(text_.size() + (line_count_ > 1 ? 2 : 0) + bytes.size(),
                                                 size_t(reserved_glyphs) + document_glyphs_.size());
        if (memory_needed(image_size, line_count_) > memory_available()) {
            diag_.error(file_, line_number, 1,
                        "the document stops fitting in memory at this line: " +
                            memory_shortfall(image_size, line_count_) +
                            "; shorten the document or use fewer distinct glyphs (each takes 32 bytes)");
            over_memory_ = true;
            text_.clear();
            out_.lines.clear();
            source_lines_.clear();
            return;
        }
        if (line_count_ > 1) text_ += "\r\n";
        text_ += bytes;
        out_.lines.push_back(std::move(bytes));
        source_lines_.push_back(line_number);
    }

    const std::string& file_;
    const bool wrap_;
    const bool switch_off_;
    const WideFont& font_;
    Packed& out_;
    Diagnostics& diag_;
    std::unordered_map<char32_t, int> label_glyph_;
    std::unordered_map<Glyph, int, GlyphHash> glyph_of_;
    std::unordered_map<uint64_t, int> glyph_of_chars_;
    std::vector<Glyph> document_glyphs_;
    bool too_many_ = false;
    std::string text_;
    long line_count_ = 0;
    bool over_memory_ = false;
    int first_line_too_many_ = 0;
    std::vector<int> source_lines_;   // of each image line
    std::string scratch_;             // a line's bytes as they are written
};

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
                                             const WideFont& font, bool auto_colour, Shaper* shaper,
                                             std::vector<int>* extents) {
    bool rtl = right_to_left_paragraph(tokens);
    const int limit = options.width;
    for (int attempt = 0;; ++attempt) {
        std::vector<std::vector<Token>> pieces;
        if (extents) extents->clear();
        if (wrap) pieces = break_line(tokens, options);
        else pieces.push_back(tokens);
        int over = 0;
        int narrower = options.width;   // the width to break at next time
        for (auto& piece : pieces) {
            const int measured = order_and_shape(piece, rtl, font, shaper);
            size_t padding = rtl ? align_right(piece, limit) : 0;
            make_cells(piece, font, auto_colour);
            int extent = drawn_extent(piece);
            // A blank half may have pushed an aligned line past the edge.
            while (extent > limit && padding-- && is_space(piece.front())) {
                piece.erase(piece.begin());
                extent -= 8;
            }
            if (extent > limit) narrower = std::min({narrower, options.width - (extent - limit),
                                                     (shaper ? measured : extent) - (extent - limit)});
            over = std::max(over, extent - limit);
            if (extents) extents->push_back(extent);
        }
        if (!wrap || over <= 0 || attempt == 4 || narrower < 64) return pieces;
        options.width = narrower;
    }
}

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
    // The fonts of the scripts the text holds are looked for while the text
    // is read (a Markdown source while it is converted).
    Shaper shaper(file, diag);
    if (options.read.from == InputFormat::markdown && options.read.encoding.empty())
        shaper.prepare_fonts(source.data(), source.size());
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
    } else {
        shaper.prepare_fonts(utf8_text, utf8_size);
    }

    // Auto-colour: off from the first line where the source wants it off;
    // pair cells take the class colours where it is known to be on.
    const bool auto_colour = auto_colour_for(options, utf8_text, utf8_size);
    const bool colour_pairs =
        auto_colour && !(options.read.from == InputFormat::quire && switches_auto_colour(utf8_text, utf8_size));
    const bool switch_off = !auto_colour && options.read.from != InputFormat::markdown;

    ImageText image_text(file, options.wrap, switch_off, font, labels, out, diag);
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
        std::vector<int> extents;
        for (const MarkupLine& markup_line : markup) {
            if (image_text.over_memory()) break;
            if (may_hold_sequence(markup_line.text)) warn_sequences(markup_tokens(markup_line.text), &markup_line);
            std::vector<Token> tokens = markup_line_tokens(markup_line, font);
            warn_missing(tokens);
            std::vector<std::vector<Token>> pieces =
                lay_out_markup_line(markup_line, std::move(tokens), font, colour_pairs, &shaper, &extents);
            for (size_t k = 0; k < pieces.size(); ++k) image_text.place(pieces[k], markup_line.line, extents[k]);
        }
    } else {
        SourceReader reader(file, utf8_text, utf8_size, options.read.from, diag);
        SourceLine line;
        std::vector<int> extents;
        while (!image_text.over_memory() && reader.next(line)) {
            drop_hidden_spaces(line);
            std::vector<Token> tokens = tokenize(line, file, diag);
            // The tokens hold all of it now: a long line's characters are
            // let go before it is laid out.
            std::vector<SourceChar>().swap(line.chars);
            warn_sequences(tokens, nullptr);
            compose(tokens, font);
            warn_missing(tokens);
            std::vector<std::vector<Token>> pieces =
                lay_out_line(tokens, {}, options.wrap, font, colour_pairs, &shaper, &extents);
            for (size_t k = 0; k < pieces.size(); ++k) image_text.place(pieces[k], line.number, extents[k]);
        }
    }

    if (int first = image_text.first_line_too_many())
        diag.error(file, first, 1,
                   "the document has " + grouped(image_text.line_count()) +
                       " lines (wrapped lines counted), more than the viewer's " + grouped(max_lines) + "; line " +
                       grouped(max_lines + 1) + " starts here: split the document");

    std::array<Glyph, reserved_glyphs> reserved;
    draw_reserved(labels, font, reserved, options.labels, diag);
    if (diag.error_count() != errors) return false;

    std::vector<Glyph> glyphs(reserved.begin(), reserved.end());
    glyphs.insert(glyphs.end(), image_text.document_glyphs().begin(), image_text.document_glyphs().end());
    for (auto& [c, g] : image_text.label_glyphs()) out.chars[glyph_code(g)] = std::u32string(1, c);
    out.line_count = uint16_t(image_text.line_count());
    out.source_lines = std::move(image_text.source_lines());
    out.image = build_image(image_text.text(), out.line_count, glyphs);
    return true;
}

bool check_memory(const std::string& file, size_t image_size, long line_count, Diagnostics& diag, bool as_warning) {
    if (memory_needed(image_size, line_count) <= memory_available()) return true;
    const std::string msg = memory_shortfall(image_size, line_count) +
                            "; shorten the document or use fewer distinct wide characters (each takes 32 bytes)";
    if (as_warning) diag.warning(file, 0, 0, msg);
    else diag.error(file, 0, 0, msg);
    return false;
}

}  // namespace quire
