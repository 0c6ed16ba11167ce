// Helpers of the shot and view tests: small document images, PNG decoding,
// and running the quire tool as a separate process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace views_test {

// Header, text, 00h, zero fill, and `glyphs` glyphs: glyph 0 solid, the
// others a pattern of their number.
std::vector<uint8_t> make_image(const std::string& text, uint16_t line_count, unsigned glyphs = 17);

// "line 0\r\nline 1..." with `count` lines; `extra[i]` is appended to line i.
std::string numbered_lines(int count, const std::vector<std::pair<int, std::string>>& extra = {});

// An EXE around `image` with the viewer quire carries, as pack writes it.
std::vector<uint8_t> make_exe(const std::vector<uint8_t>& image, bool idle_pulse);

struct Png {
    bool ok = false;
    int width = 0, height = 0;
    bool palette_type = false;       // 8-bit palette PNG
    int palette_size = 0;
    uint8_t palette[16][3] = {};
    std::vector<uint8_t> pixels;      // palette indices, row-major
    uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};
Png read_png(const std::filesystem::path& path);

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::string read_text(const std::filesystem::path& path);

// A fresh folder under the system's temporary folder, removed at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
};

// Runs `args` (args[0] looked up in PATH) with extra environment entries "NAME=value";
// stdout and stderr go to the given files when not empty. Returns the pid.
int spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
          const std::string& output = "");
// Waits up to `seconds` for the process; its exit status, or -1 (the
// process is then killed) when it does not end in time or ends by a signal.
int wait_for(int pid, double seconds);
// spawn and wait_for in one; the output lands in `output` when given.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
        std::string* output = nullptr, double seconds = 60);

}  // namespace views_test
