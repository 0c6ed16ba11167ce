/*
 * Reads inputs under a size limit and writes regular files and folders so that a failed run leaves
 * the earlier ones in place. New content goes to a temporary name on the target's file system and
 * is renamed into place once complete. Temporary paths stand in a table shared with the signal
 * handler until they are renamed or removed. A folder is made by begin, then write for each file,
 * then commit; the destructor takes away what was not committed. Messages are built from errno, so
 * clean-up that could change it saves and restores it first.
 */
#include "tools/io/files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tools/io/diagnostics.hpp"

namespace quire {

namespace fs = std::filesystem;

namespace {

std::string reason() { return std::strerror(errno); }

mode_t current_umask() {
    // The umask call tells the old mask only while setting a new one, so the mask is changed for a
    // moment and put back. The static keeps this to one time per process.
    static const mode_t mask = [] {
        mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
}

std::string too_large(const char* what, size_t limit) {
    return std::string("more than the ") + grouped(long(limit)) + " bytes " + what + " can use";
}

// One write may take only part of the data, so the loop goes on from `done`. On false, errno holds
// the reason, and callers build their message from it.
bool write_all(int fd, const std::vector<uint8_t>& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A descriptor in non-blocking mode, as standard output can be when inherited, reports a
        // full pipe this way. Polling waits for room without spinning.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the caller's message.
            if (n == 0) errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// ---------------------------------------------------------------- clean-up on signals

constexpr int cleanup_slots = 16;

// The path is stored in a fixed array, not a string, so that the signal handler can read it
// without touching the heap.
struct CleanupEntry {
    char path[PATH_MAX];
    bool folder;
    // 0: free; 2: claimed, its path still being copied; 1: ready for the signal handler.
    std::atomic<int> used;
};

CleanupEntry cleanups[cleanup_slots];

// Only async-signal-safe calls: the folder holds files only.
void remove_flat_folder(const char* path) {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buf[4096];
        for (;;) {
            // The raw system call is used because opendir and readdir may allocate memory, which a
            // signal handler must not do.
            long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                // The layout of one record as the kernel fills it in. The name runs on past its
                // single declared byte up to a zero, and `reclen` is the distance to the next
                // record.
                struct Entry {
                    uint64_t ino;
                    int64_t off;
                    unsigned short reclen;
                    unsigned char type;
                    char name[1];
                };
                const Entry* e = reinterpret_cast<const Entry*>(buf + at);
                const char* name = buf + at + offsetof(Entry, name);
                if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))))
                    ::unlinkat(fd, name, 0);
                at += e->reclen;
            }
        }
        ::close(fd);
    }
    ::rmdir(path);
}

void on_fatal_signal(int sig) {
    for (auto& c : cleanups) {
        // An entry in state 2 is passed over, since its path may be half copied.
        if (c.used.load() != 1) continue;
        if (c.folder) remove_flat_folder(c.path);
        else ::unlink(c.path);
    }
    // The signal is blocked while its own handler runs, so the raise stays pending until the
    // handler returns. The default action then ends the process, and the parent sees that a signal
    // ended it.
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The temporary name beside `target`: .NAME.XXXXXX in its folder.
std::string temporary_beside(const std::string& target) {
    // For a/b.txt this gives a/.b.txt.XXXXXX. Staying in the target's folder keeps both names on
    // one file system, which rename needs.
    fs::path t(target);
    fs::path dir = t.parent_path().empty() ? fs::path(".") : t.parent_path();
    std::string name = t.filename().string();
    // A target such as a/ or .. has no file name to build on, so a fixed one is used.
    if (name.empty() || name == "." || name == "..") name = "quire";
    return (dir / ("." + name + ".XXXXXX")).string();
}

}  // namespace

void install_signal_cleanup() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal that is ignored, as under nohup, or that already has a handler is left as it
        // is.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction act {};
        act.sa_handler = on_fatal_signal;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
}

int register_cleanup(const std::string& path, bool folder) {
    // The terminating zero must fit too, so the longest path taken is PATH_MAX - 1 bytes.
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < cleanup_slots; ++i) {
        // The exchange from 0 to 2 claims the slot before its path is written, and the store of 1
        // comes last, so a signal between the two does not see a partial path. With no slot free
        // the result is -1, which unregister_cleanup accepts and ignores.
        int expected = 0;
        if (!cleanups[i].used.compare_exchange_strong(expected, 2)) continue;
        std::memcpy(cleanups[i].path, path.c_str(), path.size() + 1);
        cleanups[i].folder = folder;
        cleanups[i].used.store(1);
        return i;
    }
    return -1;
}

