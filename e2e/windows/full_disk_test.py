#!/usr/bin/env python3
"""Runs both Windows programs under wine with their output on a full file system: a tmpfs of
16 KiB mounted for the test. Each must say "Unable to write file.", end with status 1 and leave
no output behind, so that a build does not take a cut one for finished.

    full_disk_test.py WINE_RUN KESTROLM.exe VANDRISK.exe

Exits with status 77 (skipped), saying why, where the machine does not allow mounting.
"""

import os
import subprocess
import sys
import tempfile

import harness

FILE_SYSTEM_BYTES = 16 * 1024


def windows_console(*lines):
    return "".join(lines).replace("\n", "\r\n").encode()


KESTROLM, VANDRISK = harness.messages("kestrolm"), harness.messages("vandrisk")


def main():
    wine_run, kestrolm, vandrisk = (os.path.abspath(path) for path in sys.argv[1:4])
    if os.geteuid() != 0:
        return harness.skipped("mounting a small file system needs root")
    with tempfile.TemporaryDirectory(prefix="converter-full-disk-") as work:
        full = os.path.join(work, "full")
        os.mkdir(full)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={FILE_SYSTEM_BYTES}", "tmpfs", full],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            return harness.skipped(f"this machine does not allow mounting a tmpfs: {mounted.stderr.strip()}")
        try:
            # A symbol file and a ROM of several times the file system's size.
            with open(os.path.join(work, "game.map"), "wb") as file:
                file.write(b"".join(b"%08X Label_%05d\r\n" % (0x808000 + i, i) for i in range(4000)))
            with open(os.path.join(work, "game.img"), "wb") as file:
                file.write(bytes(range(256)) * (3 * harness.BANK // 256))
            failed = False
            for name, command, console in (
                    ("Kestrolm", [kestrolm, "game.map", "full/game.sym"],
                     windows_console(KESTROLM.kBanner, KESTROLM.kCannotWriteSymbolFile)),
                    ("Vandrisk", [vandrisk, "game.img", "full/game.sfc"],
                     windows_console(VANDRISK.kBanner, VANDRISK.kCannotWriteRom))):
                done = harness.run_started([wine_run] + command, cwd=work, timeout=120)
                left = os.listdir(full)
                ok = done.stdout == console and done.returncode == 1 and not left
                print(f"{'ok' if ok else 'FAILED'}: {name} on a full disk: status {done.returncode}, "
                      f"console {done.stdout!r}, left {left}")
                failed |= not ok
        finally:
            # Lazily, so that even a program left running cannot keep the mount behind.
            subprocess.run(["umount", "--lazy", full], check=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
