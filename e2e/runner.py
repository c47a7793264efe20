"""Runs a converter as a user would and checks everything it leaves behind.

Each case runs the program under test in a fresh temporary directory holding the case's files,
then checks the exact console bytes, the exit status, that nothing went to standard error, and
the bytes of every file in the directory afterwards: expected contents, unchanged contents or
absence, and no file the case did not expect.

The program under test is a command prefix given after `--`, so the same tables run a native
build directly, a Windows build under wine or a build for another processor under its emulator:

    end_to_end_test.py [--windows] [--emulated] [--sanitized] [--posix-files]
                       [--shim NAME=LIBRARY]... -- PROGRAM...

--shim gives a test-only library the tables may preload into the program (runner.shim).
"""

import argparse
import contextlib
import dataclasses
import os
import resource
import subprocess
import sys
import tempfile
import threading
import unittest


def written(path):
    """The bytes of the file at `path`, or none where there is no file."""
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as file:
        return file.read()


# Marks a file that the run must leave exactly as the case wrote it.
UNCHANGED = object()
# Marks a file that must not exist after the run.
ABSENT = None


@dataclasses.dataclass
class Case:
    name: str
    args: list
    console: list            # the lines expected on standard output, each ending in "\n"
    status: int
    files: dict = dataclasses.field(default_factory=dict)     # name -> bytes, written before the run
    expect: dict = dataclasses.field(default_factory=dict)    # name -> bytes, UNCHANGED or ABSENT
    posix_only: bool = False   # needs something a Windows build cannot be given (/dev/full, ...)
    skip: str = ""             # a reason to skip the case where it runs now
    stdin: bytes = b""
    env: dict = dataclasses.field(default_factory=dict)      # added to the program's environment
    timeout: float = 60
    # A shell redirection of standard output, such as ">/dev/full" or ">&-" (closed): the
    # console lines then go there, and `console` is not compared.
    console_redirect: str = ""
    prefix: list = dataclasses.field(default_factory=list)   # put before the program, such as taskset
    # Standard output is a pipe whose reader has gone before the program starts: `console` is
    # not compared.
    console_reader_gone: bool = False
    # Limits of the program's process, resource.RLIMIT_* -> bytes, such as a file-size limit.
    limits: dict = dataclasses.field(default_factory=dict)
    # Named pipes made in the directory before the run, name -> the bytes their reader takes
    # before it goes (closing its end while the program may still be writing).
    fifos: dict = dataclasses.field(default_factory=dict)
    umask: int = None          # the program's file mode creation mask, where it matters
    # name -> the permission bits (st_mode & 0o7777) the file must have after the run
    modes: dict = dataclasses.field(default_factory=dict)
    # names of files that must take no more disk space than their length, rounded up to whole
    # blocks: no space reserved past their end is left allocated
    compact: list = dataclasses.field(default_factory=list)
    stdin_closed: bool = False  # the program starts with no standard input: its first file is descriptor 0
    # name -> the permission bits a file of `files` is given before the run
    before_modes: dict = dataclasses.field(default_factory=dict)
    # name -> the path a symlink made before the run points to; after it, each must still be that
    # link (the files it reaches are checked by `expect`)
    links: dict = dataclasses.field(default_factory=dict)
    # name -> a file of `files` that it is made a hard link of before the run
    hard_links: dict = dataclasses.field(default_factory=dict)
    # name -> a device of the system (/dev/full) that the name stands for in the case's folder:
    # run as root, a device node of the test's own with the same numbers, so that a program that
    # renamed over its output could never replace the system's; otherwise a symlink to it
    devices: dict = dataclasses.field(default_factory=dict)


class Settings:
    prefix = []
    shims = {}   # name -> the absolute path of a test shim
    windows = False
    emulated = False
    posix_files = False
    sanitized = False


# Stands in a case's arguments for the absolute path of the folder the case runs in, as the
# program under test names it (on Windows its drive path under wine, Z:\...).
HERE = "@HERE@"


def program_path(directory):
    """The absolute path `directory` as the program under test names it."""
    return "Z:" + directory.replace("/", "\\") if Settings.windows else directory


