#include "tools/layout/shaping.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>

#include "tools/layout/bidi.hpp"
#include "tools/layout/breaking.hpp"
#include "tools/layout/cells.hpp"
#include "tools/layout/compose.hpp"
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
// places them: a letter alone as its glyph is drawn, the others shaped all
// at once, a space between two (a call to the shaper costs more than a few
// dozen characters in it).
InkReach outline_reach(hb_font_t* font, const std::vector<std::u32string>& samples, const ScriptInfo& script,
                       double percentile) {
    std::vector<int> aboves(samples.size(), 0), belows(samples.size(), 0);
    std::u32string text;
    std::vector<size_t> sample_at;   // character offset -> sample
    for (size_t k = 0; k < samples.size(); ++k) {
        hb_codepoint_t glyph;
        hb_glyph_extents_t e;
        if (samples[k].size() == 1) {   // a letter alone is its own glyph
            if (hb_font_get_nominal_glyph(font, samples[k][0], &glyph) && hb_font_get_glyph_extents(font, glyph, &e)) {
                aboves[k] = std::max(0, int(e.y_bearing));
                belows[k] = std::max(0, -int(e.y_bearing + e.height));
            }
            continue;
        }
        if (!text.empty()) text += U' ', sample_at.push_back(samples.size());
        text += samples[k];
        sample_at.resize(text.size(), k);
    }
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()), int(text.size()), 0, int(text.size()));
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, script.hb_script);
    hb_shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned g = 0; g < count; ++g) {
        const size_t k = infos[g].cluster < sample_at.size() ? sample_at[infos[g].cluster] : samples.size();
        hb_glyph_extents_t e;
        if (k >= samples.size() || !hb_font_get_glyph_extents(font, infos[g].codepoint, &e) || e.height == 0) continue;
        aboves[k] = std::max(aboves[k], int(e.y_bearing + positions[g].y_offset));
        belows[k] = std::max(belows[k], -int(e.y_bearing + e.height + positions[g].y_offset));
    }
    hb_buffer_destroy(buffer);
    return at_percentile(std::move(aboves), std::move(belows), percentile);
}

// How far the letters, as FreeType draws them at the face's size, reach
// above and below the baseline, in whole pixels: hinting may move an edge by
// a pixel. Their outlines' 95th percentile above and below is the edge to
// keep; only the few letters within a pixel of it are drawn (hinting a glyph
// costs more than shaping a line), at most three for each edge.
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
        const bool at_top = l.above <= edge.above && l.above >= edge.above - units_per_pixel && tops < 3;
        const bool at_bottom = l.below <= edge.below && l.below >= edge.below - units_per_pixel && bottoms < 3;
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

namespace {

// A font made for the script, holding `sample`, as fontconfig ranks them for
// the script's language; Unifont (which claims them all) does not count.
// Sized by set_script_size.
std::unique_ptr<ScriptFont> find_script_font(ShapedScript s, char32_t sample) {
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
        // Only the fonts written for the language are ranked: sorting every
        // font fontconfig knows costs more than the rest of a font's loading.
        FcFontSet* listed = FcFontSetCreate();
        const FcChar8* language = reinterpret_cast<const FcChar8*>(info_of(s).language);
        for (FcSetName which : {FcSetSystem, FcSetApplication}) {
            FcFontSet* all = config ? FcConfigGetFonts(config, which) : nullptr;
            for (int k = 0; all && k < all->nfont; ++k) {
                FcLangSet* languages = nullptr;
                if (FcPatternGetLangSet(all->fonts[k], FC_LANG, 0, &languages) != FcResultMatch ||
                    FcLangSetHasLang(languages, language) == FcLangDifferentLang)
                    continue;
                FcPatternReference(all->fonts[k]);
                FcFontSetAdd(listed, all->fonts[k]);
            }
        }
        FcResult result;
        FcFontSet* set = config ? FcFontSetSort(config, &listed, 1, pattern, FcFalse, nullptr, &result) : nullptr;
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
        FcFontSetDestroy(listed);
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
    return found;
}

}  // namespace

const ScriptFont* Shaper::font_for(ShapedScript s, char32_t sample) {
    if (prepared_.valid())
        for (auto& [script, font] : prepared_.get()) fonts_.emplace(script, std::move(font));
    auto it = fonts_.find(s);
    if (it == fonts_.end()) it = fonts_.emplace(s, find_script_font(s, sample)).first;
    return it->second.get();
}