void unregister_cleanup(int slot) {
    if (slot >= 0 && slot < cleanup_slots) cleanups[slot].used.store(0);
}

// ---------------------------------------------------------------- input

double input_wait_seconds() {
    if (const char* s = std::getenv("QUIRE_INPUT_WAIT"); s && *s) {
        char* end = nullptr;
        double v = std::strtod(s, &end);
        // The whole value must be a number above 0: "2.5" is taken, while "5s", "0" and "-1" give
        // the default of 30.
        if (end && !*end && v > 0) return v;
    }
    return 30;
}

bool map_regular_file(const std::string& path, size_t limit, const char* what, MappedBytes& out, std::string& error) {
    out = MappedBytes{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + reason();
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file";
        ::close(fd);
        return false;
    }
    if (uint64_t(st.st_size) > limit) {
        error = too_large(what, limit);
        ::close(fd);
        return false;
    }
    const size_t size = size_t(st.st_size);
    if (size == 0) {
        ::close(fd);
        // mmap refuses a length of 0, so an empty file gets one allocated byte instead: the call
        // succeeds and `data` is not null.
        out.data = std::make_shared<const uint8_t>(0);
        return true;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    // The mapping outlives the descriptor, which can be closed at once. That close may change
    // errno, so mmap's own value is kept for the message.
    const int mapping_errno = errno;
    ::close(fd);
    if (mapped == MAP_FAILED) {
        errno = mapping_errno;
        error = "cannot read " + path + ": " + reason();
        return false;
    }
    // munmap needs the length as well as the address, so the deleter carries the size. The last
    // owner of the pointer releases the mapping.
    out.data = std::shared_ptr<const uint8_t>(static_cast<const uint8_t*>(mapped),
                                              [size](const uint8_t* p) { ::munmap(const_cast<uint8_t*>(p), size); });
    out.size = size;
    return true;
}

bool read_bounded(const std::string& path, size_t limit, const char* what, std::vector<uint8_t>& out,
                  std::string& error) {
    out.clear();
    const bool from_stdin = path == "-";
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before the timed
    // poll below could apply. O_NOCTTY keeps a terminal named as input from becoming the
    // controlling one.
    int fd = from_stdin ? 0 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read: " + reason();
        return false;
    }
    // Closes the descriptor on each way out of the function, except for standard input, which is
    // not ours to close.
    struct Closer {
        int fd;
        bool own;
        ~Closer() {
            if (own) ::close(fd);
        }
    } closer{fd, !from_stdin};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "cannot read: " + reason();
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read: it is a folder";
        return false;
    }
    const bool regular = S_ISREG(st.st_mode);
    if (regular) {
        // A file already too large is refused before anything is read. The check in the loop still
        // matters, for a file that grows meanwhile and for inputs without a size.
        if (uint64_t(st.st_size) > limit) {
            error = "the file has " + grouped(long(st.st_size)) + " bytes, " + too_large(what, limit);
            return false;
        }
        out.reserve(size_t(st.st_size));
    }
    // Standard input is waited for, as by any filter; a named device or
    // FIFO only as long as it keeps giving.
    const bool waits = !regular && !from_stdin;
    // The limit is on each wait, not on the whole read: a slow writer may take much longer in
    // total as long as no single gap lasts this long. 0.5 seconds gives 500 ms.
    const int wait_ms = int(input_wait_seconds() * 1000);
    std::vector<uint8_t> chunk(size_t(1) << 16);
    for (;;) {
        // A FIFO that no program has opened yet reads as empty: wait for
        // its writer (or its data) first.
        if (waits) {
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, wait_ms);
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.4g", input_wait_seconds());
                const std::string wait = std::string(seconds) + (std::string(seconds) == "1" ? " second" : " seconds");
                error = out.empty() ? "cannot read: nothing came for " + wait + " (a FIFO no program writes to?)"
                                    : "cannot read: nothing more came for " + wait + " after " +
                                          grouped(long(out.size())) + " bytes (the program writing it stalled?)";
                return false;
            }
        }
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        // Standard input can be in non-blocking mode when inherited. It is waited for here without
        // a time limit.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n < 0) {
            error = "cannot read: " + reason();
            return false;
        }
        if (n == 0) break;
        // Checked before the chunk is added, so `out` stays within the limit. With a limit of 100
        // and 90 bytes held, 10 more are taken and 11 are refused.
        if (out.size() + size_t(n) > limit) {
            error = "cannot read: " + too_large(what, limit);
            out.clear();
            out.shrink_to_fit();
            return false;
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    }
    return true;
}

// ---------------------------------------------------------------- output

