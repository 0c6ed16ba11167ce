// cpu-bench: the processor's speed, emulated instructions a second with
// every hook on (memory, ports, interrupts, and the per-instruction hook
// with the decoder, the level check and the timing), the viewer EXE's own
// bytes paging through a document on each adapter, recorder off and on;
// and, for the ratio in the same run, libx86emu alone on a plain loop with
// a trivial per-instruction hook. Each figure is the best of five runs: on
// a shared machine the others' load only ever slows a run down. Not a
// test: the figures depend on the machine (docs/performance.md).
//   cpu-bench [PAGES]   page turns per adapter (default 200)
#include <x86emu.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/documents.hpp"
#include "platform/emu/cpu.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"

namespace {

// The thread's processor time: on a shared machine the wall clock counts
// the other processes' time too.
struct Clock {
    using time_point = double;
    static double now() {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
};

double seconds_since(double t0) { return Clock::now() - t0; }

// libx86emu with its own memory and a hook that does nothing: a loop of
// ten thousand rounds of five register instructions.
double library_alone() {
    static unsigned char memory[1 << 20];
    const unsigned char loop[] = {
        0xB9, 0x10, 0x27,   // mov cx, 10000
        0x40,               // l: inc ax
        0x01, 0xC3,         // add bx, ax
        0x31, 0xDA,         // xor dx, bx
        0x49,               // dec cx
        0x75, 0xF8,         // jnz l
        0xCD, 0x20,         // int 20h
    };
    x86emu_t* emu = x86emu_new(X86EMU_PERM_RWX, X86EMU_PERM_RW);
    x86emu_set_memio_handler(emu, [](x86emu_t*, u32 addr, u32* val, unsigned type) -> unsigned {
        const unsigned n = (type & 0xFF) == X86EMU_MEMIO_16 ? 2 : (type & 0xFF) == X86EMU_MEMIO_32 ? 4 : 1;
        addr &= 0xFFFFF;
        if ((type & ~0xFFu) == X86EMU_MEMIO_W) std::memcpy(memory + addr, val, n);
        else if ((type & ~0xFFu) == X86EMU_MEMIO_R || (type & ~0xFFu) == X86EMU_MEMIO_X) {
            *val = 0;
            std::memcpy(val, memory + addr, n);
        }
        return 0;
    });
    static uint64_t counted;
    x86emu_set_code_handler(emu, [](x86emu_t*) -> int {
        ++counted;
        return 0;
    });
    x86emu_set_intr_handler(emu, [](x86emu_t* e, u8, unsigned) -> int {
        x86emu_stop(e);
        return 1;
    });
    std::memcpy(memory + 0x10000, loop, sizeof loop);
    counted = 0;
    const auto t0 = Clock::now();
    for (int round = 0; round < 100; ++round) {
        x86emu_reset(emu);
        x86emu_set_seg_register(emu, emu->x86.R_CS_SEL, 0x1000);
        x86emu_set_seg_register(emu, emu->x86.R_SS_SEL, 0x1000);
        emu->x86.R_EIP = 0;
        emu->x86.R_ESP = 0xFFFE;
        x86emu_run(emu, 0);
    }
    const double s = seconds_since(t0);
    x86emu_done(emu);
    return double(counted) / s;
}

struct Run {
    uint64_t instructions;
    double seconds;
    emu::CpuResult result;
};

Run page_turns(emu::Adapter adapter, const std::vector<uint8_t>& exe, int pages, bool recording) {
    emu::MachineConfig config;
    config.adapter = adapter;
    emu::Machine m(config);
    m.recording = recording;
    int pushed = 0;
    m.on_key_wait = [&](emu::Machine& machine) {
        if (pushed == pages) return false;
        machine.push_key(pushed++ % 2 ? 0x4900 : 0x5100);   // PgDn, PgUp
        if (machine.recording) machine.clear_accesses();
        return true;
    };
    emu::Processor cpu(m, emu::CpuLevel::i386);
    if (!cpu.load(exe)) std::exit(1);
    const auto t0 = Clock::now();
    Run r;
    r.result = cpu.run();
    r.seconds = seconds_since(t0);
    r.instructions = r.result.instructions;
    if (r.result.error) {
        std::fprintf(stderr, "cpu-bench: %s\n", r.result.error->message().c_str());
        std::exit(1);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::atoi(argv[1]) : 200;
    const int lines = 200;
    exe::ExeParts parts;
    parts.image = bench::make_image(bench::dense_text(lines, 80), lines, 17 + 300);
    parts.viewer.assign(quire_viewer_binary, quire_viewer_binary + quire_viewer_binary_size);
    const std::vector<uint8_t> exe = exe::write_exe(parts);

    constexpr int runs = 5;
    double alone = 0;
    for (int i = 0; i < runs; ++i) alone = std::max(alone, library_alone());
    std::printf("libx86emu alone, trivial hook: %.1f M instructions/s\n\n", alone / 1e6);
    std::printf("| adapter | recorder | instructions a page | M instructions/s | ratio to libx86emu alone | 386SX ms a page |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (emu::Adapter a : {emu::Adapter::hercules, emu::Adapter::cga, emu::Adapter::ega, emu::Adapter::vga})
        for (bool recording : {false, true}) {
            Run r = page_turns(a, exe, pages, recording);
            for (int i = 1; i < runs; ++i) {
                const Run again = page_turns(a, exe, pages, recording);
                if (again.seconds < r.seconds) r = again;
            }
            const double rate = double(r.instructions) / r.seconds;
            std::printf("| %s | %s | %.0f | %.1f | %.2f | %.1f |\n", emu::adapter_name(a), recording ? "on" : "off",
                        double(r.instructions) / (pages + 1), rate / 1e6, rate / alone,
                        r.result.seconds(emu::period_machine(emu::CpuLevel::i386)) * 1000.0 / (pages + 1));
        }
    return 0;
}