void Shaper::prepare_fonts(const uint8_t* utf8, size_t size) {
    // The scripts' characters stand at U+0900-U+18AF and U+A8E0-U+AA7F:
    // three bytes, led by E0, E1 or EA. So do those that ICU breaks by
    // dictionary (Thai, Lao, Burmese, Khmer).
    std::vector<std::pair<ShapedScript, char32_t>> wanted;
    std::u32string dictionary_letters;   // one of each such script
    for (size_t k = 0; k + 2 < size; ++k) {
        // ASCII is stepped over eight bytes at a time.
        uint64_t eight;
        if (k + 8 <= size && (std::memcpy(&eight, utf8 + k, 8), (eight & 0x8080808080808080u) == 0)) {
            k += 7;
            continue;
        }
        const uint8_t lead = utf8[k];
        if (lead != 0xE0 && lead != 0xE1 && lead != 0xEA) continue;
        const char32_t cp = char32_t((lead & 0x0F) << 12 | (utf8[k + 1] & 0x3F) << 6 | (utf8[k + 2] & 0x3F));
        k += 2;
        if (char32_t first = dictionary_script_start(cp);
            first && std::none_of(dictionary_letters.begin(), dictionary_letters.end(),
                                  [&](char32_t c) { return dictionary_script_start(c) == first; }))
            dictionary_letters += cp;
        const ShapedScript script = shaped_script(cp);
        if (script == ShapedScript::none || fonts_.count(script)) continue;
        bool known = false;
        for (const auto& w : wanted) known |= w.first == script;
        if (!known) wanted.push_back({script, cp});
    }
    try {
        // A thread of its own: the first line that needs a dictionary may
        // come before the first that needs a font.
        if (!dictionary_letters.empty() && !dictionaries_.valid())
            dictionaries_ = std::async(std::launch::async, load_break_dictionaries, dictionary_letters);
    } catch (const std::system_error&) {
        // No thread to be had: each dictionary is loaded where first needed.
    }
    if (wanted.empty() || prepared_.valid()) return;
    try {
        prepared_ = std::async(std::launch::async, [wanted] {
            PreparedFonts fonts;
            for (const auto& [script, sample] : wanted) {
                fonts.emplace_back(script, find_script_font(script, sample));
                // Shaping once makes HarfBuzz's plan for the script and
                // runs the font's hinting set-up, each costing more than
                // shaping a few lines: here rather than at the first line.
                if (const ScriptFont* font = fonts.back().second.get()) shape_text(*font, script, {sample});
            }
            return fonts;
        });
    } catch (const std::system_error&) {
        // No thread to be had: the fonts are found when first needed.
    }
}

