#!/usr/bin/env python3
"""The xz-decode tool's interface: bytes on standard output and exit 0, or
the decoder's fixed message (exactly, no line ending) on standard error and
exit 1; xz (xz-utils) writes the streams.

    xz_decode_tool_test.py PATH_TO_XZ_DECODE
"""
import os
import random
import subprocess
import sys
import tempfile

CORRUPT = b"XZ-compressed data is corrupt"
BAD_OPTIONS = b"Input was encoded with settings that are not supported by this XZ decoder"
BAD_FORMAT = b"Input is not in the XZ format (wrong magic bytes)"


def xz(data, *options):
    return subprocess.run(["xz", "--stdout", "--threads=1", *options], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def run(tool, args, stdin=None):
    return subprocess.run([tool, *args], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


def main():
    tool = sys.argv[1]
    rng = random.Random(7)
    data = bytes(rng.choice(b"mov r0, r1\nbl func\n\x00\x00\x00\xeb") for _ in range(300000))
    failures = []

    def check(name, result, code, stdout=None, stderr=b""):
        if result.returncode != code or (stdout is not None and result.stdout != stdout) or result.stderr != stderr:
            failures.append("%s: exit %d, %d bytes out, stderr %r" %
                            (name, result.returncode, len(result.stdout), result.stderr[:200]))

    with tempfile.TemporaryDirectory() as tmp:
        def write(name, content):
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(content)
            return path

        good = xz(data, "--check=crc32", "--arm", "--lzma2=preset=6")
        check("file", run(tool, [write("good.xz", good)]), 0, data)
        check("standard input", run(tool, ["-"], good), 0, data)
        check("check none", run(tool, [write("none.xz", xz(data, "--check=none"))]), 0, data)
        check("trailing size word", run(tool, [write("tail.xz", good + b"\x20\xa1\x07\x00")]), 0, data)
        check("empty input", run(tool, ["-"], b""), 1, b"", CORRUPT)
        check("truncated", run(tool, ["-"], good[:-1]), 1, b"", CORRUPT)
        damaged = bytearray(good)
        damaged[len(damaged) // 2] ^= 0x10
        check("damaged", run(tool, ["-"], bytes(damaged)), 1, b"", CORRUPT)
        check("CRC64", run(tool, ["-"], xz(data[:1000], "--check=crc64")), 1, b"", BAD_OPTIONS)
        check("x86 filter", run(tool, ["-"], xz(data[:1000], "--x86", "--lzma2")), 1, b"", BAD_OPTIONS)
        check("not XZ", run(tool, ["-"], data[:100]), 1, b"", BAD_FORMAT)
        # The output bound: a stream that does not fit fails, it does not
        # overflow.
        check("does not fit", run(tool, ["--limit", str(len(data) - 1), "-"], good), 1, b"", CORRUPT)
        check("fits exactly", run(tool, ["--limit", str(len(data)), "-"], good), 0, data)
        missing = run(tool, [os.path.join(tmp, "missing.xz")])
        if missing.returncode != 2:
            failures.append("missing file: exit %d" % missing.returncode)
        if run(tool, []).returncode != 2:
            failures.append("no arguments: not a usage error")

    for f in failures:
        print("FAIL", f)
    print("xz-decode tool:", "ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
