/*
 * Runs the viewer either as native code or as an EXE on the emulated processor, and reduces each
 * run to an Outcome that can be compared. A callback at the key waits does the recording: it takes
 * the screen, digests the accesses if asked, then hands over the next key or ends the run. A
 * random run writes the keys it drew into the caller's vector, so it has to come first and the EXE
 * run then replays them. Both runs need the same digest setting, or their lists cannot match.
 */
#include "tests/emu/differential.hpp"

#include "render/render.hpp"
#include "tests/support/support.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "viewer/viewer.hpp"

#include <random>
#include <sstream>

namespace differential {

namespace {

using test_support::config_for;

// The accesses since the last key wait as their count and an FNV-1a hash.
void digest_accesses(emu::Machine& m, Outcome& out) {
    // Starting again from the offset basis at each call keeps a difference in one stretch from
    // spreading into later digests.
    uint64_t h = 0xCBF29CE484222325u;
    auto mix = [&h](uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 0x100000001B3u;
        }
    };
    // One access packs into one word: kind from bit 0, port or segment from bit 8, offset from 24,
    // value from 40, and the registers in the top byte. The shift binds tighter than the xor, so
    // bh 1 with bl 7 gives 71h.
    for (const emu::Access& a : m.accesses())
        mix(uint64_t(a.kind) | uint64_t(a.port_or_segment) << 8 | uint64_t(a.offset) << 24 | uint64_t(a.value) << 40 |
            uint64_t(a.bh ^ a.bl << 4) << 56);
    // The count has to be read before the clear, which makes the next digest start at this wait.
    out.digests.emplace_back(m.accesses().size(), h);
    m.clear_accesses();
}

// Feeds `keys` one a wait, keeping the screen shown at each.
void feed(emu::Machine& m, Outcome& out, const std::vector<uint16_t>& keys, size_t& next, bool digest) {
    // out, keys and next are held by reference and must outlive the run; next keeps the position
    // between waits.
    m.on_key_wait = [&out, &keys, &next, digest](emu::Machine& machine) {
        out.screens.push_back(machine.frame());
        // Digested before the key is pushed, so what the key causes falls into the next digest.
        if (digest) digest_accesses(machine, out);
        // Returning false stops the run, so an empty key list still yields one screen.
        if (next >= keys.size()) return false;
        machine.push_key(keys[next++]);
        return true;
    };
}

// When digesting, the stretch after the last wait gets a digest of its own, one more than there
// are screens, and the access list copied below is then empty.
void finish(emu::Machine& m, Outcome& out, bool digest) {
    if (digest) digest_accesses(m, out);
    out.accesses = m.accesses();
    out.console = m.console();
    out.violations = m.violation_count();
    out.mode_after = m.video_mode();
}

std::string describe(const emu::Access& a) {
    // Indexed by kind, so the order must follow the values of emu::Access's kinds.
    static const char* const kinds[] = {"port8", "port16", "vram_read", "vram_write", "video_call", "key_read", "bell"};
    std::ostringstream s;
    s << kinds[a.kind] << " " << std::hex << a.port_or_segment << ":" << a.offset << " = " << a.value << " bh "
      << unsigned(a.bh) << " bl " << unsigned(a.bl);
    return s.str();
}

// Compares the same fields that describe prints, so a reported pair shows where it differs.
bool same(const emu::Access& a, const emu::Access& b) {
    return a.kind == b.kind && a.port_or_segment == b.port_or_segment && a.offset == b.offset && a.value == b.value &&
           a.bh == b.bh && a.bl == b.bl;
}

}  // namespace

std::vector<uint8_t> viewer_exe(const std::vector<uint8_t>& image, bool viewer86) {
    exe::ExeParts parts;
    parts.image = image;
    if (viewer86) parts.viewer.assign(quire_viewer86_binary, quire_viewer86_binary + quire_viewer86_binary_size);
    else parts.viewer.assign(quire_viewer_binary, quire_viewer_binary + quire_viewer_binary_size);
    return exe::write_exe(parts);
}

Outcome run_core(emu::Adapter adapter, const std::vector<uint8_t>& image, const std::string& tail,
                 const std::vector<uint16_t>& keys, bool digest) {
    return run_core(config_for(adapter), image, tail, keys, digest);
}

Outcome run_core(const emu::MachineConfig& config, const std::vector<uint8_t>& image, const std::string& tail,
                 const std::vector<uint16_t>& keys, bool digest) {
    Outcome out;
    emu::Machine m(config);
    m.load(image, tail);
    size_t next = 0;
    // Must precede run, since the viewer's first key wait already calls the callback.
    feed(m, out, keys, next, digest);
    out.run = m.run(viewer_main);
    finish(m, out, digest);
    return out;
}

