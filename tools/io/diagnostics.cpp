/*
 * Collects problems in the order they are reported and turns them into text. Whether a warning
 * counts as an error is fixed when it is added, so `strict` must be set before that; counting and
 * printing look at the stored flag alone. Printing applies its cap to errors and warnings
 * separately.
 */
#include "tools/io/diagnostics.hpp"

namespace quire {

void Diagnostics::error(const std::string& file, int line, int column, std::string message) {
    list.push_back({file, line, column, true, std::move(message)});
}

void Diagnostics::warning(const std::string& file, int line, int column, std::string message) {
    list.push_back({file, line, column, strict, std::move(message)});
}

bool Diagnostics::has_errors() const { return error_count() != 0; }

size_t Diagnostics::error_count() const {
    size_t n = 0;
    for (const auto& d : list) n += d.error ? 1 : 0;
    return n;
}

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about
// `":" + std::to_string(...)` and the like.
std::string format_diagnostic(const Diagnostic& d) {
    std::string s = d.file;
    if (d.line > 0) {
        s += ':';
        s += std::to_string(d.line);
        s += ':';
        s += std::to_string(d.column);
    }
    s += d.error ? ": error: " : ": warning: ";
    s += d.message;
    return s;
}

std::string Diagnostics::format(size_t cap) const {
    std::string s;
    // Index 1 is for errors, 0 for warnings. With a cap of 20 and 23 errors, 20 are printed and
    // left[1] ends at 3.
    size_t shown[2] = {0, 0}, left[2] = {0, 0};
    const Diagnostic* first_left[2] = {nullptr, nullptr};
    for (const auto& d : list) {
        int k = d.error ? 1 : 0;
        if (shown[k] < cap) {
            s += format_diagnostic(d) + "\n";
            ++shown[k];
        } else {
            if (!left[k]) first_left[k] = &d;
            ++left[k];
        }
    }
    for (int k = 1; k >= 0; --k) {
        if (!left[k]) continue;
        const char* what = k ? (left[k] == 1 ? "error" : "errors") : (left[k] == 1 ? "warning" : "warnings");
        // The copy keeps the file and position of the first entry held back, so the summary line
        // points there.
        Diagnostic more = *first_left[k];
        more.message = grouped(long(left[k])) + " more " + what + " not shown (the first " + grouped(long(cap)) +
                       " are), the next one here";
        s += format_diagnostic(more) + "\n";
    }
    return s;
}

std::string grouped(long long value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    int n = 0;
    for (size_t i = digits.size(); i-- > 0;) {
        out.insert(out.begin(), digits[i]);
        // Digits are taken from the right, and no comma follows the leftmost: 123456 gives
        // 123,456.
        if (++n % 3 == 0 && i > 0) out.insert(out.begin(), ',');
    }
    return value < 0 ? "-" + out : out;
}

}  // namespace quire
