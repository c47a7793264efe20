#!/usr/bin/env python3
"""End-to-end cases for Vandrisk: the real program, real files, exact bytes.

    end_to_end_test.py [--windows] [--emulated] [--sanitized] [--posix-files]
                       [--shim file-fault=LIBRARY] [--shim failing-allocation=LIBRARY] -- PROGRAM...
"""

import functools
import os
import random
import resource
import shutil
import tempfile
import unittest

import project
import runner
import shared_rows
from messages import messages
from runner import ABSENT, Case, UNCHANGED

M = messages("vandrisk")

BANK, HALF, rom_of = project.BANK, project.HALF, project.rom_of


@functools.lru_cache(maxsize=4)
def image_of(length, seed=1):
    """Random image bytes with no zero byte, so that zero fill shows in the ROM."""
    data = bytearray(random.Random(seed).randbytes(length))
    return bytes(b | 1 for b in data)


def report(image_length):
    banks = -(-image_length // BANK)
    return M.kReportFormat % (banks * HALF, banks)


def conversion(name, length):
    image = image_of(length, seed=length)
    return Case(name, ["game.img", "game.sfc"], [M.kBanner, report(length)], 0,
                files={"game.img": image}, expect={"game.sfc": rom_of(image)})


# Large enough to be read by several readers at once, where the system allows it (from 128
# banks each), and ending in a partial upper half.
LARGE_IMAGE_BYTES = 520 * BANK + HALF + 12345

IMAGE = image_of(3 * BANK + 1234)
ROM = rom_of(IMAGE)
DONE = report(len(IMAGE))

CASES = [
    conversion("empty image", 0),
    conversion("one byte", 1),
    conversion("half a bank", HALF),
    conversion("half a bank and a byte", HALF + 1),
    conversion("one bank", BANK),
    conversion("one bank and a byte", BANK + 1),
    conversion("one and a half banks and a byte", BANK + HALF + 1),
    conversion("64 whole banks", 64 * BANK),
    conversion("an image large enough for several readers", LARGE_IMAGE_BYTES),
    Case("image from a pipe", ["/dev/stdin", "game.sfc"], [M.kBanner, M.kCannotReadImage], 1,
         posix_only=True, stdin=IMAGE, expect={"game.sfc": ABSENT}),
    Case("image is a character device", ["/dev/zero", "game.sfc"], [M.kBanner, M.kCannotReadImage], 1,
         posix_only=True, expect={"game.sfc": ABSENT}),
    Case("image whose end cannot be found", ["/proc/self/mem", "game.sfc"],
         [M.kBanner, M.kCannotReadImage], 1, posix_only=True, expect={"game.sfc": ABSENT}),
    # Standard output that cannot take the report line: the run fails, whatever it wrote.
    Case("console closed, ROM path in a missing folder", ["game.img", "missing/game.sfc"], [], 1,
         posix_only=True, console_redirect=">&-", files={"game.img": IMAGE}),
]



# A ROM of 256 KiB, beyond what a pipe holds.
BIG_IMAGE = image_of(8 * BANK)
BIG_ROM = rom_of(BIG_IMAGE)

def low_memory_inputs(larger, what):
    """The small image, read by one reader, and the image `larger`, read by several (`what`), with
    what they convert to and their console lines."""
    return [(name, image, rom_of(image), [M.kBanner, report(len(image))])
            for name, image in (("small image", IMAGE), (what, larger))]


def large_conversion(image):
    """The image, its ROM and the console lines of its conversion."""
    return image, rom_of(image), [M.kBanner, report(len(image))]


CONVERSION = shared_rows.Conversion(
    (".img", ".sfc"), IMAGE, ROM, [M.kBanner, DONE], BIG_IMAGE, BIG_ROM, [M.kBanner, report(len(BIG_IMAGE))], M,
    cannot_open=M.kCannotOpenImage, cannot_create=M.kCannotCreateRom, cannot_write=M.kCannotWriteRom,
    cannot_read=M.kCannotReadImage,
    # The smallest image read by two readers; one large enough for several.
    sweep_inputs=lambda: low_memory_inputs(image_of(256 * BANK + HALF + 5, seed=256), "image for two readers"),
    allocation_inputs=lambda: low_memory_inputs(image_of(LARGE_IMAGE_BYTES, seed=13), "image for several readers"),
    threaded_input=lambda: large_conversion(image_of(LARGE_IMAGE_BYTES, seed=13)))


def sparse_file(path, length):
    with open(path, "wb") as file:
        file.truncate(length)


class VandriskEndToEnd(shared_rows.SharedRows, unittest.TestCase):
    CONVERSION = CONVERSION

    def test_table(self):
        runner.run_table(self, CASES)

    def test_too_large_is_refused_before_anything_else(self):
        for length in (2**31, 2**31 + 1, 2**32 + BANK):
            with self.subTest(length=length), tempfile.TemporaryDirectory() as directory:
                sparse_file(os.path.join(directory, "huge.img"), length)
                # Under a memory limit far below any buffer, so an allocation would show.
                limit = {resource.RLIMIT_AS: 64 * 1024 * 1024} if runner.memory_is_measurable() else None
                stdout, stderr, status = runner.run_program(["huge.img", "game.sfc"], directory, limits=limit)
                self.assertEqual(stdout, runner.console_bytes([M.kBanner, M.kImageTooLarge]))
                self.assertEqual((stderr, status), (b"", 1))
                self.assertEqual(sorted(os.listdir(directory)), ["huge.img"])

    def test_named_pipe_without_writer_is_refused_at_once(self):
        if runner.Settings.windows:
            self.skipTest("needs a named pipe")
        case = Case("named pipe", ["game.fifo", "game.sfc"], [M.kBanner, M.kCannotReadImage], 1,
                    expect={"game.sfc": ABSENT}, timeout=20)
        runner.check_case(self, case, prepare=lambda directory: os.mkfifo(os.path.join(directory, "game.fifo")))

    def test_short_read_leaves_the_rom_path(self):
        file_fault_shim = runner.shim(self, "file-fault")
        # One upper half comes up short, as if the image had shrunk after its length was taken:
        # the run fails before the ROM file is opened. In the large image several readers share
        # the banks, and the short one is among the last reader's.
        large = image_of(LARGE_IMAGE_BYTES, seed=7)
        last_bank = LARGE_IMAGE_BYTES // BANK
        for name, image, bank in (("second bank", IMAGE, 1), ("last bank of a large image", large, last_bank)):
            offset = str(bank * BANK + HALF)
            runner.check_case(self, Case(name, ["game.img", "game.sfc"], [M.kBanner, M.kCannotReadImage], 1,
                                          files={"game.img": image, "game.sfc": b"old rom"},
                                          expect={"game.sfc": UNCHANGED},
                                          env={"LD_PRELOAD": file_fault_shim, "SHORT_READ_OFFSET": offset}))
        # The same image with the fault elsewhere converts, so the shim alone made the difference.
        runner.check_case(self, Case("no short read", ["game.img", "game.sfc"], [M.kBanner, DONE], 0,
                                      files={"game.img": IMAGE}, expect={"game.sfc": ROM},
                                      env={"LD_PRELOAD": file_fault_shim, "SHORT_READ_OFFSET": "1"}))

    def test_short_and_failing_reads_and_writes(self):
        # What the system may do to the reads and writes: reads of any size come up short, a read
        # fails however often it is tried, the first write takes only part of the ROM.
        file_fault_shim = runner.shim(self, "file-fault")
        large = image_of(LARGE_IMAGE_BYTES, seed=13)
        four_banks = image_of(4 * BANK, seed=4)
        cases = [
            Case("every read at most 1,000 bytes", ["game.img", "game.sfc"], [M.kBanner, DONE], 0,
                 files={"game.img": IMAGE}, expect={"game.sfc": ROM}, env={"READ_AT_MOST": "1000"}),
            Case("every read at most 1,000 bytes, several readers", ["game.img", "game.sfc"],
                 [M.kBanner, report(len(large))], 0, files={"game.img": large}, expect={"game.sfc": rom_of(large)},
                 env={"READ_AT_MOST": "1000"}),
            Case("every read fails", ["game.img", "game.sfc"], [M.kBanner, M.kCannotReadImage], 1, timeout=20,
                 files={"game.img": IMAGE, "game.sfc": b"old rom"}, expect={"game.sfc": UNCHANGED},
                 env={"READS_FAIL": "1"}),
            Case("a short first write", ["game.img", "game.sfc"], [M.kBanner, report(len(four_banks))], 0,
                 files={"game.img": four_banks}, expect={"game.sfc": rom_of(four_banks)},
                 env={"FIRST_WRITE_AT_MOST": "4096"}),
        ]
        for case in cases:
            case.env["LD_PRELOAD"] = file_fault_shim
            with self.subTest(case.name):
                runner.check_case(self, case)

    def test_readers_follow_the_affinity_mask(self):
        # The large image is read by as many readers as the processors this run may use allow,
        # up to four: on all of them several, pinned to one processor (taskset) one, counted as
        # the threads started and the one that started them. The POSIX build reads with one
        # reader always.
        file_fault_shim = runner.shim(self, "file-fault")
        if shutil.which("taskset") is None:
            self.skipTest("needs taskset")
        large = image_of(LARGE_IMAGE_BYTES, seed=9)
        usable = 1 if runner.Settings.posix_files else len(os.sched_getaffinity(0))
        for pin, readers in (([], min(usable, 4)), (["taskset", "-c", "0"], 1)):
            with self.subTest(pinned=bool(pin)), tempfile.TemporaryDirectory() as logs:
                log = os.path.join(logs, "readers")
                runner.check_case(self, Case("large image", ["game.img", "game.sfc"], [M.kBanner, report(len(large))], 0,
                                              files={"game.img": large}, expect={"game.sfc": rom_of(large)},
                                              env={"LD_PRELOAD": file_fault_shim, "READER_LOG": log}, prefix=pin))
                started = 0
                if os.path.exists(log):
                    with open(log) as file:
                        started = len(file.read().split())
                self.assertEqual(started + 1, readers, "the threads started and this one")

    def test_out_of_memory_leaves_the_rom_path(self):
        if not runner.memory_is_measurable():
            self.skipTest(f"an address-space limit would limit {runner.why_memory_is_not_measurable()}, "
                          "not the program")
        with tempfile.TemporaryDirectory() as directory:
            sparse_file(os.path.join(directory, "big.img"), 2**30)
            with open(os.path.join(directory, "game.sfc"), "wb") as file:
                file.write(b"old")
            stdout, stderr, status = runner.run_program(
                ["big.img", "game.sfc"], directory, limits={resource.RLIMIT_AS: 256 * 1024 * 1024})
            self.assertEqual(stdout, runner.console_bytes([M.kBanner, M.kOutOfMemory]))
            self.assertEqual((stderr, status), (b"", 1))
            with open(os.path.join(directory, "game.sfc"), "rb") as file:
                self.assertEqual(file.read(), b"old")



if __name__ == "__main__":
    runner.main()
