"""The rows and checks every converter has, written once: the tables of runs, names, paths, refused
writes, console outputs and write faults, the held runs with the signals, kills and second writers
that meet them, the outputs that others read or that cannot be emptied, and SharedRows, the mixin
that runs them in each program's table with the inputs and messages its Conversion gives."""

import contextlib
import dataclasses
import itertools
import os
import re
import resource
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from held_runs import HELD_AFTER_BYTES, HOLD_SECONDS, let_go, start_held, wait_until_held
from low_memory import address_space_sweep, each_allocation_failing
import output_places
from output_places import folder_made_unwritable
from runner import (ABSENT, Case, HERE, Settings, UNCHANGED, check_case, check_compact, console_bytes, describe_mismatch,
                    program_environment, run_program, run_table, shim, shims_load, skip_unless_posix, snapshot, write_files,
                    written)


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
    cannot_read: str      # its input cannot be read whole
    # The inputs the low-memory runs take, each (what, input, output, console lines): the small
    # input and one the program reads on several threads, for the address-space sweep and for
    # each allocation failing in turn. Functions, since the larger inputs take a while to make.
    sweep_inputs: object = None
    allocation_inputs: object = None


OLDER_OUTPUT = b"older output that must survive\n" * 4
# A name of 255 bytes with its extension, the longest most file systems take: the new file
# beside it is named from a shortened name, so that it is replaced whole as a short one is.
LONGEST_STEM = "n" * 251


def link_chain(count, name, target):
    """The links of a chain of `count` symlinks from `name` to `target` (Case.links)."""
    names = [name] + [f"link{step}" for step in range(1, count)]
    return {link: (names[step + 1] if step + 1 < count else target) for step, link in enumerate(names)}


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
        Case("a chain of 40 symlinks, as many as Linux follows", ["game" + given, "game" + made], c.console, 0,
             posix_only=True, files=dict(source, **{"real" + made: OLDER_OUTPUT}),
             links=link_chain(40, "game" + made, "real" + made), expect={"real" + made: result}),
        Case("a chain of 39 symlinks", ["game" + given, "game" + made], c.console, 0, posix_only=True,
             files=dict(source, **{"real" + made: OLDER_OUTPUT}), links=link_chain(39, "game" + made, "real" + made),
             expect={"real" + made: result}),
        Case("a chain of 41 symlinks, more than Linux follows", ["game" + given, "game" + made],
             banner + [c.cannot_create], 1, posix_only=True, files=dict(source, **{"real" + made: OLDER_OUTPUT}),
             links=link_chain(41, "game" + made, "real" + made), expect={"real" + made: UNCHANGED}),
        Case("a relative symlink to a shorter name", ["game" + given, "game" + made], c.console, 0,
             posix_only=True, files=dict(source, **{"g" + made: OLDER_OUTPUT}), links={"game" + made: "g" + made},
             expect={"g" + made: result}),
        Case("an older output named 255 bytes", ["game" + given, LONGEST_STEM + made], c.console, 0,
             files=dict(source, **{LONGEST_STEM + made: OLDER_OUTPUT}), expect={LONGEST_STEM + made: result}),
        Case("a new output named 240 bytes", ["game" + given, "n" * 236 + made], c.console, 0, files=source,
             expect={"n" * 236 + made: result}),
        Case("in place, named 255 bytes", [LONGEST_STEM + given, LONGEST_STEM + given], c.console, 0,
             files={LONGEST_STEM + given: c.source}, expect={LONGEST_STEM + given: result}),
        Case("another hard link of an older output named 255 bytes keeps its contents",
             ["game" + given, LONGEST_STEM + made], c.console, 0, posix_only=True,
             files=dict(source, **{LONGEST_STEM + made: OLDER_OUTPUT}), hard_links={"other" + made: LONGEST_STEM + made},
             expect={LONGEST_STEM + made: result, "other" + made: OLDER_OUTPUT}),
        Case("full disk", ["game" + given, "full"], banner + [c.cannot_write], 1, posix_only=True, files=source,
             devices={"full": "/dev/full"}),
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


def cases_for_names(c):
    """The table of names in any script for one program (a Conversion): each row of NAMES_IN_ANY_SCRIPT
    converting `source` (bytes) to `result` with the console lines `console`; the same path for
    both; a missing input, which gives `missing_console` and no output; and, on Linux and the
    POSIX systems, which take a name's bytes as they are, a name that is no UTF-8."""
    extensions, source, result, console = c.extensions, c.source, c.result, c.console
    missing_console = console[:1] + [c.cannot_open]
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


