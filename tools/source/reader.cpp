// The reader: UTF-8 characters to lines of markup source. Line ends,
// terminal colours and overstrike, control characters, and (for plain
// text) tildes escaped, so that every stage after it reads one language.
#include <deque>
#include <map>

#include "tools/font/font.hpp"
#include "tools/source/accidental.hpp"
#include "tools/source/source.hpp"
#include "tools/source/terminal.hpp"

namespace quire {

namespace {

// The code page 437 picture of each C0 control, the way a PC shows it.
constexpr char32_t cp437_controls[32] = {
    0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Something dropped: where it was first met and how often.
struct Dropped {
    int line = 0, column = 0;
    long count = 0;
};

}  // namespace

bool parse_input_format(const std::string& name, InputFormat& out) {
    if (name == "quire") out = InputFormat::quire;
    else if (name == "plain") out = InputFormat::plain;
    else if (name == "markdown") out = InputFormat::markdown;
    else return false;
    return true;
}

const char* input_format_name(InputFormat f) {
    return f == InputFormat::plain ? "plain" : f == InputFormat::markdown ? "markdown" : "quire";
}

struct SourceReader::State {
    std::string file;
    const uint8_t* text;
    size_t size;
    size_t pos = 0;
    InputFormat from;
    Diagnostics& diag;

    int line_number = 1;
    int column = 1;
    bool finished = false;
    bool any_line = false;
    std::deque<SourceLine> ready;
    SourceLine current;
    bool opened_by_form_feed = false;   // the current line, still empty, follows a form feed

    TerminalAttributes attributes;   // lasts from line to line, as on a terminal
    TerminalPen pen;                 // what the markup so far leaves on this line

    // The drawn characters of the line so far, kept until its end: a
    // backspace moves back over them and what follows strikes them over.
    struct Cell {
        SourceChar c;
        TerminalAttributes attributes;
        bool bold = false, underline = false;
        bool raw = false;   // a key byte: no pen of its own
    };
    std::vector<Cell> cells;
    size_t cursor = 0;

    std::map<std::string, Dropped> dropped;

    State(const std::string& f, const uint8_t* t, size_t n, InputFormat fmt, Diagnostics& d)
        : file(f), text(t), size(n), from(fmt), diag(d) {
        current.number = 1;
    }

    void drop(const std::string& kind, int col) {
        Dropped& d = dropped[kind];
        if (d.count++ == 0) {
            d.line = line_number;
            d.column = col;
        }
    }

    void push(char32_t cp, int col, size_t offset, bool made) {
        current.chars.push_back({cp, col, uint32_t(offset), made});
    }

    // Where markup for a new pen goes: before a backslash, an unfinished
    // tilde code or "~k"/"~q" at the end of the line so far, which the
    // markup's tilde would otherwise complete.
    size_t markup_place() const {
        const auto& c = current.chars;
        size_t j = c.size();
        auto file_is = [&](size_t k, char32_t cp) { return !c[k].made && c[k].cp == cp; };
        if (from == InputFormat::quire) {
            if (j >= 1 && file_is(j - 1, '~') && !(j >= 2 && file_is(j - 2, '\\'))) {
                j -= 1;
            } else if (j >= 2 && file_is(j - 2, '~') && !c[j - 1].made && !(j >= 3 && file_is(j - 3, '\\'))) {
                char32_t c1 = c[j - 1].cp;
                if (c1 == 'k' || c1 == 'q' || c1 == 'b' || c1 == 't' || c1 == 'c' || c1 == 'l' || c1 == 'a') j -= 2;
            }
        }
        while (j >= 1 && file_is(j - 1, '\\')) --j;
        return j;
    }

    // Draws one character with the given overstrike attributes.
    void draw(const SourceChar& c, const TerminalAttributes& with, bool bold, bool underline) {
        TerminalPen want = resolve_pen(with, bold, underline);
        if (want != pen) {
            std::string markup = pen_markup(pen, want);
            size_t at = markup_place();
            std::vector<SourceChar> codes;
            for (char ch : markup) codes.push_back({char32_t(ch), c.column, c.offset, true});
            current.chars.insert(current.chars.begin() + long(at), codes.begin(), codes.end());
            pen = want;
        }
        if (c.cp == '~' && from == InputFormat::plain) {
            push('\\', c.column, c.offset, true);
            push('~', c.column, c.offset, true);
            return;
        }
        current.chars.push_back(c);
    }

    // A drawn character at the cursor. Overstrike as a pager shows it:
    // "_" under a character underlines it, a character struck twice is
    // bold, and of two different ones the later is seen.
    void visible(char32_t cp, int col, size_t offset) {
        if (cursor < cells.size()) {
            Cell& cell = cells[cursor++];
            if (cell.c.cp == cp) {
                cell.bold = true;
            } else if (cell.c.cp == '_') {
                cell.underline = true;
                cell.c.cp = cp;
            } else if (cp == '_') {
                cell.underline = true;
            } else {
                drop("character struck over by another", cell.c.column);
                cell.c.cp = cp;
            }
            return;
        }
        Cell cell;
        cell.c = {cp, col, uint32_t(offset), false};
        cell.attributes = attributes;
        cells.push_back(cell);
        cursor = cells.size();
    }

