// The PC keyboard keys that give no text, as the BIOS reports them, shared
// by every front end that turns a host keyboard into BIOS key values (the
// window of `quire view`, the web page of `quire web`). A key is named by
// its USB HID usage (keyboard page), which is also SDL's scancode, and by
// the KeyboardEvent.code that browsers give it. Keys that give text
// (letters, digits, punctuation, Space) come as text instead and are looked
// up with emu::key_by_name.
#pragma once

#include <cstdint>

#include "format/page.hpp"
#include "platform/emu/bios_keys.hpp"

namespace quire {

struct PcKey {
    uint16_t usage;         // USB HID usage, keyboard page
    const char* code;       // KeyboardEvent.code
    uint16_t bios;          // scan code high, ASCII low
    bool keypad;            // a keypad key: counts only while Num Lock is off
};

namespace bios_key = emu::bios_key;

// The keys the page loop knows are these keys as the BIOS reports them (Esc
// read by its ASCII byte).
static_assert(format::key_home == bios_key::home && format::key_up == bios_key::up &&
              format::key_pgup == bios_key::pgup && format::key_end == bios_key::end &&
              format::key_down == bios_key::down && format::key_pgdn == bios_key::pgdn &&
              format::read_key_value(bios_key::esc) == format::key_esc);

inline constexpr PcKey pc_keys[] = {
    {41, "Escape", bios_key::esc, false},      {40, "Enter", bios_key::enter, false},     {88, "NumpadEnter", bios_key::enter, false},
    {43, "Tab", bios_key::tab, false},         {42, "Backspace", bios_key::backspace, false}, {74, "Home", bios_key::home, false},
    {82, "ArrowUp", bios_key::up, false},      {75, "PageUp", bios_key::pgup, false},     {80, "ArrowLeft", bios_key::left, false},
    {79, "ArrowRight", bios_key::right, false}, {77, "End", bios_key::end, false},        {81, "ArrowDown", bios_key::down, false},
    {78, "PageDown", bios_key::pgdn, false},   {73, "Insert", bios_key::ins, false},      {76, "Delete", bios_key::del, false},
    {58, "F1", bios_key::function_key(1), false}, {59, "F2", bios_key::function_key(2), false},
    {60, "F3", bios_key::function_key(3), false}, {61, "F4", bios_key::function_key(4), false},
    {62, "F5", bios_key::function_key(5), false}, {63, "F6", bios_key::function_key(6), false},
    {64, "F7", bios_key::function_key(7), false}, {65, "F8", bios_key::function_key(8), false},
    {66, "F9", bios_key::function_key(9), false}, {67, "F10", bios_key::function_key(10), false},
    // Without Num Lock the keypad is a second cursor block.
    {95, "Numpad7", bios_key::home, true},     {96, "Numpad8", bios_key::up, true},       {97, "Numpad9", bios_key::pgup, true},
    {92, "Numpad4", bios_key::left, true},     {94, "Numpad6", bios_key::right, true},    {89, "Numpad1", bios_key::end, true},
    {90, "Numpad2", bios_key::down, true},     {91, "Numpad3", bios_key::pgdn, true},     {98, "Numpad0", bios_key::ins, true},
    {99, "NumpadDecimal", bios_key::del, true},
};

}  // namespace quire
