#include "tools/layout/shaping.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "tools/layout/bidi.hpp"
#include "tools/source/source.hpp"

namespace quire {

namespace {

struct ScriptInfo {
    ShapedScript script;
    const char* name;
    const char* language;   // as fontconfig names the language written in it
    hb_script_t hb_script;
    char32_t ranges[3][2];
};

const ScriptInfo scripts[] = {
    {ShapedScript::devanagari, "Devanagari", "hi", HB_SCRIPT_DEVANAGARI, {{0x0900, 0x097F}, {0xA8E0, 0xA8FF}}},
    {ShapedScript::bengali, "Bengali", "bn", HB_SCRIPT_BENGALI, {{0x0980, 0x09FF}}},
    {ShapedScript::gurmukhi, "Gurmukhi", "pa", HB_SCRIPT_GURMUKHI, {{0x0A00, 0x0A7F}}},
    {ShapedScript::gujarati, "Gujarati", "gu", HB_SCRIPT_GUJARATI, {{0x0A80, 0x0AFF}}},
    {ShapedScript::oriya, "Oriya", "or", HB_SCRIPT_ORIYA, {{0x0B00, 0x0B7F}}},
    {ShapedScript::tamil, "Tamil", "ta", HB_SCRIPT_TAMIL, {{0x0B80, 0x0BFF}}},
    {ShapedScript::telugu, "Telugu", "te", HB_SCRIPT_TELUGU, {{0x0C00, 0x0C7F}}},
    {ShapedScript::kannada, "Kannada", "kn", HB_SCRIPT_KANNADA, {{0x0C80, 0x0CFF}}},
    {ShapedScript::malayalam, "Malayalam", "ml", HB_SCRIPT_MALAYALAM, {{0x0D00, 0x0D7F}}},
    {ShapedScript::sinhala, "Sinhala", "si", HB_SCRIPT_SINHALA, {{0x0D80, 0x0DFF}}},
    {ShapedScript::tibetan, "Tibetan", "bo", HB_SCRIPT_TIBETAN, {{0x0F00, 0x0FFF}}},
    {ShapedScript::myanmar, "Myanmar", "my", HB_SCRIPT_MYANMAR, {{0x1000, 0x109F}, {0xA9E0, 0xA9FF}, {0xAA60, 0xAA7F}}},
    {ShapedScript::khmer, "Khmer", "km", HB_SCRIPT_KHMER, {{0x1780, 0x17FF}, {0x19E0, 0x19FF}}},
    {ShapedScript::mongolian, "Mongolian", "mn-cn", HB_SCRIPT_MONGOLIAN, {{0x1800, 0x18AF}}},
};

const ScriptInfo& info_of(ShapedScript s) { return scripts[size_t(s) - 1]; }

// The danda and double danda serve every script of India.
bool is_danda(char32_t cp) { return cp == 0x0964 || cp == 0x0965; }

bool is_character(const Token& t) { return t.kind == Tok::half || t.kind == Tok::wide || t.kind == Tok::narrow; }

// fontconfig's configuration, loaded once for the process (FONTCONFIG_FILE
// chooses another, as everywhere), given back at its end.
FcConfig* font_config() {
    struct Config {
        FcConfig* config = FcInitLoadConfigAndFonts();
        ~Config() {
            if (config) FcConfigDestroy(config);
        }
    };
    static Config loaded;
    return loaded.config;
}

std::mutex font_config_mutex;

// How high above and how far below the baseline ink reaches.
struct InkReach {
    int above = 0, below = 0;
};

// The script's usual clusters: every letter the font has alone, and its
// first letter with each vowel sign or other mark.
std::vector<std::u32string> usual_clusters(hb_font_t* font, const ScriptInfo& script) {
    std::vector<char32_t> letters, marks;
    for (const auto& r : script.ranges)
        for (char32_t cp = r[0]; r[1] && cp <= r[1]; ++cp) {
            hb_codepoint_t glyph;
            if (!hb_font_get_nominal_glyph(font, cp, &glyph)) continue;
            const auto category = utf8proc_category(utf8proc_int32_t(cp));
            if (category == UTF8PROC_CATEGORY_LO) letters.push_back(cp);
            if (category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC) marks.push_back(cp);
        }
    std::vector<std::u32string> samples;
    for (char32_t l : letters) samples.push_back(std::u32string(1, l));
    if (!letters.empty())
        for (char32_t m : marks) samples.push_back({letters[0], m});
    return samples;
}

// The reach at the given percentile of a set of ink reaches.
InkReach at_percentile(std::vector<int> aboves, std::vector<int> belows, double percentile) {
    if (aboves.empty()) return {};
    auto at = [&](std::vector<int>& v) {
        auto k = v.begin() + long(double(v.size() - 1) * percentile);
        std::nth_element(v.begin(), k, v.end());
        return *k;
    };
    return {at(aboves), at(belows)};
}

// The clusters' reach in the font's units, from its outlines as HarfBuzz
// places them.
InkReach outline_reach(hb_font_t* font, const std::vector<std::u32string>& samples, const ScriptInfo& script,
                       double percentile) {
    std::vector<int> aboves, belows;
    hb_buffer_t* buffer = hb_buffer_create();
    for (const std::u32string& sample : samples) {
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(sample.data()), int(sample.size()), 0,
                            int(sample.size()));
        hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, script.hb_script);
        hb_shape(font, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        int above = 0, below = 0;
        for (unsigned g = 0; g < count; ++g) {
            hb_glyph_extents_t e;
            if (!hb_font_get_glyph_extents(font, infos[g].codepoint, &e) || e.height == 0) continue;
            above = std::max(above, int(e.y_bearing + positions[g].y_offset));
            below = std::max(below, -int(e.y_bearing + e.height + positions[g].y_offset));
        }
        aboves.push_back(above);
        belows.push_back(below);
    }
    hb_buffer_destroy(buffer);
    return at_percentile(std::move(aboves), std::move(belows), percentile);
}

// How far the letters, as FreeType draws them at the face's size, reach
// above and below the baseline, in whole pixels: hinting may move an edge by
// a pixel. Their outlines' 95th percentile above and below is the edge to
// keep; only the few letters within a pixel of it are drawn (hinting a glyph
// costs more than shaping a line), at most eight for each edge.
InkReach drawn_reach(FT_Face face, hb_font_t* unscaled, const std::vector<char32_t>& letters, double units_per_pixel) {
    struct Letter {
        FT_UInt glyph;
        int above, below;   // font units, from the outline
    };
    std::vector<Letter> found;
    std::vector<int> aboves, belows;
    for (char32_t c : letters) {
        hb_codepoint_t glyph;
        hb_glyph_extents_t e;
        if (!hb_font_get_nominal_glyph(unscaled, c, &glyph) || !hb_font_get_glyph_extents(unscaled, glyph, &e) ||
            e.height == 0)
            continue;
        found.push_back({FT_UInt(glyph), int(e.y_bearing), -int(e.y_bearing + e.height)});
        aboves.push_back(found.back().above);
        belows.push_back(found.back().below);
    }
    const InkReach edge = at_percentile(std::move(aboves), std::move(belows), 0.95);
    InkReach drawn;
    int tops = 0, bottoms = 0;
    for (const Letter& l : found) {
        const bool at_top = l.above <= edge.above && l.above >= edge.above - units_per_pixel && tops < 8;
        const bool at_bottom = l.below <= edge.below && l.below >= edge.below - units_per_pixel && bottoms < 8;
        if (!at_top && !at_bottom) continue;
        if (FT_Load_Glyph(face, l.glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) continue;
        const int top = face->glyph->bitmap_top, bottom = int(face->glyph->bitmap.rows) - top;
        if (at_top) ++tops, drawn.above = std::max(drawn.above, top);
        if (at_bottom) ++bottoms, drawn.below = std::max(drawn.below, bottom);
    }
    return drawn;
}

// Sets `face` to the size at which its ascender-to-descender height is 16
// pixels; but a font whose ascender and descender hold room for stacks far
// beyond its usual clusters (the 95th percentile of their reach: a few
// Tibetan marks are whole precomposed stacks) would draw its letters too
// small to read (Tibetan's, Myanmar's: by half as much again), and is set by
// those clusters instead. Hinting may lift a letter's top by a pixel: the
// baseline goes as low as needed to keep the letters (95 in 100 of them, as
// drawn) inside the line. Returns the baseline, in rows from the top, or -1.
int set_script_size(FT_Face face, hb_font_t* font, const ScriptInfo& script) {
    hb_face_t* unscaled_face = hb_ft_face_create_referenced(face);
    hb_font_t* unscaled = hb_font_create(unscaled_face);   // in font units
    const std::vector<std::u32string> samples = usual_clusters(unscaled, script);
    InkReach reach{face->ascender, -face->descender};
    const InkReach usual = outline_reach(unscaled, samples, script, 0.95);
    if (usual.above > 0 && 3 * (reach.above + reach.below) > 4 * (usual.above + usual.below)) reach = usual;
    const double height = double(reach.above + reach.below);
    const FT_F26Dot6 size = FT_F26Dot6(std::lround(16.0 * 64.0 * face->units_per_EM / height));
    int baseline = -1;
    if (FT_Set_Char_Size(face, 0, size, 72, 72) == 0) {
        hb_ft_font_changed(font);
        baseline = int(std::lround(16.0 * reach.above / height));
        std::vector<char32_t> letters;
        for (const std::u32string& sample : samples)
            if (sample.size() == 1) letters.push_back(sample[0]);
        const InkReach drawn = drawn_reach(face, unscaled, letters, height / 16.0);
        if (drawn.above + drawn.below <= 16 && drawn.above > 0) baseline = std::clamp(baseline, drawn.above, 16 - drawn.below);
    }
    hb_font_destroy(unscaled);
    hb_face_destroy(unscaled_face);
    return baseline;
}

}  // namespace

ShapedScript shaped_script(char32_t cp) {
    if (cp < 0x0900 || (cp > 0x18AF && cp < 0xA8E0) || cp > 0xAA7F) return ShapedScript::none;
    for (const ScriptInfo& s : scripts)
        for (const auto& r : s.ranges)
            if (r[1] && cp >= r[0] && cp <= r[1]) return s.script;
    return ShapedScript::none;
}

const char* script_name(ShapedScript s) { return s == ShapedScript::none ? "" : info_of(s).name; }

struct ScriptFont {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
    int baseline = 0;   // rows from the top of the 16-pixel cell
    ~ScriptFont() {
        if (font) hb_font_destroy(font);
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

Shaper::Shaper(const std::string& file, Diagnostics& diag) : file_(file), diag_(diag) {}
Shaper::~Shaper() = default;

// A font made for the script, holding `sample`, as fontconfig ranks them for
// the script's language; Unifont (which claims them all) does not count.
// Sized by set_script_size.
const ScriptFont* Shaper::font_for(ShapedScript s, char32_t sample) {
    auto it = fonts_.find(s);
    if (it != fonts_.end()) return it->second.get();
    std::unique_ptr<ScriptFont> found;
    std::string path;
    int index = 0;
    {
        std::lock_guard<std::mutex> lock(font_config_mutex);
        FcConfig* config = font_config();
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(info_of(s).language));
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcFontSet* set = config ? FcFontSort(config, pattern, FcFalse, nullptr, &result) : nullptr;
        for (int k = 0; set && k < set->nfont && path.empty(); ++k) {
            FcPattern* f = set->fonts[k];
            FcChar8* family = nullptr;
            FcChar8* file = nullptr;
            FcCharSet* chars = nullptr;
            if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch) continue;
            if (FcPatternGetString(f, FC_FAMILY, 0, &family) == FcResultMatch &&
                std::string(reinterpret_cast<const char*>(family)).rfind("Unifont", 0) == 0)
                continue;
            if (FcPatternGetCharSet(f, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, sample))
                continue;
            FcPatternGetInteger(f, FC_INDEX, 0, &index);
            path = reinterpret_cast<const char*>(file);
        }
        if (set) FcFontSetDestroy(set);
        FcPatternDestroy(pattern);
    }
    if (!path.empty()) {
        found = std::make_unique<ScriptFont>();
        if (FT_Init_FreeType(&found->library) != 0 || FT_New_Face(found->library, path.c_str(), index, &found->face) != 0 ||
            !FT_IS_SCALABLE(found->face) || found->face->ascender - found->face->descender <= 0) {
            found.reset();
        } else {
            found->font = hb_ft_font_create_referenced(found->face);
            hb_ft_font_set_load_flags(found->font, FT_LOAD_TARGET_MONO);
            found->baseline = set_script_size(found->face, found->font, info_of(s));
            if (found->baseline < 0) found.reset();
        }
    }
    const ScriptFont* result = found.get();
    fonts_[s] = std::move(found);
    return result;
}

void Shaper::shape_line(std::vector<Token>& line) {
    // Most lines hold no such character: one look at each.
    size_t first = 0;
    for (; first < line.size(); ++first)
        if (is_character(line[first]) && shaped_script(line[first].cp) != ShapedScript::none) break;
    if (first == line.size()) return;

    std::vector<Token> out(std::make_move_iterator(line.begin()), std::make_move_iterator(line.begin() + long(first)));
    size_t k = first;
    while (k < line.size()) {
        ShapedScript s = is_character(line[k]) ? shaped_script(line[k].cp) : ShapedScript::none;
        if (s == ShapedScript::none) {
            out.push_back(std::move(line[k++]));
            continue;
        }
        size_t end = k + 1;
        while (end < line.size() && is_character(line[end]) &&
               (shaped_script(line[end].cp) == s || is_danda(line[end].cp)))
            ++end;
        const ScriptFont* font = font_for(s, line[k].cp);
        if (!font) {
            if (warned_.insert(s).second)
                diag_.warning(file_, line[k].line, line[k].column,
                              std::string("no font for the ") + script_name(s) +
                                  " script is installed: its letters are drawn from Unifont, without their "
                                  "conjuncts, vowel order and stacking (install the package fonts-noto-core)");
            for (; k < end; ++k) out.push_back(std::move(line[k]));
            continue;
        }
        shape_run(line, k, end, s, out);
        k = end;
    }
    line = std::move(out);
}

namespace {

// A shaped cluster drawn onto a strip 16 rows high and `width` pixels wide.
struct Strip {
    int width = 0;
    std::vector<uint8_t> bits;   // 16 rows of width/8 bytes
    void set(int x, int y) { bits[size_t(y * (width / 8) + x / 8)] |= uint8_t(0x80 >> (x % 8)); }
};

}  // namespace

// The clusters HarfBuzz makes of a run, each drawn by FreeType on the
// 16-pixel grid, the baseline where the font's ascender puts it.
std::vector<Shaper::Piece> Shaper::shape_text(const ScriptFont& sf, ShapedScript s, const std::u32string& text) {
    const ScriptFont* font = &sf;
    std::vector<Piece> pieces;
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()), int(text.size()), 0, int(text.size()));
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, info_of(s).hb_script);
    hb_buffer_set_language(buffer, hb_language_from_string(info_of(s).language, -1));
    hb_shape(font->font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    FT_Face face = font->face;
    for (unsigned g = 0; g < count;) {
        unsigned h = g;
        while (h < count && infos[h].cluster == infos[g].cluster) ++h;
        // Where each glyph's pixels fall, from the cluster's own origin.
        struct Dot { int x, y; };
        std::vector<Dot> dots;
        int pen = 0, advance = 0;
        for (unsigned k = g; k < h; ++k) {
            if (FT_Load_Glyph(face, infos[k].codepoint, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) == 0) {
                const FT_GlyphSlot slot = face->glyph;
                const FT_Bitmap& b = slot->bitmap;
                const int x0 = (pen + positions[k].x_offset) / 64 + slot->bitmap_left;
                const int y0 = font->baseline - positions[k].y_offset / 64 - slot->bitmap_top;
                for (unsigned r = 0; r < b.rows; ++r)
                    for (unsigned c = 0; c < b.width; ++c)
                        if (b.buffer[r * unsigned(std::abs(b.pitch)) + c / 8] & (0x80 >> (c % 8)))
                            dots.push_back({x0 + int(c), y0 + int(r)});
            }
            pen += positions[k].x_advance;
        }
        advance = (pen + 32) / 64;
        int left = 0, right = advance;
        for (const Dot& d : dots) {
            left = std::min(left, d.x);
            right = std::max(right, d.x + 1);
        }
        // Ink before the origin (a mark reaching back) moves the cluster on.
        Strip strip;
        strip.width = std::max(8, (right - left + 7) / 8 * 8);
        strip.bits.assign(size_t(16 * strip.width / 8), 0);
        bool cut = false;
        for (const Dot& d : dots) {
            if (d.y < 0 || d.y >= 16) {
                cut = true;
                continue;
            }
            strip.set(d.x - left, d.y);
        }
        Piece piece{infos[g].cluster, h < count ? infos[h].cluster : text.size(), {}, cut};
        for (int slice = 0; slice < strip.width / 8; ++slice) {
            Glyph half{};
            for (int r = 0; r < 16; ++r) half[size_t(2 * r)] = strip.bits[size_t(r * (strip.width / 8) + slice)];
            piece.halves.push_back(half);
        }
        pieces.push_back(std::move(piece));
        g = h;
    }
    hb_buffer_destroy(buffer);
    return pieces;
}

