#!/usr/bin/env python3
"""Prints why each test that skipped, in whole or in part, did so: run by ctest after the tests
(CTEST_CUSTOM_POST_TEST, set in the build's CTestCustom.cmake by the top-level CMakeLists.txt).

    skipped_reasons.py BUILD_DIR/Testing/Temporary/LastTest.log.tmp

ctest itself says of a skipped test only "Skipped". Its log of the run holds each test's output,
where a skipping test of ours says why on a line of its own beginning "skipped: ", and a
GoogleTest case on the line after its "...: Skipped". While the run goes on, and so while this
command runs, the log is LastTest.log.tmp; ctest renames it LastTest.log when the run is over,
so LastTest.log is the previous run's and is never read here.
"""

import re
import sys

TEST = re.compile(r"^\d+/\d+ Test: (.*)$")


def reasons(log):
    found, test, after_gtest_skip = [], "", False
    for line in log.splitlines():
        started = TEST.match(line)
        if started:
            test = started.group(1)
        elif after_gtest_skip:
            found.append((test, line))
            after_gtest_skip = False
        elif line.startswith("skipped: "):
            found.append((test, line[len("skipped: "):]))
        elif line.endswith(": Skipped"):
            after_gtest_skip = True
    return list(dict.fromkeys(found))


def main():
    # Whatever goes wrong here must not fail the run of the tests.
    try:
        with open(sys.argv[1], encoding="utf-8", errors="replace") as file:
            found = reasons(file.read())
    except (OSError, IndexError):
        return 0
    if found:
        print("Skipped, and why:")
        for test, why in found:
            print(f"  {test}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