Outcome run_core_random(emu::Adapter adapter, const std::vector<uint8_t>& image, size_t count, unsigned seed,
                        std::vector<uint16_t>& keys) {
    // Repeats are weights: of the 60 entries PgDn has 3 and "a" and "b" 7 each. A seed's keys
    // depend on the order and size of this pool, so changing either changes every random run.
    static const std::vector<std::string> pool = [] {
        std::vector<std::string> p = {"Home", "End", "PgUp", "PgDn", "Up", "Down", "Esc",
                                      "PgDn", "PgDn", "Down", "Up", "PgUp"};
        for (char c = 'a'; c <= 'z'; ++c) p.emplace_back(1, c);
        for (int f = 1; f <= 10; ++f) p.push_back('F' + std::to_string(f));
        for (int i = 0; i < 6; ++i) p.insert(p.end(), {"a", "b"});
        return p;
    }();
    // The key_lock value that admits Esc is 7; 0 admits everything.
    auto admits_esc = [] { return page_markup.key_lock == 0 || page_markup.key_lock == 7; };
    Outcome out;
    std::mt19937 random(seed);
    emu::Machine m(config_for(adapter));
    m.load(image);
    keys.clear();
    m.on_key_wait = [&](emu::Machine& machine) {
        out.screens.push_back(machine.frame());
        digest_accesses(machine, out);
        // Bounds a run whose page never admits Esc: with a count of 300 it stops at the wait after
        // key 801.
        if (keys.size() > count + 500) return false;
        std::string key;
        if (keys.size() >= count && admits_esc()) {
            key = "Esc";
        } else {
            // An admitted Esc would end the run before `count` keys, so it is drawn again; on a
            // page that locks it, Esc stays in to exercise the refusal.
            do key = pool[random() % pool.size()];
            while (key == "Esc" && admits_esc());
        }
        // The name is dereferenced unchecked, so each pool entry must be one key_by_name knows.
        keys.push_back(*emu::key_by_name(key));
        machine.push_key(keys.back());
        return true;
    };
    out.run = m.run(viewer_main);
    finish(m, out, true);
    return out;
}

Outcome run_exe(emu::CpuLevel level, emu::Adapter adapter, const std::vector<uint8_t>& exe, const std::string& tail,
                const std::vector<uint16_t>& keys, bool digest) {
    return run_exe(level, config_for(adapter), exe, tail, keys, digest);
}

Outcome run_exe(emu::CpuLevel level, const emu::MachineConfig& config, const std::vector<uint8_t>& exe,
                const std::string& tail, const std::vector<uint16_t>& keys, bool digest, uint64_t max_instructions) {
    Outcome out;
    emu::Machine m(config);
    emu::Processor cpu(m, level);
    std::string error;
    // A failed load returns an Outcome with only the error set, such as "not loaded: no MZ
    // signature", which first_difference reports first.
    if (!cpu.load(exe, tail, &error)) {
        emu::CpuError e;
        e.what = "not loaded: " + error;
        out.error = e;
        return out;
    }
    size_t next = 0;
    feed(m, out, keys, next, digest);
    const emu::CpuResult r = cpu.run(max_instructions);
    // Copied on an error too, and finish still runs, so the screens and accesses up to the stop
    // can be compared.
    out.run = r.run;
    out.error = r.error;
    out.instructions = r.instructions;
    out.clocks = r.clocks;
    finish(m, out, digest);
    return out;
}

// Goes from the finest evidence to the coarsest and returns at the first mismatch. An EXE error
// does not return: it heads the text, and the comparison goes on to tell where the runs parted.
// Instructions and clocks are left out, as a core run does not set them.
std::string first_difference(const Outcome& core, const Outcome& exe) {
    std::ostringstream s;
    if (exe.error) s << "the EXE stopped: " << exe.error->message() << "\n";
    // The common part is compared before the lengths, so a mismatch is placed at a wait; index 0
    // covers the start-up.
    for (size_t i = 0; i < std::min(core.digests.size(), exe.digests.size()); ++i)
        if (core.digests[i] != exe.digests[i]) {
            s << "the accesses before key wait " << i << " differ: core " << core.digests[i].first << ", EXE "
              << exe.digests[i].first;
            return s.str();
        }
    if (core.digests.size() != exe.digests.size()) {
        s << "core waited for keys " << core.digests.size() << " times, the EXE " << exe.digests.size();
        return s.str();
    }
    const size_t n = std::min(core.accesses.size(), exe.accesses.size());
    for (size_t i = 0; i < n; ++i)
        if (!same(core.accesses[i], exe.accesses[i])) {
            s << "access " << i << ": core " << describe(core.accesses[i]) << ", EXE " << describe(exe.accesses[i]);
            return s.str();
        }
    // The lengths differ here, so just one list has an entry n: with 10 core accesses and 12 from
    // the EXE, the EXE's access 10 is shown.
    if (core.accesses.size() != exe.accesses.size()) {
        s << "core made " << core.accesses.size() << " accesses, the EXE " << exe.accesses.size();
        if (n < exe.accesses.size()) s << "; the EXE's next: " << describe(exe.accesses[n]);
        if (n < core.accesses.size()) s << "; the core's next: " << describe(core.accesses[n]);
        return s.str();
    }
    if (core.screens.size() != exe.screens.size()) {
        s << "core waited for " << core.screens.size() << " keys, the EXE " << exe.screens.size();
        return s.str();
    }
    for (size_t i = 0; i < core.screens.size(); ++i)
        if (!(core.screens[i] == exe.screens[i])) {
            s << "screen " << i << " differs";
            return s.str();
        }
    if (core.run.exited != exe.run.exited || core.run.status != exe.run.status || core.run.stopped != exe.run.stopped)
        s << "core ended exited " << core.run.exited << " status " << core.run.status << ", the EXE exited "
          << exe.run.exited << " status " << exe.run.status;
    else if (core.console != exe.console)
        s << "console: core \"" << core.console << "\", EXE \"" << exe.console << "\"";
    else if (core.mode_after != exe.mode_after)
        s << "mode after: core " << unsigned(core.mode_after) << ", EXE " << unsigned(exe.mode_after);
    else if (core.violations != exe.violations)
        s << "violations: core " << core.violations << ", EXE " << exe.violations;
    return s.str();
}

}  // namespace differential
