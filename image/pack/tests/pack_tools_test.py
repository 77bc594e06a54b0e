"""pack-image and image-info as users run them: layouts for kernels of many
sizes, the refusals, and the rule image-info names for each kind of broken
image."""

import os
import random
import struct
import subprocess
import tempfile
import unittest
import zlib

BIN = os.environ["KELVO_BIN_DIR"]
PACK = os.path.join(BIN, "pack-image")
INFO = os.path.join(BIN, "image-info")
ROOM = 33_533_952  # the UEFI kernel window from kernel_address on


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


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
        data = read(image)
        base_of_data = struct.unpack_from("<I", data, 0x58 + 24)[0]
        start, end = struct.unpack_from("<II", data, base_of_data + 8)[0], struct.unpack_from("<I", data, base_of_data)[0]
        stream = data[start:end - 4]
        decoded = subprocess.run(["xz", "-dc"], input=stream, capture_output=True)
        self.assertEqual(decoded.returncode, 0, decoded.stderr)
        self.assertEqual(decoded.stdout, kernel)
        with open(self.path("p.xz"), "wb") as f:
            f.write(stream)
        listing = run("xz", "-lvv", "--robot", self.path("p.xz")).stdout
        self.assertIn("CRC32", listing)
        self.assertIn("--arm --lzma2=dict=128MiB", listing)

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
        cases = [
            ("missing kernel", [self.path("nothing.bin")], "cannot read kernel"),
            ("a directory", [self.dir], "cannot read kernel"),
            ("empty kernel", [empty], "empty"),
            ("too large", [big], "UEFI kernel window"),
            ("too large with its bss", [edge, "--kernel-bss", "1001"], "UEFI kernel window"),
            ("bad bss count", [edge, "--kernel-bss", "lots"], "--kernel-bss"),
        ]
        for what, args, message in cases:
            out = self.path("out.img")
            result = run(PACK, args[0], "-o", out, *args[1:])
            self.assertEqual(result.returncode, 1, what)
            self.assertIn(message, result.stderr, what)
            self.assertEqual(len(result.stderr.strip().splitlines()), 1, what)
            self.assertFalse(os.path.exists(out), what)
            self.assertFalse(os.path.exists(out + ".tmp"), what)
        # Exactly filling the window is accepted.
        result = run(PACK, edge, "-o", self.path("edge.img"), "--kernel-bss", "1000")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_broken_images_name_their_rule(self):
        result, image = self.pack(arm_like_bytes(100_000, 11))
        self.assertEqual(result.returncode, 0, result.stderr)
        good = read(image)
        base_of_data = struct.unpack_from("<I", good, 0x58 + 24)[0]
        size_word = struct.unpack_from("<I", good, struct.unpack_from("<I", good, 0x38)[0] + 8)[0]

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
        ]
        for what, data, rule in cases:
            bad = self.path("bad.img")
            with open(bad, "wb") as f:
                f.write(data)
            info = self.info(bad)
            self.assertEqual(info.returncode, 1, what)
            self.assertIn(rule, info.stderr, what)
            self.assertNotIn("layout: ok", info.stdout, what)
        self.assertIn("cannot read", run(INFO, self.path("missing.img")).stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
