#!/usr/bin/env python3
"""Fails unless every Debian package the README names for a fresh machine is one that .ci/run
installs (.ci/packages), so that the README's two commands need nothing CI does not prove.

    docs/check_package_lists.py
"""

import os
import re
import sys

import skip

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The README's sentences: A fresh Debian machine (...) needs `...` for both ... The rest is
# optional ...: `...` ... to show how two releases differ.
NEEDS = re.compile(r"A fresh Debian machine \(.*?\)\s+needs\s(.*?)\s+how\s+two\s+releases\s+differ\.", re.DOTALL)


def main():
    with open(os.path.join(TOP, ".ci", "packages")) as file:
        installed = {name for line in file if not line.startswith("#") for name in line.split()}
    with open(os.path.join(TOP, "README.md")) as file:
        sentence = NEEDS.search(file.read())
    if sentence is None:
        print("FAILED: the README names no packages for a fresh machine")
        return 1
    named = [name for quoted in re.findall(r"`([^`]+)`", sentence.group(1)) for name in quoted.split()]
    missing = [name for name in named if name not in installed]
    for name in named:
        print(f"{'installed by CI' if name not in missing else 'NOT INSTALLED BY CI'}: {name}")
    return skip.summary(int(not missing), int(bool(missing)))


if __name__ == "__main__":
    sys.exit(main())