std::string link_target(const std::string& path) {
    std::string p = path;
    // The walk ends at the first name that is not a link or does not exist yet. The count ends a
    // loop of links, which would otherwise go round for ever.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = ::readlink(p.c_str(), buf.data(), PATH_MAX);
        if (n < 0) return p;
        std::string to(buf.data(), size_t(n));
        // A relative link is read from the folder that holds it, not from the working directory:
        // a/b pointing to c leads to a/c.
        if (!to.empty() && to[0] != '/') to = (fs::path(p).parent_path() / to).string();
        p = to;
    }
    return p;
}

bool is_special_file(const std::string& path) {
    // stat follows links, so a link to a device counts as one. A name that cannot be looked up
    // counts as not special.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool write_output(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
    // Reads errno when called, so nothing that could change errno may come between the failure and
    // this.
    auto fail = [&](const std::string& name) {
        error = "cannot write " + name + ": " + reason();
        return false;
    };
    if (path == "-") {
        if (!write_all(1, data)) return fail("standard output");
        return true;
    }
    // The kernel follows the links of an existing file (/dev/stdout's
    // included); a dangling link is followed by hand to the name it gives.
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return fail(path);   // a loop of links, a file for a folder...
    std::string target = path;
    if (!exists) {
        target = link_target(path);
    } else if (S_ISREG(st.st_mode)) {
        // Rename would replace a link itself rather than the file behind it, so the real path
        // becomes the target. If it cannot be resolved, the path as given is used.
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    if (exists && S_ISDIR(st.st_mode)) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or FIFO is written as it is, never replaced. A FIFO that
        // no program reads is an error, not a wait.
        int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENXIO) {
                error = "cannot write " + path + ": no program reads from it";
                return false;
            }
            return fail(path);
        }
        // Non-blocking mode served the open, where it turns a FIFO without a reader into ENXIO. It
        // is cleared so that the writes wait for a slow reader.
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        bool ok = write_all(fd, data);
        int saved = errno;
        ::close(fd);
        errno = saved;
        return ok ? true : fail(path);
    }
    // Rename asks for permission on the folder, not on the file, so a read-only file would be
    // replaced without this check.
    if (exists && ::access(target.c_str(), W_OK) != 0) return fail(path);

    std::string temp = temporary_beside(target);
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // zero.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back(0);
    int fd = ::mkstemp(name.data());
    if (fd < 0) return fail(path);
    int slot = register_cleanup(name.data(), false);
    // For failures while the descriptor is still open. Once it has been closed, the steps below
    // clean up without closing it again.
    auto abandon = [&] {
        int saved = errno;
        ::close(fd);
        ::unlink(name.data());
        unregister_cleanup(slot);
        errno = saved;
        return fail(path);
    };
    if (!write_all(fd, data)) return abandon();
    // mkstemp creates the file with mode 0600. A replaced file hands on its own mode; a new one
    // gets the usual mode, 0644 under a umask of 022.
    if (exists) {
        ::fchmod(fd, st.st_mode & 07777);
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, uid_t(-1), st.st_gid) != 0) {
                // Not ours to give away: the new file keeps our owner, as cp's does.
            }
    } else {
        ::fchmod(fd, 0666 & ~current_umask());
    }
    // Some file systems report a failed write only at close, so the result is checked before the
    // old file is replaced.
    if (::close(fd) != 0) {
        fd = -1;
        int saved = errno;
        ::unlink(name.data());
        unregister_cleanup(slot);
        errno = saved;
        return fail(path);
    }
    // The rename swaps the names in one step: another program opening the target gets the old file
    // or the complete new one.
    if (std::rename(name.data(), target.c_str()) != 0) {
        int saved = errno;
        ::unlink(name.data());
        unregister_cleanup(slot);
        errno = saved;
        return fail(path);
    }
    unregister_cleanup(slot);
    return true;
}

// ---------------------------------------------------------------- inputs against outputs

