#include "tests/dosbox/probe_program.hpp"

#include <initializer_list>
#include <string>

#include "tests/dosbox/harness.hpp"

namespace dosbox {

namespace {

// Machine code, written out byte by byte, with backward short jumps resolved.
struct Code {
    std::vector<uint8_t> bytes;
    size_t here() const { return bytes.size(); }
    void op(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); }
    void imm16(uint16_t v) { op({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
    // A forward short jump (opcode given); land() resolves it later.
    size_t jump_forward(uint8_t opcode) {
        op({opcode, 0});
        return here() - 1;
    }
    void land(size_t at) { bytes[at] = static_cast<uint8_t>(here() - (at + 1)); }
    void jump_back(uint8_t opcode, size_t target) {   // short conditional jump
        op({opcode, static_cast<uint8_t>(static_cast<int>(target) - static_cast<int>(here() + 2))});
    }
    void jb_back(size_t target) { jump_back(0x72, target); }
    void mov_ax(uint16_t v) { op({0xB8}); imm16(v); }
    void mov_cx(uint16_t v) { op({0xB9}); imm16(v); }
    void mov_dx(uint16_t v) { op({0xBA}); imm16(v); }
    void mov_di(uint16_t v) { op({0xBF}); imm16(v); }
    void out_dx_al(uint16_t port, uint8_t value) { mov_dx(port); op({0xB0, value, 0xEE}); }
    void int10() { op({0xCD, 0x10}); }
    void wait_key() { op({0xB4, 0x00, 0xCD, 0x16}); }   // int 16h fn 00h
    void pixel(uint16_t x, uint16_t y, uint8_t colour) {  // int 10h fn 0Ch, page 0
        mov_ax(static_cast<uint16_t>(0x0C00 | colour));
        op({0x31, 0xDB});   // xor bx,bx
        mov_cx(x);
        mov_dx(y);
        int10();
    }
    void store_es(uint16_t offset, uint8_t value) {   // mov byte [es:offset],value
        op({0x26, 0xC6, 0x06});
        imm16(offset);
        op({value});
    }
};

uint8_t graphics_mode(emu::Adapter adapter) {
    switch (adapter) {
    case emu::Adapter::cga: return 0x06;
    case emu::Adapter::ega: return 0x10;
    default: return 0x12;
    }
}

// Band and corners through the BIOS pixel service (CGA, EGA, VGA).
void draw_with_bios(Code& c, emu::Adapter adapter) {
    c.mov_ax(graphics_mode(adapter));
    c.int10();
    if (adapter == emu::Adapter::cga) c.out_dx_al(0x3D9, 0x07);   // lit pixels light grey
    c.mov_dx(16);
    const size_t row = c.here();
    c.op({0x31, 0xC9});                   // xor cx,cx
    const size_t pix = c.here();
    c.op({0x89, 0xC8,                     // mov ax,cx
          0xD1, 0xE8, 0xD1, 0xE8, 0xD1, 0xE8,   // shr ax,1 (x3): colour = x / 8
          0x24, 0x0F,                     // and al,0Fh
          0xB4, 0x0C,                     // mov ah,0Ch
          0x31, 0xDB});                   // xor bx,bx
    c.int10();
    c.op({0x41, 0x81, 0xF9, 0x80, 0x00}); // inc cx; cmp cx,128
    c.jb_back(pix);
    c.op({0x42, 0x83, 0xFA, 0x14});       // inc dx; cmp dx,20
    c.jb_back(row);
    c.wait_key();
    c.op({0x89, 0xC6});                   // mov si,ax
    const uint16_t bottom = static_cast<uint16_t>(screen_height(adapter) - 1);
    c.pixel(0, bottom, 15);
    c.pixel(639, bottom, 9);
}

// The same picture on the Hercules card, programmed directly: the register
// values and four-bank layout of the viewer's own Hercules set-up.
void draw_hercules(Code& c) {
    static const uint8_t crtc[12] = {0x36, 0x28, 0x2D, 0x07, 0x72, 0x02,
                                     0x64, 0x64, 0x02, 0x03, 0x06, 0x06};
    c.out_dx_al(0x3BF, 0x03);
    c.out_dx_al(0x3B8, 0x02);
    for (uint8_t r = 0; r < 12; ++r) {
        c.out_dx_al(0x3B4, r);
        c.op({0x42, 0xB0, crtc[r], 0xEE});   // inc dx; mov al,value; out dx,al
    }
    c.mov_ax(0xB000);
    c.op({0x8E, 0xC0,                        // mov es,ax
          0x31, 0xFF, 0x31, 0xC0});          // xor di,di; xor ax,ax
    c.mov_cx(0x4000);
    c.op({0xFC, 0xF3, 0xAB});                // cld; rep stosw: clear 32 KiB
    c.out_dx_al(0x3B8, 0x0A);
    // Scan lines 16 to 19 are line 4 of banks 0 to 3: bytes 0..15 = F0h.
    for (uint16_t bank = 0; bank < 4; ++bank) {
        c.mov_di(static_cast<uint16_t>(bank * 0x2000 + 4 * 80));
        c.op({0xB0, 0xF0});                  // mov al,F0h
        c.mov_cx(16);
        c.op({0xF3, 0xAA});                  // rep stosb
    }
    c.wait_key();
    c.op({0x89, 0xC6});                      // mov si,ax
    // Scan line 399 is line 99 of bank 3.
    c.store_es(0x6000 + 99 * 80 + 0, 0x80);
    c.store_es(0x6000 + 99 * 80 + 79, 0x01);
}

}  // namespace

std::vector<uint8_t> probe_program(emu::Adapter adapter, bool restore_mode) {
    Code c;
    if (adapter == emu::Adapter::hercules) draw_hercules(c);
    else draw_with_bios(c, adapter);
    c.wait_key();
    c.op({0x89, 0xF3,      // mov bx,si   first key
          0x30, 0xF8,      // xor al,bh   its scan code XOR this key's ASCII
          0x89, 0xC7});    // mov di,ax
    if (restore_mode) {
        c.mov_ax(adapter == emu::Adapter::hercules ? 0x0007 : 0x0003);
        c.int10();
    }
    c.op({0x89, 0xF8,      // mov ax,di
          0xB4, 0x4C,      // mov ah,4Ch
          0xCD, 0x21});
    return c.bytes;
}

std::vector<uint8_t> key_echo_program() {
    constexpr uint16_t origin = 0x100, buffer = 0x400;
    Code c;
    // Mode 12h first: a blank graphics screen tells that keys are read now.
    c.mov_ax(0x0012);
    c.int10();
    c.op({0xFC});                          // cld
    c.mov_di(buffer);
    const size_t next = c.here();
    c.wait_key();
    c.op({0xAB,                            // stosw
          0x50,                            // push ax
          0x89, 0xF9,                      // mov cx,di
          0x81, 0xE9});                    // sub cx,buffer+2
    c.imm16(buffer + 2);
    c.op({0xD1, 0xE9});                    // shr cx,1: this key's index
    c.mov_ax(0x0C0F);                      // pixel (index, 0) in colour 15
    c.op({0x31, 0xDB,                      // xor bx,bx
          0x31, 0xD2});                    // xor dx,dx
    c.int10();
    c.op({0x58,                            // pop ax
          0x3C, 0x1B});                    // cmp al,1Bh
    c.jump_back(0x75, next);               // jne
    c.mov_ax(0x0003);
    c.int10();
    c.op({0xB4, 0x3C, 0x31, 0xC9});        // create: ah=3Ch, cx=0 (no attributes)
    c.op({0xBA});                          // mov dx,name
    const size_t name_at = c.here();
    c.imm16(0);
    c.op({0xCD, 0x21});
    const size_t failed = c.jump_forward(0x72);   // jc
    c.op({0x89, 0xC3,                      // mov bx,ax   the handle
          0xB4, 0x40,                      // write: ah=40h
          0x89, 0xF9,                      // mov cx,di
          0x81, 0xE9});                    // sub cx,buffer
    c.imm16(buffer);
    c.mov_dx(buffer);
    c.op({0xCD, 0x21,
          0xB4, 0x3E, 0xCD, 0x21});        // close
    c.mov_ax(0x4C00);
    c.op({0xCD, 0x21});
    c.land(failed);
    c.mov_ax(0x4C01);
    c.op({0xCD, 0x21});
    const uint16_t name = static_cast<uint16_t>(origin + c.here());
    c.bytes[name_at] = static_cast<uint8_t>(name);
    c.bytes[name_at + 1] = static_cast<uint8_t>(name >> 8);
    for (char ch : std::string("KEYS.BIN")) c.op({static_cast<uint8_t>(ch)});
    c.op({0});
    return c.bytes;
}

emu::Frame key_echo_screen(int keys_read) {
    emu::Frame f;
    f.width = 640;
    f.height = 480;
    f.graphics = true;
    f.pixels.assign(static_cast<size_t>(f.width) * f.height, 0);
    for (int x = 0; x < keys_read; ++x) f.pixels[x] = 15;
    return f;
}

emu::Frame probe_screen(emu::Adapter adapter, int stage) {
    emu::Frame f;
    f.width = 640;
    f.height = screen_height(adapter);
    f.graphics = true;
    f.pixels.assign(static_cast<size_t>(f.width) * f.height, 0);
    auto set = [&](int x, int y, uint8_t colour) {
        f.pixels[static_cast<size_t>(y) * f.width + x] = colour;
    };
    // Two-colour adapters show a lit pixel for odd BIOS colours; CGA in the
    // colour of 3D9h (7), Hercules as 1.
    auto shown = [&](uint8_t colour) -> uint8_t {
        if (adapter == emu::Adapter::cga) return (colour & 1) ? 7 : 0;
        if (adapter == emu::Adapter::hercules) return (colour & 1) ? 1 : 0;
        return colour;
    };
    for (int y = 16; y < 20; ++y)
        for (int x = 0; x < 128; ++x) {
            if (adapter == emu::Adapter::hercules) set(x, y, (x % 8) < 4 ? 1 : 0);
            else set(x, y, shown(static_cast<uint8_t>(x / 8)));
        }
    if (stage >= 1) {
        set(0, f.height - 1, shown(15));
        set(639, f.height - 1, shown(9));
    }
    return f;
}

}  // namespace dosbox
