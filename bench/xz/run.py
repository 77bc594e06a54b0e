#!/usr/bin/env python3
"""Runs the XZ decoder benchmark and prints its figures.

    run.py [--build-dir build/host] [--rounds N] [--kinds objects,code,uboot] [--no-callgrind]

(make bench runs it through bench/run_benchmarks.py, on the default build.)

For each payload kind (see make_payload.py; built once into
BUILD_DIR/bench/xz/payload, never committed): the timed mode of xz_bench
(this decoder and liblzma's single-call decoder, interleaved, MB/s of
output and their ratio), then one decode of each under
valgrind --tool=callgrind, counting only inside the decode call, for the
instructions per output byte (exact on a noisy machine).
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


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
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--kinds", default="objects,code,uboot")
    parser.add_argument("--no-callgrind", action="store_true")
    args = parser.parse_args()

    bench = os.path.join(args.build_dir, "bench", "xz", "xz_bench")
    if not os.path.exists(bench):
        sys.exit("bench/xz/run.py: %s not built" % bench)
    work = os.path.join(args.build_dir, "bench", "xz", "payload")
    for kind in args.kinds.split(","):
        stream = subprocess.run([sys.executable, os.path.join(HERE, "make_payload.py"), work, "--kind", kind],
                                stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
        print("== XZ decoder, payload '%s' (%s)" % (kind, stream))
        sys.stdout.flush()
        subprocess.run([bench, "speed", stream, str(args.rounds)], check=True)
        if args.no_callgrind:
            continue
        kelvo, size = callgrind_instructions(bench, "once-kelvo", stream, "*decode_kelvo*")
        liblzma, _ = callgrind_instructions(bench, "once-liblzma", stream, "*decode_liblzma*")
        print("instructions per output byte (callgrind): kelvo %.1f, liblzma %.1f, ratio %.3f" %
              (kelvo / size, liblzma / size, kelvo / liblzma))
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
