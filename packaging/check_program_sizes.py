#!/usr/bin/env python3
"""Fails unless each given release program is stripped and at most 320 KiB.

    check_program_sizes.py PROGRAM...

The converters link in only what they use: a program that grows past the limit has pulled in
something large (the locale machinery behind the stream library or std::filesystem, say).
Reads ELF (Linux) and PE (Windows) headers itself, so it needs no tools of either platform.
"""

import os
import struct
import sys

LIMIT = 320 * 1024
SHT_SYMTAB = 2


def elf_has_symbol_table(data):
    if data[4] != 2 or data[5] != 1:
        raise ValueError("only 64-bit little-endian ELF is read here")
    section_offset, = struct.unpack_from("<Q", data, 0x28)
    entry_size, count = struct.unpack_from("<HH", data, 0x3A)
    return any(struct.unpack_from("<I", data, section_offset + i * entry_size + 4)[0] == SHT_SYMTAB
               for i in range(count))


def pe_has_symbol_table(data):
    header, = struct.unpack_from("<I", data, 0x3C)
    if data[header:header + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    symbol_table, symbols = struct.unpack_from("<II", data, header + 4 + 8)
    return symbol_table != 0 or symbols != 0


def main():
    failed = False
    for program in sys.argv[1:]:
        with open(program, "rb") as file:
            data = file.read()
        if data[:4] == b"\x7fELF":
            symbols = elf_has_symbol_table(data)
        elif data[:2] == b"MZ":
            symbols = pe_has_symbol_table(data)
        else:
            raise ValueError(f"{program}: neither ELF nor PE")
        size = os.path.getsize(program)
        fits = size <= LIMIT
        print(f"{os.path.basename(program)}: {size} bytes ({size / 1024:.0f} KiB), "
              f"{'stripped' if not symbols else 'NOT STRIPPED'}"
              f"{'' if fits else f', MORE THAN {LIMIT // 1024} KiB'}")
        failed |= symbols or not fits
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
