// Key names: the BIOS values (scan code high, ASCII low) of the keys that
// tools and tests speak of by name.
#include "platform/emu/machine.hpp"

#include <cstdio>

#include "platform/emu/bios_keys.hpp"

namespace emu {

namespace {

struct NamedKey {
    const char* name;
    uint16_t value;
};

using namespace bios_key;

constexpr NamedKey named_keys[] = {
    {"Esc", esc},     {"Home", home},   {"Up", up},       {"PgUp", pgup},   {"Left", left},
    {"Right", right}, {"End", end},     {"Down", down},   {"PgDn", pgdn},   {"Ins", ins},
    {"Del", del},     {"F1", function_key(1)}, {"F2", function_key(2)}, {"F3", function_key(3)},
    {"F4", function_key(4)}, {"F5", function_key(5)}, {"F6", function_key(6)}, {"F7", function_key(7)},
    {"F8", function_key(8)}, {"F9", function_key(9)}, {"F10", function_key(10)},
    {"Enter", enter}, {"Tab", tab},     {"Backspace", backspace},
    {"Space", space}, {"Comma", 0x332C},
};

// US keyboard scan code of each printable ASCII character, 20h to 7Eh.
constexpr uint8_t scan_codes[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,   //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,   // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,   // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,   // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,   // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,   // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,   // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,   // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,   // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,   // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,   // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,         // x y z { | } ~
};

bool same_name(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

}  // namespace

// A single character stands for itself; longer names are matched without
// regard to case; 0x followed by four hex digits gives any BIOS value.
std::optional<uint16_t> key_by_name(const std::string& name) {
    if (name.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(name[0]);
        if (c < 0x20 || c > 0x7E) return std::nullopt;
        return uint16_t(scan_codes[c - 0x20] << 8 | c);
    }
    for (const NamedKey& k : named_keys)
        if (same_name(name, k.name)) return k.value;
    if (name.size() != 6 || name[0] != '0' || (name[1] != 'x' && name[1] != 'X')) return std::nullopt;
    uint16_t v = 0;
    for (size_t i = 2; i < 6; ++i) {
        const char c = name[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        v = uint16_t(v << 4 | digit);
    }
    return v;
}

std::optional<std::vector<uint16_t>> parse_keys(const std::string& list) {
    std::vector<uint16_t> keys;
    if (list.empty()) return keys;
    size_t from = 0;
    for (;;) {
        const size_t comma = list.find(',', from);
        const auto key = key_by_name(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (!key) return std::nullopt;
        keys.push_back(*key);
        if (comma == std::string::npos) return keys;
        from = comma + 1;
    }
}

std::string key_name(uint16_t bios_key) {
    for (const NamedKey& k : named_keys)
        if (k.value == bios_key && bios_key != space) return k.name;
    const unsigned c = bios_key & 0xFF;
    if (c >= 0x20 && c <= 0x7E && scan_codes[c - 0x20] == bios_key >> 8) return std::string(1, char(c));
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", bios_key);
    return buf;
}

}  // namespace emu
