/*
 * Holds the table of commands and the helpers they share for files, usage errors and help.
 * CommandRegistration objects add their command as they are constructed, and commands() then
 * exposes the same list. The file helpers return false and fill in an error string instead of
 * printing.
 */
#include "tools/quire/command.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quire {

namespace {

// The list is created on first use, so static CommandRegistration objects in different source
// files can register in whatever order they are initialised.
std::vector<Command>& registry() {
    static std::vector<Command> list;
    return list;
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command) { registry().push_back(command); }

const std::vector<Command>& commands() { return registry(); }

// A folder is refused before opening, since on Linux opening one can succeed and fail only on
// reading.
bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "cannot read: it is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read the whole file";
        return false;
    }
    return true;
}

// The data goes to a temporary file beside the target, which then replaces it by rename. Sharing
// the folder keeps both on one file system, as rename requires; until then the old target is
// untouched.
bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
    namespace fs = std::filesystem;
    fs::path target(path);
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string temp_name = ".";   // appended: GCC 12 at -O3 warns falsely about "." + string
    temp_name += target.filename().string();
    temp_name += ".XXXXXX";
    std::string temp = (dir / temp_name).string();
    // mkstemp overwrites the X characters in place, so it needs a writable, zero-terminated copy.
    // Afterwards this buffer holds the real name.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // write may accept fewer bytes than asked, so each pass resumes at done. Empty data skips the
    // loop and produces an empty file.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            // The message is built before close and unlink, which could change errno.
            error = std::string("cannot write ") + path + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(name.data());
            return false;
        }
        done += size_t(n);
    }
    // mkstemp creates the file readable by its owner alone; the mode is widened before the file
    // appears under its final name.
    fchmod(fd, 0644);
    // close can report a delayed write error, so the rename happens only after it succeeds.
    if (::close(fd) != 0 || std::rename(name.data(), path.c_str()) != 0) {
        error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        ::unlink(name.data());
        return false;
    }
    return true;
}

// equivalent recognises links to one file but needs existing files. The path comparison also
// covers an output not yet created.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec);
}

// Returns a constant 2, so a caller can report and return in one statement.
int usage_error(const char* name, const std::string& message) {
    std::fprintf(stderr, "quire %s: %s (see quire %s --help)\n", name, message.c_str(), name);
    return 2;
}

bool wants_help(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

// No newline follows the help text, so it must bring its own.
void print_help(const Command& c) {
    std::printf("usage: quire %s %s\n%s\n\n%s", c.name, c.synopsis, c.summary, c.help);
}

}  // namespace quire