namespace {

// A pixel of a shaped cluster, from the cluster's origin; y is the row
// from the top of the line.
struct Dot {
    int x, y;
};

// A cluster's ink set into whole 8-pixel halves: its width the advance or
// the ink, whichever is wider, rounded up to 8 pixels; ink before the
// origin (a mark reaching back) moves the cluster on; ink above row 0 or
// below row 15 is cut. The rows of `join` (a headline that the next
// cluster carries on) are drawn on from the advance to the last cell's
// edge, so that rounding up leaves no gap in them.
Shaper::Piece piece_of(size_t begin, size_t end, int advance, const std::vector<Dot>& dots, uint16_t join = 0) {
    int left = 0, right = advance;
    for (const Dot& d : dots) {
        left = std::min(left, d.x);
        right = std::max(right, d.x + 1);
    }
    const int slices = std::max(1, (right - left + 7) / 8);
    Shaper::Piece piece{begin, end, std::vector<Glyph>(size_t(slices), Glyph{}), false};
    for (const Dot& d : dots) {
        if (d.y < 0 || d.y >= 16) {
            piece.cut = true;
            continue;
        }
        const int x = d.x - left;
        piece.halves[size_t(x / 8)][size_t(2 * d.y)] |= uint8_t(0x80 >> (x % 8));
    }
    for (int y = 0; y < 16; ++y)
        if (join >> y & 1)
            for (int x = advance - left; x < 8 * slices; ++x)
                piece.halves[size_t(x / 8)][size_t(2 * y)] |= uint8_t(0x80 >> (x % 8));
    return piece;
}

// Each cluster's characters in the text: from its cluster value to the next
// higher one (the glyphs of a right-to-left run come in visual order).
std::vector<std::pair<size_t, size_t>> cluster_ranges(const hb_glyph_info_t* infos, unsigned count, size_t size) {
    std::vector<uint32_t> starts;
    for (unsigned g = 0; g < count; ++g) starts.push_back(infos[g].cluster);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<std::pair<size_t, size_t>> ranges;
    for (unsigned g = 0; g < count;) {
        unsigned h = g;
        while (h < count && infos[h].cluster == infos[g].cluster) ++h;
        auto next = std::upper_bound(starts.begin(), starts.end(), infos[g].cluster);
        ranges.push_back({infos[g].cluster, next == starts.end() ? size : *next});
        g = h;
    }
    return ranges;
}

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
    const auto ranges = cluster_ranges(infos, count, text.size());
    FT_Face face = font->face;
    struct Drawn {
        int advance;
        std::vector<Dot> dots;
    };
    std::vector<Drawn> drawn;
    size_t cluster = 0;
    for (unsigned g = 0; g < count; ++cluster) {
        unsigned h = g;
        while (h < count && infos[h].cluster == infos[g].cluster) ++h;
        // Where each glyph's pixels fall, from the cluster's own origin.
        std::vector<Dot> dots;
        int pen = 0;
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
        drawn.push_back({(pen + 32) / 64, std::move(dots)});
        g = h;
    }
    hb_buffer_destroy(buffer);
    // A row of ink that runs up to the advance and on from the next
    // cluster's origin is joined: the headline of the scripts that have one.
    const bool headline = s == ShapedScript::devanagari || s == ShapedScript::bengali || s == ShapedScript::gurmukhi;
    auto rows_at = [](const Drawn& d, int from, int to) {
        uint16_t rows = 0;
        for (const Dot& dot : d.dots)
            if (dot.x >= from && dot.x <= to && dot.y >= 0 && dot.y < 16) rows |= uint16_t(1 << dot.y);
        return rows;
    };
    for (size_t k = 0; k < drawn.size(); ++k) {
        uint16_t join = 0;
        if (headline && k + 1 < drawn.size() && drawn[k].advance > 2)
            join = rows_at(drawn[k], drawn[k].advance - 3, drawn[k].advance - 3) &
                   rows_at(drawn[k], drawn[k].advance - 1, drawn[k].advance - 1) & rows_at(drawn[k + 1], 0, 1);
        pieces.push_back(piece_of(ranges[k].first, ranges[k].second, drawn[k].advance, drawn[k].dots, join));
    }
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
    emit(line, token_of, text, known->second, script_name(s), out);
}

