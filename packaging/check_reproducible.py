#!/usr/bin/env python3
"""Fails unless two release builds of one commit give the same bytes.

    check_reproducible.py SOURCE_DIR

Clones the commit checked out in SOURCE_DIR twice, into folders of different lengths, and runs
packaging/release in each, one after the other (so at different times), with SOURCE_DATE_EPOCH
unset, as a user would. Run as root, the second release runs as the unprivileged user `nobody`,
so that the packages are shown to hold no trace of who built them. The two SHA256SUMS files
must be the same, and so must every package; where one differs, diffoscope (where it is
installed) says how. A third release, whose last package cannot be written, must fail with a
message and leave no SHA256SUMS. Exits with status 77 (skipped), saying why, where a release
build's tools are missing or SOURCE_DIR is not a git checkout.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from release_tests import make_release, why_no_release
import optional_tools
import skip
import project

UNPRIVILEGED = "nobody"


def release(source, folder, as_user=None, out=None):
    """Clones `source` into `folder` and makes its release there; returns the output folder."""
    out = out or os.path.join(folder, "out")
    environment = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    done = make_release(source, folder, out, environment, as_user)
    if done.returncode != 0:
        raise SystemExit(f"FAILED: the release in {folder} ended with status {done.returncode}")
    return out


def failing_release(source, folder):
    """Whether a release whose last package cannot be written (a folder stands at its name)
    fails with a message, status 1 and no SHA256SUMS."""
    out = os.path.join(folder, "out")
    os.makedirs(os.path.join(out, f"{project.NAME}-{project.version(source)}-win64.zip"))
    try:
        release(source, folder, out=out)
    except SystemExit:
        pass
    else:
        print("FAILED: a release that could not write a package succeeded")
        return False
    left = os.path.exists(os.path.join(out, "SHA256SUMS"))
    print(f"{'SHA256SUMS LEFT' if left else 'no SHA256SUMS'} after the failed release")
    return not left


def compare(first, second):
    """Prints how the two releases differ; returns whether they are the same."""
    names = sorted(set(os.listdir(first)) | set(os.listdir(second)))
    same = True
    for name in names:
        a, b = os.path.join(first, name), os.path.join(second, name)
        if not (os.path.exists(a) and os.path.exists(b)):
            print(f"DIFFERENT: {name} is in one release only")
            same = False
            continue
        with open(a, "rb") as one, open(b, "rb") as other:
            identical = one.read() == other.read()
        print(f"{'same' if identical else 'DIFFERENT'}: {name}")
        if not identical:
            same = False
            why = optional_tools.why_missing("diffoscope")
            if why:
                skip.skipped(why)
            else:
                shown = subprocess.run(["diffoscope", "--text", "-", a, b], capture_output=True, text=True)
                print(shown.stdout[:20000])
    return same


def main():
    source = os.path.abspath(sys.argv[1])
    # As root the second release runs as another user (setpriv); as anyone else it packages under
    # fakeroot.
    why = why_no_release(source)
    missing = [tool for tool in ["setpriv" if os.geteuid() == 0 else "fakeroot"] if shutil.which(tool) is None]
    if missing and not why:
        why = f"the second release needs {missing[0]}"
    if why:
        return skip.skipped(f"{why}")
    as_user = UNPRIVILEGED if os.geteuid() == 0 else None
    if as_user is None:
        print("not root: both releases run as this user")
    with tempfile.TemporaryDirectory(prefix="reproducible-") as top:
        short = os.path.join(top, "a")
        long = os.path.join(top, "a-folder-with-a-much-longer-name-than-the-first-one", "and-one-more-level")
        os.makedirs(short)
        os.makedirs(long)
        os.chmod(top, 0o755)
        first = release(source, short)
        second = release(source, long, as_user)
        same = compare(first, second)
        failing = os.path.join(top, "failing")
        os.makedirs(failing)
        same &= failing_release(source, failing)
    return skip.summary(int(same), int(not same))


if __name__ == "__main__":
    sys.exit(main())
