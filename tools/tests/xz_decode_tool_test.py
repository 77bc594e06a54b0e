#!/usr/bin/env python3
"""The xz-decode tool's interface: bytes on standard output and exit 0, or
the decoder's fixed message (exactly, no line ending) on standard error and
exit 1; usage and I/O errors (inputs that are no regular file, too large,
an output that cannot be written) exit 2 with one line. xz (xz-utils)
writes the streams.

    xz_decode_tool_test.py PATH_TO_XZ_DECODE
"""
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

CORRUPT = b"XZ-compressed data is corrupt"
BAD_OPTIONS = b"Input was encoded with settings that are not supported by this XZ decoder"
BAD_FORMAT = b"Input is not in the XZ format (wrong magic bytes)"


def xz(data, *options):
    return subprocess.run(["xz", "--stdout", "--threads=1", *options], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def run(tool, args, stdin=None, stdout=subprocess.PIPE, memory=None, file_size=None):
    """A run under a timeout (a hang fails), optionally with its address
    space limited (proof that an input is refused, not read) or its file
    size."""
    def child():
        if memory is not None:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        if file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
    feed = {"input": stdin} if stdin is None or isinstance(stdin, bytes) else {"stdin": stdin}
    try:
        return subprocess.run([tool, *args], stdout=stdout, stderr=subprocess.PIPE, timeout=60, preexec_fn=child,
                              **feed)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(args, -1, b"", b"timed out")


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
        check("the end of the options", run(tool, ["--limit", str(len(data)), "--", write("-good.xz", good)]), 0, data)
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
        # Standard input that is a file, read from where it stands.
        with open(write("offset.xz", b"skipped" + good), "rb") as f:
            f.seek(7)
            check("standard input from a file", run(tool, ["-"], f), 0, data)
        # A file of /proc states 0 bytes and holds more: what it holds is
        # decoded (here the tool's own command line, no XZ stream).
        if os.path.exists("/proc/self/cmdline"):
            check("a file of /proc", run(tool, ["/proc/self/cmdline"]), 1, b"", BAD_FORMAT)
        # The output area is sized from the Index; one that states too
        # little (its CRC32 no longer matching) still gets the decoder's own
        # verdict.
        lying = bytearray(xz(data[:5000], "--check=crc32"))
        index = len(lying) - 12 - (int.from_bytes(lying[-8:-4], "little") + 1) * 4
        at = index + 2  # past the Indicator and Number of Records: the Unpadded Size
        while lying[at] & 0x80:
            at += 1
        assert lying[at + 1:at + 3] == b"\x88\x27"  # Uncompressed Size 5000
        lying[at + 1] = 0x87  # 4999
        check("an Index that understates", run(tool, ["-"], bytes(lying)), 1, b"", CORRUPT)

        # Byte counts: decimal or 0x hex, a leading 0 is not octal.
        ten = xz(b"0123456789", "--check=crc32")
        check("--limit 010 is ten", run(tool, ["--limit", "010", "-"], ten), 0, b"0123456789")
        check("--limit 0xa", run(tool, ["--limit", "0xa", "-"], ten), 0, b"0123456789")
        check("--limit 9", run(tool, ["--limit", "9", "-"], ten), 1, b"", CORRUPT)
        for text in ["-1", "+10", " 10", "10 ", "", "0x", "1e3", "0x1g", "4294967296"]:
            bad = run(tool, ["--limit", text, "-"], ten)
            if bad.returncode != 2 or b"--limit takes a byte count" not in bad.stderr:
                failures.append("--limit %r: exit %d, %r" % (text, bad.returncode, bad.stderr))

        # Inputs that are no regular file, or too large, are refused before
        # they are read (the FIFO has no writer: opening it would block).
        fifo = os.path.join(tmp, "fifo")
        os.mkfifo(fifo)
        sparse = os.path.join(tmp, "sparse.xz")
        with open(sparse, "wb") as f:
            f.write(good)
            f.truncate(4 << 30)
        refusals = [
            ("missing file", [os.path.join(tmp, "missing.xz")], "cannot open"),
            ("a name with a line break", [os.path.join(tmp, "no\nsuch.xz")], "no\\nsuch.xz: No such"),
            ("a FIFO", [fifo], "not a regular file"),
            ("a directory", [tmp], "Is a directory"),
            ("a sparse file of 4 GiB", [sparse], "4 GiB or more"),
            ("no arguments", [], "usage"),
        ]
        for name, args, message in refusals:
            result = run(tool, args, memory=1 << 30)
            lines = result.stderr.decode(errors="replace").strip().splitlines()
            if result.returncode != 2 or len(lines) != 1 or message not in lines[0] or result.stdout:
                failures.append("%s: exit %d, %r" % (name, result.returncode, result.stderr[:200]))

        # Standard output left non-blocking by whoever passed it, its reader
        # late: the tool waits for room, it does not fail.
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        late = subprocess.Popen([tool, write("good.xz", good)], stdout=writer, stderr=subprocess.PIPE)
        os.close(writer)
        time.sleep(0.2)
        with os.fdopen(reader, "rb") as pipe:
            received = pipe.read()
        complaint = late.stderr.read()
        late.stderr.close()
        check("a non-blocking output read late", subprocess.CompletedProcess([], late.wait(60), received, complaint),
              0, data)

        # An output that cannot be written is an error.
        if os.path.exists("/dev/full"):
            with open("/dev/full", "wb") as full:
                result = run(tool, [write("good.xz", good)], stdout=full)
            if result.returncode != 2 or b"cannot write the output: No space left on device" not in result.stderr:
                failures.append("full output: exit %d, %r" % (result.returncode, result.stderr))
        else:
            print("skipped: full output (no /dev/full)")
        with open(os.path.join(tmp, "limited.out"), "wb") as limited:
            result = run(tool, [write("good.xz", good)], stdout=limited, file_size=4096)
        if result.returncode != 2 or b"cannot write the output: File too large" not in result.stderr:
            failures.append("output beyond the file size limit: exit %d, %r" % (result.returncode, result.stderr))

    for f in failures:
        print("FAIL", f)
    print("xz-decode tool:", "ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
