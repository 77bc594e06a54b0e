#!/usr/bin/env python3
"""Writes the fuzzers' saved corpora (committed): small streams from
xz-utils with the settings the decoder supports, some it refuses, and a
few damaged ones.

    make_corpus.py            rewrites xz/fuzz/corpus/{xz_entry,lzma2}
"""
import hashlib
import os
import random
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def xz(data, *options):
    return subprocess.run(["xz", "--stdout", "--threads=1", *options], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def samples():
    rng = random.Random(2024)
    code = bytearray()
    for i in range(300):
        word = (0xEB000000 | rng.randrange(1 << 24)) if i % 4 == 0 else rng.choice([0xE1A00000, 0xE5900000,
                                                                                   0xE3A00000 | i])
        code += word.to_bytes(4, "little")
    text = b"".join(rng.choice([b"mov r0, r1\n", b"bl printk\n", b"ldr r3, [sp]\n", b"\x00\x00"])
                    for _ in range(120))
    return {
        "code": bytes(code),
        "text": text,
        "random": bytes(rng.randrange(256) for _ in range(400)),
        "zeros": bytes(1500),
        "tiny": b"k",
    }


def write(directory, name, content):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(content)


def entry_corpus(directory):
    s = samples()
    seeds = {
        "empty_crc32": xz(b"", "--check=crc32"),
        "empty_none": xz(b"", "--check=none"),
        "tiny": xz(s["tiny"], "--check=crc32"),
        "text_default": xz(s["text"], "--check=crc32"),
        "text_none": xz(s["text"], "--check=none"),
        "code_arm": xz(s["code"], "--check=crc32", "--arm", "--lzma2=preset=9e"),
        "code_arm_none": xz(s["code"], "--check=none", "--arm", "--lzma2=preset=0"),
        "text_lc0_lp0_pb0": xz(s["text"], "--check=crc32", "--lzma2=lc=0,lp=0,pb=0,dict=4KiB"),
        "text_lc4_pb4": xz(s["text"], "--check=crc32", "--lzma2=lc=4,lp=0,pb=4"),
        "text_lc0_lp4": xz(s["text"], "--check=crc32", "--lzma2=lc=0,lp=4,pb=0"),
        "text_lc1_lp3": xz(s["text"], "--check=crc32", "--lzma2=lc=1,lp=3,pb=1,dict=6KiB"),
        "random_stored": xz(s["random"], "--check=crc32"),
        "zeros": xz(s["zeros"], "--check=crc32", "--arm", "--lzma2=preset=6"),
        "blocks": xz(s["code"] + s["text"], "--check=crc32", "--block-size=300"),
        "blocks_sizes": subprocess.run(["xz", "--stdout", "--threads=2", "--block-size=400", "--check=crc32"],
                                       input=s["text"] * 3, stdout=subprocess.PIPE, check=True).stdout,
        # Refused settings.
        "crc64": xz(s["text"][:200], "--check=crc64"),
        "sha256": xz(s["text"][:200], "--check=sha256"),
        "x86": xz(s["code"][:400], "--check=crc32", "--x86", "--lzma2"),
        "delta": xz(s["text"][:200], "--check=crc32", "--delta=dist=4", "--lzma2"),
        "arm_offset": xz(s["code"][:400], "--check=crc32", "--arm=start=16", "--lzma2"),
        "armthumb": xz(s["code"][:400], "--check=crc32", "--armthumb", "--lzma2"),
    }
    good = seeds["text_default"]
    seeds["truncated"] = good[:len(good) // 2]
    seeds["wrong_magic"] = b"\xfe" + good[1:]
    damaged = bytearray(good)
    damaged[len(damaged) // 3] ^= 0x21
    seeds["damaged"] = bytes(damaged)
    seeds["trailing"] = good + b"\x00\x00\x00\x00" + good
    footer = bytearray(good)
    footer[-8] ^= 1  # Backward Size
    seeds["backward_size"] = bytes(footer)
    seeds["header_only"] = good[:12]
    for name, content in seeds.items():
        write(directory, name, content)


def lzma2_corpus(directory):
    s = samples()
    # Dictionary property byte, cut byte, then raw LZMA2 data.
    def raw(data, options):
        return xz(data, "--format=raw", "--lzma2=" + options)

    seeds = {
        "end_only": bytes([20, 128, 0x00]),
        "stored_chunks": bytes([20, 90, 0x01, 0x00, 0x02, 0x61, 0x62, 0x63, 0x02, 0x00, 0x00, 0x64, 0x00]),
        "bad_first": bytes([20, 10, 0x80, 0x00, 0x00, 0x00, 0x05, 0, 0, 0, 0, 0, 0x00]),
        "text": bytes([16, 100]) + raw(s["text"], "preset=6"),
        "text_cut_early": bytes([16, 3]) + raw(s["text"], "preset=6"),
        "text_cut_late": bytes([16, 250]) + raw(s["text"], "preset=6"),
        "code": bytes([22, 128]) + raw(s["code"], "preset=9e"),
        "random": bytes([20, 77]) + raw(s["random"], "preset=1"),
        "zeros": bytes([0, 200]) + raw(s["zeros"], "preset=0,dict=4KiB"),
        "lc4": bytes([12, 140]) + raw(s["text"], "lc=4,lp=0,pb=0"),
        "lp4": bytes([12, 60]) + raw(s["text"], "lc=0,lp=4,pb=4"),
        "dict_40": bytes([40, 128]) + raw(s["tiny"], "preset=0"),
    }
    for name, content in seeds.items():
        write(directory, name, content)


def main():
    for name, fill in (("xz_entry", entry_corpus), ("lzma2", lzma2_corpus)):
        directory = os.path.join(HERE, "corpus", name)
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        fill(directory)
        total = sum(os.path.getsize(os.path.join(directory, f)) for f in os.listdir(directory))
        print("%s: %d files, %d bytes" % (directory, len(os.listdir(directory)), total))


if __name__ == "__main__":
    main()
