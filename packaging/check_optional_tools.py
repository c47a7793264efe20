#!/usr/bin/env python3
"""Fails unless every optional tool, hidden from the check that decides its skip, gives a skip
line that names it, and the same check with nothing hidden asks for nothing more.

    check_optional_tools.py

Each row hides one tool the README calls optional from the very function the tests ask
(optional_tools.py): a program lookup that does not find its programs, or, for libc++, a compiler
kept from its headers (-nostdinc++). No workflow is run: what is checked is the decision and the
line it prints, which a machine without the tool meets.
"""

import shutil
import sys

import optional_tools
import skip


def hiding(*programs):
    """A program lookup that finds everything but `programs`, as on a machine without them."""
    def which(program):
        return None if program in programs else f"/usr/bin/{program}"
    return which


def finding_all(program):
    return f"/usr/bin/{program}"


# Each row: the tool, how its check decides with the tool hidden and with nothing hidden, and the
# words its skip line must hold.
ROWS = [
    ("pandoc", lambda which: optional_tools.why_missing("pandoc", which), "pandoc", ["pandoc"]),
    ("lintian", lambda which: optional_tools.why_missing("lintian", which), "lintian", ["lintian"]),
    ("man-db", lambda which: optional_tools.why_missing("man-db", which), "man-db", ["man"]),
    ("diffoscope", lambda which: optional_tools.why_missing("diffoscope", which), "diffoscope", ["diffoscope"]),
    ("qemu-user-static", lambda which: optional_tools.why_missing("qemu-user-static", which), "qemu-user-static",
     ["qemu-aarch64-static"]),
    ("the cross compilers", lambda which: optional_tools.why_missing("release-builds", which),
     "i686-w64-mingw32-g++", ["i686-w64-mingw32-g++"]),
    ("the aarch64 C compiler", lambda which: optional_tools.why_missing("aarch64-gcc", which),
     "gcc-aarch64-linux-gnu", ["aarch64-linux-gnu-gcc"]),
    ("wine (win32)", lambda which: optional_tools.why_preset_cannot_configure("win32", which), "wine", ["wine"]),
    ("wine (win64)", lambda which: optional_tools.why_preset_cannot_configure("win64", which), "wine", ["wine"]),
    ("qemu-user (linux-arm64)", lambda which: optional_tools.why_preset_cannot_configure("linux-arm64", which),
     "qemu-aarch64", ["qemu-aarch64"]),
    ("qemu-user (linux-s390x)", lambda which: optional_tools.why_preset_cannot_configure("linux-s390x", which),
     "qemu-s390x", ["qemu-s390x"]),
    ("a cross compiler (linux-arm64)", lambda which: optional_tools.why_preset_cannot_configure("linux-arm64", which),
     "aarch64-linux-gnu-g++", ["aarch64-linux-gnu-g++"]),
    ("clang (posix)", lambda which: optional_tools.why_preset_cannot_configure("posix", which), "clang++",
     ["clang++"]),
]


def main():
    passed = failed = 0

    def check(holds, what):
        nonlocal passed, failed
        print(f"{'holds' if holds else 'FAILS'}: {what}")
        passed, failed = passed + holds, failed + (not holds)

    for tool, decide, named, hidden in ROWS:
        line = decide(hiding(*hidden))
        check(bool(line) and named in line, f"without {tool}: skipped: {line or '(no skip)'}")
        if tool != "clang (posix)":
            check(decide(finding_all) == "", f"with {tool}: nothing skipped")
    # libc++ is no program: its check compiles a header with it, which -nostdinc++ keeps from view.
    if shutil.which("clang++") is None:
        skip.skipped("libc++ hidden: needs clang++, whose check is the compilation of a header")
    else:
        line = optional_tools.why_preset_cannot_configure("posix", shutil.which, libcxx_flags=["-nostdinc++"])
        check("libc++" in line, f"without libc++: skipped: {line or '(no skip)'}")
    return skip.summary(passed, failed)


if __name__ == "__main__":
    sys.exit(main())
