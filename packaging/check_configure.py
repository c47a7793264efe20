#!/usr/bin/env python3
"""Configures every preset of the converters afresh with -Werror=dev and fails where CMake warns
or errs: the first thing a newcomer runs must print no warning.

    check_configure.py CMAKE SOURCE_DIR

A preset whose cross compiler or emulator is not installed here is skipped, saying so.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

import harness

# The program each preset needs beyond the native compiler, for its toolchain.
NEEDS = {"win32": "i686-w64-mingw32-g++", "win64": "x86_64-w64-mingw32-g++", "posix": "clang++",
         "sanitize": "clang++", "linux-arm64": "aarch64-linux-gnu-g++", "linux-s390x": "s390x-linux-gnu-g++"}


def main():
    cmake, source = sys.argv[1:3]
    with open(os.path.join(source, "CMakePresets.json")) as file:
        presets = [preset["name"] for preset in json.load(file)["configurePresets"] if not preset.get("hidden")]
    failed = False
    with tempfile.TemporaryDirectory(prefix="converter-configure-") as work:
        for preset in presets:
            needed = NEEDS.get(preset)
            if needed and shutil.which(needed) is None:
                harness.skipped(f"the {preset} preset: needs {needed}")
                continue
            done = subprocess.run([cmake, "--preset", preset, "-B", os.path.join(work, preset), "-Werror=dev"],
                                  cwd=source, capture_output=True, text=True)
            said = done.stdout + done.stderr
            clean = done.returncode == 0 and "Warning" not in said
            print(f"{'clean' if clean else 'NOT CLEAN'}: the {preset} preset configures "
                  f"(status {done.returncode})")
            if not clean:
                print(said)
            failed |= not clean
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
