// The emulated PC: 1 MiB of real-mode memory, a DOS-like loader, the BIOS
// services the viewer uses, one of four display adapters with its registers
// and display memory, a keyboard queue, a tick clock, a recorder and guards.
// While a Machine runs a program it is the target of every pc:: operation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace emu {

enum class Adapter { hercules, cga, ega, vga };

const char* adapter_name(Adapter adapter);                 // "hercules", "cga", "ega", "vga"
std::optional<Adapter> parse_adapter(const std::string& name);

// The graphics frame of each adapter's mode as its raster scans it:
// frame_width pixels on all four, frame_height scan lines. (The viewer's
// screens, format/page.hpp, are held to these where the host meets both:
// tools/session/frame_output.hpp.)
constexpr int frame_width = 640;
constexpr int frame_height(Adapter adapter) {
    switch (adapter) {
    case Adapter::hercules: return 400;
    case Adapter::cga: return 200;
    case Adapter::ega: return 350;
    case Adapter::vga: return 480;
    }
    return 480;
}

// The DOSBox machine type that has this adapter.
inline const char* dosbox_machine_type(Adapter adapter) {
    switch (adapter) {
    case Adapter::hercules: return "hercules";
    case Adapter::cga: return "cga";
    case Adapter::ega: return "ega";
    case Adapter::vga: return "vgaonly";
    }
    return "vgaonly";
}

struct MachineConfig {
    Adapter adapter = Adapter::vga;
    // Video mode at power-on as fn 0Fh reports it; unset: 07h on Hercules,
    // 03h on the others.
    std::optional<uint8_t> startup_mode;
    // Answer of int 10h fn 1Ah (AL = 1Ah, BL = this code); unset: 08h on VGA,
    // no answer (registers unchanged) on the others.
    std::optional<uint8_t> display_combination;
    // AL that fn 1Ah gives back when it answers; unset: 1Ah, the value that
    // says the function exists. Another value stages a BIOS whose BL must
    // not be trusted.
    std::optional<uint8_t> display_combination_al;
    // Whether int 10h fn 12h BL=10h changes BH; unset: yes on EGA and VGA.
    std::optional<bool> ega_bios;
    // Bytes the heap may hand out in all; unset: everything from the end of
    // the program's segment up to A000:0000.
    std::optional<uint32_t> heap_bytes;
};

// One recorded access, in program order.
struct Access {
    enum Kind : uint8_t {
        port8,        // port, value
        port16,       // port, value (low byte to port, high byte to port + 1)
        vram_read,    // segment, offset, value read
        vram_write,   // segment, offset, value written
        video_call,   // value = AH << 8 | AL, bh, bl as passed in
        key_read,     // value = the AX returned by fn 00h
        bell,         // int 10h fn 0Eh with AL = 07h
    };
    Kind kind;
    uint16_t port_or_segment = 0;
    uint16_t offset = 0;
    uint16_t value = 0;
    uint8_t bh = 0;
    uint8_t bl = 0;
};

struct Violation {
    enum Kind : uint8_t {
        vram_outside,     // display-memory access outside the adapter's memory
        write_outside,    // poke outside the memory the program owns
        read_outside,     // peek outside the image, the program's blocks and the PSP
        write_to_image,   // poke into the document image
    };
    Kind kind;
    uint32_t address;     // linear
    std::string what;     // human-readable description
};

// The visible picture as colour numbers, one byte per pixel, row-major.
// Two-colour adapters: Hercules 0 dark / 1 lit; CGA 0 dark / the colour of
// the CGA colour select register (3D9h, low four bits) for lit pixels.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    bool graphics = false;   // false: a text mode is shown (pixels empty)
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Frame&) const = default;
};

struct RunResult {
    bool exited = false;       // the program called pc::exit or returned
    int status = -1;           // its exit status when exited
    bool stopped = false;      // the host stopped it while it waited for a key
};

