// Runs a DOS program in DOSBox under the X display in DISPLAY, sends it keys
// with xdotool, takes screenshots with DOSBox's own capture (Ctrl+F5) and
// turns them into colour numbers that compare with emu::Frame. The exit
// status and the video mode left behind are read back through a batch file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/emu/machine.hpp"

namespace dosbox {

// DOSBox's machine= value for an adapter: hercules, cga, ega, vgaonly.
const char* machine_type(emu::Adapter adapter);
// Visible graphics geometry of the adapter's configuration (640 x 400, 200,
// 350 or 480).
int screen_height(emu::Adapter adapter);

// A decoded screenshot, 8-bit RGB, three bytes per pixel, row-major.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Reads any PNG (palette, grey or RGB, with or without alpha) as RGB.
std::optional<Image> read_png(const std::string& path, std::string* error);

// Maps a screenshot of the adapter's graphics mode to colour numbers as the
// emulated PC's frames hold them. Checks what it assumes: the size (CGA's
// 200 lines come doubled, every odd line equal to the one above it) and that
// every colour is one it knows; anything else is an error naming the pixel.
std::optional<emu::Frame> to_colour_numbers(const Image& image, emu::Adapter adapter,
                                            std::string* error);

// The colour DOSBox's machine shows for a colour number, as 0xRRGGBB in its
// exact 8-bit form (Hercules: 0 dark, 1 lit).
uint32_t shown_rgb(emu::Adapter adapter, uint8_t colour);

// Writes a frame of colour numbers as an RGB PNG, for a failing test to
// leave behind beside DOSBox's capture.
bool write_frame_png(const emu::Frame& frame, emu::Adapter adapter, const std::string& path);

// One line describing how two frames differ ("" when they are equal).
std::string describe_difference(const emu::Frame& got, const emu::Frame& want);

// xdotool's name for one of the shared key names (Esc Home End PgUp PgDn Up
// Down F1..F10 Comma, or a single printable ASCII character).
std::optional<std::string> xdotool_key(const std::string& name);
// Splits "PgDn,End,a,Esc" into names, each checked with xdotool_key.
std::optional<std::vector<std::string>> split_keys(const std::string& list);

// The batch file's lines for one program run: the program with its command
// tail, its errorlevel, then MODE.COM and the mode it reports, each written to
// RESULT.TXT as "status N" and "mode N".
std::string batch_file(const std::string& program, const std::string& arguments);
// Reads RESULT.TXT's text back.
struct Outcome {
    int status = -1;
    int mode = -1;
};
std::optional<Outcome> parse_result(const std::string& text, std::string* error);

// The bytes of MODE.COM: int 10h fn 0Fh, then exit with the mode as status.
std::vector<uint8_t> mode_probe_com();

struct SessionOptions {
    emu::Adapter adapter = emu::Adapter::vga;
    std::vector<uint8_t> program;        // the EXE or COM file's bytes
    std::string program_name = "PROG.EXE";
    std::string arguments;               // command tail after the name, e.g. "-n"
    // Fixed emulated speed: the same number of instructions per millisecond on
    // every host, only the wall time differs.
    int cycles = 60000;
    double start_timeout = 30.0;         // seconds until the window shows
};

struct WaitResult {
    bool matched = false;
    std::optional<emu::Frame> screen;    // the last screen that mapped
    std::string problem;                 // why it did not match, when it did not
    int captures = 0;
    double seconds = 0;
};

// One DOSBox process with its own temporary directory (drive C:, the
// captures, the configuration and its log). The destructor stops the process
// by its PID and removes the directory on every path.
class Session {
public:
    explicit Session(const SessionOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Writes the files, starts DOSBox and finds its window.
    bool start(std::string* error);

    // Takes one screenshot and decodes it.
    std::optional<Image> capture(std::string* error, std::string* png_path = nullptr);

    // Captures until the screen equals `want` on two consecutive captures, or
    // gives up: after `timeout` seconds, or earlier once the screen has stayed
    // the same, and different, for 8 captures and `settle` seconds have
    // passed (a screen waiting on a slow program may sit still that long).
    WaitResult wait_for(const emu::Frame& want, double timeout = 30.0, double settle = 10.0);

    bool send_key(const std::string& name, std::string* error);

    // Waits for DOSBox to end (the batch file exits it) and reads the result.
    std::optional<Outcome> wait_exit(double timeout, std::string* error);

    // A file that the program left on drive C:, read after it ended.
    std::optional<std::string> drive_file(const std::string& name) const;

    // Copies the last capture to `path` (for a failing test to leave behind).
    bool keep_last_capture(const std::string& path) const;

    std::string log_tail() const;    // DOSBox's own output, the last lines
    const std::string& directory() const { return dir_; }
    pid_t pid() const { return pid_; }

private:
    bool launch(std::string* error);
    void stop();
    bool exited_ = false;
    SessionOptions options_;
    std::string dir_;
    std::string window_;
    pid_t pid_ = -1;
    std::vector<std::string> seen_captures_;
    std::string last_capture_;
};

// Runs a short-lived helper program with a bound on its time; its standard
// output and error go to `output`. Returns the exit code, or -1 when it could
// not be started or had to be killed.
int run_tool(const std::vector<std::string>& argv, double timeout, std::string* output);

}  // namespace dosbox
