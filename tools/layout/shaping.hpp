// Complex scripts shaped by HarfBuzz: reordering, two-part vowels, mark
// stacking and conjuncts, with a font made for the script (found through
// fontconfig), rasterised by FreeType to the 16-pixel grid. Each shaped
// cluster is set into whole 8-pixel halves, paired into cells as any
// 8-pixel character is (cells.hpp).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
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

// One document's shaping: the fonts found for its scripts, the clusters
// drawn so far, and the warnings already given (once a script, once a
// document for a cut glyph).
class Shaper {
public:
    Shaper(const std::string& file, Diagnostics& diag);
    ~Shaper();
    Shaper(const Shaper&) = delete;
    Shaper& operator=(const Shaper&) = delete;

    // Shapes the runs of a displayed line (in visual order) that are in a
    // script of ShapedScript: their tokens become 8-pixel halves carrying
    // their own bitmaps. A line without such a character is left as it is
    // at the cost of one look at each character. Without a font for the
    // script, its characters stay as they are (Unifont), with a warning.
    void shape_line(std::vector<Token>& line);

    // A shaped cluster: its characters in the run, and its 8-pixel slices.
    struct Piece {
        size_t begin, end;
        std::vector<Glyph> halves;   // the left half of each holds the slice
        bool cut;                    // ink reached above or below the 16 rows
    };

private:
    const ScriptFont* font_for(ShapedScript s, char32_t sample);
    std::vector<Piece> shape_text(const ScriptFont& font, ShapedScript s, const std::u32string& text);
    void shape_run(std::vector<Token>& line, size_t first, size_t end, ShapedScript s, std::vector<Token>& out);

    std::string file_;
    Diagnostics& diag_;
    std::map<ShapedScript, std::unique_ptr<ScriptFont>> fonts_;
    std::set<ShapedScript> warned_;
    bool cut_warned_ = false;
    // Words come again and again: each run's clusters, by script and text.
    std::map<std::pair<ShapedScript, std::u32string>, std::vector<Piece>> shaped_;
};

// Puts a displayed line in visual order and shapes it (only orders it
// without a shaper). Returns the drawn extent its characters were measured
// at before shaping, since shaped clusters may come out wider (0 without a
// shaper).
int order_and_shape(std::vector<Token>& line, bool rtl_paragraph, const WideFont& font, Shaper* shaper);

}  // namespace quire
