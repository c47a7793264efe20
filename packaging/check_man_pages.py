#!/usr/bin/env python3
"""Fails if man reports any warning while rendering the given man pages at 80 columns.

    check_man_pages.py PAGE.1...

Exits with status 77 (skipped) where man is not installed.
"""

import os
import subprocess
import sys

import optional_tools
import skip


def main():
    why = optional_tools.why_missing("man-db")
    if why:
        return skip.skipped(why)
    failed = False
    for page in sys.argv[1:]:
        done = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                              env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
        clean = done.returncode == 0 and not done.stderr.strip() and done.stdout.strip()
        print(f"{'clean' if clean else 'WARNINGS'}: {page}")
        if not clean:
            print(done.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
