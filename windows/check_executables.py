#!/usr/bin/env python3
"""Fails unless each given .exe is a console program of the given kind, large address aware,
that imports KERNEL32.dll and msvcrt.dll and nothing else.

    check_executables.py OBJDUMP pe32-i386|pe32+-x86-64 PROGRAM.exe...

pe32-i386 is the 32-bit build, pe32+-x86-64 the 64-bit one (whose programs are large address
aware by nature).

A program that imports libstdc++, libgcc or winpthread would not start on a Windows machine
where nothing is installed, and one that imports any other DLL asks for more than every Windows
has; one that is not large address aware has too little address space for the ROM buffer of the
largest bank image.
"""

import re
import subprocess
import sys

WINDOWS_DLLS = re.compile(r"^(kernel32|msvcrt)\.dll$", re.IGNORECASE)
# What objdump calls the file format of each kind.
FORMATS = {"pe32-i386": "pei-i386", "pe32+-x86-64": "pei-x86-64"}


def main():
    objdump, kind, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    failed = False
    for program in programs:
        headers = subprocess.run([objdump, "-p", program], capture_output=True, text=True,
                                 check=True).stdout
        dlls = re.findall(r"DLL Name: (\S+)", headers)
        foreign = [dll for dll in dlls if not WINDOWS_DLLS.match(dll)]
        print(f"{program}: imports {', '.join(dlls)}")
        if f"file format {FORMATS[kind]}\n" not in headers:
            print(f"  not a {kind} image")
            failed = True
        if "large address aware" not in headers:
            print(f"  not large address aware")
            failed = True
        if not re.search(r"^Subsystem\s+00000003\b", headers, re.MULTILINE):
            print(f"  not a console program")
            failed = True
        if not dlls or foreign:
            print(f"  imports DLLs other than KERNEL32.dll and msvcrt.dll: {', '.join(foreign) or 'none found'}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
