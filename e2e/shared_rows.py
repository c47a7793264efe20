"""The rows and checks every converter has, written once: the tables of runs, names, paths, refused
writes, console outputs, write faults and small allocations, and SharedRows, the mixin that runs
them and the checks of held runs, terminals, output places, owners and mounts in each program's
table with the inputs and messages its Conversion gives."""

import dataclasses
import inspect
import os
import resource
import shutil

import held_runs
from low_memory import address_space_sweep, each_allocation_failing
import mounts
import output_places
import owners
from runner import (ABSENT, Case, HERE, LONGEST_STEM, OLDER_OUTPUT, Settings, UNCHANGED, check_case, console_bytes,
                    run_table, shim, shims_load)
import terminals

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
    # An input large enough to be read on several threads, (input, output, console lines): a
    # function too.
    threaded_input: object = None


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
    converting `c.source` (bytes) to `c.result` with the c.console lines `c.console`; the same path for
    both; a missing input, which gives `missing_console` and no output; and, on Linux and the
    POSIX systems, which take a name's bytes as they are, a name that is no UTF-8."""
    missing_console = c.console[:1] + [c.cannot_open]
    given, made = c.extensions
    cases = [Case(what, [name + given, output + made], c.console, 0,
                  files={name + given: c.source}, expect={output + made: c.result})
             for what, name, output in NAMES_IN_ANY_SCRIPT]
    same = "ゲーム ł" + given
    cases += [
        Case("same path, in a script the ANSI code page lacks", [same, same], c.console, 0,
             files={same: c.source}, expect={same: c.result}),
        Case("a missing input named in Japanese", ["ゲーム" + given, "ゲーム" + made], missing_console, 1,
             files={"ゲーム2" + given: c.source}, expect={"ゲーム" + made: ABSENT}),
        Case("a name that is no UTF-8", ["\udcffgame" + given, "\udcfe" + made], c.console, 0, posix_only=True,
             files={"\udcffgame" + given: c.source}, expect={"\udcfe" + made: c.result}),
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
    and absolute, converting `c.source` to `c.result` with the c.console lines `c.console`. Windows opens
    a path of MAX_PATH (260) or more only by its \\\\?\\ form, which the programs make of it."""
    given, made = c.extensions
    cases = []
    for units in (300, 1000):
        for absolute in (False, True):
            stem = deep_path(units - (len(HERE) + 1 if absolute else 0), "game")
            start = HERE + "/" if absolute else ""
            cases.append(Case(f"{'an absolute' if absolute else 'a relative'} path of {units} characters",
                              [start + stem + given, start + stem + made], c.console, 0,
                              files={stem + given: c.source}, expect={stem + made: c.result}))
    return cases


FILE_SIZE_LIMIT = 4096


def cases_for_refused_writes(c):
    """The table of writes the system refuses, for one program (a Conversion): each ends the run with its line
    and status 1, never by a signal (SIGXFSZ, SIGPIPE), and leaves the output's path as it was:
    no output, the older one, or in place the input byte for byte. `c.big_source` converts to
    `c.big_result`, which must be larger than a pipe holds (64 KiB) and than FILE_SIZE_LIMIT;
    `c.source` to `c.result` with the lines `c.console`."""
    given, made = c.extensions
    failed = c.console[:1] + [c.cannot_write]
    limit = {resource.RLIMIT_FSIZE: FILE_SIZE_LIMIT}
    return [
        Case("a file-size limit reached", ["game" + given, "game" + made], failed, 1, posix_only=True,
             files={"game" + given: c.big_source}, expect={"game" + made: ABSENT}, limits=limit),
        Case("a file-size limit reached replacing an older output", ["game" + given, "game" + made], failed, 1,
             posix_only=True, files={"game" + given: c.big_source, "game" + made: b"older output\n" * 100},
             expect={"game" + made: UNCHANGED}, limits=limit),
        Case("a file-size limit of 0", ["game" + given, "game" + made], failed, 1, posix_only=True,
             files={"game" + given: c.source}, expect={"game" + made: ABSENT}, limits={resource.RLIMIT_FSIZE: 0}),
        Case("a file-size limit reached in place keeps the input", ["game" + given, "game" + given], failed, 1,
             posix_only=True, files={"game" + given: c.big_source}, expect={"game" + given: UNCHANGED}, limits=limit),
        Case("a FIFO whose reader has gone", ["game" + given, "out" + made], failed, 1, posix_only=True,
             files={"game" + given: c.big_source}, fifos={"out" + made: 1}),
        Case("a c.console whose reader has gone", ["game" + given, "game" + made], [], 1, posix_only=True,
             console_reader_gone=True, files={"game" + given: c.source}, expect={"game" + made: c.result}),
    ]


def cases_for_console_as_output(c):
    """The table of output paths that name where standard output goes, for one program (a Conversion): each is
    refused before anything is changed, since the c.console lines would otherwise be mixed into the
    output; /dev/null may be both, and another file beside the c.console's converts. `c.source` (a
    file ending in the first of `c.extensions`) converts to `c.result` with the lines `c.console`."""
    extension, made = c.extensions
    refused = console_bytes(c.console[:1] + [c.cannot_create])
    files = {"game" + extension: c.source}
    return [
        Case("the c.console redirected to a file beside the output", ["game" + extension, "game" + made], [], 0,
             posix_only=True, console_redirect=">c.console.txt", files=files,
             expect={"c.console.txt": console_bytes(c.console), "game" + made: c.result}),
        Case("output to /dev/stdout, the c.console a pipe", ["game" + extension, "/dev/stdout"],
             c.console[:1] + [c.cannot_create], 1, posix_only=True, files=files),
        Case("output to /proc/self/fd/1, the c.console a pipe", ["game" + extension, "/proc/self/fd/1"],
             c.console[:1] + [c.cannot_create], 1, posix_only=True, files=files),
        Case("output to the file the c.console is redirected to", ["game" + extension, "c.console.txt"], [], 1,
             posix_only=True, console_redirect=">c.console.txt", files=files, expect={"c.console.txt": refused}),
        Case("output to /dev/stdout, the c.console redirected to a file", ["game" + extension, "/dev/stdout"], [], 1,
             posix_only=True, console_redirect=">c.console.txt", files=files, expect={"c.console.txt": refused}),
        Case("output and c.console both /dev/null", ["game" + extension, "null"], [], 0, posix_only=True,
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
    given, made = c.extensions
    failed = c.big_console[:1] + [c.cannot_write]
    files = {"game" + given: c.big_source, "game" + made: b"older output\n"}
    cases = [Case(f"a write failing with {error}", ["game" + given, "game" + made], failed, 1, files=files,
                  expect={"game" + made: UNCHANGED}, env={"FIRST_WRITE_FAILS": error}) for error in WRITE_ERRORS]
    return cases + [
        Case("a write failing with ENOSPC through a symlink: the link and its file as they were",
             ["game" + given, "game" + made], failed, 1,
             files={"game" + given: c.big_source, "real" + made: OLDER_OUTPUT},
             links={"game" + made: "real" + made}, expect={"real" + made: UNCHANGED},
             env={"FIRST_WRITE_FAILS": "ENOSPC"}),
        Case("a write failing with ENOSPC through a chain of 40 symlinks: the links and the file as they were",
             ["game" + given, "game" + made], failed, 1, posix_only=True,
             files={"game" + given: c.big_source, "real" + made: OLDER_OUTPUT},
             links=link_chain(40, "game" + made, "real" + made), expect={"real" + made: UNCHANGED},
             env={"FIRST_WRITE_FAILS": "ENOSPC"}),
        Case("a write failing with EIO, no older output", ["game" + given, "game" + made], failed, 1,
             files={"game" + given: c.big_source}, expect={"game" + made: ABSENT}, env={"FIRST_WRITE_FAILS": "EIO"}),
        Case("a write failing with EIO in place", ["game" + given, "game" + given], failed, 1,
             files={"game" + given: c.big_source}, expect={"game" + given: UNCHANGED},
             env={"FIRST_WRITE_FAILS": "EIO"}),
        Case("a write failing with EIO in place, named 255 bytes", [LONGEST_STEM + given, LONGEST_STEM + given],
             failed, 1, files={LONGEST_STEM + given: c.big_source}, expect={LONGEST_STEM + given: UNCHANGED},
             env={"FIRST_WRITE_FAILS": "EIO"}),
        Case("a write interrupted by a signal is tried again", ["game" + given, "game" + made], c.big_console, 0,
             files=files, expect={"game" + made: c.big_result}, env={"FIRST_WRITE_FAILS": "EINTR"}),
        Case("a short first write", ["game" + given, "game" + made], c.big_console, 0, files=files,
             expect={"game" + made: c.big_result}, env={"FIRST_WRITE_AT_MOST": "4096"}),
        Case("every write at most 1,000 bytes", ["game" + given, "game" + made], c.big_console, 0, files=files,
             expect={"game" + made: c.big_result}, env={"WRITE_AT_MOST": "1000"}),
    ]


def cases_for_small_allocations(c):
    """Running out of memory at a small allocation (the open input's handle, the output's), for
    one program, to be run with the failing-allocation shim preloaded: the run ends with
    `out_of_memory`, status 1, the output path as it was; with the shim loaded and nothing
    failing, `c.source` converts to `c.result` with the lines `c.console`, so the shim alone makes the
    difference."""
    out_of_memory = c.messages.kOutOfMemory
    given, made = c.extensions
    return [
        Case("small allocations fail", ["game" + given, "game" + made], c.console[:1] + [out_of_memory], 1,
             files={"game" + given: c.source, "game" + made: b"older output\n"}, expect={"game" + made: UNCHANGED},
             env={"FAIL_SMALL_ALLOCATIONS": "1"}),
        Case("no allocation fails", ["game" + given, "game" + made], c.console, 0, files={"game" + given: c.source},
             expect={"game" + made: c.result}),
    ]


def cases_for_closed_standard_input(c):
    """Runs that start with standard input closed, for one program (a Conversion): the input is then opened as
    descriptor 0, and the output too once the input is closed; both convert `c.source` to
    `c.result` with the lines `c.console`."""
    given, made = c.extensions
    return [
        Case("standard input closed", ["game" + given, "game" + made], c.console, 0, posix_only=True,
             stdin_closed=True, files={"game" + given: c.source}, expect={"game" + made: c.result}),
        Case("standard input closed, in place", ["game" + given, "game" + given], c.console, 0, posix_only=True,
             stdin_closed=True, files={"game" + given: c.source}, expect={"game" + given: c.result}),
    ]


def preloaded(cases, library):
    """`cases` with the shim `library` preloaded into each program."""
    for case in cases:
        case.env = dict(case.env, LD_PRELOAD=library)
    return cases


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
        # The larger input again, its output replacing an older one, so that the replacing
        # (and, where it is large, the writing out) has its allocations fail in turn too.
        what, source, result, console = c.allocation_inputs()[-1]
        with self.subTest(f"{what}, replacing an older output"):
            each_allocation_failing(self, failing_allocation_shim, ["game" + given, "game" + made],
                                    {"game" + given: source}, console, {"game" + made: result},
                                    c.messages.kOutOfMemory, older=("game" + made, OLDER_OUTPUT))

    def test_threads_or_huge_pages_refused(self):
        # An input read on several threads, none of which can be started: the one there is reads
        # it all. Huge-page mappings placed off their boundary: the program keeps the aligned
        # part of them (Vandrisk's ROM) or aligns its chunks itself (Kestrolm's list).
        c = self.CONVERSION
        given, made = c.extensions
        failing_allocation_shim = shim(self, "failing-allocation")
        source, result, console = c.threaded_input()
        for setting in ("FAIL_THREADS", "OFF_HUGE_PAGES"):
            with self.subTest(setting):
                check_case(self, Case(setting, ["game" + given, "game" + made], console, 0,
                                      files={"game" + given: source}, expect={"game" + made: result},
                                      env={"LD_PRELOAD": failing_allocation_shim, setting: "1"}))

    def test_line_buffered_console_that_cannot_take_its_lines(self):
        c = self.CONVERSION
        given, made = c.extensions
        check_line_buffered_console_on_a_full_disk(self, Case(
            "line-buffered console on a full disk", ["game" + given, "game" + made], [], 1,
            files={"game" + given: c.source}, expect={"game" + made: c.result}))


def registered(check):
    """The test that runs `check`, one of a subject module's checks: given the test, the
    file-fault shim where it takes one, and the program's Conversion. A check that needs the shim
    skips, saying why, where it is not there; one marked shim_optional is given None then."""
    takes_shim = "shim_path" in inspect.signature(check).parameters

    def test(self):
        if not takes_shim:
            check(self, self.CONVERSION)
        elif getattr(check, "shim_optional", False):
            check(self, file_fault_shim_if_it_loads(), self.CONVERSION)
        else:
            check(self, shim(self, "file-fault"), self.CONVERSION)
    test.__doc__ = check.__doc__
    return test


# Every check of the subject modules is a shared test, named for it (check_power_cut runs as
# test_power_cut): the modules are the one list of them.
for subject in (held_runs, mounts, output_places, owners, terminals):
    for name, check in vars(subject).items():
        if name.startswith("check_") and inspect.isfunction(check) and check.__module__ == subject.__name__:
            setattr(SharedRows, "test_" + name.removeprefix("check_"), registered(check))

