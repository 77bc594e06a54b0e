// The in-process benchmark: the boot image's XZ decoder against liblzma's
// single-call decoder (lzma_stream_buffer_decode) on the same stream, both
// called in this process with the input already in memory and the output
// area touched in advance, so that only the decoding is timed. (The
// headline figures, whole processes as users run them, are
// bench/xz_tool's.)
//
//   xz_bench speed STREAM ORIGINAL [ROUNDS]   a warm-up round, then ROUNDS
//                                             interleaved timed rounds of
//                                             both: median MB/s of output
//                                             and liblzma's time over ours
//   xz_bench once-kelvo STREAM                one decode with this decoder
//   xz_bench once-liblzma STREAM              one decode with liblzma
//
// Every decode of the speed mode is compared with ORIGINAL, the bytes the
// stream was made from.
//
// The "once" modes are for valgrind --tool=callgrind: run.py collects only
// inside the decode call (--toggle-collect) and divides the instructions by
// the output size.
#include <lzma.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "image/host_globals.h"
#include "image/layout.h"
#include "xz/xz.h"

namespace {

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

// XZ_BENCH_BUILD names the decoder build this program links (the host's,
// or the image's paths compiled for the host).
enum peer { PEER_KELVO, PEER_LIBLZMA, PEERS };
const char* const PEER_NAMES[PEERS] = {"kelvo, " XZ_BENCH_BUILD, "liblzma single call"};

// One decode by `peer` into `out`, which it first fills with a pattern;
// false when the decoder fails or writes other than `original`.
bool decode_checked(int peer, const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                    const std::vector<uint8_t>& original, double* seconds) {
    memset(out.data(), 0xA5, out.size());
    const double t0 = now_seconds();
    bool ok;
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
    *seconds = now_seconds() - t0;
    return ok && n == original.size() && memcmp(out.data(), original.data(), n) == 0;
}

int usage() {
    fprintf(stderr, "usage: xz_bench speed STREAM ORIGINAL [ROUNDS] | once-kelvo STREAM | once-liblzma STREAM\n");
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

    if (argc < 4) return usage();
    std::vector<uint8_t> original;
    if (!read_file(argv[3], &original) || original.size() != size) {
        fprintf(stderr, "xz_bench: %s is not what %s decodes to\n", argv[3], argv[2]);
        return 2;
    }
    const int rounds = argc > 4 ? atoi(argv[4]) : 15;
    if (rounds < 1) return usage();
    std::vector<double> times[PEERS];
    for (int r = 0; r <= rounds; ++r) {  // round 0 warms up
        // A different decoder goes first in every round, so that none
        // always runs with the other's leftovers in the caches.
        for (int k = 0; k < PEERS; ++k) {
            const int peer = (k + r) % PEERS;
            double t = 0;
            if (!decode_checked(peer, in, out, original, &t)) {
                fprintf(stderr, "xz_bench: %s does not decode %s to %s\n", PEER_NAMES[peer], argv[2], argv[3]);
                return 1;
            }
            if (r > 0) times[peer].push_back(t);
        }
    }
    const double mb = static_cast<double>(size) / 1e6;
    const double ours = median(times[PEER_KELVO]);
    for (int peer = 0; peer < PEERS; ++peer) {
        const double t = median(times[peer]);
        printf("   %-28s %8.1f MB/s of output (median)", PEER_NAMES[peer], mb / t);
        if (peer != PEER_KELVO) printf(", its time / ours %.2f", t / ours);
        printf("\n");
    }
    return 0;
}
