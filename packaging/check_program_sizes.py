#!/usr/bin/env python3
"""Fails unless each given release program is stripped and at most 320 KiB, or 1 MiB for a
static Linux program, which carries its C library.

    check_program_sizes.py PROGRAM...

The converters link in only what they use: a program that grows past the limit has pulled in
something large (the locale machinery behind the stream library or std::filesystem, say).
Reads ELF headers (32- or 64-bit, of either byte order) and PE headers (PE32 and PE32+) itself
(project.py), so it needs no tools of any of the platforms.
"""

import os
import sys

from project import has_symbol_table, is_static

LIMIT = 320 * 1024
STATIC_LIMIT = 1024 * 1024
def main():
    failed = False
    for program in sys.argv[1:]:
        with open(program, "rb") as file:
            data = file.read()
        symbols = has_symbol_table(data)
        size = os.path.getsize(program)
        limit = STATIC_LIMIT if is_static(data) else LIMIT
        fits = size <= limit
        print(f"{os.path.basename(program)}: {size} bytes ({size / 1024:.0f} KiB), "
              f"{'static, ' if limit == STATIC_LIMIT else ''}{'stripped' if not symbols else 'NOT STRIPPED'}"
              f"{'' if fits else f', MORE THAN {limit // 1024} KiB'}")
        failed |= symbols or not fits
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
