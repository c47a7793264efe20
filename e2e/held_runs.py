"""What meets a run held by the file-fault shim at one call (tools.start_held): the ending
signals, SIGKILL, a second writer of the same output or of its new file's name, make killed
whole, its input emptied. Each check takes the program's Conversion (shared_rows.Conversion)."""

import itertools
import os
import resource
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

from runner import (LONGEST_STEM, OLDER_OUTPUT, Settings, check_compact, console_bytes, describe_mismatch,
                    program_environment, run_program, snapshot, write_files, written)
from tools import HELD_AFTER_BYTES, HOLD_SECONDS, beside_files, let_go, start_held, wait_until_held


# The signals whose default ends a process and that a program may catch: each undoes the
# output being written before it ends the run. Every POSIX system names these, and the
# real-time ones;
POSIX_ENDING_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM, signal.SIGUSR1,
                        signal.SIGUSR2, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF] + list(
                            range(signal.SIGRTMIN, signal.SIGRTMAX + 1))


# Linux has these too, which its own files and the POSIX files built on Linux both take: SIGIO
# (also SIGPOLL), SIGPWR and SIGSTKFLT.
LINUX_ENDING_SIGNALS = [signal.SIGIO, signal.SIGPWR, signal.SIGSTKFLT]


# qemu-user hands the program it runs no handler of the first two real-time signals, which the
# emulator keeps for itself: they end the emulator before the program sees them.
EMULATOR_OWN_SIGNALS = [signal.SIGRTMIN, signal.SIGRTMIN + 1]


def ending_signals():
    """The ending signals of the build under test (every build for Linux takes the same), but
    those the emulator keeps for itself where it runs under one."""
    signals = POSIX_ENDING_SIGNALS + LINUX_ENDING_SIGNALS
    return [number for number in signals if not (Settings.emulated and number in EMULATOR_OWN_SIGNALS)]


def signal_name(number):
    """SIGINT, SIGRTMIN+3, ..."""
    if signal.SIGRTMIN < number <= signal.SIGRTMAX:
        return f"SIGRTMIN+{number - signal.SIGRTMIN}"
    return signal.Signals(number).name


# What qemu-user prints on standard error when a signal ends the program it runs by dumping core.
EMULATOR_SIGNAL_LINE = b"qemu: uncaught target signal"


