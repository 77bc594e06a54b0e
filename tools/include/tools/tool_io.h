// File handling shared by the host tools (pack-image, image-info,
// xz-decode), so that each behaves as the standard command-line tools do:
//
// - an input is looked at before it is opened, and opened without blocking:
//   anything but a regular file (or standard input, where a tool takes "-")
//   is refused, so a FIFO or a device never stalls a tool;
// - a regular file's stated size is checked against the tool's bound
//   before a byte is read; a tool may read the first bytes and decide on
//   them before it reads the rest, which comes as it arrives; no input is
//   read beyond one byte past the bound;
// - an output file is written under a unique temporary name beside its
//   target and renamed into place once complete; the temporary is removed
//   on every failure and on every signal that would end the tool. An
//   existing device or FIFO is written in place, a directory refused, a
//   read-only file refused, a symbolic link to an existing file written
//   through to it, a dangling one refused. Links are followed by the
//   kernel, under its own rules (fs.protected_symlinks among them).
//
// Every failure comes back as a one-line reason (strerror's words where
// the system gave one); the tools report it (command_line.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tools {

// Memory for a whole input, uninitialised (no first touch before the read
// fills it), growable. Large buffers ask for huge pages.
class byte_buffer {
public:
    byte_buffer() = default;
    ~byte_buffer();
    byte_buffer(const byte_buffer&) = delete;
    byte_buffer& operator=(const byte_buffer&) = delete;

    const uint8_t* data() const { return data_; }
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return mapped_; }

    // Makes room for `capacity` bytes, keeping the first size() ones.
    [[nodiscard]] bool reserve(size_t capacity);
    void set_size(size_t size) { size_ = size; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
};

// Which file a name or a descriptor stands for.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

// An input opened for reading.
class input_file {
public:
    input_file() = default;
    ~input_file();
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    // Opens `path`, or standard input for "-" when `allow_stdin`. Refuses
    // anything that is not a regular file, except that standard input may
    // be a pipe or a terminal.
    [[nodiscard]] bool open(const std::string& path, bool allow_stdin, std::string& error);

    // True for a regular file, whose size() is then the number of bytes
    // left to read that it states (a file of /proc states 0 and holds more).
    bool size_known() const { return size_known_; }
    uint64_t size() const { return size_; }
    const file_identity& identity() const { return identity_; }

    // Reads on into `out` until it holds `wanted` bytes or the input ends
    // (what is there then is all there is).
    [[nodiscard]] bool read_up_to(uint64_t wanted, byte_buffer& out, std::string& error);

    // Reads the rest, to its end, into `out`. More than `max_size` bytes in
    // all is refused (from the stated size, before reading, for a regular
    // file; after max_size + 1 bytes otherwise), with `too_large` set.
    [[nodiscard]] bool read_all(uint64_t max_size, byte_buffer& out, bool& too_large, std::string& error);

private:
    int fd_ = -1;
    bool owned_ = false;
    bool size_known_ = false;
    bool ended_ = false;
    uint64_t size_ = 0;
    file_identity identity_;
};

// An output file, replaced only once its new contents are complete.
class output_file {
public:
    output_file() = default;
    ~output_file();  // removes an unfinished temporary
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Checks that `path` can be written and, unless it is a device or a
    // FIFO, creates the temporary beside its target. Call before the work
    // that produces the contents, so that a refusal costs nothing.
    [[nodiscard]] bool prepare(const std::string& path, std::string& error);

    // Whether the output would replace `input`'s file (the same file, by
    // any name or link).
    bool replaces(const input_file& input) const;

    // Writes `data` and moves it into place.
    [[nodiscard]] bool commit(const uint8_t* data, size_t size, std::string& error);

private:
    void discard();

    std::string target_;  // what is finally written: the path, or a link's target
    file_identity identity_;  // the existing file, if any
    bool in_place_ = false;
    int temp_fd_ = -1;
    mode_t mode_ = 0;
    bool keep_owner_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// Makes a write beyond the file size limit (RLIMIT_FSIZE) fail with EFBIG,
// reported like any other write error, instead of killing the tool with
// SIGXFSZ. Every tool calls it before it writes; output_file does too.
void report_oversized_writes();

// Writes all of `data` to `fd`, retrying after interruptions and waiting
// while a non-blocking descriptor has no room.
[[nodiscard]] bool write_fully(int fd, const uint8_t* data, size_t size, std::string& error);

}  // namespace tools
