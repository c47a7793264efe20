"""The messages of a program as its messages.h has them, for the tests that check its console.

    from messages import messages_of, messages
    KESTROLM = messages_of("kestrolm")      # {"kBanner": "Morlask map to WLA symbol file converter.\n", ...}
    M = messages("kestrolm")                # M.kBanner, M.kCannotOpenMap, ... the same texts

Each program's fixed texts are written once, as the named constants of its messages.h; the
reference text of the program (docs/<program>.md) is checked against them by
docs/check_messages.py, so a test that takes its texts from here checks the console against what
users read.
"""

import os
import re
import types

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# inline constexpr const char* kName = "text";
CONSTANT = re.compile(r'inline constexpr const char\* (k\w+) = "((?:[^"\\]|\\.)*)";')


def messages_of(program):
    """The constant names of `program`'s messages.h and their texts, escapes undone."""
    with open(os.path.join(TOP, program, "messages.h"), encoding="utf-8") as file:
        header = file.read()
    return {name: text.encode().decode("unicode_escape") for name, text in CONSTANT.findall(header)}


def messages(program):
    """The messages of `program` as one object, each under its name in messages.h (kCannotOpenMap),
    so that a search for a name finds its every use."""
    return types.SimpleNamespace(**messages_of(program))