def without_core_files():
    """Sets no room for core files in the child, so that a signal that dumps core (SIGQUIT,
    SIGXCPU) leaves none in the folder under test."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def check_ending_signals(test, shim_path, c):
    """Each ending signal while the output is being written, for one program (a Conversion): the
    run ends by that signal, nothing on standard error, and leaves the output's path as it was
    (no output, the older one, or in place the input) and nothing beside it; a signal that was
    ignored when the run started (nohup) stays ignored, and the run completes."""
    given, made = c.extensions
    older = {"game" + made: OLDER_OUTPUT}
    for number in ending_signals():
        for what, output, files in (("a new output", "game" + made, {}), ("an older output", "game" + made, older),
                                    ("in place", "game" + given, {})):
            with test.subTest(signal=signal_name(number), output=what), \
                    tempfile.TemporaryDirectory(prefix="converter-signal-") as directory, \
                    tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
                write_files(directory, dict(files, **{"game" + given: c.big_source}))
                before = snapshot(directory)
                process = start_held(test, ["game" + given, output], directory, shim_path, os.path.join(holds, "hold"),
                                     preexec_fn=without_core_files)
                process.send_signal(number)
                stdout, stderr = process.communicate(timeout=HOLD_SECONDS)
                # The console lines still held in the program's buffer go with it, as with any
                # program a signal ends.
                test.assertEqual(process.returncode, -number, "ended by the signal")
                # qemu-user says so itself when a signal that dumps core ends its program.
                if not (Settings.emulated and stderr.startswith(EMULATOR_SIGNAL_LINE)):
                    test.assertEqual(stderr, b"")
                test.assertEqual(sorted(os.listdir(directory)), sorted(before), "nothing left beside the output")
                test.assertTrue(snapshot(directory) == before, "the output's path as it was")
    # A large output (4 MiB or more) replacing an older one, written out as it is written.
    _, source, _, _ = c.sweep_inputs()[-1]
    with test.subTest("SIGTERM while a large output replaces an older one"), \
            tempfile.TemporaryDirectory(prefix="converter-signal-") as directory, \
            tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
        write_files(directory, {"game" + given: source, "game" + made: OLDER_OUTPUT})
        before = snapshot(directory)
        process = start_held(test, ["game" + given, "game" + made], directory, shim_path, os.path.join(holds, "hold"))
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=HOLD_SECONDS)
        test.assertEqual(process.returncode, -signal.SIGTERM, "ended by the signal")
        test.assertTrue(snapshot(directory) == before, "the older output as it was, nothing beside it")
    with test.subTest("SIGHUP ignored from the start"), \
            tempfile.TemporaryDirectory(prefix="converter-signal-") as directory, \
            tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
        write_files(directory, {"game" + given: c.big_source})
        hold = os.path.join(holds, "hold")
        process = start_held(test, ["game" + given, "game" + made], directory, shim_path, hold,
                             preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        process.send_signal(signal.SIGHUP)
        time.sleep(0.1)
        open(hold + ".go", "w").close()
        stdout, stderr = process.communicate(timeout=HOLD_SECONDS)
        test.assertEqual((stdout, stderr, process.returncode), (console_bytes(c.big_console), b"", 0))
        with open(os.path.join(directory, "game" + made), "rb") as file:
            test.assertTrue(file.read() == c.big_result, "the output complete")


def check_two_writers(test, shim_path, c):
    """Two runs writing one output at once, for one program (a Conversion): the first is held in
    the middle of its write, or complete but before its output takes its name, while the second
    (converting the small input) runs whole and succeeds with its own output in place; the first
    then completes, or is ended by SIGTERM. Whatever stands at the path afterwards is one run's
    complete output, the last that took the name, and no run's file is left beside it. A
    signal that comes while the output takes its name waits until it has. The same for an
    output named 255 bytes, whose new files are named from a shortened name."""
    given, made = c.extensions
    rows = itertools.product(("HOLD_WRITE", "HOLD_RENAME"), ("completes", "SIGTERM"), ("game", LONGEST_STEM))
    for held_call, ending, stem in rows:
        output = stem + made
        with test.subTest(held=held_call, first=ending, name=f"{len(output)} bytes"), \
                tempfile.TemporaryDirectory(prefix="converter-writers-") as directory, \
                tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
            write_files(directory, {"game" + given: c.big_source, "other" + given: c.source})
            hold = os.path.join(holds, "hold")
            first = start_held(test, ["game" + given, output], directory, shim_path, hold, held_call=held_call)
            try:
                stdout, stderr, status = run_program(["other" + given, output], directory)
                test.assertEqual((stdout, stderr, status), (console_bytes(c.console), b"", 0), "the second run")
                test.assertTrue(written(os.path.join(directory, output)) == c.result, "the second run's output stands")
                if ending == "SIGTERM":
                    first.send_signal(signal.SIGTERM)
            finally:
                stdout, stderr = let_go(hold, first)
            if ending == "completes":
                test.assertEqual((stdout, stderr, first.returncode), (console_bytes(c.big_console), b"", 0))
            else:
                test.assertEqual(first.returncode, -signal.SIGTERM, "the first run ended by the signal")
            last = c.big_result if ending == "completes" or held_call == "HOLD_RENAME" else c.result
            left = snapshot(directory)
            test.assertEqual(sorted(left), sorted(["game" + given, "other" + given, output]))
            test.assertTrue(left[output] == last, describe_mismatch("the output", left[output], last))


def check_second_run_on_the_new_files_name(test, shim_path, c):
    """A second run given, as its output, the name of the new file that a first run is writing
    beside an older output, for one program (a Conversion): the second converts, its output under
    that name; the first, finding its new file's name taken, fails ("Unable to write file.")
    without renaming what now stands there over the older output, which stays as it was."""
    given, made = c.extensions
    output = "game" + made
    with tempfile.TemporaryDirectory(prefix="converter-taken-") as directory, \
            tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
        write_files(directory, {"game" + given: c.big_source, "other" + given: c.source, output: OLDER_OUTPUT})
        hold = os.path.join(holds, "hold")
        first = start_held(test, ["game" + given, output], directory, shim_path, hold)
        try:
            taken = beside_files(directory, output)
            test.assertEqual(len(taken), 1, "the first run's new file")
            second = run_program(["other" + given, taken[0]], directory)
        finally:
            stdout, stderr = let_go(hold, first)
        test.assertEqual(second, (console_bytes(c.console), b"", 0), "the second run")
        test.assertEqual((stdout, stderr, first.returncode), (console_bytes(c.big_console[:1] + [c.cannot_write]), b"", 1))
        left = snapshot(directory)
        test.assertEqual(left[output], OLDER_OUTPUT, "the older output as it was")
        test.assertTrue(left[taken[0]] == c.result, "the second run's output under the name it was given")
        test.assertEqual(sorted(left), sorted(["game" + given, "other" + given, output, taken[0]]))


def check_older_output_replaced_while_the_run_looks(test, shim_path, c):
    """A run held once it has looked at its output's path, while another run's complete output is
    renamed over the older one, for one program (a Conversion): the run looks again, writes a
    file of its own beside the output and converts, its output standing last, nothing beside it."""
    given, made = c.extensions
    output = "game" + made
    with tempfile.TemporaryDirectory(prefix="converter-replaced-") as directory, \
            tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
        write_files(directory, {"game" + given: c.source, output: OLDER_OUTPUT, "other.out": b"another run's output\n"})
        hold = os.path.join(holds, "hold")
        process = start_held(test, ["game" + given, output], directory, shim_path, hold, held_call="HOLD_LOOK")
        os.rename(os.path.join(directory, "other.out"), os.path.join(directory, output))
        stdout, stderr = let_go(hold, process)
        test.assertEqual((stdout, stderr, process.returncode), (console_bytes(c.console), b"", 0))
        left = snapshot(directory)
        test.assertEqual(sorted(left), sorted(["game" + given, output]), "nothing beside the output")
        test.assertTrue(left[output] == c.result, describe_mismatch("the output", left[output], c.result))


def check_killed_anywhere(test, shim_path, c):
    """SIGKILL, which nothing can catch, at many points of a run, for one program (a Conversion):
    held in the middle of its write, held with its output complete but not yet under its name,
    and at spread-out times of a run whose writes are cut small. For a new output, an older one
    and in place, the path then holds what it held before or the complete new output, never a
    cut one; at most the run's own file is left beside it."""
    given, made = c.extensions
    rows = (("a new output", "game" + made, {}), ("an older output", "game" + made, {"game" + made: OLDER_OUTPUT}),
            ("in place", "game" + given, {}))
    for what, output, files in rows:
        files = dict(files, **{"game" + given: c.big_source})
        before = files[output] if output in files else None
        for held_call in ("HOLD_WRITE", "HOLD_RENAME"):
            with test.subTest(output=what, held=held_call), \
                    tempfile.TemporaryDirectory(prefix="converter-kill-") as directory, \
                    tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
                write_files(directory, files)
                process = start_held(test, ["game" + given, output], directory, shim_path,
                                     os.path.join(holds, "hold"), held_call=held_call)
                process.kill()
                process.communicate(timeout=HOLD_SECONDS)
                path = os.path.join(directory, output)
                if before is None:
                    test.assertFalse(os.path.exists(path), "no output")
                else:
                    test.assertTrue(written(path) == before, "the older file as it was")
                left_beside = beside_files(directory, output)
                test.assertEqual(len(left_beside), 1, "the run's own file left beside it")
                # It holds what was written, no room reserved past it.
                check_compact(test, os.path.join(directory, left_beside[0]))
        with tempfile.TemporaryDirectory(prefix="converter-kill-") as directory:
            env = program_environment({"LD_PRELOAD": shim_path, "WRITE_AT_MOST": "512"})
            write_files(directory, files)
            started = time.monotonic()
            subprocess.run(Settings.prefix + ["game" + given, output], cwd=directory, env=env, capture_output=True,
                           timeout=60, check=True)
            whole = time.monotonic() - started
            for step in range(24):
                with test.subTest(output=what, killed_after=f"{step * 5} % of a run's time"):
                    for name in os.listdir(directory):
                        os.remove(os.path.join(directory, name))
                    write_files(directory, files)
                    process = subprocess.Popen(Settings.prefix + ["game" + given, output], cwd=directory, env=env,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    time.sleep(whole * step / 20)
                    process.kill()
                    process.wait(timeout=60)
                    left = written(os.path.join(directory, output))
                    test.assertTrue(left in ((before or b""), c.big_result),
                                    describe_mismatch(output, left, c.big_result))
                    test.assertLessEqual(len(beside_files(directory, output)), 1)


def check_make_after_a_kill(test, shim_path, c):
    """A make rule killed by SIGKILL, make and its conversion both, in the middle of the
    conversion's write, for one program (a Conversion): the next make, with an input newer than
    the older output, converts again, and the output is right."""
    if shutil.which("make") is None:
        test.skipTest("needs make")
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-make-") as directory, \
            tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
        write_files(directory, {"game" + made: OLDER_OUTPUT})
        os.utime(os.path.join(directory, "game" + made), (1, 1))
        write_files(directory, {"game" + given: c.big_source})
        program = " ".join(shlex.quote(word) for word in Settings.prefix)
        with open(os.path.join(directory, "Makefile"), "w") as file:
            file.write(f"game{made}: game{given}\n\t{program} game{given} game{made}\n")
        hold = os.path.join(holds, "hold")
        env = program_environment({"LD_PRELOAD": shim_path, "HOLD_WRITE": hold,
                                   "FIRST_WRITE_AT_MOST": str(HELD_AFTER_BYTES)})
        # make and its conversion in a process group of their own, which SIGKILL ends whole, as a
        # CI job's time-out does: make gets no chance to remove a cut target.
        make = subprocess.Popen(["make", "-s"], cwd=directory, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        test.assertTrue(wait_until_held(hold, make), "make's conversion held in its write")
        os.killpg(make.pid, signal.SIGKILL)
        make.communicate(timeout=HOLD_SECONDS)
        test.assertEqual(make.returncode, -signal.SIGKILL, "make ended by the signal")
        again = subprocess.run(["make", "-s"], cwd=directory, capture_output=True, timeout=60)
        test.assertEqual(again.returncode, 0, again.stderr)
        test.assertTrue(written(os.path.join(directory, "game" + made)) == c.big_result, "the output right")


def check_input_emptied_while_read(test, shim_path, c, source=None, what="the input"):
    """The input emptied while the run reads it (held at its second read, each read taking at most
    4,096 bytes), for one program (a Conversion): the run fails ("Unable to read rom.") and leaves
    the output's path as it was. `source` is the input, by default the Conversion's large one."""
    given, made = c.extensions
    source = c.big_source if source is None else source
    for output, files in (("a new output", {}), ("an older output", {"game" + made: OLDER_OUTPUT})):
        with test.subTest(f"{what}, {output}"), tempfile.TemporaryDirectory(prefix="converter-emptied-") as folder, \
                tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
            write_files(folder, dict(files, **{"game" + given: source}))
            hold = os.path.join(holds, "hold")
            process = start_held(test, ["game" + given, "game" + made], folder, shim_path, hold, held_call="HOLD_READ",
                                 env={"READ_AT_MOST": "4096"})
            os.truncate(os.path.join(folder, "game" + given), 0)
            stdout, stderr = let_go(hold, process)
            test.assertEqual((stdout, stderr, process.returncode), (console_bytes(c.console[:1] + [c.cannot_read]), b"", 1))
            test.assertEqual(snapshot(folder), dict(files, **{"game" + given: b""}))
