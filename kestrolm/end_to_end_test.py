#!/usr/bin/env python3
"""End-to-end cases for Kestrolm: the real program, real files, exact bytes.

    end_to_end_test.py [--crlf] [--windows] -- PROGRAM...
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import ABSENT, UNCHANGED, Case  # noqa: E402

BANNER = "Morlask map to WLA symbol file converter.\n"
USAGE = "Command syntax is: Kestrolm Infile.map Outfile.sym\n"
CANNOT_OPEN_MAP = "Unable to open rom.\n"
CANNOT_READ_MAP = "Unable to read rom.\n"
OUT_OF_MEMORY = "Unable to allocate memory.\n"
NO_SYMBOLS = "No symbols found.\n"
CANNOT_CREATE = "Unable to open file.\n"
CANNOT_WRITE = "Unable to write file.\n"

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
    Case("no arguments", [], [BANNER, USAGE], 1),
    Case("one argument", ["game.map"], [BANNER, USAGE], 1,
         files={"game.map": MAP}),
    Case("converts a map", ["game.map", "game.sym"], [BANNER], 0,
         files={"game.map": MAP}, expect={"game.sym": SYMBOLS}),
    Case("arguments after the second are ignored", ["game.map", "game.sym", "third.sym", "x"],
         [BANNER], 0, files={"game.map": MAP}, expect={"game.sym": SYMBOLS, "third.sym": ABSENT}),
    Case("LF and CR LF maps convert alike", ["game.map", "game.sym"], [BANNER], 0,
         files={"game.map": MAP.replace(b"\r\n", b"\n")}, expect={"game.sym": SYMBOLS}),
    Case("missing map", ["absent.map", "game.sym"], [BANNER, CANNOT_OPEN_MAP], 1,
         expect={"game.sym": ABSENT}),
    Case("missing map leaves the symbol file", ["absent.map", "game.sym"],
         [BANNER, CANNOT_OPEN_MAP], 1, files={"game.sym": OLD}, expect={"game.sym": UNCHANGED}),
    Case("empty map path", ["", "game.sym"], [BANNER, CANNOT_OPEN_MAP], 1,
         expect={"game.sym": ABSENT}),
    Case("map path names a directory", ["maps", "game.sym"], [BANNER, CANNOT_OPEN_MAP], 1,
         files={"maps/inner.map": MAP}, expect={"game.sym": ABSENT}),
    Case("empty map", ["game.map", "game.sym"], [BANNER, NO_SYMBOLS], 1,
         files={"game.map": b"", "game.sym": OLD}, expect={"game.sym": UNCHANGED}),
    Case("map without symbol lines", ["game.map", "game.sym"], [BANNER, NO_SYMBOLS], 1,
         files={"game.map": b"Header: x\r\n00808000 _BEG_CODE\r\n00808000\r\nSymbols\r\n1 Late\r\n"},
         expect={"game.sym": ABSENT}),
    Case("Ctrl-Z ends the map", ["game.map", "game.sym"], [BANNER], 0,
         files={"game.map": b"1 A\r\n2 B\x1a\r\n3 C\r\n"},
         expect={"game.sym": b"[labels]\r\n00:0001 A\r\n00:0002 B\r\n"}),
    Case("symbol file replaces a longer one", ["game.map", "game.sym"], [BANNER], 0,
         files={"game.map": MAP, "game.sym": OLD * 10}, expect={"game.sym": SYMBOLS}),
    Case("same path for map and symbol file", ["game.map", "game.map"], [BANNER], 0,
         files={"game.map": MAP}, expect={"game.map": SYMBOLS}),
    Case("symbol path in a missing folder", ["game.map", "missing/game.sym"],
         [BANNER, CANNOT_CREATE], 1, files={"game.map": MAP}, expect={"game.map": UNCHANGED}),
    Case("empty symbol path", ["game.map", ""], [BANNER, CANNOT_CREATE], 1,
         files={"game.map": MAP}, expect={"game.map": UNCHANGED}),
    Case("symbol path names a directory", ["game.map", "out"], [BANNER, CANNOT_CREATE], 1,
         files={"game.map": MAP, "out/keep": b"x"}, expect={"out/keep": UNCHANGED}),
    Case("paths with blanks", ["my maps/game 1.map", "my maps/game 1.sym"], [BANNER], 0,
         files={"my maps/game 1.map": MAP}, expect={"my maps/game 1.sym": SYMBOLS}),
    Case("asterisk in a path is a file name", ["g*.map", "game.sym"], [BANNER, CANNOT_OPEN_MAP], 1,
         files={"game.map": MAP}, expect={"game.sym": ABSENT}),
    Case("file named with an asterisk", ["g*.map", "g*.sym"], [BANNER], 0, posix_only=True,
         files={"g*.map": MAP, "game.map": b""}, expect={"g*.sym": SYMBOLS}),
    Case("label bytes 80-FF and punctuation kept", ["game.map", "game.sym"], [BANNER], 0,
         files={"game.map": b"10 \x80\xe9t\xe9%d\\n\r\n"},
         expect={"game.sym": b"[labels]\r\n00:0010 \x80\xe9t\xe9%d\\n\r\n"}),
    Case("full disk", ["game.map", "/dev/full"], [BANNER, CANNOT_WRITE], 1, posix_only=True,
         files={"game.map": MAP}),
    Case("read error", ["/proc/self/mem", "game.sym"], [BANNER, CANNOT_READ_MAP], 1,
         posix_only=True, expect={"game.sym": ABSENT}),
]


class KestrolmEndToEnd(unittest.TestCase):
    def test_table(self):
        harness.run_table(self, CASES)

    def test_out_of_memory_creates_nothing(self):
        if harness.Settings.windows:
            self.skipTest("needs ulimit and /dev/stdin")
        # A map streamed through a pipe grows the list until the address space limit stops it.
        import subprocess
        import tempfile
        with tempfile.TemporaryDirectory() as directory:
            command = harness.Settings.prefix + ["/dev/stdin", "game.sym"]
            script = ("ulimit -v 131072; yes 00808000 Reset | head -c 400000000 | "
                      'exec "$@"')
            completed = subprocess.run(["sh", "-c", script, "sh"] + command, cwd=directory,
                                       capture_output=True, timeout=120)
            self.assertEqual(completed.stdout, harness.console_bytes([BANNER, OUT_OF_MEMORY]))
            self.assertEqual(completed.returncode, 1)
            self.assertEqual(os.listdir(directory), [])


if __name__ == "__main__":
    harness.main()
