/*
 * Judges finished sessions, keeps one scratch folder per process, reads and writes whole files as
 * bytes, and runs quire subcommands in-process with their output silenced. The folder is created
 * when first asked for and removed at normal process exit. Running a command swaps the
 * process-wide stdio streams, so calls must not overlap between threads.
 */
#include "tests/fuzz/support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/commands/commands.hpp"

namespace fuzz {

namespace fs = std::filesystem;

// Violations are judged first, so they are reported even when the run also ended badly. The video
// mode is compared only after an exit with status 0, since a run still waiting for a key may be in
// graphics.
std::string session_problem(const quire::SessionResult& r, emu::Adapter adapter) {
    if (r.violation_count) {
        std::string what = "guard violations: " + std::to_string(r.violation_count) + ", first: ";
        return what + r.violations.front().what;
    }
    if (r.run.exited) {
        if (r.run.status != 0) return "exit status " + std::to_string(r.run.status);
        // A Hercules starts in monochrome text mode 7, the other adapters in colour text mode 3.
        const uint8_t startup = adapter == emu::Adapter::hercules ? 0x07 : 0x03;
        if (r.final_video_mode != startup) return "start-up video mode not restored";
    } else if (!r.run.stopped) {
        return "neither exited nor waiting for a key";
    }
    return {};
}

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
        // The process id keeps fuzzers running side by side out of each other's folder.
        path = (base / ("quire-fuzz-" + std::to_string(::getpid()))).string();
        fs::create_directories(path);
    }
    ~Scratch() {
        // The error code overload does not report a failed removal by throwing, which would end
        // the process from inside a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

}  // namespace

const std::string& scratch_dir() { return scratch().path; }

void clear_scratch() {
    std::error_code ec;
    // Only the contents go; the folder itself stays, so paths built from scratch_dir() can be
    // written again at once.
    for (const auto& entry : fs::directory_iterator(scratch_dir(), ec)) fs::remove_all(entry.path(), ec);
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int run_command(const std::string& name, const std::vector<std::string>& args) {
    for (const quire::Command* command : {&quire::pack_command, &quire::image_command, &quire::wrap_command,
                                          &quire::check_command, &quire::unpack_command}) {
        const quire::Command& c = *command;
        if (name != c.name) continue;
        static const bool verbose = std::getenv("QUIRE_FUZZ_VERBOSE") != nullptr;
        if (verbose) return quire::run_command(c, args);
        // The commands print through stdio; the sanitizers and libFuzzer
        // write to descriptor 2 themselves, so their reports still show.
        static FILE* sink = std::fopen("/dev/null", "w");
        FILE* saved_err = stderr;
        FILE* saved_out = stdout;
        stderr = sink;
        stdout = sink;
        int status = quire::run_command(c, args);
        std::fflush(sink);
        stderr = saved_err;
        stdout = saved_out;
        return status;
    }
    return -1;
}

}  // namespace fuzz
