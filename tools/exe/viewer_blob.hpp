// The real-mode viewer binaries, built into host programs that write EXEs:
// the 8086 viewer (viewer86/, the default) and the C++ build for the 80386.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/exe/exe_file.hpp"

extern const unsigned char quire_viewer_binary[];
extern const size_t quire_viewer_binary_size;
extern const unsigned char quire_viewer86_binary[];
extern const size_t quire_viewer86_binary_size;

namespace exe {

enum class BuiltinViewer { i8086, i386 };
// Every built-in viewer, the default first: the 8086 viewer runs on every PC.
constexpr BuiltinViewer builtin_viewers[] = {BuiltinViewer::i8086, BuiltinViewer::i386};

inline const char* viewer_name(BuiltinViewer viewer) { return viewer == BuiltinViewer::i8086 ? "8086" : "386"; }

// The binary; empty when this program was built without it.
inline std::vector<uint8_t> builtin_viewer(BuiltinViewer viewer) {
    if (viewer == BuiltinViewer::i8086)
        return {quire_viewer86_binary, quire_viewer86_binary + quire_viewer86_binary_size};
    return {quire_viewer_binary, quire_viewer_binary + quire_viewer_binary_size};
}

// Which built-in viewer `viewer` is, the option values after its
// BuildOptions signature set aside; nothing for a viewer of another build.
inline std::optional<BuiltinViewer> which_builtin_viewer(const std::vector<uint8_t>& viewer) {
    auto options = find_build_options(viewer);
    if (!options) return std::nullopt;
    const size_t values_from = *options + sizeof options_signature, values_end = *options + options_record_bytes;
    for (BuiltinViewer candidate : builtin_viewers) {
        std::vector<uint8_t> built = builtin_viewer(candidate);
        if (built.size() != viewer.size() || built.empty()) continue;
        std::copy(viewer.begin() + values_from, viewer.begin() + values_end, built.begin() + values_from);
        if (built == viewer) return candidate;
    }
    return std::nullopt;
}

}  // namespace exe