void Shaper::emit(std::vector<Token>& line, const std::vector<size_t>& token_of, const std::u32string& text,
                  const std::vector<Piece>& pieces, const char* script, std::vector<Token>& out) {
    for (const Piece& piece : pieces) {
        if (piece.begin >= piece.end || piece.begin >= token_of.size()) continue;
        const Token& source = line[token_of[piece.begin]];
        if (piece.cut && !cut_warned_) {
            cut_warned_ = true;
            diag_.warning(file_, source.line, source.column,
                          std::string("a shaped ") + script +
                              " cluster reaches above or below its 16-pixel line and is cut there");
        }
        if (piece.as_char) {
            Token t = source;
            if (t.cp != piece.as_char || !t.marks().empty()) {
                t.cp = piece.as_char;
                t.extra.reset();
                retype(t, *font_);
            }
            out.push_back(std::move(t));
            continue;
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

// ---------------------------------------------------------------- over the bitmap fonts

namespace {

// A glyph of the document's bitmap fonts as HarfBuzz sees it: its glyph
// number is its character; a combining mark has no advance and reaches
// back over the character before it as Unifont's table says.
struct BitmapGlyph {
    Glyph bits;
    int advance = 0;
    int bearing = 0;   // where its bitmap's left edge stands from the pen
    bool mark = false;
};

bool bit(const Glyph& g, int row, int x) { return g[size_t(2 * row + x / 8)] & (0x80 >> (x % 8)); }

BitmapGlyph bitmap_glyph(const WideFont& font, char32_t cp) {
    BitmapGlyph g;
    int width = 8;
    g.bits = char_glyph(cp, font, width);
    g.mark = is_combining_mark(cp, font);
    if (g.mark && cp <= 0x10FFFF && utf8proc_category(utf8proc_int32_t(cp)) == UTF8PROC_CATEGORY_MC) {
        // A spacing vowel sign, which Unifont draws over the letter before
        // it: it takes room of its own, its ink from its origin, so that one
        // the shaper puts before its letter stands before it.
        int left = 16, right = -1;
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < 16; ++x)
                if (bit(g.bits, r, x)) left = std::min(left, x), right = std::max(right, x);
        g.mark = false;
        g.advance = right < 0 ? 0 : (right - left + 8) / 8 * 8;
        g.bearing = right < 0 ? 0 : -left;
    } else if (g.mark) {
        auto it = font.combining_offset.find(cp);
        g.bearing = -(it != font.combining_offset.end() && it->second > 0 ? it->second : width);
    } else {
        g.advance = width;
    }
    return g;
}

// In HarfBuzz's units, one a pixel, y up from a baseline 12 rows down.
constexpr int baseline_row = 12;

hb_bool_t bitmap_nominal_glyph(hb_font_t*, void* data, hb_codepoint_t cp, hb_codepoint_t* glyph, void*) {
    const WideFont& font = *static_cast<const WideFont*>(data);
    // Hebrew letters with points stay the narrow font's letters with
    // Unifont's points, in their word's face, rather than become Unifont's
    // presentation forms.
    if (cp >= 0xFB1D && cp <= 0xFB4F) return false;
    const uint8_t code = narrow_code(cp);
    if (!((code && code != 0x09 && code != 0x1A) || face_bitmap(cp) || font.find(cp))) return false;
    *glyph = cp;
    return true;
}

hb_position_t bitmap_advance(hb_font_t*, void* data, hb_codepoint_t glyph, void*) {
    return bitmap_glyph(*static_cast<const WideFont*>(data), glyph).advance;
}

hb_bool_t bitmap_extents(hb_font_t*, void* data, hb_codepoint_t glyph, hb_glyph_extents_t* e, void*) {
    const BitmapGlyph g = bitmap_glyph(*static_cast<const WideFont*>(data), glyph);
    int top = 16, bottom = -1, left = 16, right = -1;
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x)
            if (bit(g.bits, r, x)) {
                top = std::min(top, r), bottom = std::max(bottom, r);
                left = std::min(left, x), right = std::max(right, x);
            }
    if (bottom < 0) {
        *e = hb_glyph_extents_t{0, 0, 0, 0};
        return true;
    }
    e->x_bearing = left + g.bearing;
    e->width = right - left + 1;
    e->y_bearing = baseline_row - top;
    e->height = -(bottom - top + 1);
    return true;
}

hb_font_funcs_t* bitmap_font_funcs() {
    static hb_font_funcs_t* const funcs = [] {
        hb_font_funcs_t* f = hb_font_funcs_create();
        hb_font_funcs_set_nominal_glyph_func(f, bitmap_nominal_glyph, nullptr, nullptr);
        hb_font_funcs_set_glyph_h_advance_func(f, bitmap_advance, nullptr, nullptr);
        hb_font_funcs_set_glyph_extents_func(f, bitmap_extents, nullptr, nullptr);
        hb_font_funcs_make_immutable(f);
        return f;
    }();
    return funcs;
}

bool is_arabic_letter(char32_t cp) {
    if (!((cp >= 0x0620 && cp <= 0x06FF) || (cp >= 0x0750 && cp <= 0x077F) || (cp >= 0x08A0 && cp <= 0x08FF)))
        return false;
    const auto c = utf8proc_category(utf8proc_int32_t(cp));
    return c == UTF8PROC_CATEGORY_LO || c == UTF8PROC_CATEGORY_LM;
}

// Thai and Lao sara am: its nikhahit goes over the consonant before it.
bool is_sara_am(char32_t cp) { return cp == 0x0E33 || cp == 0x0EB3; }

// HarfBuzz's fallback lam-alef ligature (as of 6.0) picks wrong glyphs over
// these fonts; its required ligatures are left out and lam-alef joined
// here: lam (initial, medial) before alef, alef with madda, hamza above or
// below (final forms) becomes the ligature (isolated, final form).
void join_lam_alef(std::vector<hb_glyph_info_t>& infos, std::vector<hb_glyph_position_t>& positions) {
    auto alef_kind = [](uint32_t g) {
        switch (g) {
        case 0xFE82: return 0;   // with madda above
        case 0xFE84: return 1;   // with hamza above
        case 0xFE88: return 2;   // with hamza below
        case 0xFE8E: return 3;
        default: return -1;
        }
    };
    // Right to left: the alef stands before the lam in visual order, with
    // nothing but the lam's and the alef's marks between.
    for (size_t k = 0; k < infos.size(); ++k) {
        const uint32_t lam = infos[k].codepoint;
        if (lam != 0xFEDF && lam != 0xFEE0) continue;
        size_t a = k;
        while (a > 0 && positions[a - 1].x_advance == 0) --a;
        if (a == 0) continue;
        --a;
        const int kind = alef_kind(infos[a].codepoint);
        if (kind < 0) continue;
        infos[k].codepoint = 0xFEF5 + 2 * uint32_t(kind) + (lam == 0xFEE0 ? 1 : 0);
        // The alef's glyph goes, its cluster joins the lam's.
        const uint32_t alef_cluster = infos[a].cluster;
        infos[a].codepoint = 0;
        positions[a].x_advance = 0;
        for (size_t j = a; j < k; ++j)
            if (infos[j].cluster == alef_cluster) infos[j].cluster = infos[k].cluster;
    }
}

// Marks that HarfBuzz leaves where the font puts them (its Thai, Indic and
// other complex shapers position none without the font's own tables) are
// placed here as its fallback does for other scripts: a mark drawn wholly
// beside its base is centred over it, and stacked a row clear above the ink
// below it (a mark the font draws above its base's middle) or below the ink
// above it. Where a cluster's marks so placed leave the line or overlap
// other ink, all of them are stacked again so, then without the row
// between; a mark that still leaves the line stands where the font draws
// it, so that nothing is cut.
struct PlacedGlyph {
    Glyph bits;
    int x, y;   // of the bitmap's top left, from the cluster's origin
    bool mark;
    bool positioned;   // HarfBuzz moved it
    int base;          // the base glyph a mark stands on (-1: none)
    int advance;
};

using Rows = std::array<uint32_t, 64>;   // rows -24..39, 32 columns from x = -8

bool ink_at(const PlacedGlyph& g, int dy, Rows& rows, bool test) {
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) {
            if (!bit(g.bits, r, x)) continue;
            const int row = g.y + dy + r + 24, col = g.x + x + 8;
            if (row < 0 || row >= 64 || col < 0 || col >= 32) continue;
            const uint32_t b = uint32_t(1) << col;
            if (test) {
                if (rows[size_t(row)] & b) return true;
            } else {
                rows[size_t(row)] |= b;
            }
        }
    return false;
}

struct Box {
    int top = 99, bottom = -99, left = 99, right = -99;
    bool empty() const { return top > bottom; }
};

Box ink_box(const PlacedGlyph& g) {
    Box b;
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x)
            if (bit(g.bits, r, x)) {
                b.top = std::min(b.top, g.y + r), b.bottom = std::max(b.bottom, g.y + r);
                b.left = std::min(b.left, g.x + x), b.right = std::max(b.right, g.x + x);
            }
    return b;
}

