#!/usr/bin/env python3
"""xz-decode against xz-utils, as users run them: wall time of
`xz-decode FILE > /dev/null` and `xz -dc -T1 FILE > /dev/null`, the two
interleaved round by round (the order alternating), on every payload kind
of bench/xz/make_payload.py (its KINDS) and on 20 MB of random bytes
packed the same way. Prints the median and fastest time of each, their
ratio and the page faults of one run; no thresholds.

    run.py [--build-dir build/host] [--bin-dir build/bin] [--rounds N] [--kinds a,b,...]

(make bench runs it through bench/run_benchmarks.py, on the default build.)
"""
import argparse
import hashlib
import os
import random
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PAYLOADS = os.path.join(os.path.dirname(HERE), "xz")
sys.path.insert(0, PAYLOADS)
from make_payload import KINDS  # noqa: E402

RANDOM_SIZE = 20_000_000


def random_payload(work):
    """20 MB of random bytes, compressed as the image's payload is."""
    raw, packed = os.path.join(work, "random.bin"), os.path.join(work, "random.xz")
    if not (os.path.exists(raw) and os.path.getsize(raw) == RANDOM_SIZE and os.path.exists(packed)):
        os.makedirs(work, exist_ok=True)
        with open(raw, "wb") as f:
            f.write(random.Random(20).randbytes(RANDOM_SIZE))
        with open(packed, "wb") as f:
            subprocess.run(["xz", "--check=crc32", "--arm", "--lzma2=preset=9e", "--stdout", "--threads=1", raw],
                           stdout=f, check=True)
    return packed


def timed(command):
    """Wall seconds and minor page faults of one run, output discarded."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_minflt
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    seconds = time.perf_counter() - start
    return seconds, resource.getrusage(resource.RUSAGE_CHILDREN).ru_minflt - before


def digest(command):
    return hashlib.sha256(subprocess.run(command, stdout=subprocess.PIPE, check=True).stdout).hexdigest()


def compare(name, stream, decoder, rounds):
    raw = stream[:-3] + ".bin"
    ours, theirs = [decoder, stream], ["xz", "-dc", "-T1", stream]
    if digest(ours) != digest(theirs):
        sys.exit("bench/xz_tool/run.py: xz-decode and xz disagree on %s" % stream)
    times = {"xz-decode": [], "xz": []}
    faults = {}
    for r in range(rounds):
        order = [("xz-decode", ours), ("xz", theirs)]
        if r % 2:
            order.reverse()
        for who, command in order:
            seconds, minflt = timed(command)
            times[who].append(seconds)
            faults.setdefault(who, minflt)
    mine, xz = statistics.median(times["xz-decode"]), statistics.median(times["xz"])
    print("== xz-decode vs xz -dc -T1, payload '%s' (%.1f MB in, %.1f MB out), %d rounds interleaved" %
          (name, os.path.getsize(stream) / 1e6, os.path.getsize(raw) / 1e6 if os.path.exists(raw) else 0, rounds))
    print("   xz-decode: median %.1f ms, fastest %.1f ms, %d page faults" %
          (mine * 1e3, min(times["xz-decode"]) * 1e3, faults["xz-decode"]))
    print("   xz:        median %.1f ms, fastest %.1f ms, %d page faults" %
          (xz * 1e3, min(times["xz"]) * 1e3, faults["xz"]))
    print("   xz-decode %s: xz takes %.2f times as long" % ("ahead" if mine < xz else "behind", xz / mine))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build", "host"))
    parser.add_argument("--bin-dir", default=os.path.join(SOURCE, "build", "bin"))
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--kinds", default=",".join(KINDS))
    args = parser.parse_args()

    decoder = os.path.join(args.bin_dir, "xz-decode")
    if not os.path.exists(decoder):
        sys.exit("bench/xz_tool/run.py: %s not built" % decoder)
    # The same payload files as the decoder benchmark (built once, reused).
    work = os.path.join(args.build_dir, "bench", "xz", "payload")
    kinds = [k for k in args.kinds.split(",") if k]
    for kind in kinds:
        stream = subprocess.run([sys.executable, os.path.join(PAYLOADS, "make_payload.py"), work, "--kind", kind],
                                stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
        compare(kind, stream, decoder, args.rounds)
    if "random" not in kinds:
        compare("random (20 MB)", random_payload(os.path.join(args.build_dir, "bench", "xz_tool")), decoder,
                args.rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
