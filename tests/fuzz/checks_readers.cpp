/*
 * Holds the code that reads documents to two standards on arbitrary bytes. The tools' layout of an
 * image is compared with the tables the viewer leaves in emulated memory, and the commands must
 * end in an orderly way on the same bytes as a file. What can still be read as a viewer file is
 * then run through a session. The comparison needs no files and comes first; the scratch directory
 * is set up after it.
 */
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/emu/machine.hpp"
#include "tests/fuzz/checks.hpp"
#include "tests/fuzz/support.hpp"
#include "tools/image/image_bytes.hpp"
#include "tools/exe/viewer_file.hpp"
#include "tools/session/session.hpp"
#include "viewer/viewer.hpp"

namespace fuzz {

namespace {

// Status 1 passes because refusing arbitrary input is a proper answer; what matters is that the
// command ended by itself.
std::string status_problem(const char* what, int status) {
    if (status == 0 || status == 1) return {};
    if (status == -1) return std::string(what) + " is not built in";
    return std::string(what) + " ended with status " + std::to_string(status);
}

// Copied with memcpy because a table in emulated memory need not be aligned for the host.
uint32_t load32(const emu::Machine& m, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, m.memory() + at, 4);
    return v;
}

int16_t load16(const emu::Machine& m, uint32_t at) {
    int16_t v;
    std::memcpy(&v, m.memory() + at, 2);
    return v;
}

}  // namespace

std::string reading_mismatch(const std::vector<uint8_t>& image) {
    if (image.size() > max_image_bytes) return {};
    const quire::ImageLayout tools = quire::read_layout(image, quire::Reading::as_viewer);

    // The viewer, started as DOS would start it, up to its first key wait:
    // its line index is built by then.
    emu::MachineConfig config;
    config.adapter = emu::Adapter::hercules;
    emu::Machine m(config);
    emu::RunResult r;
    try {
        m.load(image);
        m.recording = false;
        // No key handler is set, so the run stops at the first key wait with the viewer's globals
        // and tables still in place for the comparison below.
        r = m.run(viewer_main);
    } catch (const std::length_error&) {
        return {};   // no room for the image on the emulated PC
    }
    // Without room for its tables the viewer says so and exits: nothing to compare.
    if (r.exited && r.status == 1 && !m.console().empty()) return {};
    if (!r.stopped) return "the viewer did not reach its first key wait";
    const uint32_t base = m.image_base();

    auto mismatch = [](const std::string& what, long viewer, long tools) {
        return what + ": the viewer has " + std::to_string(viewer) + ", the tools " + std::to_string(tools);
    };
    // The counts must agree before the loop, which indexes the viewer's table by the tools' count.
    if (document.line_count != tools.line_starts.size())
        return mismatch("line count", document.line_count, long(tools.line_starts.size()));
    for (size_t n = 0; n < tools.line_starts.size(); ++n) {
        // Entries are 4-byte addresses in emulated memory, while the tools count from the start of
        // the image. With the base at 20000h, an entry of 20004h becomes 4, the first byte after
        // the header.
        long viewer_start = long(load32(m, line_index.line_table + 4 * uint32_t(n))) - long(base);
        if (viewer_start != long(tools.line_starts[n]))
            return mismatch("start of line " + std::to_string(n), viewer_start, long(tools.line_starts[n]));
    }
    for (unsigned b = 0; b < 256; ++b) {
        // One 2-byte entry for each possible anchor byte: 'q' (71h) is found at offset E2h.
        int16_t viewer_line = load16(m, line_index.anchor_table + 2 * b);
        if (viewer_line != tools.anchors[b])
            return mismatch("line of anchor " + std::to_string(b), viewer_line, tools.anchors[b]);
    }
    long viewer_limit = long(document.text_limit) - long(base);
    if (viewer_limit != long(tools.text_limit)) return mismatch("text limit", viewer_limit, long(tools.text_limit));
    return {};
}

std::string check_readers(const uint8_t* data, size_t size) {
    if (auto p = reading_mismatch(std::vector<uint8_t>(data, data + size)); !p.empty()) return p;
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
    auto input = quire::read_viewer_file(std::vector<uint8_t>(data, data + size), &error);
    // A refusal is a valid outcome for arbitrary bytes, so the error text is not reported.
    if (!input || input->image.size() > max_image_bytes) return {};
    quire::SessionOptions options;
    // The low two bits of the length pick the adapter, so the file's bytes stay untouched: 6 bytes
    // give adapter 2.
    options.adapter = emu::Adapter(size & 3);
    options.idle_pulse = input->idle_pulse;
    quire::SessionResult r;
    try {
        // PgDn, End, Up, the letter a as a possible hot key, then Esc to leave.
        r = quire::run_session(input->image, {0x5100, 0x4F00, 0x4800, 0x2061, 0x011B}, options);
    } catch (const std::length_error&) {
        // Arbitrary input may be too big for the emulated PC, so this is no finding, unlike for an
        // EXE that `pack` wrote.
        return {};
    }
    return session_problem(r, options.adapter);
}

}  // namespace fuzz
