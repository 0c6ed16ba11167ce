// The Machine record: memory, the loader and heap, the guards on memory
// access, the recorder, and running a program under setjmp.
#include "platform/emu/state.hpp"
#include "platform/pc.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace emu {

namespace {

// Violations past this many are counted but not kept: a program that runs
// wild would otherwise fill the host's memory with descriptions.
constexpr size_t violations_kept = 4096;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%05Xh", v);
    return buf;
}

}  // namespace

__thread Machine::State* running_state = nullptr;

Machine* current() { return running_state ? running_state->self : nullptr; }

const char* adapter_name(Adapter adapter) {
    switch (adapter) {
    case Adapter::hercules: return "hercules";
    case Adapter::cga: return "cga";
    case Adapter::ega: return "ega";
    case Adapter::vga: return "vga";
    }
    return "?";
}

std::optional<Adapter> parse_adapter(const std::string& name) {
    for (Adapter a : {Adapter::hercules, Adapter::cga, Adapter::ega, Adapter::vga})
        if (name == adapter_name(a)) return a;
    return std::nullopt;
}

// --- the State's small helpers ------------------------------------------------

void Machine::State::append(const Access& a) {
    accesses.push_back(a);
    ++counts[a.kind];
}

void Machine::State::violate(Violation::Kind kind, uint32_t address, std::string what) {
    ++violation_total;
    if (violations.size() < violations_kept)
        violations.push_back(Violation{kind, address, std::move(what)});
}

void Machine::State::stop() {
    result = RunResult{false, -1, true};
    std::longjmp(jump, 1);
}

// --- construction -------------------------------------------------------------

namespace {

// Machines are made and dropped by the thousand (a fuzz run makes one an
// input, a test suite one a test): the memory and planes of the last one
// dropped are kept for the next, which spares mapping and faulting in more
// than a megabyte each time. No Machine outlives its thread.
thread_local std::vector<uint8_t> spare_memory;
thread_local std::vector<uint32_t> spare_planes;

template <typename T>
void take_zeroed(std::vector<T>& to, std::vector<T>& spare, size_t size) {
    if (spare.size() == size) {
        to.swap(spare);
        std::memset(to.data(), 0, size * sizeof(T));
    } else {
        to.assign(size, 0);
    }
}

template <typename T>
void give_back(std::vector<T>& from, std::vector<T>& spare) {
    if (spare.empty()) spare.swap(from);
}

}  // namespace

Machine::Machine(const MachineConfig& config) : s_(new State) {
    take_zeroed(s_->mem, spare_memory, memory_size);
    take_zeroed(s_->planes, spare_planes, plane_size);
    s_->self = this;
    s_->config = config;
    s_->power_on();
    load({});
}

Machine::~Machine() {
    if (running_state == s_) running_state = nullptr;
    give_back(s_->mem, spare_memory);
    give_back(s_->planes, spare_planes);
    delete s_;
}

const MachineConfig& Machine::config() const { return s_->config; }
Adapter Machine::adapter() const { return s_->config.adapter; }

uint8_t* Machine::memory() { return s_->mem.data(); }
const uint8_t* Machine::memory() const { return s_->mem.data(); }

// --- loader -------------------------------------------------------------------

void Machine::load(const std::vector<uint8_t>& image, const std::string& command_tail) {
    State& s = *s_;
    const uint32_t psp = uint32_t(s.psp) << 4;
    const uint32_t base = psp + 0x100;
    const uint32_t size = (uint32_t(image.size()) + 15) & ~15u;
    const uint32_t own_linear = base + size;
    const uint32_t heap_start = own_linear + 0x10000;
    if (image.size() > conventional_end || heap_start > conventional_end)
        throw std::length_error("emu: a load image of " + std::to_string(image.size()) +
                                " bytes does not fit below A000:0000 with its 64 KiB segment");

    // Conventional memory as DOS leaves it: the PSP, the image, and RAM of
    // no particular content above it.
    std::memset(s.mem.data(), 0, heap_start);
    std::memset(s.mem.data() + heap_start, heap_fill, conventional_end - heap_start);

    uint8_t* p = s.mem.data() + psp;
    p[0] = 0xCD;   // int 20h
    p[1] = 0x20;
    p[2] = uint8_t(conventional_end >> 4);   // first segment beyond the program
    p[3] = uint8_t(conventional_end >> 12);
    const size_t tail = std::min<size_t>(command_tail.size(), 126);
    p[0x80] = uint8_t(tail);
    std::copy(command_tail.begin(), command_tail.begin() + tail, p + 0x81);
    p[0x81 + tail] = 0x0D;

    if (!image.empty()) std::memcpy(s.mem.data() + base, image.data(), image.size());

    s.image_base = base;
    s.image_size = size;
    s.own = uint16_t(own_linear >> 4);
    s.heap_next = heap_start;
    s.heap_end = conventional_end;
    if (s.config.heap_bytes && *s.config.heap_bytes < conventional_end - heap_start)
        s.heap_end = heap_start + *s.config.heap_bytes;
    s.blocks.clear();
    s.own_blocks.clear();
    // The viewer's own storage: an area at the top of its segment, below
    // where a real stack would start.
    s.own_storage_end = own_linear + 0xFF00;
    s.own_storage_next = s.own_storage_end - pc::own_storage_bytes;
}

uint16_t Machine::psp_segment() const { return s_->psp; }
uint32_t Machine::image_base() const { return s_->image_base; }
uint32_t Machine::image_size() const { return s_->image_size; }
uint16_t Machine::own_segment() const { return s_->own; }
const std::vector<std::pair<uint32_t, uint32_t>>& Machine::blocks() const { return s_->blocks; }

