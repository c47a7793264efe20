#!/usr/bin/env python3
"""Fails unless the release's source archive, unpacked anywhere, passes its own test command.

    check_source_archive.py RELEASE_DIR CMAKE

Unpacks morlask-converters-VERSION.tar.gz from RELEASE_DIR (made by make_test_release.py) into
a temporary folder, as a distribution would, and there runs `cmake --workflow --preset default`:
the README's test command, which builds the programs and runs their unit and end-to-end tests.
The release tests find no git checkout there and skip, saying so. Exits with status 77
(skipped) when there is no release to check.
"""

import os
import subprocess
import sys
import tempfile
import skip
import project


NAME = project.NAME


def main():
    release, cmake = os.path.abspath(sys.argv[1]), sys.argv[2]
    archives = sorted(name for name in os.listdir(release) if name.startswith(NAME + "-") and name.endswith(".tar.gz")
                      and "-linux-" not in name) if os.path.isdir(release) else []
    if not archives:
        return skip.skipped(f"no release in {release} (its making was skipped, and said why)")
    with tempfile.TemporaryDirectory(prefix="source-archive-") as folder:
        subprocess.run(["tar", "-xzf", os.path.join(release, archives[0]), "-C", folder], check=True)
        tree = os.path.join(folder, archives[0].removesuffix(".tar.gz"))
        print(f"unpacked {archives[0]}; running cmake --workflow --preset default there", flush=True)
        done = subprocess.run([cmake, "--workflow", "--preset", "default"], cwd=tree, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        lines = done.stdout.splitlines()
        # What the suite says of each test that did not pass, and its summary.
        print("\n".join(line for line in lines if "***" in line or "Not Run" in line or "tests passed" in line
                        or "tests failed" in line or line.startswith("CMake Error")))
        if done.returncode != 0:
            print("\n".join(lines[-60:]))
    return skip.summary(int(done.returncode == 0), int(done.returncode != 0))


if __name__ == "__main__":
    sys.exit(main())
