#!/usr/bin/env python3
"""Fails unless packaging/release, stopped before it builds, says what went wrong.

    check_release_failures.py SOURCE_DIR

Each case clones the commit of SOURCE_DIR and runs its release where it must stop at once, with
status 1, no new SHA256SUMS, and the reason in its output:

- an OUTDIR holding a file that no release writes: the release names it, and leaves the folder
  as it was;
- a tree that is no git checkout: git's own message;
- run by a user who does not own the checkout (as root: the user nobody): git's own reason,
  its dubious-ownership warning;
- a checkout whose release tag vVERSION names another commit (the one before it): the release
  says so, since a version is made from one commit;
- a version that the README's FetchContent already pins to another commit (the one before it):
  the release says so, and to make a new version first;
- a new version written in project() alone, committed, its texts not rendered anew nor the
  changelog given an entry: the release names the texts and says to run packaging/new-version.

Exits with status 77 (skipped), saying why, where no release can be made here.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from release_tests import commit_all, make_release, why_no_release
import skip
import project

NOTES = b"notes that are no release's\n"
EARLIER_SUMS = b"an earlier release's checksums\n"


def no_checksums(out):
    return lambda: not os.path.exists(os.path.join(out, "SHA256SUMS"))


def check(name, done, wanted, left_as_it_should_be):
    said = done.stdout + done.stderr
    good = done.returncode == 1 and wanted in said and "configure" not in said and left_as_it_should_be()
    print(f"{'ok' if good else 'FAILED'}: {name}: status {done.returncode}, "
          f"{'says' if wanted in said else 'DOES NOT SAY'} {wanted!r}")
    return good


def version_by_hand(clone):
    """Gives the clone a new version in its project() alone, committed."""
    path = os.path.join(clone, "CMakeLists.txt")
    older = project.version(clone)
    with open(path) as file:
        text = file.read()
    with open(path, "w") as file:
        file.write(text.replace(f"VERSION {older}", "VERSION 9.9.9", 1))
    commit_all(clone, "A version by hand")


def pin_version_to_parent(clone):
    """Pins the clone's own version, in its README's FetchContent, to the commit before its own,
    as a maintainer's pin after a release of that commit does, and commits it."""
    parent = subprocess.run(["git", "-C", clone, "rev-parse", "HEAD~1"], capture_output=True, text=True,
                            check=True).stdout.strip()
    path = os.path.join(clone, "README.md")
    with open(path) as file:
        text = file.read()
    pinned = project.README_PIN.sub(f"GIT_TAG {parent})  # release {project.version(clone)}", text, count=1)
    assert pinned != text, "the README has no FetchContent pin to rewrite"
    with open(path, "w") as file:
        file.write(pinned)
    commit_all(clone, "The README pins the release")


def main():
    source = os.path.abspath(sys.argv[1])
    why = why_no_release(source)
    if why:
        return skip.skipped(f"{why}")
    results = []
    with tempfile.TemporaryDirectory(prefix="release-failures-") as top:
        os.chmod(top, 0o755)

        folder = os.path.join(top, "stray")
        out = os.path.join(folder, "out")
        os.makedirs(out)
        with open(os.path.join(out, "notes.txt"), "wb") as file:
            file.write(NOTES)
        with open(os.path.join(out, "SHA256SUMS"), "wb") as file:
            file.write(EARLIER_SUMS)

        def folder_as_it_was():
            with open(os.path.join(out, "notes.txt"), "rb") as notes, open(os.path.join(out, "SHA256SUMS"), "rb") as sums:
                return sorted(os.listdir(out)) == ["SHA256SUMS", "notes.txt"] and (notes.read(), sums.read()) == (NOTES, EARLIER_SUMS)
        # An earlier release's SHA256SUMS is a file a release writes: only notes.txt is named.
        done = make_release(source, folder, out)
        results.append(check("a file that is not the release's", done, "notes.txt", folder_as_it_was))

        folder = os.path.join(top, "copy")
        os.makedirs(folder)
        shutil.copytree(os.path.join(source, "packaging"), os.path.join(folder, "packaging"))
        out = os.path.join(folder, "out")
        done = subprocess.run([os.path.join(folder, "packaging", "release"), out], capture_output=True, text=True)
        print(done.stdout + done.stderr, end="")
        results.append(check("no git checkout", done, "not a git repository", no_checksums(out)))

        if os.geteuid() == 0 and shutil.which("setpriv"):
            folder = os.path.join(top, "not-owned")
            os.makedirs(folder)
            out = os.path.join(folder, "out")
            # The clone stays root's: git refuses to read it for another user.
            done = make_release(source, folder, out, as_user="nobody", hand_over=False)
            results.append(check("a checkout another user owns", done, "dubious ownership", no_checksums(out)))
        else:
            skip.skipped("a checkout another user owns: needs root and setpriv, to run as another user")
        folder = os.path.join(top, "tagged")
        os.makedirs(folder)
        out = os.path.join(folder, "out")
        tag = f"v{project.version(source)}"
        done = make_release(source, folder, out,
                            prepare=lambda clone: subprocess.run(["git", "-C", clone, "tag", tag, "HEAD~1"], check=True))
        results.append(check("a release tag on another commit", done, f"the tag {tag} names another commit",
                             no_checksums(out)))
        folder = os.path.join(top, "pinned")
        os.makedirs(folder)
        out = os.path.join(folder, "out")
        done = make_release(source, folder, out, prepare=pin_version_to_parent)
        results.append(check("a version the README pins to another commit", done,
                             f"the README pins release {project.version(source)} to another commit", no_checksums(out)))
        folder = os.path.join(top, "version-by-hand")
        os.makedirs(folder)
        out = os.path.join(folder, "out")
        done = make_release(source, folder, out, prepare=version_by_hand)
        results.append(check("a version written in project() alone", done, "run packaging/new-version",
                             no_checksums(out)))
    return skip.summary(results.count(True), results.count(False))


if __name__ == "__main__":
    sys.exit(main())
