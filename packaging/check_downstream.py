#!/usr/bin/env python3
"""Builds a tiny downstream project that converts the example map and image through the
targets Morlask::Kestrolm and Morlask::Vandrisk, and checks the bytes it gets.

    check_downstream.py CMAKE CTEST BUILD_DIR SOURCE_DIR

Three times: against the converters installed from BUILD_DIR into a temporary prefix
(find_package), and with the source tree added to the project by FetchContent, where neither
GoogleTest nor Python may be needed and none of the converters' tests may be registered: once
with no build type, where the programs must come out as lean as release programs (stripped, at
most 320 KiB), and once with the project's own Debug build type, which they must keep.

Then twice more as a cross-compiled game (packaging/downstream/cross-toolchain.cmake: a Generic
system, the aarch64 cross compiler, packages confined to the target's root), by both routes:
the converters must be built as host programs with this machine's compiler and convert the
examples. Skipped, saying so, where the cross compiler is not installed.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import check_program_sizes
import harness

BANK = 65536
HALF = 32768

EXAMPLE_SYMBOLS = b"".join(line + b"\r\n" for line in [
    b"[labels]", b"80:8000 Reset", b"80:8034 InitHardware", b"80:80A2 MainLoop",
    b"80:80F0 WaitForVBlank", b"80:8120 NmiHandler", b"80:8200 IrqHandler",
    b"81:8000 PaletteTable", b"81:8200 TileGraphics", b"81:9A00 LevelData_1",
    b"81:A400 LevelData_2", b"7E:0000 wFrameCounter", b"7E:0002 wJoypad1", b"7E:0004 wJoypad2",
    b"7E:0010 wPlayerX", b"7E:0012 wPlayerY", b"7F:0000 wLevelBuffer"])


def rom_of(image):
    """The ROM by its rule: the upper half of every bank, zero past the image's end."""
    banks = -(-len(image) // BANK)
    return b"".join(image[bank * BANK + HALF:(bank + 1) * BANK].ljust(HALF, b"\0")
                    for bank in range(banks))


def example_conversions(folder):
    """What converting the example map and image in `folder` must give, one run a program:
    (program, input, output, console lines, the output's bytes)."""
    kestrolm, vandrisk = harness.messages("kestrolm"), harness.messages("vandrisk")
    with open(os.path.join(folder, "game.img"), "rb") as file:
        rom = rom_of(file.read())
    report = vandrisk.report_format % (len(rom), len(rom) // HALF)
    return [("Kestrolm", "game.map", "game.sym", kestrolm.banner, EXAMPLE_SYMBOLS),
            ("Vandrisk", "game.img", "game.sfc", vandrisk.banner + report, rom)]


def written(path):
    """The bytes of the file at `path`, or none where there is no file."""
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as file:
        return file.read()


def run(command, **options):
    print("+", " ".join(command), flush=True)
    subprocess.run(command, check=True, **options)


def check_outputs(build, expected_rom):
    failed = False
    for name, expected in (("game.sym", EXAMPLE_SYMBOLS), ("game.sfc", expected_rom)):
        with open(os.path.join(build, name), "rb") as file:
            got = file.read()
        same = got == expected
        print(f"{'same' if same else 'DIFFERENT'}: {name} ({len(got)} bytes, expected {len(expected)})")
        failed |= not same
    return failed


def main():
    cmake, ctest, build_dir, source_dir = sys.argv[1:5]
    project = os.path.join(source_dir, "packaging", "downstream")
    examples = os.path.join(source_dir, "examples")
    with open(os.path.join(examples, "game.img"), "rb") as file:
        expected_rom = rom_of(file.read())
    inputs = [f"-DGAME_MAP={os.path.join(examples, 'game.map')}",
              f"-DGAME_IMAGE={os.path.join(examples, 'game.img')}"]
    failed = False
    with tempfile.TemporaryDirectory(prefix="converter-downstream-") as work:
        prefix = os.path.join(work, "prefix")
        run([cmake, "--install", build_dir, "--prefix", prefix], stdout=subprocess.DEVNULL)
        installed = os.path.join(work, "installed")
        run([cmake, "-S", project, "-B", installed, f"-DCMAKE_PREFIX_PATH={prefix}"] + inputs)
        run([cmake, "--build", installed])
        failed |= check_outputs(installed, expected_rom)

        for build_type in ("", "Debug"):
            fetched = os.path.join(work, "fetched-" + (build_type or "none"))
            # --no-warn-unused-cli: the two settings that keep GoogleTest and Python out go
            # unused when nothing asks for them, which is what is checked here.
            run([cmake, "--no-warn-unused-cli", "-S", project, "-B", fetched,
                 f"-DMORLASK_CONVERTERS_SOURCE={source_dir}", f"-DCMAKE_BUILD_TYPE={build_type}",
                 "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"] + inputs)
            run([cmake, "--build", fetched, "--parallel", "4"])
            failed |= check_outputs(fetched, expected_rom)
            tests = subprocess.run([ctest, "-N"], cwd=fetched, capture_output=True, text=True).stdout
            registered = "Total Tests: 0" in tests
            print(f"{'none' if registered else 'SOME'} of the converters' tests registered in the project that adds them")
            failed |= not registered
            failed |= not programs_built_as(fetched, build_type)

        toolchain = os.path.join(project, "cross-toolchain.cmake")
        if not shutil.which("aarch64-linux-gnu-gcc"):
            harness.skipped("the cross-compiled game: needs aarch64-linux-gnu-gcc (Debian's gcc-aarch64-linux-gnu)")
        else:
            for route, settings in (("installed", [f"-DCMAKE_PREFIX_PATH={prefix}"]),
                                    ("fetched", [f"-DMORLASK_CONVERTERS_SOURCE={source_dir}"])):
                cross = os.path.join(work, "cross-" + route)
                run([cmake, "--no-warn-unused-cli", "-S", project, "-B", cross, f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
                     "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"]
                    + settings + inputs)
                run([cmake, "--build", cross, "--parallel", "4"])
                print(f"a cross-compiled game, the converters {route}:")
                failed |= check_outputs(cross, expected_rom)
    return 1 if failed else 0


def programs_built_as(build, build_type):
    """Whether the programs FetchContent built are lean release programs (no build type) or
    kept the project's Debug build type (symbols left in)."""
    programs = [os.path.join(root, name) for root, _, names in os.walk(build)
                for name in names if name in ("Kestrolm", "Vandrisk")]
    good = len(programs) == 2
    for program in programs:
        with open(program, "rb") as file:
            data = file.read()
        size, stripped = len(data), not check_program_sizes.has_symbol_table(data)
        lean = stripped and size <= check_program_sizes.LIMIT
        wanted = lean if not build_type else not stripped
        print(f"{'as wanted' if wanted else 'NOT AS WANTED'}: {os.path.basename(program)} with build type "
              f"'{build_type}': {size} bytes, {'stripped' if stripped else 'with symbols'}")
        good &= wanted
    return good


if __name__ == "__main__":
    sys.exit(main())
