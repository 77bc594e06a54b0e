#!/usr/bin/env python3
"""Runs the XZ decoder benchmark and prints its figures.

    run.py [--build-dir build/host] [--rounds N] [--kinds KIND,...] [--no-callgrind]

(make bench runs it through bench/run_benchmarks.py, on the default build.)

For each payload kind (every kind of make_payload.py unless --kinds names
some; built once into BUILD_DIR/bench/xz/payload, never committed): the
timed mode of xz_bench (this decoder, liblzma's single-call decoder, xz and
7zz, interleaved: MB/s of output and each peer's time over ours; above 1
means this decoder is ahead), then one decode of this decoder and liblzma
under valgrind --tool=callgrind, counting only inside the decode call, for
the instructions per output byte (exact on a noisy machine).
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import make_payload  # noqa: E402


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
    parser.add_argument("--kinds", default=",".join(make_payload.KINDS))
    parser.add_argument("--no-callgrind", action="store_true")
    args = parser.parse_args()

    bench = os.path.join(args.build_dir, "bench", "xz", "xz_bench")
    if not os.path.exists(bench):
        sys.exit("bench/xz/run.py: %s not built" % bench)
    work = os.path.join(args.build_dir, "bench", "xz", "payload")
    # One byte, for the commands' start-up.
    os.makedirs(work, exist_ok=True)
    tiny = os.path.join(work, "tiny.xz")
    with open(tiny, "wb") as f:
        f.write(subprocess.run(["xz"] + make_payload.PAYLOAD_OPTIONS + ["--stdout"], input=b"K",
                               stdout=subprocess.PIPE, check=True).stdout)
    for kind in args.kinds.split(","):
        stream = subprocess.run([sys.executable, os.path.join(HERE, "make_payload.py"), work, "--kind", kind],
                                stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
        print("== XZ decoder, payload '%s' (%s)" % (kind, stream))
        sys.stdout.flush()
        subprocess.run([bench, "speed", stream, str(args.rounds), tiny], check=True)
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
