// check --run: the EXE's own code on the emulated processor against the
// built-in core, on all four adapters, with and without -n, over a walk
// through every page the navigation keys reach and every page a hot key
// jumps to; the first screen that differs is reported with its page, its
// adapter and the keys that lead there.
#include "tools/commands/check_run.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/emu/cpu.hpp"
#include "tools/exe/carried.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "tools/session/session.hpp"

namespace quire {
namespace {

// The processor the EXE's viewer is built for: 8086 for the 8086 viewer,
// 80386 for the C++ build; nothing for code this quire does not carry.
std::optional<emu::CpuLevel> viewer_level(const std::vector<uint8_t>& file, const exe::ExeParts& parts) {
    if (!exe::foreign_code(file).empty()) return std::nullopt;
    const auto viewer = exe::which_builtin_viewer(parts.viewer);
    if (!viewer) return std::nullopt;
    return *viewer == exe::BuiltinViewer::i8086 ? emu::CpuLevel::i8086 : emu::CpuLevel::i386;
}

// The walk: PgDn to the end and PgUp back, End and Home, then every letter
// and digit from the first page (a hot key jumps; another is refused),
// each followed by Home, and Esc.
std::vector<uint16_t> walk(size_t lines) {
    std::vector<uint16_t> keys;
    const size_t pages = lines / 10 + 2;   // no adapter shows fewer than 10 rows
    keys.insert(keys.end(), pages, 0x5100);
    keys.push_back(0x4F00);
    keys.insert(keys.end(), pages, 0x4900);
    keys.push_back(0x4700);
    for (const char* c = "abcdefghijklmnopqrstuvwxyz0123456789"; *c; ++c) {
        keys.push_back(*emu::key_by_name(std::string(1, *c)));
        keys.push_back(0x4700);
    }
    keys.push_back(0x011B);
    return keys;
}

uint64_t hash_frame(const emu::Frame& f) {
    uint64_t h = 0xCBF29CE484222325u ^ uint64_t(f.width) << 32 ^ uint64_t(f.height);
    for (uint8_t p : f.pixels) h = (h ^ p) * 0x100000001B3u;
    return h;
}

}  // namespace

int check_run(const std::string& shown, const std::vector<uint8_t>& file) {
    std::string error;
    auto parts = exe::read_exe(file, &error);
    if (!parts) {
        std::fprintf(stderr, "quire check: %s: not a viewer EXE: %s\n", shown.c_str(), error.c_str());
        return 1;
    }
    const auto level = viewer_level(file, *parts);
    if (!level) {
        std::fprintf(stderr, "quire check: %s: --run takes an EXE with a viewer this quire carries\n", shown.c_str());
        return 1;
    }
    const size_t lines = parts->image.size() >= 4 ? size_t(parts->image[2] | parts->image[3] << 8) : 0;
    const std::vector<uint16_t> keys = walk(lines);
    size_t screens = 0;
    for (emu::Adapter adapter : {emu::Adapter::hercules, emu::Adapter::cga, emu::Adapter::ega, emu::Adapter::vga})
        for (const char* tail : {"", " -n"}) {
            SessionOptions options;
            options.adapter = adapter;
            options.command_tail = tail;
            options.idle_pulse = parts->idle_pulse;
            std::vector<uint64_t> core_screens, own_screens;
            options.on_screen = [&](const emu::Frame& f) {
                core_screens.push_back(hash_frame(f));
                return true;
            };
            SessionResult core;
            try {
                core = run_session(parts->image, keys, options);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quire check: %s: %s\n", shown.c_str(), e.what());
                return 1;
            }
            options.cpu = *level;
            options.program = file;
            options.on_screen = [&](const emu::Frame& f) {
                own_screens.push_back(hash_frame(f));
                return true;
            };
            SessionResult own;
            try {
                own = run_session(parts->image, keys, options);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quire check: %s: %s\n", shown.c_str(), e.what());
                return 1;
            }
            const std::string where = std::string(emu::adapter_name(adapter)) + (*tail ? " with -n" : "");
            if (own.cpu_error) {
                std::fprintf(stderr, "quire check: %s: on the %s at level %s the EXE's code stopped at %s\n",
                             shown.c_str(), where.c_str(), emu::cpu_level_name(*level),
                             own.cpu_error->message().c_str());
                return 1;
            }
            for (size_t i = 0; i < std::max(core_screens.size(), own_screens.size()); ++i) {
                if (i < core_screens.size() && i < own_screens.size() && core_screens[i] == own_screens[i]) continue;
                std::string path;
                for (size_t k = 0; k < i && k < keys.size(); ++k) {
                    if (k) path += ',';
                    path += emu::key_name(keys[k]);
                }
                const int top = i == 0 ? 0 : core.steps[i - 1].top_line;
                std::fprintf(stderr,
                             "quire check: %s: screen %zu (the page at line %d) differs between the EXE's own code "
                             "and the built-in core on the %s; keys: %s\n",
                             shown.c_str(), i, top + 1, where.c_str(), path.empty() ? "(none)" : path.c_str());
                return 1;
            }
            screens += core_screens.size();
        }
    std::printf("%s: the EXE's own code at level %s shows the built-in core's %zu screens on all four adapters\n",
                shown.c_str(), emu::cpu_level_name(*level), screens);
    return 0;
}

}  // namespace quire
