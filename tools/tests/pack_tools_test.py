"""pack-image and image-info as users run them: layouts for kernels of many
sizes, the refusals, the rule image-info names for each kind of broken
image, what happens to outputs and inputs that are not plain files, and
the signals that end a packing run.

Tests run as root here but users are not root: every device is a node the
test makes itself, or where it may not, the system's own /dev/null,
/dev/zero or /dev/full; nothing else outside the test's own directory is
touched. A case that cannot run here is skipped, and the script then ends
with status 77 (a skip for CTest)."""

import os
import random
import resource
import signal
import stat
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

from support import Elf, main

BIN = os.environ["KELVO_BIN_DIR"]
PACK = os.path.join(BIN, "pack-image")
INFO = os.path.join(BIN, "image-info")
BOOT_STUB = os.path.join(os.environ.get("KELVO_ARM_BUILD_DIR", ""), "image", "boot.stub.elf")
ROOM = 33_533_952  # the UEFI kernel window from kernel_address on
LARGEST_IMAGE = 34_597_374  # IMAGE_FILE_SIZE_MAX (image/layout.h)
NOBODY = 65534
# Statuses: the input refused, and usage or file trouble.
REFUSED, TROUBLE = 1, 2


def run(*args, limits=(), stdout=None, cwd=None):
    """Runs a tool under a timeout (a hang fails the test), with resource
    limits (resource.RLIMIT_*, bytes) applied in the child."""
    def child():
        for which, value in limits:
            resource.setrlimit(which, (value, value))
    return subprocess.run(list(args), stdout=stdout if stdout is not None else subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=120, preexec_fn=child, cwd=cwd)


SYSTEM_DEVICES = {(1, 3): "/dev/null", (1, 5): "/dev/zero", (1, 7): "/dev/full"}


def make_device(path, major, minor):
    """A character device node of the test's own at `path`, or where the
    test may not make one (not root, or a container without the right) the
    system's node of the same number; a skip when there is none."""
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(major, minor))
        return path
    except OSError as e:
        system = SYSTEM_DEVICES.get((major, minor))
        if system is None or not os.path.exists(system):
            raise unittest.SkipTest("cannot make a device node here: %s" % e)
        return system


