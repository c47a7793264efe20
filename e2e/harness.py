"""Runs a converter as a user would and checks everything it leaves behind.

Each case runs the program under test in a fresh temporary directory holding the case's files,
then checks the exact console bytes, the exit status, that nothing went to standard error, and
the bytes of every file in the directory afterwards: expected contents, unchanged contents or
absence, and no file the case did not expect.

The program under test is a command prefix given after `--`, so the same tables run a native
build directly, a Windows build under wine or a build for another processor under its emulator:

    end_to_end_test.py [--windows] [--emulated] [--sanitized] [--one-thread]
                       [--shim NAME=LIBRARY]... -- PROGRAM...

--shim gives a test-only library the tables may preload into the program (harness.shim).
"""

import argparse
import dataclasses
import os
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from messages import messages  # noqa: F401 (the tables take their program's messages from here)

# How a test script that cannot run here says so: it prints why on a line beginning "skipped: "
# (which ctest shows after the tests, cmake/skipped_reasons.py) and exits with this status,
# which every such test is registered with as SKIP_RETURN_CODE.
SKIPPED = 77


def skipped(why):
    """Says why the test skips, as the skip protocol has it, and gives the status to exit with."""
    print(f"skipped: {why}", flush=True)
    return SKIPPED


def summary(passed, failed, note=""):
    """Prints the closing line that ctest's log and CI read ("N passed, N failed", then `note`)
    for a script's checks, and gives the status to exit with: 0 when none failed."""
    print(f"{passed} passed, {failed} failed{note}", flush=True)
    return 1 if failed else 0


# A bank image is whole banks of 64 KiB, the ROM contents in the upper half of each.
BANK = 65536
HALF = 32768


