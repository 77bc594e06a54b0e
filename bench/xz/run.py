#!/usr/bin/env python3
"""The second table: the XZ decoder against liblzma's single-call decoder
in process, and their instructions per byte.

    run.py [--build-dir build/host] [--rounds N] [--kinds KIND,...] [--no-callgrind]

(make bench runs it through bench/run_benchmarks.py, on the default build.)

For each payload kind (every kind of make_payload.py unless --kinds names
some; built once into BUILD_DIR/bench/xz/payload, never committed): the
speed mode of xz_bench (the host build of this decoder) and of
xz_bench_image_paths (the decoder as the image builds it, compiled for the
host), each against liblzma in the same process: a warm-up round, then
interleaved rounds, every output compared with the original bytes; MB/s of
output and liblzma's time over ours (above 1: this decoder is ahead). Only
the decoding is timed: the input is in memory and the output area touched
in advance, which is not how users run decoders (the headline table,
bench/xz_tool, times whole processes). Then, after all the timed runs
and several at a time, one decode of each under valgrind
--tool=callgrind, counting only inside the decode call, for the
instructions per output byte (exact on a noisy machine).
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import make_payload  # noqa: E402

BENCHES = ["xz_bench", "xz_bench_image_paths"]


def callgrind_instructions(bench, mode, stream, function):
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", "--toggle-collect=" + function, bench,
         mode, stream], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    match = re.search(r"Collected\s*:\s*([0-9]+)", result.stderr)
    if not match:
        sys.exit("bench/xz/run.py: no callgrind total in:\n" + result.stderr)
    return int(match.group(1)), int(result.stdout.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build", "host"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--kinds", default=",".join(make_payload.KINDS))
    parser.add_argument("--no-callgrind", action="store_true")
    args = parser.parse_args()

    benches = [os.path.join(args.build_dir, "bench", "xz", name) for name in BENCHES]
    for bench in benches:
        if not os.path.exists(bench):
            sys.exit("bench/xz/run.py: %s not built" % bench)
    work = os.path.join(args.build_dir, "bench", "xz", "payload")
    print("In process (input in memory, output area touched first; not the headline): this decoder against "
          "liblzma's single call")
    streams = {}
    for kind in args.kinds.split(","):
        stream = subprocess.run([sys.executable, os.path.join(HERE, "make_payload.py"), work, "--kind", kind],
                                stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
        streams[kind] = stream
        original = stream[:-len(".xz")] + ".bin"
        print("== payload '%s' (%s), %d rounds interleaved after a warm-up, output checked" %
              (kind, stream, args.rounds))
        sys.stdout.flush()
        for bench in benches:
            subprocess.run([bench, "speed", stream, original, str(args.rounds)], check=True)
    if args.no_callgrind:
        return 0

    # Instruction counts do not depend on the load: after the timed runs,
    # several at a time.
    jobs = [(kind, bench, mode, function) for kind in streams
            for bench, mode, function in [(benches[0], "once-kelvo", "*decode_kelvo*"),
                                          (benches[1], "once-kelvo", "*decode_kelvo*"),
                                          (benches[0], "once-liblzma", "*decode_liblzma*")]]
    with concurrent.futures.ThreadPoolExecutor(max(1, min(4, (os.cpu_count() or 2) // 2))) as pool:
        counts = list(pool.map(lambda job: callgrind_instructions(job[1], job[2], streams[job[0]], job[3]), jobs))
    print("\n== Instructions per output byte (callgrind, inside the decode call)")
    print("   %-10s %12s %12s %12s %20s" % ("payload", "host build", "image paths", "liblzma", "host build/liblzma"))
    for i, kind in enumerate(streams):
        (host, size), (image, _), (liblzma, _) = counts[3 * i:3 * i + 3]
        print("   %-10s %12.2f %12.2f %12.2f %20.3f" % (kind, host / size, image / size, liblzma / size, host / liblzma))
    return 0


if __name__ == "__main__":
    sys.exit(main())
