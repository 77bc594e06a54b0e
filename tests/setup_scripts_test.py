#!/usr/bin/env python3
"""scripts/check-setup.sh and scripts/setup.sh over a fake Debian: dpkg,
dpkg-query, dpkg-deb, apt-get and sudo are stand-ins that keep the
machine's packages in a JSON file, so that what the scripts report, warn of
and install can be checked without touching the real machine."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("KELVO_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# One program stands in for all of them, by the name it is called under.
FAKE = r'''#!/usr/bin/env python3
import gzip, json, os, re, sys
state_path = os.environ["FAKE_DEBIAN"]
with open(state_path) as f:
    state = json.load(f)
name, args = os.path.basename(sys.argv[0]), sys.argv[1:]
state["log"].append([name] + args)
status = 0
if name == "sudo":
    with open(state_path, "w") as f:
        json.dump(state, f)
    os.execvp(args[0], args)
elif name == "dpkg-query":
    form = next(a for a in args if a.startswith("-f="))[3:].replace("\\n", "\n")
    for package in [a for a in args if not a.startswith("-")]:
        if package in state["installed"]:
            sys.stdout.write(form.replace("${db:Status-Abbrev}", "ii ").replace("${Version}", state["installed"][package]))
        else:
            sys.stderr.write(f"dpkg-query: no packages found matching {package}\n")
            status = 1
elif name == "dpkg" and args == ["--print-foreign-architectures"]:
    print("\n".join(state["foreign"]))
elif name == "dpkg" and args[0] == "--add-architecture":
    state["foreign"].append(args[1])
elif name == "apt-get" and args[0] == "install":
    for package in [a for a in args[1:] if not a.startswith("-")]:
        state["installed"][package] = state["available"][package]
elif name == "apt-get" and args[0] == "download":
    package, arch = args[1].split(":")
    with open(f"{package}_{state['available'][args[1]]}_{arch}.deb", "w") as f:
        json.dump({"package": args[1], "version": state["available"][args[1]]}, f)
elif name == "dpkg-deb" and args[0] == "-x":
    with open(args[1]) as f:
        deb = json.load(f)
    package = deb["package"].split(":")[0]
    for path in state["contents"][deb["package"]]:
        os.makedirs(os.path.dirname(os.path.join(args[2], path)), exist_ok=True)
        open(os.path.join(args[2], path), "w").close()
    doc = os.path.join(args[2], "usr/share/doc", package)
    os.makedirs(doc, exist_ok=True)
    with gzip.open(os.path.join(doc, "changelog.Debian.gz"), "wt") as f:
        f.write(f"source ({deb['version']}) bookworm; urgency=medium\n")
with open(state_path, "w") as f:
    json.dump(state, f)
sys.exit(status)
'''


def shell_value(name):
    """A variable of scripts/packages.sh, as the scripts see it."""
    return subprocess.run(["sh", "-c", f'. "{SOURCE}/scripts/packages.sh"; echo "${name}"'],
                          stdout=subprocess.PIPE, text=True, check=True).stdout


BUILD = shell_value("BUILD_PACKAGES").split()
BENCH = shell_value("BENCH_PACKAGES").split()
UNPACKED = {line.split()[0]: line.split()[1:] for line in shell_value("UNPACKED_PACKAGES").splitlines() if line}
TESTED = {}
with open(os.path.join(SOURCE, "scripts", "tested-versions")) as f:
    for line in f:
        if line.strip() and not line.startswith("#"):
            package, version = line.split()
            TESTED[package] = version


class FakeDebian:
    """A scratch checkout (scripts/ only) on a fake Debian where every
    package is available at its tested version (1.0 when untested)."""

    def __init__(self, tmp):
        self.root = os.path.join(tmp, "tree")
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(self.root, "scripts"))
        self.bin = os.path.join(tmp, "bin")
        os.makedirs(self.bin)
        for name in ("dpkg", "dpkg-query", "dpkg-deb", "apt-get", "sudo"):
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(FAKE)
            os.chmod(path, 0o755)
        self.state_path = os.path.join(tmp, "debian.json")
        available = {p: TESTED.get(p, "1.0") for p in BUILD + BENCH + list(UNPACKED)}
        contents = {p: [file] for p, (_, file) in UNPACKED.items()}
        self.save({"installed": {}, "available": available, "contents": contents, "foreign": [], "log": []})

    def state(self):
        with open(self.state_path) as f:
            return json.load(f)

    def save(self, state):
        with open(self.state_path, "w") as f:
            json.dump(state, f)

    def install(self, packages, version=None):
        state = self.state()
        for p in packages:
            state["installed"][p] = version or state["available"][p]
        self.save(state)

    def unpack(self, package, version=None):
        """Unpacks as setup.sh would (through the fakes), at `version`."""
        state = self.state()
        if version:
            state["available"][package] = version
        self.save(state)
        directory, _ = UNPACKED[package]
        with tempfile.TemporaryDirectory() as download:
            self.run("sh", "-c", f'cd "{download}" && apt-get download {package} && '
                     f'rm -rf "{self.root}/build/deps/{directory}" && '
                     f'dpkg-deb -x *.deb "{self.root}/build/deps/{directory}"')

    def run(self, *command):
        env = dict(os.environ, FAKE_DEBIAN=self.state_path, PATH=self.bin + os.pathsep + os.environ["PATH"])
        return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)

    def script(self, name, *args):
        return self.run("sh", os.path.join(self.root, "scripts", name), *args)

    def complete(self):
        self.install(BUILD)
        for package in UNPACKED:
            self.unpack(package)


class CheckSetup(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.debian = FakeDebian(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_complete_machine_at_the_tested_versions_passes_quietly(self):
        self.debian.complete()
        r = self.debian.script("check-setup.sh")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))

    def test_other_versions_are_warned_of_not_refused(self):
        # One installed peer and one unpacked one (its version read from
        # the changelog it brought).
        self.debian.complete()
        self.debian.install(["qemu-system-arm"], "1:9.9")
        self.debian.unpack("libfdt-dev:armel", "9.9-1")
        r = self.debian.script("check-setup.sh")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertEqual(r.stderr.splitlines(), [
            f"check-setup: warning: qemu-system-arm 1:9.9 is installed; make test last passed with "
            f"{TESTED['qemu-system-arm']}",
            f"check-setup: warning: libfdt-dev:armel 9.9-1 is installed; make test last passed with "
            f"{TESTED['libfdt-dev:armel']}"])

    def test_missing_packages_are_named(self):
        # The benchmarks' peers are none of make's business, and make's
        # packages none of make bench's.
        self.debian.install([p for p in BUILD if p not in ("swtpm", "cmake")])
        self.debian.unpack("u-boot-imx:armhf")
        r = self.debian.script("check-setup.sh")
        self.assertEqual((r.returncode, r.stdout), (1, "check-setup: missing packages: cmake swtpm libfdt-dev:armel\n"))
        r = self.debian.script("check-setup.sh", "bench")
        self.assertEqual((r.returncode, r.stdout), (1, f"check-setup: missing packages: {' '.join(BENCH)}\n"))
        self.debian.install(BENCH)
        self.assertEqual(self.debian.script("check-setup.sh", "bench").returncode, 0)

    def test_setup_installs_only_what_is_missing(self):
        self.debian.install([p for p in BUILD if p != "swtpm"])
        self.debian.unpack("u-boot-imx:armhf")
        before = len(self.debian.state()["log"])
        r = self.debian.script("setup.sh")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        log = self.debian.state()["log"][before:]
        self.assertIn(["apt-get", "install", "-y", "-q", "--no-install-recommends", "swtpm"], log)
        self.assertEqual([e for e in log if e[:2] == ["apt-get", "download"]], [["apt-get", "download", "libfdt-dev:armel"]])
        self.assertIn(["dpkg", "--add-architecture", "armel"], log)
        r = self.debian.script("check-setup.sh")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        # Then nothing is left to do; make bench's peers come on their own.
        self.assertEqual(self.debian.script("setup.sh").stdout, "setup: nothing to install\n")
        self.assertEqual(self.debian.script("setup.sh", "bench").returncode, 0)
        self.assertIn(["apt-get", "install", "-y", "-q", "--no-install-recommends"] + BENCH, self.debian.state()["log"])

    def test_record_writes_the_installed_versions(self):
        self.debian.complete()
        self.debian.install(["swtpm"], "0.9-1")
        self.assertEqual(self.debian.script("check-setup.sh", "record").returncode, 0)
        r = self.debian.script("check-setup.sh")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        with open(os.path.join(self.debian.root, "scripts", "tested-versions")) as f:
            self.assertIn("swtpm 0.9-1\n", f.read())


if __name__ == "__main__":
    unittest.main()
