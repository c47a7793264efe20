#!/usr/bin/env python3
"""Makes a new version the way CONTRIBUTING.md says, in a clone of the commit, and checks that
every package of its release is of that version, in its name and in every text it holds.

    check_new_version.py SOURCE_DIR

In the clone: packaging/new-version with a version no release has, its date given by
SOURCE_DATE_EPOCH, then a commit, then packaging/release. Every package must be named for the new
version, each text it holds name that version and no other (check_packages.shipped_text_faults),
and the man pages carry the new entry's date. Exits with status 77 (skipped), saying why, where
no release can be made here, or without pandoc, which packaging/new-version needs.
"""

import datetime
import os
import re
import subprocess
import sys
import tempfile

from check_packages import members_of, shipped_text_faults, text_of_member, unpack
from release_tests import commit_all, make_release, why_no_release
import optional_tools
import skip
import project

NEW_VERSION = "9.8.7"
# 2 January 2027, noon UTC.
NEW_DATE = 1798891200
MAN_PAGE_DATE = re.compile(rb'^\.TH "[A-Z]+" "1" "([^"]*)"', re.MULTILINE)


def new_version(clone):
    environment = dict(os.environ, SOURCE_DATE_EPOCH=str(NEW_DATE))
    subprocess.run([os.path.join(clone, "packaging", "new-version"), NEW_VERSION, "A version made by the test."],
                   check=True, env=environment)
    commit_all(clone, f"Version {NEW_VERSION}")


def check_package(path):
    """Whether the package at `path` holds texts of the new version only, its man pages dated."""
    name = os.path.basename(path)
    with tempfile.TemporaryDirectory(prefix="new-version-") as into:
        unpack(path, into)
        members = members_of(path)
        faults = shipped_text_faults(into, members, NEW_VERSION)
        wanted = datetime.datetime.fromtimestamp(NEW_DATE, datetime.timezone.utc).strftime("%Y-%m-%d").encode()
        for member in (m for m in members if m.endswith(".1.gz")):
            dates = MAN_PAGE_DATE.findall(text_of_member(os.path.join(into, member)))
            if dates != [wanted]:
                faults.append(f"{member} is dated {b', '.join(dates).decode() or 'nothing'}, not {wanted.decode()}")
    for fault in faults:
        print(f"WRONG: {name}: {fault}")
    print(f"{'of' if not faults else 'NOT WHOLLY OF'} version {NEW_VERSION}: {name}")
    return not faults


def main():
    source = os.path.abspath(sys.argv[1])
    why = why_no_release(source) or optional_tools.why_missing("pandoc")
    if why:
        return skip.skipped(why)
    with tempfile.TemporaryDirectory(prefix="new-version-release-") as folder:
        out = os.path.join(folder, "out")
        done = make_release(source, folder, out, prepare=new_version)
        if done.returncode != 0:
            print("FAILED: the release of the new version")
            return 1
        expected = sorted(project.release_module(project.TOP).release_files(NEW_VERSION))
        made = sorted(name for name in os.listdir(out) if name != "SHA256SUMS")
        results = [made == expected]
        print(f"{'named' if results[0] else 'NOT NAMED'} for {NEW_VERSION}: {', '.join(made)}")
        # Every package; the source archive is the tree's, whose texts are templates.
        for name in made:
            if name != f"{project.NAME}-{NEW_VERSION}.tar.gz":
                results.append(check_package(os.path.join(out, name)))
    return skip.summary(results.count(True), results.count(False))


if __name__ == "__main__":
    sys.exit(main())
