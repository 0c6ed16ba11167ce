// quire shot: the screens of a scripted session as PNG files, and a log of
// what each key did.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/commands/commands.hpp"
#include "tools/commands/packing.hpp"
#include "tools/commands/view_args.hpp"
#include "tools/io/files.hpp"
#include "tools/session/frame_output.hpp"
#include "tools/session/session.hpp"

namespace quire {
namespace {

// Plays a list of keys through the viewer, saves each graphics screen as a numbered PNG and can
// log what every key did. run_shot checks the arguments, loads the file and gives run_session a
// callback that encodes each frame and writes it through one FolderOutput. After the session come
// the log, then the commit that puts the new screens into DIR, then the complaints about the
// viewer itself. That order matters: a failure before the commit returns with DIR's screens not
// yet replaced, while a later complaint only changes the exit status.
constexpr const char* name = "shot";

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// On the processor the steps have no top line, key lock or hot-key count:
// those are the built-in core's own state.
std::string log_line(const KeyStep& step, bool own_code) {
    // A key that was not read changed nothing in the viewer, so its line stops at the outcome,
    // whichever core ran.
    if (step.outcome == KeyStep::not_read || own_code)
        return "{\"key\":" + json_string(emu::key_name(step.key)) + ",\"outcome\":\"" + outcome_name(step.outcome) +
               "\"}\n";
    return "{\"key\":" + json_string(emu::key_name(step.key)) + ",\"outcome\":\"" + outcome_name(step.outcome) +
           "\",\"top_line\":" + std::to_string(step.top_line) + ",\"bell\":" + (step.bell ? "true" : "false") +
           ",\"key_lock\":" + std::to_string(step.key_lock) +
           ",\"hot_key_count\":" + std::to_string(step.hot_key_count) + "}\n";
}

std::string screen_name(size_t i) {
    // 32 bytes just hold the longest name a 64-bit index can give: 7 for "screen_", 20 digits, 4
    // for ".png" and the final zero. The 03 is a minimum width, so index 7 gives screen_007.png
    // and index 1000 gives screen_1000.png.
    char buf[32];
    std::snprintf(buf, sizeof buf, "screen_%03zu.png", i);
    return buf;
}

// screen_NNN.png: the files an earlier run leaves.
bool is_screen_file(const std::string& file) {
    // 12 is the 7 of "screen_", one digit and the 4 of ".png", so screen_.png (11) fails. The
    // first non-digit from position 7 on must be the dot of the ending: in screen_1000.png (15)
    // that is position 11. Any number of digits passes, because screen_name goes past three.
    return file.size() >= 12 && file.rfind("screen_", 0) == 0 && file.ends_with(".png") &&
           file.find_first_not_of("0123456789", 7) == file.size() - 4;
}

// Repeats the parse only to name the culprit: on failure it walks the list piece by piece and
// blames the first one key_by_name does not know. For "PgDn,Foo,Esc" the pieces start at 0 and 5,
// and Foo is reported.
bool check_keys(const std::string& key_list, std::string& error) {
    if (emu::parse_keys(key_list)) return true;
    std::string bad;
    size_t from = 0;
    while (!bad.size()) {
        size_t comma = key_list.find(',', from);
        std::string one = key_list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // The last piece is blamed even if its name is known. This ends the loop for any list
        // parse_keys refuses, and "(empty)" keeps bad from staying empty.
        if (!emu::key_by_name(one) || comma == std::string::npos) bad = one.empty() ? "(empty)" : one;
        from = comma + 1;
    }
    error = "unknown key " + bad + " in --keys (names: Esc Home End PgUp PgDn Up Down "
            "Left Right Ins Del Enter Tab Backspace Space Comma F1..F10, a single "
            "character, or 0xHHHH)";
    return false;
}

// Accepts exactly one character, so "08" and "10" are refused. run_shot relies on this when it
// turns the value into a number by its first character alone.
bool check_scale(const std::string& value, std::string& error) {
    if (value.size() == 1 && value[0] >= '1' && value[0] <= '8') return true;
    error = "--scale takes a whole number from 1 to 8";
    return false;
}

int run_shot(const Arguments& args) {
    const ViewArgs a = view_args(args);
    const std::string& key_list = args.value("--keys");
    const std::string& out = args.value("--out");
    const std::string& log = args.value("--log");
    const int scale = args.has("--scale") ? args.value("--scale")[0] - '0' : 1;
    const bool aspect = args.has("--aspect");
    const std::optional<emu::CpuLevel> cpu = cpu_level(args);
    if (out == "-") return usage_error(name, "--out names a folder; standard output is none");
    if (int status = refuse_clashes(name, {{{"the input", a.file}}, {{"--log", log}}, {{"--out", out}}}))
        return status;
    // A log under a screen's name in DIR would go with the earlier screens.
    if (!log.empty() && is_screen_file(std::filesystem::path(log).filename().string())) {
        std::error_code ec;
        // Both paths are made absolute and canonical, so different spellings of one folder compare
        // equal. A bare log name needs absolute() first, or it would have no parent to compare.
        // weakly_canonical also accepts a DIR that does not exist yet.
        const auto log_folder = std::filesystem::weakly_canonical(std::filesystem::absolute(log, ec).parent_path(), ec);
        if (log_folder == std::filesystem::weakly_canonical(std::filesystem::absolute(out, ec), ec))
            return usage_error(name, "--log " + log + " has the name of a screen in " + out + "; choose another name");
    }
    const auto keys = emu::parse_keys(key_list);
    // check_keys runs the same parse, so when keys is empty it returns false and fills error. Past
    // this line keys holds a value, which the run_session call dereferences.
    if (std::string error; !keys && !check_keys(key_list, error)) return usage_error(name, error);

    std::vector<uint8_t> raw;
    int load_status = 1;
    auto input = load_view_file_for_cpu(name, a, raw, cpu.has_value(), load_status);
    if (!input) return load_status;

    // Each screen is written as it is made, into a folder that takes the
    // place of DIR's screens only once the run is complete.
    FolderOutput folder;
    std::string error;
    if (!folder.begin(out, error)) {
        std::fprintf(stderr, "quire %s: %s\n", name, error.c_str());
        return 1;
    }
    int status = 0;
    size_t made = 0;
    // Set by the callback and read after the session: returning false there only ends the run, so
    // this flag tells a failed write from a session that ended by itself.
    bool write_failed = false;
    SessionOptions options;
    options.adapter = a.adapter;
    options.command_tail = command_tail(a);
    options.idle_pulse = input->idle_pulse;
    options.cpu = cpu;
    // raw is not used again after this, so the EXE's bytes are moved rather than copied.
    if (cpu) options.program = std::move(raw);
    options.on_screen = [&](const emu::Frame& frame) {
        // The number advances even for a frame that is then not written, so numbers keep matching
        // the order of the screens: if the third has no graphics, screen_002.png is missing and
        // the next is still screen_003.png.
        const std::string file = screen_name(made++);
        if (!frame.graphics) {
            std::fprintf(stderr, "quire %s: no graphics mode on screen for %s; not written\n", name,
                         (std::filesystem::path(out) / file).string().c_str());
            // Not fatal: the session goes on and the other screens are still committed, but the
            // command ends with status 1.
            status = 1;
            return true;
        }
        std::vector<uint8_t> png = frame_png(enlarged_frame(frame, scale, aspect), a.adapter);
        if (png.empty()) error = "cannot encode " + file + " as PNG";
        // An empty png skips the write, so the encoding message set above is the one reported.
        if (png.empty() || !folder.write(file, png, error)) {
            write_failed = true;
            return false;
        }
        return true;
    };
    SessionResult result;
    try {
        result = run_session(input->image, *keys, options);
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception. Without this earlier handler the next one would
        // report running out of memory as a problem with the input file.
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quire %s: %s: %s\n", name, a.file.c_str(), e.what());
        return 1;
    }
    if (write_failed) {
        std::fprintf(stderr, "quire %s: %s; %s is left as it was\n", name, error.c_str(), out.c_str());
        return 1;
    }
    std::string text;
    for (const KeyStep& step : result.steps) text += log_line(step, cpu.has_value());
    // The log first: a log that cannot be written leaves DIR as it was.
    if (!log.empty() && !write_file_atomic(log, std::vector<uint8_t>(text.begin(), text.end()), error)) {
        std::fprintf(stderr, "quire %s: %s; %s is left as it was\n", name, error.c_str(), out.c_str());
        return 1;
    }
    // is_screen_file tells commit which of DIR's present files count as earlier screens; files
    // with other names do not match it.
    if (!folder.commit(is_screen_file, error)) {
        std::fprintf(stderr, "quire %s: %s\n", name, error.c_str());
        return 1;
    }
    // From here on the screens are already in DIR. These checks report what the viewer did and set
    // status 1, but undo nothing.
    if (cpu && result.run.exited && result.run.status != 0) {
        // Trailing line ends are cut so that the viewer's own words finish the message on the same
        // line.
        std::string said = result.console;
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        std::fprintf(stderr, "quire %s: %s: the viewer ended with status %d%s%s\n", name, a.file.c_str(),
                     result.run.status, said.empty() ? "" : ": ", said.c_str());
        status = 1;
    }
    if (result.cpu_error) {
        std::fprintf(stderr, "quire %s: %s: the EXE's code stopped at %s\n", name, a.file.c_str(),
                     result.cpu_error->message().c_str());
        status = 1;
    }
    if (result.violation_count > 0) {
        std::fprintf(stderr, "quire %s: %s: the viewer made %zu access(es) outside its memory; the first: %s\n",
                     name, a.file.c_str(), result.violation_count,
                     result.violations.empty() ? "?" : result.violations[0].what.c_str());
        status = 1;
    }
    return status;
}

const char description[] =
    "Runs the viewer on the emulated PC with the given keys and writes\n"
    "DIR/screen_000.png after the first page, then one PNG after every key\n"
    "read, refused and ignored keys included. Each PNG has a 16-entry palette\n"
    "whose index is the colour number. The key that leaves the viewer gets the\n"
    "screen as the viewer left it, before the video mode is restored; keys\n"
    "after it are not read and get no PNG. Each PNG is written as it is made,\n"
    "beside DIR's files; only when the run is complete do they take the place\n"
    "of the screen_NNN.png files of an earlier run (a failed run leaves DIR as\n"
    "it was).\n";

// Of the entries spelled out here, only --out has a message for when it is missing. --cpu, --keys
// and --scale name the function that checks their value, and --aspect takes none.
constexpr auto options = join_options({
    {"--out", 0, "DIR", "where the PNGs go (made when missing)", "no output folder given (--out)"},
    view_as_option,
    adapter_option,
    hide_status_option,
    {"--cpu", 0, "8086|286|386",
     "run the EXE's own code on the emulated processor (8086,\n"
     "286 or 386) in place of the built-in core; an instruction\n"
     "it lacks, or anything the emulated PC does not have, stops\n"
     "the run with a located error (status 1); the log then has\n"
     "key and outcome only",
     nullptr, check_cpu_level},
    {"--keys", 0, "KEYS", "comma-separated key names, e.g. PgDn,PgDn,Home,a,Esc", nullptr, check_keys},
    {"--scale", 0, "N", "each pixel N times across and down, 1 to 8 (default 1)", nullptr, check_scale},
    {"--aspect", 0, nullptr, "as a monitor shows it: 640x480 (times N) on every adapter,\nrows repeated as the nearest source row falls"},
    {"--log", 0, "FILE",
     "one JSON line per key: key, outcome (accepted, refused,\n"
     "ignored, exit, not_read), top_line, bell, key_lock,\n"
     "hot_key_count; a key not read has key and outcome only"},
}, source_pack_options);

}  // namespace

const Command shot_command{name, "the screens of a scripted session as PNG files",
                           view_operand,
                           options, description, run_shot};

}  // namespace quire
