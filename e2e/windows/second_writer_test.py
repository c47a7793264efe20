#!/usr/bin/env python3
"""Runs both Windows programs under wine on an output that another process holds open for
writing, sharing it with every other opener (wine keeps share modes as Windows does): Windows
moves no file over one that is open, so each program writes its complete output into the file
under its name instead, and converts; nothing is left beside the output.

    second_writer_test.py WINE_RUN HOLD_FOR_WRITING.exe KESTROLM.exe VANDRISK.exe
"""

import os
import subprocess
import sys
import tempfile

import project
import runner

MAP = b"00808000 Reset\r\n008080A2 MainLoop\r\n"
SYMBOLS = b"[labels]\r\n80:8000 Reset\r\n80:80A2 MainLoop\r\n"
IMAGE = bytes(range(256)) * 256 * 3


def main():
    wine_run, holder, kestrolm, vandrisk = (os.path.abspath(path) for path in sys.argv[1:5])
    failed = False
    with tempfile.TemporaryDirectory(prefix="converter-second-writer-") as work:
        runner.write_files(work, {"game.map": MAP, "game.img": IMAGE})
        for name, program, source, output, result in (
                ("Kestrolm", kestrolm, "game.map", "game.sym", SYMBOLS),
                ("Vandrisk", vandrisk, "game.img", "game.sfc", project.rom_of(IMAGE))):
            hold = subprocess.Popen([wine_run, holder, output], cwd=work, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                line = hold.stdout.readline()
                if line.strip() != b"held":
                    print(f"FAILED: the holder did not hold {output}: {line!r} {hold.stderr.read()!r}")
                    failed = True
                    continue
                done = runner.run_started([wine_run, program, source, output], cwd=work, timeout=120)
                with open(os.path.join(work, output), "rb") as file:
                    left = file.read()
                beside = sorted(set(os.listdir(work)) - {"game.map", "game.img", "game.sym", "game.sfc"})
                ok = done.returncode == 0 and left == result and not beside
                print(f"{'ok' if ok else 'FAILED'}: {name} on an output another program holds open: status "
                      f"{done.returncode}, console {done.stdout!r}, the output {'right' if left == result else 'WRONG'}, "
                      f"beside it {beside}")
                failed |= not ok
            finally:
                hold.communicate(timeout=120)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
