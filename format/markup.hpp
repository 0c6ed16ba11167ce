// The markup codes: a tilde, a letter c1 and, for most, a parameter byte
// c2. Each code's length and effect are written here once; the renderer
// carries the effects out, the packer's tokenizer and `check` measure with
// the lengths. A tilde that starts no code is drawn as text, and reading
// goes on at c1.
#pragma once

#include <stdint.h>

#include "format/image.hpp"

namespace format {

enum class MarkupEffect : uint8_t {
    text,            // no code: the tilde is drawn
    ends_line,       // "~q" before 00h, "~k" before a line end: the line ends unread
    underline,       // "~u": underline on or off
    reverse,         // "~r": background and foreground swap
    plain_colours,   // "~s": the default colours
    anchor,          // "~qX": byte X names this line (the line index records it)
    hot_key,         // "~kX": key X is a hot key on this page
    auto_colour,     // "~an", "~ac": value 0 or 1
    key_lock,        // "~c0".."~c7", "~ca": value 0-7, or key_lock_all
    double_width,    // "~l0", "~l1": value 0 or 1, for the rest of the line
    background,      // "~bH": value 0-15 (H a lower-case hex digit)
    foreground,      // "~tH": value 0-15
};

// What a code's parameter byte may be.
enum class MarkupParameter : uint8_t {
    none,        // no parameter byte
    any_byte,    // any byte but 00h
    key_byte,    // any byte that is no line end
    n_or_c,      // 'n' or 'c'
    lock,        // '0'-'7' or 'a'
    zero_one,    // '0' or '1'
    hex_digit,   // '0'-'9', 'a'-'f'
};

struct MarkupCode {
    uint8_t c1;
    MarkupEffect effect;
    MarkupParameter parameter;
};

constexpr MarkupCode markup_codes[] = {
    {'u', MarkupEffect::underline, MarkupParameter::none},
    {'r', MarkupEffect::reverse, MarkupParameter::none},
    {'s', MarkupEffect::plain_colours, MarkupParameter::none},
    {'q', MarkupEffect::anchor, MarkupParameter::any_byte},
    {'k', MarkupEffect::hot_key, MarkupParameter::key_byte},
    {'a', MarkupEffect::auto_colour, MarkupParameter::n_or_c},
    {'c', MarkupEffect::key_lock, MarkupParameter::lock},
    {'l', MarkupEffect::double_width, MarkupParameter::zero_one},
    {'b', MarkupEffect::background, MarkupParameter::hex_digit},
    {'t', MarkupEffect::foreground, MarkupParameter::hex_digit},
};

constexpr uint8_t key_lock_all = 49;   // "~ca": the value no navigation key matches

// A code as read: its effect, the bytes it takes after the tilde (0 for
// text and ends_line) and the value it sets (the byte itself for an anchor
// or a hot key).
struct Markup {
    MarkupEffect effect;
    uint8_t length;
    uint8_t value;
};

// Value of a lower-case hex digit, or 16 when b is none.
constexpr uint8_t hex_digit_value(uint8_t b)
{
    if (b >= '0' && b <= '9')
        return static_cast<uint8_t>(b - '0');
    if (b >= 'a' && b <= 'f')
        return static_cast<uint8_t>(b - 'a' + 10);
    return 16;
}

// The parameter rule of c1's code, and its effect; false when c1 starts
// no code.
constexpr bool find_markup_code(uint8_t c1, MarkupCode& found)
{
    for (const MarkupCode& code : markup_codes)
        if (code.c1 == c1) {
            found = code;
            return true;
        }
    return false;
}

// The code at c1, c2 (the bytes after a tilde; 00h where the text has ended).
constexpr Markup decode_markup(uint8_t c1, uint8_t c2)
{
    const Markup text = {MarkupEffect::text, 0, 0};
    MarkupCode code = {};
    if (!find_markup_code(c1, code))
        return text;
    switch (code.parameter) {
    case MarkupParameter::none:
        return {code.effect, 1, 0};
    case MarkupParameter::any_byte:
        if (c2 == text_end_byte)
            return {MarkupEffect::ends_line, 0, 0};
        return {code.effect, 2, c2};
    case MarkupParameter::key_byte:
        if (is_line_end(c2))
            return {MarkupEffect::ends_line, 0, 0};
        return {code.effect, 2, c2};
    case MarkupParameter::n_or_c:
        if (c2 == 'n' || c2 == 'c')
            return {code.effect, 2, static_cast<uint8_t>(c2 == 'c')};
        return text;
    case MarkupParameter::lock:
        if (c2 >= '0' && c2 <= '7')
            return {code.effect, 2, static_cast<uint8_t>(c2 - '0')};
        if (c2 == 'a')
            return {code.effect, 2, key_lock_all};
        return text;
    case MarkupParameter::zero_one:
        if (c2 == '0' || c2 == '1')
            return {code.effect, 2, static_cast<uint8_t>(c2 - '0')};
        return text;
    case MarkupParameter::hex_digit:
        if (hex_digit_value(c2) < 16)
            return {code.effect, 2, hex_digit_value(c2)};
        return text;
    }
    return text;
}

static_assert(decode_markup('u', 0).length == 1);
static_assert(decode_markup('q', 0).effect == MarkupEffect::ends_line);
static_assert(decode_markup('q', 0x0D).length == 2);
static_assert(decode_markup('k', 0x0A).effect == MarkupEffect::ends_line);
static_assert(decode_markup('b', 'F').effect == MarkupEffect::text);
static_assert(decode_markup('c', 'a').value == key_lock_all);

// --- the pen ----------------------------------------------------------------

// What "~b", "~t", "~u" and "~s" set. Every line starts with default_pen
// ("~s" brings its colours back).
constexpr uint8_t default_background = 0;
constexpr uint8_t default_foreground = 7;
struct Pen {
    uint8_t background = default_background;
    uint8_t foreground = default_foreground;
    uint8_t underline = 0;   // 0 or 1
    constexpr bool operator==(const Pen&) const = default;
};
constexpr Pen default_pen = {};

// The lower-case hex digit of a colour 0-15.
constexpr char hex_digit(uint8_t value)
{
    return "0123456789abcdef"[value & 15];
}
static_assert(hex_digit_value(static_cast<uint8_t>(hex_digit(11))) == 11);

// The markup that takes the pen from `from` to `to`, one code at a time, as
// emit(code, length): "~bH" for a new background, "~tH" for a new
// foreground, then "~u" for a change of underline. With `plain`, a change
// to the default colours is written "~s" instead.
template <class Emit>
constexpr void pen_change(const Pen& from, const Pen& to, bool plain, Emit&& emit)
{
    if (from.background != to.background || from.foreground != to.foreground) {
        if (plain && to.background == default_background && to.foreground == default_foreground) {
            emit("~s", 2);
        } else {
            if (from.background != to.background) {
                const char code[3] = {'~', 'b', hex_digit(to.background)};
                emit(code, 3);
            }
            if (from.foreground != to.foreground) {
                const char code[3] = {'~', 't', hex_digit(to.foreground)};
                emit(code, 3);
            }
        }
    }
    if (from.underline != to.underline)
        emit("~u", 2);
}

}  // namespace format