def make_devices(directory, devices):
    """Makes each name of `devices` (name -> a device of the system) in `directory`: as root a
    device node of its own with that device's numbers, otherwise a symlink to it."""
    for name, device in devices.items():
        path = os.path.join(directory, name)
        if os.geteuid() == 0:
            facts = os.stat(device)
            os.mknod(path, facts.st_mode, facts.st_rdev)
        else:
            os.symlink(device, path)


def check_compact(test, path):
    """The file at `path` takes no more disk space than its length rounded up to whole blocks:
    no space reserved past its end is left allocated."""
    facts = os.stat(path)
    whole_blocks = -(-facts.st_size // facts.st_blksize) * facts.st_blksize
    test.assertLessEqual(facts.st_blocks * 512, whole_blocks,
                         f"{os.path.basename(path)}: {facts.st_blocks * 512} bytes on disk for {facts.st_size}")


def write_files(directory, files):
    """Writes each file of `files` (name -> bytes) in `directory`, its folders made where needed."""
    for name, content in files.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(content)


def parse_command_line():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--windows", action="store_true",
                        help="a Windows build: console lines end in CR LF, and the cases that need "
                             "POSIX files are skipped")
    parser.add_argument("--emulated", action="store_true",
                        help="the program runs under an emulator (qemu-user), which is what the "
                             "system measures, and which hands the program its environment")
    parser.add_argument("--posix-files", action="store_true",
                        help="the build has the portable POSIX files, not Linux's (the posix preset): one "
                             "thread, no access lists, no reserved room")
    parser.add_argument("--sanitized", action="store_true",
                        help="a sanitizer build: no address-space limits (ulimit -v)")
    parser.add_argument("--shim", action="append", default=[], metavar="NAME=LIBRARY",
                        help="a test shim the tables may preload into the program")
    parser.add_argument("program", nargs="+", help="command prefix that starts the program")
    options, rest = parser.parse_known_args()
    # Each case runs in its own directory, so a program given by a relative path is made absolute.
    Settings.prefix = [os.path.abspath(word) if os.path.exists(word) else word
                       for word in options.program]
    Settings.windows = options.windows
    Settings.emulated = options.emulated
    Settings.posix_files = options.posix_files
    Settings.sanitized = options.sanitized
    Settings.shims = {name: os.path.abspath(path) for name, _, path in
                      (given.partition("=") for given in options.shim)}
    return [sys.argv[0]] + rest


def memory_is_measurable():
    """Whether a run's memory can be limited (ulimit -v) or measured: the program is a native,
    unsanitized process of its own, not wine, an emulator or a sanitizer runtime."""
    return not Settings.windows and not Settings.emulated and not Settings.sanitized


def why_memory_is_not_measurable():
    """What measures instead of the program, for a skipped case's reason."""
    if Settings.windows:
        return "wine"
    return "the emulator" if Settings.emulated else "the sanitizer runtime"


def shims_load():
    """Whether a test shim can be preloaded into the program (LD_PRELOAD): a Linux program of its
    own, natively or under the emulator, that no sanitizer runtime must come first in."""
    return not Settings.windows and not Settings.sanitized


def shim(test, name):
    """The path of the test shim `name` (given as --shim NAME=LIBRARY), for LD_PRELOAD; skips
    `test`, saying why, unless it was given and loads into the program."""
    if name not in Settings.shims or not shims_load():
        test.skipTest(f"needs the {name} shim, preloaded into a Linux build without sanitizers")
    return Settings.shims[name]


def program_environment(env):
    """The environment that gives the program under test the variables `env`, or None for this
    process's own. An emulator hands the program the variables in QEMU_SET_ENV: set as they are,
    they would go to the emulator (and to taskset before it), preloading the program's shim into
    programs of another processor."""
    if not env:
        return None
    if Settings.emulated:
        return dict(os.environ, QEMU_SET_ENV=",".join(f"{name}={value}" for name, value in env.items()))
    return dict(os.environ, **env)


GNU_TIME = "/usr/bin/time"

# What wine prints, instead of starting a program, when it could not load it: now and then under
# load (seen with the 64-bit loader), before the program has run at all.
WINE_COULD_NOT_START = b"Application could not be started"
# What the test-only launcher of raw command lines (e2e/windows/raw_command_line.cpp) says, with
# its status, where CreateProcess could not start the program.
LAUNCHER_COULD_NOT_START, LAUNCHER_STATUS = b"cannot start ", 126
WINE_TRIES = 3


