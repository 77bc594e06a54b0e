"""What the tool tests share: an editor for the boot code's ELF file, to
make fixtures that differ from the real boot code in one field, and the
exit status that tells CTest a case was skipped."""

import struct
import sys
import unittest

# CTest's SKIP_RETURN_CODE for these scripts (tools/tests/CMakeLists.txt).
SKIPPED = 77


class Elf:
    """Just enough of a little-endian ELF32 file to change one thing in it:
    a field of a section header, a section's name, a relocation, a symbol's
    value or size, a word of .text."""

    FIELDS = {"name": 0, "type": 1, "flags": 2, "addr": 3, "offset": 4, "size": 5, "link": 6, "info": 7}

    def __init__(self, data):
        self.data = bytearray(data)
        self.shoff = struct.unpack_from("<I", self.data, 32)[0]
        count, self.names = struct.unpack_from("<HH", self.data, 48)
        self.index = {}
        for i in range(count):
            self.index[self.string(self.field_of(self.names, "offset"), self.field_of(i, "name"))] = i
        symtab = self.index[".symtab"]
        strings = self.field_of(self.field_of(symtab, "link"), "offset")
        self.symbols = {}
        start = self.field_of(symtab, "offset")
        for at in range(start, start + self.field_of(symtab, "size"), 16):
            name, value, size = struct.unpack_from("<3I", self.data, at)
            self.symbols.setdefault(self.string(strings, name), (at, value, size))

    def string(self, table, at):
        start = table + at
        return bytes(self.data[start:self.data.index(0, start)]).decode()

    def field_of(self, i, field):
        return struct.unpack_from("<I", self.data, self.shoff + 40 * i + 4 * Elf.FIELDS[field])[0]

    def field(self, name, field):
        return self.field_of(self.index[name], field)

    def set(self, name, field, value):
        struct.pack_into("<I", self.data, self.shoff + 40 * self.index[name] + 4 * Elf.FIELDS[field], value)
        return self

    def rename(self, name, new):  # a name of the same length
        at = self.field_of(self.names, "offset") + self.field(name, "name")
        self.data[at:at + len(new)] = new.encode()
        return self

    def set_relocation(self, section, n, offset=None, info=None):
        at = self.field(section, "offset") + 8 * n
        if offset is not None:
            struct.pack_into("<I", self.data, at, offset)
        if info is not None:
            struct.pack_into("<I", self.data, at + 4, info)
        return self

    def value(self, symbol):
        return self.symbols[symbol][1]

    def set_symbol(self, symbol, value=None, size=None):
        at, old_value, old_size = self.symbols[symbol]
        struct.pack_into("<II", self.data, at + 4, old_value if value is None else value,
                         old_size if size is None else size)
        return self

    def set_text_word(self, address, word):
        struct.pack_into("<I", self.data, self.field(".text", "offset") + address - self.field(".text", "addr"), word)
        return self


def main():
    """unittest.main, with status SKIPPED when every case that ran passed
    but some could not run here."""
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if result.skipped else 0)