def cases_for_long_paths(c):
    """The table of long paths for one program (a Conversion): paths of 300 and of 1,000 characters, relative
    and absolute, converting `source` to `result` with the console lines `console`. Windows opens
    a path of MAX_PATH (260) or more only by its \\\\?\\ form, which the programs make of it."""
    extensions, source, result, console = c.extensions, c.source, c.result, c.console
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


def cases_for_refused_writes(c):
    """The table of writes the system refuses, for one program (a Conversion): each ends the run with its line
    and status 1, never by a signal (SIGXFSZ, SIGPIPE), and leaves the output's path as it was:
    no output, the older one, or in place the input byte for byte. `big_source` converts to
    `big_result`, which must be larger than a pipe holds (64 KiB) and than FILE_SIZE_LIMIT;
    `source` to `result` with the lines `console`."""
    extensions, source, result, console = c.extensions, c.source, c.result, c.console
    big_source, big_result, cannot_write = c.big_source, c.big_result, c.cannot_write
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


def cases_for_console_as_output(c):
    """The table of output paths that name where standard output goes, for one program (a Conversion): each is
    refused before anything is changed, since the console lines would otherwise be mixed into the
    output; /dev/null may be both, and another file beside the console's converts. `source` (a
    file ending in the first of `extensions`) converts to `result` with the lines `console`."""
    extensions, source, result, console, cannot_create = c.extensions, c.source, c.result, c.console, c.cannot_create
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
        Case("output and console both /dev/null", ["game" + extension, "null"], [], 0, posix_only=True,
             console_redirect=">null", files=files, devices={"null": "/dev/null"}),
    ]


# The errors a write may fail with, besides EINTR (which asks for the write to be tried again).
WRITE_ERRORS = ["EPERM", "EIO", "ENOSPC", "EFBIG", "EAGAIN", "EDQUOT", "EROFS", "EBADF", "EINVAL", "EPIPE"]


def cases_for_write_faults(c):
    """The table of what the system may do to the writes of the output, for one program (a Conversion), to be
    run with the file-fault shim preloaded: a write that fails with any error but EINTR ends the
    run at once with its line and status 1 (the shim's next write would work, so a write tried
    again would hide the failure) and leaves the older output, in place the input; a write
    that a signal interrupted is tried again; short writes still give every byte. `big_source`
    converts to `big_result` (more than 4,096 bytes) with the lines `console`."""
    extensions, big_source, big_result, console = c.extensions, c.big_source, c.big_result, c.big_console
    cannot_write = c.cannot_write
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
        Case("a write failing with ENOSPC through a chain of 40 symlinks: the links and the file as they were",
             ["game" + given, "game" + made], failed, 1, posix_only=True,
             files={"game" + given: big_source, "real" + made: OLDER_OUTPUT},
             links=link_chain(40, "game" + made, "real" + made), expect={"real" + made: UNCHANGED},
             env={"FIRST_WRITE_FAILS": "ENOSPC"}),
        Case("a write failing with EIO, no older output", ["game" + given, "game" + made], failed, 1,
             files={"game" + given: big_source}, expect={"game" + made: ABSENT}, env={"FIRST_WRITE_FAILS": "EIO"}),
        Case("a write failing with EIO in place", ["game" + given, "game" + given], failed, 1,
             files={"game" + given: big_source}, expect={"game" + given: UNCHANGED}, env={"FIRST_WRITE_FAILS": "EIO"}),
        Case("a write failing with EIO in place, named 255 bytes", [LONGEST_STEM + given, LONGEST_STEM + given],
             failed, 1, files={LONGEST_STEM + given: big_source}, expect={LONGEST_STEM + given: UNCHANGED},
             env={"FIRST_WRITE_FAILS": "EIO"}),
        Case("a write interrupted by a signal is tried again", ["game" + given, "game" + made], console, 0,
             files=files, expect={"game" + made: big_result}, env={"FIRST_WRITE_FAILS": "EINTR"}),
        Case("a short first write", ["game" + given, "game" + made], console, 0, files=files,
             expect={"game" + made: big_result}, env={"FIRST_WRITE_AT_MOST": "4096"}),
        Case("every write at most 1,000 bytes", ["game" + given, "game" + made], console, 0, files=files,
             expect={"game" + made: big_result}, env={"WRITE_AT_MOST": "1000"}),
    ]


