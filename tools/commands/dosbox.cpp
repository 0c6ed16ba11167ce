// quire dosbox: the EXE in the installed DOSBox, on the machine type of the
// chosen adapter, from a temporary folder that is removed afterwards.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/commands/commands.hpp"
#include "tools/commands/packing.hpp"
#include "tools/commands/view_args.hpp"
#include "tools/io/files.hpp"

namespace quire {
namespace {

namespace fs = std::filesystem;
constexpr const char* name = "dosbox";


// QUIRE_DOSBOX names another program to run in its place; else dosbox is
// looked up in PATH.
std::string find_dosbox() {
    if (const char* own = std::getenv("QUIRE_DOSBOX"); own && *own)
        return access(own, X_OK) == 0 ? own : "";
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    for (;;) {
        size_t colon = path.find(':', from);
        size_t length = (colon == std::string::npos ? path.size() : colon) - from;
        // An empty entry is the current folder. (Made, not assigned: GCC 12
        // at -O3 warns falsely, -Wrestrict, about dir = ".".)
        std::string dir = length == 0 ? std::string(".") : path.substr(from, length);
        std::string candidate = dir + "/dosbox";
        if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
        if (colon == std::string::npos) return "";
        from = colon + 1;
    }
}

// A DOS file name for the EXE: its own name when it is a valid 8.3 name
// that names no DOS device, else VIEWER.EXE.
std::string dos_name(const std::string& path) {
    if (path == "-") return "VIEWER.EXE";   // standard input
    std::string stem = fs::path(path).stem().string();
    std::string out;
    for (char c : stem) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '_' && c != '-') return "VIEWER.EXE";
        out += char(std::toupper(u));
    }
    if (out.empty() || out.size() > 8) return "VIEWER.EXE";
    // DOS takes these names for its devices, whatever the extension.
    for (const char* device : {"CON", "AUX", "PRN", "NUL"})
        if (out == device) return "VIEWER.EXE";
    if (out.size() == 4 && (out.rfind("COM", 0) == 0 || out.rfind("LPT", 0) == 0) && out[3] >= '0' && out[3] <= '9')
        return "VIEWER.EXE";
    return out + ".EXE";
}

// The temporary folder goes whatever way the command ends.
struct TempDir {
    std::string path;
    int cleanup = -1;
    ~TempDir() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove_all(path, ec);
        unregister_cleanup(cleanup);
    }
};

// A DOS program of five bytes that ends with status 255: run before the
// viewer, it leaves ERRORLEVEL at 255 unless the viewer starts and ends.
const std::vector<uint8_t> set_error_program = {0xB8, 0xFF, 0x4C, 0xCD, 0x21};   // mov ax,4CFFh; int 21h

// What the batch lines after the viewer leave in RESULT.TXT.
enum class Outcome { none, not_started, failed, ended };

Outcome read_outcome(const std::string& dir) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!read_file((fs::path(dir) / "RESULT.TXT").string(), bytes, error, 4096, "a result")) return Outcome::none;
    std::string text(bytes.begin(), bytes.end());
    if (text.find("NOSTART") != std::string::npos) return Outcome::not_started;
    if (text.find("FAILED") != std::string::npos) return Outcome::failed;
    if (text.find("ENDED") != std::string::npos) return Outcome::ended;
    return Outcome::none;
}

volatile sig_atomic_t child_pid = 0;

void forward_signal(int signal) {
    if (child_pid > 0) kill(child_pid, signal);
}

// Runs the program and waits for it. Ctrl-C reaches DOSBox through the
// terminal and is ignored here; a termination sent to us is passed on, so
// that the clean-up still runs.
int run_and_wait(const std::vector<std::string>& argv, std::string& error) {
    std::vector<char*> args;
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);

    struct sigaction ignore {}, forward {}, old_int {}, old_quit {}, old_term {}, old_hup {};
    ignore.sa_handler = SIG_IGN;
    forward.sa_handler = forward_signal;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigaction(SIGTERM, &forward, &old_term);
    sigaction(SIGHUP, &forward, &old_hup);

    int status = -1;
    pid_t pid = fork();
    if (pid == 0) {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
        sigaction(SIGHUP, &old_hup, nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) {
        error = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno);
    } else {
        child_pid = pid;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        child_pid = 0;
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    return status;
}

// The window at twice the adapter's pixels, at the monitor's 4:3 (EGA's
// 350 and Hercules' 400 lines stretched, CGA's doubled), kept when the
// window is not full screen; and no sound at all: DOSBox's sound and MIDI
// devices print errors where the machine has none, and the viewer needs
// nothing but the bell.
constexpr const char* dosbox_window_and_sound =
    "[render]\nscaler=normal2x forced\naspect=true\n"
    "[mixer]\nnosound=true\n[midi]\nmpu401=none\nmididevice=none\n"
    "[sblaster]\nsbtype=none\noplmode=none\n[gus]\ngus=false\n"
    "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n";