    void backspace(int col) {
        if (cursor > 0) --cursor;
        else drop("backspace", col);
    }

    // "~k" or "~q" just read: the next character is its key byte.
    bool after_key_code() const {
        size_t n = cells.size();
        return from == InputFormat::quire && n >= 2 && cursor == n && !cells[n - 1].raw && !cells[n - 2].raw &&
               (cells[n - 1].c.cp == 'k' || cells[n - 1].c.cp == 'q') && cells[n - 2].c.cp == '~';
    }

    void flush_cells() {
        for (const Cell& cell : cells) {
            if (cell.raw) current.chars.push_back(cell.c);
            else draw(cell.c, cell.attributes, cell.bold, cell.underline);
        }
        cells.clear();
        cursor = 0;
    }

    void end_line() {
        flush_cells();
        if (from == InputFormat::quire) warn_accidental_markup(file, current, diag);
        if (!(opened_by_form_feed && current.chars.empty())) ready.push_back(std::move(current));
        current = SourceLine{line_number, {}};
        pen = TerminalPen{};
        opened_by_form_feed = false;
        any_line = true;
    }

    // A form feed stands for an empty line between what is before it and
    // what is after it on its line.
    void form_feed() {
        if (!cells.empty() || !current.chars.empty()) end_line();
        ready.push_back(SourceLine{line_number, {}});
        any_line = true;
        opened_by_form_feed = true;
    }

    char32_t peek(size_t at, size_t& len) const {
        if (at >= size) { len = 0; return 0; }
        char32_t cp;
        len = decode_utf8(text, size, at, cp);
        return cp;
    }

    // ESC at pos: a control sequence (CSI), an operating system command
    // (OSC), another escape sequence, or a lone ESC, drawn as its symbol.
    void escape(int col, size_t offset) {
        size_t len;
        size_t at = pos;
        char32_t c = peek(at, len);
        if (c == '[') {
            at += len;
            std::string parameters, intermediates;
            char32_t final = 0;
            for (;;) {
                char32_t p = peek(at, len);
                bool parameter = p >= 0x30 && p <= 0x3F && intermediates.empty();
                bool intermediate = p >= 0x20 && p <= 0x2F;
                bool last = p >= 0x40 && p <= 0x7E;
                if (len == 0 || !(parameter || intermediate || last)) break;   // cut short: the rest is text
                at += len;
                ++column;
                if (parameter) parameters += char(p);
                else if (intermediate) intermediates += char(p);
                else { final = p; break; }
            }
            ++column;   // the '['
            pos = at;
            if (final == 'm' && intermediates.empty() &&
                (parameters.empty() || (parameters[0] >= '0' && parameters[0] <= ';'))) {
                std::vector<std::string> ignored;
                apply_sgr(attributes, parameters, ignored);
                for (const auto& what : ignored) drop("SGR attribute " + what, col);
                return;
            }
            if (!final) drop("an unfinished control sequence (ESC [ without its final letter)", col);
            else drop(csi_kind(final, parameters), col);
            return;
        }
        if (c == ']') {
            // Ends at BEL or ESC "\" (or, cut short, at the line end).
            at += len;
            ++column;
            for (;;) {
                char32_t p = peek(at, len);
                if (len == 0 || p == '\n' || p == '\r') break;
                at += len;
                ++column;
                if (p == 0x07) break;
                if (p == 0x1B) {
                    size_t l2;
                    if (peek(at, l2) == '\\') { at += l2; ++column; }
                    break;
                }
            }
            pos = at;
            drop("operating system command (ESC ] ..., e.g. a window title or a link)", col);
            return;
        }
        if (len && c >= 0x20 && c <= 0x7E) {
            // ESC, intermediates 20h-2Fh, a final byte 30h-7Eh.
            size_t end = at;
            char32_t p = c;
            while (p >= 0x20 && p <= 0x2F) {
                end += len;
                p = peek(end, len);
            }
            if (len && p >= 0x30 && p <= 0x7E) {
                end += len;
                column += int(end - pos);
                pos = end;
                std::string kind = "escape sequence ESC ";
                kind += char(c);
                drop(kind, col);
                return;
            }
        }
        visible(cp437_controls[0x1B], col, offset);   // a lone ESC: "←"
    }

    static std::string csi_kind(char32_t final, const std::string& parameters) {
        std::string name;
        switch (final) {
        case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': case 'H': case 'f': case 'd':
            name = "cursor movement"; break;
        case 'J': case 'K': case 'X': case 'P': case '@': name = "erase"; break;
        case 'h': case 'l': name = "mode setting"; break;
        case 'r': name = "scrolling region"; break;
        case 'S': case 'T': name = "scrolling"; break;
        case 'm': name = "private attribute"; break;
        default: name = "control"; break;
        }
        std::string code = "ESC [ ";
        if (!parameters.empty() && (parameters[0] < '0' || parameters[0] > ';')) code += parameters[0];
        code += "... ";
        code += char(final);
        return name + " sequence (" + code + ")";
    }

