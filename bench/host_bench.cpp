// Host benchmarks: the line index and page drawing of the viewer core on the
// emulated PC, and the pack library from source to EXE.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/documents.hpp"
#include "display/display.hpp"
#include "platform/emu/machine.hpp"
#include "platform/pc.hpp"
#include "render/render.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/exe/viewer_blob.hpp"
#include "tools/font/font.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/pack/pack.hpp"
#include "tools/trailer/record.hpp"
#include "tools/source/source.hpp"
#include "viewer/viewer.hpp"

namespace {

using namespace bench;
using Bytes = std::vector<uint8_t>;

// The document as start-up finds it, without selecting a display.
int index_entry() {
    find_document();
    return build_line_index(document.image_base + 4) ? 0 : 1;
}

// 256 KiB of text in 8,192 lines: about the most the emulated PC holds with
// room for the tables; each iteration indexes the whole text once.
void BM_LineIndex(benchmark::State& state) {
    const int lines = 8192;
    const std::string text = dense_text(lines, 30);
    const Bytes image = make_image(text, lines, 17);
    emu::Machine m;
    m.recording = false;
    for (auto _ : state) {
        state.PauseTiming();
        m.load(image);
        state.ResumeTiming();
        m.run(index_entry);
    }
    if (document.line_count != lines) state.SkipWithError("wrong line count");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() + 1));
    state.counters["text_bytes"] = double(text.size() + 1);
}
BENCHMARK(BM_LineIndex)->Unit(benchmark::kMillisecond);

