// File handling shared by the host tools (pack-image, image-info,
// xz-decode), so that each behaves as the standard command-line tools do:
//
// - an input is looked at before it is opened, and opened without blocking:
//   anything but a regular file (or standard input, where a tool takes "-")
//   is refused, so a FIFO or a device never stalls a tool;
// - a regular file's stated size is checked against the tool's bound
//   before a byte is read; every input is read to its end, but never
//   beyond one byte past that bound;
// - an output file is written under a unique temporary name beside its
//   target and renamed into place once complete; the temporary is removed
//   on every failure and on SIGINT, SIGTERM, SIGHUP or SIGQUIT. An existing device or
//   FIFO is written in place, a directory refused, a read-only file
//   refused, a symbolic link written through to its target.
//
// Every failure comes back as a one-line reason (strerror's words where
// the system gave one); the tools add their own prefix and print names
// through printable().
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tools {

// Memory for a whole input, uninitialised (no first touch before the read
// fills it), growable for standard input. Large buffers ask for huge pages.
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

    // Reads all of it, to its end, into `out`. More than `max_size` bytes is
    // refused (from the stated size, before reading, for a regular file;
    // after max_size + 1 bytes otherwise), with `too_large` set.
    [[nodiscard]] bool read_all(uint64_t max_size, byte_buffer& out, bool& too_large, std::string& error);

private:
    int fd_ = -1;
    bool owned_ = false;
    bool size_known_ = false;
    uint64_t size_ = 0;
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

    // Writes `data` and moves it into place.
    [[nodiscard]] bool commit(const uint8_t* data, size_t size, std::string& error);

private:
    void discard();

    std::string target_;  // what is finally written: the path, or a link's target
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

// `text` made one line of a message: line breaks and other control
// characters (from file names, or names in a file) and backslashes
// escaped, as \n, \t, \r, \\ or \xHH.
std::string printable(const std::string& text);

// A byte count on the command line: decimal digits, or "0x" and hex
// digits; no sign, no spaces, no octal (a leading 0 is decimal), at most
// 0xffffffff.
[[nodiscard]] bool parse_byte_count(const char* text, uint32_t& value);

}  // namespace tools
