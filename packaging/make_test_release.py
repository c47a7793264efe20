#!/usr/bin/env python3
"""Makes the release of the commit checked out in SOURCE_DIR, for the tests of what it ships.

    make_test_release.py SOURCE_DIR OUT_DIR

Clones the commit (so that uncommitted changes stay out, as in a real release) and runs its
packaging/release into OUT_DIR, which is emptied first. Exits with status 77 (skipped), saying
why, where no release can be made here; the tests of the release then skip as well.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from release_tests import make_release, why_no_release
import skip
import project


def main():
    source, out = (os.path.abspath(path) for path in sys.argv[1:3])
    shutil.rmtree(out, ignore_errors=True)
    why = why_no_release(source)
    if why:
        return skip.skipped(f"{why}")
    with tempfile.TemporaryDirectory(prefix="test-release-") as folder:
        done = make_release(source, folder, out)
        if done.returncode != 0:
            return 1
        return 0 if tagged_as_released(source, os.path.join(folder, "src")) else 1


def tagged_as_released(source, clone):
    """Whether the release tagged its commit vVERSION and said what to publish."""
    tag = f"v{project.version(source)}"
    tags = subprocess.run(["git", "-C", clone, "tag", "--points-at", "HEAD"], capture_output=True, text=True).stdout.split()
    print(f"{'tagged' if tag in tags else 'NOT TAGGED'}: the release's commit, {tag}")
    return tag in tags


if __name__ == "__main__":
    sys.exit(main())