namespace {

// Device and inode together identify a file whatever path, symbolic link or hard link leads to it.
struct FileId {
    dev_t device;
    ino_t inode;
};

// The regular file or folder `path` leads to; nothing for `-`, a device or
// FIFO, or a name not yet taken.
std::optional<FileId> identity(const std::string& path, bool folder) {
    struct stat st {};
    if (path.empty() || path == "-" || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

bool same(const std::optional<FileId>& a, const std::optional<FileId>& b) {
    // Two missing identities do not match, so an output that does not exist yet cannot clash.
    return a && b && a->device == b->device && a->inode == b->inode;
}

// The folder that holds the file `path` leads to.
std::optional<FileId> holding_folder(const std::string& path) {
    if (!identity(path, false)) return std::nullopt;
    // Links are resolved before the parent is taken, since a link may stand in another folder than
    // its file.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string parent = fs::path(real).parent_path().string();
    std::free(real);
    return identity(parent.empty() ? "/" : parent, true);
}

}  // namespace

std::string clashes(const FileRoles& roles) {
    // Each input is held against the output files, then its folder against the output folders. The
    // first clash found is returned as a message; an empty string means there is none.
    for (const auto& [reader, in] : roles.reads) {
        const auto read = identity(in, false);
        if (!read) continue;
        const std::string what = reader == "the input" ? "the input " + in : "the file " + reader + " reads (" + in + ")";
        for (const auto& [writer, out] : roles.writes)
            if (same(read, identity(out, false)))
                return writer + " " + out + " is " + what + "; choose another name";
        const auto holder = holding_folder(in);
        for (const auto& [writer, out] : roles.folders)
            if (same(holder, identity(out, true)))
                return writer + " " + out + " is the folder that holds " + what + "; choose another folder";
    }
    return "";
}

// ---------------------------------------------------------------- folders

int (*FolderOutput::rename_file)(const char* from, const char* to) = ::rename;

FolderOutput::~FolderOutput() {
    // Empty when begin made no staging folder or commit has succeeded, so there is nothing to
    // remove.
    if (!staging_.empty()) {
        remove_flat_folder(staging_.c_str());
        unregister_cleanup(cleanup_);
    }
    for (const auto& dir : made_parents_) ::rmdir(dir.c_str());   // only while empty
}

bool FolderOutput::begin(const std::string& dir, std::string& error) {
    // Rename does not follow a link at its destination, so a link given as the folder is resolved
    // first.
    target_ = link_target(dir);
    while (target_.size() > 1 && target_.back() == '/') target_.pop_back();
    struct stat st {};
    std::string pattern;
    if (::stat(target_.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            error = "cannot write into " + dir + ": it is not a folder";
            return false;
        }
        existing_ = true;
        // Staging inside the existing folder keeps the renames on one file system even when that
        // folder is a mount point.
        pattern = (fs::path(target_) / ".quire.XXXXXX").string();
    } else if (errno != ENOENT) {
        error = "cannot write into " + dir + ": " + reason();
        return false;
    } else {
        // The missing folders above DIR, made one by one so that a failed
        // run can take them away again.
        std::vector<std::string> missing;
        // Climbs until a folder exists. For a/b/c/out with only a present, this lists a/b/c, then
        // a/b; the loop below goes backwards, since a parent must be made first.
        for (fs::path p = fs::path(target_).parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
            struct stat above {};
            if (::stat(p.c_str(), &above) == 0) break;
            missing.push_back(p.string());
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0777) != 0) {
                error = "cannot make the folder " + *it + ": " + reason();
                return false;
            }
            // Put at the front, so the deepest folder comes first and the destructor can remove
            // each one before its parent.
            made_parents_.insert(made_parents_.begin(), *it);
        }
        pattern = temporary_beside(target_);
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!::mkdtemp(name.data())) {
        error = "cannot make the folder " + dir + ": " + reason();
        return false;
    }
    staging_ = name.data();
    cleanup_ = register_cleanup(staging_, true);
    return true;
}

bool FolderOutput::write(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error) {
    const std::string path = staging_ + "/" + name;
    // Messages name the final place, not the staging path, which means nothing to the user.
    const std::string shown = (fs::path(target_) / name).string();
    // O_EXCL makes a second write under the same name fail instead of replacing the first.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot write " + shown + ": " + reason();
        return false;
    }
    bool ok = write_all(fd, bytes);
    int saved = errno;
    // A failed close counts too, but an earlier write error keeps its own errno.
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        errno = saved;
        error = "cannot write " + shown + ": " + reason();
        ::unlink(path.c_str());
        return false;
    }
    // Listed only once fully written, because commit moves the names listed here into an existing
    // folder.
    names_.push_back(name);
    return true;
}

