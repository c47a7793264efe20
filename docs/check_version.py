#!/usr/bin/env python3
"""Fails unless a new version, made in one step (packaging/new-version), is written everywhere a
page or a release names it.

    check_version.py

In a scratch copy of the tracked files, packaging/new-version makes the version that
CONTRIBUTING.md's example makes, as it shows, and then another from that one; after each:
docs/render --check passes, the man pages' footers and the Windows guide name the new version
and the pages carry the new entry's date, the README's package names follow it, every file the
release writes (as packaging/release names them) carries it, the release finds no text naming
another version, and no tracked file names the old one but the changelog, whose older entry it
is, and the README, whose FetchContent pin names the release it was made from; CONTRIBUTING.md's
example makes the next version. No release is made. Exits with status 77 (skipped) without
pandoc.
"""

import datetime
import os
import shutil
import subprocess
import sys
import tempfile

import optional_tools
import skip
import project

NEW_VERSION = "9.8.7"
# Where the old version may stay: the changelog's older entry, and the README's FetchContent pin,
# which names the release it was made from until the next release is published.
MAY_KEEP_IT = {"README.md", project.CHANGELOG}
# 2 January 2027, noon UTC, the new version's date; the example's, a day before.
NEW_DATE = 1798891200
EXAMPLE_DATE = NEW_DATE - 86400


def make_version(scratch, names, version, words, date, check):
    """Makes `version` in the scratch copy with packaging/new-version, as CONTRIBUTING.md says,
    and checks that every page and release name follows it and that no file names the version
    before it any more."""
    old = project.version(scratch)
    subprocess.run([sys.executable, os.path.join(scratch, "packaging", "new-version"), version, words], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, SOURCE_DATE_EPOCH=str(date)))
    day = datetime.datetime.fromtimestamp(date, datetime.timezone.utc).strftime("%Y-%m-%d")
    check(project.version(scratch) == version, f"{version}: the scratch copy's version is {version}")
    check(project.changelog_entries(scratch)[0][0] == version and project.release_date(scratch) == day,
          f"{version}: the changelog's newest entry is the version's, with its date")
    render = os.path.join(scratch, "docs", "render")
    check(subprocess.run([sys.executable, render, "--check"], stdout=subprocess.DEVNULL).returncode == 0,
          f"{version}: docs/render --check passes")
    for page in ("kestrolm/Kestrolm.1", "vandrisk/Vandrisk.1"):
        with open(os.path.join(scratch, page)) as file:
            header = f'"{day}" "Morlask converters {version}"'
            check(header in file.read(), f"{version}: {page}'s date and footer are the version's")
    with open(os.path.join(scratch, "README.md")) as file:
        readme = file.read()
    check(f"{project.NAME}-{version}-linux-amd64.tar.gz" in readme, f"{version}: the README's package names follow it")
    check(project.texts_naming_another_version(scratch) == [],
          f"{version}: the release finds no text naming another version")
    with open(os.path.join(scratch, "packaging", "GUIDE.rendered.txt")) as file:
        guide = file.read()
    check(f"Morlask converters {version} for Windows" in guide and
          f"{project.NAME}-{version}-@SYSTEM@" in guide, f"{version}: the guide names the version")
    release = project.release_module(scratch)
    files = release.release_files(release.project_version())
    check(all(version in name for name in files), f"{version}: every release file names it: {', '.join(files)}")
    with open(os.path.join(scratch, "CONTRIBUTING.md")) as file:
        example = project.version_example(file.read())
    check(example == project.next_version(version),
          f"{version}: CONTRIBUTING.md's example makes the next version, {project.next_version(version)} ({example})")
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
    check(not stale, f"{version}: no tracked file names {old} any more{': ' + ', '.join(stale) if stale else ''}")


def main():
    why = optional_tools.why_missing("pandoc")
    if why:
        return skip.skipped(why)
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
        # CONTRIBUTING.md's own example first, as a maintainer would make it; then another version
        # from that one.
        with open(os.path.join(scratch, "CONTRIBUTING.md")) as file:
            example = project.version_example(file.read())
        check(example is not None, f"CONTRIBUTING.md shows how a version is made ({example})")
        if example is not None:
            make_version(scratch, names, example, "What changed, for the changelog.", EXAMPLE_DATE, check)
        make_version(scratch, names, NEW_VERSION, "A version made by the test.", NEW_DATE, check)
    return skip.summary(results.count(True), results.count(False))


if __name__ == "__main__":
    sys.exit(main())
