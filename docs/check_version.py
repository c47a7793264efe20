#!/usr/bin/env python3
"""Fails unless a new version, made in one step (packaging/new-version), is written everywhere a
page or a release names it.

    check_version.py

In a scratch copy of the tracked files, packaging/new-version makes a new version, and then:
docs/render --check passes, the man pages' footers and the Windows guide name the new version
and the pages carry the new entry's date, the README's package names follow it, every file the
release writes (as packaging/release names them) carries it, the release finds no text naming
another version, and no tracked file names the old one but the changelog, whose older entry it
is, and the README, whose FetchContent pin names the release it was made from. No release is
made. Exits with status 77 (skipped) without pandoc.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import skip
import project

NEW_VERSION = "9.8.7"
# Where the old version may stay: the changelog's older entry, and the README's FetchContent pin,
# which names the release it was made from until the next release is published.
MAY_KEEP_IT = {"README.md", project.CHANGELOG}
# 2 January 2027, noon UTC, the new version's date.
NEW_DATE = 1798891200


def main():
    if shutil.which("pandoc") is None:
        return skip.skipped("rendering the reference texts needs pandoc")
    old = project.version()
    # The tracked files and the new ones not ignored: the tree as the next commit would hold it.
    tracked = subprocess.run(["git", "-C", project.TOP, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             capture_output=True, check=False)
    if tracked.returncode != 0:
        return skip.skipped("the tracked files are known only in a git checkout")
    results = []

    def check(holds, what):
        print(f"{'holds' if holds else 'FAILS'}: {what}")
        results.append(holds)

    with tempfile.TemporaryDirectory(prefix="converter-version-") as scratch:
        names = [name for name in tracked.stdout.decode().split("\0")
                 if name and os.path.isfile(os.path.join(project.TOP, name))]
        for name in names:
            os.makedirs(os.path.dirname(os.path.join(scratch, name)) or scratch, exist_ok=True)
            shutil.copy2(os.path.join(project.TOP, name), os.path.join(scratch, name))
        subprocess.run([sys.executable, os.path.join(scratch, "packaging", "new-version"), NEW_VERSION,
                        "A version made by the test."], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, SOURCE_DATE_EPOCH=str(NEW_DATE)))
        check(project.version(scratch) == NEW_VERSION, f"the scratch copy's version is {NEW_VERSION}")
        check(project.changelog_entries(scratch)[0][0] == NEW_VERSION and project.release_date(scratch) == "2027-01-02",
              "the changelog's newest entry is the version's, with its date")
        render = os.path.join(scratch, "docs", "render")
        check(subprocess.run([sys.executable, render, "--check"], stdout=subprocess.DEVNULL).returncode == 0,
              "docs/render --check passes")
        for page in ("kestrolm/Kestrolm.1", "vandrisk/Vandrisk.1"):
            with open(os.path.join(scratch, page)) as file:
                header = f'"2027-01-02" "Morlask converters {NEW_VERSION}"'
                check(header in file.read(), f"{page}'s date and footer are the version's")
        with open(os.path.join(scratch, "README.md")) as file:
            readme = file.read()
        check(f"{project.NAME}-{NEW_VERSION}-linux-amd64.tar.gz" in readme, "the README's package names follow it")
        check(project.texts_naming_another_version(scratch) == [], "the release finds no text naming another version")
        with open(os.path.join(scratch, "packaging", "GUIDE.rendered.txt")) as file:
            guide = file.read()
        check(f"Morlask converters {NEW_VERSION} for Windows" in guide and
              f"{project.NAME}-{NEW_VERSION}-@SYSTEM@" in guide, "the guide names the version")
        release = project.release_module(scratch)
        files = release.release_files(release.project_version())
        check(all(NEW_VERSION in name for name in files), f"every release file names it: {', '.join(files)}")
        stale = []
        for name in names:
            if name in MAY_KEEP_IT:
                continue
            try:
                with open(os.path.join(scratch, name), encoding="utf-8") as file:
                    if old in file.read():
                        stale.append(name)
            except UnicodeDecodeError:
                continue
        check(not stale, f"no tracked file names {old} any more{': ' + ', '.join(stale) if stale else ''}")
    return skip.summary(results.count(True), results.count(False))


if __name__ == "__main__":
    sys.exit(main())
