// Runs the real-mode benchmark programs of both viewers (bench.bin for the
// 386 build, bench86.bin for the 8086 viewer) in DOSBox on each machine type
// at a fixed number of cycles and prints milliseconds per page, emulated
// instructions per cell and per text byte, one table a viewer. DOSBox runs
// with SDL's dummy video driver: no window, no display needed.
//   dos-bench [CYCLES] [MACHINE...]    defaults: 3000, all four
// The "render" rows are narrow pages drawn with a plot_cell that does
// nothing: what the line renderer and the glyph sources cost without the
// driver.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/documents.hpp"
#include "platform/emu/machine.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/session/frame_output.hpp"

extern const unsigned char quire_bench_binary[];
extern const size_t quire_bench_binary_size;
extern const unsigned char quire_bench86_binary[];
extern const size_t quire_bench86_binary_size;

namespace {

constexpr int narrow_lines = 1600;
constexpr int wide_lines = 32;         // as bench_main.cpp expects

std::vector<uint8_t> bench_exe(const unsigned char* binary, size_t size) {
    std::string text = bench::dense_text(narrow_lines, 80) + "\r\n" + bench::wide_text(wide_lines);
    exe::ExeParts parts;
    parts.image = bench::make_image(text, narrow_lines + wide_lines, 17 + 300);
    parts.viewer.assign(binary, binary + size);
    std::string error;
    auto exe = exe::write_exe(parts, &error);
    if (exe.empty()) std::fprintf(stderr, "dos-bench: %s\n", error.c_str());
    return exe;
}

struct Figure {
    long ticks = -1, count = 0, size = 0;
};

namespace fs = std::filesystem;

// Runs `program` as BENCH.EXE in DOSBox on the machine type of `adapter`, at
// `cycles` a millisecond of emulated time, in a folder of its own; what the
// program wrote to C:\OUT.TXT, or nothing (and why).
std::optional<std::string> run_in_dosbox(const std::vector<uint8_t>& program, emu::Adapter adapter, int cycles,
                                         std::string& error) {
    std::string pattern = (fs::temp_directory_path() / "quire-dos-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        error = "cannot make a temporary folder";
        return std::nullopt;
    }
    const fs::path dir = pattern;
    fs::create_directory(dir / "c");
    std::ofstream(dir / "c" / "BENCH.EXE", std::ios::binary)
        .write(reinterpret_cast<const char*>(program.data()), std::streamsize(program.size()));
    std::ofstream(dir / "dosbox.conf")
        << "[sdl]\nfullscreen=false\noutput=surface\n"
        << "[dosbox]\nmachine=" << emu::dosbox_machine_type(adapter) << "\nmemsize=16\n"
        << "[cpu]\ncore=normal\ncputype=386\ncycles=fixed " << cycles << "\n"
        << "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
        << "[dos]\nxms=false\nems=false\numb=false\n"
        << "[autoexec]\nmount c " << (dir / "c").string() << "\nc:\nBENCH.EXE >C:\\OUT.TXT\nexit\n";
    // A home of its own, so that no user configuration takes part.
    const std::string command = "env HOME=" + dir.string() + " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "
                                "timeout 600 dosbox -conf " + (dir / "dosbox.conf").string() + " -noconsole >" +
                                (dir / "dosbox.log").string() + " 2>&1";
    std::optional<std::string> out;
    if (std::system(command.c_str()) != 0) {
        error = "dosbox failed or ran past 600 s (log: " + (dir / "dosbox.log").string() + ")";
        return out;
    }
    std::ifstream in(dir / "c" / "OUT.TXT", std::ios::binary);
    if (in) out = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    else error = "BENCH.EXE left no OUT.TXT";
    std::error_code ec;
    fs::remove_all(dir, ec);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = argc > 1 ? std::atoi(argv[1]) : 3000;
    std::vector<emu::Adapter> adapters;
    for (int i = 2; i < argc; ++i) {
        auto a = emu::parse_adapter(argv[i]);
        if (!a) {
            std::fprintf(stderr, "dos-bench: unknown adapter %s\n", argv[i]);
            return 2;
        }
        adapters.push_back(*a);
    }
    if (adapters.empty())
        adapters = {emu::Adapter::hercules, emu::Adapter::cga, emu::Adapter::ega, emu::Adapter::vga};
    struct Viewer {
        const char* name;
        std::vector<uint8_t> program;
    };
    const Viewer viewers[] = {{"8086", bench_exe(quire_bench86_binary, quire_bench86_binary_size)},
                              {"386", bench_exe(quire_bench_binary, quire_bench_binary_size)}};
    for (const Viewer& v : viewers)
        if (v.program.empty()) return 1;

    std::printf("cycles=fixed %d, core=normal, cputype=386; %d lines of 80 narrow characters, "
                "%d of 40 wide; EXE %zu bytes (8086), %zu (386)\n",
                cycles, narrow_lines, wide_lines, viewers[0].program.size(), viewers[1].program.size());
    int status = 0;
    for (const Viewer& viewer : viewers) {
        const auto& program = viewer.program;
        std::printf("\n| viewer | machine | page | ms/page | instructions/cell | index ms/pass | instructions/byte |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
        for (auto adapter : adapters) {
            std::string error;
            const std::optional<std::string> out = run_in_dosbox(program, adapter, cycles, error);
            if (!out) {
                std::fprintf(stderr, "dos-bench: %s: %s\n", emu::dosbox_machine_type(adapter), error.c_str());
                status = 1;
                continue;
            }
            std::map<std::string, Figure> figures;
            std::istringstream in(out ? *out : "");
            std::string name;
            Figure f;
            while (in >> name >> f.ticks >> f.count >> f.size) figures[name] = f;
            if (figures.size() != 4) {
                std::fprintf(stderr, "dos-bench: %s: no figures in OUT.TXT, which holds:\n%s\n",
                             emu::dosbox_machine_type(adapter), out ? out->c_str() : "(no file)");
                status = 1;
                continue;
            }
            const Figure& index = figures["index"];
            const double index_ms = index.ticks * quire::bios_tick_ms / double(index.count);
            for (const char* kind : {"narrow", "wide", "render"}) {
                const Figure& p = figures[kind];
                const double ms = p.ticks * quire::bios_tick_ms / double(p.count);
                const double cells = double(p.size) * 80;
                std::printf("| %s | %s | %s, %ld rows | %.1f | %.0f | %.0f | %.1f |\n", viewer.name,
                            emu::dosbox_machine_type(adapter), kind,
                            p.size, ms, cycles * ms / cells, index_ms, cycles * index_ms / double(index.size));
            }
            std::fflush(stdout);
        }
    }
    return status;
}
