#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/emu/machine.hpp"
#include "tests/fuzz/checks.hpp"
#include "tests/fuzz/support.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "tools/session/session.hpp"
#include "viewer/viewer.hpp"
#ifdef QUIRE_FUZZ_VIEWER86
#include "tests/viewer86/pc86.hpp"
#endif

namespace fuzz {

uint16_t key_code(uint8_t b) {
    static const uint16_t listed[8] = {0x4700, 0x4800, 0x4900, 0x4F00, 0x5000, 0x5100, 0x011B, 0x3B00};
    if (b >= 0xF0 && b <= 0xF7) return listed[b - 0xF0];
    if (b == 0) return 0x3B00;
    return uint16_t(0x2000 | b);   // some scan code, the ASCII code low
}

std::vector<uint8_t> viewer_input(uint8_t settings, const std::vector<uint8_t>& keys,
                                  const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out{settings, uint8_t(keys.size())};
    out.insert(out.end(), keys.begin(), keys.end());
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

namespace {

// Room for neither table, for the anchors alone, or for a short LineTable.
uint32_t heap_bytes(uint8_t settings) {
    static const uint32_t heaps[4] = {0, 16, 512, 600};
    return heaps[(settings >> 5) & 3];
}

#ifdef QUIRE_FUZZ_VIEWER86
// The 8086 viewer beside the core: the same accesses, screens and exit.
std::string run_8086(const std::vector<uint8_t>& image, const std::vector<uint16_t>& keys, uint8_t settings) {
    exe::ExeParts parts;
    parts.image = image;
    parts.viewer = exe::builtin_viewer(exe::BuiltinViewer::i8086);
    parts.idle_pulse = (settings & 8) != 0;
    const std::vector<uint8_t> file = exe::write_exe(parts);
    if (file.empty()) return {};   // no EXE to run: an image too short or too large
    // The EXE's image is padded to a paragraph: the core gets the same.
    const std::vector<uint8_t> padded = exe::read_exe(file)->image;
    viewer86::Setup setup;
    setup.adapter = emu::Adapter(settings & 3);
    setup.command_tail = (settings & 4) ? " -n" : "";
    setup.keys = keys;
    setup.idle_pulse = (settings & 8) != 0;
    if (settings & 0x10) setup.heap_bytes = heap_bytes(settings) == 0 ? 1 : heap_bytes(settings);
    const viewer86::Run core = viewer86::run_core(padded, setup);
    const viewer86::Run asm86 = viewer86::run_exe(file, setup);
    const std::string difference = viewer86::compare(core, asm86);
    return difference.empty() ? "" : "the 8086 viewer differs from the core: " + difference;
}
#endif

// The machine is driven here rather than through the session runner: with
// the recorder off and no screens kept a run is many times faster, and the
// heap can be starved.
std::string run(const std::vector<uint8_t>& image, const std::vector<uint16_t>& keys, uint8_t settings) {
    emu::MachineConfig config;
    config.adapter = emu::Adapter(settings & 3);
    if (settings & 0x10) {
        // Room for neither table, for the anchors alone, or for a short LineTable.
        config.heap_bytes = heap_bytes(settings);
    }
    emu::Machine m(config);
    m.load(image, (settings & 4) ? " -n" : "");
    m.recording = false;
    const uint8_t mode = m.video_mode();
    quire::IdlePulseSetting pulse((settings & 8) != 0);
    size_t next = 0;
    m.on_key_wait = [&](emu::Machine& machine) {
        if (next >= keys.size()) return false;
        machine.push_key(keys[next++]);
        return true;
    };
    emu::RunResult r = m.run(viewer_main);
    if (m.violation_count()) {
        return "guard violations: " + std::to_string(m.violation_count()) + ", first: " + m.violations().front().what;
    }
    if (r.exited) {
        // Without room for its tables the viewer says so and exits with 1.
        const bool out_of_memory = r.status == 1 && config.heap_bytes && !m.console().empty();
        if (r.status != 0 && !out_of_memory) return "exit status " + std::to_string(r.status);
        if (m.video_mode() != mode) return "start-up video mode not restored";
    } else if (!r.stopped) {
        return "neither exited nor waiting for a key";
    }
    return {};
}

}  // namespace

std::string check_viewer(const uint8_t* data, size_t size) {
    if (size < 2) return {};
    const uint8_t settings = data[0];
    size_t key_count = data[1] % (max_keys + 1);
    if (key_count > size - 2) key_count = size - 2;
    std::vector<uint16_t> keys;
    for (size_t i = 0; i < key_count; ++i) keys.push_back(key_code(data[2 + i]));
    std::vector<uint8_t> image(data + 2 + key_count, data + size);
    if (image.size() > max_image_bytes) return {};
    // A finding already reported and not yet fixed can be set aside for a
    // run, so that the fuzzer gets past it: an image without a whole header.
    static const bool skip_short = std::getenv("QUIRE_FUZZ_SKIP_SHORT_IMAGE") != nullptr;
    if (skip_short && image.size() < 4) return {};
    try {
        std::string problem = run(image, keys, settings);
#ifdef QUIRE_FUZZ_VIEWER86
        if (problem.empty()) problem = run_8086(image, keys, settings);
#endif
        return problem;
    } catch (const std::length_error&) {
        return {};
    }
}

}  // namespace fuzz
