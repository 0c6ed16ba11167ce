// What shot, view and dosbox have in common: FILE, --adapter, --as and -n,
// and loading FILE as an EXE or a bare image.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/emu/cpu.hpp"
#include "platform/emu/machine.hpp"
#include "tools/commands/command.hpp"
#include "tools/commands/packing.hpp"
#include "tools/exe/carried.hpp"
#include "tools/image/file_kinds.hpp"
#include "tools/io/files.hpp"
#include "tools/session/session.hpp"
#include "tools/source/source.hpp"

namespace quire {

struct ViewArgs {
    std::string file;
    emu::Adapter adapter = emu::Adapter::vga;
    bool hide_status = false;             // -n
    std::string as;                       // --as image|exe: how to take FILE
    const Arguments* arguments = nullptr;  // all of them, for packing a source FILE
};

// The viewer's own switch, handed over as DOS would: the command tail.
inline std::string command_tail(const ViewArgs& a) { return a.hide_status ? " -n" : ""; }

inline bool check_adapter(const std::string& value, std::string& error) {
    if (emu::parse_adapter(value)) return true;
    error = "unknown adapter " + value + " (hercules, cga, ega or vga)";
    return false;
}

// --cpu: the processor on which the EXE's own code runs.
inline bool check_cpu_level(const std::string& value, std::string& error) {
    if (emu::parse_cpu_level(value)) return true;
    error = "unknown processor " + value + " for --cpu (8086, 286 or 386)";
    return false;
}

// The --cpu given, or nothing: the built-in core.
inline std::optional<emu::CpuLevel> cpu_level(const Arguments& args) {
    if (!args.has("--cpu")) return std::nullopt;
    return emu::parse_cpu_level(args.value("--cpu"));
}

inline bool check_view_as(const std::string& value, std::string& error) {
    if (value == "image" || value == "exe") return true;
    error = "--as takes image or exe";
    return false;
}

// The options every command that runs the viewer takes.
inline constexpr Option adapter_option{"--adapter", 0, "hercules|cga|ega|vga",
                                       "hercules, cga, ega or vga (default vga)", nullptr, check_adapter};
inline constexpr Option view_as_option{"--as", 0, "image|exe", "how to take FILE when its contents do not tell",
                                       nullptr, check_view_as};
inline constexpr Option hide_status_option{nullptr, 'n', nullptr, "the viewer's switch: hide the status line"};
inline constexpr Operand view_operand{"FILE", "an EXE made by quire, a document image, or a source text\n"
                                               "or Markdown file, packed first as pack would (- reads\n"
                                               "standard input)"};

// FILE, --adapter, --as and -n as parsed by those options.
inline ViewArgs view_args(const Arguments& args) {
    ViewArgs a;
    a.file = args.operand;
    if (args.has("--adapter")) a.adapter = *emu::parse_adapter(args.value("--adapter"));
    a.hide_status = args.has("-n");
    a.as = args.value("--as");
    a.arguments = &args;
    return a;
}

// How a command runs what it is given: the built-in core in place of an
// EXE's code (which it may only do for an EXE whose code is that core), or
// the EXE's own bytes.
enum class Runs { builtin_core, own_code };

// A source FILE: text that is neither an EXE nor a document image, gzip data
// (pack reads it through zlib), or any file given with pack's options.
inline bool is_source_file(const ViewArgs& a, const std::vector<uint8_t>& bytes) {
    if (!a.as.empty()) return false;
    if (is_gzip(bytes)) return true;
    if (a.arguments)
        for (const Option& option : source_pack_options)
            if (a.arguments->allows(option.long_name) && a.arguments->has(option.long_name)) return true;
    return describe_contents(bytes).find("source text") != std::string::npos;
}

// Reads FILE (an EXE, a well-formed image, or with --as image any bytes; a
// source is packed first, with pack's options from the command line); on
// failure says why on stderr and gives nothing, `status` set to the exit
// status (2 for wrong usage, else 1). `raw` receives the file's bytes (a
// source's EXE), for a command that hands the file on.
inline std::optional<ViewerFile> load_view_file(const char* name, const ViewArgs& a,
                                                std::vector<uint8_t>* raw = nullptr,
                                                Runs runs = Runs::builtin_core, int* status = nullptr) {
    std::vector<uint8_t> bytes;
    std::string error;
    const std::string shown = shown_name(a.file);
    if (status) *status = 1;
    if (!read_file(a.file, bytes, error, max_program_bytes, "a source, an EXE or an image")) {
        std::fprintf(stderr, "quire %s: %s: %s\n", name, shown.c_str(), error.c_str());
        return std::nullopt;
    }
    if (a.arguments && is_source_file(a, bytes)) {
        if (bytes.size() > max_source_bytes) {
            std::fprintf(stderr, "quire %s: %s: a source of %zu bytes; pack takes at most %zu\n", name,
                         shown.c_str(), bytes.size(), max_source_bytes);
            return std::nullopt;
        }
        std::vector<uint8_t> exe;
        if (const int packed = pack_on_the_fly(name, *a.arguments, bytes, exe); packed != 0) {
            if (status) *status = packed;
            return std::nullopt;
        }
        bytes = std::move(exe);
    }
    auto file = take_viewer_file(shown, bytes, a.as, error);
    if (!file) {
        std::fprintf(stderr, "quire %s: %s: %s\n", name, shown.c_str(), error.c_str());
        return std::nullopt;
    }
    if (file->from_exe && runs == Runs::builtin_core)
        if (std::string differs = exe::foreign_code(bytes); !differs.empty()) {
            std::fprintf(stderr, "quire %s: %s: %s\n", name, shown.c_str(), exe::foreign_code_message(differs).c_str());
            return std::nullopt;
        }
    if (raw) *raw = std::move(bytes);
    return file;
}

// As load_view_file for a command whose --cpu (`own_code`) runs the EXE's
// own code, which a document image has none of.
inline std::optional<ViewerFile> load_view_file_for_cpu(const char* name, const ViewArgs& a, std::vector<uint8_t>& raw,
                                                        bool own_code, int& status) {
    auto input = load_view_file(name, a, &raw, own_code ? Runs::own_code : Runs::builtin_core, &status);
    if (input && own_code && !input->from_exe) {
        status = usage_error(name, "--cpu runs an EXE's own code; " + a.file + " is a document image");
        return std::nullopt;
    }
    return input;
}

}  // namespace quire
