// lzma-single-call FILE: the peer that the whole-process benchmark sets
// beside xz-decode, written as a user of liblzma would write it: the file
// read in one go, the output area sized from the stream's Index, one call
// of liblzma's single-call decoder (lzma_stream_buffer_decode), the output
// written to standard output. Exit 0 on success, 1 when the stream does
// not decode, 2 for usage and I/O errors.
#include <fcntl.h>
#include <lzma.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool read_file(const char* path, uint8_t** data, size_t* size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    *size = static_cast<size_t>(st.st_size);
    *data = static_cast<uint8_t*>(malloc(*size + 1));
    size_t filled = 0;
    while (*data != nullptr && filled < *size) {
        const ssize_t n = read(fd, *data + filled, *size - filled);
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    close(fd);
    return *data != nullptr && filled == *size;
}

// The decompressed size that the Index at the end of the stream states.
bool indexed_size(const uint8_t* in, size_t size, uint64_t* total) {
    lzma_stream_flags flags;
    if (size < 12 || lzma_stream_footer_decode(&flags, in + size - 12) != LZMA_OK) return false;
    if (size < 12 + flags.backward_size) return false;
    lzma_index* index = nullptr;
    uint64_t memlimit = UINT64_MAX;
    size_t pos = 0;
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr, in + size - 12 - flags.backward_size, &pos,
                                 flags.backward_size) != LZMA_OK) {
        return false;
    }
    *total = lzma_index_uncompressed_size(index);
    lzma_index_end(index, nullptr);
    return true;
}

bool write_all(const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: lzma-single-call FILE\n");
        return 2;
    }
    uint8_t* in = nullptr;
    size_t in_size = 0;
    if (!read_file(argv[1], &in, &in_size)) {
        fprintf(stderr, "lzma-single-call: cannot read %s\n", argv[1]);
        return 2;
    }
    uint64_t out_size = 0;
    if (!indexed_size(in, in_size, &out_size) || out_size > SIZE_MAX - 1) {
        fprintf(stderr, "lzma-single-call: %s has no Index to size the output from\n", argv[1]);
        return 1;
    }
    uint8_t* out = static_cast<uint8_t*>(malloc(static_cast<size_t>(out_size) + 1));
    if (out == nullptr) {
        fprintf(stderr, "lzma-single-call: out of memory\n");
        return 2;
    }
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = 0;
    size_t out_pos = 0;
    const lzma_ret ret =
        lzma_stream_buffer_decode(&memlimit, 0, nullptr, in, &in_pos, in_size, out, &out_pos, out_size + 1);
    if (ret != LZMA_OK) {
        fprintf(stderr, "lzma-single-call: decoding failed (liblzma code %d)\n", static_cast<int>(ret));
        return 1;
    }
    if (!write_all(out, out_pos)) {
        fprintf(stderr, "lzma-single-call: cannot write the output\n");
        return 2;
    }
    return 0;
}
