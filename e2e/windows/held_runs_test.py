#!/usr/bin/env python3
"""Runs a Windows build of Kestrolm under wine held at one call (kestrolm_held.exe, the program's
own code with held_calls.cpp), for what the file-fault shim shows of a Linux build:

- written under its own name (a folder made immutable, chattr +i, so that no new file can be made
  in it) and held once the older file is dated before its first write: a second run on the same
  output is refused ("Unable to open file."), since the file is shared for reading only while
  the first writes it; the first then converts;
- the older output held open by another program, so that the complete new file is copied into
  it, and held before it would take the name: the older file's name given meanwhile to another
  file, also held open, makes the copy fail ("Unable to write file."), the other file and the
  older one untouched and nothing left beside them.

Needs root (chattr) for the first.

    held_runs_test.py WINE_RUN HOLD_FOR_WRITING.exe KESTROLM.exe KESTROLM_HELD.exe
"""

import os
import subprocess
import sys
import tempfile
import time

import skip
from runner import written

MAP = b"00808000 Reset\r\n008080A2 MainLoop\r\n"
OTHER_MAP = b"00818000 Other\r\n"
SYMBOLS = b"[labels]\r\n80:8000 Reset\r\n80:80A2 MainLoop\r\n"
BANNER = b"Morlask map to WLA symbol file converter.\r\n"
# Longer than the Linux harness's hold: wine starts a program more slowly.
HOLD_SECONDS = 60


def start_held(wine_run, program, args, folder, call, hold):
    """Starts the held program under wine, held at `call` (HOLD_DATE, HOLD_MOVE), and waits until it
    is; the process, or None where it never was."""
    process = subprocess.Popen([wine_run, program] + args, cwd=folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, **{call: hold}))
    waited = 0.0
    while not os.path.exists(hold + ".held"):
        if process.poll() is not None or waited > HOLD_SECONDS:
            process.kill()
            print(f"FAILED: the program was not held at {call}: {process.communicate()}")
            return None
        time.sleep(0.05)
        waited += 0.05
    return process


def let_go(hold, process):
    open(hold + ".go", "w").close()
    return process.communicate(timeout=HOLD_SECONDS)


def start_holder(wine_run, holder, name, folder):
    """Another program holding the file `name` open for writing; it says so before it is."""
    process = subprocess.Popen([wine_run, holder, name], cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    line = process.stdout.readline()
    return process if line.strip() == b"held" else None


def two_runs_under_its_name(wine_run, kestrolm, held):
    if os.geteuid() != 0:
        skip.skipped("two runs under its own name: making a folder immutable (chattr +i) needs root")
        return True
    with tempfile.TemporaryDirectory(prefix="converter-held-") as top, \
            tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
        folder = os.path.join(top, "locked")
        os.mkdir(folder)
        for name, data in (("game.map", MAP), ("other.map", OTHER_MAP), ("game.sym", b"older output\r\n")):
            with open(os.path.join(folder, name), "wb") as file:
                file.write(data)
        locked = subprocess.run(["chattr", "+i", folder], capture_output=True, text=True)
        if locked.returncode != 0:
            skip.skipped(f"two runs under its own name: this file system cannot make a folder immutable: "
                         f"{locked.stderr.strip()}")
            return True
        try:
            hold = os.path.join(holds, "hold")
            first = start_held(wine_run, held, ["game.map", "game.sym"], folder, "HOLD_DATE", hold)
            if first is None:
                return False
            try:
                second = subprocess.run([wine_run, kestrolm, "other.map", "game.sym"], cwd=folder,
                                        stdin=subprocess.DEVNULL, capture_output=True, timeout=HOLD_SECONDS)
            finally:
                first_out, _ = let_go(hold, first)
            left = written(os.path.join(folder, "game.sym"))
            names = sorted(os.listdir(folder))
        finally:
            subprocess.run(["chattr", "-i", folder], check=True)
    ok = (second.returncode == 1 and second.stdout == BANNER + b"Unable to open file.\r\n" and
          first.returncode == 0 and first_out == BANNER and left == SYMBOLS and
          names == ["game.map", "game.sym", "other.map"])
    print(f"{'ok' if ok else 'FAILED'}: a second run while the first writes under its own name: second status "
          f"{second.returncode} {second.stdout!r}, first status {first.returncode}, the output "
          f"{'the first run' + chr(39) + 's' if left == SYMBOLS else 'WRONG: ' + repr(left[:60])}, files {names}")
    return ok


def copy_into_a_swapped_file(wine_run, holder, held):
    with tempfile.TemporaryDirectory(prefix="converter-held-") as folder, \
            tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
        with open(os.path.join(folder, "game.map"), "wb") as file:
            file.write(MAP)
        older = start_holder(wine_run, holder, "game.sym", folder)
        other = None
        try:
            hold = os.path.join(holds, "hold")
            run = start_held(wine_run, held, ["game.map", "game.sym"], folder, "HOLD_MOVE", hold) if older else None
            if run is None:
                return False
            try:
                older.communicate(timeout=HOLD_SECONDS)
                older = None
                os.rename(os.path.join(folder, "game.sym"), os.path.join(folder, "moved.sym"))
                other = start_holder(wine_run, holder, "game.sym", folder)
            finally:
                out, _ = let_go(hold, run)
            names = sorted(os.listdir(folder))
            left, moved = written(os.path.join(folder, "game.sym")), written(os.path.join(folder, "moved.sym"))
        finally:
            for process in (older, other):
                if process is not None:
                    process.communicate(timeout=HOLD_SECONDS)
    ok = (other is not None and run.returncode == 1 and out == BANNER + b"Unable to write file.\r\n" and
          left == b"held\n" and moved == b"held\n" and names == ["game.map", "game.sym", "moved.sym"])
    print(f"{'ok' if ok else 'FAILED'}: the older file's name given to another file while the copy waits: status "
          f"{run.returncode} {out!r}, the other file {left[:60]!r}, the older one {moved[:60]!r}, files {names}")
    return ok


def main():
    wine_run, holder, kestrolm, held = (os.path.abspath(path) for path in sys.argv[1:5])
    results = [two_runs_under_its_name(wine_run, kestrolm, held), copy_into_a_swapped_file(wine_run, holder, held)]
    return skip.summary(results.count(True), results.count(False))


if __name__ == "__main__":
    sys.exit(main())
