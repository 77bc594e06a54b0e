#!/usr/bin/env python3
"""Checks that every dependency in the tree runs one way: down the folder
order that CONTRIBUTING.md lists (its "Folder order" section, read here so
that the order is written once).

    check_folder_order.py [--source DIR] --cc CC --cxx CXX

Two kinds of use are checked:

- Every #include of a C, C++ or assembly file (headers included) that names
  a file of the tree must name one of its own folder or of a lower rank.
- CMake: both builds are configured into scratch directories and read back
  through CMake's file API. Every target's sources come from its own folder
  or a lower rank; a library's links and include directories too. Programs
  (tests, fuzzers, tools, the image link) and custom targets are the tops of
  the graph: nothing depends on them, so they may link anything.

Folders that share a rank do not use each other. Files outside every
listed folder (the top-level CMakeLists.txt, cmake/, scripts/) have no rank
and are not checked. Exits 1 after listing every use against the order.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".S", ".S.in", ".ld.S")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}


def read_order(source):
    """{folder: rank} from CONTRIBUTING.md: each numbered item of the
    "Folder order" section names its folders in backticks before its first
    colon."""
    path = os.path.join(source, "CONTRIBUTING.md")
    with open(path) as f:
        text = f.read()
    section = re.search(r"^## Folder order\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not section:
        sys.exit(f"{path}: no 'Folder order' section")
    order = {}
    for rank, item in re.findall(r"^(\d+)\. (.*)$", section.group(1), re.M):
        head = item.split(": ", 1)[0]
        for folder in re.findall(r"`([^`]+)/`", head):
            order[folder] = int(rank)
    if not order:
        sys.exit(f"{path}: the 'Folder order' section lists no folder")
    return order


class Order:
    def __init__(self, source, ranks):
        self.source = os.path.realpath(source)
        self.ranks = ranks

    def folder(self, path):
        """The listed folder that holds `path` (the longest that does), or
        None for a path outside every listed folder or outside the tree."""
        rel = os.path.relpath(os.path.realpath(path), self.source)
        if rel.startswith(".."):
            return None
        best = None
        for folder in self.ranks:
            if (rel == folder or rel.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
                best = folder
        return best

    def against(self, user, used):
        """Why folder `user` may not use folder `used`, or None when it may."""
        if user is None or used is None or user == used:
            return None
        if self.ranks[used] < self.ranks[user]:
            return None
        if self.ranks[used] == self.ranks[user]:
            return f"{used}/ shares {user}/'s rank {self.ranks[user]}"
        return f"{used}/ is rank {self.ranks[used]}, above {user}/ (rank {self.ranks[user]})"


def source_files(source):
    """The tree's C, C++ and assembly files and its include/ directories,
    build directories left out."""
    files, include_dirs = [], []
    for root, dirs, names in os.walk(source):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not (root == source and d == "build")
                         and not os.path.exists(os.path.join(root, d, "CMakeCache.txt")))
        include_dirs += [os.path.join(root, d) for d in dirs if d == "include"]
        files += [os.path.join(root, f) for f in sorted(names) if f.endswith(SOURCE_SUFFIXES)]
    return files, include_dirs


def check_includes(order, files, include_dirs):
    """(file:line, message) for every #include against the order. A name is
    looked up as the compiler would (beside the file for quotes, then in
    every include/ directory of the tree); a quoted name found neither way
    is matched against the tree's file names (headers reached through a
    test's own include directories), and one found nowhere is a system or a
    generated header."""
    by_suffix = {}
    for f in files:
        by_suffix.setdefault(os.path.basename(f), []).append(f)
    problems = []
    for path in files:
        user = order.folder(path)
        if user is None:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            kind, name = match.groups()
            places = ([os.path.dirname(path)] if kind == '"' else []) + include_dirs
            target = next((os.path.join(d, name) for d in places if os.path.isfile(os.path.join(d, name))), None)
            if target is None and kind == '"':
                candidates = [c for c in by_suffix.get(os.path.basename(name), []) if c.endswith("/" + name)]
                # The candidate nearest the including file.
                target = max(candidates, key=lambda c: len(os.path.commonpath([c, path])), default=None)
            if target is None:
                continue
            why = order.against(user, order.folder(target))
            if why:
                line = text.count("\n", 0, match.start()) + 1
                problems.append((f"{os.path.relpath(path, order.source)}:{line}",
                                 f"includes {os.path.relpath(target, order.source)}: {why}"))
    return problems


def configure(source, build, args):
    """Configures `source` into `build` with a file-API query, and returns
    the targets' records."""
    query = os.path.join(build, ".cmake", "api", "v1", "query")
    os.makedirs(query)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    result = subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja"] + args,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit(f"check_folder_order: configuring {build} failed\n{result.stdout}")
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = sorted(f for f in os.listdir(reply) if f.startswith("index-"))[-1]
    with open(os.path.join(reply, index)) as f:
        codemodel = json.load(f)["reply"]["codemodel-v2"]["jsonFile"]
    with open(os.path.join(reply, codemodel)) as f:
        configuration = json.load(f)["configurations"][0]
    targets = {}
    for entry in configuration["targets"]:
        with open(os.path.join(reply, entry["jsonFile"])) as f:
            targets[entry["id"]] = json.load(f)
    return targets


def check_targets(order, targets, build_name):
    problems = []

    def absolute(path):
        return path if os.path.isabs(path) else os.path.join(order.source, path)

    for target in targets.values():
        name = f"{target['name']} ({build_name} build)"
        user = order.folder(absolute(target["paths"]["source"]))
        if user is None:
            continue
        uses = [("has the source", s["path"]) for s in target.get("sources", []) if not s.get("isGenerated")]
        if target["type"] in LIBRARY_TYPES:
            for dependency in target.get("dependencies", []):
                used = targets.get(dependency["id"])
                if used is not None:
                    uses.append((f"links {used['name']} from", used["paths"]["source"]))
            for group in target.get("compileGroups", []):
                uses += [("has the include directory", i["path"]) for i in group.get("includes", [])]
        for what, path in uses:
            # Paths in a build directory or outside the tree have no folder.
            path = absolute(path)
            why = order.against(user, order.folder(path))
            if why:
                problems.append((name, f"{what} {os.path.relpath(path, order.source)}: {why}"))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--cc", required=True, help="the host build's C compiler")
    parser.add_argument("--cxx", required=True, help="the host build's C++ compiler")
    args = parser.parse_args()
    source = os.path.realpath(args.source)
    order = Order(source, read_order(source))

    problems = check_includes(order, *source_files(source))
    with tempfile.TemporaryDirectory() as scratch:
        arm, host = os.path.join(scratch, "arm"), os.path.join(scratch, "host")
        builds = [
            ("image", arm, ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake", "toolchain-arm-none-eabi.cmake")]),
            ("host", host, ["-DCMAKE_C_COMPILER=" + args.cc, "-DCMAKE_CXX_COMPILER=" + args.cxx,
                            "-DKELVO_ARM_BUILD_DIR=" + arm, "-DKELVO_BIN_DIR=" + os.path.join(scratch, "bin")]),
        ]
        for name, build, options in builds:
            problems += check_targets(order, configure(source, build, options), name)

    # An include directory of two compile groups (C++ and assembly) is one use.
    problems = list(dict.fromkeys(problems))
    for where, what in problems:
        print(f"{where}: {what}")
    if problems:
        print(f"check_folder_order: {len(problems)} uses against the folder order of CONTRIBUTING.md")
        return 1
    print(f"check_folder_order: every include and link follows the order of {len(order.ranks)} folders")
    return 0


if __name__ == "__main__":
    sys.exit(main())
