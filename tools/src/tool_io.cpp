#include "tools/tool_io.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tools {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kStreamChunk = size_t{1} << 20;

std::string reason(int error_number) { return std::strerror(error_number); }

// After a read or write on `fd` failed with errno: whether to try again.
// An interrupted call is simply repeated; on a descriptor left non-blocking
// by whoever passed it (standard input or output), this waits until it is
// ready for `events` (POLLIN or POLLOUT).
bool worth_retrying(int fd, short events) {
    if (errno == EINTR) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    struct pollfd p = {fd, events, 0};
    poll(&p, 1, -1);
    return true;
}

// The temporary output file, for the signal handler: at most one per
// process, its name in static storage so that the handler only calls
// async-signal-safe functions.
char g_temp_path[PATH_MAX];
volatile sig_atomic_t g_temp_live = 0;

// Every signal whose default action ends the process and that can be
// caught, the real-time ones included: whatever ends the tool removes the
// temporary first. (SIGXFSZ is ignored instead, so that a write beyond the
// file size limit fails like any other; SIGKILL cannot be caught.)
const int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP,   SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE,   SIGALRM, SIGTERM,
                              SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSYS};

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kEndingSignals) sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
    return set;
}

void remove_temp_and_die(int signal_number) {
    if (g_temp_live != 0) unlink(g_temp_path);
    g_temp_live = 0;
    // Back to the default action only now, not by SA_RESETHAND: that resets
    // it as the signal is taken, before the handler blocks it, and a second
    // copy (timeout sends one to the process and one to its group) could
    // end the process in between. Blocked while this runs, the signal ends
    // the process once the handler returns.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
}

void install_cleanup_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    const sigset_t set = ending_signals();
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&set, s) != 1) continue;
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // keep an ignored signal ignored
        struct sigaction action {};
        action.sa_handler = remove_temp_and_die;
        action.sa_mask = set;  // one cleanup at a time
        sigaction(s, &action, nullptr);
    }
    report_oversized_writes();  // and the temporary cleaned up
}

// Blocks the ending signals while the temporary's name and its existence
// change together.
class signals_blocked {
public:
    signals_blocked() {
        const sigset_t set = ending_signals();
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~signals_blocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

std::string directory_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

file_identity identity_of(const struct stat& st) { return file_identity{st.st_dev, st.st_ino, true}; }

bool same(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// Where a symbolic link leads, as the kernel follows it (with
// fs.protected_symlinks and its other rules): the target's status and, for a
// regular file, its name without links.
bool follow_link(const std::string& path, struct stat& st, std::string& resolved, std::string& error) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        // Never create a file through a dangling link: the name may be
        // someone else's trap (as cp refuses, so does this).
        error = errno == ENOENT ? "not writing through a dangling symbolic link" : reason(errno);
        return false;
    }
    const bool known = fstat(fd, &st) == 0;
    const int saved = errno;
    close(fd);
    if (!known) {
        error = reason(saved);
        return false;
    }
    if (!S_ISREG(st.st_mode)) return true;
    // The name to rename over: the same walk again, checked to end at the
    // file the kernel found.
    char name[PATH_MAX];
    struct stat again;
    if (realpath(path.c_str(), name) == nullptr || stat(name, &again) != 0 ||
        !same(identity_of(again), identity_of(st))) {
        error = "the link changed while it was followed";
        return false;
    }
    resolved = name;
    return true;
}

}  // namespace

byte_buffer::~byte_buffer() {
    if (data_ != nullptr) munmap(data_, mapped_);
}

