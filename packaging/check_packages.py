#!/usr/bin/env python3
"""Builds the release packages of a build directory with cpack and checks what they hold.

    check_packages.py CPACK BUILD_DIR native|win32

native: a .tar.gz and a .deb, each with bin/Kestrolm, bin/Vandrisk and both man pages.
win32:  a .zip with Kestrolm.exe, Vandrisk.exe and the README.
"""

import glob
import os
import subprocess
import sys
import tarfile
import tempfile
import zipfile

EXPECTED = {
    "native": ["bin/Kestrolm", "bin/Vandrisk", "share/man/man1/Kestrolm.1", "share/man/man1/Vandrisk.1"],
    "win32": ["bin/Kestrolm.exe", "bin/Vandrisk.exe", "README.md"],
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
    cpack, build, kind = sys.argv[1:4]
    suffixes = [".tar.gz", ".deb"] if kind == "native" else [".zip"]
    failed = False
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out],
                       check=True, stdout=subprocess.DEVNULL)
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