// An empty request gets the position where the next block would start and
// consumes nothing; a request that does not fit gets 0.
uint32_t Machine::allocate(uint16_t bytes) {
    State& s = *s_;
    const uint32_t rounded = (uint32_t(bytes) + 15) & ~15u;
    if (s.heap_next + rounded > s.heap_end) return 0;
    const uint32_t at = s.heap_next;
    s.heap_next += rounded;
    s.blocks.emplace_back(at, bytes);
    return at;
}

// Storage inside the program's own segment; the guards count it as the
// program's like a heap block.
uint32_t Machine::own_storage(uint16_t bytes) {
    State& s = *s_;
    if (s.own_storage_next == 0 || bytes > s.own_storage_end - s.own_storage_next) return 0;
    const uint32_t at = s.own_storage_next;
    s.own_storage_next += bytes;
    s.own_blocks.emplace_back(at, bytes);
    return at;
}

const std::vector<std::pair<uint32_t, uint32_t>>& Machine::own_blocks() const { return s_->own_blocks; }

// --- guarded memory ---------------------------------------------------------------

namespace {

bool in_blocks(const Machine::State& s, uint32_t a) {
    for (const auto& [at, size] : s.blocks)
        if (a >= at && a - at < size) return true;
    for (const auto& [at, size] : s.own_blocks)
        if (a >= at && a - at < size) return true;
    return false;
}

bool in_psp(const Machine::State& s, uint32_t a) {
    const uint32_t psp = uint32_t(s.psp) << 4;
    return a >= psp && a - psp < 0x100;
}

}  // namespace

uint8_t Machine::peek8(uint32_t position) { return s_->peek8(position); }

uint8_t Machine::State::peek8_general(uint32_t position) {
    State& s = *this;
    if (!s.in_image(position) && !in_blocks(s, position) && !in_psp(s, position))
        s.violate(Violation::read_outside, position,
                  "peek at " + hex(position) + " outside the image, the program's blocks and the PSP");
    if (position >= memory_size) return 0xFF;
    return s.mem[position];
}

void Machine::poke8(uint32_t position, uint8_t value) {
    State& s = *s_;
    if (s.in_image(position))
        s.violate(Violation::write_to_image, position, "poke at " + hex(position) + " into the document image");
    else if (!in_blocks(s, position))
        s.violate(Violation::write_outside, position,
                  "poke at " + hex(position) + " outside the memory the program owns");
    if (position < memory_size) s.mem[position] = value;
}

const std::vector<Violation>& Machine::violations() const { return s_->violations; }
size_t Machine::violation_count() const { return s_->violation_total; }
void Machine::clear_violations() {
    s_->violations.clear();
    s_->violation_total = 0;
}

// --- recorder -----------------------------------------------------------------

const std::vector<Access>& Machine::accesses() const { return s_->accesses; }
void Machine::clear_accesses() {
    s_->accesses.clear();
    s_->counts.fill(0);
}
size_t Machine::count(Access::Kind kind) const { return kind < s_->counts.size() ? s_->counts[kind] : 0; }

// --- running ------------------------------------------------------------------

RunResult Machine::run(int (*entry)()) {
    if (running_state) {
        std::fprintf(stderr, "emu: Machine::run called while a machine is already running\n");
        std::abort();
    }
    State& s = *s_;
    s.result = RunResult{};
    s.empty_polls = 0;
    running_state = s_;
    s.running = true;
    try {
        if (setjmp(s.jump) == 0) {
            const int status = entry();
            s.result = RunResult{true, status, false};
        }
    } catch (...) {
        running_state = nullptr;
        s.running = false;
        throw;
    }
    running_state = nullptr;
    s.running = false;
    return s.result;
}

void Machine::exit(uint8_t status) {
    if (!s_->running) {
        std::fprintf(stderr, "emu: exit(%u) called while the machine runs no program\n", status);
        std::abort();
    }
    s_->result = RunResult{true, status, false};
    std::longjmp(s_->jump, 1);
}

// --- keyboard, clock, console -------------------------------------------------

void Machine::push_key(uint16_t bios_key) { s_->keys.push_back(bios_key); }
void Machine::push_keys(const std::vector<uint16_t>& keys) {
    s_->keys.insert(s_->keys.end(), keys.begin(), keys.end());
}
size_t Machine::keys_pending() const { return s_->keys.size(); }
uint32_t Machine::ticks() const { return s_->ticks; }
void Machine::set_ticks(uint32_t ticks) { s_->ticks = ticks; }
void Machine::advance_ticks(uint32_t n) { s_->ticks += n; }
const std::string& Machine::console() const { return s_->console; }

// fn 00h: a host that answers true without pushing a key is asked again.
uint16_t Machine::read_key() {
    State& s = *s_;
    while (s.keys.empty()) {
        if (!on_key_wait || !on_key_wait(*this)) s.stop();
    }
    const uint16_t key = s.keys.front();
    s.keys.pop_front();
    s.empty_polls = 0;
    s.record(Access{Access::key_read, 0, 0, key});
    return key;
}

bool Machine::key_available() {
    State& s = *s_;
    if (s.keys.empty()) {
        if (on_idle) {
            if (!on_idle(*this)) s.stop();
        } else {
            ++s.ticks;
            if (++s.empty_polls % 64 == 0 && (!on_key_wait || !on_key_wait(*this))) s.stop();
        }
    }
    return !s.keys.empty();
}

void Machine::print_line(const char* text) {
    s_->console += text;
    s_->console += '\n';
}

}  // namespace emu
