#!/usr/bin/env python3
"""End-to-end cases for Kestrolm: the real program, real files, exact bytes.

    end_to_end_test.py [--windows] [--emulated] [--sanitized] [--posix-files]
                       [--shim read-error=LIBRARY] [--shim file-fault=LIBRARY]
                       [--shim failing-allocation=LIBRARY] -- PROGRAM...
"""

import os
import random
import resource
import shutil
import signal
import tempfile
import unittest

import low_memory
import held_runs
import runner
import shared_rows
import tools
from messages import messages
from runner import ABSENT, Case, UNCHANGED

M = messages("kestrolm")

MAP = (b"Morlask linker map: game.sfc\r\n"
       b"Sections: CODE DATA\r\n"
       b"00808000 _BEG_CODE\r\n"
       b"00808000 Reset\r\n"
       b"008080a2 MainLoop ; main loop\r\n"
       b"0080FFFF _END_CODE\r\n"
       b"007E0010\twTemp%s\r\n"
       b"\r\n"
       b"00818000 NeverRead\r\n")
SYMBOLS = (b"[labels]\r\n"
           b"80:8000 Reset\r\n"
           b"80:80A2 MainLoop\r\n"
           b"7E:0010 wTemp%s\r\n")
OLD = b"old contents that must survive\n" * 4

CASES = [
    Case("LF and CR LF maps convert alike", ["game.map", "game.sym"], [M.kBanner], 0,
         files={"game.map": MAP.replace(b"\r\n", b"\n")}, expect={"game.sym": SYMBOLS}),
    Case("empty map", ["game.map", "game.sym"], [M.kBanner, M.kNoSymbols], 1,
         files={"game.map": b"", "game.sym": OLD}, expect={"game.sym": UNCHANGED}),
    Case("map without symbol lines", ["game.map", "game.sym"], [M.kBanner, M.kNoSymbols], 1,
         files={"game.map": b"Header: x\r\n00808000 _BEG_CODE\r\n00808000\r\nSymbols\r\n1 Late\r\n"},
         expect={"game.sym": ABSENT}),
    Case("Ctrl-Z ends the map", ["game.map", "game.sym"], [M.kBanner], 0,
         files={"game.map": b"1 A\r\n2 B\x1a\r\n3 C\r\n"},
         expect={"game.sym": b"[labels]\r\n00:0001 A\r\n00:0002 B\r\n"}),
    Case("label bytes 80-FF and punctuation kept", ["game.map", "game.sym"], [M.kBanner], 0,
         files={"game.map": b"10 \x80\xe9t\xe9%d\\n\r\n"},
         expect={"game.sym": b"[labels]\r\n00:0010 \x80\xe9t\xe9%d\\n\r\n"}),
    # The quick loop takes the symbol, the rules the long line behind it: both count.
    Case("one symbol before a long skipped line", ["game.map", "game.sym"], [M.kBanner], 0,
         files={"game.map": b"00808000 Reset\n" + b"Note: " + b"x" * 200 + b"\n"},
         expect={"game.sym": b"[labels]\r\n80:8000 Reset\r\n"}),
    # A map that is no regular file is read as it comes, in one go.
    Case("map read from a pipe", ["/dev/stdin", "game.sym"], [M.kBanner], 0, posix_only=True, stdin=MAP,
         expect={"game.sym": SYMBOLS}),
    Case("read error", ["/proc/self/mem", "game.sym"], [M.kBanner, M.kCannotReadMap], 1,
         posix_only=True, expect={"game.sym": ABSENT}),
    # The map is read in blocks of 128 KiB: the last read of this one gives one byte, the last of
    # its last label, which has no line end.
    Case("a map of 131,073 bytes, its last byte read alone", ["game.map", "game.sym"], [M.kBanner], 0,
         files={"game.map": b"".join(b"%08X L%05d\n" % (line, line) for line in range(8191)) + b"00000001 LastOneZ"},
         expect={"game.sym": b"[labels]\r\n" + b"".join(b"00:%04X L%05d\r\n" % (line, line) for line in range(8191)) +
                 b"00:0001 LastOneZ\r\n"}),
    # Standard output that cannot take the console lines: the run fails, whatever it wrote.
    Case("console closed, no symbols", ["game.map", "game.sym"], [], 1, posix_only=True,
         console_redirect=">&-", files={"game.map": b"Symbols\n", "game.sym": OLD},
         expect={"game.sym": UNCHANGED}),
]



