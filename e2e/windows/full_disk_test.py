#!/usr/bin/env python3
"""Runs both Windows programs under wine with their output on a full file system: a tmpfs of
80 KiB mounted for the test. Each must say "Unable to write file.", end with status 1 and leave
the output's path as it was: no output where there was none, an older output unchanged (through
a symlink too, the link kept), in place the input byte for byte, and nothing beside them, so that
a build never takes a cut one for finished.

    full_disk_test.py WINE_RUN KESTROLM.exe VANDRISK.exe

Exits with status 77 (skipped), saying why, where the machine does not allow mounting.
"""

import os
import subprocess
import sys
import tempfile

import project
import runner
import skip
from messages import messages

FILE_SYSTEM_BYTES = 80 * 1024
KESTROLM, VANDRISK = messages("kestrolm"), messages("vandrisk")


def map_of(lines):
    return b"".join(b"%08X Label_%05d\r\n" % (0x808000 + i, i) for i in range(lines))


def image_of(banks):
    return bytes(range(256)) * (banks * project.BANK // 256)


# Each row: what it shows, the program, its input (name, bytes: in full/ where it is converted in
# place), its output, a file already in full/ (name, bytes) or None, and a symlink in full/ to
# that file (its name) or None. Each output is larger than what the file system has left.
ROWS = [
    ("Kestrolm, a new output", "Kestrolm", ("game.map", map_of(4000)), "full/game.sym", None, None),
    ("Kestrolm, an older output", "Kestrolm", ("game.map", map_of(4000)), "full/game.sym",
     ("game.sym", b"[labels]\r\n80:8000 Older\r\n"), None),
    ("Kestrolm, in place", "Kestrolm", ("full/game.map", map_of(2000)), "full/game.map", None, None),
    ("Vandrisk, a new output", "Vandrisk", ("game.img", image_of(3)), "full/game.sfc", None, None),
    ("Vandrisk, an older output", "Vandrisk", ("game.img", image_of(3)), "full/game.sfc",
     ("game.sfc", b"older ROM" * 100), None),
    ("Vandrisk, in place", "Vandrisk", ("full/game.img", image_of(1)), "full/game.img", None, None),
    ("Vandrisk, through a symlink", "Vandrisk", ("game.img", image_of(3)), "full/link.sfc",
     ("game.sfc", b"older ROM" * 100), "link.sfc"),
]


def run_row(wine_run, programs, work, full, row):
    what, program, (source, data), output, older, link = row
    for name in os.listdir(full):
        os.remove(os.path.join(full, name))
    if link:
        os.symlink(older[0], os.path.join(full, link))
    with open(os.path.join(work, source), "wb") as file:
        file.write(data)
    if older:
        with open(os.path.join(full, older[0]), "wb") as file:
            file.write(older[1])
    before = runner.snapshot(full)
    messages = KESTROLM if program == "Kestrolm" else VANDRISK
    console = runner.console_bytes([messages.kBanner,
                                     KESTROLM.kCannotWriteSymbolFile if program == "Kestrolm" else VANDRISK.kCannotWriteRom])
    done = runner.run_started([wine_run, programs[program], source, output], cwd=work, timeout=120)
    after = runner.snapshot(full)
    linked = not link or os.readlink(os.path.join(full, link)) == older[0]
    ok = done.stdout == console and done.returncode == 1 and after == before and linked
    print(f"{'ok' if ok else 'FAILED'}: {what} on a full disk: status {done.returncode}, console {done.stdout!r}, "
          f"left {sorted(after)} ({'as it was' if after == before and linked else 'CHANGED'})")
    return ok


def main():
    wine_run, kestrolm, vandrisk = (os.path.abspath(path) for path in sys.argv[1:4])
    runner.Settings.windows = True  # console lines end in CR LF
    if os.geteuid() != 0:
        return skip.skipped("mounting a small file system needs root")
    with tempfile.TemporaryDirectory(prefix="converter-full-disk-") as work:
        full = os.path.join(work, "full")
        os.mkdir(full)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={FILE_SYSTEM_BYTES}", "tmpfs", full],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            return skip.skipped(f"this machine does not allow mounting a tmpfs: {mounted.stderr.strip()}")
        try:
            programs = {"Kestrolm": kestrolm, "Vandrisk": vandrisk}
            results = [run_row(wine_run, programs, work, full, row) for row in ROWS]
        finally:
            # Lazily, so that even a program left running cannot keep the mount behind.
            subprocess.run(["umount", "--lazy", full], check=True)
    return skip.summary(results.count(True), results.count(False))


if __name__ == "__main__":
    sys.exit(main())
