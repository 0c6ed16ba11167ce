// Errors and warnings, collected and printed as FILE:LINE:COL: error: ...
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quire {

struct Diagnostic {
    std::string file;
    int line = 0;       // 1-based; 0 when the problem has no text position
    int column = 0;     // 1-based, in characters (source) or bytes (image text)
    bool error = true;  // false: a warning
    std::string message;
};

struct Diagnostics {
    std::vector<Diagnostic> list;
    bool strict = false;   // --strict: every warning is reported, and counts, as an error

    void error(const std::string& file, int line, int column, std::string message);
    void warning(const std::string& file, int line, int column, std::string message);
    bool has_errors() const;
    size_t error_count() const;
    // Each entry as a line of its own, in the order reported: the first
    // `cap` errors and the first `cap` warnings, then a line that counts the
    // rest of each (a file in another encoding would otherwise give one
    // error a byte).
    std::string format(size_t cap = default_cap) const;
    static constexpr size_t default_cap = 20;
};

std::string format_diagnostic(const Diagnostic& d);

// 12,345 style numbers for messages.
std::string grouped(long long value);

}  // namespace quire