void Shaper::shape_run(std::vector<Token>& line, size_t first, size_t end, ShapedScript s, std::vector<Token>& out) {
    const ScriptFont* font = fonts_[s].get();
    std::u32string text;
    std::vector<size_t> token_of;   // character index -> token
    for (size_t k = first; k < end; ++k) {
        text += line[k].cp;
        token_of.push_back(k);
        for (char32_t m : line[k].marks()) {
            text += m;
            token_of.push_back(k);
        }
    }
    auto known = shaped_.find({s, text});
    if (known == shaped_.end()) known = shaped_.emplace(std::make_pair(s, text), shape_text(*font, s, text)).first;
    const std::vector<Piece>& pieces = known->second;

    for (const Piece& piece : pieces) {
        if (piece.begin >= piece.end || piece.begin >= token_of.size()) continue;
        const Token& source = line[token_of[piece.begin]];
        if (piece.cut && !cut_warned_) {
            cut_warned_ = true;
            diag_.warning(file_, source.line, source.column,
                          std::string("a shaped ") + script_name(s) +
                              " cluster reaches above or below its 16-pixel line and is cut there");
        }
        for (size_t slice = 0; slice < piece.halves.size(); ++slice) {
            Token t = make_token(Tok::half, "", source.cp);
            t.line = source.line;
            t.column = source.column;
            auto extra = std::make_shared<TokenExtra>();
            extra->glyph = piece.halves[slice];
            extra->drawn = true;
            if (slice == 0) extra->shown = text.substr(piece.begin, piece.end - piece.begin);
            t.extra = std::move(extra);
            out.push_back(std::move(t));
        }
    }
}

int order_and_shape(std::vector<Token>& line, bool rtl_paragraph, const WideFont& font, Shaper* shaper) {
    order_line(line, rtl_paragraph, font);
    if (!shaper) return 0;
    const int measured = drawn_extent(line);
    shaper->shape_line(line);
    return measured;
}

}  // namespace quire
