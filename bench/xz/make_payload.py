#!/usr/bin/env python3
"""Builds the XZ decoder benchmarks' payloads: 32-bit ARM-mode code and data,
compressed with xz as the boot image's payload is (xz --check=crc32 --arm
--lzma2=preset=9e), and other kinds of data as xz packs them by default
(preset 6, no filter).

    make_payload.py OUT_DIR [--size BYTES] [--kind KIND]

writes OUT_DIR/KIND.bin and OUT_DIR/KIND.xz (rebuilt only when what is asked
for changes) and prints the path of the .xz. Nothing of it is committed.
KINDS lists every kind, in the order the benchmark runs them; other
benchmarks import it.

Kinds:
  objects     the ARM-state objects of the installed arm-none-eabi libraries
              (the default and arm/v5te multilibs of newlib, libstdc++ and
              libgcc; never the Thumb multilibs) and the 32-bit ARM U-Boot
              for QEMU, each padded to 4 KiB, 19.5 MB. Much of an object
              file is symbol tables, names and zero padding: about 12:1.
  code        only what those objects load (code, read-only data, data) and
              U-Boot, unpadded, every piece once: about 3 MB, 4.6:1.
  uboot       the 32-bit ARM U-Boot binary alone (0.79 MB, about 2.9:1);
              --size does not apply to it.
  armel       19.5 MB of a large ARM-state program, Debian armel's cc1 (the
              C compiler proper, from the cpp-12:armel package, fetched once
              with apt-get download into OUT_DIR): its code and then its
              read-only data, as dense as a kernel image, about 3.4:1.
  armel-p6    20 MB of the same, preset 6 and no ARM filter.
  armel-1m    its first 1 MB, about 2.8:1.
  x86-64      20 MB of the host's x86-64 shared libraries (ELF objects of up
              to 4 MB from /usr/lib/x86_64-linux-gnu, in name order, each
              once), preset 6: binary data that is not ARM code, about 3.5:1.
  text        50 MB of log-like text (a fixed seed: timestamps, hosts,
              daemons, web requests, job records), preset 6, about 8:1.
  random      20 MB of pseudo-random bytes (a fixed seed), preset 6: stored
              chunks.
"""
import argparse
import glob
import hashlib
import os
import random
import subprocess
import sys
import time

PAGE = 4096
DEFAULT_SIZE = 19_500_000

PAYLOAD_OPTIONS = ["--check=crc32", "--arm", "--lzma2=preset=9e"]
PRESET_6 = ["--check=crc32", "--lzma2=preset=6"]

# kind: (source, default size or None for the source's own size, xz options)
KIND_TABLE = {
    "objects": ("objects", DEFAULT_SIZE, PAYLOAD_OPTIONS),
    "code": ("code", DEFAULT_SIZE, PAYLOAD_OPTIONS),
    "uboot": ("uboot", None, PAYLOAD_OPTIONS),
    "armel": ("armel", DEFAULT_SIZE, PAYLOAD_OPTIONS),
    "armel-p6": ("armel", 20_000_000, PRESET_6),
    "armel-1m": ("armel", 1_000_000, PAYLOAD_OPTIONS),
    "x86-64": ("x86-64", 20_000_000, PRESET_6),
    "text": ("text", 50_000_000, PRESET_6),
    "random": ("random", 20_000_000, PRESET_6),
}
KINDS = list(KIND_TABLE)

UBOOT = ["/usr/lib/u-boot/qemu_arm/u-boot.bin", "/usr/lib/u-boot/qemu_arm/uboot.elf"]
LIBRARY_DIRS = [
    "/usr/lib/gcc/arm-none-eabi/*",
    "/usr/lib/arm-none-eabi/lib",
    "/usr/lib/gcc/arm-none-eabi/*/arm/v5te/softfp",
    "/usr/lib/arm-none-eabi/lib/arm/v5te/softfp",
    "/usr/lib/gcc/arm-none-eabi/*/arm/v5te/hard",
    "/usr/lib/arm-none-eabi/lib/arm/v5te/hard",
]
X86_64_LIBRARIES = "/usr/lib/x86_64-linux-gnu"
X86_64_LIBRARY_MAX = 4_000_000  # so that no one library makes up the payload
ARMEL_PACKAGE = "cpp-12:armel"
ARMEL_PROGRAM = "usr/lib/gcc/arm-linux-gnueabi/12/cc1"


