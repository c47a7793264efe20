#!/usr/bin/env python3
"""Configures every preset of the converters afresh with -Werror=dev and fails where CMake warns
or errs: the first thing a newcomer runs must print no warning.

    check_configure.py CMAKE SOURCE_DIR

A preset whose compiler, libc++ or the tools its tests look for at configure (wine) are not
installed here is skipped, saying so (optional_tools.py decides).

Then configures with an aarch64 compiler exported as a cross SDK's set-up script exports it (CC,
CXX and their flags) and no toolchain file: configure must either stop with the line that asks
for the toolchain file (where the machine cannot run aarch64 programs) or give a build whose
Kestrolm builds (where it can, through qemu-user's binfmt), never fail later in the build.
"""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

import optional_tools
import skip


def main():
    cmake, source = sys.argv[1:3]
    with open(os.path.join(source, "CMakePresets.json")) as file:
        presets = [preset["name"] for preset in json.load(file)["configurePresets"] if not preset.get("hidden")]
    failed = False
    with tempfile.TemporaryDirectory(prefix="converter-configure-") as work:
        for preset in presets:
            why = optional_tools.why_preset_cannot_configure(preset)
            if why:
                skip.skipped(why)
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
        failed |= not check_cross_compiler_without_toolchain(cmake, source, os.path.join(work, "sdk"))
        failed |= not check_readme_cross_build(source, os.path.join(work, "readme-cross"))
    return 1 if failed else 0


CROSS_CXX = "aarch64-linux-gnu-g++"
ASKS_FOR_THE_TOOLCHAIN = "a cross build takes its toolchain file"


def check_cross_compiler_without_toolchain(cmake, source, build):
    if shutil.which(CROSS_CXX) is None:
        skip.skipped(f"the cross compiler without a toolchain file: needs {CROSS_CXX}")
        return True
    sdk = dict(os.environ, CC="aarch64-linux-gnu-gcc", CXX=CROSS_CXX, CFLAGS="-O2", CXXFLAGS="-O2 -march=armv8-a",
               LDFLAGS="-Wl,-O1")
    done = subprocess.run([cmake, "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], env=sdk,
                          capture_output=True, text=True)
    said = " ".join((done.stdout + done.stderr).split())
    if done.returncode != 0:
        ok = ASKS_FOR_THE_TOOLCHAIN in said
        print(f"{'clean' if ok else 'NOT CLEAN'}: an aarch64 compiler without a toolchain file "
              f"{'stops configure, asking for the toolchain file' if ok else 'fails to configure'}")
    else:
        built = subprocess.run([cmake, "--build", build, "--target", "Kestrolm"], env=sdk, capture_output=True,
                               text=True)
        ok = built.returncode == 0
        print(f"{'clean' if ok else 'NOT CLEAN'}: an aarch64 compiler without a toolchain file configures, "
              f"and Kestrolm {'builds' if ok else 'does NOT build'}")
        said = built.stdout + built.stderr
    if not ok:
        print(said)
    return ok


def check_readme_cross_build(source, build):
    """The README's cross build, its commands as given (the build folder one of this test's, and
    only Kestrolm built): it configures and builds."""
    with open(os.path.join(source, "README.md")) as file:
        commands = [shlex.split(line) for line in file.read().splitlines() if line.startswith("cmake --toolchain")]
    if len(commands) != 1:
        print(f"NOT CLEAN: the README shows {len(commands)} cross builds (cmake --toolchain ...), not one")
        return False
    command = list(commands[0])
    processor = next((word.split("=", 1)[1] for word in command if word.startswith("-DCONVERTER_CROSS_PROCESSOR=")), "")
    preset = {"aarch64": "linux-arm64", "s390x": "linux-s390x"}.get(processor)
    why = optional_tools.why_preset_cannot_configure(preset) if preset else ""
    if why:
        skip.skipped(f"the README's cross build: {why}")
        return True
    command[command.index("-B") + 1] = build
    done = subprocess.run(command, cwd=source, capture_output=True, text=True)
    said = done.stdout + done.stderr
    if done.returncode == 0:
        built = subprocess.run(["cmake", "--build", build, "--target", "Kestrolm", "--parallel", "4"],
                               capture_output=True, text=True)
        said += built.stdout + built.stderr
    ok = done.returncode == 0 and built.returncode == 0 and "Warning" not in said
    print(f"{'clean' if ok else 'NOT CLEAN'}: the README's cross build ({' '.join(commands[0])}) configures, "
          "and its Kestrolm builds")
    if not ok:
        print(said)
    return ok


if __name__ == "__main__":
    sys.exit(main())
