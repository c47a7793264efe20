"""How a test script that cannot run here says so, and how every script closes its checks."""


# How a test script that cannot run here says so: it prints why on a line beginning "skipped: "
# (which ctest shows after the tests, cmake/skipped_reasons.py) and exits with this status,
# which every such test is registered with as SKIP_RETURN_CODE.
SKIPPED = 77


def skipped(why):
    """Says why the test skips, as the skip protocol has it, and gives the status to exit with."""
    print(f"skipped: {why}", flush=True)
    return SKIPPED


def summary(passed, failed, note=""):
    """Prints the closing line that ctest's log and CI read ("N passed, N failed", then `note`)
    for a script's checks, and gives the status to exit with: 0 when none failed."""
    print(f"{passed} passed, {failed} failed{note}", flush=True)
    return 1 if failed else 0