# Memory a run may take beyond the symbol file's own size: the program, its read and write
# buffers and the list's last, partly used chunk.
MEMORY_ALLOWANCE = 16 * 1024 * 1024
# The fewest processors whose reading threads take more memory than one reading by clearly more
# than the margin a threaded run is allowed (low_memory.CONVERTING_MARGIN_PERCENT).
PROCESSORS_THAT_TELL = 4


def million_symbol_map():
    """A map of 1,000,000 symbol lines with a header, markers, colon lines and mixed labels, and
    the symbol file it must give."""
    rng = random.Random(1000000)
    map_lines = [b"Morlask linker map: big.sfc", b"Sections: CODE DATA BSS"]
    symbols = [b"[labels]"]
    for i in range(1000000):
        address = rng.randrange(2**32)
        label = b"Sym%d_%s" % (i, b"x" * rng.randrange(0, 40))
        map_lines.append(b"%08X %s" % (address, label))
        symbols.append(b"%02X:%04X %s" % (address >> 16, address & 0xFFFF, label))
        if i % 50 == 0:
            map_lines.append(b"%08X _BEG_SECTION%d" % (address, i))
        if i % 100 == 0:
            map_lines.append(b"Note: section %d" % i)
    return b"\r\n".join(map_lines) + b"\r\n", b"\r\n".join(symbols) + b"\r\n"


def numbered_map(lines, end_at=None, end_line=b""):
    """A map of numbered symbol lines, `end_line` put in front of line `end_at`, and the symbol
    file it must give (the lines before it)."""
    map_lines, symbols = [], [b"[labels]\r\n"]
    for i in range(lines):
        if i == end_at:
            map_lines.append(end_line)
        address = 0x808000 + i
        map_lines.append(b"%08X Symbol_%d\n" % (address, i))
        if end_at is None or i < end_at:
            symbols.append(b"%02X:%04X Symbol_%d\r\n" % (address >> 16, address & 0xFFFF, i))
    return b"".join(map_lines), b"".join(symbols)


def blanks_before_labels_map(lines, blanks):
    """A map of `lines` symbol lines whose labels stand after `blanks` blanks, more than the quick
    loop copies a short label from (a label past the line's first 96 bytes is copied by its
    length), and the symbol file it must give. Every chunk of the list's memory then ends close
    after such a line, wherever its chunks end: a copy of a wrong length runs past it."""
    map_lines, symbols = [], [b"[labels]\r\n"]
    for i in range(lines):
        address = 0x808000 + i
        map_lines.append(b"%08X%s L%d\n" % (address, b" " * blanks, i))
        symbols.append(b"%02X:%04X L%d\r\n" % (address >> 16, address & 0xFFFF, i))
    return b"".join(map_lines), b"".join(symbols)


def larger_symbol_file_map():
    """A map of 5 MB whose symbol file is larger than itself: four-digit banks and labels of 117
    characters among short ones, and the symbol file it must give."""
    rng = random.Random(117)
    map_lines, symbols = [], [b"[labels]"]
    for i in range(60000):
        address = 0xF0000000 | rng.randrange(2**24)
        label = b"L%d_" % i
        label += b"y" * (117 - len(label)) if i % 2 else b""
        map_lines.append(b"%08X %s" % (address, label))
        symbols.append(b"%04X:%04X %s" % (address >> 16, address & 0xFFFF, label))
    return b"\n".join(map_lines) + b"\n", b"\r\n".join(symbols) + b"\r\n"


def long_line_map():
    """A map of lines of 100,000 bytes, each made of 127-character pieces that are symbol lines
    of their own, and the symbol file it must give."""
    map_lines, symbols = [], [b"[labels]"]
    for line in range(40):
        pieces = []
        for piece in range(787):
            label = b"L%d_%d" % (line, piece)
            pieces.append((b"%X %s" % (piece, label)).ljust(127))
            symbols.append(b"00:%04X %s" % (piece, label))
        pieces.append(b"1 Tail%d" % line)
        symbols.append(b"00:0001 Tail%d" % line)
        map_lines.append(b"".join(pieces))
    return b"\n".join(map_lines) + b"\n", b"\r\n".join(symbols) + b"\r\n"


