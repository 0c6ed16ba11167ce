/*
 * Runs a DOS program in DOSBox under X11 and turns its screen into colour numbers that compare
 * with an emulated frame. Session::start builds a temporary drive, launches DOSBox and finds its
 * window; send_key, capture and wait_for then act on that window through xdotool, and wait_exit
 * reads what the batch file recorded. Captures pass through read_png and to_colour_numbers on the
 * way to a comparison. The methods share pid_, window_ and exited_: start must succeed first, and
 * whichever method reaps the process sets exited_, so that none signals or awaits it again.
 */
#include "tests/dosbox/harness.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <png.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace dosbox {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Seconds on the steady clock, so a change of the system time cannot shorten or stretch a timeout.
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A failed open leaves the stream in its failed state and the write then does nothing, so the one
// test at the end covers both.
bool write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// An empty file gives an empty string; nullopt means that the file could not be opened.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string hex_rgb(const uint8_t* p) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", p[0], p[1], p[2]);
    return text;
}

// A channel of the standard palette is 00h, 55h, AAh or FFh. DOSBox's
// captures pass through its 6-bit DAC and, in some modes, a 16-bit
// rendering surface (5 or 6 bits a channel), so a level is taken within a
// small distance of its exact value (AAh comes as A8h, AAh or ADh).
int channel_level(uint8_t v) {
    static const uint8_t exact[4] = {0x00, 0x55, 0xAA, 0xFF};
    // The sums are made as int, so v + 8 does not wrap near FFh. The levels are 55h apart and the
    // ranges 8 either way, so they cannot overlap: ADh gives level 2, while 60h lies between the
    // ranges and gives -1.
    for (int level = 0; level < 4; ++level)
        if (v + 8 >= exact[level] && v <= exact[level] + 8) return level;
    return -1;
}

// The 16-colour palette as channel levels 0..3 (00h, 55h, AAh, FFh).
const uint8_t palette_levels[16][3] = {
    {0, 0, 0}, {0, 0, 2}, {0, 2, 0}, {0, 2, 2}, {2, 0, 0}, {2, 0, 2}, {2, 1, 0}, {2, 2, 2},
    {1, 1, 1}, {1, 1, 3}, {1, 3, 1}, {1, 3, 3}, {3, 1, 1}, {3, 1, 3}, {3, 3, 1}, {3, 3, 3},
};

// Colour number of an RGB pixel, or -1. DOSBox's ega machine shows colour 6
// as dark yellow (AAAA00h) where the others show brown (AA5500h); each
// machine's mapping knows only its own.
int standard_colour(const uint8_t* p, emu::Adapter adapter) {
    int r = channel_level(p[0]), g = channel_level(p[1]), b = channel_level(p[2]);
    if (r < 0 || g < 0 || b < 0) return -1;
    // Must come before the table search, which has no entry for two full channels without blue
    // (AAAA00h).
    if (adapter == emu::Adapter::ega && r == 2 && g == 2 && b == 0) return 6;
    for (int i = 0; i < 16; ++i) {
        // Leaves brown out on the EGA, so AA5500h there is reported as unknown instead of passing
        // as colour 6.
        if (adapter == emu::Adapter::ega && i == 6) continue;
        const auto& c = palette_levels[i];
        if (c[0] == r && c[1] == g && c[2] == b) return i;
    }
    return -1;
}

// A Hercules screenshot is black and one lit shade; DOSBox draws the lit
// pixels white (its other monochrome tints, amber and green, are accepted
// too, as the tint can be switched at run time).
int hercules_colour(const uint8_t* p) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 0) return 0;
    // Despite its name this is a colour number: 7 is the light grey and 15 the white that count as
    // lit.
    int level = standard_colour(p, emu::Adapter::vga);
    if (level == 7 || level == 15) return 1;
    static const uint8_t tints[][3] = {{0xFF, 0xB0, 0x00}, {0x00, 0xFF, 0x00},
                                       {0xB0, 0x80, 0x00}, {0x00, 0xAA, 0x00}};
    for (const auto& t : tints)
        if (p[0] == t[0] && p[1] == t[1] && p[2] == t[2]) return 1;
    return -1;
}