int run_dosbox(const Arguments& args) {
    const ViewArgs a = view_args(args);
    std::vector<uint8_t> exe_bytes;
    int load_status = 1;
    auto input = load_view_file(name, a, &exe_bytes, Runs::own_code, &load_status);
    if (!input) return load_status;
    if (!input->from_exe) {
        std::fprintf(stderr, "quire %s: %s is a document image, not an EXE; make one with quire wrap\n", name,
                     a.file.c_str());
        return 1;
    }
    // Without a display DOSBox draws on the terminal and never ends.
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "quire %s: no display to open DOSBox's window on (DISPLAY is not set)\n", name);
        return 1;
    }
    const std::string dosbox = find_dosbox();
    if (dosbox.empty()) {
        std::fprintf(stderr,
                     "quire %s: DOSBox is not installed (no dosbox program%s); install the dosbox package\n",
                     name, std::getenv("QUIRE_DOSBOX") ? " at QUIRE_DOSBOX" : " in PATH");
        return 1;
    }

    // The folder is named in DOSBox's autoexec, inside quotes, one command
    // a line: a quote or a line break in it would end the name early.
    const std::string temporary = fs::temp_directory_path().string();
    if (temporary.find_first_of("\"\r\n") != std::string::npos) {
        std::fprintf(stderr,
                     "quire %s: the temporary folder's name (TMPDIR) holds a quote or a line break, which "
                     "DOSBox's configuration cannot carry; set TMPDIR to another folder\n",
                     name);
        return 1;
    }
    TempDir dir;
    std::string pattern = (fs::path(temporary) / "quire-dosbox-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        std::fprintf(stderr, "quire %s: cannot make a temporary folder: %s\n", name, std::strerror(errno));
        return 1;
    }
    dir.path = buf.data();
    dir.cleanup = register_cleanup(dir.path, true);

    const std::string exe_name = dos_name(a.file);
    std::string error;
    // The bytes already read and checked, not the file again: it may be a
    // pipe, or have changed since.
    if (!write_file_atomic((fs::path(dir.path) / exe_name).string(), exe_bytes, error)) {
        std::fprintf(stderr, "quire %s: %s\n", name, error.c_str());
        return 1;
    }
    const std::string conf_path = (fs::path(dir.path) / "dosbox.conf").string();
    if (!write_file_atomic((fs::path(dir.path) / "SETERR.COM").string(), set_error_program, error)) {
        std::fprintf(stderr, "quire %s: %s\n", name, error.c_str());
        return 1;
    }
    const std::string conf = std::string("[dosbox]\nmachine=") + emu::dosbox_machine_type(a.adapter) + "\n" +
                             dosbox_window_and_sound + "[autoexec]\nmount c \"" + dir.path + "\"\nc:\nSETERR.COM\n" + exe_name +
                             command_tail(a) +
                             "\nif errorlevel 255 goto nostart\nif errorlevel 1 goto failed\necho ENDED>RESULT.TXT\n"
                             "goto end\n:nostart\necho NOSTART>RESULT.TXT\ngoto end\n:failed\necho FAILED>RESULT.TXT\n"
                             ":end\nexit\n";
    if (!write_file_atomic(conf_path, std::vector<uint8_t>(conf.begin(), conf.end()), error)) {
        std::fprintf(stderr, "quire %s: %s\n", name, error.c_str());
        return 1;
    }

    const int status = run_and_wait({dosbox, "-conf", conf_path}, error);
    if (!error.empty()) {
        std::fprintf(stderr, "quire %s: %s\n", name, error.c_str());
        return 1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        switch (read_outcome(dir.path)) {
        case Outcome::ended: return 0;
        case Outcome::not_started:
            std::fprintf(stderr, "quire %s: DOS did not start %s (too large to load, or not a program it runs)\n",
                         name, a.file.c_str());
            return 1;
        case Outcome::failed:
            std::fprintf(stderr, "quire %s: %s ended with a status other than 0\n", name, a.file.c_str());
            return 1;
        case Outcome::none:
            std::fprintf(stderr, "quire %s: DOSBox ended before %s did\n", name, a.file.c_str());
            return 1;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        std::fprintf(stderr, "quire %s: cannot run %s\n", name, dosbox.c_str());
    else if (WIFEXITED(status))
        std::fprintf(stderr, "quire %s: DOSBox ended with status %d\n", name, WEXITSTATUS(status));
    else
        std::fprintf(stderr, "quire %s: DOSBox was stopped by signal %d\n", name, WTERMSIG(status));
    return 1;
}

const char description[] =
    "Runs the EXE in the installed DOSBox on the machine type of the adapter\n"
    "(hercules, cga, ega, vgaonly), from a temporary folder mounted as C:,\n"
    "and ends DOSBox when the viewer ends. The folder is removed afterwards.\n"
    "Exit status 1 when DOS did not start the program, the program did not end\n"
    "with status 0, or DOSBox ended first. It needs a display, as view does.\n"
    "The window shows twice the adapter's pixels at the monitor's 4:3; DOSBox's\n"
    "sound is off (no bell there), so a machine without sound gets no errors.\n";

const char notes[] =
    "DOSBox is looked up in PATH; the environment variable QUIRE_DOSBOX names\n"
    "another program to run instead (it is given -conf FILE).\n";

constexpr auto options = join_options({view_as_option, adapter_option, hide_status_option}, source_pack_options);

}  // namespace

const Command dosbox_command{name, "the EXE in DOSBox", {"FILE", "an EXE made by quire, or a source text or Markdown file,\npacked first as pack would (- reads standard input)"},
                             options, description, run_dosbox, notes};

}  // namespace quire
