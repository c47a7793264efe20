#!/usr/bin/env python3
"""How the Windows programs split a raw command line into the paths they open.

wine re-quotes the arguments it is given, so each row's command line goes verbatim through the
test-only launcher (raw_command_line.exe), and the C runtime's start-up code of the program
splits it. The rows check which files each command line made the program open and create.

    command_line_test.py KESTROLM.exe VANDRISK.exe [--windows] [--emulated] [--sanitized] [--posix-files]
                         -- WINE-RUN LAUNCHER.exe
"""

import os
import sys
import unittest

import project
import runner
from messages import messages
from runner import ABSENT, Case, UNCHANGED

K, V = messages("kestrolm"), messages("vandrisk")

MAP = b"00808000 Reset\r\n"
SYMBOLS = b"[labels]\r\n80:8000 Reset\r\n"
IMAGE = bytes(range(256)) * 256 * 2          # two banks
ROM = project.rom_of(IMAGE)
V_DONE = V.kReportFormat % (len(ROM), len(ROM) // project.HALF)


def kestrolm(name, line, console, status, files, expect, skip=""):
    return Case(name, [], console, status, files=files, expect=expect, skip=skip,
                env={"RAW_APPLICATION": "Kestrolm.exe", "RAW_COMMAND_LINE": "Kestrolm.exe " + line})


def vandrisk(name, line, console, status, files, expect):
    return Case(name, [], console, status, files=files, expect=expect,
                env={"RAW_APPLICATION": "Vandrisk.exe", "RAW_COMMAND_LINE": "Vandrisk.exe " + line})


CASES = [
    kestrolm("two plain paths", "game.map game.sym", [K.kBanner], 0,
             {"game.map": MAP}, {"game.sym": SYMBOLS}),
    kestrolm("runs of blanks and tabs separate", " \t game.map\t\t  game.sym \t", [K.kBanner], 0,
             {"game.map": MAP}, {"game.sym": SYMBOLS}),
    kestrolm("quoted paths with blanks", '"my map.map" "my sym.sym"', [K.kBanner], 0,
             {"my map.map": MAP}, {"my sym.sym": SYMBOLS}),
    kestrolm("a quote inside an argument", 'my" "map.map out" "x.sym', [K.kBanner], 0,
             {"my map.map": MAP}, {"out x.sym": SYMBOLS}),
    kestrolm("an unquoted blank splits a path", "my map.map out.sym", [K.kBanner], 0,
             {"my": MAP}, {"map.map": SYMBOLS, "out.sym": ABSENT}),
    kestrolm("backslashes are ordinary", r"sub\game.map sub\\game.sym", [K.kBanner], 0,
             {"sub/game.map": MAP}, {"sub/game.sym": SYMBOLS}),
    kestrolm("a pair of backslashes before a quote gives one", r'"sub\\"game.map out.sym', [K.kBanner], 0,
             {"sub/game.map": MAP}, {"out.sym": SYMBOLS}),
    kestrolm("an odd backslash makes the quote a character", r'game.map sub\"x.sym',
             [K.kBanner, K.kCannotCreateSymbolFile], 1,
             {"game.map": MAP, "sub/keep": b""}, {"sub/x.sym": ABSENT}),
    # Windows' msvcrt.dll reads `"game.map""` as game.map" and ends the stretch, so game.sym is
    # the second argument. wine's msvcrt stays inside the stretch and sees one argument instead.
    kestrolm("two quotes in a quoted stretch give one and end it", '"game.map"" game.sym',
             [K.kBanner, K.kCannotOpenMap], 1, {"game.map": MAP}, {"game.sym": ABSENT},
             skip="under wine, whose msvcrt keeps a quoted stretch open after two double quotes"),
    kestrolm("empty quoted map path", '"" game.sym', [K.kBanner, K.kCannotOpenMap], 1,
             {"game.map": MAP}, {"game.sym": ABSENT}),
    kestrolm("empty quoted symbol path", 'game.map ""', [K.kBanner, K.kCannotCreateSymbolFile], 1,
             {"game.map": MAP}, {}),
    kestrolm("an asterisk is not expanded", "g*.map game.sym", [K.kBanner, K.kCannotOpenMap], 1,
             {"game.map": MAP}, {"game.sym": ABSENT}),
    kestrolm("a question mark is not expanded", "gam?.map game.sym", [K.kBanner, K.kCannotOpenMap], 1,
             {"game.map": MAP}, {"game.sym": ABSENT}),
    kestrolm("one argument", '"game.map"', [K.kBanner, K.kUsage], 1, {"game.map": MAP}, {}),
    kestrolm("arguments after the second ignored", 'game.map game.sym "third one" *', [K.kBanner], 0,
             {"game.map": MAP}, {"game.sym": SYMBOLS, "third one": ABSENT}),
    vandrisk("quoted image and ROM paths", '"my image.img" "my rom.sfc"', [V.kBanner, V_DONE], 0,
             {"my image.img": IMAGE}, {"my rom.sfc": ROM}),
    vandrisk("an asterisk is not expanded", "g*.img game.sfc", [V.kBanner, V.kCannotOpenImage], 1,
             {"game.img": IMAGE}, {"game.sfc": ABSENT}),
]


class RawCommandLines(unittest.TestCase):
    def test_table(self):
        programs = {}
        for path in PROGRAMS:
            with open(path, "rb") as file:
                programs[os.path.basename(path)] = file.read()
        for case in CASES:
            program = case.env["RAW_APPLICATION"]
            case.files[program] = programs[program]
            case.expect.setdefault(program, UNCHANGED)
        runner.run_table(self, CASES)


if __name__ == "__main__":
    PROGRAMS = sys.argv[1:3]
    del sys.argv[1:3]
    runner.main()