def never_started(completed):
    """Whether wine, or the launcher under it, could not start the program, which then never ran."""
    return completed.stdout.startswith(WINE_COULD_NOT_START) or (
        completed.returncode == LAUNCHER_STATUS and completed.stdout == b"" and
        completed.stderr.startswith(LAUNCHER_COULD_NOT_START))


def run_started(command, **options):
    """subprocess.run(command, capture_output=True, **options), tried again when wine could not
    start the program: it never ran, so nothing changed. Every run of a program under test goes
    through here; a native program never prints wine's or the launcher's words, so it runs once."""
    for _ in range(WINE_TRIES):
        completed = subprocess.run(command, capture_output=True, **options)
        if not never_started(completed):
            break
    return completed


def run_measured(args, cwd, stdin=subprocess.DEVNULL):
    """Runs the program under test in `cwd` under GNU time, its standard output to a file;
    returns (stdout, stderr, status, peak resident bytes of the program, or None where GNU time
    is not installed).

    GNU time measures the program alone: a measurement taken from this process would also
    count the memory this process held when it started the program."""
    measure = os.access(GNU_TIME, os.X_OK)
    with tempfile.NamedTemporaryFile("r") as peak:
        command = ([GNU_TIME, "-f", "%M", "-o", peak.name] if measure else []) + Settings.prefix + list(args)
        completed = run_started(command, cwd=cwd, stdin=stdin)
        return (completed.stdout, completed.stderr, completed.returncode,
                int(peak.read().split()[-1]) * 1024 if measure else None)


def first_difference(actual, expected):
    for offset, (a, b) in enumerate(zip(actual, expected)):
        if a != b:
            return offset
    return min(len(actual), len(expected))


def describe_mismatch(what, actual, expected):
    offset = first_difference(actual, expected)
    return (f"{what}: first difference at 0x{offset:X} "
            f"(got {len(actual)} bytes, expected {len(expected)}); "
            f"got {actual[offset:offset + 24]!r}, expected {expected[offset:offset + 24]!r}")


def console_bytes(lines):
    text = "".join(lines).encode("latin-1")
    return text.replace(b"\n", b"\r\n") if Settings.windows else text


def limited(limits, umask=None, stdin_closed=False):
    """A function that sets the process limits `limits` (resource.RLIMIT_* -> bytes) and the
    file mode creation mask `umask`, and closes standard input where `stdin_closed`, in the child
    before it starts the program, or None for none of them."""
    if not limits and umask is None and not stdin_closed:
        return None

    def set_limits():
        for limit, value in (limits or {}).items():
            resource.setrlimit(limit, (value, value))
        if umask is not None:
            os.umask(umask)
        if stdin_closed:
            os.close(0)
    return set_limits


def run_program(args, cwd, stdin=b"", timeout=60, shell_prefix=None, env=None, console_redirect="", prefix=(),
                limits=None, console_reader_gone=False, umask=None, stdin_closed=False):
    """Runs the program under test in `cwd`; returns (stdout, stderr, status)."""
    command = list(prefix) + Settings.prefix + list(args)
    if shell_prefix or console_redirect:
        command = ["sh", "-c", f'{shell_prefix or ""} exec "$@" {console_redirect}', "sh"] + command
    options = dict(cwd=cwd, input=stdin, timeout=timeout, env=program_environment(env), preexec_fn=limited(limits, umask, stdin_closed))
    if not console_reader_gone:
        completed = run_started(command, **options)
        return completed.stdout, completed.stderr, completed.returncode
    # The program's standard output is the writing end of a pipe whose reading end is closed.
    reading, writing = os.pipe()
    os.close(reading)
    try:
        completed = subprocess.run(command, stdout=writing, stderr=subprocess.PIPE, **options)
    finally:
        os.close(writing)
    return b"", completed.stderr, completed.returncode