bool png_complete(const std::string& bytes) {
    // The closing chunk of a PNG: a zero length, the type IEND and its fixed checksum. A file
    // still being written does not end with it, which is how capture tells that it must wait.
    static const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    return bytes.size() > 8 + 12 &&
           std::memcmp(bytes.data() + bytes.size() - 12, iend, sizeof iend) == 0;
}

// The pointers refer into the strings of `argv`, which must stay alive and unchanged until they
// have been used. The null at the end is what the exec functions stop at.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts argv[0] (searched in PATH) with `env`, its standard input from
// /dev/null and its output and errors into `out_fd`. The child is killed
// when this process ends, so that nothing outlives a test that is itself
// killed. Returns its PID, or -1 with errno set.
pid_t spawn(const std::vector<std::string>& argv, char** env, int out_fd) {
    // Built before the fork, so the child does not have to allocate it.
    auto args = c_argv(argv);
    int report[2];   // the child writes errno here when exec fails
    // Close-on-exec makes the pipe report both outcomes: a successful exec closes the write end
    // and the parent reads nothing, a failed one sends errno.
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, in which case no signal would come; a
        // changed parent PID shows it.
        if (getppid() != parent) _exit(127);
        int in = open("/dev/null", O_RDONLY);
        // The copies made by dup2 stay open across exec, while the descriptors they come from can
        // be close-on-exec, as those that run_tool and launch pass are.
        if (in >= 0) dup2(in, 0);
        dup2(out_fd, 1);
        dup2(out_fd, 2);
        execvpe(args[0], args.data(), env);
        // Reached just when exec has failed. errno is saved before write can change it.
        int e = errno;
        ssize_t ignored = write(report[1], &e, sizeof e);
        (void)ignored;
        // _exit skips the exit handlers and buffered output that the child has inherited from the
        // test process.
        _exit(127);
    }
    // The parent's copy must go first, or the read below would wait for an end of file that never
    // comes.
    close(report[1]);
    int e = 0;
    ssize_t n;
    // Blocks until the child has either started the program or failed to, so the caller learns of
    // a missing program at once.
    do n = read(report[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof e)) {
        // The failed child is reaped here, and errno is set afterwards because waitpid may change
        // it.
        waitpid(pid, nullptr, 0);
        errno = e;
        return -1;
    }
    return pid;
}

}  // namespace

const char* machine_type(emu::Adapter adapter) { return emu::dosbox_machine_type(adapter); }

int screen_height(emu::Adapter adapter) { return emu::frame_height(adapter); }

// Reads any PNG as packed 8-bit RGB. On failure `error`, if given, receives the path and libpng's
// message.
std::optional<Image> read_png(const std::string& path, std::string* error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    // libpng's simplified interface requires a zeroed structure with the version set before the
    // first call.
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        if (error) *error = path + ": " + png.message;
        return std::nullopt;
    }
    // Set between the two read calls: it makes libpng convert a palette image too into three bytes
    // a pixel, and PNG_IMAGE_SIZE depends on it.
    png.format = PNG_FORMAT_RGB;
    Image image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        if (error) *error = path + ": " + png.message;
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

// Gives nullopt at the first thing that does not fit: size, a CGA line pair that differs, or an
// unknown colour. The message names the place in capture coordinates, which on the CGA are twice
// the frame's line number.
std::optional<emu::Frame> to_colour_numbers(const Image& image, emu::Adapter adapter,
                                            std::string* error) {
    const int width = 640, height = screen_height(adapter);
    // CGA's 200-line mode is captured at 400 lines, each line twice.
    const int repeat = adapter == emu::Adapter::cga ? 2 : 1;
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    // Checked before any pixel is read, since the loops below index by the expected size. A CGA
    // capture has to be 640x400, an EGA one 640x350.
    if (image.width != width || image.height != height * repeat ||
        image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) {
        std::ostringstream why;
        why << "capture is " << image.width << "x" << image.height << ", " << machine_type(adapter)
            << " graphics is captured at " << width << "x" << height * repeat;
        return fail(why.str());
    }
    const size_t stride = static_cast<size_t>(width) * 3;
    emu::Frame frame;
    frame.width = width;
    frame.height = height;
    frame.graphics = true;
    frame.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = image.rgb.data() + stride * y * repeat;
        for (int r = 1; r < repeat; ++r)
            if (std::memcmp(row, row + stride * r, stride) != 0) {
                std::ostringstream why;
                why << "capture line " << y * repeat + r << " is not a copy of line " << y * repeat;
                return fail(why.str());
            }
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + x * 3;
            // The Hercules mapping yields 0 or 1, matching that adapter's two colours; the others
            // yield 0 to 15.
            int colour = adapter == emu::Adapter::hercules ? hercules_colour(p) : standard_colour(p, adapter);
            if (colour < 0) {
                std::ostringstream why;
                why << "capture pixel (" << x << "," << y * repeat << ") has colour " << hex_rgb(p)
                    << ", which the " << machine_type(adapter) << " mapping does not know";
                return fail(why.str());
            }
            frame.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(colour);
        }
    }
    return frame;
}