class Machine {
public:
    explicit Machine(const MachineConfig& config = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineConfig& config() const;
    Adapter adapter() const;

    // --- memory -----------------------------------------------------------
    static constexpr uint32_t memory_size = 1u << 20;
    uint8_t* memory();                    // raw access for tests; not guarded
    const uint8_t* memory() const;

    // --- loader -----------------------------------------------------------
    // Loads a DocumentImage as the load image: PSP at a fixed segment, the
    // image at PSP + 10h paragraphs, the program's own 64 KiB segment right
    // after the image (rounded up to a paragraph), the heap after that.
    // command_tail is what follows the program name on the command line,
    // e.g. " -n"; it is stored at PSP:80h as DOS does (length, text, CR).
    void load(const std::vector<uint8_t>& image, const std::string& command_tail = "");
    uint16_t psp_segment() const;
    uint32_t image_base() const;          // linear
    uint32_t image_size() const;          // bytes as loaded (a multiple of 16)
    uint16_t own_segment() const;

    // Blocks handed out by allocate(), as (position, size).
    const std::vector<std::pair<uint32_t, uint32_t>>& blocks() const;
    // Pieces of the program's own segment handed out by own_storage().
    const std::vector<std::pair<uint32_t, uint32_t>>& own_blocks() const;

    // --- running ----------------------------------------------------------
    // Runs `entry` with this machine as the target of pc::. The run ends when
    // the program returns (its value is the status) or calls pc::exit, or
    // when it waits for a key and on_key_wait returns false. Runs nest not.
    RunResult run(int (*entry)());

    // Called when the program reads a key (fn 00h) and the queue is empty.
    // May push keys and return true to go on; false stops the program.
    // Unset: stop.
    std::function<bool(Machine&)> on_key_wait;
    // Called when the program polls (fn 01h) and the queue is empty, before
    // the answer is given. Unset: advance the clock by one tick and, every
    // 64 empty polls, call on_key_wait as fn 00h would (false stops).
    std::function<bool(Machine&)> on_idle;

    // --- keyboard, clock, console ------------------------------------------
    void push_key(uint16_t bios_key);     // scan code high, ASCII low
    void push_keys(const std::vector<uint16_t>& keys);
    size_t keys_pending() const;
    uint32_t ticks() const;
    void set_ticks(uint32_t ticks);
    void advance_ticks(uint32_t n);
    const std::string& console() const;   // what print_line wrote, lines end in \n

    // --- video state -------------------------------------------------------
    uint8_t video_mode() const;           // as the BIOS would report it
    Frame frame() const;                  // the visible picture now
    uint8_t map_mask() const;             // sequencer index 02h
    uint8_t bit_mask() const;             // graphics controller index 08h
    uint8_t latch(int plane) const;
    uint8_t plane_byte(int plane, uint16_t offset) const;
    uint8_t last_port_value(uint16_t port) const;   // last byte written to the port
    uint8_t hercules_crtc(int reg) const;
    unsigned bell_count() const;
    // Screens set up so far: mode sets (int 10h, AH=00h) and writes of a
    // byte to the Hercules mode control port (3B8h), recorder on or off.
    unsigned screen_setup_count() const;

    // --- recorder ----------------------------------------------------------
    const std::vector<Access>& accesses() const;
    void clear_accesses();
    size_t count(Access::Kind kind) const;
    bool recording = true;               // off: nothing is appended (counts too)

    // --- guards ------------------------------------------------------------
    const std::vector<Violation>& violations() const;   // the first 4096 kept
    size_t violation_count() const;                      // all of them, kept or not
    void clear_violations();

    // --- the platform operations (pc:: forwards here) ----------------------
    void video_call(uint8_t& ah, uint8_t& al, uint8_t& bh, uint8_t& bl);
    void out8(uint16_t port, uint8_t value);
    void out16(uint16_t port, uint16_t value);
    uint8_t vram_read(uint16_t segment, uint16_t offset);
    void vram_write(uint16_t segment, uint16_t offset, uint8_t value);
    uint16_t read_key();
    bool key_available();
    uint8_t peek8(uint32_t position);
    void poke8(uint32_t position, uint8_t value);
    uint32_t allocate(uint16_t bytes);
    uint32_t own_storage(uint16_t bytes);
    void print_line(const char* text);
    [[noreturn]] void exit(uint8_t status);

    struct State;
    // The model's inside, for the files of platform/emu (the processor).
    State* state() { return s_; }
private:
    State* s_;
};

// The machine currently running a program (nullptr outside Machine::run).
Machine* current();

// Key names shared by every tool and test: Esc Home End PgUp PgDn Up Down
// F1..F10, and any single printable ASCII character for itself.
// Sequences are comma-separated ("PgDn,PgDn,End,a,Esc"); a lone "," as a
// key is written as the name Comma.
std::optional<uint16_t> key_by_name(const std::string& name);   // BIOS value
std::optional<std::vector<uint16_t>> parse_keys(const std::string& list);
std::string key_name(uint16_t bios_key);

}  // namespace emu