// Moves mark `g` so that it stands `gap` rows clear of its base and of the
// ink already drawn in its columns: above or below them as the font draws
// the mark beside the middle of its base.
void stack_mark(PlacedGlyph& g, const PlacedGlyph& base, const Rows& drawn, int gap) {
    const Box box = ink_box(g), base_box = ink_box(base);
    if (box.empty() || base_box.empty()) return;
    uint32_t columns = 0;
    for (int x = box.left; x <= box.right; ++x)
        if (x + 8 >= 0 && x + 8 < 32) columns |= uint32_t(1) << (x + 8);
    int ink_top = 99, ink_bottom = -99;
    for (int row = 0; row < 64; ++row)
        if (drawn[size_t(row)] & columns) ink_top = std::min(ink_top, row - 24), ink_bottom = row - 24;
    if (ink_top > ink_bottom) return;
    // Clear of the whole base too, not only of its ink in these columns: a
    // mark over a hollow letter (Thai ป, ญ) stays above the letter.
    ink_top = std::min(ink_top, base_box.top);
    ink_bottom = std::max(ink_bottom, base_box.bottom);
    // Above or below by where the font draws it (row 0 at y = 0).
    if ((box.top - g.y) + (box.bottom - g.y) < base_box.top + base_box.bottom) g.y += ink_top - 1 - gap - box.bottom;
    else g.y += ink_bottom + 1 + gap - box.top;
}

