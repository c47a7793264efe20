#!/usr/bin/env python3
"""The largest image Vandrisk takes: 2,147,483,647 bytes, as a sparse file that costs no disk.

    largest_image_test.py [--windows] [--emulated] [--sanitized] [--posix-files] -- PROGRAM...

It must convert to 1,073,741,824 bytes ("File size 1073741824, Number of banks 32768"), byte for
byte, within the memory its ROM buffer needs. The ROM is written for real, so the test is skipped
(exit status 77) where the disk has less than 3 GiB free. CTest labels it `large`; leave it out
locally with `ctest -LE large`.
"""

import os
import shutil
import sys
import tempfile

import project
import runner
import skip
from messages import messages

LENGTH = 2**31 - 1
ROM_BYTES = 2**30
BANK, HALF = project.BANK, project.HALF
# Bytes placed in the otherwise empty image: (image offset, byte). Lower halves must not show.
MARKS = [(0, 0x11), (HALF - 1, 0x22), (HALF, 0x33), (BANK + HALF + 5, 0x44),
         (LENGTH - HALF - 1, 0x55), (LENGTH - 1, 0x66)]
MEMORY_ALLOWANCE = 16 * 1024 * 1024
CHUNK = 64 * 1024 * 1024


def expected_marks():
    marks = {}
    for offset, value in MARKS:
        bank, within = divmod(offset, BANK)
        if within >= HALF:
            marks[bank * HALF + within - HALF] = value
    return marks


def main():
    runner.parse_command_line()
    with tempfile.TemporaryDirectory(prefix="vandrisk-largest-") as directory:
        free = shutil.disk_usage(directory).free
        if free < 3 * 2**30:
            return skip.skipped(f"{free / 2**30:.1f} GiB free where 3 GiB are needed")
        image = os.path.join(directory, "largest.img")
        with open(image, "wb") as file:
            file.truncate(LENGTH)
            for offset, value in MARKS:
                file.seek(offset)
                file.write(bytes([value]))
        stdout, stderr, status, peak = runner.run_measured(["largest.img", "largest.sfc"], directory)
        said = messages("vandrisk")
        expected = runner.console_bytes([said.kBanner, said.kReportFormat % (1073741824, 32768)])
        failures = []
        if (stdout, stderr, status) != (expected, b"", 0):
            failures.append(f"console {stdout!r}, errors {stderr!r}, status {status}")
        rom = os.path.join(directory, "largest.sfc")
        size = os.path.getsize(rom) if os.path.exists(rom) else None
        if size != ROM_BYTES:
            failures.append(f"ROM of {size} bytes, expected {ROM_BYTES}")
        else:
            marks = expected_marks()
            zeros = bytes(CHUNK)
            with open(rom, "rb") as file:
                for start in range(0, ROM_BYTES, CHUNK):
                    chunk = bytearray(file.read(CHUNK))
                    for position, value in marks.items():
                        if start <= position < start + CHUNK:
                            if chunk[position - start] != value:
                                failures.append(f"ROM byte 0x{position:X} is {chunk[position - start]:#x}, expected {value:#x}")
                            chunk[position - start] = 0
                    if chunk != zeros:
                        offset = start + next(i for i, b in enumerate(chunk) if b)
                        failures.append(f"ROM byte 0x{offset:X} should be zero")
                        break
        if peak is None:
            print("peak memory not measured: GNU time is not installed")
        elif runner.memory_is_measurable():
            print(f"peak memory {peak / 2**20:.0f} MiB")
            if peak > ROM_BYTES + MEMORY_ALLOWANCE:
                failures.append(f"peak memory {peak} bytes for a ROM buffer of {ROM_BYTES}")
        else:
            print(f"peak memory not checked: it would be that of {runner.why_memory_is_not_measurable()}")
    for failure in failures:
        print("FAILED:", failure)
    return skip.summary(int(not failures), int(bool(failures)))


if __name__ == "__main__":
    sys.exit(main())
