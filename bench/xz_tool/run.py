#!/usr/bin/env python3
"""The headline benchmark: every decoder as a user runs it, a whole process
reading the payload's file and writing to /dev/null, timed alike from
start to exit.

    run.py [--build-dir build/host] [--bin-dir build/bin] [--rounds N] [--kinds a,b,...]

(make bench runs it through bench/run_benchmarks.py, on the default build.)

Contenders, on the same file of every payload kind of
bench/xz/make_payload.py (its KINDS):
  xz-decode, host build   this decoder's tool as the host builds it (word
                          copies, literal and tree bits by selection, the
                          host's CRC-32)
  xz-decode, image paths  the same tool on the decoder as the image builds
                          it (byte copies, a branch on every bit, the table
                          CRC-32), compiled for the host
  xz -dc -T1, 7zz e -so   xz-utils and 7-Zip
  liblzma single call     a small program around lzma_stream_buffer_decode
                          (lzma_single_call.cpp)

Every contender first decodes each payload once into a pipe, outside the
timed rounds; its output's SHA-256 must equal the original bytes' and its
exit status be 0. Then one warm-up round and ROUNDS timed rounds (more, up
to four times as many, where the rounds are short), each contender once a
round and the order turning from round to round; every timed run must
exit 0. Printed: each contender's median wall time, MB/s of output, CPU
time and peak memory, and each one's median time over ours (above 1: ours
is ahead), then all payloads' ratios in one table. No thresholds.
"""
import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PAYLOADS = os.path.join(os.path.dirname(HERE), "xz")
sys.path.insert(0, PAYLOADS)
from make_payload import KINDS  # noqa: E402

OURS = "xz-decode, host build"
ROUND_BUDGET_SECONDS = 6  # what the rounds of a small payload may take together


def contenders(bin_dir, build_dir):
    """(name, command before the file's path) of each decoder, ours first."""
    tools = os.path.join(build_dir, "bench", "xz_tool")
    return [
        (OURS, [os.path.join(bin_dir, "xz-decode")]),
        ("xz-decode, image paths", [os.path.join(tools, "xz-decode-image-paths")]),
        ("xz -dc -T1", ["xz", "-dc", "-T1"]),
        ("7zz e -so", ["7zz", "e", "-so", "-bd"]),
        ("liblzma single call", [os.path.join(tools, "lzma-single-call")]),
    ]


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def checked(name, command, stream, expected):
    """Decodes once into a pipe; fails unless the output is the original."""
    h = hashlib.sha256()
    with tempfile.TemporaryFile() as errors:
        with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors) as p:
            for chunk in iter(lambda: p.stdout.read(1 << 20), b""):
                h.update(chunk)
        errors.seek(0)
        message = errors.read().decode(errors="replace")
    if p.returncode != 0:
        sys.exit("bench/xz_tool/run.py: %s exits %d on %s: %s" % (name, p.returncode, stream, message))
    if h.hexdigest() != expected:
        sys.exit("bench/xz_tool/run.py: %s's output of %s is not the original" % (name, stream))


def timed(timer, command):
    """Wall seconds, CPU seconds and peak memory (KiB) of one run from
    start to exit, its output to /dev/null (time_process.cpp)."""
    line = subprocess.run([timer] + command, stdout=subprocess.PIPE, text=True, check=True).stdout.split()
    seconds, cpu_seconds, peak, status = float(line[0]), float(line[1]), int(line[2]), int(line[3])
    if status != 0:
        sys.exit("bench/xz_tool/run.py: %s exits %d in a timed round" % (" ".join(command), status))
    return seconds, cpu_seconds, peak


def measure(kind, stream, decoders, timer, rounds, floor):
    """Prints one payload's figures; returns {name: median wall seconds}."""
    raw = stream[:-len(".xz")] + ".bin"
    expected = file_digest(raw)
    out_size, in_size = os.path.getsize(raw), os.path.getsize(stream)
    for name, command in decoders:
        checked(name, command + [stream], stream, expected)
    wall = {name: [] for name, _ in decoders}
    cpu = {name: [] for name, _ in decoders}
    peak = {name: 0 for name, _ in decoders}
    r = 0
    while r <= rounds:  # round 0 warms up
        round_seconds = 0
        for k in range(len(decoders)):
            name, command = decoders[(k + r) % len(decoders)]
            seconds, cpu_seconds, rss = timed(timer, command + [stream])
            round_seconds += seconds
            if r > 0:
                wall[name].append(seconds)
                cpu[name].append(cpu_seconds)
                peak[name] = max(peak[name], rss)
        if r == 0:
            # Small payloads get more rounds (up to four times as many):
            # their runs are short, and noise weighs more on them.
            rounds = max(rounds, min(4 * rounds, int(ROUND_BUDGET_SECONDS / round_seconds)))
        r += 1
    medians = {name: statistics.median(times) for name, times in wall.items()}
    print("== payload '%s': %.2f MB -> %.2f MB (%.2f:1), output checked, %d rounds interleaved after a warm-up" %
          (kind, in_size / 1e6, out_size / 1e6, out_size / in_size, len(wall[OURS])))
    print("   %-22s %10s %10s %10s %9s %10s" % ("", "median ms", "MB/s", "cpu ms", "peak MiB", "time/ours"))
    for name, _ in decoders:
        t = medians[name]
        print("   %-22s %10.1f %10.1f %10.1f %9.1f %10.2f" % (
            name, t * 1e3, out_size / 1e6 / t, statistics.median(cpu[name]) * 1e3, peak[name] / 1024,
            t / medians[OURS]))
    print("   (peak memory of a single call: input + output = %.1f MiB, above a process's own %.1f MiB)" %
          ((in_size + out_size) / 2**20, floor / 1024))
    sys.stdout.flush()
    return medians


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build", "host"))
    parser.add_argument("--bin-dir", default=os.path.join(SOURCE, "build", "bin"))
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--kinds", default=",".join(KINDS))
    args = parser.parse_args()

    decoders = contenders(args.bin_dir, args.build_dir)
    timer = os.path.join(args.build_dir, "bench", "xz_tool", "time-process")
    for command in [[timer]] + [command for _, command in decoders]:
        if os.sep in command[0] and not os.path.exists(command[0]):
            sys.exit("bench/xz_tool/run.py: %s not built" % command[0])
    # The same payload files as the in-process benchmark (built once, reused).
    work = os.path.join(args.build_dir, "bench", "xz", "payload")
    kinds = [k for k in args.kinds.split(",") if k]
    print("Whole processes, output to /dev/null: median wall time; time/ours is each one's time over that of "
          "xz-decode's host build (above 1: it is ahead)")
    floor = timed(timer, ["true"])[2]  # the peak memory of a process that does nothing
    table = {}
    for kind in kinds:
        stream = subprocess.run([sys.executable, os.path.join(PAYLOADS, "make_payload.py"), work, "--kind", kind],
                                stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
        table[kind] = measure(kind, stream, decoders, timer, args.rounds, floor)

    peers = [name for name, _ in decoders if name != OURS]
    print("\n== Headline: each decoder's median time over that of xz-decode's host build, whole processes "
          "(above 1: xz-decode ahead)")
    print("   %-10s" % "payload" + "".join(" %22s" % name for name in peers))
    for kind, medians in table.items():
        print("   %-10s" % kind + "".join(" %22.2f" % (medians[name] / medians[OURS]) for name in peers))
    return 0


if __name__ == "__main__":
    sys.exit(main())