bool on_the_line(const PlacedGlyph& g) {
    const Box box = ink_box(g);
    return box.empty() || (box.top >= 0 && box.bottom <= 15);
}

// Places the marks (first stacking them a row clear where `restack`);
// false when one leaves the line or overlaps other ink.
bool place_pass(std::vector<PlacedGlyph>& glyphs, const std::vector<PlacedGlyph>& as_given, int restack_gap) {
    Rows drawn{};
    for (const PlacedGlyph& g : glyphs)
        if (!g.mark) ink_at(g, 0, drawn, false);
    bool fits = true;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        PlacedGlyph& g = glyphs[k];
        if (!g.mark) continue;
        g = as_given[k];
        if (g.base >= 0) {
            const PlacedGlyph& base = glyphs[size_t(g.base)];
            if (!g.positioned) {
                const Box box = ink_box(g);
                const int base_left = base.x, base_right = base.x + base.advance;
                if (!box.empty() && (box.right < base_left || box.left >= base_right))
                    g.x += base_left + (base_right - base_left - (box.right - box.left + 1)) / 2 - box.left;
            }
            if (restack_gap >= 0) {
                g.y = 0;   // from where the font draws it
                stack_mark(g, base, drawn, restack_gap);
            } else if (!g.positioned) {
                stack_mark(g, base, drawn, 1);
            }
        }
        fits = fits && on_the_line(g) && !ink_at(g, 0, drawn, true);
        ink_at(g, 0, drawn, false);
    }
    return fits;
}

void place_marks(std::vector<PlacedGlyph>& glyphs) {
    const std::vector<PlacedGlyph> as_given = glyphs;
    if (place_pass(glyphs, as_given, -1) || place_pass(glyphs, as_given, 1) || place_pass(glyphs, as_given, 0)) return;
    // Stacked tight and still too tall: each mark that leaves the line
    // stands where the font draws it (a bitmap's 16 rows are the line's).
    for (PlacedGlyph& g : glyphs)
        if (g.mark && !on_the_line(g)) g.y = 0;
}

}  // namespace

// The document's bitmap fonts as a HarfBuzz font: no tables of its own, so
// HarfBuzz shapes by its fallbacks (normalisation, mark reordering and
// positioning by the glyphs' ink, Arabic joining into the presentation
// forms the fonts have, Thai and Lao sara am).
struct BitmapShapingFont {
    const WideFont* font = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* hb = nullptr;
    explicit BitmapShapingFont(const WideFont& f) : font(&f) {
        face = hb_face_create(hb_blob_get_empty(), 0);
        hb = hb_font_create(face);
        hb_font_set_funcs(hb, bitmap_font_funcs(), const_cast<WideFont*>(font), nullptr);
        hb_font_set_scale(hb, 16, 16);   // an em of 16 pixels
    }
    ~BitmapShapingFont() {
        hb_font_destroy(hb);
        hb_face_destroy(face);
    }
    BitmapShapingFont(const BitmapShapingFont&) = delete;
    BitmapShapingFont& operator=(const BitmapShapingFont&) = delete;

    std::vector<Shaper::Piece> shape(const std::u32string& text, char32_t before, char32_t after, hb_script_t script,
                                     bool rtl) const;
};

