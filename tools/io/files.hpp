// Reading inputs with a bound, and writing outputs without harm to what
// the output path names.
//
// Inputs: `-` is standard input. A regular file larger than the bound is
// refused before it is read; a device, FIFO or pipe is read up to the bound
// and given up when it stays silent for input_wait_seconds().
//
// Outputs: `-` is standard output. A symlink is followed to its target. A
// device, FIFO or socket is written directly. A regular file (or a name not
// yet taken) is written to a temporary file beside it and renamed into
// place: a failed run leaves the old file, and the new one keeps the old
// one's mode (else 0666 less the umask). Temporary files and folders are
// removed when the program is stopped by SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quire {

// The largest inputs any document could use: a source of 32 MiB packs to
// far more than the 983,040 bytes an EXE's load image may hold.
constexpr size_t max_source_bytes = size_t(32) << 20;
constexpr size_t max_font_bytes = size_t(96) << 20;     // every plane of Unifont as .hex is 80 MB
constexpr size_t max_labels_bytes = size_t(64) << 10;   // 16 short lines
constexpr size_t max_viewer_bytes = size_t(64) << 10;   // one segment
// An EXE: the load image (under 1 MiB) and a trailer holding a source of
// at most max_source_bytes, deflated.
constexpr size_t max_program_bytes = (size_t(1) << 20) + max_source_bytes + (size_t(1) << 20);

// Seconds a device or FIFO may stay silent before its reading is given up
// (30; QUIRE_INPUT_WAIT overrides it). Standard input is waited for.
double input_wait_seconds();

// A regular file of at most `limit` bytes, mapped read-only: its bytes come
// straight from the page cache, without a copy (a font of megabytes is read
// this way on every start). The bytes stay while a copy of `out` is held.
// On failure `error` says why.
struct MappedBytes {
    std::shared_ptr<const uint8_t> data;
    size_t size = 0;
};
bool map_regular_file(const std::string& path, size_t limit, const char* what, MappedBytes& out, std::string& error);

// The whole of `path` (`-`: standard input) into `out`. `what` names the
// kind in messages ("a source"). On failure `error` says why.
bool read_bounded(const std::string& path, size_t limit, const char* what, std::vector<uint8_t>& out,
                  std::string& error);

// The file a path leads to once its symlinks are followed (the path itself
// when it is no symlink; a dangling link gives the name it points at).
std::string link_target(const std::string& path);

// True when `path` (after links) is an existing file of another kind than a
// regular file or folder: a device, FIFO or socket.
bool is_special_file(const std::string& path);

// Writes `data` to `path` as described above. `error` is the whole message
// ("cannot write X: reason").
bool write_output(const std::string& path, const std::vector<uint8_t>& data, std::string& error);

// A folder written whole or not at all. Files are made in a staging folder
// (beside DIR when DIR is new, inside it otherwise); commit() moves them
// into place and removes the files of an earlier run that `stale` names.
// A writer that is not committed, or whose commit fails, leaves DIR as it
// was, and removes the folders that begin() made for it.
//
// Into an existing DIR, commit() first makes sure that each name it will
// replace is a regular file, then moves the old files and the stale ones
// into a second hidden folder, then the new files into DIR; a rename that
// fails undoes the ones before it. Should an undoing rename fail as well,
// the error names where the old file is kept. Signals wait while it runs.
class FolderOutput {
public:
    FolderOutput() = default;
    FolderOutput(const FolderOutput&) = delete;
    FolderOutput& operator=(const FolderOutput&) = delete;
    ~FolderOutput();

    bool begin(const std::string& dir, std::string& error);
    bool write(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error);
    bool commit(bool (*stale)(const std::string& name), std::string& error);

    // Every rename a commit makes goes through this (::rename unless a test
    // puts a failing one in its place).
    static int (*rename_file)(const char* from, const char* to);

private:
    bool replace_in_existing(bool (*stale)(const std::string& name), std::string& error);

    std::string target_;
    std::string staging_;
    bool existing_ = false;
    int cleanup_ = -1;
    std::vector<std::string> names_;
    std::vector<std::string> made_parents_;   // by begin(), the deepest first
};

// The files one run of a command reads and writes, each with the option
// that names it ("the input", "--font", "-o"), for clashes() below.
struct FileRoles {
    std::vector<std::pair<std::string, std::string>> reads;    // option, path
    std::vector<std::pair<std::string, std::string>> writes;   // files written (or deleted)
    std::vector<std::pair<std::string, std::string>> folders;  // folders written into
};

// The first clash of a file read with a file written, or with a folder
// written into (which may replace or delete any file in it): "" when there
// is none. Files are compared by device and inode once links are followed,
// so a hard link, a symlink or another spelling of the same file is caught;
// `-`, devices, FIFOs and names not yet taken clash with nothing.
std::string clashes(const FileRoles& roles);

// Removal of temporary files and folders on SIGINT, SIGTERM and SIGHUP.
// install_signal_cleanup() takes over only the signals whose action is the
// default. A registered folder holds files only.
void install_signal_cleanup();
int register_cleanup(const std::string& path, bool folder);   // the slot, or -1 when full
void unregister_cleanup(int slot);

}  // namespace quire