def start_fifo_readers(directory, fifos):
    """Makes the named pipes `fifos` (name -> bytes to take) in `directory`, each with a reader
    that opens it, takes that many bytes (or what comes before the writer closes) and goes.
    Returns a function that ends the readers once the run is over."""
    readers = []
    for name, count in fifos.items():
        path = os.path.join(directory, name)
        os.mkfifo(path)

        def read(path=path, count=count):
            with open(path, "rb", buffering=0) as fifo:
                taken = 0
                while taken < count:
                    got = fifo.read(count - taken)
                    if not got:
                        break
                    taken += len(got)
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        readers.append((path, reader))

    def finish():
        for path, reader in readers:
            # A reader still waiting for a writer (the program never opened its pipe) is let go.
            try:
                os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
            reader.join(10)
    return finish


def check_case(test, case, prepare=None, around=None):
    """Runs one table row and asserts everything it promises. `prepare(directory)` readies the
    folder the row runs in before its run; the run alone happens within `around(directory)`, a
    context manager (a folder made unwritable while the program runs), where one is given."""
    with tempfile.TemporaryDirectory(prefix="converter-e2e-") as directory:
        write_files(directory, case.files)
        for name, mode in case.before_modes.items():
            os.chmod(os.path.join(directory, name), mode)
        for name, target in case.links.items():
            os.symlink(target, os.path.join(directory, name))
        for name, existing in case.hard_links.items():
            os.link(os.path.join(directory, existing), os.path.join(directory, name))
        make_devices(directory, case.devices)
        if prepare:
            prepare(directory)
        before = snapshot(directory)
        args = [argument.replace(HERE, program_path(directory)) for argument in case.args]
        finish_readers = start_fifo_readers(directory, case.fifos)
        try:
            with around(directory) if around else contextlib.nullcontext():
                stdout, stderr, status = run_program(args, directory, case.stdin, case.timeout,
                                                     env=case.env, console_redirect=case.console_redirect,
                                                     prefix=case.prefix, limits=case.limits,
                                                     console_reader_gone=case.console_reader_gone, umask=case.umask,
                                                     stdin_closed=case.stdin_closed)
        finally:
            finish_readers()
        console_elsewhere = case.console_redirect or case.console_reader_gone
        expected_console = b"" if console_elsewhere else console_bytes(case.console)
        test.assertEqual(stdout, expected_console,
                         describe_mismatch("console output", stdout, expected_console) +
                         f"; exit status {status}, standard error {stderr[:200]!r}")
        test.assertEqual(stderr, b"", "nothing may go to standard error")
        test.assertEqual(status, case.status, "exit status")
        after = snapshot(directory)
        for name, want in case.expect.items():
            if want is ABSENT:
                test.assertFalse(name in after, f"{name} must not exist")
                continue
            test.assertTrue(name in after, f"{name} must exist")
            wanted = before[name] if want is UNCHANGED else want
            test.assertTrue(after[name] == wanted, describe_mismatch(name, after[name], wanted))
        for name in case.compact:
            check_compact(test, os.path.join(directory, name))
        for name, target in case.links.items():
            path = os.path.join(directory, name)
            test.assertTrue(os.path.islink(path) and os.readlink(path) == target, f"{name} must still link to {target}")
        for name, mode in case.modes.items():
            actual = os.stat(os.path.join(directory, name)).st_mode & 0o7777
            test.assertEqual(actual, mode, f"{name}: mode {actual:o}, expected {mode:o}")
        unexpected = set(after) - set(case.expect) - set(case.files)
        test.assertFalse(unexpected, f"files nobody asked for: {sorted(unexpected)}")
        for name in set(case.files) - set(case.expect):
            test.assertEqual(after.get(name), before[name], f"{name} must be left as it was")


def snapshot(directory):
    """Maps the name of every regular file below `directory` to its bytes."""
    files = {}
    for root, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as file:
                    files[os.path.relpath(path, directory)] = file.read()
    return files


# The older output a row or check leaves at the output's path, to be kept or replaced whole.
OLDER_OUTPUT = b"older output that must survive\n" * 4
# A name of 255 bytes with its extension, the longest most file systems take: the new file
# beside it is named from a shortened name, so that it is replaced whole as a short one is.
LONGEST_STEM = "n" * 251


def run_table(test, cases):
    for case in cases:
        with test.subTest(case.name):
            if case.posix_only and Settings.windows:
                test.skipTest("a case for POSIX systems")
            if case.skip:
                test.skipTest(case.skip)
            check_case(test, case)


def main():
    unittest.main(argv=parse_command_line(), verbosity=2)
