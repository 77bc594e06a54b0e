#!/usr/bin/env python3
"""The xz-decode tool's interface: the decoded bytes of every stream on
standard output and status 0; or nothing on standard output, one line
"xz-decode: 'FILE': MESSAGE" on standard error (the decoder's fixed
message, what lies where in the file, or the limit) and status 1; usage
and file errors (inputs that are no regular file, an output that cannot be
written) status 2. xz (xz-utils) writes the streams and is the reference
for files of several streams.

    xz_decode_tool_test.py PATH_TO_XZ_DECODE

Ends with status 77 (a skip for CTest) when every case that ran passed
but some could not run here.
"""
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

from support import SKIPPED

CORRUPT = "XZ-compressed data is corrupt"
BAD_OPTIONS = "Input was encoded with settings that are not supported by this XZ decoder"
BAD_FORMAT = "Input is not in the XZ format (wrong magic bytes)"
REFUSED, TROUBLE = 1, 2
MEMORY = 100 << 20  # what refusing a file that is no XZ may cost, at most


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
    skipped = []

    def check(name, result, code, stdout=None, message=None, file="-"):
        """Status `code`; on success `stdout` and nothing on standard error,
        on failure nothing on standard output and the one line for `file`."""
        stderr = b"" if message is None else ("xz-decode: '%s': %s\n" % (file, message)).encode()
        if result.returncode != code or (stdout is not None and result.stdout != stdout) or \
                (code != 0 and result.stdout) or result.stderr != stderr:
            failures.append("%s: exit %d, %d bytes out, stderr %r" %
                            (name, result.returncode, len(result.stdout), result.stderr[:300]))

    with tempfile.TemporaryDirectory() as tmp:
        def write(name, content):
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(content)
            return path

        good = xz(data, "--check=crc32", "--arm", "--lzma2=preset=6")
        path = write("good.xz", good)
        check("file", run(tool, [path]), 0, data)
        check("standard input", run(tool, ["-"], good), 0, data)
        check("the end of the options", run(tool, ["--limit", str(len(data)), "--", write("-good.xz", good)]), 0, data)
        check("check none", run(tool, [write("none.xz", xz(data, "--check=none"))]), 0, data)
        check("empty input", run(tool, ["-"], b""), REFUSED, message=CORRUPT)
        check("truncated", run(tool, ["-"], good[:-1]), REFUSED, message=CORRUPT)
        damaged = bytearray(good)
        damaged[len(damaged) // 2] ^= 0x10
        check("damaged", run(tool, ["-"], bytes(damaged)), REFUSED, message=CORRUPT)
        check("CRC64", run(tool, ["-"], xz(data[:1000], "--check=crc64")), REFUSED, message=BAD_OPTIONS)
        check("x86 filter", run(tool, ["-"], xz(data[:1000], "--x86", "--lzma2")), REFUSED, message=BAD_OPTIONS)
        check("not XZ", run(tool, ["-"], data[:100]), REFUSED, message=BAD_FORMAT)
        check("a name with a line break and a quote", run(tool, [write("it's\nbad.xz", data[:100])]), REFUSED,
              message=BAD_FORMAT, file=os.path.join(tmp, "it\\'s\\nbad.xz"))
        # The output bound: a stream that does not fit fails, saying so; it
        # does not overflow.
        check("does not fit", run(tool, ["--limit", str(len(data) - 1), "-"], good), REFUSED,
              message="the decoded data exceeds the limit of %d bytes (--limit)" % (len(data) - 1))
        check("fits exactly", run(tool, ["--limit", str(len(data)), "-"], good), 0, data)
        # Standard input that is a file, read from where it stands.
        with open(write("offset.xz", b"skipped" + good), "rb") as f:
            f.seek(7)
            check("standard input from a file", run(tool, ["-"], f), 0, data)
        # A file of /proc states 0 bytes and holds more: what it holds is
        # decoded (here the tool's own command line, no XZ stream).
        if os.path.exists("/proc/self/cmdline"):
            check("a file of /proc", run(tool, ["/proc/self/cmdline"]), REFUSED, message=BAD_FORMAT,
                  file="/proc/self/cmdline")
        else:
            skipped.append("a file of /proc")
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
        check("an Index that understates", run(tool, ["-"], bytes(lying)), REFUSED, message=CORRUPT)

        # Files of several streams, with xz as the reference: a file decodes
        # as a whole (every stream, the Stream Padding between and after
        # them) or not at all, never as its first stream alone.
        a, b = xz(b"hello\n", "--check=crc32"), xz(b"world\n", "--check=crc32")
        empty = xz(b"", "--check=crc32")
        lzma_alone = subprocess.run(["xz", "--stdout", "--format=lzma"], input=b"", stdout=subprocess.PIPE,
                                    check=True).stdout
        no_magic = bytearray(empty)
        no_magic[0] ^= 1
        arm = xz(data[:50000], "--check=crc32", "--arm", "--lzma2=preset=6")
        blocks = xz(data, "--check=none", "--block-size=70000")
        after = "after stream 1, neither Stream Padding nor a stream"
        files = [
            # (what, file, xz-decode's message when it fails)
            ("two streams", a + b, None),
            ("an empty stream, then one", empty + a, None),
            ("two empty streams", empty + empty, None),
            ("four bytes of padding after a stream", a + bytes(4), None),
            ("padding between streams", a + bytes(8) + b, None),
            ("padding after an empty stream", empty + bytes(4), None),
            ("padding between empty streams", empty + bytes(4) + empty, None),
            ("streams with the ARM filter, and of many blocks", arm + bytes(12) + blocks + arm, None),
            ("garbage after a stream", a + b"GARBAGE", "%s (7 bytes at offset %d %s)" % (CORRUPT, len(a), after)),
            ("a boot image's size word after the stream", good + b"\x20\xa1\x07\x00",
             "%s (4 bytes at offset %d %s)" % (CORRUPT, len(good), after)),
            ("an LZMA_Alone file after a stream", empty + lzma_alone,
             "%s (%d bytes at offset 32 %s)" % (CORRUPT, len(lzma_alone), after)),
            ("a stream with wrong magic bytes after one", empty + bytes(no_magic),
             "%s (32 bytes at offset 32 %s)" % (CORRUPT, after)),
            ("five bytes of padding between streams", empty + bytes(5) + empty,
             "%s (Stream Padding of 5 bytes at offset 32, not a multiple of four)" % CORRUPT),
            ("five bytes of padding after a stream", empty + bytes(5),
             "%s (Stream Padding of 5 bytes at offset 32, not a multiple of four)" % CORRUPT),
            ("one zero byte after a stream", a + bytes(1),
             "%s (Stream Padding of 1 byte at offset %d, not a multiple of four)" % (CORRUPT, len(a))),
            ("a damaged second stream", a + b[:-5] + bytes([b[-5] ^ 1]) + b[-4:],
             "%s (stream 2, at offset %d)" % (CORRUPT, len(a))),
            ("a cut second stream", a + b[:-1], "%s (stream 2, at offset %d)" % (CORRUPT, len(a))),
            ("padding before the first stream", bytes(4) + a, BAD_FORMAT),
        ]
        for what, content, message in files:
            reference = subprocess.run(["xz", "-dc"], input=content, capture_output=True)
            if (reference.returncode == 0) != (message is None):
                failures.append("%s: xz says %d, %r; the table disagrees" % (what, reference.returncode,
                                                                              reference.stderr))
            check(what, run(tool, ["-"], content), 0 if message is None else REFUSED,
                  reference.stdout if message is None else None, message)
        check("a second stream beyond the limit", run(tool, ["--limit", "8", "-"], a + b), REFUSED,
              message="the decoded data exceeds the limit of 8 bytes (--limit)")

        # Byte counts: decimal or 0x hex, a leading 0 is not octal.
        ten = xz(b"0123456789", "--check=crc32")
        check("--limit 010 is ten", run(tool, ["--limit", "010", "-"], ten), 0, b"0123456789")
        check("--limit 0xa", run(tool, ["--limit", "0xa", "-"], ten), 0, b"0123456789")
        check("--limit 9", run(tool, ["--limit", "9", "-"], ten), REFUSED,
              message="the decoded data exceeds the limit of 9 bytes (--limit)")
        for text in ["-1", "+10", " 10", "10 ", "0x", "1e3", "0x1g", "4294967296"]:
            bad = run(tool, ["--limit", text, "-"], ten)
            if bad.returncode != TROUBLE or b"--limit takes a byte count" not in bad.stderr:
                failures.append("--limit %r: exit %d, %r" % (text, bad.returncode, bad.stderr))

        # Inputs that are no regular file, or too large, are refused before
        # they are read (the FIFO has no writer: opening it would block);
        # one that is no XZ after its first bytes, whatever follows.
        fifo = os.path.join(tmp, "fifo")
        os.mkfifo(fifo)

        def sparse(name, size, start=b""):
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(start)
                f.truncate(size)
            return path

        refusals = [
            ("missing file", [os.path.join(tmp, "missing.xz")], TROUBLE, "cannot read: No such file"),
            ("a name with a line break", [os.path.join(tmp, "no\nsuch.xz")], TROUBLE, "no\\nsuch.xz': cannot read"),
            ("a FIFO", [fifo], TROUBLE, "cannot read: not a regular file"),
            ("a directory", [tmp], TROUBLE, "cannot read: Is a directory"),
            ("a sparse file of 4 GiB", [sparse("sparse.xz", 4 << 30, good)], REFUSED,
             "4 GiB or more: the decoder reads at most 4294967295 bytes"),
            ("3 GB of zeros", [sparse("zeros.xz", 3 << 30)], REFUSED, BAD_FORMAT),
            ("no arguments", [], TROUBLE, "no FILE given (usage: xz-decode"),
            ("an unknown option", ["-x", "-"], TROUBLE, "unknown option '-x'"),
            ("an empty argument", ["--limit", "", "-"], TROUBLE, "argument 2 is empty"),
        ]
        for name, args, code, message in refusals:
            result = run(tool, args, memory=MEMORY)
            lines = result.stderr.decode(errors="replace").splitlines()
            if result.returncode != code or len(lines) != 1 or message not in lines[0] or result.stdout:
                failures.append("%s: exit %d, %r" % (name, result.returncode, result.stderr[:200]))
        with open("/dev/zero", "rb") as zeros:
            check("endless zeros on standard input", run(tool, ["-"], zeros, memory=MEMORY), REFUSED,
                  message=BAD_FORMAT)
        # A pipe is read as it arrives: 2 GB of zeros are refused after the
        # first bytes, the writer stopped by the closed pipe.
        writer = subprocess.Popen(["head", "-c", "2G", "/dev/zero"], stdout=subprocess.PIPE)
        check("2 GB of zeros through a pipe", run(tool, ["-"], writer.stdout, memory=MEMORY), REFUSED,
              message=BAD_FORMAT)
        writer.stdout.close()
        if writer.wait(60) not in (-13, 141):  # SIGPIPE
            failures.append("2 GB of zeros through a pipe: the writer was not stopped (%d)" % writer.returncode)

        # Standard output left non-blocking by whoever passed it, its reader
        # late: the tool waits for room, it does not fail.
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        late = subprocess.Popen([tool, path], stdout=writer, stderr=subprocess.PIPE)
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
                result = run(tool, [path], stdout=full)
            if result.returncode != TROUBLE or \
                    result.stderr != b"xz-decode: cannot write the output: No space left on device\n":
                failures.append("full output: exit %d, %r" % (result.returncode, result.stderr))
        else:
            skipped.append("full output (no /dev/full)")
        with open(os.path.join(tmp, "limited.out"), "wb") as limited:
            result = run(tool, [path], stdout=limited, file_size=4096)
        if result.returncode != TROUBLE or result.stderr != b"xz-decode: cannot write the output: File too large\n":
            failures.append("output beyond the file size limit: exit %d, %r" % (result.returncode, result.stderr))

    for f in failures:
        print("FAIL", f)
    for s in skipped:
        print("skipped:", s)
    print("xz-decode tool:", "ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else SKIPPED if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
