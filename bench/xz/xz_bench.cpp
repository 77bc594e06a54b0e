// Benchmark of the boot image's XZ decoder against its peers on the same
// stream, in the same run: liblzma's single-call decoder
// (lzma_stream_buffer_decode), xz (xz -dc) and 7-Zip (7zz e -so).
//
//   xz_bench speed STREAM [ROUNDS [TINY]]   interleaved timed rounds of all
//                                           four: median MB/s of output and
//                                           each peer's time over ours
//   xz_bench once-kelvo STREAM              one decode with this decoder
//   xz_bench once-liblzma STREAM            one decode with liblzma
//
// The two libraries decode in this process into an output area that is
// touched before the clock starts, and every round's output is compared
// with the first. The two commands run as processes writing to /dev/null;
// their start-up, timed on TINY (a stream of one byte) in the same round,
// is taken off their time.
//
// The "once" modes are for valgrind --tool=callgrind: run.py collects only
// inside the decode call (--toggle-collect) and divides the instructions by
// the output size.
#include <fcntl.h>
#include <lzma.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "image/host_globals.h"
#include "image/layout.h"
#include "xz/xz.h"

namespace {

struct stream_file {
    std::vector<uint8_t> bytes;
};

bool read_file(const char* path, std::vector<uint8_t>* out) {
    FILE* f = fopen(path, "rb");
    if (f == nullptr) return false;
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) out->insert(out->end(), chunk, chunk + n);
    fclose(f);
    return true;
}

// The decoded size, from liblzma's view of the Index (the benchmark's
// output area must hold it whole: the boot decoder writes in place).
uint64_t decoded_size(const std::vector<uint8_t>& in) {
    lzma_stream_flags flags;
    if (in.size() < 12 || lzma_stream_footer_decode(&flags, in.data() + in.size() - 12) != LZMA_OK) return 0;
    const size_t index_size = flags.backward_size;
    if (in.size() < 12 + index_size) return 0;
    lzma_index* index = nullptr;
    uint64_t memlimit = UINT64_MAX;
    size_t pos = 0;
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr, in.data() + in.size() - 12 - index_size, &pos,
                                 index_size) != LZMA_OK) {
        return 0;
    }
    const uint64_t size = lzma_index_uncompressed_size(index);
    lzma_index_end(index, nullptr);
    return size;
}

const char* g_failure = nullptr;
void note_failure(const char* message) { g_failure = message; }

std::vector<uint8_t> g_heap(BOOT_HEAP_SIZE + 8);

// The boot image's decoder, as the start code calls it but with the output
// bound known.
__attribute__((noinline)) bool decode_kelvo(const std::vector<uint8_t>& in, uint8_t* out, uint32_t out_size,
                                            uint32_t* out_len) {
    host_boot_heap_reset(g_heap.data(), BOOT_HEAP_SIZE);
    return xz_decompress_bounded(in.data(), static_cast<uint32_t>(in.size()), out, out_size, out_len,
                                 note_failure) == 0;
}

__attribute__((noinline)) bool decode_liblzma(const std::vector<uint8_t>& in, uint8_t* out, size_t out_size,
                                              size_t* out_len) {
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = 0;
    *out_len = 0;
    return lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.data(), &in_pos, in.size(), out, out_len,
                                     out_size) == LZMA_OK;
}

double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

enum peer { PEER_KELVO, PEER_LIBLZMA, PEER_XZ, PEER_7ZZ, PEERS };
const char* const PEER_NAMES[PEERS] = {"kelvo single call", "liblzma single call", "xz -dc", "7zz e -so"};

extern "C" char** environ;