bool FolderOutput::commit(bool (*stale)(const std::string& name), std::string& error) {
    // No signal may end the program half-way through the renames.
    sigset_t fatal, before;
    sigemptyset(&fatal);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&fatal, sig);
    sigprocmask(SIG_BLOCK, &fatal, &before);
    bool ok;
    // With no folder there yet, the staging folder itself becomes the target in one rename.
    // mkdtemp gave it mode 0700, so the usual mode is set first.
    if (!existing_) {
        ::chmod(staging_.c_str(), 0777 & ~current_umask());
        ok = rename_file(staging_.c_str(), target_.c_str()) == 0;
        if (!ok) error = "cannot make the folder " + target_ + ": " + reason();
    } else {
        ok = replace_in_existing(stale, error);
        if (ok) ::rmdir(staging_.c_str());
    }
    // Clearing these leaves the destructor nothing to remove. After a failure they stay set, and
    // it takes away the staging folder and the parents made for it.
    if (ok) {
        unregister_cleanup(cleanup_);
        staging_.clear();
        made_parents_.clear();
    }
    // A signal that arrived meanwhile is delivered here, after the clean-up table is up to date.
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

// Works in three steps: check everything, move the old files aside, move the new ones in. The
// checks rename nothing, so a refusal there needs no undoing.
bool FolderOutput::replace_in_existing(bool (*stale)(const std::string& name), std::string& error) {
    const fs::path dir(target_);
    const std::string staging_name = fs::path(staging_).filename().string();
    // What goes: the files of the same names, and the stale ones. Anything
    // but a regular file under one of our names is not ours to replace.
    std::vector<std::string> old;
    for (const auto& n : names_) {
        struct stat st {};
        const std::string to = (dir / n).string();
        // lstat does not follow links, so a link under one of our names is refused, not replaced.
        if (::lstat(to.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            error = "cannot write " + to + ": " + reason();
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "cannot write " + to + ": it is " + (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file") +
                    ", not a file quire wrote; move it away";
            return false;
        }
        old.push_back(n);
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string n = entry.path().filename().string();
        // A null `stale` means no further files go. The staging folder is passed over by name, as
        // it stands in the same folder.
        if (n == staging_name || !stale || !stale(n) || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        // A name already among ours is not added again: its second move aside would find no file
        // and fail the commit.
        if (std::find(names_.begin(), names_.end(), n) == names_.end()) old.push_back(n);
    }
    if (ec) {
        error = "cannot read the folder " + target_ + ": " + ec.message();
        return false;
    }
    std::string aside = (dir / ".quire.XXXXXX").string();
    // Made only when there is something to keep. It is not put in the clean-up table, whose
    // handler would delete the only copies of the earlier files.
    if (!old.empty()) {
        std::vector<char> name(aside.begin(), aside.end());
        name.push_back(0);
        if (!::mkdtemp(name.data())) {
            error = "cannot write into " + target_ + ": " + reason();
            return false;
        }
        aside = name.data();
    }
    auto in = [](const std::string& folder, const std::string& n) { return (fs::path(folder) / n).string(); };
    // Undoes the first `moved` moves aside and the first `placed` new
    // files; true when all is as it was. `error` gets where anything is
    // that could not go back.
    auto undo = [&](size_t moved, size_t placed) {
        bool whole = true;
        // The new files leave first, because they hold names that the earlier files need back.
        for (size_t k = placed; k-- > 0;)
            if (rename_file(in(target_, names_[k]).c_str(), in(staging_, names_[k]).c_str()) != 0) {
                ::unlink(in(target_, names_[k]).c_str());
            }
        for (size_t k = moved; k-- > 0;)
            if (rename_file(in(aside, old[k]).c_str(), in(target_, old[k]).c_str()) != 0) {
                error += "; the earlier " + in(target_, old[k]) + " could not be put back: it is kept as " +
                         in(aside, old[k]);
                whole = false;
            }
        // After a failed return the folder still holds an earlier file, so it is left standing.
        if (whole) {
            ::rmdir(aside.c_str());
            error += "; " + target_ + " is as it was";
        }
    };
    for (size_t k = 0; k < old.size(); ++k)
        if (rename_file(in(target_, old[k]).c_str(), in(aside, old[k]).c_str()) != 0) {
            // The message is built before the undo, whose renames may change errno and which adds
            // its outcome to the text.
            error = "cannot replace " + in(target_, old[k]) + ": " + reason();
            // Move k itself failed, so just the k before it are taken back, and no new file is in
            // place yet.
            undo(k, 0);
            return false;
        }
    for (size_t k = 0; k < names_.size(); ++k)
        if (rename_file(in(staging_, names_[k]).c_str(), in(target_, names_[k]).c_str()) != 0) {
            error = "cannot write " + in(target_, names_[k]) + ": " + reason();
            // All old files are aside by now. If the second of three new files fails, k is 1: one
            // new file goes back to staging, then each old one returns.
            undo(old.size(), k);
            return false;
        }
    // The earlier files are deleted only now, with each new one in place; until here they could be
    // put back.
    if (!old.empty()) remove_flat_folder(aside.c_str());
    return true;
}

}  // namespace quire