// The way back from to_colour_numbers, as 0xRRGGBB. Colour 6 has levels 2, 1, 0 and gives AA5500h,
// or AAAA00h on the EGA.
uint32_t shown_rgb(emu::Adapter adapter, uint8_t colour) {
    static const uint32_t levels[4] = {0x00, 0x55, 0xAA, 0xFF};
    if (adapter == emu::Adapter::hercules) return colour ? 0xFFFFFF : 0;
    if (adapter == emu::Adapter::ega && colour == 6) return 0xAAAA00;
    // The mask keeps the index inside the 16 entries for any byte value.
    const auto& c = palette_levels[colour & 15];
    return levels[c[0]] << 16 | levels[c[1]] << 8 | levels[c[2]];
}

// Writes the frame at its own height, so a CGA picture has 200 lines and not the 400 of a DOSBox
// capture.
bool write_frame_png(const emu::Frame& frame, emu::Adapter adapter, const std::string& path) {
    // An empty frame or a buffer of the wrong size is refused, because libpng reads as many bytes
    // as the width and height promise.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() != static_cast<size_t>(frame.width) * frame.height)
        return false;
    std::vector<uint8_t> rgb;
    rgb.reserve(frame.pixels.size() * 3);
    for (uint8_t colour : frame.pixels) {
        const uint32_t c = shown_rgb(adapter, colour);
        rgb.insert(rgb.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                               static_cast<uint8_t>(c)});
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(frame.width);
    png.height = static_cast<png_uint_32>(frame.height);
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// An empty result means that the frames are equal. `got` is reported as DOSBox's screen and `want`
// as the emulated one, so the order of the arguments matters.
std::string describe_difference(const emu::Frame& got, const emu::Frame& want) {
    std::ostringstream out;
    // Sizes are compared first, since the pixel loop uses one pair of coordinates for both frames.
    if (got.width != want.width || got.height != want.height || got.graphics != want.graphics) {
        out << "screen is " << got.width << "x" << got.height << (got.graphics ? "" : " text")
            << ", expected " << want.width << "x" << want.height << (want.graphics ? "" : " text");
        return out.str();
    }
    if (got.pixels.size() != want.pixels.size()) return "pixel buffers differ in size";
    long count = 0;
    // The box starts inside out, left at the width and right at -1, so the first differing pixel
    // sets all four edges.
    int first_x = -1, first_y = -1, left = got.width, right = -1, top = got.height, bottom = -1;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            if (got.at(x, y) == want.at(x, y)) continue;
            // The scan goes line by line, so the first pixel is the leftmost one on the topmost
            // line that differs.
            if (count++ == 0) first_x = x, first_y = y;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (count == 0) return "";
    out << count << " pixels differ, within x " << left << ".." << right << " y " << top << ".."
        << bottom << "; first at (" << first_x << "," << first_y << "): DOSBox "
        << int(got.at(first_x, first_y)) << ", emulated " << int(want.at(first_x, first_y));
    return out.str();
}

// Turns a key name of the tests into what xdotool expects, or nullopt for a name it does not know.
// Names of several letters must be in the table; any other must be a single character.
std::optional<std::string> xdotool_key(const std::string& name) {
    static const std::map<std::string, std::string> named = {
        {"Esc", "Escape"}, {"Home", "Home"}, {"End", "End"},   {"PgUp", "Prior"},
        {"PgDn", "Next"},  {"Up", "Up"},     {"Down", "Down"}, {"Comma", "comma"},
        {"F1", "F1"},      {"F2", "F2"},     {"F3", "F3"},     {"F4", "F4"},
        {"F5", "F5"},      {"F6", "F6"},     {"F7", "F7"},     {"F8", "F8"},
        {"F9", "F9"},      {"F10", "F10"},
    };
    if (auto it = named.find(name); it != named.end()) return it->second;
    if (name.size() != 1) return std::nullopt;
    const char c = name[0];
    // DOSBox reads the key, not the character: a character typed with Shift
    // on a US keyboard is sent as Shift and its key.
    if (c >= 'A' && c <= 'Z') return "shift+" + std::string(1, static_cast<char>(c - 'A' + 'a'));
    // The two strings run in parallel: the character at one index in `shifted` is typed with Shift
    // and the key at the same index in `unshifted`. A change to one needs the same change in the
    // other.
    static const std::string shifted = "!@#$%^&*()_+{}|:\"<>?~";
    static const std::string unshifted = "1234567890-=[]\\;',./`";
    if (auto at = shifted.find(c); at != std::string::npos) {
        // '?' finds '/' and becomes "shift+slash". The recursion goes one level deep, as no
        // character of `unshifted` is in `shifted`, and each of them has a name, so the result can
        // be dereferenced.
        auto base = xdotool_key(std::string(1, unshifted[at]));
        return "shift+" + *base;
    }
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return name;
    // X keysym names of the other printable characters, in ASCII order.
    static const char* const punctuation[] = {
        "space",      "exclam",     "quotedbl",     "numbersign", "dollar",     "percent",
        "ampersand",  "apostrophe", "parenleft",    "parenright", "asterisk",   "plus",
        "comma",      "minus",      "period",       "slash",
    };
    static const std::map<char, std::string> more = {
        {':', "colon"},        {';', "semicolon"},    {'<', "less"},       {'=', "equal"},
        {'>', "greater"},      {'?', "question"},     {'@', "at"},         {'[', "bracketleft"},
        {'\\', "backslash"},   {']', "bracketright"}, {'^', "asciicircum"}, {'_', "underscore"},
        {'`', "grave"},        {'{', "braceleft"},    {'|', "bar"},        {'}', "braceright"},
        {'~', "asciitilde"},
    };
    // The table starts at the blank, 20h: '-' is 2Dh, so index 13 gives "minus".
    if (c >= ' ' && c <= '/') return std::string(punctuation[c - ' ']);
    if (auto it = more.find(c); it != more.end()) return it->second;
    return std::nullopt;
}

// An empty list is valid and means no keys, but an empty name is not: "F1,,F2" and "a," give
// nullopt. The comma key has to be written Comma, since the character separates names.
std::optional<std::vector<std::string>> split_keys(const std::string& list) {
    std::vector<std::string> names;
    if (list.empty()) return names;
    size_t start = 0;
    while (true) {
        size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos
                                                                          : comma - start);
        if (!xdotool_key(name)) return std::nullopt;
        names.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return names;
}

// The program's exit status is recorded before MODE.COM runs, because that replaces ERRORLEVEL
// with the video mode. `arguments` follows the program name directly, so it must bring its own
// leading blank.
std::string batch_file(const std::string& program, const std::string& arguments) {
    // IF ERRORLEVEL n is true for n or more: each value gets its own line with
    // an upper bound, so exactly one line writes.
    auto record = [](const std::string& label) {
        std::string lines;
        for (int n = 0; n < 256; ++n) {
            // For 3 the line reads "IF ERRORLEVEL 3 IF NOT ERRORLEVEL 4 ECHO status 3 ...". 255 is
            // the highest status and needs no upper bound.
            std::string upper = n < 255 ? "IF NOT ERRORLEVEL " + std::to_string(n + 1) + " " : "";
            lines += "IF ERRORLEVEL " + std::to_string(n) + " " + upper + "ECHO " + label + " " +
                     std::to_string(n) + " >>C:\\RESULT.TXT\r\n";
        }
        return lines;
    };
    std::string text = "@ECHO OFF\r\n";
    text += program + arguments + "\r\n";
    text += record("status");
    text += "MODE.COM\r\n";
    text += record("mode");
    text += "EXIT\r\n";
    return text;
}

// "status 0" and "mode 3" on two lines give 0 and 3. Requiring each exactly once turns down a file
// left incomplete or written twice.
std::optional<Outcome> parse_result(const std::string& text, std::string* error) {
    Outcome outcome;
    int statuses = 0, modes = 0;
    std::istringstream in(text);
    std::string word;
    int value;
    // Blanks and the CR LF line ends are skipped alike; the loop stops at the first pair without a
    // number.
    while (in >> word >> value) {
        if (word == "status") outcome.status = value, ++statuses;
        else if (word == "mode") outcome.mode = value, ++modes;
    }
    if (statuses != 1 || modes != 1) {
        if (error) *error = "RESULT.TXT is not one status and one mode: \"" + text + "\"";
        return std::nullopt;
    }
    return outcome;
}

// Function 0Fh puts the mode in AL but also changes AH, so AH is loaded again for the exit call
// while AL is left alone. Mode 03h thus comes out as ERRORLEVEL 3. It sets no mode, so it sees the
// one the program left.
std::vector<uint8_t> mode_probe_com() {
    return {0xB4, 0x0F,    // mov ah,0Fh   get video mode
            0xCD, 0x10,    // int 10h      AL = mode
            0xB4, 0x4C,    // mov ah,4Ch   exit with AL as status
            0xCD, 0x21};
}

// Returns the tool's exit status, or -1 if it could not be started, ran past `timeout` seconds or
// died of a signal. `output`, if given, gets its standard output and errors together.
int run_tool(const std::vector<std::string>& argv, double timeout, std::string* output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = spawn(argv, environ, fds[1]);
    // Saved at once, because the close that follows may change errno.
    const int spawn_error = errno;
    // The tool must hold the write end alone, or the end of its output would not show as an end of
    // file.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        if (output) *output = argv[0] + ": " + std::strerror(spawn_error);
        return -1;
    }
    std::string text;
    const auto start = Clock::now();
    bool timed_out = false;
    while (true) {
        const double left = timeout - since(start);
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        // The added millisecond rounds up: with 0.4 ms left poll waits 1 ms instead of returning
        // at once over and over.
        int ready = poll(&pfd, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        // A poll that ran out goes back to the top, where the time left is tested and the timeout
        // is declared.
        if (ready <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (timed_out) {
        // SIGKILL cannot be ignored, so the wait that follows ends and leaves no zombie behind.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        if (output) *output = text + "\n(killed after " + std::to_string(timeout) + " s)";
        return -1;
    }
    // The pipe closed; the tool is ending. Still bound the wait.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (since(start) > timeout) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (output) *output = text;
            return -1;
        }
        pause_ms(2);
    }
    if (output) *output = text;
    // A tool ended by a signal has no exit status and counts as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Session::Session(const SessionOptions& options) : options_(options) {}

// DOSBox is stopped before its directory goes, as it could otherwise still write there. What a
// test wants to keep must be copied out earlier, for example by keep_last_capture.
Session::~Session() {
    stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

void Session::stop() {
    // kill with 0 or -1 would signal a whole group of processes, and the PID of a reaped child may
    // already belong to another, so both cases return here.
    if (pid_ <= 0 || exited_) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
}

bool Session::start(std::string* error) {
    // DOSBox that dies before its window shows (it could not open a display
    // that has only just been started, or lost a race with other clients on
    // a busy one) never ran the program: a fresh process is tried.
    const auto begin = Clock::now();
    for (int attempt = 1;; ++attempt) {
        std::string why;
        if (launch(&why)) return true;
        // The retry depends on the wording of launch's message; the two texts must change
        // together. Other failures, such as a missing DISPLAY, are final. The 20 seconds are
        // tested between attempts and do not cut one short.
        if (attempt >= 8 || since(begin) > 20.0 ||
            why.find("dosbox ended before its window showed") == std::string::npos) {
            if (error) *error = why + "\n(" + std::to_string(attempt) + " attempts)";
            return false;
        }
        // The pauses grow from 250 ms to 1.75 s before the eighth attempt, which gives a display
        // that is just starting time to answer.
        pause_ms(250 * attempt);
    }
}

// One attempt: a new directory with the drive, a configuration, the process, then the wait for its
// window. On failure the directory and any process stay as they are, for log_tail and the next
// attempt or the destructor to deal with.
bool Session::launch(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!std::getenv("DISPLAY")) return fail("DISPLAY is not set");
    if (!dir_.empty()) {   // an earlier attempt's
        stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        dir_.clear();
        pid_ = -1;
        exited_ = false;
        // The new directory may reuse a capture's file name, and the paths of the old one no
        // longer exist.
        seen_captures_.clear();
    }
    std::string base = (fs::temp_directory_path() / "quire-dosbox-XXXXXX").string();
    // The path goes unquoted into the mount command of the configuration, where a blank would
    // split it.
    if (base.find_first_of(" \t\"") != std::string::npos)
        return fail("temporary directory " + base + " has a blank or quote in its name");
    // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a null.
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return fail("mkdtemp: " + std::string(std::strerror(errno)));
    dir_ = name.data();
    const fs::path dir(dir_);
    fs::create_directory(dir / "c");
    fs::create_directory(dir / "captures");

    std::string program(options_.program.begin(), options_.program.end());
    auto probe = mode_probe_com();
    if (!write_file(dir / "c" / options_.program_name, program) ||
        !write_file(dir / "c" / "MODE.COM", std::string(probe.begin(), probe.end())) ||
        !write_file(dir / "c" / "RUN.BAT", batch_file(options_.program_name, options_.arguments)))
        return fail("cannot write into " + dir_);

    // The [autoexec] section stands last, because the lines after it are DOS commands. It mounts
    // the host directory as drive C, so the RESULT.TXT written there can be read from outside. The
    // fixed cycle count gives each run the same emulated speed setting.
    std::ostringstream conf;
    conf << "[sdl]\nfullscreen=false\noutput=surface\nautolock=false\nusescancodes=false\n"
         << "waitonerror=false\n"
         << "[dosbox]\nmachine=" << machine_type(options_.adapter) << "\n"
         << "captures=" << (dir / "captures").string() << "\nmemsize=16\n"
         << "[render]\nframeskip=0\nscaler=none\n"
         << "[cpu]\ncore=normal\ncputype=386\ncycles=fixed " << options_.cycles << "\n"
         << "[mixer]\nnosound=true\n"
         << "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
         << "[sblaster]\nsbtype=none\noplmode=none\n"
         << "[gus]\ngus=false\n"
         << "[midi]\nmpu401=none\nmididevice=none\n"
         << "[joystick]\njoysticktype=none\n"
         << "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n"
         << "[dos]\nxms=false\nems=false\numb=false\n"
         << "[ipx]\nipx=false\n"
         << "[autoexec]\nmount c " << (dir / "c").string() << "\nc:\nRUN.BAT\n";
    if (!write_file(dir / "dosbox.conf", conf.str())) return fail("cannot write dosbox.conf");

    // DOSBox gets a home of its own so that no user configuration or mapper
    // file takes part, and a silent audio driver.
    std::vector<std::string> env;
    // The inherited entries are dropped before the new ones are added: with a name listed twice,
    // either value could be the one found.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("HOME=", 0) == 0 || entry.rfind("SDL_AUDIODRIVER=", 0) == 0 ||
            entry.rfind("SDL_VIDEODRIVER=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("HOME=" + dir_);
    env.push_back("SDL_AUDIODRIVER=dummy");
    // X11 only: without it SDL falls back to a terminal driver when the
    // display does not answer, and no window ever shows.
    env.push_back("SDL_VIDEODRIVER=x11");
    // Points into the strings of `env`, so nothing may be added to it from here until spawn has
    // returned.
    auto envp = c_argv(env);
    const std::string log = (dir / "dosbox.log").string();
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) return fail("cannot create " + log);
    pid_ = spawn({"dosbox", "-conf", (dir / "dosbox.conf").string()}, envp.data(), log_fd);
    const int spawn_error = errno;
    // DOSBox has its own copies of the descriptor by now; the log is read again by name.
    close(log_fd);
    if (pid_ < 0) return fail(std::string("cannot start dosbox: ") + std::strerror(spawn_error));

    const auto begin = Clock::now();
    while (since(begin) < options_.start_timeout) {
        int status = 0;
        // Looked at before the window search, so an early death is reported with the log instead
        // of using up the whole timeout. The call also reaps the process, hence exited_.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            return fail("dosbox ended before its window showed:\n" + log_tail());
        }
        std::string out;
        // xdotool search fails while no window matches, which here just means to try again.
        if (run_tool({"xdotool", "search", "--pid", std::to_string(pid_)}, 5.0, &out) == 0) {
            std::istringstream ids(out);
            std::string id;
            // Its errors share the output, so the first word is taken as a window number just when
            // it is all digits.
            if (ids >> id && id.find_first_not_of("0123456789") == std::string::npos) {
                window_ = id;
                return true;
            }
        }
        pause_ms(50);
    }
    return fail("no dosbox window after " + std::to_string(options_.start_timeout) + " s\n" +
                log_tail());
}

// Asks DOSBox for a screenshot and returns the first finished PNG that no earlier call has
// returned. `png_path`, if given, receives its location, which lasts as long as the session's
// directory.
std::optional<Image> Session::capture(std::string* error, std::string* png_path) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    if (window_.empty() || exited_) return fail("dosbox is not running");
    const fs::path dir = fs::path(dir_) / "captures";
    const auto begin = Clock::now();
    // Lies far enough back that the first pass sends a request at once: 0 - (-10) is more than 2
    // seconds.
    double last_request = -10;
    // A capture request can be lost while DOSBox is busy; ask again now and then.
    while (since(begin) < 10.0) {
        if (since(begin) - last_request >= 2.0) {
            std::string out;
            // Ctrl+F5 is DOSBox's default key for a screenshot.
            if (run_tool({"xdotool", "key", "--window", window_, "ctrl+F5"}, 5.0, &out) != 0)
                return fail("xdotool could not send Ctrl+F5: " + out);
            last_request = since(begin);
        }
        std::error_code ec;
        // With the error code a directory that cannot be read gives an empty loop instead of an
        // exception.
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string path = entry.path().string();
            if (entry.path().extension() != ".png") continue;
            if (std::find(seen_captures_.begin(), seen_captures_.end(), path) != seen_captures_.end())
                continue;
            auto bytes = read_file(path);
            if (!bytes || !png_complete(*bytes)) continue;   // still being written
            std::string why;
            auto image = read_png(path, &why);
            if (!image) continue;
            // Marked as seen after it has been decoded, so that a file found half written is
            // looked at again on the next pass.
            seen_captures_.push_back(path);
            last_capture_ = path;
            if (png_path) *png_path = path;
            return image;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            return fail("dosbox ended while a capture was awaited");
        }
        pause_ms(5);
    }
    return fail("no capture appeared within 10 s");
}

