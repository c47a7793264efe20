#!/usr/bin/env python3
"""Fails unless each given .exe is a console program of the given kind, large address aware,
that imports KERNEL32.dll and msvcrt.dll and nothing else, and whose resources hold an
application manifest that names Windows 7 to 11 as supported and declares it long-path aware.

    check_executables.py OBJDUMP pe32-i386|pe32+-x86-64 PROGRAM.exe...

pe32-i386 is the 32-bit build, pe32+-x86-64 the 64-bit one (whose programs are large address
aware by nature).

A program that imports libstdc++, libgcc or winpthread would not start on a Windows machine
where nothing is installed, and one that imports any other DLL asks for more than every Windows
has; one that is not large address aware has too little address space for the ROM buffer of the
largest bank image. The manifest is read from the PE file's resource directory (resource 1 of
type RT_MANIFEST), as Windows reads it.
"""

import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

WINDOWS_DLLS = re.compile(r"^(kernel32|msvcrt)\.dll$", re.IGNORECASE)
# What objdump calls the file format of each kind.
FORMATS = {"pe32-i386": "pei-i386", "pe32+-x86-64": "pei-x86-64"}


RT_MANIFEST = 24
PROGRAM_MANIFEST = 1
RESOURCE_TABLE = 2  # the data directory entry of the resource table
# The supportedOS Ids of Windows 7, 8, 8.1 and 10 (which 11 shares).
SUPPORTED_OS = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def manifest_of(data):
    """The bytes of the PE image's application manifest, or None where its resources hold none."""
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", data, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    resources_rva, resources_size = struct.unpack_from("<II", data, directories + 8 * RESOURCE_TABLE)
    if resources_size == 0:
        return None
    table = []
    for section in range(sections):
        size, address, _, raw = struct.unpack_from("<IIII", data, optional + optional_size + 40 * section + 8)
        table.append((address, size, raw))

    def offset(rva):
        return next(raw + rva - address for address, size, raw in table if address <= rva < address + size)

    base = offset(resources_rva)

    def entry(directory, wanted):
        """The entry of `directory` (an offset in the resources) with the ID `wanted`, or the first
        one where `wanted` is None: (is a directory, offset)."""
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for index in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * index)
            if wanted is None or (not name & 0x80000000 and name == wanted):
                return bool(target & 0x80000000), target & 0x7FFFFFFF
        return None

    found = entry(0, RT_MANIFEST)
    found = found and found[0] and entry(found[1], PROGRAM_MANIFEST)
    found = found and found[0] and entry(found[1], None)  # its language
    if not found or found[0]:
        return None
    rva, size = struct.unpack_from("<II", data, base + found[1])
    return data[offset(rva):offset(rva) + size]


def manifest_faults(manifest):
    """What the manifest lacks of the two declarations, in words; empty when it has both."""
    if manifest is None:
        return ["no application manifest in the resources"]
    root = ElementTree.fromstring(manifest)
    supported = {element.get("Id") for element in root.iter(COMPATIBILITY + "supportedOS")}
    aware = [element.text for element in root.iter(WINDOWS_SETTINGS + "longPathAware")]
    faults = []
    if supported != SUPPORTED_OS:
        faults.append(f"supportedOS is {sorted(supported)}, not Windows 7 to 11")
    if aware != ["true"]:
        faults.append(f"longPathAware is {aware}, not true")
    return faults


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
        with open(program, "rb") as file:
            faults = manifest_faults(manifest_of(file.read()))
        for fault in faults:
            print(f"  manifest: {fault}")
        print(f"  {'has no fault in its' if not faults else 'FAULTS IN ITS'} application manifest")
        failed |= bool(faults)
        if not dlls or foreign:
            print(f"  imports DLLs other than KERNEL32.dll and msvcrt.dll: {', '.join(foreign) or 'none found'}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
