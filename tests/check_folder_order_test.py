#!/usr/bin/env python3
"""The folder-order check against a copy of the tree with uses against the
order put in: each must be named, and nothing else. (The check on the tree
itself is the test folder_order.)

    check_folder_order_test.py CC CXX
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("KELVO_SOURCE_DIR", os.path.dirname(HERE))
CHECK = os.path.join(HERE, "check_folder_order.py")
CC, CXX = sys.argv[1:3]

# (file, a line added at its top, where the check must name it).
INCLUDES = [
    # Upward: the decoder must not see the start code.
    ("xz/src/crc32.cpp", '#include "boot/boot_heap.h"', "xz/src/crc32.cpp:1"),
    # Between the two halves of the image, which share a rank.
    ("boot/src/memory_start.cpp", '#include "uefi/efi.h"', "boot/src/memory_start.cpp:1"),
    # A sub-folder above its parent: the layout must not see the packer.
    ("image/include/image/link_table.h", "#include <pack/elf32.h>", "image/include/image/link_table.h:1"),
    # A bare name, found through a test's own include directory.
    ("lib/src/string.cpp", '#include "fake_firmware.h"', "lib/src/string.cpp:1"),
]

# (CMake file, text added at its end, the targets the check must name).
CMAKE = [
    # A library that links upward.
    ("xz/CMakeLists.txt", "target_link_libraries(kelvo_xz PUBLIC kelvo_boot_heap)\n",
     ("kelvo_xz (image build)", "kelvo_xz (host build)")),
    # A program that builds a higher folder's source by path (links from
    # programs are free, sources are not).
    ("xz/tests/CMakeLists.txt",
     "kelvo_host_test(xz_wrong_source_test SOURCES ${KELVO_SOURCE_DIR}/boot/src/boot_heap.cpp)\n",
     ("xz_wrong_source_test (host build)",)),
]


def copy_tree(destination):
    def ignore(directory, names):
        top = os.path.samefile(directory, SOURCE)
        return [n for n in names if n.startswith(".") or (top and n == "build")]
    shutil.copytree(SOURCE, destination, ignore=ignore)
    # The image build reads the unpacked armel libfdt when it configures.
    os.makedirs(os.path.join(destination, "build"))
    os.symlink(os.path.join(SOURCE, "build", "deps"), os.path.join(destination, "build", "deps"))


def run_check(source):
    return subprocess.run([sys.executable, CHECK, "--source", source, "--cc", CC, "--cxx", CXX],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


class FolderOrder(unittest.TestCase):
    def test_every_use_against_the_order_is_named(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree = os.path.join(tmp, "tree")
            copy_tree(tree)
            for path, line, _ in INCLUDES:
                path = os.path.join(tree, path)
                with open(path) as f:
                    text = f.read()
                with open(path, "w") as f:
                    f.write(line + "\n" + text)
            for path, text, _ in CMAKE:
                with open(os.path.join(tree, path), "a") as f:
                    f.write(text)
            result = run_check(tree)
        self.assertEqual(result.returncode, 1, result.stdout)
        named = {line.split(": ", 1)[0] for line in result.stdout.splitlines()
                 if not line.startswith("check_folder_order:")}
        expected = {where for *_, where in INCLUDES} | {name for *_, names in CMAKE for name in names}
        self.assertEqual(named, expected, result.stdout)

    def test_an_order_is_required(self):
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "CONTRIBUTING.md"), "w") as f:
                f.write("# Working on it\n\n## Layout\n\n1. `lib/`: routines\n")
            result = run_check(tmp)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no 'Folder order' section", result.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
