#!/usr/bin/env python3
"""Checks a change to the decoder against an earlier version of it: builds
fuzz_differential.cpp with four copies of the decoder (the working tree's
and REV's sources, each as the host builds it and as the image does: byte
match copies, a branch on every literal bit, the table CRC-32) and fuzzes
them side by side for a while, starting from seeds made of the saved
corpora. Any difference in result, message or output bytes aborts the run
and leaves the input in WORK/artifacts.

    run_differential.py [--ref REV] [--seconds N] [--work DIR] [--clang++ PATH]

REV defaults to main. Only the decoder's own sources and headers (xz/src,
xz/include) come from REV; the boot heap, the link-address table and the
string routines are the working tree's, so REV must use the same runtime
interface (xz/xz_runtime.h). Not part of make test: its answer depends on
REV.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SANITIZE = ["-fsanitize=address,undefined", "-fno-sanitize-recover=undefined"]
FLAGS = ["-std=c++20", "-O1", "-g", "-DKELVO_HOST=1"] + SANITIZE
SUPPORT = ["boot/src/boot_heap.cpp", "image/host/image_globals_host.cpp", "lib/src/string.cpp"]
SHARED_INCLUDE = ["boot/include", "image/include", "lib/include"]


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def compile_copy(cxx, tree, prefix, word_copy, out_dir):
    """The decoder's objects from tree/xz/src, every symbol they define
    renamed to carry `prefix`."""
    os.makedirs(out_dir, exist_ok=True)
    includes = ["-I" + os.path.join(tree, "xz", "include")] + ["-I" + os.path.join(SOURCE, d) for d in SHARED_INCLUDE]
    objects = []
    for src in sorted(glob.glob(os.path.join(tree, "xz", "src", "*.cpp"))):
        obj = os.path.join(out_dir, os.path.basename(src) + ".o")
        # The image's paths: byte copies, a branch on every literal bit and
        # the table CRC-32.
        image_paths = [] if word_copy else ["-DXZ_SELECT_BITS=0", "-DXZ_CRC32_CLMUL=0"]
        run([cxx] + FLAGS + ["-fsanitize=fuzzer-no-link", "-DXZ_WORD_COPY=%d" % word_copy] + image_paths + includes +
            ["-c", src, "-o", obj])
        objects.append(obj)
    names = set()
    for obj in objects:
        listing = subprocess.run(["nm", "--defined-only", "--extern-only", "--format=posix", obj],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout
        names.update(line.split()[0] for line in listing.splitlines() if line.strip())
    table = os.path.join(out_dir, "rename.txt")
    with open(table, "w") as f:
        for name in sorted(names):
            f.write("%s %s%s\n" % (name, prefix, name))
    for obj in objects:
        run(["objcopy", "--redefine-syms=" + table, obj])
    return objects


def make_seeds(seed_dir):
    """The saved corpora in the fuzzer's input form."""
    os.makedirs(seed_dir, exist_ok=True)
    for path in glob.glob(os.path.join(HERE, "corpus", "xz_entry", "*")):
        with open(path, "rb") as f:
            body = f.read()
        with open(os.path.join(seed_dir, "stream_" + os.path.basename(path)), "wb") as f:
            f.write(b"\x00\xff\xff" + body)
    for path in glob.glob(os.path.join(HERE, "corpus", "lzma2", "*")):
        with open(path, "rb") as f:
            body = f.read()
        if len(body) < 2:
            continue
        for arm in (0, 1):
            with open(os.path.join(seed_dir, "lzma2_%d_%s" % (arm, os.path.basename(path))), "wb") as f:
                f.write(bytes([1, body[0], arm]) + body[2:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ref", default="main")
    parser.add_argument("--seconds", type=int, default=300)
    parser.add_argument("--work", default=os.path.join(SOURCE, "build", "differential"))
    parser.add_argument("--clang++", dest="cxx", default="clang++-14")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    ref_tree = os.path.join(work, "ref")
    os.makedirs(ref_tree)
    archive = subprocess.run(["git", "-C", SOURCE, "archive", args.ref, "xz/src", "xz/include"],
                             stdout=subprocess.PIPE, check=True).stdout
    run(["tar", "-x", "-C", ref_tree], input=archive)

    objects = []
    for tree, name in ((SOURCE, "new"), (ref_tree, "ref")):
        for word_copy, mode in ((1, "word"), (0, "byte")):
            prefix = "%s_%s_" % (name, mode)
            objects += compile_copy(args.cxx, tree, prefix, word_copy, os.path.join(work, prefix))
    # The boot heap serves the decoder through the working tree's
    # xz/xz_runtime.h.
    includes = ["-I" + os.path.join(SOURCE, d) for d in SHARED_INCLUDE + ["xz/include"]]
    for src in SUPPORT:
        obj = os.path.join(work, os.path.basename(src) + ".o")
        run([args.cxx] + FLAGS + ["-fsanitize=fuzzer-no-link"] + includes + ["-c", os.path.join(SOURCE, src), "-o", obj])
        objects.append(obj)
    fuzzer = os.path.join(work, "fuzz_differential")
    run([args.cxx] + FLAGS + ["-fsanitize=fuzzer"] + includes + [os.path.join(HERE, "fuzz_differential.cpp")] +
        objects + ["-o", fuzzer])

    seeds = os.path.join(work, "seeds")
    make_seeds(seeds)
    found = os.path.join(work, "found")
    artifacts = os.path.join(work, "artifacts")
    os.makedirs(found)
    os.makedirs(artifacts)
    print("run_differential: the working tree against %s, %d s" % (args.ref, args.seconds))
    sys.stdout.flush()
    return subprocess.call([fuzzer, "-max_total_time=%d" % args.seconds, "-timeout=10", "-rss_limit_mb=4096",
                            "-artifact_prefix=" + artifacts + "/", "-print_final_stats=1", found, seeds])


if __name__ == "__main__":
    sys.exit(main())
