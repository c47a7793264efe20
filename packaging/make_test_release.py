#!/usr/bin/env python3
"""Makes the release of the commit checked out in SOURCE_DIR, for the tests of what it ships.

    make_test_release.py SOURCE_DIR OUT_DIR

Clones the commit (so that uncommitted changes stay out, as in a real release) and runs its
packaging/release into OUT_DIR, which is emptied first. Exits with status 77 (skipped), saying
why, where no release can be made here; the tests of the release then skip as well.
"""

import os
import shutil
import sys
import tempfile

from release_tests import make_release, why_no_release
import harness


def main():
    source, out = (os.path.abspath(path) for path in sys.argv[1:3])
    shutil.rmtree(out, ignore_errors=True)
    why = why_no_release(source)
    if why:
        return harness.skipped(f"{why}")
    with tempfile.TemporaryDirectory(prefix="test-release-") as folder:
        done = make_release(source, folder, out)
    return 0 if done.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
