#!/usr/bin/env python3
"""Fails unless each program's reference text lists exactly the messages the program has, each
with its status.

    docs/check_messages.py

For Kestrolm and Vandrisk: every text of the program's messages.h must stand in its reference
(docs/<program>.md), the banner as the banner and every other one as an entry of the list of
messages, `TEXT` (status N), with N the status the program ends with after it (1 after each
failure, 0 after Vandrisk's report line); and the reference may list no message the program
lacks. A printf number (%d) stands in the reference as a capital letter (N, B); the check reads
each of them as a # before it compares the texts.
"""

import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from messages import messages_of

PROGRAMS = ["kestrolm", "vandrisk"]
# A message of the reference's list: - `TEXT` (status N): when it is printed.
ENTRY = re.compile(r"^- `([^`]+)` \(status (\d)\):", re.MULTILINE)
# The banner, as a code block after the sentence that introduces it.
BANNER = re.compile(r"prints its banner on standard output:\n\n {4}(.+)\n")
# The constants the run ends with status 1 after: those it fails with, the usage line among them.
FAILURE = re.compile(r"fail_with\((k\w+)\)")


def statuses(program, names):
    """The status each message of `program` ends its run with, as its run's code says."""
    with open(os.path.join(TOP, program, "conversion_run.cpp"), encoding="utf-8") as file:
        failing = set(FAILURE.findall(file.read()))
    return {name: 1 if name in failing else 0 for name in names}


def as_documented(text):
    """A message's text as it is compared with the reference: no line end, a printf number as #."""
    return re.sub(r"%d", "#", text.rstrip("\n"))


def check(program):
    messages = messages_of(program)
    with open(os.path.join(TOP, "docs", program + ".md"), encoding="utf-8") as file:
        reference = file.read()
    documented = {re.sub(r"\b[A-Z]\b", "#", text): int(status) for text, status in ENTRY.findall(reference)}
    banner = BANNER.search(reference)
    good = True
    expected_status = statuses(program, messages)
    for name, text in messages.items():
        if name == "kBanner":
            found = banner is not None and banner.group(1) == as_documented(text)
            print(f"{'has' if found else 'LACKS'}: docs/{program}.md: the banner {text.strip()!r}")
            good &= found
            continue
        wanted = as_documented(text)
        status = documented.pop(wanted, None)
        right = status == expected_status[name]
        print(f"{'has' if right else 'LACKS'}: docs/{program}.md: {text.strip()!r} with status {expected_status[name]}"
              + ("" if right or status is None else f" (it says {status})"))
        good &= right
    for text in documented:
        print(f"EXTRA: docs/{program}.md lists {text!r}, which {program} never prints")
        good = False
    return good


def main():
    results = [check(program) for program in PROGRAMS]
    print(f"{results.count(True)} passed, {results.count(False)} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
