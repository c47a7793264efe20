"""Runs that memory runs short for: the program under address-space limits across the band where
it starts but cannot yet convert, and with each of its allocations failing in turn."""

import os
import resource
import tempfile

from runner import console_bytes, memory_is_measurable, run_program, snapshot, why_memory_is_not_measurable, write_files


PAGE_BYTES = 4096


def check_ended_well(test, outcome, succeeded, failed, expect, where):
    """One run that memory ran short for (`outcome`: its console bytes, standard error, status
    and the files it made) ended well: never by a signal, nothing on standard error, and either
    as a complete conversion (the console `succeeded`, status 0, the files `expect`) or with the
    console `failed`, status 1 and no file made. `where` says which run, for a failure."""
    stdout, stderr, status, made = outcome
    test.assertFalse(status < 0, f"ended by signal {-status} {where}")
    test.assertEqual(stderr, b"", f"standard error {where}")
    if status == 0:
        test.assertEqual(stdout, succeeded, f"console {where}")
        test.assertEqual(made, expect, f"files {where}")
    else:
        test.assertEqual((stdout, status), (failed, 1), f"console and status {where}")
        test.assertEqual(made, {}, f"files made {where}")


# How far above the least address-space limit that converts every limit must convert too.
CONVERTING_MARGIN_PERCENT = 4


# The highest address-space limit a search starts from: 1 GiB, in pages.
MOST_PAGES = 1 << 18


def least_pages(works, high=MOST_PAGES):
    """The fewest pages for which works(pages), by bisection below `high`, where it does."""
    low = 0
    while high - low > 1:
        middle = (low + high) // 2
        low, high = (low, middle) if works(middle) else (middle, high)
    return high


def least_converting_pages(args, directory, prefix=()):
    """The least address-space limit, in pages, under which the program under test, started
    after `prefix` (such as taskset), converts with `args` in `directory`."""
    return least_pages(lambda pages: run_program(args, directory, prefix=prefix,
                                                 limits={resource.RLIMIT_AS: pages * PAGE_BYTES})[2] == 0)


def address_space_sweep(test, args, files, console, expect, out_of_memory):
    """Runs the program under test on `files` under address-space limits (RLIMIT_AS) across the
    band where it starts but cannot yet convert them, a page apart around both thresholds and 16
    pages apart between them (or at 64 limits, where the band is wider).
    Every run that printed the banner (console[0]) must end either as a complete conversion
    (`console`, status 0, the files `expect`) or with the line `out_of_memory`, status 1 and no
    file created, never by a signal; and every limit a margin (CONVERTING_MARGIN_PERCENT) above
    the least one that converts converts too. Below the banner's threshold the program never ran: the
    system could not load it, or start its C library (which a static program may end by a
    signal before its first line)."""
    if not memory_is_measurable():
        test.skipTest(f"an address-space limit would limit {why_memory_is_not_measurable()}, not the program")
    banner, succeeded, failed = (console_bytes(console[:1]), console_bytes(console),
                                 console_bytes(console[:1] + [out_of_memory]))
    with tempfile.TemporaryDirectory(prefix="converter-memory-") as directory:
        write_files(directory, files)
        outcomes = {}

        def run(pages):
            if pages in outcomes:
                return outcomes[pages]
            for name in set(os.listdir(directory)) - set(files):
                os.remove(os.path.join(directory, name))
            try:
                stdout, stderr, status = run_program(args, directory,
                                                     limits={resource.RLIMIT_AS: pages * PAGE_BYTES})
            except OSError:  # the system could not even start the program under this limit
                stdout, stderr, status = b"", b"", None
            made = snapshot(directory)
            outcomes[pages] = (stdout, stderr, status, {name: made[name] for name in set(made) - set(files)})
            return outcomes[pages]

        test.assertEqual(run(MOST_PAGES)[2], 0, "the program must convert the input without a limit that matters")
        starts = least_pages(lambda pages: run(pages)[0].startswith(banner))
        converts = least_pages(lambda pages: run(pages)[2] == 0)
        # A page apart near both thresholds, where each allocation in turn is the first to fail,
        # and every 16 pages between them (at least 64 limits there, for a large input), where
        # the largest one fails.
        near = 128
        step = max(16, (converts - starts) // 64)
        sweep = sorted(set(range(max(starts - 16, 1), starts + near)) | set(range(starts, converts, step)) |
                       set(range(max(converts - near, 1), converts + 16)))
        for pages in sweep:
            stdout, stderr, status, made = run(pages)
            where = f"under a limit of {pages} pages (starts at {starts}, converts at {converts})"
            if not stdout.startswith(banner):
                continue
            check_ended_well(test, (stdout, stderr, status, made), succeeded, failed, expect, where)
        ran = sorted(pages for pages in outcomes if outcomes[pages][0].startswith(banner))
        least_converting = min(pages for pages in ran if outcomes[pages][2] == 0)
        # Just above the least limit that converts, whether a run converts may depend on how its
        # threads happened to share the work; past a small margin every limit converts.
        margin = least_converting + least_converting * CONVERTING_MARGIN_PERCENT // 100
        failing_above = [pages for pages in ran if pages > margin and outcomes[pages][2] != 0]
        test.assertEqual(failing_above, [], f"limits that fail above {margin} pages, {CONVERTING_MARGIN_PERCENT} % "
                                            f"past {least_converting}, which converts")


def each_allocation_failing(test, shim_path, args, files, console, expect, out_of_memory, older=None):
    """Runs the program under test on `files` once for every allocation it makes (counted by the
    failing-allocation shim at `shim_path` in a run where none fails), with that one allocation
    failing. Every run must print the banner (console[0]) and end either as a complete
    conversion (`console`, status 0, the files `expect`) or with the line `out_of_memory`,
    status 1 and no file left behind, never by a signal. Given `older` (a name and its bytes),
    that older output stands at its name before each run, and a run that fails leaves it as it
    was. Where threads share the work, the allocations' order may change from run to run; a few
    numbers past the count are run too."""
    succeeded, failed = console_bytes(console), console_bytes(console[:1] + [out_of_memory])
    with tempfile.TemporaryDirectory(prefix="converter-allocation-") as directory:
        write_files(directory, files)
        count_file = os.path.join(directory, "allocations.count")

        def run(env):
            for name in set(os.listdir(directory)) - set(files):
                os.remove(os.path.join(directory, name))
            if older is not None:
                write_files(directory, dict([older]))
            result = run_program(args, directory, env=dict(env, LD_PRELOAD=shim_path))
            made = snapshot(directory)
            # An older output left as it was counts as no file made.
            kept = {older[0]} if older is not None and made.get(older[0]) == older[1] else set()
            return result, {name: made[name] for name in set(made) - set(files) - {"allocations.count"} - kept}

        (stdout, stderr, status), made = run({"ALLOCATION_COUNT": count_file})
        test.assertEqual((stdout, stderr, status, made), (succeeded, b"", 0, expect), "the run with no allocation failing")
        with open(count_file) as file:
            count = int(file.read())
        test.assertGreater(count, 0, "the shim counts the program's allocations")
        outcomes = set()
        for number in range(1, count + 5):
            (stdout, stderr, status), made = run({"FAIL_ALLOCATION": str(number)})
            check_ended_well(test, (stdout, stderr, status, made), succeeded, failed, expect,
                             f"with allocation {number} of {count} failing")
            outcomes.add(status)
        test.assertIn(1, outcomes, "some allocation the program makes itself must fail its run")
