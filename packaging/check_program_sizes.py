#!/usr/bin/env python3
"""Fails unless each given release program is stripped and at most 320 KiB.

    check_program_sizes.py PROGRAM...

The converters link in only what they use: a program that grows past the limit has pulled in
something large (the locale machinery behind the stream library or std::filesystem, say).
Reads ELF headers (32- or 64-bit, of either byte order) and PE headers (PE32 and PE32+) itself,
so it needs no tools of any of the platforms.
"""

import os
import struct
import sys

LIMIT = 320 * 1024
SHT_SYMTAB = 2


def elf_has_symbol_table(data):
    """Whether an ELF file of either class (32- or 64-bit) and either byte order has a section
    of symbols."""
    classes = {1: (0x20, 0x2E, "I"), 2: (0x28, 0x3A, "Q")}   # where e_shoff and e_shentsize are
    orders = {1: "<", 2: ">"}
    if data[4] not in classes or data[5] not in orders:
        raise ValueError("not a 32- or 64-bit ELF file of either byte order")
    table_at, sizes_at, offset_type = classes[data[4]]
    order = orders[data[5]]
    section_offset, = struct.unpack_from(order + offset_type, data, table_at)
    entry_size, count = struct.unpack_from(order + "HH", data, sizes_at)
    return any(struct.unpack_from(order + "I", data, section_offset + i * entry_size + 4)[0] == SHT_SYMTAB
               for i in range(count))


def pe_has_symbol_table(data):
    """Whether a PE32 or PE32+ file has COFF symbols: their place is in the COFF header, which
    the two share."""
    header, = struct.unpack_from("<I", data, 0x3C)
    if data[header:header + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    symbol_table, symbols = struct.unpack_from("<II", data, header + 4 + 8)
    return symbol_table != 0 or symbols != 0


def has_symbol_table(data):
    """Whether a program, ELF or PE, has its symbols."""
    if data[:4] == b"\x7fELF":
        return elf_has_symbol_table(data)
    if data[:2] == b"MZ":
        return pe_has_symbol_table(data)
    raise ValueError("neither ELF nor PE")


def main():
    failed = False
    for program in sys.argv[1:]:
        with open(program, "rb") as file:
            data = file.read()
        symbols = has_symbol_table(data)
        size = os.path.getsize(program)
        fits = size <= LIMIT
        print(f"{os.path.basename(program)}: {size} bytes ({size / 1024:.0f} KiB), "
              f"{'stripped' if not symbols else 'NOT STRIPPED'}"
              f"{'' if fits else f', MORE THAN {LIMIT // 1024} KiB'}")
        failed |= symbols or not fits
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