def archive_members(path):
    """The members of a System V / GNU ar archive, in archive order."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"!<arch>\n":
        return
    pos = 8
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        name = header[:16].decode("ascii", "replace").strip()
        size = int(header[48:58])
        pos += 60
        body = data[pos:pos + size]
        pos += size + (size & 1)
        if name in ("/", "//", "/SYM64/"):
            continue
        yield body


def is_arm_state_elf(body):
    # ELF32, little-endian, EM_ARM (40). Thumb multilibs are never listed,
    # so every such object here holds A32 code.
    return len(body) > 20 and body[:4] == b"\x7fELF" and body[4] == 1 and body[5] == 1 and \
        int.from_bytes(body[18:20], "little") == 40


def pieces():
    for path in UBOOT:
        if os.path.exists(path):
            with open(path, "rb") as f:
                yield f.read()
    for pattern in LIBRARY_DIRS:
        for directory in sorted(glob.glob(pattern)):
            if not os.path.isdir(directory):
                continue
            for path in sorted(glob.glob(os.path.join(directory, "*.o"))):
                with open(path, "rb") as f:
                    body = f.read()
                if is_arm_state_elf(body):
                    yield body
            for path in sorted(glob.glob(os.path.join(directory, "*.a"))):
                for body in archive_members(path):
                    if is_arm_state_elf(body):
                        yield body


def section_headers(body):
    """(name offset, type, flags, offset, size) of each ELF32 section."""
    shoff = int.from_bytes(body[32:36], "little")
    shentsize = int.from_bytes(body[46:48], "little")
    shnum = int.from_bytes(body[48:50], "little")
    for i in range(shnum):
        h = body[shoff + i * shentsize:shoff + (i + 1) * shentsize]
        yield tuple(int.from_bytes(h[k:k + 4], "little") for k in (0, 4, 8, 16, 20))


def allocated_sections(body):
    """The bytes of an ELF32 object's allocated PROGBITS sections, in
    section order."""
    out = bytearray()
    for _, sh_type, sh_flags, offset, size in section_headers(body):
        if sh_type == 1 and sh_flags & 2:  # SHT_PROGBITS, SHF_ALLOC
            out += body[offset:offset + size]
    return bytes(out)


def build_code(size):
    out = bytearray()
    seen = set()
    for body in pieces():
        if body[:4] == b"\x7fELF" and int.from_bytes(body[16:18], "little") == 1:  # ET_REL
            body = allocated_sections(body)
        digest = hashlib.sha256(body).digest()
        if not body or digest in seen:
            continue
        seen.add(digest)
        out += body
        if len(out) >= size:
            break
    return bytes(out[:size])


def build_objects(size):
    out = bytearray()
    seen = set()
    for body in pieces():
        # libg.a repeats libc.a, and multilibs share some objects: every
        # object once, so that the payload is not padded with repeats.
        digest = hashlib.sha256(body).digest()
        if digest in seen:
            continue
        seen.add(digest)
        out += body
        out += bytes(-len(body) % PAGE)
        if len(out) >= size:
            break
    if len(out) < size:
        sys.exit("make_payload: only %d bytes of ARM objects found" % len(out))
    return bytes(out[:size])


def build_uboot(_size):
    if not os.path.exists(UBOOT[0]):
        sys.exit("make_payload: %s not found" % UBOOT[0])
    with open(UBOOT[0], "rb") as f:
        return f.read()


def armel_program(out_dir):
    """The armel program's path, fetched and unpacked into out_dir once."""
    root = os.path.join(out_dir, "armel")
    path = os.path.join(root, ARMEL_PROGRAM)
    if os.path.exists(path):
        return path
    os.makedirs(root, exist_ok=True)
    for old in glob.glob(os.path.join(root, "*.deb")):
        os.remove(old)
    fetched = subprocess.run(["apt-get", "download", ARMEL_PACKAGE], cwd=root, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
    debs = glob.glob(os.path.join(root, "*.deb"))
    if fetched.returncode != 0 or len(debs) != 1:
        sys.exit("make_payload: apt-get download %s failed:\n%s" % (ARMEL_PACKAGE, fetched.stderr))
    subprocess.run(["dpkg-deb", "-x", debs[0], root], check=True)
    if not os.path.exists(path):
        sys.exit("make_payload: %s has no %s" % (ARMEL_PACKAGE, ARMEL_PROGRAM))
    return path


def build_armel(size, out_dir):
    with open(armel_program(out_dir), "rb") as f:
        body = f.read()
    # From the first byte of .text on: code, then read-only data.
    headers = list(section_headers(body))
    names_at = headers[int.from_bytes(body[50:52], "little")][3]  # e_shstrndx

    def name(h):
        start = names_at + h[0]
        return body[start:body.index(b"\0", start)].decode()

    text = next(h for h in headers if name(h) == ".text")
    data = body[text[3]:]
    if len(data) < size:
        sys.exit("make_payload: %s has only %d bytes from .text on" % (ARMEL_PROGRAM, len(data)))
    return data[:size]


def build_x86_64(size):
    out = bytearray()
    seen = set()
    for path in sorted(glob.glob(os.path.join(X86_64_LIBRARIES, "*.so*"))):
        if os.path.islink(path) or not os.path.isfile(path) or os.path.getsize(path) > X86_64_LIBRARY_MAX:
            continue
        with open(path, "rb") as f:
            body = f.read()
        # ELF64, little-endian, EM_X86_64 (62).
        if body[:6] != b"\x7fELF\x02\x01" or int.from_bytes(body[18:20], "little") != 62:
            continue
        digest = hashlib.sha256(body).digest()
        if digest in seen:
            continue
        seen.add(digest)
        out += body
        if len(out) >= size:
            return bytes(out[:size])
    sys.exit("make_payload: only %d bytes of x86-64 libraries in %s" % (len(out), X86_64_LIBRARIES))


# The log's vocabulary; daemons with their share of the lines.
LOG_DAEMONS = {"sshd": 8, "kernel": 10, "nginx": 30, "cron": 5, "systemd": 12, "postfix/smtpd": 10, "app-worker": 25}
LOG_START = 1_700_000_000.0
LOG_BOOT_TIME = LOG_START - 10_000
LOG_HOSTS = ["edge-%02d" % i for i in range(12)] + ["db-%d" % i for i in range(4)]
LOG_USERS = ["root", "deploy", "alice", "bob", "backup", "www-data", "git"]
LOG_PATHS = ["/", "/index.html", "/api/v1/items", "/api/v1/users", "/static/app.js", "/static/style.css", "/login",
             "/healthz", "/api/v2/orders", "/favicon.ico"]
LOG_AGENTS = ["Mozilla/5.0 (X11; Linux x86_64)", "curl/7.88.1", "Go-http-client/1.1", "python-requests/2.31.0"]


def log_line(rng, t, pids):
    """One line of a server's log at time t: what repeats (names, paths,
    phrases) and what does not (times, addresses, counts) mixed about as
    in real logs."""
    daemon = rng.choices(list(LOG_DAEMONS), LOG_DAEMONS.values())[0]
    if rng.random() < 0.01:
        pids[daemon] = rng.randrange(300, 30000)  # restarted
    second = int(t)
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(second)) + ".%06dZ" % int((t - second) * 1e6)
    ip = "10.%d.%d.%d" % (rng.randrange(4), rng.randrange(256), rng.randrange(256))
    user = rng.choice(LOG_USERS)
    if daemon == "nginx":
        message = '%s - - "%s %s HTTP/1.1" %d %d "-" "%s" rt=%.3f' % (
            ip, rng.choice(["GET", "GET", "GET", "POST"]), rng.choice(LOG_PATHS),
            rng.choices([200, 304, 404, 500], [90, 5, 4, 1])[0], rng.randrange(100, 40000), rng.choice(LOG_AGENTS),
            rng.expovariate(20))
    elif daemon == "sshd":
        port = rng.randrange(1024, 65536)
        message = rng.choice(["Accepted publickey for %s from %s port %d ssh2" % (user, ip, port),
                              "Disconnected from user %s %s port %d" % (user, ip, port),
                              "pam_unix(sshd:session): session opened for user %s(uid=%d)" %
                              (user, rng.randrange(1000, 1010))])
    elif daemon == "kernel":
        message = "[%12.6f] %s" % (t - LOG_BOOT_TIME, rng.choice([
            "eth0: link up, 10000Mbps, full duplex", "EXT4-fs (sda1): mounted filesystem",
            "TCP: request_sock_TCP: Possible SYN flooding on port 443",
            'audit: type=1400 audit(%d.%03d:%d): apparmor="ALLOWED"' % (second, rng.randrange(1000),
                                                                       rng.randrange(10**6))]))
    elif daemon == "app-worker":
        pids["jobs"] += 1
        message = "%s job=%08x queue=%s took=%dms items=%d" % (
            rng.choice(["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"]), pids["jobs"],
            rng.choice(["mail", "thumbs", "billing", "index"]), rng.randrange(1, 900), rng.randrange(0, 500))
    else:
        message = rng.choice(["Started Session %d of user %s." % (rng.randrange(1, 9999), user),
                              "(root) CMD (run-parts /etc/cron.hourly)", "connect from unknown[%s]" % ip,
                              "Finished logrotate.service - Rotate log files."])
    return "%s %s %s[%d]: %s\n" % (stamp, rng.choice(LOG_HOSTS), daemon, pids[daemon], message)