// Whole pages through the page loop: PgDn and PgUp in turn, each accepted,
// so every key clears the screen and draws a full page (status line
// included) of 80 narrow or 40 wide characters a row.
void BM_Pages(benchmark::State& state) {
    const auto adapter = emu::Adapter(state.range(0));
    const bool wide = state.range(1) != 0;
    const int lines = 200;
    const Bytes image = make_image(wide ? wide_text(lines) : dense_text(lines, 80), lines, 17 + 300);
    const int keys = 40;
    emu::MachineConfig config;
    config.adapter = adapter;
    emu::Machine m(config);
    m.recording = false;
    int pushed = 0;
    m.on_key_wait = [&](emu::Machine& machine) {
        if (pushed == keys) return false;
        machine.push_key(pushed++ % 2 ? 0x4900 : 0x5100);
        return true;
    };
    for (auto _ : state) {
        state.PauseTiming();
        m.load(image);
        pushed = 0;
        state.ResumeTiming();
        m.run(viewer_main);
    }
    if (m.violation_count()) state.SkipWithError("guard violation");
    if (page.top_line != 0) state.SkipWithError("a key was not accepted");
    state.SetItemsProcessed(int64_t(state.iterations()) * (keys + 1));
    state.SetLabel(std::string(emu::adapter_name(adapter)) + (wide ? " wide" : " narrow"));
}
BENCHMARK(BM_Pages)
    ->ArgsProduct({{int(emu::Adapter::hercules), int(emu::Adapter::cga), int(emu::Adapter::ega),
                    int(emu::Adapter::vga)},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The emulated PC's cost per display-memory or port operation, without the
// viewer around it: one pass writes every byte of the frame the way the
// drivers do. Planar: a row of a cell as plot_planar draws it (bit mask,
// map mask, latch load, write, map mask, latch load, write: seven
// operations a byte). Banked: one store a byte.
int access_adapter = 0;

int planar_pass() {
    pc::VideoRegs regs = {0x00, 0x12, 0x00, 0x00};
    if (access_adapter == int(emu::Adapter::ega)) regs.al = 0x10;
    pc::video_call(regs);
    const uint16_t bytes = access_adapter == int(emu::Adapter::ega) ? 350 * 80 : 480 * 80;
    for (uint16_t a = 0; a < bytes; ++a) {
        pc::out16(0x3CE, uint16_t(uint16_t(a & 0xFF) << 8 | 0x08));
        pc::out16(0x3C4, 0x0F02);
        (void)pc::vram_read_at(0xA000, a, 0);
        pc::vram_write_at(0xA000, a, 0, 0x00);
        pc::out16(0x3C4, 0x0E02);
        (void)pc::vram_read_at(0xA000, a, 0);
        pc::vram_write_at(0xA000, a, 0, 0xFF);
    }
    return 0;
}

int banked_pass() {
    const bool hercules = access_adapter == int(emu::Adapter::hercules);
    const uint16_t segment = hercules ? 0xB000 : 0xB800;
    const uint16_t bytes = hercules ? 0x8000 : 0x4000;
    if (!hercules) {
        pc::VideoRegs regs = {0x00, 0x06, 0x00, 0x00};
        pc::video_call(regs);
    }
    for (uint16_t a = 0; a < bytes; ++a) pc::vram_write_at(segment, a, 0, uint8_t(a));
    return 0;
}

void BM_DisplayAccess(benchmark::State& state) {
    access_adapter = int(state.range(0));
    const bool planar = access_adapter >= int(emu::Adapter::ega);
    emu::MachineConfig config;
    config.adapter = emu::Adapter(access_adapter);
    emu::Machine m(config);
    m.recording = false;
    int64_t operations = 0;
    for (auto _ : state) {
        m.run(planar ? planar_pass : banked_pass);
        operations += planar ? (access_adapter == int(emu::Adapter::ega) ? 350 : 480) * 80 * 7
                             : access_adapter == int(emu::Adapter::hercules) ? 0x8000 : 0x4000;
    }
    if (m.violation_count()) state.SkipWithError("guard violation");
    state.SetItemsProcessed(operations);
    state.SetLabel(emu::adapter_name(emu::Adapter(access_adapter)));
}
BENCHMARK(BM_DisplayAccess)
    ->DenseRange(int(emu::Adapter::hercules), int(emu::Adapter::vga))
    ->Unit(benchmark::kMicrosecond);

const quire::WideFont& unifont() {
    static quire::WideFont font;
    static bool loaded = [] {
        std::string error;
        return quire::load_hex_font(quire::default_font_path(), font, error);
    }();
    (void)loaded;
    return font;
}

// A source of about 256 KiB: prose with markup, every fourth line in
// Chinese; long lines are wrapped by pack.
std::string pack_source_text() {
    std::string s;
    const std::u32string cjk = U"文字的编码与显示在屏幕上逐行绘制每一个字符都来自字形表";
    for (int i = 0; s.size() < 256 * 1024; ++i) {
        if (i % 4 == 3) {
            std::u32string line;
            for (int k = 0; k < 60; ++k) line += char32_t(cjk[size_t(k + i) % cjk.size()] + (i % 40));
            for (char32_t c : line) quire::append_utf8(s, c);
        } else {
            s += "Line " + std::to_string(i) + ": ~b1~tfsome~s words, ~uunderlined~u, a tab\tand \\~ tilde";
            if (i % 50 == 0) s += " ~q" + std::string(1, char('a' + i / 50 % 26)) + " ~k" + std::string(1, char('a' + i / 50 % 26));
            s += " and more words to make the line wrap past the right edge of the screen.";
        }
        s += "\n";
    }
    return s;
}

// About 256 KiB of Chinese verse: short lines of wide characters and
// punctuation, as the fortunes-zh poems are.
std::string cjk_source_text() {
    std::string s;
    const std::u32string cjk = U"床前明月光疑是地上霜举头望山低故乡春眠不觉晓处闻啼鸟夜来风雨声花落知多少";
    for (int i = 0; s.size() < 256 * 1024; ++i) {
        std::u32string line;
        int n = 5 + i % 3 * 2;
        for (int k = 0; k < 4 * n; ++k) {
            line += char32_t(cjk[size_t(k * 7 + i) % cjk.size()] + (i % 32) * 3);
            if (k % n == n - 1) line += k % (2 * n) == 2 * n - 1 ? U'。' : U'，';
        }
        for (char32_t c : line) quire::append_utf8(s, c);
        s += "\n";
    }
    return s;
}

// About 256 KiB of Russian and Greek prose with accented Latin: every
// letter goes into a pair cell.
std::string alphabetic_source_text() {
    std::string s;
    const char* words[] = {"каталог", "словарь", "для", "файлов", "Ελληνικά", "γράμματα", "και", "für", "wächst",
                           "Straße", "déjà", "vu", "программа", "показывает", "содержимое"};
    for (int i = 0; s.size() < 256 * 1024; ++i) {
        for (int k = 0; k < 14 + i % 9; ++k) s += std::string(k ? " " : "") + words[(i * 5 + k * 3) % 15];
        s += "\n";
    }
    return s;
}

void pack_benchmark(benchmark::State& state, const std::string& source) {
    const Bytes bytes(source.begin(), source.end());
    const quire::WideFont& font = unifont();
    if (font.empty()) {
        state.SkipWithError("no Unifont");
        return;
    }
    size_t exe_size = 0;
    for (auto _ : state) {
        quire::Packed packed;
        quire::Diagnostics diag;
        if (!quire::pack_source("bench.txt", bytes, {}, font, packed, diag) ||
            !quire::check_memory("bench.txt", packed.image.size(), packed.line_count, diag)) {
            state.SkipWithError(diag.format().c_str());
            break;
        }
        exe::ExeParts parts;
        parts.image = std::move(packed.image);
        parts.viewer.assign(quire_viewer_binary, quire_viewer_binary + quire_viewer_binary_size);
        parts.trailer = quire::encode_trailer({bytes, "labels=en\n"});
        Bytes exe = exe::write_exe(parts);
        exe_size = exe.size();
        benchmark::DoNotOptimize(exe.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["source_bytes"] = double(bytes.size());
    state.counters["exe_bytes"] = double(exe_size);
}

void BM_Pack(benchmark::State& state) { pack_benchmark(state, pack_source_text()); }
void BM_PackCjk(benchmark::State& state) { pack_benchmark(state, cjk_source_text()); }
void BM_PackAlphabetic(benchmark::State& state) { pack_benchmark(state, alphabetic_source_text()); }

// One line of 1 MiB of spaces: the breaker's time is linear in the line.
void BM_PackSpaces(benchmark::State& state) { pack_benchmark(state, std::string(1 << 20, ' ')); }

BENCHMARK(BM_PackCjk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackAlphabetic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackSpaces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
