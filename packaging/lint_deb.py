#!/usr/bin/env python3
"""Fails unless lintian finds neither an error nor a warning in the .deb of a folder.

    lint_deb.py PACKAGE_DIR

Exits with status 77 (skipped) where lintian is not installed.
"""

import glob
import os
import subprocess
import sys
import tempfile

import optional_tools
import skip


def main():
    why = optional_tools.why_missing("lintian")
    if why:
        return skip.skipped(why)
    packages = glob.glob(os.path.join(sys.argv[1], "*.deb"))
    if len(packages) != 1:
        print(f"expected one .deb package, found {packages}")
        return 1
    # --info shows the informational tags too, so that the log tells everything lintian saw. Its
    # scratch files (mldbm-elf-*) go to a folder of this test's, which it leaves empty.
    with tempfile.TemporaryDirectory(prefix="converter-lintian-") as scratch:
        done = subprocess.run(["lintian", "--info", "--fail-on", "error,warning", packages[0]],
                              env=dict(os.environ, TMPDIR=scratch))
    print(f"lintian on {os.path.basename(packages[0])}: {'clean' if done.returncode == 0 else 'FAILED'}")
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