# A symbol file of about 120 KB, beyond what a pipe holds.
BIG_MAP, BIG_SYMBOLS = numbered_map(5000)

def low_memory_inputs():
    """The small map, read in one go, and a map read in pieces on several threads."""
    threaded_map, threaded_symbols = numbered_map(200000)
    return [("small map", MAP, SYMBOLS, [M.kBanner]), ("map read in pieces", threaded_map, threaded_symbols, [M.kBanner])]


CONVERSION = shared_rows.Conversion((".map", ".sym"), MAP, SYMBOLS, [M.kBanner], BIG_MAP, BIG_SYMBOLS, [M.kBanner], M,
                                    cannot_open=M.kCannotOpenMap, cannot_create=M.kCannotCreateSymbolFile,
                                    cannot_write=M.kCannotWriteSymbolFile, cannot_read=M.kCannotReadMap,
                                    sweep_inputs=low_memory_inputs,
                                    allocation_inputs=low_memory_inputs,
                                    threaded_input=lambda: numbered_map(350000) + ([M.kBanner],))


class KestrolmEndToEnd(shared_rows.SharedRows, unittest.TestCase):
    CONVERSION = CONVERSION

    def test_table(self):
        runner.run_table(self, CASES)

    def test_out_of_memory_creates_nothing(self):
        if not runner.memory_is_measurable():
            self.skipTest(f"an address-space limit would limit {runner.why_memory_is_not_measurable()}, "
                          "not the program")
        # A map streamed through a pipe grows the list until the address space limit stops it:
        # one of plain lines, which the quick loop takes, and one of lines it leaves to the rules
        # (no eight-digit address), where memory runs out on the general path.
        for line in ("00808000 Reset", "1 A"):
            with self.subTest(line=line), tempfile.TemporaryDirectory() as directory:
                stdout, stderr, status = runner.run_program(
                    ["/dev/stdin", "game.sym"], directory, timeout=120, shell_prefix=f"yes {line} | head -c 400000000 |",
                    limits={resource.RLIMIT_AS: 128 * 1024 * 1024})
                self.assertEqual(stdout, runner.console_bytes([M.kBanner, M.kOutOfMemory]))
                self.assertEqual((stderr, status), (b"", 1))
                self.assertEqual(os.listdir(directory), [])
        # A large map file is read by several threads on Linux, each filling memory of its own:
        # the run fails the same way and creates nothing. The POSIX build reads it on one thread,
        # in less memory, so the map is made larger than the limit for that build to fail too.
        with tempfile.TemporaryDirectory() as directory:
            with open(os.path.join(directory, "big.map"), "wb") as file:
                file.write(b"00808000 Reset\n" * 6000000)
            stdout, stderr, status = runner.run_program(["big.map", "game.sym"], directory,
                                                         limits={resource.RLIMIT_AS: 64 * 1024 * 1024})
            self.assertEqual(stdout, runner.console_bytes([M.kBanner, M.kOutOfMemory]))
            self.assertEqual((stderr, status), (b"", 1))
            self.assertEqual(os.listdir(directory), ["big.map"])

    def check_large(self, map_bytes, symbols):
        with tempfile.TemporaryDirectory() as directory:
            with open(os.path.join(directory, "big.map"), "wb") as file:
                file.write(map_bytes)
            stdout, stderr, status, peak = runner.run_measured(["big.map", "big.sym"], directory)
            self.assertEqual((stdout, stderr, status), (runner.console_bytes([M.kBanner]), b"", 0))
            with open(os.path.join(directory, "big.sym"), "rb") as file:
                written = file.read()
            self.assertTrue(written == symbols, runner.describe_mismatch("big.sym", written, symbols))
            with self.subTest("peak memory"):
                if not runner.memory_is_measurable():
                    self.skipTest(f"the peak would be that of {runner.why_memory_is_not_measurable()}")
                if peak is None:
                    self.skipTest("GNU time is not installed")
                self.assertLessEqual(peak, len(symbols) + MEMORY_ALLOWANCE,
                                     f"peak memory {peak} for a symbol file of {len(symbols)} bytes")

    def test_symbol_file_written_ahead(self):
        # A map read in pieces on several threads has its symbol file written as it is read, into
        # the new file beside the path, which the path shows nothing of until the map is read: a
        # run that then fails leaves the older symbol file and nothing beside it, and says what
        # failed first, a read error before a failed write.
        file_fault_shim = runner.shim(self, "file-fault")
        read_error_shim = runner.shim(self, "read-error")
        symbols_map, symbols = numbered_map(200000)
        files = {"big.map": symbols_map, "big.sym": OLD}
        late = str(len(symbols_map) * 9 // 10)
        colon_lines = b"Section 1: 0000 bytes\n" * 250000
        cases = [
            Case("a write that fails while the map is read", ["big.map", "big.sym"],
                 [M.kBanner, M.kCannotWriteSymbolFile], 1, files=files, expect={"big.sym": UNCHANGED},
                 env={"LD_PRELOAD": file_fault_shim, "FIRST_WRITE_FAILS": "ENOSPC"}),
            Case("a write that fails, then a read error", ["big.map", "big.sym"], [M.kBanner, M.kCannotReadMap], 1,
                 files=files, expect={"big.sym": UNCHANGED},
                 env={"LD_PRELOAD": file_fault_shim + ":" + read_error_shim, "FIRST_WRITE_FAILS": "ENOSPC",
                      "READ_ERROR_OFFSET": late}),
            Case("no symbol line in a map read in pieces", ["big.map", "big.sym"], [M.kBanner, M.kNoSymbols], 1,
                 files={"big.map": colon_lines, "big.sym": OLD}, expect={"big.sym": UNCHANGED}),
            Case("the map given as the symbol file too", ["big.map", "big.map"], [M.kBanner], 0,
                 files={"big.map": symbols_map}, expect={"big.map": symbols}),
        ]
        runner.run_table(self, cases)
        # Ended from outside while the map is read (held at a read): a caught signal leaves the
        # path as it was and nothing beside it; SIGKILL the older file too, and at most the run's
        # own new file beside it.
        for number in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=signal.Signals(number).name), \
                    tempfile.TemporaryDirectory(prefix="converter-ahead-") as directory, \
                    tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
                runner.write_files(directory, files)
                process = tools.start_held(self, ["big.map", "big.sym"], directory, file_fault_shim,
                                           os.path.join(holds, "hold"), held_call="HOLD_READ")
                process.send_signal(number)
                process.communicate(timeout=tools.HOLD_SECONDS)
                self.assertEqual(process.returncode, -number, "ended by the signal")
                made = runner.snapshot(directory)
                beside = tools.beside_files(directory, "big.sym")
                self.assertEqual({name: made[name] for name in made if name not in beside}, files,
                                 "the map and the older symbol file as they were")
                self.assertLessEqual(len(beside), 0 if number == signal.SIGTERM else 1, "nothing else beside them")

    def test_map_read_in_pieces_emptied_while_read(self):
        held_runs.check_input_emptied_while_read(self, runner.shim(self, "file-fault"), CONVERSION,
                                                     source=numbered_map(200000)[0], what="a map read in pieces")

    def test_million_symbols(self):
        self.check_large(*million_symbol_map())

    def test_large_map_read_error_counts_only_before_the_end(self):
        # A large map is read by several threads at once, each its own piece. A read error near
        # its end fails the run and leaves the old symbol file; behind the end of the symbol
        # list or a Ctrl-Z it is never met, though a thread may have read there. Once on all
        # processors, once on one (where the map is read in one go).
        read_error_shim = runner.shim(self, "read-error")
        lines = 600000
        full_map, full_symbols = numbered_map(lines)
        ended_map, ended_symbols = numbered_map(lines, end_at=lines // 3, end_line=b"Symbols\n")
        cut_map, cut_symbols = numbered_map(lines, end_at=lines // 3, end_line=b"\x1a")
        bad = str(len(full_map) * 9 // 10)
        pinnings = [[]] + ([["taskset", "-c", "0"]] if shutil.which("taskset") else [])
        for pin in pinnings:
            cases = [
                Case("read error near the end", ["big.map", "big.sym"], [M.kBanner, M.kCannotReadMap], 1,
                     files={"big.map": full_map, "big.sym": OLD}, expect={"big.sym": UNCHANGED}),
                Case("read error behind the end of the list", ["big.map", "big.sym"], [M.kBanner], 0,
                     files={"big.map": ended_map}, expect={"big.sym": ended_symbols}),
                Case("read error behind a Ctrl-Z", ["big.map", "big.sym"], [M.kBanner], 0,
                     files={"big.map": cut_map}, expect={"big.sym": cut_symbols}),
                Case("no read error", ["big.map", "big.sym"], [M.kBanner], 0,
                     files={"big.map": full_map}, expect={"big.sym": full_symbols}),
            ]
            for case in cases:
                case.env = {"LD_PRELOAD": read_error_shim, "READ_ERROR_OFFSET": bad if case.name != "no read error" else "-1"}
                case.prefix = pin
                with self.subTest(case.name, pinned=bool(pin)):
                    runner.check_case(self, case)

    def test_labels_after_long_runs_of_blanks(self):
        # 100 blanks, and 90, which a first window of the loop's search would not reach either.
        for blanks in (90, 100):
            with self.subTest(blanks=blanks):
                self.check_large(*blanks_before_labels_map(5000, blanks))

    def test_lines_of_100000_bytes(self):
        self.check_large(*long_line_map())

    def test_symbol_file_larger_than_its_map(self):
        # Four-digit banks and labels of 117 characters, the longest a plain line holds: each
        # label line is longer than its map line, so the list outgrows the room the map's size
        # suggested for it, on every thread.
        self.check_large(*larger_symbol_file_map())

    def test_as_little_memory_on_all_processors_as_on_one(self):
        # Threads take more memory than one reading; where it runs out on them, the map is read
        # again in one go, so a run on all processors converts under the least address-space
        # limit a run on one converts under (but for the margin a threaded run may need more).
        if not runner.memory_is_measurable():
            self.skipTest(f"an address-space limit would limit {runner.why_memory_is_not_measurable()}, not the program")
        if runner.Settings.posix_files:
            self.skipTest("this build reads on one thread")
        if shutil.which("taskset") is None:
            self.skipTest("taskset is not installed")
        if len(os.sched_getaffinity(0)) < PROCESSORS_THAT_TELL:
            self.skipTest(f"fewer than {PROCESSORS_THAT_TELL} processors, whose threads take too little more memory to tell")
        # Enough pieces for every reading thread.
        map_bytes, _ = numbered_map(800000)
        with tempfile.TemporaryDirectory() as directory:
            runner.write_files(directory, {"big.map": map_bytes})
            args = ["big.map", "big.sym"]
            on_one = low_memory.least_converting_pages(args, directory, prefix=["taskset", "-c", "0"])
            on_all = low_memory.least_converting_pages(args, directory)
        margin = on_one + on_one * low_memory.CONVERTING_MARGIN_PERCENT // 100
        self.assertLessEqual(on_all, margin, f"{on_all} pages on all processors, {on_one} on one")

    def test_map_without_line_feeds_is_read_once(self):
        # A map with no LF in it is one line as far as the threads can tell: each helper that
        # starts inside it must stop looking for its first line at its piece's end, not read on
        # to the map's end. Counted in bytes read (the file-fault shim), not in time, and bound by
        # what holds however the threads run: every piece reads at most itself and the block
        # that holds its end, so the map is read about once, never more. (How soon the first
        # piece's end of the list stops the others depends on the machine's load; the unit test
        # ReadMapInPieces.APieceWithoutALineFeedReadsNoMoreThanItself runs the pieces last one
        # first, and bench/run times it.)
        file_fault_shim = runner.shim(self, "file-fault")
        for name, size, byte in (("a sparse map of 1 GiB", 1 << 30, None), ("256 MiB of CRs", 256 << 20, b"\r")):
            most = size + size // 8
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                with open(os.path.join(directory, "big.map"), "wb") as file:
                    if byte is None:
                        file.truncate(size)
                    else:
                        file.write(byte * size)
                count = os.path.join(directory, "read.count")
                stdout, stderr, status = runner.run_program(["big.map", "big.sym"], directory,
                                                             env={"LD_PRELOAD": file_fault_shim, "READ_COUNT": count})
                self.assertEqual((stdout, stderr, status), (runner.console_bytes([M.kBanner, M.kNoSymbols]), b"", 1))
                with open(count) as file:
                    read = int(file.read())
                self.assertLessEqual(read, most, f"{read} bytes read of a map of {size}")
                self.assertFalse(os.path.exists(os.path.join(directory, "big.sym")))


if __name__ == "__main__":
    runner.main()
