// check --run: the EXE's own code on the emulated processor against the
// built-in core, on all four adapters, with and without -n, over a walk
// through every page the navigation keys reach and every page a hot key
// jumps to; the first screen that differs is reported with its page, its
// adapter and the keys that lead there.
#include "tools/commands/check_run.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/emu/cpu.hpp"
#include "tools/exe/carried.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "tools/image/trap.hpp"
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

// The setting check runs for an adapter with or without -n.
const PageSetting& setting_for(emu::Adapter adapter, bool status_line) {
    for (const PageSetting& s : page_settings)
        if (s.status_line == status_line && std::string(s.adapter) == emu::adapter_name(adapter)) return s;
    throw std::logic_error("no page setting for an adapter");
}

// The BIOS value pushed for a key as the page loop reads it: a hot key's
// byte goes with its US scan code where it has one, and with none (as
// typed with Alt and the keypad) where not.
uint16_t bios_key(uint16_t read_key) {
    if (read_key > 0xFF) return read_key;
    if (read_key >= 0x20 && read_key <= 0x7E) return *emu::key_by_name(std::string(1, char(read_key)));
    return read_key;
}

// A walk stops adding paths at this many keys on one setting, so that a
// long document is checked in a bounded time; the output says so.
constexpr size_t walk_key_limit = 200;

// One run of the viewer: the keys from the first page, and the page each
// leads to (an index into the reachable pages).
struct WalkRun {
    std::vector<uint16_t> keys;   // BIOS values
    std::vector<uint32_t> pages;
};

struct Walk {
    ReachablePages reach;
    std::vector<WalkRun> runs;
    size_t keys = 0;
    size_t pages_visited = 0;
    size_t moves_pressed = 0;
    size_t pages_keys = 0;   // keys by which every page was visited
    bool cut = false;   // stopped at walk_key_limit
};