def build_text(size):
    rng = random.Random(8)
    pids = {daemon: rng.randrange(300, 30000) for daemon in LOG_DAEMONS}
    pids["jobs"] = 0x5E000000
    t = LOG_START
    lines = []
    length = 0
    while length < size:
        t += rng.expovariate(200.0)  # about 200 lines a second
        line = log_line(rng, t, pids)
        lines.append(line)
        length += len(line)
    return "".join(lines).encode()[:size]


def build_random(size):
    return random.Random(20240101).randbytes(size)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--size", type=int)
    parser.add_argument("--kind", choices=KINDS, default="objects")
    args = parser.parse_args()
    source, size, options = KIND_TABLE[args.kind]
    if args.size is not None and size is not None:
        size = args.size
    os.makedirs(args.out_dir, exist_ok=True)
    raw = os.path.join(args.out_dir, args.kind + ".bin")
    packed = os.path.join(args.out_dir, args.kind + ".xz")
    stamp = os.path.join(args.out_dir, args.kind + ".recipe")
    recipe = "%s %s %s" % (source, size, " ".join(options))
    if os.path.exists(packed) and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read().strip() == recipe:
                print(packed)
                return
    if source == "objects":
        data = build_objects(size)
    elif source == "code":
        data = build_code(size)
    elif source == "uboot":
        data = build_uboot(size)
    elif source == "armel":
        data = build_armel(size, args.out_dir)
    elif source == "x86-64":
        data = build_x86_64(size)
    elif source == "text":
        data = build_text(size)
    else:
        data = build_random(size)
    with open(raw, "wb") as f:
        f.write(data)
    with open(packed, "wb") as f:
        subprocess.run(["xz"] + options + ["--stdout", "--threads=1", raw], stdout=f, check=True)
    with open(stamp, "w") as f:
        f.write(recipe)
    print(packed)


if __name__ == "__main__":
    main()
