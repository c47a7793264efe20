#!/usr/bin/env python3
"""Builds the release packages of a build directory with cpack and checks what they hold.

    check_packages.py CPACK BUILD_DIR OUT_DIR native|win32

The packages are left in OUT_DIR for the checks that follow (lint_deb.py).
native: a .tar.gz and a .deb, each with both programs, their man pages gzipped, the licence,
        the Debian copyright file and changelog, and the CMake package.
win32:  a .zip with Kestrolm.exe, Vandrisk.exe, the README, the licence and the CMake package.
"""

import glob
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile

CMAKE_PACKAGE = ["share/cmake/MorlaskConverters/MorlaskConvertersConfig.cmake",
                 "share/cmake/MorlaskConverters/MorlaskConvertersConfigVersion.cmake",
                 "share/cmake/MorlaskConverters/MorlaskConvertersTargets.cmake"]
EXPECTED = {
    "native": ["bin/Kestrolm", "bin/Vandrisk",
               "share/man/man1/Kestrolm.1.gz", "share/man/man1/Vandrisk.1.gz",
               "share/doc/morlask-converters/LICENSE", "share/doc/morlask-converters/copyright",
               "share/doc/morlask-converters/changelog.gz"] + CMAKE_PACKAGE,
    "win32": ["bin/Kestrolm.exe", "bin/Vandrisk.exe", "README.md", "LICENSE"] + CMAKE_PACKAGE,
}


def members_of(package):
    if package.endswith(".tar.gz"):
        with tarfile.open(package) as archive:
            return [m.name for m in archive.getmembers() if m.isfile()]
    if package.endswith(".zip"):
        with zipfile.ZipFile(package) as archive:
            return [n for n in archive.namelist() if not n.endswith("/")]
    if package.endswith(".deb"):
        listing = subprocess.run(["dpkg-deb", "--contents", package], capture_output=True,
                                 text=True, check=True).stdout
        return [line.split()[-1] for line in listing.splitlines() if not line.startswith("d")]
    raise ValueError(package)


def main():
    cpack, build, out, kind = sys.argv[1:5]
    suffixes = [".tar.gz", ".deb"] if kind == "native" else [".zip"]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    subprocess.run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out],
                   check=True, stdout=subprocess.DEVNULL)
    failed = False
    for suffix in suffixes:
        packages = glob.glob(os.path.join(out, "*" + suffix))
        if len(packages) != 1:
            print(f"expected one {suffix} package, found {packages}")
            failed = True
            continue
        members = members_of(packages[0])
        for wanted in EXPECTED[kind]:
            found = any(m == wanted or m.endswith("/" + wanted) for m in members)
            print(f"{'has' if found else 'MISSING'}: {os.path.basename(packages[0])}: {wanted}")
            failed |= not found
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