bool byte_buffer::reserve(size_t capacity) {
    if (capacity <= mapped_) return true;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (capacity > SIZE_MAX - kHugePage) return false;
    const size_t length = (capacity + page - 1) / page * page;
    void* p = data_ == nullptr ? mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : mremap(data_, mapped_, length, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    if (length >= kHugePage) madvise(p, length, MADV_HUGEPAGE);  // fewer faults; only advice
    data_ = static_cast<uint8_t*>(p);
    mapped_ = length;
    return true;
}

input_file::~input_file() {
    if (owned_ && fd_ >= 0) close(fd_);
}

bool input_file::open(const std::string& path, bool allow_stdin, std::string& error) {
    struct stat st;
    if (allow_stdin && path == "-") {
        fd_ = STDIN_FILENO;
        owned_ = false;
        if (fstat(fd_, &st) != 0) {
            error = reason(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            error = reason(EISDIR);
            return false;
        }
        identity_ = identity_of(st);
        if (S_ISREG(st.st_mode)) {
            const off_t at = lseek(fd_, 0, SEEK_CUR);
            if (at >= 0) {
                size_known_ = true;
                size_ = st.st_size > at ? static_cast<uint64_t>(st.st_size - at) : 0;
            }
        }
        return true;
    }
    // Look before opening: opening a FIFO waits for a writer, opening a
    // device may do anything.
    if (stat(path.c_str(), &st) != 0) {
        error = reason(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = reason(EISDIR);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    // Non-blocking, in case the name was replaced since.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        error = reason(errno);
        return false;
    }
    owned_ = true;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    identity_ = identity_of(st);
    size_known_ = true;
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

bool input_file::read_up_to(uint64_t wanted, byte_buffer& out, std::string& error) {
    // Read to the end, whatever size the file stated: files of /proc state
    // 0 bytes and hold more. A regular file comes in one read of its stated
    // size and one that finds its end; a stream (or a file larger than it
    // said) in reads of what has arrived, into a buffer that doubles.
    size_t filled = out.size();
    while (filled < wanted && !ended_) {
        if (filled == out.capacity()) {
            const uint64_t expected = size_known_ && filled <= size_ ? size_ + 1 : 0;
            const uint64_t grown = std::min<uint64_t>(wanted, std::max<uint64_t>({expected, kStreamChunk, uint64_t{filled} * 2}));
            if (grown > SIZE_MAX || !out.reserve(static_cast<size_t>(grown))) {
                error = "out of memory";
                return false;
            }
        }
        const size_t room = static_cast<size_t>(std::min<uint64_t>(out.capacity(), wanted)) - filled;
        const ssize_t n = read(fd_, out.data() + filled, room);
        if (n < 0) {
            if (worth_retrying(fd_, POLLIN)) continue;
            error = reason(errno);
            return false;
        }
        if (n == 0) ended_ = true;  // the end of the stream (or of a file that shrank)
        filled += static_cast<size_t>(n);
        out.set_size(filled);
    }
    return true;
}

bool input_file::read_all(uint64_t max_size, byte_buffer& out, bool& too_large, std::string& error) {
    too_large = false;
    if (size_known_ && size_ > max_size) {
        too_large = true;
        error = std::to_string(size_) + " bytes, more than " + std::to_string(max_size);
        return false;
    }
    if (!read_up_to(std::min<uint64_t>(max_size, UINT64_MAX - 1) + 1, out, error)) return false;
    if (out.size() > max_size) {
        too_large = true;
        error = "more than " + std::to_string(max_size) + " bytes";
        return false;
    }
    return true;
}

output_file::~output_file() { discard(); }

void output_file::discard() {
    if (temp_fd_ >= 0) {
        close(temp_fd_);
        temp_fd_ = -1;
    }
    signals_blocked blocked;
    if (g_temp_live != 0) unlink(g_temp_path);
    g_temp_live = 0;
}

bool output_file::prepare(const std::string& path, std::string& error) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = reason(errno);
            return false;
        }
        // A new file, where nothing stands.
        target_ = path;
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    } else {
        target_ = path;
        if (S_ISLNK(st.st_mode) && !follow_link(path, st, target_, error)) return false;
        if (S_ISDIR(st.st_mode)) {
            error = reason(EISDIR);
            return false;
        }
        if (access(path.c_str(), W_OK) != 0) {
            error = reason(errno);
            return false;
        }
        identity_ = identity_of(st);
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) {
            // A device or a FIFO takes the bytes where it is; replacing it
            // by a file would destroy it.
            target_ = path;
            in_place_ = true;
            return true;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "not a regular file, a device or a FIFO";
            return false;
        }
        // Write permission alone does not stop root: a file without any
        // write bit is meant to stay as it is.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            error = "the file is read-only";
            return false;
        }
        mode_ = st.st_mode & 0777;
        keep_owner_ = true;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
    }

    // The temporary: a new, unique name in the target's directory (so that
    // the rename stays on one file system), never an existing file or link.
    const size_t name_max = 255 - 8;  // "." + name + ".XXXXXX"
    const std::string temp = directory_of(target_) + "/." + base_of(target_).substr(0, name_max) + ".XXXXXX";
    if (temp.size() >= sizeof g_temp_path) {
        error = reason(ENAMETOOLONG);
        return false;
    }
    if (g_temp_live != 0) {
        error = "another output is being written";
        return false;
    }
    install_cleanup_handlers();
    signals_blocked blocked;
    std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
    temp_fd_ = mkostemp(g_temp_path, O_CLOEXEC);
    if (temp_fd_ < 0) {
        error = reason(errno);
        return false;
    }
    g_temp_live = 1;
    return true;
}

bool output_file::replaces(const input_file& input) const { return same(identity_, input.identity()); }

bool output_file::commit(const uint8_t* data, size_t size, std::string& error) {
    if (in_place_) {
        const int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = reason(errno);
            return false;
        }
        const bool written = write_fully(fd, data, size, error);
        if (close(fd) != 0 && written) {
            error = reason(errno);
            return false;
        }
        return written;
    }
    if (temp_fd_ < 0) {
        error = "no output prepared";
        return false;
    }
    if (!write_fully(temp_fd_, data, size, error)) {
        discard();
        return false;
    }
    // The replacement keeps the permissions (and, where allowed, the owner)
    // of the file it replaces.
    if (keep_owner_ && geteuid() == 0 && fchown(temp_fd_, uid_, gid_) != 0) {
        // Not fatal: the file is then owned by whoever packed it.
    }
    if (fchmod(temp_fd_, mode_) != 0) {
        error = reason(errno);
        discard();
        return false;
    }
    const int fd = temp_fd_;
    temp_fd_ = -1;
    if (close(fd) != 0) {
        error = reason(errno);
        discard();
        return false;
    }
    signals_blocked blocked;
    if (rename(g_temp_path, target_.c_str()) != 0) {
        error = reason(errno);
        unlink(g_temp_path);
        g_temp_live = 0;
        return false;
    }
    g_temp_live = 0;
    return true;
}

void report_oversized_writes() { signal(SIGXFSZ, SIG_IGN); }

bool write_fully(int fd, const uint8_t* data, size_t size, std::string& error) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (worth_retrying(fd, POLLOUT)) continue;
            error = reason(errno);
            return false;
        }
        if (n == 0) {
            error = reason(EIO);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace tools
