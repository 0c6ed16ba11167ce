/*
 * Feeds the fuzz bytes to `pack` as a source document and follows the result onward: the files
 * left in the scratch directory, the exit status, `check`, a read-back of the EXE, then a viewer
 * session. Each stage relies on the one before, so the first problem found is the answer and later
 * stages do not run. The scratch directory is shared state, emptied at the start so that its
 * contents afterwards belong to this run.
 */
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fuzz/checks.hpp"
#include "tests/fuzz/support.hpp"
#include "tools/exe/exe_file.hpp"
#include "tools/session/session.hpp"

namespace fuzz {

std::string check_pack(const uint8_t* data, size_t size) {
    clear_scratch();
    const std::string source = scratch_dir() + "/doc.txt";
    const std::string out = scratch_dir() + "/doc.exe";
    write_bytes(source, data, size);

    // The options follow from the length, so that every byte stays source.
    std::vector<std::string> args{source, "-o", out};
    // The divisors share no factor, so every combination of options has lengths that select it. A
    // source of 34 bytes gets --no-wrap (34 % 3 = 1) and --labels zh (34 % 4 = 2) and nothing
    // else.
    if (size % 3 == 1) args.push_back("--no-wrap");
    if (size % 4 == 2) args.insert(args.end(), {"--labels", "zh"});
    if (size % 5 == 3) args.push_back("--pulse");
    if (size % 7 == 4) args.insert(args.end(), {"--from", "plain"});
    if (size % 11 == 6) args.insert(args.end(), {"--encoding", "ISO-8859-1"});   // every byte is a character
    const int status = run_command("pack", args);
    const bool written = std::filesystem::exists(out);
    size_t files = 0;
    // The source itself counts as one file, hence 2 with an EXE and 1 without.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(scratch_dir())) ++files;
    if (status == -1) return "pack is not built in";
    if (files != (written ? 2u : 1u)) return "pack left a file besides its output";
    if (status == 1) return written ? "pack failed but left " + out : "";
    if (status != 0) return "pack ended with status " + std::to_string(status);
    if (!written) return "pack succeeded but wrote no EXE";

    const int checked = run_command("check", {out});
    if (checked != 0) return "check rejects what pack wrote (status " + std::to_string(checked) + ")";

    std::string error;
    auto parts = exe::read_exe(read_bytes(out), &error);
    if (!parts) return "the EXE pack wrote cannot be read back: " + error;
    if (parts->image.size() > max_image_bytes) return {};
    quire::SessionOptions options;
    options.idle_pulse = parts->idle_pulse;
    quire::SessionResult r;
    try {
        // Every page boundary the navigation keys reach, then out.
        r = quire::run_session(parts->image, {0x5100, 0x4F00, 0x4800, 0x4700, 0x011B}, options);
    } catch (const std::length_error&) {
        // The size limit was passed above, so running out of room here is a finding, not a reason
        // to skip.
        return "an EXE that pack wrote does not fit the emulated PC";
    }
    return session_problem(r, options.adapter);
}

}  // namespace fuzz