def cases_for_small_allocations(c):
    """Running out of memory at a small allocation (the open input's handle, the output's), for
    one program, to be run with the failing-allocation shim preloaded: the run ends with
    `out_of_memory`, status 1, the output path as it was; with the shim loaded and nothing
    failing, `source` converts to `result` with the lines `console`, so the shim alone makes the
    difference."""
    extensions, source, result, console = c.extensions, c.source, c.result, c.console
    out_of_memory = c.messages.kOutOfMemory
    given, made = extensions
    return [
        Case("small allocations fail", ["game" + given, "game" + made], console[:1] + [out_of_memory], 1,
             files={"game" + given: source, "game" + made: b"older output\n"}, expect={"game" + made: UNCHANGED},
             env={"FAIL_SMALL_ALLOCATIONS": "1"}),
        Case("no allocation fails", ["game" + given, "game" + made], console, 0, files={"game" + given: source},
             expect={"game" + made: result}),
    ]


def cases_for_closed_standard_input(c):
    """Runs that start with standard input closed, for one program (a Conversion): the input is then opened as
    descriptor 0, and the output too once the input is closed; both convert `source` to
    `result` with the lines `console`."""
    extensions, source, result, console = c.extensions, c.source, c.result, c.console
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


# The signals whose default ends a process and that a program may catch: each undoes the
# output being written before it ends the run. Every POSIX system names these;
POSIX_ENDING_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM, signal.SIGUSR1,
                        signal.SIGUSR2, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF]
# Linux has these too: SIGIO (also SIGPOLL), SIGPWR, SIGSTKFLT and the real-time signals.
LINUX_ENDING_SIGNALS = [signal.SIGIO, signal.SIGPWR, signal.SIGSTKFLT] + list(range(signal.SIGRTMIN,
                                                                                    signal.SIGRTMAX + 1))


# qemu-user hands the program it runs no handler of the first two real-time signals, which the
# emulator keeps for itself: they end the emulator before the program sees them.
EMULATOR_OWN_SIGNALS = [signal.SIGRTMIN, signal.SIGRTMIN + 1]


def ending_signals():
    """The ending signals of the build under test, Linux's too where it has Linux's files, but
    those the emulator keeps for itself where it runs under one."""
    signals = POSIX_ENDING_SIGNALS + ([] if Settings.one_thread else LINUX_ENDING_SIGNALS)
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


def beside_files(directory, output):
    """The names in `directory` of the files a run makes beside `output` while it writes it:
    the output's name, the program's suffix and six letters or digits of its own."""
    made = re.compile(re.escape(os.path.basename(output)) + r"\.(Kestrolm|Vandrisk)-[A-Za-z0-9]{6}")
    return sorted(name for name in os.listdir(directory) if made.fullmatch(name))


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
        test.assertTrue(wait_until_held(hold, make), "make's conversion held in its write")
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
    """An output that another process reads, for one program (a Conversion): a read lease (which
    NFS delegations and Samba oplocks use) is left alone where a new file takes the output's
    name, since the reader keeps the older file; where the output is written under its name (a
    folder the run may not write), the run waits until the lease is given back, and converts.
    Under a reader's lock it converts at once."""
    import fcntl
    given, made = c.extensions
    for what, under_name in (("a read lease", False), ("a read lease, in a folder the run may not write", True),
                             ("a reader's lock", False)):
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-readers-") as directory:
            write_files(directory, {"game" + given: c.source, "game" + made: OLDER_OUTPUT})
            reader = os.open(os.path.join(directory, "game" + made), os.O_RDONLY)
            given_back = []
            previous = signal.getsignal(signal.SIGIO)
            try:
                if "lease" in what:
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
                with folder_made_unwritable(test, directory) if under_name else contextlib.nullcontext():
                    stdout, stderr, status = run_program(["game" + given, "game" + made], directory)
            finally:
                os.close(reader)
                signal.signal(signal.SIGIO, previous)
            test.assertEqual((stdout, stderr, status), (console_bytes(c.console), b"", 0))
            test.assertTrue(written(os.path.join(directory, "game" + made)) == c.result, "the output converted")
            if "lease" in what:
                test.assertEqual(given_back, [True] if under_name else [], "the lease given back only where asked")