// Every page the keys reach on one setting, and every key that leads on
// from each pressed there once: from where the viewer is, the way by fewest
// keys to the nearest page with a key not yet pressed, then that key. Where
// no such page can be reached any more (the locks hold the way back), the
// run ends and another starts from the first page. The first run begins
// with two keys the first page refuses: Home, and a letter or digit that is
// no hot key there.
Walk plan_walk(const PageScan& scan, const PageSetting& setting) {
    Walk w;
    w.reach = reachable_pages(scan, setting);
    const ReachablePages& r = w.reach;
    const size_t page_count = r.top_lines.size();
    std::vector<bool> pressed(r.moves.size()), visited(page_count);
    std::vector<uint32_t> next_move(r.first_move.begin(), r.first_move.end() - 1);   // none before it unpressed
    size_t unpressed = r.moves.size();
    size_t unvisited = page_count - 1;
    auto has_unpressed = [&](uint32_t page) {
        while (next_move[page] < r.first_move[page + 1] && pressed[next_move[page]]) ++next_move[page];
        return next_move[page] < r.first_move[page + 1];
    };
    // The breadth-first search from where the viewer is; `round` tells its
    // marks from the last one's.
    std::vector<uint32_t> mark(page_count, 0), via(page_count), via_from(page_count), queue;
    uint32_t round = 0;

    WalkRun run;
    uint32_t at = 0;
    visited[0] = true;
    auto push = [&](uint16_t key, uint32_t page) {
        run.keys.push_back(bios_key(key));
        run.pages.push_back(page);
        ++w.keys;
    };
    auto press = [&](uint32_t move) {
        if (!pressed[move]) --unpressed;
        pressed[move] = true;
        at = r.moves[move].to;
        if (!visited[at]) --unvisited;
        visited[at] = true;
        push(r.moves[move].key, at);
    };
    auto end_run = [&] {
        if (r.admits_esc[at]) push(format::key_esc, at);
        w.runs.push_back(std::move(run));
        run = WalkRun{};
        at = 0;
    };
    push(format::key_home, 0);
    for (const char* c = "abcdefghijklmnopqrstuvwxyz0123456789"; *c; ++c) {
        const auto first = r.moves.begin() + r.first_move[0], last = r.moves.begin() + r.first_move[1];
        if (std::none_of(first, last, [&](const PageMove& m) { return m.key == uint8_t(*c); })) {
            push(uint8_t(*c), 0);
            break;
        }
    }
    while (unpressed > 0) {
        ++round;
        queue.assign(1, at);
        mark[at] = round;
        int64_t target = -1;
        for (size_t q = 0; q < queue.size() && target < 0; ++q) {
            const uint32_t page = queue[q];
            if (unvisited > 0 ? !visited[page] : has_unpressed(page)) {
                target = page;
                break;
            }
            for (uint32_t m = r.first_move[page]; m < r.first_move[page + 1]; ++m)
                if (mark[r.moves[m].to] != round) {
                    mark[r.moves[m].to] = round;
                    via[r.moves[m].to] = m;
                    via_from[r.moves[m].to] = page;
                    queue.push_back(r.moves[m].to);
                }
        }
        if (target < 0) {
            if (at == 0) break;   // every page is reached from the first: not met
            end_run();
            continue;
        }
        std::vector<uint32_t> way;   // the moves from `at` to the target, last first
        for (uint32_t page = uint32_t(target); page != at; page = via_from[page]) way.push_back(via[page]);
        if (unvisited == 0 && w.pages_keys == 0) w.pages_keys = w.keys;
        const bool to_page = unvisited > 0;   // the way is the point; else the key pressed there
        if (w.keys + way.size() + (to_page ? 0 : 1) > walk_key_limit) {
            w.cut = true;
            break;
        }
        for (auto m = way.rbegin(); m != way.rend(); ++m) press(*m);
        if (!to_page) {
            // A key that leads to a page with keys still to press saves a
            // way back: Home and End, which most pages share, come last.
            const uint32_t first = next_move[uint32_t(target)], end = r.first_move[uint32_t(target) + 1];
            uint32_t best = first;
            for (int pass = 0; pass < 2 && best == first; ++pass)
                for (uint32_t m = first; m < end; ++m) {
                    const PageMove& move = r.moves[m];
                    if (pressed[m] || move.to == uint32_t(target) || !has_unpressed(move.to)) continue;
                    if (pass == 0 && (move.key == format::key_home || move.key == format::key_end)) continue;
                    best = m;
                    break;
                }
            press(best);
        }
    }
    end_run();
    w.pages_visited = size_t(std::count(visited.begin(), visited.end(), true));
    w.moves_pressed = r.moves.size() - unpressed;
    return w;
}

// What one layout's check tells the whole.
struct LayoutFigures {
    size_t screens = 0;
    size_t pages = 0;
    size_t pages_visited = 0;
    bool cut = false;
};

std::string key_list(const std::vector<uint16_t>& keys, size_t count) {
    std::string list;
    for (size_t k = 0; k < count && k < keys.size(); ++k) {
        if (k) list += ',';
        list += emu::key_name(keys[k]);
    }
    return list.empty() ? "(none)" : list;
}