std::vector<Shaper::Piece> BitmapShapingFont::shape(const std::u32string& text, char32_t before, char32_t after,
                                                    hb_script_t script, bool rtl) const {
    // The letters either side (Arabic joins across a change of colour).
    std::u32string context;
    if (before) context += before;
    context += text;
    if (after) context += after;
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_set_flags(buffer, HB_BUFFER_FLAG_DO_NOT_INSERT_DOTTED_CIRCLE);
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(context.data()), int(context.size()),
                        before ? 1 : 0, int(text.size()));
    hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, script);
    const hb_feature_t no_required_ligatures{HB_TAG('r', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START,
                                             HB_FEATURE_GLOBAL_END};
    hb_shape(hb, buffer, &no_required_ligatures, 1);
    unsigned count = 0;
    const hb_glyph_info_t* info_array = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* position_array = hb_buffer_get_glyph_positions(buffer, &count);
    std::vector<hb_glyph_info_t> infos(info_array, info_array + count);
    std::vector<hb_glyph_position_t> positions(position_array, position_array + count);
    hb_buffer_destroy(buffer);
    const size_t offset = before ? 1 : 0;
    for (hb_glyph_info_t& i : infos) i.cluster -= uint32_t(offset);
    if (script == HB_SCRIPT_ARABIC) join_lam_alef(infos, positions);

    std::vector<Shaper::Piece> pieces;
    const auto ranges = cluster_ranges(infos.data(), count, text.size());
    size_t cluster = 0;
    for (unsigned g = 0; g < count; ++cluster) {
        unsigned h = g;
        while (h < count && infos[h].cluster == infos[g].cluster) ++h;
        std::vector<PlacedGlyph> glyphs;
        int pen = 0, glyph_count = 0;
        bool moved = false;
        for (unsigned k = g; k < h; ++k) {
            const hb_codepoint_t id = infos[k].codepoint;
            if (id == 0 && positions[k].x_advance == 0) {   // an alef joined into its lam
                continue;
            }
            const char32_t cp = id ? char32_t(id) : text[ranges[cluster].first];
            const BitmapGlyph b = bitmap_glyph(*font, cp);
                ++glyph_count;
            moved |= positions[k].x_offset != 0 || positions[k].y_offset != 0;
            glyphs.push_back({b.bits, pen + positions[k].x_offset + b.bearing, -positions[k].y_offset, b.mark,
                              positions[k].x_offset != 0 || positions[k].y_offset != 0, -1, b.advance});
            pen += positions[k].x_advance;
        }
        // Each mark's base: the glyph before it in reading order (after it
        // where none is before).
        std::vector<int> before(glyphs.size(), -1), after(glyphs.size(), -1);
        for (size_t k = 0, last = SIZE_MAX; k < glyphs.size(); ++k) {
            before[k] = last == SIZE_MAX ? -1 : int(last);
            if (!glyphs[k].mark) last = k;
        }
        for (size_t k = glyphs.size(), last = SIZE_MAX; k-- > 0;) {
            after[k] = last == SIZE_MAX ? -1 : int(last);
            if (!glyphs[k].mark) last = k;
        }
        for (size_t k = 0; k < glyphs.size(); ++k)
            if (glyphs[k].mark) {
                glyphs[k].base = rtl ? after[k] : before[k];
                if (glyphs[k].base < 0) glyphs[k].base = rtl ? before[k] : after[k];
            }
        if (glyph_count == 1 && !moved && !glyphs[0].mark && pen == glyphs[0].advance) {
            Shaper::Piece piece{ranges[cluster].first, ranges[cluster].second, {}, false};
            piece.as_char = char32_t(infos[g].codepoint ? infos[g].codepoint : 0);
            for (unsigned k = g; k < h && !piece.as_char; ++k) piece.as_char = char32_t(infos[k].codepoint);
            if (piece.as_char) {
                pieces.push_back(std::move(piece));
                g = h;
                continue;
            }
        }
        place_marks(glyphs);
        std::vector<Dot> dots;
        for (const PlacedGlyph& p : glyphs)
            for (int r = 0; r < 16; ++r)
                for (int x = 0; x < 16; ++x)
                    if (bit(p.bits, r, x)) dots.push_back({p.x + x, p.y + r});
        pieces.push_back(piece_of(ranges[cluster].first, ranges[cluster].second, pen, dots));
        g = h;
    }
    return pieces;
}

void Shaper::shape_bitmap_run(std::vector<Token>& line, size_t first, size_t end, uint32_t script, bool rtl,
                              char32_t before, char32_t after, std::vector<Token>& out) {
    std::u32string text;
    std::vector<size_t> token_of;   // character index -> token
    auto add = [&](size_t k) {
        text += line[k].cp;
        token_of.push_back(k);
        for (char32_t m : line[k].marks()) {
            text += m;
            token_of.push_back(k);
        }
    };
    // A right-to-left run stands in visual order: read back to front.
    if (rtl) {
        for (size_t k = end; k-- > first;) add(k);
    } else {
        for (size_t k = first; k < end; ++k) add(k);
    }
    std::u32string key;
    key += char32_t(script);
    key += char32_t(rtl);
    key += before;
    key += after;
    key += text;
    auto known = bitmap_shaped_.find(key);
    if (known == bitmap_shaped_.end())
        known = bitmap_shaped_.emplace(std::move(key), bitmap_font_->shape(text, before, after, hb_script_t(script), rtl))
                    .first;
    // Right to left, the pieces come in visual order already.
    emit(line, token_of, text, known->second, "", out);
}