# How long a FIFO's reader waits for a program that has ended and never opened its FIFO.
FIFO_WAIT_SECONDS = 3


def read_fifo(fifo, process, piece, pause):
    """Everything a reader of the FIFO at `fifo` gets from `process`, in reads of `piece` bytes
    `pause` seconds apart; None where the process ended FIFO_WAIT_SECONDS before any writer
    opened the FIFO, so that a program that never opens its output fails the check at once
    rather than at the test's time-out. The reader opens without waiting, then waits for the
    writer by poll."""
    import select
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    got = bytearray()
    ended = None
    opened = False
    try:
        poller = select.poll()
        poller.register(reader, select.POLLIN)
        while True:
            ready = poller.poll(100)
            if ready:
                chunk = os.read(reader, piece)
                if chunk:
                    opened = True
                    got += chunk
                    time.sleep(pause)
                    continue
                if opened or ready[0][1] & select.POLLHUP:
                    return bytes(got)
            if process.poll() is not None:
                ended = ended or time.monotonic()
                if not opened and time.monotonic() - ended > FIFO_WAIT_SECONDS:
                    return None
    finally:
        os.close(reader)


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
            got = read_fifo(fifo, process, piece, pause)
            stdout, stderr = process.communicate(timeout=60)
            test.assertIsNotNone(got, f"the program never opened its FIFO (status {process.returncode})")
            test.assertEqual((stdout, stderr, process.returncode), (console_bytes(c.big_console), b"", 0))
            test.assertTrue(got == c.big_result, describe_mismatch("what the reader got", got, c.big_result))