def rom_of(image):
    """The ROM of the bank image `image` by its rule: byte j is image byte (j // 32768) * 65536 +
    32768 + j % 32768, or 0 past the image."""
    banks = -(-len(image) // BANK)
    rom = bytearray(banks * HALF)
    for bank in range(banks):
        upper = image[bank * BANK + HALF:(bank + 1) * BANK]
        rom[bank * HALF:bank * HALF + len(upper)] = upper
    return bytes(rom)


# The example map and image, and the conversions of them committed beside them.
EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")


def example_output(name):
    """The committed bytes of examples/`name` (game.sym, game.sfc)."""
    with open(os.path.join(EXAMPLES, name), "rb") as file:
        return file.read()


def example_conversions():
    """What converting the example map and image must give, one run a program: (program, input,
    output, console lines, the output's bytes, as committed in examples/)."""
    kestrolm, vandrisk = messages("kestrolm"), messages("vandrisk")
    rom = example_output("game.sfc")
    report = vandrisk.kReportFormat % (len(rom), len(rom) // HALF)
    return [("Kestrolm", "game.map", "game.sym", kestrolm.kBanner, example_output("game.sym")),
            ("Vandrisk", "game.img", "game.sfc", vandrisk.kBanner + report, rom)]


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


class Settings:
    prefix = []
    shims = {}   # name -> the absolute path of a test shim
    windows = False
    emulated = False
    one_thread = False
    sanitized = False


@dataclasses.dataclass
class Conversion:
    """What the rows both programs share need of one program: the extensions of its input and
    its output; a small input, what it converts to and the console lines of that run; a large
    input (its output larger than a pipe holds and than 4,096 bytes), its output and its console
    lines; and the program's messages (messages.h)."""
    extensions: tuple
    source: bytes
    result: bytes
    console: list
    big_source: bytes
    big_result: bytes
    big_console: list
    messages: object
    cannot_open: str      # its input cannot be opened
    cannot_create: str    # its output cannot be created
    cannot_write: str     # its output cannot be written


OLDER_OUTPUT = b"older output that must survive\n" * 4


def cases_for_runs(c):
    """The table of runs every converter has, for one program (a Conversion): its arguments, its
    paths and folders, the mode of what it creates, and a console that cannot take its lines."""
    given, made = c.extensions
    banner, m = c.console[:1], c.messages
    source, result = {"game" + given: c.source}, c.result
    return [
        Case("no arguments", [], banner + [m.kUsage], 1),
        Case("one argument", ["game" + given], banner + [m.kUsage], 1, files=source),
        Case("converts", ["game" + given, "game" + made], c.console, 0, files=source, expect={"game" + made: result}),
        Case("arguments after the second are ignored", ["game" + given, "game" + made, "third" + made, "x"],
             c.console, 0, files=source, expect={"game" + made: result, "third" + made: ABSENT}),
        Case("missing input", ["absent" + given, "game" + made], banner + [c.cannot_open], 1,
             expect={"game" + made: ABSENT}),
        Case("missing input leaves the output", ["absent" + given, "game" + made], banner + [c.cannot_open], 1,
             files={"game" + made: OLDER_OUTPUT}, expect={"game" + made: UNCHANGED}),
        Case("empty input path", ["", "game" + made], banner + [c.cannot_open], 1, expect={"game" + made: ABSENT}),
        Case("input path names a directory", ["inputs", "game" + made], banner + [c.cannot_open], 1,
             files={"inputs/inner" + given: c.source}, expect={"game" + made: ABSENT}),
        Case("output replaces a longer one", ["game" + given, "game" + made], c.console, 0,
             files=dict(source, **{"game" + made: OLDER_OUTPUT * (len(result) // len(OLDER_OUTPUT) + 3)}),
             expect={"game" + made: result}),
        Case("same path for input and output", ["game" + given, "game" + given], c.console, 0, files=source,
             expect={"game" + given: result}),
        Case("output path in a missing folder", ["game" + given, "missing/game" + made], banner + [c.cannot_create], 1,
             files=source, expect={"game" + given: UNCHANGED}),
        Case("empty output path", ["game" + given, ""], banner + [c.cannot_create], 1, files=source,
             expect={"game" + given: UNCHANGED}),
        Case("output path names a directory", ["game" + given, "out"], banner + [c.cannot_create], 1,
             files=dict(source, **{"out/keep": b"x"}), expect={"out/keep": UNCHANGED}),
        Case("paths with blanks", ["my files/game 1" + given, "my files/game 1" + made], c.console, 0,
             files={"my files/game 1" + given: c.source}, expect={"my files/game 1" + made: result}),
        Case("asterisk in a path is a file name", ["g*" + given, "game" + made], banner + [c.cannot_open], 1,
             files=source, expect={"game" + made: ABSENT}),
        Case("file named with an asterisk", ["g*" + given, "g*" + made], c.console, 0, posix_only=True,
             files={"g*" + given: c.source, "game" + given: b""}, expect={"g*" + made: result}),
        Case("output created with mode 0666 less the umask 022", ["game" + given, "game" + made], c.console, 0,
             posix_only=True, umask=0o022, files=source, expect={"game" + made: result}, modes={"game" + made: 0o644}),
        Case("output created with mode 0666 under the umask 000", ["game" + given, "game" + made], c.console, 0,
             posix_only=True, umask=0o000, files=source, expect={"game" + made: result}, modes={"game" + made: 0o666}),
        Case("an older output's permission bits are kept", ["game" + given, "game" + made], c.console, 0,
             posix_only=True, umask=0o022, files=dict(source, **{"game" + made: OLDER_OUTPUT}),
             before_modes={"game" + made: 0o640}, expect={"game" + made: result}, modes={"game" + made: 0o640}),
        # Under wine too, which shows a Windows program the links of the file system it runs on.
        Case("a symlinked output: the link stays, the file it points to is replaced",
             ["game" + given, "game" + made], c.console, 0,
             files=dict(source, **{"kept/real" + made: OLDER_OUTPUT}), links={"game" + made: "kept/real" + made},
             expect={"kept/real" + made: result}),
        Case("a chain of symlinks to a file not made yet", ["game" + given, "game" + made], c.console, 0,
             posix_only=True, files=dict(source, **{"kept/keep": b"x"}),
             links={"game" + made: "kept/link" + made, "kept/link" + made: "../made" + made},
             expect={"made" + made: result}),
        Case("another hard link of the older output keeps its contents", ["game" + given, "game" + made], c.console,
             0, posix_only=True, files=dict(source, **{"game" + made: OLDER_OUTPUT}),
             hard_links={"other" + made: "game" + made},
             expect={"game" + made: result, "other" + made: OLDER_OUTPUT}),
        Case("full disk", ["game" + given, "/dev/full"], banner + [c.cannot_write], 1, posix_only=True, files=source),
        # Standard output that cannot take the console lines: the run fails, whatever it wrote.
        Case("console on a full disk", ["game" + given, "game" + made], [], 1, posix_only=True,
             console_redirect=">/dev/full", files=source, expect={"game" + made: result}),
        Case("console closed", ["game" + given, "game" + made], [], 1, posix_only=True,
             console_redirect=">&-", files=source, expect={"game" + made: result}),
        Case("console on a full disk, input missing", ["absent" + given, "game" + made], [], 1,
             posix_only=True, console_redirect=">/dev/full", expect={"game" + made: ABSENT}),
    ]


# Names in any script, used exactly as given: on Windows through the programs' UTF-16 arguments
# and file names, elsewhere as the path's bytes. Each row: what it shows, the input's name and the
# output's, without their extensions. No ANSI code page of Western Windows holds ł or Ω.
NAMES_IN_ANY_SCRIPT = [
    ("Japanese names", "ゲーム", "ゲーム"),
    ("Cyrillic names with blanks", "игра 1", "таблица символов"),
    ("emoji beyond the Basic Multilingual Plane", "🎮", "🎮 1"),
    ("letters the ANSI code page lacks", "łódź", "Ωmega"),
    ("a folder named in Japanese", "データ/ゲーム", "データ/ゲーム"),
]


def cases_for_names(extensions, source, result, console, missing_console):
    """The table of names in any script for one program: each row of NAMES_IN_ANY_SCRIPT
    converting `source` (bytes) to `result` with the console lines `console`; the same path for
    both; a missing input, which gives `missing_console` and no output; and, on Linux and the
    POSIX systems, which take a name's bytes as they are, a name that is no UTF-8."""
    given, made = extensions
    cases = [Case(what, [name + given, output + made], console, 0,
                  files={name + given: source}, expect={output + made: result})
             for what, name, output in NAMES_IN_ANY_SCRIPT]
    same = "ゲーム ł" + given
    cases += [
        Case("same path, in a script the ANSI code page lacks", [same, same], console, 0,
             files={same: source}, expect={same: result}),
        Case("a missing input named in Japanese", ["ゲーム" + given, "ゲーム" + made], missing_console, 1,
             files={"ゲーム2" + given: source}, expect={"ゲーム" + made: ABSENT}),
        Case("a name that is no UTF-8", ["\udcffgame" + given, "\udcfe" + made], console, 0, posix_only=True,
             files={"\udcffgame" + given: source}, expect={"\udcfe" + made: result}),
    ]
    return cases


# Stands in a case's arguments for the absolute path of the folder the case runs in, as the
# program under test names it (on Windows its drive path under wine, Z:\...).
HERE = "@HERE@"


def program_path(directory):
    """The absolute path `directory` as the program under test names it."""
    return "Z:" + directory.replace("/", "\\") if Settings.windows else directory


def deep_path(units, name):
    """A relative path of `units` characters that ends in `name`, through folders of at most 120
    characters (a name's limit on most file systems is 255 bytes)."""
    folders = []
    left = units - len(name)
    while left > 0:
        length = min(120, left - 1) if left > 121 else left - 1
        if length < 1:
            break
        folders.append(chr(ord("a") + len(folders) % 26) * length)
        left -= length + 1
    return "/".join(folders + [name])


def cases_for_long_paths(extensions, source, result, console):
    """The table of long paths for one program: paths of 300 and of 1,000 characters, relative
    and absolute, converting `source` to `result` with the console lines `console`. Windows opens
    a path of MAX_PATH (260) or more only by its \\\\?\\ form, which the programs make of it."""
    given, made = extensions
    cases = []
    for units in (300, 1000):
        for absolute in (False, True):
            stem = deep_path(units - (len(HERE) + 1 if absolute else 0), "game")
            start = HERE + "/" if absolute else ""
            cases.append(Case(f"{'an absolute' if absolute else 'a relative'} path of {units} characters",
                              [start + stem + given, start + stem + made], console, 0,
                              files={stem + given: source}, expect={stem + made: result}))
    return cases


FILE_SIZE_LIMIT = 4096


def cases_for_refused_writes(extensions, source, result, console, big_source, big_result, cannot_write):
    """The table of writes the system refuses, for one program: each ends the run with its line
    and status 1, never by a signal (SIGXFSZ, SIGPIPE), and leaves the output's path as it was:
    no output, the older one, or in place the input byte for byte. `big_source` converts to
    `big_result`, which must be larger than a pipe holds (64 KiB) and than FILE_SIZE_LIMIT;
    `source` to `result` with the lines `console`."""
    given, made = extensions
    failed = console[:1] + [cannot_write]
    limit = {resource.RLIMIT_FSIZE: FILE_SIZE_LIMIT}
    return [
        Case("a file-size limit reached", ["game" + given, "game" + made], failed, 1, posix_only=True,
             files={"game" + given: big_source}, expect={"game" + made: ABSENT}, limits=limit),
        Case("a file-size limit reached replacing an older output", ["game" + given, "game" + made], failed, 1,
             posix_only=True, files={"game" + given: big_source, "game" + made: b"older output\n" * 100},
             expect={"game" + made: UNCHANGED}, limits=limit),
        Case("a file-size limit of 0", ["game" + given, "game" + made], failed, 1, posix_only=True,
             files={"game" + given: source}, expect={"game" + made: ABSENT}, limits={resource.RLIMIT_FSIZE: 0}),
        Case("a file-size limit reached in place keeps the input", ["game" + given, "game" + given], failed, 1,
             posix_only=True, files={"game" + given: big_source}, expect={"game" + given: UNCHANGED}, limits=limit),
        Case("a FIFO whose reader has gone", ["game" + given, "out" + made], failed, 1, posix_only=True,
             files={"game" + given: big_source}, fifos={"out" + made: 1}),
        Case("a console whose reader has gone", ["game" + given, "game" + made], [], 1, posix_only=True,
             console_reader_gone=True, files={"game" + given: source}, expect={"game" + made: result}),
    ]


def cases_for_console_as_output(extensions, source, result, console, cannot_create):
    """The table of output paths that name where standard output goes, for one program: each is
    refused before anything is changed, since the console lines would otherwise be mixed into the
    output; /dev/null may be both, and another file beside the console's converts. `source` (a
    file ending in the first of `extensions`) converts to `result` with the lines `console`."""
    extension, made = extensions
    refused = console_bytes(console[:1] + [cannot_create])
    files = {"game" + extension: source}
    return [
        Case("the console redirected to a file beside the output", ["game" + extension, "game" + made], [], 0,
             posix_only=True, console_redirect=">console.txt", files=files,
             expect={"console.txt": console_bytes(console), "game" + made: result}),
        Case("output to /dev/stdout, the console a pipe", ["game" + extension, "/dev/stdout"],
             console[:1] + [cannot_create], 1, posix_only=True, files=files),
        Case("output to /proc/self/fd/1, the console a pipe", ["game" + extension, "/proc/self/fd/1"],
             console[:1] + [cannot_create], 1, posix_only=True, files=files),
        Case("output to the file the console is redirected to", ["game" + extension, "console.txt"], [], 1,
             posix_only=True, console_redirect=">console.txt", files=files, expect={"console.txt": refused}),
        Case("output to /dev/stdout, the console redirected to a file", ["game" + extension, "/dev/stdout"], [], 1,
             posix_only=True, console_redirect=">console.txt", files=files, expect={"console.txt": refused}),
        Case("output and console both /dev/null", ["game" + extension, "/dev/null"], [], 0, posix_only=True,
             console_redirect=">/dev/null", files=files),
    ]


# The errors a write may fail with, besides EINTR (which asks for the write to be tried again).
WRITE_ERRORS = ["EPERM", "EIO", "ENOSPC", "EFBIG", "EAGAIN", "EDQUOT", "EROFS", "EBADF", "EINVAL", "EPIPE"]


def cases_for_write_faults(extensions, big_source, big_result, console, cannot_write):
    """The table of what the system may do to the writes of the output, for one program, to be
    run with the file-fault shim preloaded: a write that fails with any error but EINTR ends the
    run at once with its line and status 1 (the shim's next write would work, so a write tried
    again would hide the failure) and leaves the older output, in place the input; a write
    that a signal interrupted is tried again; short writes still give every byte. `big_source`
    converts to `big_result` (more than 4,096 bytes) with the lines `console`."""
    given, made = extensions
    failed = console[:1] + [cannot_write]
    files = {"game" + given: big_source, "game" + made: b"older output\n"}
    cases = [Case(f"a write failing with {error}", ["game" + given, "game" + made], failed, 1, files=files,
                  expect={"game" + made: UNCHANGED}, env={"FIRST_WRITE_FAILS": error}) for error in WRITE_ERRORS]
    return cases + [
        Case("a write failing with ENOSPC through a symlink: the link and its file as they were",
             ["game" + given, "game" + made], failed, 1, files={"game" + given: big_source, "real" + made: OLDER_OUTPUT},
             links={"game" + made: "real" + made}, expect={"real" + made: UNCHANGED},
             env={"FIRST_WRITE_FAILS": "ENOSPC"}),
        Case("a write failing with EIO, no older output", ["game" + given, "game" + made], failed, 1,
             files={"game" + given: big_source}, expect={"game" + made: ABSENT}, env={"FIRST_WRITE_FAILS": "EIO"}),
        Case("a write failing with EIO in place", ["game" + given, "game" + given], failed, 1,
             files={"game" + given: big_source}, expect={"game" + given: UNCHANGED}, env={"FIRST_WRITE_FAILS": "EIO"}),
        Case("a write interrupted by a signal is tried again", ["game" + given, "game" + made], console, 0,
             files=files, expect={"game" + made: big_result}, env={"FIRST_WRITE_FAILS": "EINTR"}),
        Case("a short first write", ["game" + given, "game" + made], console, 0, files=files,
             expect={"game" + made: big_result}, env={"FIRST_WRITE_AT_MOST": "4096"}),
        Case("every write at most 1,000 bytes", ["game" + given, "game" + made], console, 0, files=files,
             expect={"game" + made: big_result}, env={"WRITE_AT_MOST": "1000"}),
    ]


def cases_for_small_allocations(extensions, source, result, console, out_of_memory):
    """Running out of memory at a small allocation (the open input's handle, the output's), for
    one program, to be run with the failing-allocation shim preloaded: the run ends with
    `out_of_memory`, status 1, the output path as it was; with the shim loaded and nothing
    failing, `source` converts to `result` with the lines `console`, so the shim alone makes the
    difference."""
    given, made = extensions
    return [
        Case("small allocations fail", ["game" + given, "game" + made], console[:1] + [out_of_memory], 1,
             files={"game" + given: source, "game" + made: b"older output\n"}, expect={"game" + made: UNCHANGED},
             env={"FAIL_SMALL_ALLOCATIONS": "1"}),
        Case("no allocation fails", ["game" + given, "game" + made], console, 0, files={"game" + given: source},
             expect={"game" + made: result}),
    ]


def cases_for_closed_standard_input(extensions, source, result, console):
    """Runs that start with standard input closed, for one program: the input is then opened as
    descriptor 0, and the output too once the input is closed; both convert `source` to
    `result` with the lines `console`."""
    given, made = extensions
    return [
        Case("standard input closed", ["game" + given, "game" + made], console, 0, posix_only=True,
             stdin_closed=True, files={"game" + given: source}, expect={"game" + made: result}),
        Case("standard input closed, in place", ["game" + given, "game" + given], console, 0, posix_only=True,
             stdin_closed=True, files={"game" + given: source}, expect={"game" + given: result}),
    ]


def preloaded(cases, library):
    """`cases` with the shim `library` preloaded into each program."""
    for case in cases:
        case.env = dict(case.env, LD_PRELOAD=library)
    return cases


HOLD_SECONDS = 30
# The bytes a held run writes before it is held (its first write, made short).
HELD_AFTER_BYTES = 4096


def check_compact(test, path):
    """The file at `path` takes no more disk space than its length rounded up to whole blocks:
    no space reserved past its end is left allocated."""
    facts = os.stat(path)
    whole_blocks = -(-facts.st_size // facts.st_blksize) * facts.st_blksize
    test.assertLessEqual(facts.st_blocks * 512, whole_blocks,
                         f"{os.path.basename(path)}: {facts.st_blocks * 512} bytes on disk for {facts.st_size}")


def start_held(test, args, directory, shim_path, hold, preexec_fn=None, held_call="HOLD_WRITE"):
    """Starts the program under test in `directory` with the file-fault shim holding the call
    `held_call` names (HOLD_WRITE: its second write, its first taking HELD_AFTER_BYTES;
    HOLD_RENAME: the renaming of its complete output), and waits until it is held there; returns
    the process."""
    env = {"LD_PRELOAD": shim_path, held_call: hold, "FIRST_WRITE_AT_MOST": str(HELD_AFTER_BYTES)}
    process = subprocess.Popen(Settings.prefix + list(args), cwd=directory, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=program_environment(env),
                               preexec_fn=preexec_fn)
    waited = 0.0
    while not os.path.exists(hold + ".held"):
        if process.poll() is not None or waited > HOLD_SECONDS:
            process.kill()
            process.communicate()
            test.fail(f"the program was not held in its write (status {process.returncode})")
        time.sleep(0.01)
        waited += 0.01
    return process


# The signals whose default ends a process and that a program may catch: each undoes the
# output being written before it ends the run.
ENDING_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM, signal.SIGUSR1,
                  signal.SIGUSR2, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF]


# What qemu-user prints on standard error when a signal ends the program it runs by dumping core.
EMULATOR_SIGNAL_LINE = b"qemu: uncaught target signal"


def without_core_files():
    """Sets no room for core files in the child, so that a signal that dumps core (SIGQUIT,
    SIGXCPU) leaves none in the folder under test."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def write_files(directory, files):
    for name, content in files.items():
        with open(os.path.join(directory, name), "wb") as file:
            file.write(content)


def check_ending_signals(test, shim_path, c):
    """Each ending signal while the output is being written, for one program (a Conversion): the
    run ends by that signal, nothing on standard error, and leaves the output's path as it was
    (no output, the older one, or in place the input) and nothing beside it; a signal that was
    ignored when the run started (nohup) stays ignored, and the run completes."""
    given, made = c.extensions
    older = {"game" + made: OLDER_OUTPUT}
    for number in ENDING_SIGNALS:
        for what, output, files in (("a new output", "game" + made, {}), ("an older output", "game" + made, older),
                                    ("in place", "game" + given, {})):
            with test.subTest(signal=number.name, output=what), \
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
    signal that comes while the output takes its name waits until it has."""
    given, made = c.extensions
    for held_call in ("HOLD_WRITE", "HOLD_RENAME"):
        for ending in ("completes", "SIGTERM"):
            with test.subTest(held=held_call, first=ending), \
                    tempfile.TemporaryDirectory(prefix="converter-writers-") as directory, \
                    tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
                write_files(directory, {"game" + given: c.big_source, "other" + given: c.source})
                hold = os.path.join(holds, "hold")
                first = start_held(test, ["game" + given, "game" + made], directory, shim_path, hold,
                                   held_call=held_call)
                try:
                    stdout, stderr, status = run_program(["other" + given, "game" + made], directory)
                    test.assertEqual((stdout, stderr, status), (console_bytes(c.console), b"", 0), "the second run")
                    with open(os.path.join(directory, "game" + made), "rb") as file:
                        test.assertTrue(file.read() == c.result, "the second run's output stands")
                    if ending == "SIGTERM":
                        first.send_signal(signal.SIGTERM)
                finally:
                    open(hold + ".go", "w").close()
                    stdout, stderr = first.communicate(timeout=HOLD_SECONDS)
                if ending == "completes":
                    test.assertEqual((stdout, stderr, first.returncode), (console_bytes(c.big_console), b"", 0))
                else:
                    test.assertEqual(first.returncode, -signal.SIGTERM, "the first run ended by the signal")
                last = c.big_result if ending == "completes" or held_call == "HOLD_RENAME" else c.result
                left = snapshot(directory)
                test.assertEqual(sorted(left), sorted(["game" + given, "other" + given, "game" + made]))
                test.assertTrue(left["game" + made] == last, describe_mismatch("the output", left["game" + made], last))


def beside_files(directory, output):
    """The names in `directory` of the files a run makes beside `output` while it writes it."""
    stem = os.path.basename(output) + "."
    return sorted(name for name in os.listdir(directory) if name.startswith(stem) and name[len(stem):].startswith(
        ("Kestrolm-", "Vandrisk-")))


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
                test.assertEqual(len(beside_files(directory, output)), 1, "the run's own file left beside it")
        with tempfile.TemporaryDirectory(prefix="converter-kill-") as directory:
            env = program_environment({"LD_PRELOAD": shim_path, "WRITE_AT_MOST": "512"})
            write_files(directory, files)
            started = time.monotonic()
            subprocess.run(Settings.prefix + ["game" + given, output], cwd=directory, env=env, capture_output=True,
                           timeout=60, check=True)
            whole = time.monotonic() - started
            for step in range(24):
                with test.subTest(output=what, killed_after=f"{step}/20 of a run"):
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
        waited = 0.0
        while not os.path.exists(hold + ".held") and waited < HOLD_SECONDS:
            time.sleep(0.01)
            waited += 0.01
        os.killpg(make.pid, signal.SIGKILL)
        make.communicate(timeout=HOLD_SECONDS)
        test.assertEqual(make.returncode, -signal.SIGKILL, "make ended by the signal")
        again = subprocess.run(["make", "-s"], cwd=directory, capture_output=True, timeout=60)
        test.assertEqual(again.returncode, 0, again.stderr)
        test.assertTrue(written(os.path.join(directory, "game" + made)) == c.big_result, "the output right")


def nobody_ids():
    """The user and group ids of the user nobody, or None where this process is not root, which
    alone can give a file to another user."""
    if os.geteuid() != 0:
        return None
    import pwd
    nobody = pwd.getpwnam("nobody")
    return nobody.pw_uid, nobody.pw_gid


def check_folder_not_writable(test, c):
    """An output in a folder the run may not write, the output itself writable, for one program
    (a Conversion): nothing can be made beside it, so it is written under its own name, and
    converts; a write that fails there (a file-size limit) leaves it empty, holding no space.
    Root may write any folder, so run as root the folder is made immutable instead (chattr +i),
    which keeps root from making or removing a name in it too."""
    given, made = c.extensions
    as_root = os.geteuid() == 0
    for what, source, fits in (("converts", c.source, True), ("a write refused", c.big_source, False)):
        limit = resource.RLIM_INFINITY if fits else FILE_SIZE_LIMIT
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-folder-") as top:
            folder = os.path.join(top, "locked")
            os.mkdir(folder)
            write_files(folder, {"game" + given: source, "game" + made: OLDER_OUTPUT * 200})
            if as_root:
                locked = subprocess.run(["chattr", "+i", folder], capture_output=True, text=True)
                if locked.returncode != 0:
                    test.skipTest(f"this file system cannot make a folder immutable: {locked.stderr.strip()}")
            else:
                os.chmod(folder, 0o555)
            try:
                stdout, stderr, status = run_program(["game" + given, "game" + made], folder,
                                                     limits={resource.RLIMIT_FSIZE: limit})
            finally:
                if as_root:
                    subprocess.run(["chattr", "-i", folder], check=True)
                os.chmod(folder, 0o755)
            test.assertEqual(stderr, b"")
            left = snapshot(folder)
            test.assertEqual(sorted(left), ["game" + given, "game" + made])
            if fits:
                test.assertEqual((stdout, status), (console_bytes(c.console), 0))
                test.assertTrue(left["game" + made] == c.result, "the output converted")
            else:
                test.assertEqual((stdout, status), (console_bytes(c.console[:1] + [c.cannot_write]), 1))
                test.assertEqual(left["game" + made], b"", "the output emptied")
                check_compact(test, os.path.join(folder, "game" + made))


def check_owner_kept(test, c):
    """Run as root, for one program (a Conversion): an older output that belongs to another user
    is replaced by a file of the same owner and group, with its permission bits."""
    if nobody_ids() is None:
        test.skipTest("only root can give a file another owner")
    uid, gid = nobody_ids()
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-owner-") as directory:
        write_files(directory, {"game" + given: c.source, "game" + made: OLDER_OUTPUT})
        older = os.path.join(directory, "game" + made)
        os.chown(older, uid, gid)
        os.chmod(older, 0o604)
        stdout, stderr, status = run_program(["game" + given, "game" + made], directory)
        test.assertEqual((stdout, stderr, status), (console_bytes(c.console), b"", 0))
        facts = os.stat(older)
        test.assertEqual((facts.st_uid, facts.st_gid, facts.st_mode & 0o7777), (uid, gid, 0o604))
        test.assertTrue(written(older) == c.result, "the output converted")


def check_output_others_read(test, c):
    """An output that another process reads, for one program (a Conversion): under a read lease
    (which NFS delegations and Samba oplocks use), the run waits until the lease is given back and
    converts; under a reader's lock it converts at once."""
    import fcntl
    given, made = c.extensions
    for what in ("a read lease", "a reader's lock"):
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-readers-") as directory:
            write_files(directory, {"game" + given: c.source, "game" + made: OLDER_OUTPUT})
            reader = os.open(os.path.join(directory, "game" + made), os.O_RDONLY)
            given_back = []
            previous = signal.getsignal(signal.SIGIO)
            try:
                if what == "a read lease":
                    def give_back(number, frame):
                        fcntl.fcntl(reader, fcntl.F_SETLEASE, fcntl.F_UNLCK)
                        given_back.append(True)
                    signal.signal(signal.SIGIO, give_back)
                    try:
                        fcntl.fcntl(reader, fcntl.F_SETLEASE, fcntl.F_RDLCK)
                    except OSError as error:
                        test.skipTest(f"this file system gives no leases: {error}")
                else:
                    fcntl.lockf(reader, fcntl.LOCK_SH)
                stdout, stderr, status = run_program(["game" + given, "game" + made], directory)
            finally:
                os.close(reader)
                signal.signal(signal.SIGIO, previous)
            test.assertEqual((stdout, stderr, status), (console_bytes(c.console), b"", 0))
            test.assertTrue(written(os.path.join(directory, "game" + made)) == c.result, "the output converted")
            if what == "a read lease":
                test.assertEqual(given_back, [True], "the run waited for the lease")


def check_fifo_outputs(test, c):
    """An output that is a FIFO, for one program (a Conversion): a reader that comes a second
    after the run started, and one that reads slowly, are waited for and get every byte."""
    given, made = c.extensions
    for what, delay, piece, pause in (("a reader a second later", 1.0, 1 << 20, 0.0),
                                      ("a slow reader", 0.0, 4096, 0.002)):
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-fifo-") as directory:
            write_files(directory, {"game" + given: c.big_source})
            fifo = os.path.join(directory, "out" + made)
            os.mkfifo(fifo)
            process = subprocess.Popen(Settings.prefix + ["game" + given, "out" + made], cwd=directory,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(delay)
            got = bytearray()
            with open(fifo, "rb", buffering=0) as reader:
                while True:
                    chunk = reader.read(piece)
                    if not chunk:
                        break
                    got += chunk
                    time.sleep(pause)
            stdout, stderr = process.communicate(timeout=60)
            test.assertEqual((stdout, stderr, process.returncode), (console_bytes(c.big_console), b"", 0))
            test.assertTrue(bytes(got) == c.big_result, describe_mismatch("what the reader got", bytes(got),
                                                                            c.big_result))


def check_sealed_output(test, c):
    """An output that cannot be emptied or written, for one program (a Conversion): a memfd,
    named through /proc/self/fd, sealed against shrinking ("Unable to open file.") or against
    growing ("Unable to write file."); the banner first, status 1, never a crash."""
    import fcntl
    given, made = c.extensions
    for what, seal, line in (("sealed against shrinking", fcntl.F_SEAL_SHRINK, c.cannot_create),
                             ("sealed against growing", fcntl.F_SEAL_GROW, c.cannot_write)):
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-sealed-") as directory:
            write_files(directory, {"game" + given: c.source})
            memory = os.memfd_create("sealed", os.MFD_ALLOW_SEALING)
            try:
                os.write(memory, b"older")
                fcntl.fcntl(memory, fcntl.F_ADD_SEALS, seal)
                done = subprocess.run(Settings.prefix + ["game" + given, f"/proc/self/fd/{memory}"], cwd=directory,
                                      pass_fds=(memory,), capture_output=True, timeout=60)
            finally:
                os.close(memory)
            test.assertEqual((done.stdout, done.stderr, done.returncode),
                             (console_bytes(c.console[:1] + [line]), b"", 1))


def check_terminal_as_output(test, extensions, source, result, console, cannot_create):
    """Runs under a terminal (util-linux's script), for one program: an output that names the
    console's terminal, as /dev/tty or by its own name, is refused before anything is changed;
    an output file converts, its console line shown on the terminal. The terminal ends each line
    it shows with CR LF."""
    if Settings.windows or shutil.which("script") is None:
        test.skipTest("needs util-linux's script, which runs a POSIX program under a terminal")
    given, made = extensions

    def on_terminal(lines):
        return "".join(lines).encode("latin-1").replace(b"\n", b"\r\n")

    rows = [("/dev/tty", on_terminal(console[:1] + [cannot_create]), 1, {}),
            ('"$(tty)"', on_terminal(console[:1] + [cannot_create]), 1, {}),
            ("game" + made, on_terminal(console), 0, {"game" + made: result})]
    for output, shown, status, made_files in rows:
        with test.subTest(output=output), tempfile.TemporaryDirectory(prefix="converter-tty-") as directory:
            with open(os.path.join(directory, "game" + given), "wb") as file:
                file.write(source)
            command = " ".join(shlex.quote(word) for word in Settings.prefix + ["game" + given]) + " " + output
            completed = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=directory,
                                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            test.assertEqual((completed.stdout, completed.returncode), (shown, status))
            test.assertEqual(snapshot(directory), dict(made_files, **{"game" + given: source}))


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


def check_other_terminals(test, c):
    """Runs under a terminal (util-linux's script), for one program (a Conversion), with outputs
    that are terminals but not where standard output goes: another terminal named by its
    /dev/pts name, and /dev/tty while standard output is that other terminal. Both convert: the
    first shows the output on the other terminal, the second shows the console line there."""
    if Settings.windows or shutil.which("script") is None:
        test.skipTest("needs util-linux's script, which runs a POSIX program under a terminal")
    import tty
    given, made = c.extensions
    for what in ("another terminal", "/dev/tty, the console another terminal"):
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-tty-") as directory:
            write_files(directory, {"game" + given: c.source})
            master, other = os.openpty()
            tty.setraw(other)
            name = os.ttyname(other)
            finish = drained(master)
            program = " ".join(shlex.quote(word) for word in Settings.prefix + ["game" + given])
            command = (f"{program} {shlex.quote(name)}" if what == "another terminal"
                       else f"{program} /dev/tty >{shlex.quote(name)}")
            try:
                completed = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=directory,
                                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            finally:
                os.close(other)
            shown = finish()
            os.close(master)
            test.assertEqual(completed.returncode, 0, completed.stdout)
            expected = c.result if what == "another terminal" else console_bytes(c.console)
            test.assertTrue(shown == expected, describe_mismatch("what the other terminal shows", shown, expected))
            test.assertEqual(sorted(os.listdir(directory)), ["game" + given])


def check_same_inode_elsewhere(test, c):
    """The console redirected to a file, and an older output on another file system whose inode
    number is that file's, for one program (a Conversion): the output is no console file (the
    device differs), and converts. Needs root, to mount two small tmpfs that number their inodes
    alike (inode64)."""
    if Settings.windows or os.geteuid() != 0:
        test.skipTest("mounting two small file systems needs root on Linux")
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-inodes-") as top:
        console_folder, output_folder = os.path.join(top, "console"), os.path.join(top, "output")
        mounted = []
        try:
            for folder in (console_folder, output_folder):
                os.mkdir(folder)
                done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,inode64", "tmpfs", folder],
                                      capture_output=True, text=True)
                if done.returncode != 0:
                    test.skipTest(f"this machine does not allow mounting a tmpfs: {done.stderr.strip()}")
                mounted.append(folder)
            console = os.path.join(console_folder, "console.txt")
            write_files(console_folder, {"console.txt": b""})
            write_files(output_folder, {"game" + made: OLDER_OUTPUT})
            write_files(output_folder, {"game" + given: c.source})
            there, here = os.stat(console), os.stat(os.path.join(output_folder, "game" + made))
            if there.st_ino != here.st_ino:
                test.skipTest("the two file systems did not number their first files alike")
            stdout, stderr, status = run_program(["game" + given, "game" + made], output_folder,
                                                 console_redirect=">" + shlex.quote(console))
            test.assertEqual((stderr, status), (b"", 0))
            test.assertEqual(written(console), console_bytes(c.console))
            test.assertTrue(written(os.path.join(output_folder, "game" + made)) == c.result, "the output converted")
        finally:
            for folder in mounted:
                subprocess.run(["umount", "--lazy", folder], check=False)


def check_output_mounted_on_its_own(test, c):
    """An older output that is a file mounted on its own (a bind mount, as a container is given
    one file), for one program (a Conversion): no other file can take its name, so the complete
    output is written into it, and converts; nothing is left beside it. Needs root, to mount."""
    if Settings.windows or os.geteuid() != 0:
        test.skipTest("a bind mount needs root on Linux")
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-mounted-") as directory, \
            tempfile.TemporaryDirectory(prefix="converter-mounted-source-") as elsewhere:
        write_files(elsewhere, {"source" + made: OLDER_OUTPUT})
        write_files(directory, {"game" + given: c.source, "game" + made: b""})
        output = os.path.join(directory, "game" + made)
        done = subprocess.run(["mount", "--bind", os.path.join(elsewhere, "source" + made), output],
                              capture_output=True, text=True)
        if done.returncode != 0:
            test.skipTest(f"this machine does not allow a bind mount: {done.stderr.strip()}")
        try:
            stdout, stderr, status = run_program(["game" + given, "game" + made], directory)
            inside = written(output)
        finally:
            subprocess.run(["umount", "--lazy", output], check=False)
        test.assertEqual((stdout, stderr, status), (console_bytes(c.console), b"", 0))
        test.assertTrue(inside == c.result, describe_mismatch("the mounted output", inside, c.result))
        test.assertTrue(written(os.path.join(elsewhere, "source" + made)) == c.result, "the mounted file written")
        test.assertEqual(sorted(os.listdir(directory)), sorted(["game" + given, "game" + made]))


def check_line_buffered_console_on_a_full_disk(test, case):
    """Runs `case` with standard output line-buffered, as a terminal's is, and on /dev/full: each
    line is written as it is printed, and fails. The run must end with status 1 all the same."""
    if not shims_load() or Settings.emulated or shutil.which("stdbuf") is None:
        test.skipTest("needs stdbuf, which preloads a library into a native build without sanitizers")
    case.console, case.status = [], 1
    case.console_redirect, case.prefix = ">/dev/full", ["stdbuf", "-oL"]
    check_case(test, case)


def parse_command_line():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--windows", action="store_true",
                        help="a Windows build: console lines end in CR LF, and the cases that need "
                             "POSIX files are skipped")
    parser.add_argument("--emulated", action="store_true",
                        help="the program runs under an emulator (qemu-user), which is what the "
                             "system measures, and which hands the program its environment")
    parser.add_argument("--one-thread", action="store_true",
                        help="the build reads its input on one thread (the POSIX files)")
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
    Settings.one_thread = options.one_thread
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
WINE_TRIES = 3


def run_started(command, **options):
    """subprocess.run(command, capture_output=True, **options), tried again when wine could not
    start the program: it never ran, so nothing changed. Every run of a program under test goes
    through here; a native program never prints wine's message, so it runs once."""
    for _ in range(WINE_TRIES):
        completed = subprocess.run(command, capture_output=True, **options)
        if not completed.stdout.startswith(WINE_COULD_NOT_START):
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


PAGE_BYTES = 4096


def check_ended_well(test, outcome, succeeded, failed, expect, where):
    """One run that memory ran short for (`outcome`: its console bytes, standard error, status
    and the files it made) ended well: never by a signal, nothing on standard error, and either
    as a complete conversion (the console `succeeded`, status 0, the files `expect`) or with the
    console `failed`, status 1 and no file made. `where` says which run, for a failure."""
    stdout, stderr, status, made = outcome
    test.assertFalse(status < 0, f"ended by signal {-status} {where}")
    test.assertEqual(stderr, b"", f"standard error {where}")
    if status == 0:
        test.assertEqual(stdout, succeeded, f"console {where}")
        test.assertEqual(made, expect, f"files {where}")
    else:
        test.assertEqual((stdout, status), (failed, 1), f"console and status {where}")
        test.assertEqual(made, {}, f"files made {where}")


# How far above the least address-space limit that converts every limit must convert too.
CONVERTING_MARGIN_PERCENT = 4


def address_space_sweep(test, args, files, console, expect, out_of_memory):
    """Runs the program under test on `files` under address-space limits (RLIMIT_AS) across the
    band where it starts but cannot yet convert them, a page apart around both thresholds and 16
    pages apart between them (or at 64 limits, where the band is wider).
    Every run that printed the banner (console[0]) must end either as a complete conversion
    (`console`, status 0, the files `expect`) or with the line `out_of_memory`, status 1 and no
    file created, never by a signal; and every limit a margin (CONVERTING_MARGIN_PERCENT) above
    the least one that converts converts too. Below the banner's threshold the program never ran: the
    system could not load it, or start its C library (which a static program may end by a
    signal before its first line)."""
    if not memory_is_measurable():
        test.skipTest(f"an address-space limit would limit {why_memory_is_not_measurable()}, not the program")
    banner, succeeded, failed = (console_bytes(console[:1]), console_bytes(console),
                                 console_bytes(console[:1] + [out_of_memory]))
    with tempfile.TemporaryDirectory(prefix="converter-memory-") as directory:
        for name, content in files.items():
            with open(os.path.join(directory, name), "wb") as file:
                file.write(content)
        outcomes = {}

        def run(pages):
            if pages in outcomes:
                return outcomes[pages]
            for name in set(os.listdir(directory)) - set(files):
                os.remove(os.path.join(directory, name))
            try:
                stdout, stderr, status = run_program(args, directory,
                                                     limits={resource.RLIMIT_AS: pages * PAGE_BYTES})
            except OSError:  # the system could not even start the program under this limit
                stdout, stderr, status = b"", b"", None
            made = snapshot(directory)
            outcomes[pages] = (stdout, stderr, status, {name: made[name] for name in set(made) - set(files)})
            return outcomes[pages]

        def least(works, high):
            """The fewest pages for which works(pages), by bisection below `high`, where it does."""
            low = 0
            while high - low > 1:
                middle = (low + high) // 2
                low, high = (low, middle) if works(middle) else (middle, high)
            return high

        most = 1 << 18  # 1 GiB
        test.assertEqual(run(most)[2], 0, "the program must convert the input without a limit that matters")
        starts = least(lambda pages: run(pages)[0].startswith(banner), most)
        converts = least(lambda pages: run(pages)[2] == 0, most)
        # A page apart near both thresholds, where each allocation in turn is the first to fail,
        # and every 16 pages between them (at least 64 limits there, for a large input), where
        # the largest one fails.
        near = 128
        step = max(16, (converts - starts) // 64)
        sweep = sorted(set(range(max(starts - 16, 1), starts + near)) | set(range(starts, converts, step)) |
                       set(range(max(converts - near, 1), converts + 16)))
        for pages in sweep:
            stdout, stderr, status, made = run(pages)
            where = f"under a limit of {pages} pages (starts at {starts}, converts at {converts})"
            if not stdout.startswith(banner):
                continue
            check_ended_well(test, (stdout, stderr, status, made), succeeded, failed, expect, where)
        ran = sorted(pages for pages in outcomes if outcomes[pages][0].startswith(banner))
        least_converting = min(pages for pages in ran if outcomes[pages][2] == 0)
        # Just above the least limit that converts, whether a run converts may depend on how its
        # threads happened to share the work; past a small margin every limit converts.
        margin = least_converting + least_converting * CONVERTING_MARGIN_PERCENT // 100
        failing_above = [pages for pages in ran if pages > margin and outcomes[pages][2] != 0]
        test.assertEqual(failing_above, [], f"limits that fail above {margin} pages, {CONVERTING_MARGIN_PERCENT} % "
                                            f"past {least_converting}, which converts")


def each_allocation_failing(test, shim_path, args, files, console, expect, out_of_memory):
    """Runs the program under test on `files` once for every allocation it makes (counted by the
    failing-allocation shim at `shim_path` in a run where none fails), with that one allocation
    failing. Every run must print the banner (console[0]) and end either as a complete
    conversion (`console`, status 0, the files `expect`) or with the line `out_of_memory`,
    status 1 and no file left behind, never by a signal. Where threads share the work, the
    allocations' order may change from run to run; a few numbers past the count are run too."""
    succeeded, failed = console_bytes(console), console_bytes(console[:1] + [out_of_memory])
    with tempfile.TemporaryDirectory(prefix="converter-allocation-") as directory:
        for name, content in files.items():
            with open(os.path.join(directory, name), "wb") as file:
                file.write(content)
        count_file = os.path.join(directory, "allocations.count")

        def run(env):
            for name in set(os.listdir(directory)) - set(files):
                os.remove(os.path.join(directory, name))
            result = run_program(args, directory, env=dict(env, LD_PRELOAD=shim_path))
            made = snapshot(directory)
            return result, {name: made[name] for name in set(made) - set(files) - {"allocations.count"}}

        (stdout, stderr, status), made = run({"ALLOCATION_COUNT": count_file})
        test.assertEqual((stdout, stderr, status, made), (succeeded, b"", 0, expect), "the run with no allocation failing")
        with open(count_file) as file:
            count = int(file.read())
        test.assertGreater(count, 0, "the shim counts the program's allocations")
        outcomes = set()
        for number in range(1, count + 5):
            (stdout, stderr, status), made = run({"FAIL_ALLOCATION": str(number)})
            check_ended_well(test, (stdout, stderr, status, made), succeeded, failed, expect,
                             f"with allocation {number} of {count} failing")
            outcomes.add(status)
        test.assertIn(1, outcomes, "some allocation the program makes itself must fail its run")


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


def check_case(test, case, prepare=None):
    """Runs one table row and asserts everything it promises."""
    with tempfile.TemporaryDirectory(prefix="converter-e2e-") as directory:
        for name, content in case.files.items():
            path = os.path.join(directory, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as file:
                file.write(content)
        for name, mode in case.before_modes.items():
            os.chmod(os.path.join(directory, name), mode)
        for name, target in case.links.items():
            os.symlink(target, os.path.join(directory, name))
        for name, existing in case.hard_links.items():
            os.link(os.path.join(directory, existing), os.path.join(directory, name))
        if prepare:
            prepare(directory)
        before = snapshot(directory)
        args = [argument.replace(HERE, program_path(directory)) for argument in case.args]
        finish_readers = start_fifo_readers(directory, case.fifos)
        try:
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
                         describe_mismatch("console output", stdout, expected_console))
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


def run_table(test, cases):
    for case in cases:
        with test.subTest(case.name):
            if case.posix_only and Settings.windows:
                test.skipTest("a case for POSIX systems")
            if case.skip:
                test.skipTest(case.skip)
            check_case(test, case)


class SharedRows:
    """The end-to-end tests both programs share, mixed into each program's unittest.TestCase,
    which gives its inputs and messages as CONVERSION (a Conversion)."""
    CONVERSION = None

    def test_runs(self):
        run_table(self, cases_for_runs(self.CONVERSION))

    def test_names_in_any_script(self):
        c = self.CONVERSION
        run_table(self, cases_for_names(c.extensions, c.source, c.result, c.console, c.console[:1] + [c.cannot_open]))

    def test_long_paths(self):
        c = self.CONVERSION
        run_table(self, cases_for_long_paths(c.extensions, c.source, c.result, c.console))

    def test_refused_writes(self):
        c = self.CONVERSION
        run_table(self, cases_for_refused_writes(c.extensions, c.source, c.result, c.console, c.big_source,
                                                 c.big_result, c.cannot_write))

    def test_console_as_output(self):
        c = self.CONVERSION
        run_table(self, cases_for_console_as_output(c.extensions, c.source, c.result, c.console, c.cannot_create))

    def test_terminal_as_output(self):
        c = self.CONVERSION
        check_terminal_as_output(self, c.extensions, c.source, c.result, c.console, c.cannot_create)

    def test_other_terminals_as_output(self):
        check_other_terminals(self, self.CONVERSION)

    def test_output_with_the_console_file_inode_elsewhere(self):
        check_same_inode_elsewhere(self, self.CONVERSION)

    def test_output_mounted_on_its_own(self):
        check_output_mounted_on_its_own(self, self.CONVERSION)

    def test_killed_anywhere(self):
        check_killed_anywhere(self, shim(self, "file-fault"), self.CONVERSION)

    def test_make_after_a_kill(self):
        check_make_after_a_kill(self, shim(self, "file-fault"), self.CONVERSION)

    def test_folder_the_run_may_not_write(self):
        if Settings.windows:
            self.skipTest("a case for POSIX systems")
        check_folder_not_writable(self, self.CONVERSION)

    def test_owner_kept(self):
        if Settings.windows:
            self.skipTest("a case for POSIX systems")
        check_owner_kept(self, self.CONVERSION)

    def test_output_that_others_read(self):
        if Settings.windows:
            self.skipTest("a case for POSIX systems")
        check_output_others_read(self, self.CONVERSION)

    def test_fifo_outputs_are_waited_for(self):
        if Settings.windows:
            self.skipTest("a case for POSIX systems")
        check_fifo_outputs(self, self.CONVERSION)

    def test_output_that_cannot_be_emptied_or_written(self):
        if Settings.windows or not os.path.exists("/proc/self/fd") or not hasattr(os, "memfd_create"):
            self.skipTest("needs Linux's memfd and /proc/self/fd")
        check_sealed_output(self, self.CONVERSION)

    def test_closed_standard_input(self):
        c = self.CONVERSION
        run_table(self, cases_for_closed_standard_input(c.extensions, c.source, c.result, c.console))

    def test_write_faults(self):
        c = self.CONVERSION
        cases = cases_for_write_faults(c.extensions, c.big_source, c.big_result, c.big_console, c.cannot_write)
        run_table(self, preloaded(cases, shim(self, "file-fault")))

    def test_small_allocation_failure_leaves_the_output(self):
        # Running out of memory at a small allocation (the open input's handle) ends the run as
        # it does at a large one: its message, status 1, nothing written.
        c = self.CONVERSION
        cases = cases_for_small_allocations(c.extensions, c.source, c.result, c.console, c.messages.kOutOfMemory)
        run_table(self, preloaded(cases, shim(self, "failing-allocation")))

    def test_signals_while_writing(self):
        check_ending_signals(self, shim(self, "file-fault"), self.CONVERSION)

    def test_two_writers_on_one_output(self):
        check_two_writers(self, shim(self, "file-fault"), self.CONVERSION)

    def test_line_buffered_console_that_cannot_take_its_lines(self):
        c = self.CONVERSION
        given, made = c.extensions
        check_line_buffered_console_on_a_full_disk(self, Case(
            "line-buffered console on a full disk", ["game" + given, "game" + made], [], 1,
            files={"game" + given: c.source}, expect={"game" + made: c.result}))


def main():
    unittest.main(argv=parse_command_line(), verbosity=2)