void Shaper::shape_line(std::vector<Token>& line, const WideFont& font) {
    // Most lines hold nothing to shape: one look at each character.
    auto needs_shaping = [](const Token& t) {
        if (!is_character(t)) return false;
        if (t.extra) return !t.extra->drawn && !t.extra->marks.empty();
        const char32_t c = t.cp;
        return c >= 0x0620 && (is_arabic_letter(c) || is_sara_am(c) || shaped_script(c) != ShapedScript::none);
    };
    size_t first = 0;
    for (; first < line.size(); ++first)
        if (needs_shaping(line[first])) break;
    if (first == line.size()) return;
    font_ = &font;
    if (!bitmap_font_ || bitmap_font_->font != &font) bitmap_font_ = std::make_unique<BitmapShapingFont>(font);

    // A character before sara am shapes with it.
    auto plain = [&](size_t j) { return is_character(line[j]) && !(line[j].extra && line[j].extra->drawn); };
    if (first > 0 && is_sara_am(line[first].cp) && plain(first - 1)) --first;
    // Arabic letters join across markup: for each token the letter it
    // offers its neighbours (0: none), markup passed over.
    constexpr char32_t passed = 0x110000;
    std::vector<char32_t> joins;
    auto context = [&](size_t from, int step) -> char32_t {
        if (joins.empty()) {
            joins.resize(line.size());
            for (size_t j = 0; j < line.size(); ++j)
                joins[j] = line[j].kind == Tok::markup || line[j].kind == Tok::key ? passed
                           : is_character(line[j]) && is_arabic_letter(line[j].cp) ? line[j].cp
                                                                                 : 0;
        }
        for (long j = long(from); j >= 0 && j < long(joins.size()); j += step)
            if (joins[size_t(j)] != passed) return joins[size_t(j)];
        return 0;
    };
    std::vector<Token> out(std::make_move_iterator(line.begin()), std::make_move_iterator(line.begin() + long(first)));
    size_t k = first;
    while (k < line.size()) {
        if (!plain(k)) {
            out.push_back(std::move(line[k++]));
            continue;
        }
        const char32_t c = line[k].cp;
        const ShapedScript s = shaped_script(c);
        if (s != ShapedScript::none) {
            size_t end = k + 1;
            while (end < line.size() && plain(end) && (shaped_script(line[end].cp) == s || is_danda(line[end].cp)))
                ++end;
            if (font_for(s, c)) {
                shape_run(line, k, end, s, out);
            } else {
                if (warned_.insert(s).second)
                    diag_.warning(file_, line[k].line, line[k].column,
                                  std::string("no font for the ") + script_name(s) +
                                      " script is installed: its letters are drawn from Unifont, without the "
                                      "conjuncts and forms of a font made for it (install the package fonts-noto-core)");
                shape_bitmap_run(line, k, end, info_of(s).hb_script, false, 0, 0, out);
            }
            k = end;
            continue;
        }
        if (is_arabic_letter(c)) {
            size_t end = k + 1;
            while (end < line.size() && plain(end) && is_arabic_letter(line[end].cp)) ++end;
            // In visual order: the letter read before stands to the right.
            const char32_t before = context(end, 1), after = k > 0 ? context(k - 1, -1) : 0;
            shape_bitmap_run(line, k, end, HB_SCRIPT_ARABIC, true, before, after, out);
            k = end;
            continue;
        }
        size_t end = k + 1;
        while (end < line.size() && plain(end) && is_sara_am(line[end].cp)) ++end;
        if (end == k + 1 && line[k].marks().empty() && !is_sara_am(c)) {
            out.push_back(std::move(line[k++]));
            continue;
        }
        hb_script_t script = hb_unicode_script(hb_unicode_funcs_get_default(), c);
        if (script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN) script = HB_SCRIPT_COMMON;
        shape_bitmap_run(line, k, end, script, false, 0, 0, out);
        k = end;
    }
    line = std::move(out);
}

int order_and_shape(std::vector<Token>& line, bool rtl_paragraph, const WideFont& font, Shaper* shaper) {
    order_line(line, rtl_paragraph);
    if (!shaper) return 0;
    const int measured = drawn_extent(line);
    shaper->shape_line(line, font);
    return measured;
}

}  // namespace quire
