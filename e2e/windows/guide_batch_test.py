#!/usr/bin/env python3
"""The batch example of the guide for Windows users, run exactly as GUIDE.txt writes it.

Unpacks the build's .zip, takes the batch file out of its GUIDE.txt, saves it as convert.bat in
the unpacked examples folder, beside the example map and image it names, and runs it under
wine's cmd.exe from there, as the guide says: it must make the examples' symbol file and ROM
and end with status 0; without the map, its `if errorlevel 1` branch must stop it at Kestrolm
with status 1, before Vandrisk runs.

    guide_batch_test.py PACKAGES_DIR -- WINE-RUN
"""

import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

import project
import runner
from messages import messages

# Where the guide's batch example begins, and how deep its lines are indented.
BATCH_START = "@echo off"
INDENT = "    "


def batch_example(guide):
    """The lines of the guide's batch example, as it writes them."""
    lines = guide.decode("utf-8").split("\r\n")
    start = lines.index(INDENT + BATCH_START)
    batch = []
    for line in lines[start:]:
        if not line.startswith(INDENT):
            break
        batch.append(line[len(INDENT):])
    return batch


class GuideBatchExample(unittest.TestCase):
    def test_batch_example_runs_as_written(self):
        packages = [name for name in os.listdir(PACKAGES) if name.endswith(".zip")]
        self.assertEqual(len(packages), 1, f"one .zip in {PACKAGES}")
        with tempfile.TemporaryDirectory(prefix="guide-batch-") as directory:
            with zipfile.ZipFile(os.path.join(PACKAGES, packages[0])) as archive:
                archive.extractall(directory)
            folder = os.path.join(directory, packages[0].removesuffix(".zip"))
            with open(os.path.join(folder, "GUIDE.txt"), "rb") as file:
                batch = batch_example(file.read())
            self.assertIn("if errorlevel 1 goto failed", batch)
            examples = os.path.join(folder, "examples")
            with open(os.path.join(examples, "convert.bat"), "wb") as file:
                file.write("".join(line + "\r\n" for line in batch).encode("ascii"))

            done = runner.run_started(WINE_RUN + ["cmd", "/c", "convert.bat"], cwd=examples,
                                       stdin=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 0, done.stdout)
            self.assertIn(b"Converted.", done.stdout)
            for _, _, name, _, expected in project.example_conversions():
                with open(os.path.join(examples, name), "rb") as file:
                    written = file.read()
                self.assertTrue(written == expected, runner.describe_mismatch(name, written, expected))

            for name in ("game.map", "game.sym", "game.sfc"):
                os.remove(os.path.join(examples, name))
            done = runner.run_started(WINE_RUN + ["cmd", "/c", "convert.bat"], cwd=examples,
                                       stdin=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 1, done.stdout)
            self.assertIn(messages("kestrolm").kCannotOpenMap.strip().encode(), done.stdout)
            self.assertIn(b"Conversion failed.", done.stdout)
            self.assertNotIn(messages("vandrisk").kBanner.strip().encode(), done.stdout,
                             "Vandrisk must not run after a failure")
            self.assertFalse(os.path.exists(os.path.join(examples, "game.sfc")))


if __name__ == "__main__":
    at = sys.argv.index("--")
    PACKAGES, WINE_RUN = sys.argv[1], sys.argv[at + 1:]
    del sys.argv[1:]
    unittest.main(verbosity=2)