// Captures again and again until the screen matches, has settled on something else, or time runs
// out. The timeout is tested between captures, and one capture can itself take about 10 seconds.
WaitResult Session::wait_for(const emu::Frame& want, double timeout, double settle) {
    WaitResult result;
    const auto begin = Clock::now();
    std::optional<emu::Frame> previous;
    std::string previous_problem;
    int unchanged = 0;
    while (since(begin) < timeout) {
        std::string why;
        auto image = capture(&why);
        ++result.captures;
        // capture has already waited and repeated its request, or DOSBox is gone, so another try
        // is not made.
        if (!image) {
            result.problem = why;
            break;
        }
        auto screen = to_colour_numbers(*image, options_.adapter, &why);
        if (!screen) {
            // E.g. still the DOS prompt's text mode; a problem that stays
            // gives up like a screen that stays.
            unchanged = previous_problem == why ? unchanged + 1 : 0;
            previous_problem = why;
            result.problem = why;
            // Breaks the run of equal screens, so a match needs two readable captures with no
            // unreadable one between them.
            previous.reset();
            if (unchanged >= 8 && since(begin) > settle) break;
            continue;
        }
        previous_problem.clear();
        // Two captures in a row must equal `want`, so a screen that passes through the right
        // picture while still being drawn does not count.
        if (*screen == want && previous && *previous == want) {
            result.matched = true;
            result.screen = screen;
            break;
        }
        // Counts repeats, not captures: the first sight of a screen gives 0 and the ninth equal
        // one gives 8. Even then the loop goes on until `settle` seconds have passed, which leaves
        // a slow program time to begin drawing.
        unchanged = previous && *previous == *screen ? unchanged + 1 : 0;
        previous = screen;
        result.screen = screen;
        result.problem = *screen == want ? "" : describe_difference(*screen, want);
        // A screen that has settled on something else will not come right.
        if (unchanged >= 8 && since(begin) > settle && *screen != want) break;
    }
    result.seconds = since(begin);
    // The problem is empty if the last capture was right but no second one confirmed it in time.
    if (!result.matched && result.problem.empty()) result.problem = "timed out";
    return result;
}