// Runs the peer's command on `stream`, its output to /dev/null; the wall
// time from start to exit in *seconds.
bool run_command(int peer, const char* stream, double* seconds) {
    char* xz_args[] = {const_cast<char*>("xz"), const_cast<char*>("-dc"), const_cast<char*>("-T1"),
                       const_cast<char*>(stream), nullptr};
    char* sz_args[] = {const_cast<char*>("7zz"), const_cast<char*>("e"), const_cast<char*>("-so"),
                       const_cast<char*>("-bd"), const_cast<char*>(stream), nullptr};
    char** args = peer == PEER_XZ ? xz_args : sz_args;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const double t0 = now_seconds();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    *seconds = now_seconds() - t0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int usage() {
    fprintf(stderr, "usage: xz_bench speed STREAM [ROUNDS [TINY]] | once-kelvo STREAM | once-liblzma STREAM\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const char* mode = argv[1];
    std::vector<uint8_t> in;
    if (!read_file(argv[2], &in)) {
        fprintf(stderr, "xz_bench: cannot read %s\n", argv[2]);
        return 2;
    }
    const uint64_t size = decoded_size(in);
    if (size == 0 || size > 0xFFFFFFFFu) {
        fprintf(stderr, "xz_bench: %s is not a single XZ stream liblzma can size\n", argv[2]);
        return 2;
    }
    std::vector<uint8_t> out(size);
    memset(out.data(), 0xA5, out.size());

    if (strcmp(mode, "once-kelvo") == 0) {
        uint32_t n = 0;
        if (!decode_kelvo(in, out.data(), static_cast<uint32_t>(out.size()), &n) || n != size) {
            fprintf(stderr, "xz_bench: decode failed: %s\n", g_failure != nullptr ? g_failure : "wrong size");
            return 1;
        }
        printf("%llu\n", static_cast<unsigned long long>(size));
        return 0;
    }
    if (strcmp(mode, "once-liblzma") == 0) {
        size_t n = 0;
        if (!decode_liblzma(in, out.data(), out.size(), &n) || n != size) {
            fprintf(stderr, "xz_bench: liblzma decode failed\n");
            return 1;
        }
        printf("%llu\n", static_cast<unsigned long long>(size));
        return 0;
    }
    if (strcmp(mode, "speed") != 0) return usage();

    const int rounds = argc > 3 ? atoi(argv[3]) : 15;
    if (rounds < 1) return usage();
    const char* tiny = argc > 4 ? argv[4] : nullptr;
    std::vector<uint8_t> reference(size);
    bool have_reference = false;
    std::vector<double> times[PEERS];
    std::vector<double> startup[PEERS];
    for (int r = 0; r < rounds; ++r) {
        // A different decoder goes first in every round, so that none
        // always runs with another's leftovers in the caches.
        for (int k = 0; k < PEERS; ++k) {
            const int peer = (k + r) % PEERS;
            double t = 0;
            bool ok;
            if (peer == PEER_KELVO || peer == PEER_LIBLZMA) {
                memset(out.data(), 0xA5, out.size());
                const double t0 = now_seconds();
                uint64_t n;
                if (peer == PEER_KELVO) {
                    uint32_t n32 = 0;
                    ok = decode_kelvo(in, out.data(), static_cast<uint32_t>(out.size()), &n32);
                    n = n32;
                } else {
                    size_t nz = 0;
                    ok = decode_liblzma(in, out.data(), out.size(), &nz);
                    n = nz;
                }
                t = now_seconds() - t0;
                ok = ok && n == size;
                if (ok && !have_reference) {
                    memcpy(reference.data(), out.data(), size);
                    have_reference = true;
                } else if (ok && memcmp(reference.data(), out.data(), size) != 0) {
                    fprintf(stderr, "xz_bench: the decoders' outputs differ\n");
                    return 1;
                }
            } else {
                ok = run_command(peer, argv[2], &t);
                // The command's own start-up, on a stream of one byte.
                double s = 0;
                if (ok && tiny != nullptr) ok = run_command(peer, tiny, &s);
                startup[peer].push_back(s);
            }
            if (!ok) {
                fprintf(stderr, "xz_bench: %s failed on %s\n", PEER_NAMES[peer], argv[2]);
                return 1;
            }
            times[peer].push_back(t);
        }
    }
    const double mb = static_cast<double>(size) / 1e6;
    printf("stream %s: %zu bytes -> %llu bytes (ratio %.2f), %d rounds each, interleaved\n", argv[2], in.size(),
           static_cast<unsigned long long>(size), static_cast<double>(size) / static_cast<double>(in.size()),
           rounds);
    const double ours = median(times[PEER_KELVO]);
    for (int peer = 0; peer < PEERS; ++peer) {
        double t = median(times[peer]);
        if (!startup[peer].empty()) t -= median(startup[peer]);
        printf("%-30s %8.1f MB/s of output (median)", PEER_NAMES[peer], mb / t);
        if (peer != PEER_KELVO) printf(", its time / ours %.2f", t / ours);
        printf("\n");
    }
    return 0;
}
