// The memory an EXE written by quire takes: the viewer binary, the load
// image and the EXE header's allocation, and the blocks the viewer takes
// from the heap when it shows the document (run on the emulated PC, up to
// the first key).
//   footprint FILE.EXE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/emu/machine.hpp"
#include "tools/exe/exe_file.hpp"
#include "viewer/viewer.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: footprint FILE.EXE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string error;
    auto parts = exe::read_exe(file, &error);
    if (!parts) {
        std::fprintf(stderr, "footprint: %s\n", error.c_str());
        return 1;
    }
    auto word = [&](size_t at) { return unsigned(file[at] | file[at + 1] << 8); };
    const unsigned min_paragraphs = word(0x0A);
    const size_t image = (parts->image.size() + 15) / 16 * 16;
    const size_t segment = (parts->viewer.size() + 15) / 16 * 16 + size_t(min_paragraphs) * 16;

    emu::Machine m;
    m.recording = false;
    m.load(parts->image);
    m.run(viewer_main);   // stops at the first key wait
    size_t heap = 0;
    std::printf("file %zu bytes; viewer binary %zu bytes; document image %zu bytes; line_count %u\n", file.size(),
                parts->viewer.size(), image, unsigned(document.line_count));
    std::printf("viewer segment %zu bytes (binary + %u paragraphs of BSS and stack)\n", segment, min_paragraphs);
    for (auto [at, size] : m.blocks()) {
        const size_t rounded = (size + 15) / 16 * 16;
        std::printf("heap block at %05Xh: %u bytes (%zu with its paragraph rounding)\n", unsigned(at), unsigned(size),
                    rounded);
        heap += rounded;
    }
    std::printf("beyond the image: segment %zu + heap %zu = %zu bytes; with the PSP and the image %zu bytes\n", segment,
                heap, segment + heap, 256 + image + segment + heap);
    return 0;
}