    // Reads up to the end of one line (or of the text).
    // The usual line: no terminal colour in force, nothing but text and
    // tabs up to its end. Its characters go straight to the line.
    bool read_plain_line() {
        if (attributes.foreground != -1 || attributes.background != -1 || attributes.bold || attributes.underline ||
            attributes.reverse || !cells.empty() || !current.chars.empty())
            return false;
        size_t end = pos;
        while (end < size) {
            uint8_t b = text[end];
            if (b == '\n' || b == '\r') break;
            if ((b < 0x20 && b != '\t' && b != 0x1A) || b == 0x7F) return false;
            if (b == 0xC2 && end + 1 < size && text[end + 1] >= 0x80 && text[end + 1] < 0xA0) return false;
            ++end;
        }
        current.chars.reserve(end - pos);
        while (pos < end) {
            size_t len = 1;
            char32_t cp = text[pos];
            if (cp >= 0x80) len = decode_utf8(text, size, pos, cp);
            if (cp == '~' && from == InputFormat::plain) {
                push('\\', column, pos, true);
                push('~', column, pos, true);
            } else {
                push(cp, column, pos, false);
            }
            pos += len;
            ++column;
        }
        return true;
    }

    void read_line() {
        read_plain_line();
        while (pos < size) {
            size_t len;
            char32_t cp = peek(pos, len);
            size_t offset = pos;
            int col = column;
            pos += len;
            if (cp == '\n') {
                end_line();
                ++line_number;
                column = 1;
                current.number = line_number;
                return;
            }
            if (cp == '\r') {
                // CR LF, or a CR alone (old Mac files): one line end.
                if (pos < size && text[pos] == '\n') ++pos;
                end_line();
                ++line_number;
                column = 1;
                current.number = line_number;
                return;
            }
            ++column;
            // In tilde markup a control character may be the key byte of
            // "~k" or "~q": it stays as it is.
            if ((cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) && after_key_code()) {
                Cell cell;
                cell.c = {cp, col, uint32_t(offset), false};
                cell.raw = true;
                cells.push_back(cell);
                cursor = cells.size();
                continue;
            }
            if (cp == 0x1B) { escape(col, offset); continue; }
            if (cp == 0x08) { backspace(col); continue; }
            if (cp == 0x0C) { form_feed(); continue; }
            if (cp == 0) {
                // NUL BS is how Info files mark an index: the pair goes.
                if (pos < size && text[pos] == 0x08) {
                    ++pos;
                    ++column;
                }
                drop("NUL character", col);
                continue;
            }
            if (cp < 0x20 || cp == 0x7F) {
                if (cp == '\t' || cp == 0x1A) { visible(cp, col, offset); continue; }
                char32_t symbol = cp == 0x7F ? char32_t(0x2302) : cp437_controls[cp];
                if (symbol && narrow_code(symbol)) {
                    visible(symbol, col, offset);
                } else {
                    drop("control character " + describe_char(cp), col);
                }
                continue;
            }
            if (cp >= 0x80 && cp < 0xA0) {
                drop("C1 control character " + describe_char(cp), col);
                continue;
            }
            visible(cp, col, offset);
        }
        // The text ends: its last line, unless a line end closed it.
        if (!current.chars.empty() || !cells.empty() || !any_line) end_line();
        finished = true;
        report_dropped();
    }

    void report_dropped() {
        for (const auto& [kind, d] : dropped) {
            std::string times = d.count > 1 ? " (" + grouped(d.count) + " times, the first here)" : "";
            std::string why = kind == "backspace"                            ? ": there is no character before it on its line"
                              : kind == "character struck over by another" ? ": the later one is shown, as a pager shows it"
                                                                             : ": a document cannot show it";
            diag.warning(file, d.line, d.column, kind + " left out" + times + why);
        }
    }
};

SourceReader::SourceReader(const std::string& file, const uint8_t* text, size_t size, InputFormat from,
                           Diagnostics& diag)
    : state_(std::make_unique<State>(file, text, size, from, diag)) {}

SourceReader::~SourceReader() = default;

bool SourceReader::next(SourceLine& line) {
    State& s = *state_;
    while (s.ready.empty() && !s.finished) s.read_line();
    if (s.ready.empty()) return false;
    line = std::move(s.ready.front());
    s.ready.pop_front();
    return true;
}

bool read_source(const std::string& file, const std::vector<uint8_t>& bytes, const ReadOptions& options,
                 std::vector<SourceLine>& lines, Diagnostics& diag) {
    size_t errors = diag.error_count();
    lines.clear();
    std::vector<uint8_t> storage;
    const uint8_t* text;
    size_t size;
    if (!decode_source(file, bytes, options.encoding, storage, text, size, diag)) return false;
    SourceReader reader(file, text, size, options.from, diag);
    SourceLine line;
    while (reader.next(line)) lines.push_back(std::move(line));
    return diag.error_count() == errors;
}

bool read_source(const std::string& file, const std::vector<uint8_t>& bytes, std::vector<SourceLine>& lines,
                 Diagnostics& diag) {
    return read_source(file, bytes, ReadOptions{}, lines, diag);
}

}  // namespace quire
