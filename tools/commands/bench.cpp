// quire bench: how fast the EXE's own code shows its first screen and
// turns its pages on the machines of the period, as estimated by the
// emulated processor's timings.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/emu/cpu.hpp"
#include "tools/commands/commands.hpp"
#include "tools/commands/view_args.hpp"
#include "tools/session/session.hpp"

namespace quire {
namespace {

// Replays PgDn through the EXE's own code, once for each pairing of a period machine and an
// adapter, and prints a table row of times for each. run_bench loads the file, takes a limit for
// the key count from the image and calls measure for each pairing. measure reads the processor's
// running totals at each key wait, and the differences between neighbouring waits are the page
// turns. A run stopped by a processor error makes the exit status 1; one that never reaches a key
// wait is merely shown as unable to run.
constexpr const char* name = "bench";

// One of three outcomes: error is set, or ran is false and why_not says why, or ran is true and
// the numbers count. turns and instructions run in parallel, in page order.
struct Figures {
    bool ran = false;
    std::string why_not;            // when it did not run to its first screen
    double first_screen = 0;        // seconds
    std::vector<double> turns;      // seconds a page turn
    std::vector<uint64_t> instructions;   // a page turn
    std::string error;
};

// PgDn until the screen no longer changes: every page of the document once.
Figures measure(const ViewerFile& input, const std::vector<uint8_t>& program, emu::Adapter adapter,
                const emu::PeriodMachine& machine, size_t most_pages) {
    Figures f;
    SessionOptions options;
    options.adapter = adapter;
    options.idle_pulse = input.idle_pulse;
    options.cpu = machine.level;
    options.program = program;
    std::vector<double> at;
    std::vector<uint64_t> counted;
    // The processor's totals count from the start of the run, so the first reading is already the
    // time to the first screen. at and counted grow together, one entry a wait.
    options.on_wait = [&](const emu::Processor& cpu) {
        emu::CpuResult now;
        now.clocks = cpu.clocks();
        now.adapter_ns = cpu.adapter_ns();
        at.push_back(now.seconds(machine));
        counted.push_back(cpu.instructions());
    };
    emu::Frame last;
    bool first = true;
    // Returning false ends the session. The first flag keeps the opening frame from being compared
    // with the still unset last.
    options.on_screen = [&](const emu::Frame& frame) {
        const bool same = !first && frame == last;
        first = false;
        last = frame;
        return !same;   // the last PgDn moved nothing: the document's end
    };
    // 0x5100 is PgDn as the BIOS returns it: scan code 51h above a zero character.
    const std::vector<uint16_t> keys(most_pages, 0x5100);
    const SessionResult r = run_session(input.image, keys, options);
    // Tested before the empty list, so that a processor error ahead of the first wait counts as an
    // error and not as a viewer that declines to run.
    if (r.cpu_error) {
        f.error = r.cpu_error->message();
        return f;
    }
    // No key wait means no first screen. What the viewer printed is then the reason, without its
    // line ends so that it fits into a table row.
    if (at.empty()) {
        std::string said = r.console;
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        f.why_not = said.empty() ? "the viewer ends before its first screen" : said;
        return f;
    }
    f.ran = true;
    f.first_screen = at[0];
    // The last wait follows the PgDn that moved nothing.
    const size_t turns = at.size() >= 2 && r.steps.size() >= at.size() - 1 ? at.size() - 2 : 0;
    // A document of three pages waits four times: at its first page, after two PgDn that move and
    // after one that does not. That gives 4 - 2 = 2 turns, at[1] - at[0] and at[2] - at[1].
    for (size_t i = 1; i <= turns; ++i) {
        f.turns.push_back(at[i] - at[i - 1]);
        f.instructions.push_back(counted[i] - counted[i - 1]);
    }
    return f;
}

// 0.25 becomes "250 ms" and 1.5 becomes "1.50 s".
std::string seconds_text(double s) {
    char buf[32];
    if (s < 1.0) std::snprintf(buf, sizeof buf, "%.0f ms", s * 1000);
    else std::snprintf(buf, sizeof buf, "%.2f s", s);
    return buf;
}

int run_bench(const Arguments& args) {
    ViewArgs a;
    a.file = args.operand;
    const bool one_adapter = args.has("--adapter");
    if (one_adapter) a.adapter = *emu::parse_adapter(args.value("--adapter"));
    std::vector<uint8_t> raw;
    auto input = load_view_file(name, a, &raw, Runs::own_code);
    if (!input) return 1;
    if (!input->from_exe) return usage_error(name, a.file + " is a document image; bench times an EXE's own code");
    // The image's low-byte-first word at offset 2 serves as its line count: bytes 2C 01 give 300,
    // and so at most 302 PgDn keys.
    const size_t lines = input->image.size() >= 4 ? size_t(input->image[2] | input->image[3] << 8) : 0;
    const size_t most_pages = lines + 2;

    std::vector<emu::Adapter> adapters = {emu::Adapter::hercules, emu::Adapter::cga, emu::Adapter::ega,
                                          emu::Adapter::vga};
    if (one_adapter) adapters = {a.adapter};
    std::printf("%-7s %-9s %13s %6s %10s %10s %13s\n", "machine", "adapter", "first screen", "pages", "page turn",
                "worst", "instructions");
    // Stays 0 when a viewer cannot run on a machine; a processor error sets it to 1 and the table
    // goes on, while an exception ends the command.
    int status = 0;
    for (const emu::PeriodMachine& machine : emu::period_machines()) {
        for (emu::Adapter adapter : adapters) {
            Figures f;
            try {
                f = measure(*input, raw, adapter, machine, most_pages);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quire %s: %s: %s\n", name, a.file.c_str(), e.what());
                return 1;
            }
            if (!f.error.empty()) {
                std::fprintf(stderr, "quire %s: %s: on the %s the EXE's code stopped at %s\n", name, a.file.c_str(),
                             machine.name, f.error.c_str());
                status = 1;
                continue;
            }
            if (!f.ran) {
                std::printf("%-7s %-9s cannot run: %s\n", machine.name, emu::adapter_name(adapter), f.why_not.c_str());
                continue;
            }
            // Sorted as a copy. With an even count the median is the upper of the two middle
            // values: of four turns, sorted[2]. A document of one page has no turns and shows "-".
            std::vector<double> sorted = f.turns;
            std::sort(sorted.begin(), sorted.end());
            std::vector<uint64_t> counts = f.instructions;
            std::sort(counts.begin(), counts.end());
            const std::string median = sorted.empty() ? "-" : seconds_text(sorted[sorted.size() / 2]);
            const std::string worst = sorted.empty() ? "-" : seconds_text(sorted.back());
            const std::string per_page = counts.empty() ? "-" : std::to_string(counts[counts.size() / 2]);
            std::printf("%-7s %-9s %13s %6zu %10s %10s %13s\n", machine.name, emu::adapter_name(adapter),
                        seconds_text(f.first_screen).c_str(), f.turns.size() + 1, median.c_str(), worst.c_str(),
                        per_page.c_str());
        }
    }
    return status;
}

const char description[] =
    "Runs the EXE's own code on the emulated processor of each machine of\n"
    "the period and prints the estimated time from the start to the first\n"
    "screen, and of a page turn (PgDn from the first page to the last: the\n"
    "median and the worst), with the emulated instructions of the median\n"
    "page turn. The machines: xt (IBM PC/XT, 8088 at 4.77 MHz), at (IBM AT,\n"
    "80286 at 8 MHz), 386sx (16 MHz). Times come from Intel's instruction\n"
    "timings, with 1 us for each display-memory or port access on Hercules,\n"
    "CGA and EGA and 0.5 us on VGA; wait states, memory refresh and the\n"
    "8088's prefetch beyond its bus are not modelled (docs/performance.md).\n"
    "Where the EXE's viewer cannot run on a machine (the 386 viewer on the\n"
    "XT and the AT) the line says so.\n";

const Option options[] = {
    {"--adapter", 0, "hercules|cga|ega|vga", "only this adapter (default all four)", nullptr, check_adapter},
};

}  // namespace

// Stands outside the unnamed namespace because the command table takes its address from another
// file.
const Command bench_command{name, "estimated first-screen and page-turn times on period PCs",
                            {"FILE.EXE", "an EXE made by quire"}, options, description, run_bench};

}  // namespace quire
