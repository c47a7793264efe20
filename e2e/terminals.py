"""The checks of a converter under a terminal of its own (util-linux's script): an output that
names the console's terminal, and other terminals. Each takes the program's Conversion
(shared_rows.Conversion)."""

import os
import shlex
import shutil
import subprocess
import tempfile
import threading
import tty

from runner import Settings, console_bytes, describe_mismatch, snapshot, write_files

def run_under_terminal(args, output, directory):
    """Runs the program under test with `args` and then `output` (shell words: a redirection may
    follow) in `directory` under a terminal of its own (util-linux's script); the completed run,
    what the terminal showed as its standard output."""
    command = " ".join(shlex.quote(word) for word in Settings.prefix + args) + " " + output
    return subprocess.run(["script", "-qec", command, "/dev/null"], cwd=directory, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)


def check_terminal_as_output(test, c):
    """Runs under a terminal (util-linux's script), for one program (a Conversion): an output that names the
    console's terminal, as /dev/tty or by its own name, is refused before anything is changed;
    an output file converts, its console line shown on the terminal. The terminal ends each line
    it shows with CR LF."""
    if Settings.windows or shutil.which("script") is None:
        test.skipTest("needs util-linux's script, which runs a POSIX program under a terminal")
    given, made = c.extensions

    def on_terminal(lines):
        return console_bytes(lines).replace(b"\n", b"\r\n")

    refused = on_terminal(c.console[:1] + [c.cannot_create])
    rows = [("/dev/tty", refused, 1, {}), ('"$(tty)"', refused, 1, {}),
            ("game" + made, on_terminal(c.console), 0, {"game" + made: c.result})]
    for output, shown, status, made_files in rows:
        with test.subTest(output=output), tempfile.TemporaryDirectory(prefix="converter-tty-") as directory:
            write_files(directory, {"game" + given: c.source})
            completed = run_under_terminal(["game" + given], output, directory)
            test.assertEqual((completed.stdout, completed.returncode), (shown, status))
            test.assertEqual(snapshot(directory), dict(made_files, **{"game" + given: c.source}))


def drained(master):
    """Starts reading everything the terminal whose master end is `master` shows, until its
    other end is closed by all; returns a function that waits for the end and gives the bytes."""
    got = bytearray()

    def read():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: no one has the other end open any more
                return
            if not chunk:
                return
            got.extend(chunk)
    reader = threading.Thread(target=read, daemon=True)
    reader.start()

    def finish():
        reader.join(30)
        return bytes(got)
    return finish


def pts_number(descriptor):
    """The number of the pseudo-terminal open at `descriptor` (/dev/pts/N)."""
    return int(os.ttyname(descriptor).rsplit("/", 1)[1])


def check_other_terminals(test, c):
    """Runs under a terminal (util-linux's script), for one program (a Conversion), with outputs
    that are terminals but not where standard output goes: another terminal named by its
    /dev/pts name, numbered below the console's and above it, and /dev/tty while standard output
    is that other terminal. All convert: the first two show the output on the other terminal,
    the last shows the console line there. A new terminal takes the lowest number free, so one
    freed just before script starts goes to the console, below the other."""
    if Settings.windows or shutil.which("script") is None:
        test.skipTest("needs util-linux's script, which runs a POSIX program under a terminal")
    given, made = c.extensions
    for what in ("another terminal, below the console's number", "another terminal, above the console's number",
                 "/dev/tty, the console another terminal"):
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-tty-") as directory:
            write_files(directory, {"game" + given: c.source})
            spare = os.openpty() if "above" in what else ()
            master, other = os.openpty()
            for end in spare:
                os.close(end)
            if spare:
                probe, probe_other = os.openpty()
                free_below = pts_number(probe_other) < pts_number(other)
                os.close(probe)
                os.close(probe_other)
                test.assertTrue(free_below, "the console's terminal will be numbered below the other")
            tty.setraw(other)
            name = os.ttyname(other)
            finish = drained(master)
            output = f"/dev/tty >{shlex.quote(name)}" if what.startswith("/dev/tty") else shlex.quote(name)
            try:
                completed = run_under_terminal(["game" + given], output, directory)
            finally:
                os.close(other)
            shown = finish()
            os.close(master)
            test.assertEqual(completed.returncode, 0, completed.stdout)
            expected = console_bytes(c.console) if what.startswith("/dev/tty") else c.result
            test.assertTrue(shown == expected, describe_mismatch("what the other terminal shows", shown, expected))
            test.assertEqual(sorted(os.listdir(directory)), ["game" + given])


def check_other_terminal_without_a_controlling_one(test, c):
    """A run in a session of its own, with no controlling terminal, its standard output on one
    terminal and its output another terminal, for one program (a Conversion): neither terminal
    tells a session, so nothing says the two are one, and the run converts, the output shown on
    the other terminal and the console line on the first."""
    if Settings.windows:
        test.skipTest("a case for POSIX systems")
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-tty-") as directory:
        write_files(directory, {"game" + given: c.source})
        console_master, console = os.openpty()
        other_master, other = os.openpty()
        tty.setraw(console)
        tty.setraw(other)
        shown_on_console, shown_on_other = drained(console_master), drained(other_master)
        try:
            done = subprocess.run(Settings.prefix + ["game" + given, os.ttyname(other)], cwd=directory,
                                  stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.PIPE,
                                  start_new_session=True, timeout=60)
        finally:
            os.close(console)
            os.close(other)
        console_lines, output = shown_on_console(), shown_on_other()
        os.close(console_master)
        os.close(other_master)
        test.assertEqual((done.returncode, done.stderr), (0, b""))
        test.assertEqual(console_lines, console_bytes(c.console))
        test.assertTrue(output == c.result, describe_mismatch("what the other terminal shows", output, c.result))
