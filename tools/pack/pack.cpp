#include "tools/pack/pack.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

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

// The image's text and glyphs, made one displayed line at a time: each
// line's width checked, its cells given codes, its bytes added while the
// program still fits in memory. The labels' single characters keep
// A1A2-A1B1; every other glyph gets the next code from A1B2 on, in order of
// first use, one code for every distinct bitmap.
class ImageText {
public:
    ImageText(const std::string& file, bool wrap, const WideFont& font, const LabelSet& labels, Packed& out,
              Diagnostics& diag)
        : file_(file), wrap_(wrap), font_(font), out_(out), diag_(diag) {
        for (int n = reserved_glyphs - 1; n >= 1; --n)
            if (char32_t c = label_character(labels.text[size_t(n)])) label_glyph_[c] = n;
        out_.lines.clear();
        out_.chars.clear();   // refilled: each glyph as it is made, the label codes at the end
    }

    void place(std::vector<Token>& piece, int line_number) {
        check_width(piece, line_number);
        if (++line_count_ == max_lines + 1) first_line_too_many_ = line_number;
        std::string bytes;
        for (Token& t : piece) {
            if (t.kind == Tok::cell && !give_code(t)) continue;
            bytes += t.bytes.view();
        }
        append(std::move(bytes), line_number);
    }

    long line_count() const { return line_count_; }
    int first_line_too_many() const { return first_line_too_many_; }
    const std::string& text() const { return text_; }
    const std::vector<Glyph>& document_glyphs() const { return document_glyphs_; }
    std::vector<int>& source_lines() { return source_lines_; }
    const std::unordered_map<char32_t, int>& label_glyphs() const { return label_glyph_; }

private:
    // A line drawn past the screen's edge is an error at the first column beyond it.
    void check_width(const std::vector<Token>& piece, int line_number) {
        int extent = drawn_extent(piece);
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
        if (t.cp && !t.pair && !t.extra) {
            auto it = label_glyph_.find(t.cp);
            if (it != label_glyph_.end()) glyph = it->second;
        }
        // A cell without marks is known by its characters; a new one is
        // drawn and shares the code of an equal bitmap.
        uint64_t key = uint64_t(t.cp) << 22 | t.pair;
        if (glyph < 0 && !t.extra) {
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

    // The line's bytes into the text, unless the program stops fitting in
    // memory here: then one error, and the text is dropped.
    void append(std::string bytes, int line_number) {
        if (over_memory_) return;
        size_t image_size = ((4 + text_.size() + (line_count_ > 1 ? 2 : 0) + bytes.size() + 1 + 15) / 16) * 16 +
                            32 * (size_t(reserved_glyphs) + document_glyphs_.size());
        long need = memory_needed(image_size, line_count_);
        if (need > memory_available()) {
            diag_.error(file_, line_number, 1,
                        "the document stops fitting in memory at this line: the program needs " + grouped(need) +
                            " bytes of conventional memory (image " + grouped(long(image_size)) +
                            ", viewer 65,536, tables " + grouped(512 + 4 * (line_count_ + 1)) + "), more than the " +
                            grouped(memory_available()) +
                            " left by DOS; shorten the document or use fewer distinct glyphs (each takes 32 bytes)");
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
};

}  // namespace

// The displayed lines of one source line, each in visual order with its
// cells made. Breaking again at a narrower width is rarely needed: only
// where an unpaired 8-pixel character took a blank half and pushed the
// line past the edge.
std::vector<std::vector<Token>> lay_out_line(const std::vector<Token>& tokens, BreakOptions options, bool wrap,
                                             const WideFont& font) {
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
            make_cells(piece, font);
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

bool pack_source(const std::string& file, const std::vector<uint8_t>& source, const PackOptions& options,
                 const WideFont& font, Packed& out, Diagnostics& diag) {
    size_t errors = diag.error_count();
    LabelSet labels;
    if (options.labels_text) parse_labels(options.labels, *options.labels_text, labels, diag);
    else load_labels(options.labels, labels, diag);

    // One line at a time: nothing of a line is kept but its image bytes.
    std::vector<uint8_t> storage;
    const uint8_t* utf8_text = nullptr;
    size_t utf8_size = 0;
    // A Markdown source becomes markup lines first (markdown.hpp).
    std::vector<MarkupLine> markup;
    if (options.read.from == InputFormat::markdown) {
        MarkdownOptions md;
        md.contents = options.contents;
        md.encoding = options.read.encoding;
        md.font = &font;
        if (options.theme_text) {
            if (!parse_theme(options.theme, *options.theme_text, md.theme, diag)) return false;
        } else if (!options.theme.empty() && !load_theme(options.theme, md.theme, diag)) {
            return false;
        }
        if (!markdown_to_markup(file, source, md, markup, diag)) return false;
    } else if (!decode_source(file, source, options.read.encoding, storage, utf8_text, utf8_size, diag)) {
        return false;
    }

    ImageText image_text(file, options.wrap, font, labels, out, diag);
    auto warn_missing = [&](const std::vector<Token>& tokens) {
        for (const Token& t : tokens) {
            if (!t.missing) continue;
            diag.warning(file, t.line, t.column,
                         "no font has a glyph for " + describe_char(t.cp) +
                             "; it is drawn as a box holding its code (use another character or --font)");
        }
    };
    if (options.read.from == InputFormat::markdown) {
        for (const MarkupLine& markup_line : markup) {
            std::vector<Token> tokens = markup_line_tokens(markup_line, font);
            warn_missing(tokens);
            for (auto& piece : lay_out_markup_line(markup_line, tokens, font)) image_text.place(piece, markup_line.line);
        }
    } else {
        SourceReader reader(file, utf8_text, utf8_size, options.read.from, diag);
        SourceLine line;
        while (reader.next(line)) {
            drop_hidden_spaces(line);
            std::vector<Token> tokens = tokenize(line, file, diag);
            compose(tokens, font);
            warn_missing(tokens);
            for (auto& piece : lay_out_line(tokens, {}, options.wrap, font)) image_text.place(piece, line.number);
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

}  // namespace quire
