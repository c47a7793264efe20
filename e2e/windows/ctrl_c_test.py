#!/usr/bin/env python3
"""Sends Ctrl-C to both Windows programs under wine while they write their output. Under a
terminal (util-linux's script) wine delivers console control events to the programs of one
console: the test-only send_ctrl_c.exe starts the converter on its console, waits until the
converter's new file beside its output appears, sends Ctrl-C and waits for the converter to end.
The output's path must then hold what it held before (no output, or the older one) or, where
Ctrl-C came as the output took its name, the complete output; nothing may be left beside it.

    ctrl_c_test.py WINE_RUN SEND_CTRL_C.exe KESTROLM.exe VANDRISK.exe

Exits with status 77 (skipped), saying why, without script.
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile

import project
import runner
import skip

# Inputs whose conversion takes long enough to write that Ctrl-C comes in the middle of it.
MAP = b"00808000 Reset\r\n" * 4000000
SYMBOLS = b"[labels]\r\n" + b"80:8000 Reset\r\n" * 4000000
IMAGE = bytes(range(256)) * (2048 * project.BANK // 256)
OLDER = b"older output\r\n"


def main():
    wine_run, sender, kestrolm, vandrisk = (os.path.abspath(path) for path in sys.argv[1:5])
    if shutil.which("script") is None:
        return skip.skipped("needs util-linux's script, under whose terminal wine delivers Ctrl-C")
    results = []
    with tempfile.TemporaryDirectory(prefix="converter-ctrl-c-") as work:
        runner.write_files(work, {"game.map": MAP, "game.img": IMAGE})
        for path in (sender, kestrolm, vandrisk):
            shutil.copy(path, work)
        for program, source, output, complete in (("Kestrolm", "game.map", "game.sym", SYMBOLS),
                                                  ("Vandrisk", "game.img", "game.sfc", project.rom_of(IMAGE))):
            for older in (None, OLDER):
                target = os.path.join(work, output)
                if older is None:
                    if os.path.exists(target):
                        os.remove(target)
                else:
                    runner.write_files(work, {output: older})
                report = os.path.join(work, "report.txt")
                command = " ".join(shlex.quote(word) for word in [
                    wine_run, os.path.basename(sender), f"{output}.{program}-", "report.txt",
                    f"{program}.exe {source} {output}"])
                subprocess.run(["script", "-qec", command, "/dev/null"], cwd=work, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=300)
                left = runner.written(target) if os.path.exists(target) else None
                beside = [name for name in os.listdir(work) if name.startswith(f"{output}.{program}-")]
                seen = runner.written(report).split()[:1]
                ok = seen == [b"sent"] and left in (older, complete) and not beside
                what = "an older output" if older else "a new output"
                state = "as it was" if left == older else "complete" if left == complete else "CUT"
                print(f"{'ok' if ok else 'FAILED'}: Ctrl-C while {program} writes {what}: the sender saw {seen}, "
                      f"the output {state}, beside it {beside}")
                results.append(ok)
    return skip.summary(results.count(True), results.count(False))


if __name__ == "__main__":
    sys.exit(main())
