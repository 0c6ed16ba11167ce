// Text shaped by HarfBuzz: the complex scripts (reordering, two-part
// vowels, mark stacking and conjuncts) with a font made for the script
// (found through fontconfig), rasterised by FreeType to the 16-pixel grid;
// every other run that needs shaping (a character with marks on it, Arabic
// joining, Thai and Lao vowels, a complex script without its font) over the
// document's own bitmap fonts. Each shaped cluster is set into whole 8-pixel
// halves, paired into cells as any 8-pixel character is (cells.hpp).
#pragma once

#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/font/font.hpp"
#include "tools/io/diagnostics.hpp"
#include "tools/layout/tokens.hpp"

namespace quire {

// The scripts whose readers need their own font's conjuncts and stacking.
enum class ShapedScript : uint8_t {
    none, devanagari, bengali, gurmukhi, gujarati, oriya, tamil, telugu, kannada, malayalam, sinhala, tibetan,
    myanmar, khmer, mongolian,
};
ShapedScript shaped_script(char32_t cp);
const char* script_name(ShapedScript s);

struct ScriptFont;
struct BitmapShapingFont;

// One document's shaping: the fonts found for its scripts, the clusters
// drawn so far, and the warnings already given (once a script, once a
// document for a cut glyph).
class Shaper {
public:
    Shaper(const std::string& file, Diagnostics& diag);
    ~Shaper();
    Shaper(const Shaper&) = delete;
    Shaper& operator=(const Shaper&) = delete;

    // Shapes the runs of a displayed line (in visual order) that need it:
    // those in a script of ShapedScript with the script's font; characters
    // with marks on them, Arabic words, Thai and Lao sara am, and the
    // scripts of ShapedScript without a font, over `font` (Unifont and the
    // narrow font's face). A shaped cluster becomes 8-pixel halves carrying
    // their own bitmaps, or, where it is one glyph as the font draws it,
    // the character of that glyph (an Arabic letter's presentation form).
    // A line with nothing to shape is left as it is at the cost of one look
    // at each character. A script without its font warns once.
    void shape_line(std::vector<Token>& line, const WideFont& font);

    // Starts finding and sizing the fonts of the scripts of ShapedScript
    // that the document's UTF-8 text holds, on a thread of its own, so that
    // they are ready by the time the first line that needs one is laid out
    // (a font's loading costs as much as laying out a few thousand lines).
    // Each is found for the script's first character in the text. ICU's
    // dictionaries for the scripts written without spaces are loaded on
    // another.
    void prepare_fonts(const uint8_t* utf8, size_t size);

    // A shaped cluster: its characters in the run, and its 8-pixel slices.
    struct Piece {
        size_t begin, end;
        std::vector<Glyph> halves;   // the left half of each holds the slice
        bool cut;                    // ink reached above or below the 16 rows
        char32_t as_char = 0;        // drawn as this character instead (no halves)
    };

private:
    const ScriptFont* font_for(ShapedScript s, char32_t sample);
    static std::vector<Piece> shape_text(const ScriptFont& font, ShapedScript s, const std::u32string& text);
    void shape_run(std::vector<Token>& line, size_t first, size_t end, ShapedScript s, std::vector<Token>& out);
    void shape_bitmap_run(std::vector<Token>& line, size_t first, size_t end, uint32_t script, bool rtl,
                          char32_t before, char32_t after, std::vector<Token>& out);
    void emit(std::vector<Token>& line, const std::vector<size_t>& token_of, const std::u32string& text,
              const std::vector<Piece>& pieces, const char* script, std::vector<Token>& out);

    std::string file_;
    Diagnostics& diag_;
    std::map<ShapedScript, std::unique_ptr<ScriptFont>> fonts_;
    using PreparedFonts = std::vector<std::pair<ShapedScript, std::unique_ptr<ScriptFont>>>;
    std::future<PreparedFonts> prepared_;   // prepare_fonts' work, taken by font_for
    std::future<void> dictionaries_;        // ICU's, loaded for every thread's breaker
    const WideFont* font_ = nullptr;   // the line's, as shape_line was given it
    std::unique_ptr<BitmapShapingFont> bitmap_font_;
    std::set<ShapedScript> warned_;
    bool cut_warned_ = false;
    // Words come again and again: each run's clusters, by script and text.
    std::map<std::pair<ShapedScript, std::u32string>, std::vector<Piece>> shaped_;
    // The same for runs over the bitmap fonts, by script, direction, the
    // letters either side that Arabic joining looks at, and text.
    std::unordered_map<std::u32string, std::vector<Piece>> bitmap_shaped_;
};

// Puts a displayed line in visual order and shapes it (only orders it
// without a shaper). Returns the drawn extent its characters were measured
// at before shaping, since shaped clusters may come out wider (0 without a
// shaper).
int order_and_shape(std::vector<Token>& line, bool rtl_paragraph, const WideFont& font, Shaper* shaper);

}  // namespace quire
