// What shot, view and dosbox have in common: FILE, --adapter, --as and -n,
// and loading FILE as an EXE or a bare image.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/emu/machine.hpp"
#include "tools/commands/command.hpp"
#include "tools/exe/carried.hpp"
#include "tools/image/file_kinds.hpp"
#include "tools/io/files.hpp"
#include "tools/session/session.hpp"

namespace quire {

struct ViewArgs {
    std::string file;
    emu::Adapter adapter = emu::Adapter::vga;
    bool hide_status = false;             // -n
    std::string as;                       // --as image|exe: how to take FILE
    std::vector<std::string> rest;        // options left for the command
};

// The viewer's own switch, handed over as DOS would: the command tail.
inline std::string command_tail(const ViewArgs& a) { return a.hide_status ? " -n" : ""; }

// Takes FILE, --adapter and -n; every other option goes to `rest` with the
// value that follows it when `with_value` names it. Returns 0 or the usage
// status.
inline int parse_view_args(const char* name, const std::vector<std::string>& in,
                           const std::vector<std::string>& with_value, ViewArgs& a) {
    std::vector<std::string> files;
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string& s = in[i];
        bool takes_value = s == "--adapter" || s == "--as";
        for (const auto& w : with_value) takes_value = takes_value || s == w;
        if (takes_value && i + 1 >= in.size()) return usage_error(name, s + " needs a value");
        if (s == "--adapter") {
            auto adapter = emu::parse_adapter(in[++i]);
            if (!adapter) return usage_error(name, "unknown adapter " + in[i] + " (hercules, cga, ega or vga)");
            a.adapter = *adapter;
        } else if (s == "--as") {
            a.as = in[++i];
            if (a.as != "image" && a.as != "exe") return usage_error(name, "--as takes image or exe");
        } else if (s == "-n") {
            a.hide_status = true;
        } else if (takes_value) {
            a.rest.push_back(s);
            a.rest.push_back(in[++i]);
        } else if (s.size() > 1 && s[0] == '-') {
            return usage_error(name, "unknown option " + s);
        } else {
            files.push_back(s);
        }
    }
    if (files.size() != 1) return usage_error(name, files.empty() ? "no input file given" : "give one input file");
    a.file = files[0];
    return 0;
}

// How a command runs what it is given: the built-in core in place of an
// EXE's code (which it may only do for an EXE whose code is that core), or
// the EXE's own bytes.
enum class Runs { builtin_core, own_code };

// Reads FILE (an EXE, a well-formed image, or with --as image any bytes);
// on failure says why on stderr and gives nothing. `raw` receives the
// file's bytes as read, for a command that hands the file on.
inline std::optional<ViewerFile> load_view_file(const char* name, const ViewArgs& a,
                                                std::vector<uint8_t>* raw = nullptr,
                                                 Runs runs = Runs::builtin_core) {
    std::vector<uint8_t> bytes;
    std::string error;
    const std::string shown = a.file == "-" ? "<stdin>" : a.file;
    if (!read_file(a.file, bytes, error, max_program_bytes, "an EXE or image")) {
        std::fprintf(stderr, "quire %s: %s: %s\n", name, shown.c_str(), error.c_str());
        return std::nullopt;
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

}  // namespace quire