// Returns true once the key has been delivered, which does not mean that the program has acted on
// it; wait_for or wait_exit shows that.
bool Session::send_key(const std::string& name, std::string* error) {
    auto key = xdotool_key(name);
    if (!key) {
        if (error) *error = "unknown key name " + name;
        return false;
    }
    if (window_.empty() || exited_) {
        if (error) *error = "dosbox is not running";
        return false;
    }
    std::string out;
    if (run_tool({"xdotool", "key", "--window", window_, *key}, 5.0, &out) == 0) return true;
    // A key that ends the program can close the window between the press
    // and xdotool's releases (shift+q is four events): the press arrived if
    // DOSBox is on its way out.
    const auto begin = Clock::now();
    while (since(begin) < 5.0) {
        int status = 0;
        // The exit is recorded here, so a wait_exit that follows goes straight to the result file.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            return true;
        }
        pause_ms(10);
    }
    if (error) *error = "xdotool key " + *key + ": " + out;
    return false;
}

// Waits for DOSBox itself to end, which the EXIT at the end of the batch file brings about, then
// reads the recorded status and mode. On a timeout the process is killed, so the session cannot be
// used further.
std::optional<Outcome> Session::wait_exit(double timeout, std::string* error) {
    const auto begin = Clock::now();
    while (!exited_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            break;
        }
        if (since(begin) > timeout) {
            stop();
            if (error) *error = "dosbox did not end within " + std::to_string(timeout) + " s";
            return std::nullopt;
        }
        pause_ms(10);
    }
    // The file outlives the process, since the directory stays until the session is destroyed or
    // launched again.
    auto text = read_file(fs::path(dir_) / "c" / "RESULT.TXT");
    if (!text) {
        if (error) *error = "no RESULT.TXT: the batch file did not finish\n" + log_tail();
        return std::nullopt;
    }
    return parse_result(*text, error);
}

// Reads a file from the host directory behind drive C; nullopt if nothing has been launched or
// there is no such file.
std::optional<std::string> Session::drive_file(const std::string& name) const {
    if (dir_.empty()) return std::nullopt;
    return read_file(fs::path(dir_) / "c" / name);
}

// Copies the latest decoded capture out of the temporary directory, replacing a file already at
// `path`. False if there is none yet or the copy fails.
bool Session::keep_last_capture(const std::string& path) const {
    if (last_capture_.empty()) return false;
    std::error_code ec;
    fs::copy_file(last_capture_, path, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

// The last 15 log lines for an error message, without the sound library's complaints, which would
// push out the useful ones. An unreadable log gives an empty string.
std::string Session::log_tail() const {
    auto text = read_file(fs::path(dir_) / "dosbox.log");
    if (!text) return "";
    std::istringstream in(*text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ALSA lib", 0) != 0) lines.push_back(line);
    std::string tail;
    // With 20 lines it starts at index 5. The comparison comes first because the sizes are
    // unsigned and 10 - 15 would wrap to a huge index.
    for (size_t i = lines.size() > 15 ? lines.size() - 15 : 0; i < lines.size(); ++i)
        tail += lines[i] + "\n";
    return tail;
}

}  // namespace dosbox