def check_sealed_output(test, c):
    """An output that cannot be shrunk or grown, for one program (a Conversion): a memfd, named
    through /proc/self/fd, which names no file of a folder, so it is written under its name.
    Sealed against shrinking, an older output shorter than the new one converts, a longer one
    cannot be cut to the new end ("Unable to write file."); sealed against growing, the new
    output cannot be written. The banner first, never a crash."""
    import fcntl
    given, made = c.extensions
    longer = c.result + b"older tail"
    rows = (("sealed against shrinking, the older output shorter", fcntl.F_SEAL_SHRINK, b"older", c.console, 0),
            ("sealed against shrinking, the older output longer", fcntl.F_SEAL_SHRINK, longer,
             c.console[:1] + [c.cannot_write], 1),
            ("sealed against growing", fcntl.F_SEAL_GROW, b"older", c.console[:1] + [c.cannot_write], 1))
    for what, seal, older, lines, status in rows:
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-sealed-") as directory:
            write_files(directory, {"game" + given: c.source})
            memory = os.memfd_create("sealed", os.MFD_ALLOW_SEALING)
            try:
                os.write(memory, older)
                fcntl.fcntl(memory, fcntl.F_ADD_SEALS, seal)
                done = subprocess.run(Settings.prefix + ["game" + given, f"/proc/self/fd/{memory}"], cwd=directory,
                                      pass_fds=(memory,), capture_output=True, timeout=60)
                inside = os.pread(memory, len(longer) + 1, 0)
            finally:
                os.close(memory)
            test.assertEqual((done.stdout, done.stderr, done.returncode), (console_bytes(lines), b"", status))
            if status == 0:
                test.assertTrue(inside == c.result, describe_mismatch("the memfd", inside, c.result))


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
    import tty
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
    one file), longer than the new output, for one program (a Conversion): no other file can
    take its name, so the complete output is copied into it, and converts, nothing of the older
    tail left; nothing is left beside it. Needs root, to mount."""
    if Settings.windows or os.geteuid() != 0:
        test.skipTest("a bind mount needs root on Linux")
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-mounted-") as directory, \
            tempfile.TemporaryDirectory(prefix="converter-mounted-source-") as elsewhere:
        # Longer than the new output, so that nothing of its tail may be left.
        write_files(elsewhere, {"source" + made: c.result + OLDER_OUTPUT * 300})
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


def file_fault_shim_if_it_loads():
    """The file-fault shim's path where it is given and loads into the program, else None: for
    checks whose other rows run without it."""
    return Settings.shims.get("file-fault") if shims_load() else None


class SharedRows:
    """The end-to-end tests both programs share, mixed into each program's unittest.TestCase,
    which gives its inputs and messages as CONVERSION (a Conversion)."""
    CONVERSION = None

    def test_runs(self):
        run_table(self, cases_for_runs(self.CONVERSION))

    def test_names_in_any_script(self):
        run_table(self, cases_for_names(self.CONVERSION))

    def test_long_paths(self):
        run_table(self, cases_for_long_paths(self.CONVERSION))

    def test_refused_writes(self):
        run_table(self, cases_for_refused_writes(self.CONVERSION))

    def test_console_as_output(self):
        run_table(self, cases_for_console_as_output(self.CONVERSION))

    def test_terminal_as_output(self):
        check_terminal_as_output(self, self.CONVERSION)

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
        skip_unless_posix(self)
        output_places.check_folder_not_writable(self, file_fault_shim_if_it_loads(), self.CONVERSION)

    def test_full_disk_in_a_folder_the_run_may_not_write(self):
        output_places.check_full_disk_under_name(self, self.CONVERSION)

    def test_copy_over_a_name_no_rename_takes(self):
        output_places.check_copy_over_a_name_no_rename_takes(self, file_fault_shim_if_it_loads(), self.CONVERSION)

    def test_group_kept(self):
        output_places.check_group_kept(self, self.CONVERSION)

    def test_access_list_kept(self):
        output_places.check_access_list_kept(self, self.CONVERSION)

    def test_mode_of_the_new_file_as_it_is_made(self):
        output_places.check_mode_as_made(self, shim(self, "file-fault"), self.CONVERSION)

    def test_input_emptied_while_read(self):
        output_places.check_input_emptied_while_read(self, shim(self, "file-fault"), self.CONVERSION)

    def test_folder_switched_while_the_output_is_written(self):
        output_places.check_folder_switched(self, shim(self, "file-fault"), self.CONVERSION)

    def test_folder_that_keeps_every_name(self):
        output_places.check_folder_keeping_every_name(self, self.CONVERSION)

    def test_watcher_sees_the_older_file_untouched(self):
        output_places.check_watcher_sees_the_older_file_untouched(self, self.CONVERSION)

    def test_longest_path(self):
        skip_unless_posix(self)
        output_places.check_longest_path(self, self.CONVERSION)

    def test_link_too_long_to_follow(self):
        skip_unless_posix(self)
        output_places.check_link_too_long_to_follow(self, self.CONVERSION)

    def test_power_cut_after_a_run(self):
        output_places.check_power_cut(self, self.CONVERSION)

    def test_owner_kept(self):
        skip_unless_posix(self)
        check_owner_kept(self, self.CONVERSION)

    def test_output_that_others_read(self):
        skip_unless_posix(self)
        check_output_others_read(self, self.CONVERSION)

    def test_fifo_outputs_are_waited_for(self):
        skip_unless_posix(self)
        check_fifo_outputs(self, self.CONVERSION)

    def test_output_that_cannot_be_emptied_or_written(self):
        if Settings.windows or not os.path.exists("/proc/self/fd") or not hasattr(os, "memfd_create"):
            self.skipTest("needs Linux's memfd and /proc/self/fd")
        check_sealed_output(self, self.CONVERSION)

    def test_closed_standard_input(self):
        run_table(self, cases_for_closed_standard_input(self.CONVERSION))

    def test_write_faults(self):
        c = self.CONVERSION
        cases = cases_for_write_faults(c)
        run_table(self, preloaded(cases, shim(self, "file-fault")))

    def test_small_allocation_failure_leaves_the_output(self):
        # Running out of memory at a small allocation (the open input's handle) ends the run as
        # it does at a large one: its message, status 1, nothing written.
        c = self.CONVERSION
        cases = cases_for_small_allocations(c)
        run_table(self, preloaded(cases, shim(self, "failing-allocation")))

    def test_low_memory_ends_with_a_line(self):
        c = self.CONVERSION
        given, made = c.extensions
        for what, source, result, console in c.sweep_inputs():
            with self.subTest(what):
                address_space_sweep(self, ["game" + given, "game" + made], {"game" + given: source}, console,
                                    {"game" + made: result}, c.messages.kOutOfMemory)

    def test_every_allocation_failing_in_turn(self):
        c = self.CONVERSION
        given, made = c.extensions
        failing_allocation_shim = shim(self, "failing-allocation")
        for what, source, result, console in c.allocation_inputs():
            with self.subTest(what):
                each_allocation_failing(self, failing_allocation_shim, ["game" + given, "game" + made],
                                        {"game" + given: source}, console, {"game" + made: result},
                                        c.messages.kOutOfMemory)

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
