"""pack-image refuses boot code in which something that runs after the
decompression lies below boot_finish_in_place, where a kernel that ends
just below that routine has already overwritten the running image: a named
routine or object there, a gap after relocate_if_overlapping, or code from
boot_finish_in_place on that branches to, forms the address of or loads a
literal from below it. The fixtures are the real boot code with one
symbol or one instruction changed."""

import os
import subprocess
import tempfile
import unittest

from support import Elf, main

PACK = os.path.join(os.environ["KELVO_BIN_DIR"], "pack-image")
BOOT_ELF = os.path.join(os.environ["KELVO_ARM_BUILD_DIR"], "image", "boot.stub.elf")


def branch_link(at, target):
    return 0xEB000000 | (((target - (at + 8)) >> 2) & 0xFFFFFF)


class StartCodeRule(unittest.TestCase):
    def pack(self, elf):
        with tempfile.TemporaryDirectory() as tmp:
            boot, kernel = os.path.join(tmp, "boot.elf"), os.path.join(tmp, "k.bin")
            with open(boot, "wb") as f:
                f.write(elf.data)
            with open(kernel, "wb") as f:
                f.write(b"kernel")
            return subprocess.run([PACK, kernel, "-o", os.path.join(tmp, "k.img"), "--boot-code", boot],
                                  capture_output=True, text=True)

    def test_the_boot_code_keeps_the_rule(self):
        with open(BOOT_ELF, "rb") as f:
            result = self.pack(Elf(f.read()))
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_refusals(self):
        with open(BOOT_ELF, "rb") as f:
            good = f.read()
        finish = Elf(good).value("boot_finish_in_place")
        relocate = Elf(good).value("relocate_if_overlapping")
        cases = [
            ("a routine below", lambda e: e.set_symbol("caches_enable", value=finish - 8),
             "caches_enable lies below boot_finish_in_place"),
            ("a gap below", lambda e: e.set_symbol("relocate_if_overlapping", size=finish - relocate - 4),
             "runs up to boot_finish_in_place"),
            ("a call below", lambda e: e.set_text_word(finish, branch_link(finish, 0x1000)),
             "refers to 0x1000 below boot_finish_in_place"),
            ("a branch below", lambda e: e.set_text_word(finish + 4, 0x1A000000 | (-4 & 0xFFFFFF)),
             "below boot_finish_in_place"),
            ("an address below", lambda e: e.set_text_word(finish + 4, 0xE24F0010),   # sub r0, pc, #16
             "refers to " + hex(finish - 4)),
            ("a literal below", lambda e: e.set_text_word(finish + 4, 0xE51F0014),    # ldr r0, [pc, #-20]
             "refers to " + hex(finish - 8)),
        ]
        for what, change, message in cases:
            elf = Elf(good)
            change(elf)
            result = self.pack(elf)
            self.assertEqual(result.returncode, 1, what)
            self.assertIn(message, result.stderr, what)


if __name__ == "__main__":
    main()