uint64_t hash_frame(const emu::Frame& f) {
    uint64_t h = 0xCBF29CE484222325u ^ uint64_t(f.width) << 32 ^ uint64_t(f.height);
    const size_t whole = f.pixels.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t word;
        std::memcpy(&word, f.pixels.data() + i, 8);
        h = (h ^ word) * 0x100000001B3u;
        h ^= h >> 29;
    }
    for (size_t i = whole; i < f.pixels.size(); ++i) h = (h ^ f.pixels[i]) * 0x100000001B3u;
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
    const PageScan scan(parts->image);
    // One layout: its walk, both runs of each of its runs of keys, and
    // their screens compared; says what it finds, and returns the status.
    auto check_layout = [&](emu::Adapter adapter, const char* tail, LayoutFigures& figures) -> int {
        {
            const std::string where = std::string(emu::adapter_name(adapter)) + (*tail ? " with -n" : "");
            SessionOptions options;
            options.adapter = adapter;
            options.command_tail = tail;
            options.idle_pulse = parts->idle_pulse;
            // Both runs of the keys, the built-in core's and the EXE's own;
            // false when one could not run (said).
            struct Compared {
                std::vector<uint64_t> core_screens, own_screens;
                SessionResult core;
                std::optional<size_t> differs;   // the first screen that does
            };
            auto compare = [&](const std::vector<uint16_t>& keys, Compared& c) {
                SessionOptions core_options = options, own_options = options;
                core_options.on_screen = [&](const emu::Frame& f) {
                    c.core_screens.push_back(hash_frame(f));
                    return true;
                };
                own_options.cpu = *level;
                own_options.program = file;
                own_options.on_screen = [&](const emu::Frame& f) {
                    c.own_screens.push_back(hash_frame(f));
                    return true;
                };
                SessionResult own;
                try {
                    c.core = run_session(parts->image, keys, core_options);
                    own = run_session(parts->image, keys, own_options);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "quire check: %s: %s\n", shown.c_str(), e.what());
                    return false;
                }
                if (own.cpu_error) {
                    std::fprintf(stderr, "quire check: %s: on the %s at level %s the EXE's code stopped at %s\n",
                                 shown.c_str(), where.c_str(), emu::cpu_level_name(*level),
                                 own.cpu_error->message().c_str());
                    return false;
                }
                for (size_t i = 0; i < std::max(c.core_screens.size(), c.own_screens.size()) && !c.differs; ++i)
                    if (i >= c.core_screens.size() || i >= c.own_screens.size() ||
                        c.core_screens[i] != c.own_screens[i])
                        c.differs = i;
                return true;
            };
            auto report = [&](const Compared& c, const std::vector<uint16_t>& keys) {
                const size_t i = *c.differs;
                const int top = i == 0 ? 0 : c.core.steps[i - 1].top_line;
                std::fprintf(stderr,
                             "quire check: %s: screen %zu (the page at line %d) differs between the EXE's own code "
                             "and the built-in core on the %s; keys: %s\n",
                             shown.c_str(), i, top + 1, where.c_str(), key_list(keys, i).c_str());
                return 1;
            };

            const Walk walk = plan_walk(scan, setting_for(adapter, *tail == 0));
            const ReachablePages& reach = walk.reach;
            for (const WalkRun& run : walk.runs) {
                Compared c;
                if (!compare(run.keys, c)) return 1;
                // The walk's pages are the page loop's: the core shows each
                // where the walk expects it, or the walk covers other pages
                // than it says.
                for (size_t k = 0; k < run.keys.size() && k + 1 < c.core_screens.size(); ++k) {
                    const int expected = reach.top_lines[run.pages[k]];
                    if (c.core.steps[k].outcome == KeyStep::exit || c.core.steps[k].top_line == expected) continue;
                    std::fprintf(stderr,
                                 "quire check: %s: on the %s the built-in core shows the page at line %d after the "
                                 "keys %s, where the page walk expects line %d\n",
                                 shown.c_str(), where.c_str(), c.core.steps[k].top_line + 1,
                                 key_list(run.keys, k + 1).c_str(), expected + 1);
                    return 1;
                }
                if (c.differs) {
                    // Told by the fewest keys that show it where they do:
                    // the way to the page the key left from, and the key.
                    const size_t i = *c.differs;
                    if (i >= 2) {
                        std::vector<uint16_t> shorter;
                        for (uint16_t key : reach.keys_to(run.pages[i - 2])) shorter.push_back(bios_key(key));
                        shorter.push_back(run.keys[i - 1]);
                        Compared again;
                        if (shorter.size() < i && compare(shorter, again) && again.differs) return report(again, shorter);
                    }
                    return report(c, run.keys);
                }
                figures.screens += c.core_screens.size();
            }
            figures.pages = reach.top_lines.size();
            figures.pages_visited = walk.pages_visited;
            if (walk.cut) {
                figures.cut = true;
                std::printf("%s: on the %s the walk stopped adding paths at %zu keys: it visited %zu of the %zu "
                            "pages the keys reach and pressed %zu of the %zu keys that lead on from them\n",
                            shown.c_str(), where.c_str(), walk.keys, walk.pages_visited, reach.top_lines.size(),
                            walk.moves_pressed, reach.moves.size());
            }
        }
        return 0;
    };

    // The layouts run side by side, each in a process of its own (the core
    // keeps its state process-wide), with its output held in files until it
    // is told in the order of the layouts; the first that fails ends the
    // check, and the ones still running are stopped.
    constexpr size_t layout_count = 8;
    auto* figures = static_cast<LayoutFigures*>(
        mmap(nullptr, sizeof(LayoutFigures) * layout_count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (figures == MAP_FAILED) {
        std::fprintf(stderr, "quire check: %s: %s\n", shown.c_str(), std::strerror(errno));
        return 1;
    }
    struct Started {
        pid_t pid = -1;
        std::FILE* out = nullptr;
        std::FILE* err = nullptr;
    };
    std::vector<Started> started(layout_count);
    const size_t side_by_side = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    size_t next = 0;
    int status = 0;
    auto start = [&](size_t n) {
        static constexpr emu::Adapter adapters[] = {emu::Adapter::hercules, emu::Adapter::cga, emu::Adapter::ega,
                                                    emu::Adapter::vga};
        Started& s = started[n];
        s.out = std::tmpfile();
        s.err = std::tmpfile();
        if (!s.out || !s.err) return false;
        std::fflush(stdout);
        std::fflush(stderr);
        s.pid = fork();
        if (s.pid < 0) return false;
        if (s.pid == 0) {
            dup2(fileno(s.out), 1);
            dup2(fileno(s.err), 2);
            int child_status = 1;
            try {
                figures[n] = LayoutFigures{};
                child_status = check_layout(adapters[n / 2], n % 2 ? " -n" : "", figures[n]);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quire check: %s: %s\n", shown.c_str(), e.what());
            }
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(child_status);
        }
        return true;
    };
    auto copy = [](std::FILE* from, std::FILE* to) {
        std::rewind(from);
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, from)) > 0;) std::fwrite(buffer, 1, got, to);
        std::fclose(from);
    };
    size_t screens = 0, pages = 0, pages_visited = 0;
    bool cut = false;
    for (size_t n = 0; n < layout_count; ++n) {
        for (; status == 0 && next < layout_count && next < n + side_by_side; ++next)
            if (!start(next)) {
                std::fprintf(stderr, "quire check: %s: cannot start a process: %s\n", shown.c_str(),
                             std::strerror(errno));
                status = 1;
            }
        if (n >= next) break;
        int wait_status = 0;
        while (waitpid(started[n].pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
        copy(started[n].out, stdout);
        copy(started[n].err, stderr);
        if (status == 0 && !(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)) {
            if (!WIFEXITED(wait_status))
                std::fprintf(stderr, "quire check: %s: the check of a layout ended with signal %d\n", shown.c_str(),
                             WTERMSIG(wait_status));
            status = 1;
        }
        if (status != 0) {
            for (size_t m = n + 1; m < next; ++m) {
                kill(started[m].pid, SIGKILL);
                waitpid(started[m].pid, nullptr, 0);
                std::fclose(started[m].out);
                std::fclose(started[m].err);
            }
            break;
        }
        screens += figures[n].screens;
        pages += figures[n].pages;
        pages_visited += figures[n].pages_visited;
        cut = cut || figures[n].cut;
    }
    munmap(figures, sizeof(LayoutFigures) * layout_count);
    if (status != 0) return status;
    std::printf("%s: the EXE's own code at level %s shows the built-in core's %zu screens on all four adapters, "
                "with and without -n: ",
                shown.c_str(), emu::cpu_level_name(*level), screens);
    if (cut)
        std::printf("%zu of the %zu pages the keys reach, with some of the keys that lead on from them\n",
                    pages_visited, pages);
    else
        std::printf("every page the keys reach (%zu in the eight layouts) and every key that leads on from each\n",
                    pages);
    return 0;
}

}  // namespace quire