def as_nobody(*command):
    """Runs a command as the unprivileged user nobody (setpriv, as root)."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("not root: cannot act as another user")
    subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", *command], check=True)


def leftovers(directory):
    """Hidden names in a test directory: temporaries a tool left behind."""
    return sorted(n for n in os.listdir(directory) if n.startswith("."))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def payload_of(data):
    """The XZ stream of an image, from its link_address_table."""
    base_of_data = struct.unpack_from("<I", data, 0x58 + 24)[0]
    start, end = struct.unpack_from("<I", data, base_of_data + 8)[0], struct.unpack_from("<I", data, base_of_data)[0]
    return data[start:end - 4]


def other_settings(stream):
    """The image's XZ stream made one of the same length with other
    settings: no check, LZMA2 alone (a 16-byte Block Header makes up for the
    4-byte Check it no longer has), the same compressed data."""
    crc = lambda b: struct.pack("<I", zlib.crc32(b))
    flags = b"\x00\x00"
    block = bytes([16 // 4 - 1, 0x00, 0x21, 0x01, stream[12 + 6]]) + bytes(7)
    backward = stream[-8:-4]
    index = len(stream) - 12 - (struct.unpack("<I", backward)[0] + 1) * 4
    new = (stream[:6] + flags + crc(flags) + block + crc(block) + stream[24:index - 4] + stream[index:-12] +
           crc(backward + flags) + backward + flags + b"YZ")
    assert len(new) == len(stream)
    return new


def arm_like_bytes(size, seed):
    # Branch-heavy words with some repetition, like ARM code.
    rng = random.Random(seed)
    words = [rng.choice([0xEB000000 | rng.randrange(1 << 16), 0xE59F0000 | rng.randrange(4096),
                         0xE1A00000, rng.randrange(1 << 32)]) for _ in range(size // 4 + 1)]
    return struct.pack(f"<{len(words)}I", *words)[:size]


class Packing(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def pack(self, kernel_bytes, *extra, name="k"):
        kernel, image = self.path(name + ".bin"), self.path(name + ".img")
        with open(kernel, "wb") as f:
            f.write(kernel_bytes)
        result = run(PACK, kernel, "-o", image, *extra)
        return result, image

    def info(self, image):
        return run(INFO, image)

    def test_layout_holds_for_every_size(self):
        for size in [1, 3, 4095, 4096, 4097, 65537, 1_000_003, 3 * 1024 * 1024 + 5]:
            kernel = arm_like_bytes(size, size)
            result, image = self.pack(kernel, "--kernel-bss", "375000", name=f"k{size}")
            self.assertEqual(result.returncode, 0, result.stderr)
            info = self.info(image)
            self.assertEqual(info.returncode, 0, f"size {size}: {info.stderr}")
            self.assertIn("layout: ok", info.stdout)
            self.assertIn(f"payload: decodes to {size} bytes with the image's decoder, CRC32 check verified",
                          info.stdout)
            self.assertIn(f"size word: {size} at", info.stdout)
            self.assertIn("kernel bss 375000", info.stdout)
            data = read(image)
            # The size word follows the stream, the data section starts at
            # the next 4 KiB boundary and the file ends 512 bytes later.
            size_word = struct.unpack_from("<I", data, struct.unpack_from("<I", data, 0x38)[0] + 8)[0]
            self.assertEqual(struct.unpack_from("<I", data, size_word)[0], size)
            self.assertEqual(data[size_word - 2:size_word], b"YZ")
            base_of_data = struct.unpack_from("<I", data, 0x58 + 24)[0]
            self.assertEqual(base_of_data, (size_word + 4 + 0xFFF) & ~0xFFF)
            self.assertEqual(len(data), base_of_data + 0x200)
            self.assertEqual(struct.unpack_from("<I", data, 0x2C)[0], len(data))

    def test_payload_decodes_with_xz_utils(self):
        kernel = arm_like_bytes(200_000, 7)
        result, image = self.pack(kernel)
        self.assertEqual(result.returncode, 0, result.stderr)
        stream = payload_of(read(image))
        decoded = subprocess.run(["xz", "-dc"], input=stream, capture_output=True)
        self.assertEqual(decoded.returncode, 0, decoded.stderr)
        self.assertEqual(decoded.stdout, kernel)
        with open(self.path("p.xz"), "wb") as f:
            f.write(stream)
        listing = run("xz", "-lvv", "--robot", self.path("p.xz")).stdout
        self.assertIn("CRC32", listing)
        self.assertIn("--arm --lzma2=dict=128MiB", listing)

    def test_kernel_whose_file_states_no_size(self):
        # A file of /proc states 0 bytes and holds more: what it holds is
        # packed (here pack-image's own command line).
        source = "/proc/self/cmdline"
        if not os.path.exists(source):
            self.skipTest("no /proc")
        image = self.path("proc.img")
        result = run(PACK, source, "-o", image)
        self.assertEqual(result.returncode, 0, result.stderr)
        decoded = subprocess.run(["xz", "-dc"], input=payload_of(read(image)), capture_output=True)
        self.assertEqual(decoded.stdout, b"".join(a.encode() + b"\0" for a in (PACK, source, "-o", image)))

    def test_same_kernel_same_image(self):
        kernel = arm_like_bytes(300_000, 3)
        _, a = self.pack(kernel, name="a")
        _, b = self.pack(kernel, name="b")
        self.assertEqual(read(a), read(b))

    def test_refusals(self):
        big = self.path("big.bin")
        with open(big, "wb") as f:
            f.truncate(ROOM + 1)
        edge = self.path("edge.bin")
        with open(edge, "wb") as f:
            f.truncate(ROOM - 1000)
        empty = self.path("empty.bin")
        open(empty, "wb").close()
        # Sparse: 5 GB that cost no disk; the tool must refuse them from
        # their size, under a memory limit far below it.
        huge = self.path("huge.bin")
        with open(huge, "wb") as f:
            f.truncate(5 << 30)
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        small = self.path("small.bin")
        with open(small, "wb") as f:
            f.write(b"K" * 100)
        os.link(small, self.path("small-too.bin"))
        other = self.path("other.bin")
        with open(other, "wb") as f:
            f.write(b"other kernel")
        os.symlink("small.bin", self.path("small-link.img"))
        memory = [(resource.RLIMIT_AS, 1 << 30)]
        out = self.path("out.img")
        # (what, arguments after the kernel's place, status, message; the
        # output is out.img unless the arguments name another)
        cases = [
            ("missing kernel", [self.path("nothing.bin")], TROUBLE,
             "pack-image: '%s': cannot read: No such file" % self.path("nothing.bin")),
            ("a name with a line break, a quote and an escape", [self.path("no\nsu'ch\x1b[0m")], TROUBLE,
             "no\\nsu\\'ch\\x1b[0m': cannot read"),
            ("a directory", [self.dir], TROUBLE, "cannot read: Is a directory"),
            ("empty kernel", [empty], REFUSED, "'%s': the kernel is empty" % empty),
            ("too large", [big], REFUSED, "UEFI kernel window"),
            ("too large with its bss", [edge, "--kernel-bss", "1001"], REFUSED, "UEFI kernel window"),
            ("bad bss count", [edge, "--kernel-bss", "lots"], TROUBLE, "--kernel-bss takes a byte count"),
            ("an oversized sparse kernel", [huge], REFUSED, "the kernel needs 5368709120 bytes", memory),
            ("an oversized sparse boot code", [small, "--boot-code", huge], REFUSED,
             "'%s': boot code: 5368709120 bytes, more than" % huge, memory),
            ("a FIFO kernel", [fifo], TROUBLE, "pack-image: '%s': cannot read: not a regular file" % fifo),
            ("a FIFO as boot code", [small, "--boot-code", fifo], TROUBLE, "not a regular file"),
            ("the debug console and other boot code", [small, "--debug-console", "--boot-code", small], TROUBLE,
             "exclude each other"),
            ("a device kernel", [lambda: make_device(self.path("zero"), 1, 5)], TROUBLE, "not a regular file"),
            # The output is the input: refused before anything is written,
            # by any name or link, as cp refuses.
            ("the kernel as output", [small, "-o", small], TROUBLE,
             "'%s': the output and the kernel are the same file" % small),
            ("the kernel by another name", ["./small.bin", "-o", os.path.join(self.dir, ".", "small.bin")], TROUBLE,
             "the output and the kernel are the same file"),
            ("the kernel through a link", [small, "-o", self.path("small-link.img")], TROUBLE,
             "the output and the kernel are the same file"),
            ("the kernel by a hard link", [small, "-o", self.path("small-too.bin")], TROUBLE,
             "the output and the kernel are the same file"),
            ("the boot code as output", [other, "--boot-code", small, "-o", self.path("small-too.bin")], TROUBLE,
             "the output and the boot code are the same file"),
        ]
        for what, args, code, message, *limits in cases:
            with self.subTest(what):
                kernel = args[0]() if callable(args[0]) else args[0]  # a device may be skipped
                result = run(PACK, kernel, *([] if "-o" in args else ["-o", out]), *args[1:],
                             limits=limits[0] if limits else (), cwd=self.dir)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.endswith("\n"), result.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(read(small), b"K" * 100)
                self.assertEqual(leftovers(self.dir), [])
        # Exactly filling the window is accepted.
        result = run(PACK, edge, "-o", self.path("edge.img"), "--kernel-bss", "1000")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_largest_kernel(self):
        # Incompressible, as large as the UEFI window holds: the image stays
        # within the largest boot image, which image-info reads whole.
        result, image = self.pack(random.Random(12).randbytes(ROOM))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertLessEqual(os.path.getsize(image), LARGEST_IMAGE)
        info = self.info(image)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertIn("payload: decodes to %d bytes" % ROOM, info.stdout)

    def test_byte_counts(self):
        # Decimal, or hex after 0x: a leading 0 is not octal.
        kernel = self.path("k.bin")
        with open(kernel, "wb") as f:
            f.write(arm_like_bytes(1000, 1))
        for text, value in [("010", 10), ("0x10", 16), ("0X1f", 31), ("0", 0), ("375000", 375000)]:
            with self.subTest(text):
                result = run(PACK, kernel, "-o", self.path("n.img"), "--kernel-bss", text)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("kernel bss %d," % value, self.info(self.path("n.img")).stdout)
        for text in ["-1", "+1", " 1", "1 ", "0x", "1e3", "0x1g", "0b1", "1_000", "4294967296", "0x100000000"]:
            with self.subTest(text):
                result = run(PACK, kernel, "-o", self.path("bad.img"), "--kernel-bss", text)
                self.assertEqual(result.returncode, TROUBLE)
                self.assertIn("--kernel-bss takes a byte count", result.stderr)
                self.assertFalse(os.path.exists(self.path("bad.img")))
        help_text = run(PACK, "--help")
        self.assertEqual(help_text.returncode, 0)
        self.assertIn("0x", help_text.stdout)
        self.assertIn("010 is ten", help_text.stdout)

    def test_command_lines(self):
        # All three tools read their arguments alike and say so alike: an
        # unknown option by its name, an empty argument wherever it stands,
        # --help with the exit statuses, --version.
        with open(self.path("k.bin"), "wb") as f:
            f.write(b"kernel")
        xz_decode = os.path.join(BIN, "xz-decode")
        for tool in (PACK, INFO, xz_decode):
            name = os.path.basename(tool)
            with self.subTest(name):
                for args, message in [(["-x"], "unknown option '-x'"), (["--version", "-x"], None),
                                      (["--kernel"], "unknown option '--kernel'"), ([""], "argument 1 is empty"),
                                      (["k.bin", ""], "argument 2 is empty"), (["--", ""], "argument 2 is empty"),
                                      ([], "no ")]:
                    result = run(tool, *args, cwd=self.dir)
                    if message is None:
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertRegex(result.stdout, r"^%s \(Kelvo boot image\) [0-9.]+\n$" % name)
                        continue
                    self.assertEqual(result.returncode, TROUBLE, (args, result.stderr))
                    self.assertTrue(result.stderr.startswith(name + ": " + message), (args, result.stderr))
                    self.assertIn("(usage: %s " % name, result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                help_text = run(tool, "--help")
                self.assertEqual(help_text.returncode, 0)
                self.assertIn("Exit status:\n  0  done\n  1  ", help_text.stdout)
                self.assertIn("  2  a usage error, or a file that cannot be opened, read or written", help_text.stdout)
        for args in (["k.bin", "-o", ""], ["k.bin", "-o", "x.img", "--boot-code", ""], ["", "-o", "x.img"]):
            with self.subTest(" ".join(repr(a) for a in args)):
                result = run(PACK, *args, cwd=self.dir)
                self.assertEqual(result.returncode, TROUBLE, result.stderr)
                self.assertIn("is empty", result.stderr)

    def test_end_of_options(self):
        # After "--" a name that begins with "-" is the kernel (or image),
        # and nothing else is an option.
        with open(self.path("-k.bin"), "wb") as f:
            f.write(arm_like_bytes(1000, 4))
        for tool, args, code in [(PACK, ["-o", "-k.img", "--", "-k.bin"], 0), (INFO, ["--", "-k.img"], 0),
                                 (PACK, ["--", "-k.bin", "-o", "x.img"], 2)]:
            with self.subTest(" ".join(args)):
                result = run(tool, *args, cwd=self.dir)
                self.assertEqual(result.returncode, code, result.stderr)
        self.assertFalse(os.path.exists(self.path("x.img")))

    def test_broken_images_name_their_rule(self):
        result, image = self.pack(arm_like_bytes(100_000, 11))
        self.assertEqual(result.returncode, 0, result.stderr)
        good = read(image)
        base_of_data = struct.unpack_from("<I", good, 0x58 + 24)[0]
        tags = struct.unpack_from("<I", good, 0x38)[0]
        size_word = struct.unpack_from("<I", good, tags + 8)[0]

        payload_start = struct.unpack_from("<I", good, base_of_data + 8)[0]
        entry_rule = "the entry point lies in the code, from 0x1000 to the tag table"

        def word(data, offset, value):
            return data[:offset] + struct.pack("<I", value) + data[offset + 4:]

        cases = [
            ("boot image magic", word(good, 0x24, 0x12345678), "boot image magic"),
            ("end address", word(good, 0x2C, len(good) - 4), "end address equals the file size"),
            ("branch", word(good, 0x20, 0xEA000000), "branches to 0x1000"),
            ("SizeOfImage", word(good, 0x58 + 56, struct.unpack_from("<I", good, 0x58 + 56)[0] + 0x200),
             "multiple of the section alignment"),
            ("data raw size", word(good, 0xE8 + 40 + 16, 0x400), "512 bytes of file data"),
            ("machine", good[:0x44] + b"\x4c\x01" + good[0x46:], "COFF machine"),
            ("DllCharacteristics", good[:0x58 + 70] + b"\x00\x01" + good[0x58 + 72:], "DllCharacteristics"),
            ("relocations in .data", good[:0xE8 + 40 + 32] + b"\x01" + good[0xE8 + 40 + 33:],
             "no relocations or line numbers"),
            ("size word value", word(good, size_word, 99_999), "equals the Index's uncompressed size"),
            ("link table word", word(good, base_of_data + 4 * 4, 0x1234), "link_address_table word 4"),
            ("footer magic", good[:size_word - 2] + b"ZZ" + good[size_word:], "Stream Footer"),
            ("index damaged", good[:size_word - 20] + bytes([good[size_word - 20] ^ 1]) + good[size_word - 19:],
             "CRC32"),
            ("truncated", good[:len(good) - 100], "end address equals the file size"),
            ("cut short", good[:0x800], "truncated"),
            ("foreign", b"\x7fELF" + bytes(5000), "no MZ signature"),
            ("empty", b"", "no MZ signature"),
            ("plain DOS file", b"MZ" + bytes(10000), "no PE signature"),
            # Every header and container field intact, the compressed data
            # not: only decoding tells.
            ("damaged payload", good[:size_word - 2000] + bytes([good[size_word - 2000] ^ 0x08]) +
             good[size_word - 1999:], "decodes with the image's decoder within the size word's 100000 bytes "
             "(XZ-compressed data is corrupt)"),
            ("no place for the size word", word(good, tags + 8, 0), "the size word lies in .text"),
            ("a tag table without its end", good[:tags + 24] + struct.pack("<II", 2, 0x99) * 64 +
             good[tags + 24 + 512:], "the tag table ends with a size word of 0"),
            ("kernel too large for the UEFI window", word(good, tags + 12, ROOM - 100_000 + 1),
             "fit the UEFI kernel window of 33533952 bytes"),
            ("data section far past the file", word(good, 0x58 + 24, 0xF0000000), "the data section"),
            # The PE entry point is pe_image_entry, in the code below the
            # read-only data (which the tag table opens) and the payload.
            ("entry point at the payload", word(good, 0x58 + 16, payload_start), entry_rule),
            ("entry point in the zero fill", word(good, 0x58 + 16, size_word + 8), entry_rule),
            ("entry point at the tag table", word(good, 0x58 + 16, tags), entry_rule),
            ("entry point in the headers", word(good, 0x58 + 16, 0x800), entry_rule),
            ("boot_fatal at the tag table", word(good, base_of_data + 4 * 6, tags), "link_address_table word 6"),
        ]
        for what, data, rule in cases:
            with self.subTest(what):
                bad = self.path("bad.img")
                with open(bad, "wb") as f:
                    f.write(data)
                info = self.info(bad)
                self.assertEqual(info.returncode, REFUSED)
                self.assertTrue(info.stderr.startswith("image-info: '%s': broken rule: " % bad), info.stderr)
                self.assertIn(rule, info.stderr)
                self.assertNotIn("layout: ok", info.stdout)

        # The payload line names the stream's own check and filters: here a
        # stream of the same length with no check and LZMA2 alone.
        other = self.path("other.img")
        with open(other, "wb") as f:
            f.write(good[:payload_start] + other_settings(good[payload_start:size_word]) + good[size_word:])
        info = self.info(other)
        self.assertEqual(info.returncode, REFUSED)
        self.assertIn("check none, filters lzma2, dictionary property 0x1e, 1 block", info.stdout)
        self.assertIn("payload: decodes to 100000 bytes with the image's decoder, no check to verify", info.stdout)
        self.assertIn("broken rule: the stream's check type is CRC32", info.stderr)

        # Files that are no images at all: none blocks, and none costs more
        # than its first bytes (the largest image the layout allows is
        # read whole, in well under 100 MB).
        fifo = self.path("fifo.img")
        os.mkfifo(fifo)

        def sparse(name, size, start=b""):
            path = self.path(name)
            with open(path, "wb") as f:
                f.write(start)
                f.truncate(size)
            return path

        too_large = "broken rule: not a boot image: %%d bytes, more than the largest boot image (%d bytes)" % LARGEST_IMAGE
        for what, path, code, message in [
                ("missing", self.path("missing.img"), TROUBLE, "cannot read: No such file"),
                ("a name with a line break", self.path("no\nsuch.img"), TROUBLE, "no\\nsuch.img': cannot read: No such"),
                ("a FIFO", fifo, TROUBLE, "not a regular file"),
                ("a directory", self.dir, TROUBLE, "Is a directory"),
                ("followed by 4 GiB of zeros", sparse("sparse.img", len(good) + (4 << 30), good), REFUSED,
                 too_large % (len(good) + (4 << 30))),
                ("4294967295 zeros", sparse("z.img", 0xFFFFFFFF), REFUSED, too_large % 0xFFFFFFFF),
                ("one byte more than the largest image", sparse("z1.img", LARGEST_IMAGE + 1, b"MZ"), REFUSED,
                 too_large % (LARGEST_IMAGE + 1)),
                ("the largest image's size in zeros", sparse("z2.img", LARGEST_IMAGE), REFUSED, "no MZ signature"),
                ("the largest image's size after MZ", sparse("z3.img", LARGEST_IMAGE, b"MZ"), REFUSED,
                 "no PE signature")]:
            with self.subTest(what):
                info = run(INFO, path, limits=[(resource.RLIMIT_AS, 100 << 20)])
                self.assertEqual(info.returncode, code, info.stderr)
                self.assertIn(message, info.stderr)
                self.assertNotIn("layout: ok", info.stdout)

    def test_report_that_cannot_be_written_fails(self):
        result, image = self.pack(arm_like_bytes(1000, 2))
        self.assertEqual(result.returncode, 0, result.stderr)
        for what, target, limits, reason in [("a full device", "/dev/full", (), "No space left on device"),
                                             ("a file size limit", self.path("report"),
                                              [(resource.RLIMIT_FSIZE, 100)], "File too large")]:
            with self.subTest(what):
                if target == "/dev/full" and not os.path.exists(target):
                    self.skipTest("no /dev/full")
                with open(target, "w") as out:
                    info = run(INFO, image, stdout=out, limits=limits)
                self.assertEqual(info.returncode, TROUBLE)
                self.assertEqual("image-info: cannot write the report: %s\n" % reason, info.stderr)


class Output(unittest.TestCase):
    """Where pack-image writes. The image goes to a new, unique temporary
    beside the target and is renamed over it once complete: no existing
    name is written through, a device or FIFO is written in place, a
    directory or read-only file refused, a symbolic link to an existing
    file written through to it, a dangling one refused, and a link followed
    only where the kernel's own rules follow it. Whatever happens, no
    temporary stays behind, and a refused output is as it was."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        os.chmod(cls.tmp.name, 0o711)  # another user may pass, for the sticky directories
        cls.kernel = os.path.join(cls.tmp.name, "kernel.bin")
        with open(cls.kernel, "wb") as f:
            f.write(arm_like_bytes(60_000, 5))
        reference = os.path.join(cls.tmp.name, "reference.img")
        result = run(PACK, cls.kernel, "-o", reference)
        assert result.returncode == 0, result.stderr
        cls.image = read(reference)
        mask = os.umask(0)
        os.umask(mask)
        cls.new_mode = 0o666 & ~mask

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_outputs(self):
        image = self.image

        def at(d, name="img"):
            return os.path.join(d, name)

        def write(path, content, mode=None):
            with open(path, "wb") as f:
                f.write(content)
            if mode is not None:
                os.chmod(path, mode)

        def mode(path):
            return stat.S_IMODE(os.lstat(path).st_mode)

        received = []

        def fifo_with_reader(d):
            os.mkfifo(at(d))
            reader = threading.Thread(target=lambda: received.append(read(at(d))), daemon=True)
            reader.start()
            received.append(reader)

        def fifo_read():
            received[0].join(30)
            return received[1:] == [image]

        def sticky(d, link_to, name="img"):
            """A world-writable sticky directory S in d (as /tmp is), and in
            it nobody's link S/NAME to `link_to`."""
            os.chmod(d, 0o711)
            os.mkdir(at(d, "S"))
            os.chmod(at(d, "S"), 0o1777)
            as_nobody("ln", "-s", link_to, at(d, "S/" + name))

        def still_device(path):  # the test's own node, when it could make one
            return not os.path.lexists(path) or stat.S_ISCHR(os.lstat(path).st_mode)

        def kernel_follows(path):
            """Whether the kernel lets this process follow the link at
            `path` (fs.protected_symlinks decides in a sticky directory)."""
            try:
                os.close(os.open(path, os.O_PATH))
                return True
            except PermissionError:
                return False

        dangling = "not writing through a dangling symbolic link"
        # (what, set-up of the directory (it may return the name to write
        # to), -o name, limits, exit status (or a function of the directory
        # giving it), the message's reason (or the reasons it may give),
        # check of the directory after)
        rows = [
            ("a new file", None, "img", (), 0, None, lambda d: read(at(d)) == image and mode(at(d)) == self.new_mode),
            ("a link at IMAGE.tmp",
             lambda d: (write(at(d, "victim"), b"victim"), os.symlink("victim", at(d, "img.tmp"))), "img", (), 0, None,
             lambda d: read(at(d, "victim")) == b"victim" and os.path.islink(at(d, "img.tmp"))
             and not os.path.islink(at(d)) and read(at(d)) == image),
            ("a file at IMAGE.tmp", lambda d: write(at(d, "img.tmp"), b"someone's work"), "img", (), 0, None,
             lambda d: read(at(d, "img.tmp")) == b"someone's work" and read(at(d)) == image),
            ("a link to a file", lambda d: (write(at(d, "target.img"), b"old"), os.symlink("target.img", at(d))),
             "img", (), 0, None, lambda d: os.readlink(at(d)) == "target.img" and read(at(d, "target.img")) == image),
            ("a link to a link to a file in another directory",
             lambda d: (os.mkdir(at(d, "sub")), write(at(d, "sub/target.img"), b"old"),
                        os.symlink("sub/target.img", at(d, "middle")), os.symlink("middle", at(d))), "img", (), 0,
             None, lambda d: os.path.islink(at(d)) and read(at(d, "sub/target.img")) == image
             and leftovers(at(d, "sub")) == []),
            ("a dangling link", lambda d: os.symlink("target.img", at(d)), "img", (), TROUBLE, dangling,
             lambda d: os.path.islink(at(d)) and not os.path.exists(at(d, "target.img"))),
            ("a link into a missing directory", lambda d: os.symlink("none/target.img", at(d)), "img", (), TROUBLE,
             dangling, lambda d: os.listdir(d) == ["img"]),
            ("a link to a directory", lambda d: (os.mkdir(at(d, "dir")), os.symlink("dir", at(d))), "img", (),
             TROUBLE, "Is a directory", lambda d: os.listdir(at(d, "dir")) == []),
            # As root, through another user's link in a sticky directory:
            # a dangling one is refused (cp refuses too), and one to a file
            # is followed only where the kernel follows it for this process.
            ("nobody's dangling link in a sticky directory", lambda d: sticky(d, at(d, "newfile")), "S/img", (),
             TROUBLE, dangling, lambda d: not os.path.exists(at(d, "newfile"))),
            ("nobody's link to a file in a sticky directory",
             lambda d: (write(at(d, "existing"), b"old"), sticky(d, at(d, "existing"))), "S/img", (),
             lambda d: 0 if kernel_follows(at(d, "S/img")) else TROUBLE, "Permission denied",
             lambda d: read(at(d, "existing")) == (image if kernel_follows(at(d, "S/img")) else b"old")),
            ("an executable file keeps its mode", lambda d: write(at(d), b"old", 0o751), "img", (), 0, None,
             lambda d: read(at(d)) == image and mode(at(d)) == 0o751),
            ("a read-only file", lambda d: write(at(d), b"old", 0o444), "img", (), TROUBLE,
             ("the file is read-only", "Permission denied"),
             lambda d: read(at(d)) == b"old" and mode(at(d)) == 0o444),
            ("a directory", lambda d: os.mkdir(at(d)), "img", (), TROUBLE, "Is a directory",
             lambda d: os.path.isdir(at(d)) and os.listdir(at(d)) == []),
            ("a null device", lambda d: make_device(at(d), 1, 3), "img", (), 0, None, lambda d: still_device(at(d))),
            ("a full device", lambda d: make_device(at(d), 1, 7), "img", (), TROUBLE, "No space left on device",
             lambda d: still_device(at(d))),
            ("a FIFO with a reader", fifo_with_reader, "img", (), 0, None,
             lambda d: stat.S_ISFIFO(os.lstat(at(d)).st_mode) and fifo_read()),
            ("a name too long", None, "x" * 300, (), TROUBLE, "File name too long", lambda d: os.listdir(d) == []),
            ("a missing directory", None, "none/img", (), TROUBLE, "No such file or directory",
             lambda d: os.listdir(d) == []),
            ("a write beyond the file size limit", None, "img", [(resource.RLIMIT_FSIZE, 65536)], TROUBLE,
             "File too large", lambda d: os.listdir(d) == []),
        ]
        for what, setup, name, limits, code, reason, check in rows:
            with self.subTest(what):
                d = tempfile.mkdtemp(dir=self.tmp.name)
                named = setup(d) if setup is not None else None
                out = named if isinstance(named, str) else at(d, name)
                beside = os.path.dirname(os.path.abspath(out))
                before = leftovers(beside) if os.path.isdir(beside) else []
                result = run(PACK, self.kernel, "-o", out, limits=limits)
                code = code(d) if callable(code) else code
                self.assertEqual(result.returncode, code, result.stderr)
                if code == 0:
                    self.assertEqual(result.stderr, "")
                else:
                    reasons = reason if isinstance(reason, tuple) else (reason,)
                    self.assertIn(result.stderr, ["pack-image: '%s': cannot write: %s\n" % (out, r) for r in reasons])
                self.assertEqual(leftovers(d), [])
                self.assertEqual(leftovers(beside) if os.path.isdir(beside) else [], before)
                self.assertTrue(check(d), sorted(os.listdir(d)))

    def test_interrupted_run_leaves_nothing(self):
        # A kernel that takes seconds to compress: the temporary exists
        # from the start, and whatever signal ends the tool removes it
        # first. Each is sent twice at once, as timeout sends it (to the
        # process and to its group); SIGXCPU comes from the CPU time limit.
        kernel = os.path.join(self.tmp.name, "slow.bin")
        with open(kernel, "wb") as f:
            f.write(random.Random(9).randbytes(6 << 20))
        ending = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM, signal.SIGVTALRM,
                  signal.SIGPROF, signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE, signal.SIGRTMIN + 3,
                  signal.SIGXCPU]

        def start(d, ignored=None, cpu_seconds=None):
            def child():
                # Default dispositions, whatever the test runner set; no
                # core files from the signals that leave one.
                for sig in ending:
                    signal.signal(sig, signal.SIG_DFL)
                if ignored is not None:
                    signal.signal(ignored, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
                if cpu_seconds is not None:
                    resource.setrlimit(resource.RLIMIT_CPU, (cpu_seconds, cpu_seconds + 30))
            tool = subprocess.Popen([PACK, kernel, "-o", os.path.join(d, "img")], stderr=subprocess.PIPE,
                                    preexec_fn=child)
            deadline = time.monotonic() + 60
            while not leftovers(d) and tool.poll() is None and time.monotonic() < deadline:
                time.sleep(0.005)
            self.assertTrue(leftovers(d), "no temporary while packing")
            return tool

        for sig in ending:
            with self.subTest(signal.Signals(sig).name if sig < signal.SIGRTMIN else "SIGRTMIN+%d" % (sig - signal.SIGRTMIN)):
                d = tempfile.mkdtemp(dir=self.tmp.name)
                if sig == signal.SIGXCPU:
                    tool = start(d, cpu_seconds=1)
                else:
                    tool = start(d)
                    tool.send_signal(sig)
                    tool.send_signal(sig)
                self.assertEqual(tool.wait(60), -sig)
                tool.stderr.close()
                self.assertEqual(os.listdir(d), [])
        # An ignored signal stays ignored (as under nohup): the image is
        # written all the same.
        d = tempfile.mkdtemp(dir=self.tmp.name)
        tool = start(d, ignored=signal.SIGHUP)
        tool.send_signal(signal.SIGHUP)
        self.assertEqual(tool.wait(60), 0)
        tool.stderr.close()
        self.assertEqual(os.listdir(d), ["img"])


class MalformedBootCode(unittest.TestCase):
    """pack-image --boot-code with ELF files damaged field by field: every
    one is refused with a message, none crashes or writes an image."""

    def test_malformed_elf_refused(self):
        if not os.path.exists(BOOT_STUB):
            self.skipTest("no boot code at %s" % BOOT_STUB)
        stub = read(BOOT_STUB)
        elf = lambda: Elf(stub)
        data_end = elf().field(".data", "addr") + elf().field(".data", "size")
        cases = [
            ("a relocation far outside its section", elf().set_relocation(".rel.text", 0, offset=0x7FFF0000),
             "lies outside .text"),
            ("a relocation's word across its section's end", elf().set_relocation(".rel.data", 0, offset=data_end - 2),
             "lies outside .data"),
            ("a relocation naming no symbol", elf().set_relocation(".rel.text", 0, info=0xFFFFFF02), "names no symbol"),
            ("a NOBITS .data", elf().set(".data", "type", 8).set(".rel.data", "size", 0),
             ".text, .rodata and .data hold bytes"),
            ("relocations for the bss", elf().set(".rel.data", "info", elf().index[".bss"]), "which has no bytes"),
            ("a section beyond the file", elf().set(".rodata", "size", 0x7FFFFFFF), "out of bounds"),
            ("a .rodata far from .text", elf().set(".rodata", "addr", elf().field(".rodata", "addr") + 0x1000000),
             ".rodata follows .text"),
            ("a second .text", elf().set(".ARM.attributes", "name", elf().field(".text", "name"))
             .set(".ARM.attributes", "flags", 2), "second section .text"),
            ("a section named with a line break", elf().set(".ARM.attributes", "flags", 2)
             .rename(".ARM.attributes", ".ARM\nattributes"), "unexpected section .ARM\\nattributes"),
            ("a symbol table without strings", elf().set(".symtab", "link", elf().index[".text"]),
             "symbol table without string table"),
            ("section names outside a string table", elf().set(".shstrtab", "type", 1),
             "section names are not in a string table"),
            ("section headers beyond the file", bytearray(stub[:32]) + struct.pack("<I", len(stub)) + stub[36:],
             "section header table out of bounds"),
            ("a file cut in half", stub[:len(stub) // 2], "out of bounds"),
            ("not an ELF file", b"MZ" + stub[2:], "not an ELF file"),
        ]
        with tempfile.TemporaryDirectory() as d:
            kernel = os.path.join(d, "k.bin")
            with open(kernel, "wb") as f:
                f.write(b"K" * 64)
            for what, content, message in cases:
                with self.subTest(what):
                    boot = os.path.join(d, "boot.elf")
                    with open(boot, "wb") as f:
                        f.write(content.data if isinstance(content, Elf) else content)
                    out = os.path.join(d, "out.img")
                    result = run(PACK, kernel, "-o", out, "--boot-code", boot)
                    self.assertEqual(result.returncode, REFUSED, result.stderr)
                    self.assertTrue(result.stderr.startswith("pack-image: '%s': boot code: " % boot), result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                    self.assertFalse(os.path.exists(out))
                    self.assertEqual(leftovers(d), [])
            # The unchanged boot code packs.
            with open(os.path.join(d, "boot.elf"), "wb") as f:
                f.write(stub)
            self.assertEqual(run(PACK, kernel, "-o", os.path.join(d, "out.img"), "--boot-code",
                                 os.path.join(d, "boot.elf")).returncode, 0)


if __name__ == "__main__":
    main()
