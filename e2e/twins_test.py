#!/usr/bin/env python3
"""Fails unless the files that exist in both programs by design are the same but for the names
of their program; or writes a twin from its pair.

    twins_test.py
    twins_test.py --write PATH     writes the twin PATH names from PATH, its program's names swapped

The two programs share no file: where both need the same thing (the UTF-16 paths, the start of
the program, the Windows resources, a shim), each has its own copy, whose first lines name its
twin ("Twin: vandrisk/platform/wide_text.h, ..."). Each twin must name the other back, and the two must be
equal once the names of their program are put aside: its namespace and name, its entry routine
and the extensions of its input and its output. What one program alone needs stands in a file
of its own, never in a twin.
"""

import os
import re
import sys

import skip

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The names that belong to each program, in the same order for both.
PROGRAM_NAMES = {
    "kestrolm": ["kestrolm", "Kestrolm", "run_map_conversion", ".map", ".sym"],
    "vandrisk": ["vandrisk", "Vandrisk", "convert_bank_image", ".img", ".sfc"],
}
TWIN = re.compile(r"Twin: (\S+?),")
# How many of a file's first lines may name its twin.
HEAD_LINES = 3


def twin_of(path):
    """The twin that the file at `path` (relative to the top) names, or None."""
    with open(os.path.join(TOP, path), encoding="utf-8") as file:
        head = "".join(file.readline() for _ in range(HEAD_LINES))
    found = TWIN.search(head)
    return found.group(1) if found else None


def without_program_names(path):
    """The text of the file at `path` with the names of its program, and of the other one (which
    its twin line names), put aside."""
    program = path.split("/")[0]
    other = next(name for name in PROGRAM_NAMES if name != program)
    with open(os.path.join(TOP, path), encoding="utf-8") as file:
        text = file.read()
    for index, (own, theirs) in enumerate(zip(PROGRAM_NAMES[program], PROGRAM_NAMES[other])):
        text = text.replace(own, f"<its program's name {index}>").replace(theirs, f"<the other's name {index}>")
    return text


def twin_from(path):
    """The text of the twin of the file at `path`, which is that file with the names of its
    program and the other's swapped."""
    program = path.split("/")[0]
    other = next(name for name in PROGRAM_NAMES if name != program)
    with open(os.path.join(TOP, path), encoding="utf-8") as file:
        text = file.read()
    pairs = list(zip(PROGRAM_NAMES[program], PROGRAM_NAMES[other]))
    for index, (own, theirs) in enumerate(pairs):
        text = text.replace(own, f"\0own {index}\0").replace(theirs, f"\0theirs {index}\0")
    for index, (own, theirs) in enumerate(pairs):
        text = text.replace(f"\0own {index}\0", theirs).replace(f"\0theirs {index}\0", own)
    return text


def write_twin(path):
    """Writes the twin that the file at `path` (relative to the top) names; 1 where it names none."""
    other = twin_of(path)
    if other is None:
        print(f"{path} names no twin")
        return 1
    with open(os.path.join(TOP, other), "w", encoding="utf-8", newline="") as file:
        file.write(twin_from(path))
    print(f"wrote {other} from {path}")
    return 0


def main():
    if sys.argv[1:2] == ["--write"] and len(sys.argv) == 3:
        return write_twin(os.path.relpath(os.path.abspath(sys.argv[2]), TOP).replace(os.sep, "/"))
    twins = []
    for program in PROGRAM_NAMES:
        for root, _, names in os.walk(os.path.join(TOP, program)):
            for name in sorted(names):
                path = os.path.relpath(os.path.join(root, name), TOP).replace(os.sep, "/")
                try:
                    other = twin_of(path)
                except UnicodeDecodeError:
                    continue
                if other is not None:
                    twins.append((path, other))
    results = []
    checked = set()
    for path, other in twins:
        # Each pair once, from the side met first.
        if frozenset((path, other)) in checked:
            continue
        checked.add(frozenset((path, other)))
        if not os.path.exists(os.path.join(TOP, other)):
            print(f"FAILS: {path} names {other}, which does not exist")
            results.append(False)
            continue
        back = twin_of(other) == path
        own = without_program_names(path)
        same = back and own == without_program_names(other)
        print(f"{'holds' if same else 'FAILS'}: {path} and {other} "
              f"{'differ only in their program' if same else 'do not name each other' if not back else 'differ'}")
        results.append(same)
    if not twins:
        print("FAILS: no twins found")
        results.append(False)
    return skip.summary(results.count(True), results.count(False))


if __name__ == "__main__":
    sys.exit(main())
