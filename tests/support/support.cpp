/*
 * Builds test inputs by hand and runs programs with a bound on their time. make_image lays out
 * header, text and glyph table byte by byte, drawing each glyph through the function in its
 * options, and make_exe hands such an image to the EXE writer. spawn starts a child and wait_for
 * reaps it; run joins the two, with the output file in a TempDir that lives until the text is
 * read. A failed write_exe, an unreadable file and a failed spawn come back as empty or -1, for
 * the caller to check.
 */
#include "tests/support/support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "format/exe_layout.hpp"
#include "format/image.hpp"
#include "tools/exe/carried.hpp"
#include "tools/exe/exe_file.hpp"

extern char** environ;

namespace test_support {

std::vector<uint8_t> pattern_glyph(unsigned g) {
    std::vector<uint8_t> bits(format::glyph_bytes);
    for (unsigned r = 0; r < 16; ++r) {
        // The left byte is one bit that moves right and starts again after 8 rows; the right byte
        // tells glyphs apart. Row 9 of glyph 3 is 40h, 0Ch. The sum wraps at 256, so glyphs 1 and
        // 257 look the same.
        bits[2 * r] = g == 0 ? 0xFF : uint8_t(0x80u >> (r % 8));
        bits[2 * r + 1] = g == 0 ? 0xFF : uint8_t(g + r);
    }
    return bits;
}

std::vector<uint8_t> make_image(const std::string& text, uint16_t line_count, ImageOptions options) {
    std::vector<uint8_t> image(format::header_bytes);
    image.insert(image.end(), text.begin(), text.end());
    if (options.terminate) image.push_back(format::text_end_byte);
    while (image.size() % format::paragraph_bytes) image.push_back(0);
    // Taken after the fill and before the glyphs, so it is the paragraph where the glyph table
    // starts. With 16-byte paragraphs, text ending at byte 40 is filled to 48 and gives 3, stored
    // low byte first.
    const uint16_t paragraph = uint16_t(image.size() / format::paragraph_bytes);
    image[0] = uint8_t(paragraph);
    image[1] = uint8_t(paragraph >> 8);
    image[2] = uint8_t(line_count);
    image[3] = uint8_t(line_count >> 8);
    for (unsigned g = 0; g < options.glyphs; ++g) {
        const std::vector<uint8_t> bits = options.glyph(g);
        image.insert(image.end(), bits.begin(), bits.end());
    }
    return image;
}

std::string numbered_lines(int count, const std::vector<std::pair<int, std::string>>& extra) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        // The separator goes before each line but the first, so the text has no CR LF at its end,
        // which would start one more line.
        if (i) text += "\r\n";
        text += "line " + std::to_string(i);
        for (const auto& [line, more] : extra)
            if (line == i) text += more;
    }
    return text;
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += "\r\n";
        text += lines[i];
    }
    return text;
}

std::vector<uint8_t> make_exe(const std::vector<uint8_t>& image, bool idle_pulse) {
    exe::ExeParts parts;
    parts.image = image;
    const auto carried = exe::carried_viewers();
    if (!carried.empty()) parts.viewer = carried[0].bytes;
    parts.idle_pulse = idle_pulse;
    std::string error;
    auto out = exe::write_exe(parts, &error);
    if (out.empty()) std::fprintf(stderr, "make_exe: %s\n", error.c_str());
    return out;
}

std::string stand_in_viewer() {
    return std::string(format::build_options_signature, sizeof format::build_options_signature) +
           std::string(sizeof(format::BuildOptions) - sizeof format::build_options_signature, '\0') + "\xC3";
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quire-test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    // mkdtemp writes the name it chose into the buffer, hence the writable copy with its own 00h.
    // On failure path stays empty and the destructor removes nothing.
    if (mkdtemp(name.data())) path = name.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

int spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& output) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // These pointers reach into the strings of `environment`, which must not grow from here on.
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard error becomes a copy of descriptor 1, so this must follow the open; both
        // streams then share one file position and do not overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_for(int pid, double seconds) {
    // To waitpid and kill, 0 and negative numbers mean groups of processes, so a failed spawn must
    // stop here.
    if (pid <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise stay as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int run(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* output,
        double seconds) {
    TempDir dir;
    const std::string file = output ? (dir.path / "output").string() : "";
    const int status = wait_for(spawn(args, env, file), seconds);
    if (output) *output = read_text(file);
    return status;
}

}  // namespace test_support
