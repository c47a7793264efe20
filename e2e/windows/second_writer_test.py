#!/usr/bin/env python3
"""Runs both Windows programs under wine on an output that another process holds open for
writing (wine keeps share modes as Windows does): each must say "Unable to open file.", end with
status 1 and change nothing, since its share mode denies writing to others, which a file already
open for writing cannot grant; once the other lets it go, each converts.

    second_writer_test.py WINE_RUN HOLD_FOR_WRITING.exe KESTROLM.exe VANDRISK.exe
"""

import os
import subprocess
import sys
import tempfile

import harness

KESTROLM, VANDRISK = harness.messages("kestrolm"), harness.messages("vandrisk")
MAP = b"00808000 Reset\r\n008080A2 MainLoop\r\n"
IMAGE = bytes(range(256)) * 256 * 3
HELD = b"held\n"


def windows_console(*lines):
    return "".join(lines).replace("\n", "\r\n").encode()


def main():
    wine_run, holder, kestrolm, vandrisk = (os.path.abspath(path) for path in sys.argv[1:5])
    failed = False
    with tempfile.TemporaryDirectory(prefix="converter-second-writer-") as work:
        for name, data in (("game.map", MAP), ("game.img", IMAGE)):
            with open(os.path.join(work, name), "wb") as file:
                file.write(data)
        for name, program, source, output, refused in (
                ("Kestrolm", kestrolm, "game.map", "game.sym",
                 windows_console(KESTROLM.kBanner, KESTROLM.kCannotCreateSymbolFile)),
                ("Vandrisk", vandrisk, "game.img", "game.sfc",
                 windows_console(VANDRISK.kBanner, VANDRISK.kCannotCreateRom))):
            hold = subprocess.Popen([wine_run, holder, output], cwd=work, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                line = hold.stdout.readline()
                if line.strip() != b"held":
                    print(f"FAILED: the holder did not hold {output}: {line!r} {hold.stderr.read()!r}")
                    failed = True
                    continue
                done = harness.run_started([wine_run, program, source, output], cwd=work, timeout=120)
                with open(os.path.join(work, output), "rb") as file:
                    left = file.read()
                ok = done.stdout == refused and done.returncode == 1 and left == HELD
                print(f"{'ok' if ok else 'FAILED'}: {name} on an output held for writing: status {done.returncode}, "
                      f"console {done.stdout!r}, the file {'unchanged' if left == HELD else 'CHANGED'}")
                failed |= not ok
            finally:
                hold.communicate(timeout=120)
            done = harness.run_started([wine_run, program, source, output], cwd=work, timeout=120)
            ok = done.returncode == 0 and os.path.getsize(os.path.join(work, output)) > len(HELD)
            print(f"{'ok' if ok else 'FAILED'}: {name} once the other writer let go: status {done.returncode}")
            failed |= not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
