#!/usr/bin/env python3
"""A build writes the same bytes as the native build on the same inputs: a Windows build (under
wine), a build for another processor (under its emulator) and the POSIX build alike.

    same_output_test.py NATIVE_BUILD_DIR KESTROLM VANDRISK [-- LAUNCHER...]

Runs both builds of each program on the example inputs and on inputs made to be hard (CR LF and
lone CRs, Ctrl-Z, lines longer than the line buffer, NUL bytes, bytes 80-FF, every marker, banks
cut at every edge) and compares their console text (CR LF taken as LF), exit status and output files. Where
NATIVE_BUILD_DIR holds no native programs (its workflow has not run yet), the native programs
are built first, from this source tree, in a folder of their own beside the build under test,
so that the comparison does not depend on which workflow ran before.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile

import project
import runner
import skip

examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")


def hard_map():
    rng = random.Random(7)
    lines = [b"Morlask map: hard case", b"00808000 _BEG_CODE", b"2 Init_STARTUP",
             b"1 \x80\xff%s\\n", b"3 _END_", b"4"]
    for i in range(3000):
        label = bytes(rng.choice(b"abcXYZ_019\x80\xe9%") for _ in range(rng.randrange(1, 110)))
        end = rng.choice([b"\n", b"\r\n", b"\r\r\n", b"\r \n"])
        lines.append(b"%X %s%s" % (rng.randrange(2**32), label, b"\0:x" if i % 97 == 0 else b"") + end)
        if i % 101 == 0:  # longer than the line buffer; its second piece is a symbol line too
            lines.append(b"1 " + b"x" * 125 + b"2 Second_piece\r\n")
    return b"".join(line if line.endswith(b"\n") else line + b"\r\n" for line in lines) + b"\x1a5 After"


def image(length, seed):
    return random.Random(seed).randbytes(length)


def build_native(folder):
    """The native programs, built from this source tree into `folder` (Release, no tests)."""
    source = os.path.dirname(examples)
    cmake = shutil.which("cmake")
    print(f"no native build given: building the native programs in {folder}", flush=True)
    subprocess.run([cmake, "-S", source, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                    "-DMORLASK_CONVERTERS_INSTALL=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([cmake, "--build", folder, "--target", "Kestrolm", "Vandrisk", "--parallel", "4"], check=True,
                   stdout=subprocess.DEVNULL)
    return folder


def run(command, directory):
    done = runner.run_started(command, cwd=directory, timeout=120)
    return done.stdout.replace(b"\r\n", b"\n"), done.returncode


def main():
    native, kestrolm, vandrisk = (os.path.abspath(path) for path in sys.argv[1:4])
    launcher = sys.argv[5:] if sys.argv[4:5] == ["--"] else []
    builds = {
        "Kestrolm": ([os.path.join(native, "kestrolm", "Kestrolm")], launcher + [kestrolm]),
        "Vandrisk": ([os.path.join(native, "vandrisk", "Vandrisk")], launcher + [vandrisk]),
    }
    if not all(os.path.exists(native_command[0]) for native_command, _ in builds.values()):
        native = build_native(os.path.join(os.path.dirname(os.path.dirname(kestrolm)), "native-for-comparison"))
        builds = {name: ([os.path.join(native, name.lower(), name)], build) for name, (_, build) in builds.items()}
    with open(os.path.join(examples, "game.map"), "rb") as file:
        example_map = file.read()
    with open(os.path.join(examples, "game.img"), "rb") as file:
        example_image = file.read()
    inputs = [("Kestrolm", "example map", example_map), ("Kestrolm", "hard map", hard_map())]
    inputs.append(("Vandrisk", "example image", example_image))
    bank, half = project.BANK, project.HALF
    for length in (0, 1, half, half + 1, bank + 1, bank + half + 1, 5 * bank + 12345):
        inputs.append(("Vandrisk", f"image of {length} bytes", image(length, length)))

    failures = 0
    for program, name, data in inputs:
        results = []
        for command in builds[program]:
            with tempfile.TemporaryDirectory() as directory:
                with open(os.path.join(directory, "input"), "wb") as file:
                    file.write(data)
                console, status = run(command + ["input", "output"], directory)
                output = os.path.join(directory, "output")
                written = open(output, "rb").read() if os.path.exists(output) else None
                results.append((console, status, written))
        same = results[0] == results[1]
        failures += not same
        size = "no" if results[0][2] is None else len(results[0][2])
        print(f"{'same' if same else 'DIFFERENT'}: {program}, {name} "
              f"({size} output bytes, status {results[0][1]})")
    return skip.summary(len(inputs) - failures, failures)


if __name__ == "__main__":
    sys.exit(main())
