#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fuzz/checks.hpp"
#include "tests/fuzz/support.hpp"
#include "tools/session/session.hpp"

namespace fuzz {

namespace {

std::string status_problem(const char* what, int status) {
    if (status == 0 || status == 1) return {};
    if (status == -1) return std::string(what) + " is not built in";
    return std::string(what) + " ended with status " + std::to_string(status);
}

}  // namespace

std::string check_readers(const uint8_t* data, size_t size) {
    clear_scratch();
    const std::string file = scratch_dir() + "/input";
    write_bytes(file, data, size);

    // As the name and the bytes suggest, then forced either way.
    for (const char* as : {"", "image", "exe"}) {
        std::vector<std::string> args{file};
        if (*as) args.insert(args.end(), {"--as", as});
        if (auto p = status_problem("check", run_command("check", args)); !p.empty()) return p + " --as " + as;
    }
    if (auto p = status_problem("unpack", run_command("unpack", {file, "-o", scratch_dir() + "/out"}));
        !p.empty())
        return p;

    // What shot and view do with the file.
    std::string error;
    auto input = quire::read_viewer_input(std::vector<uint8_t>(data, data + size), &error);
    if (!input || input->image.size() > max_image_bytes) return {};
    quire::SessionOptions options;
    options.adapter = emu::Adapter(size & 3);
    options.idle_pulse = input->idle_pulse;
    quire::SessionResult r;
    try {
        r = quire::run_session(input->image, {0x5100, 0x4F00, 0x4800, 0x2061, 0x011B}, options);
    } catch (const std::length_error&) {
        return {};
    }
    return session_problem(r, options.adapter);
}

}  // namespace fuzz
