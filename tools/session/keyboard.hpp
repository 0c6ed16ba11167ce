// The PC keyboard keys that give no text, as the BIOS reports them, shared
// by every front end that turns a host keyboard into BIOS key values (the
// window of `quire view`, the web page of `quire web`). A key is named by
// its USB HID usage (keyboard page), which is also SDL's scancode, and by
// the KeyboardEvent.code that browsers give it. Keys that give text
// (letters, digits, punctuation, Space) come as text instead and are looked
// up with emu::key_by_name.
#pragma once

#include <cstdint>

namespace quire {

struct PcKey {
    uint16_t usage;         // USB HID usage, keyboard page
    const char* code;       // KeyboardEvent.code
    uint16_t bios;          // scan code high, ASCII low
    bool keypad;            // a keypad key: counts only while Num Lock is off
};

inline constexpr PcKey pc_keys[] = {
    {41, "Escape", 0x011B, false},    {40, "Enter", 0x1C0D, false},     {88, "NumpadEnter", 0x1C0D, false},
    {43, "Tab", 0x0F09, false},       {42, "Backspace", 0x0E08, false}, {74, "Home", 0x4700, false},
    {82, "ArrowUp", 0x4800, false},   {75, "PageUp", 0x4900, false},    {80, "ArrowLeft", 0x4B00, false},
    {79, "ArrowRight", 0x4D00, false}, {77, "End", 0x4F00, false},      {81, "ArrowDown", 0x5000, false},
    {78, "PageDown", 0x5100, false},  {73, "Insert", 0x5200, false},    {76, "Delete", 0x5300, false},
    {58, "F1", 0x3B00, false},        {59, "F2", 0x3C00, false},        {60, "F3", 0x3D00, false},
    {61, "F4", 0x3E00, false},        {62, "F5", 0x3F00, false},        {63, "F6", 0x4000, false},
    {64, "F7", 0x4100, false},        {65, "F8", 0x4200, false},        {66, "F9", 0x4300, false},
    {67, "F10", 0x4400, false},
    // Without Num Lock the keypad is a second cursor block.
    {95, "Numpad7", 0x4700, true},    {96, "Numpad8", 0x4800, true},    {97, "Numpad9", 0x4900, true},
    {92, "Numpad4", 0x4B00, true},    {94, "Numpad6", 0x4D00, true},    {89, "Numpad1", 0x4F00, true},
    {90, "Numpad2", 0x5000, true},    {91, "Numpad3", 0x5100, true},    {98, "Numpad0", 0x5200, true},
    {99, "NumpadDecimal", 0x5300, true},
};

}  // namespace quire
