#!/usr/bin/env python3
"""Builds the release packages of a build directory with cpack and checks what they hold.

    check_packages.py CPACK BUILD_DIR OUT_DIR VERSION linux|linux-static|posix|windows SYSTEM [DEB_ARCHITECTURE]
                      -- [LAUNCHER...]

The packages are left in OUT_DIR for the checks that follow (lint_deb.py). Every package holds
the example map and image, which the programs of the unpacked package (started by LAUNCHER:
wine for a Windows build, the emulator for another processor) must convert to the right bytes.
linux:   morlask-converters-VERSION-SYSTEM.tar.gz and morlask-converters_VERSION_ARCH.deb, each
         with both programs, their man pages gzipped, the licence, the Debian copyright file and
         changelog, and the CMake package; the .deb made for the architecture ARCH.
posix, linux-static:
         the .tar.gz alone (macOS and the BSDs; static Linux programs, which no .deb carries).
windows: morlask-converters-VERSION-SYSTEM.zip with Kestrolm.exe, Vandrisk.exe, the guide for
         Windows users (GUIDE.txt: CR LF lines, both manuals, how to run them from cmd.exe), the
         licence, the README (how a game's build uses the converters), the CMake package and the
         examples.
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

from project import example_conversions
from runner import written

import project

NAME = project.NAME
CMAKE_PACKAGE = ["share/cmake/MorlaskConverters/MorlaskConvertersConfig.cmake",
                 "share/cmake/MorlaskConverters/MorlaskConvertersConfigVersion.cmake",
                 "share/cmake/MorlaskConverters/MorlaskConvertersTargets.cmake",
                 "share/cmake/MorlaskConverters/MorlaskConvertersContents.cmake"]
# Where each kind of package keeps the example map and image.
EXAMPLES = {"unix": "share/doc/morlask-converters/examples", "windows": "examples"}
EXPECTED = {
    "unix": ["bin/Kestrolm", "bin/Vandrisk",
             "share/man/man1/Kestrolm.1.gz", "share/man/man1/Vandrisk.1.gz",
             "share/doc/morlask-converters/LICENSE", "share/doc/morlask-converters/copyright",
             "share/doc/morlask-converters/changelog.gz", "share/doc/morlask-converters/README.md"] + CMAKE_PACKAGE,
    "windows": ["bin/Kestrolm.exe", "bin/Vandrisk.exe", "GUIDE.txt", "LICENSE", "README.md"] + CMAKE_PACKAGE,
}
for form, folder in EXAMPLES.items():
    EXPECTED[form] += [f"{folder}/{name}" for name in ("game.map", "game.img", "expected-game.sym", "expected-game.sfc")]
# What only the source tree has: an installed copy's words must not send a user there.
SOURCE_TREE_ONLY = ["examples/run", "cmake --workflow", "CONTRIBUTING.md", "docs/"]
MARKDOWN_LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def unpack(package, into):
    """Unpacks `package` into the folder `into`, as a user would."""
    if package.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", package, into], check=True)
    elif package.endswith(".zip"):
        with zipfile.ZipFile(package) as archive:
            archive.extractall(into)
    else:
        with tarfile.open(package) as archive:
            archive.extractall(into)
    for root, _, names in os.walk(into):
        if os.path.basename(root) == "bin":
            for name in names:
                os.chmod(os.path.join(root, name), 0o755)


def converts_its_examples(package, into, form, launcher):
    """Whether the programs of the package, unpacked in `into`, convert its examples, run in the
    examples folder as the manuals show it, to the right bytes and console lines."""
    windows = form == "windows"
    found = [root for root, _, _ in os.walk(into) if root.endswith(os.sep + EXAMPLES[form].replace("/", os.sep))]
    if not found:
        print(f"NO EXAMPLES FOLDER: {os.path.basename(package)}")
        return False
    examples = found[0]
    top = examples[:-len(EXAMPLES[form])]
    good = True
    for program, source, target, console, expected in example_conversions():
        path = os.path.join(top, "bin", program + (".exe" if windows else ""))
        done = subprocess.run(launcher + [path, source, target], cwd=examples, capture_output=True, timeout=120)
        output = written(os.path.join(examples, target))
        wanted_console = console.replace("\n", "\r\n") if windows else console
        right = (done.returncode, done.stdout, output) == (0, wanted_console.encode(), expected)
        print(f"{'converts' if right else 'DOES NOT CONVERT'}: {os.path.basename(package)}: its example "
              f"{source} (status {done.returncode}, {len(output)} bytes written)")
        good &= right
    return good


def members_of(package):
    if package.endswith(".tar.gz"):
        with tarfile.open(package) as archive:
            return [m.name for m in archive.getmembers() if m.isfile()]
    if package.endswith(".zip"):
        with zipfile.ZipFile(package) as archive:
            return [n for n in archive.namelist() if not n.endswith("/")]
    if package.endswith(".deb"):
        listing = subprocess.run(["dpkg-deb", "--contents", package], capture_output=True,
                                 text=True, check=True).stdout
        return [line.split()[-1] for line in listing.splitlines() if not line.startswith("d")]
    raise ValueError(package)


def check_installed_words(package, into, members):
    """Whether the README and the guide of the package, unpacked in `into`, speak of the installed
    copy: every link of theirs names a file the package holds, and no command or file of the
    source tree is named; and the README shows how to compare the examples with their expected
    conversions."""
    good = True
    texts = [m for m in members if m.endswith("/README.md") or m.endswith("/GUIDE.txt") or m in ("README.md", "GUIDE.txt")]
    for member in texts:
        with open(os.path.join(into, member), encoding="utf-8") as file:
            text = file.read()
        folder = os.path.dirname(member)
        for target in MARKDOWN_LINK.findall(text):
            if "://" in target or target.startswith("#"):
                continue
            there = os.path.normpath(os.path.join(folder, target.split("#")[0]))
            held = there in members or any(m.startswith(there + "/") for m in members)
            print(f"{'holds' if held else 'LINKS TO A MISSING FILE'}: {os.path.basename(package)}: {member} -> {target}")
            good &= held
        for words in SOURCE_TREE_ONLY:
            if words in text:
                print(f"NAMES THE SOURCE TREE: {os.path.basename(package)}: {member} says {words!r}")
                good = False
        if member.endswith("README.md"):
            compares = "expected-game.sym" in text and ("cmp " in text or "fc /b" in text)
            print(f"{'shows' if compares else 'DOES NOT SHOW'}: {member}: how to compare the examples")
            good &= compares
    return good


# What a template leaves where nothing filled it in.
UNFILLED = re.compile(rb"@[A-Za-z_]+@")
# The texts a package ships, by their names' ends: everything but the programs and the examples.
TEXT_ENDINGS = (".md", ".txt", ".1.gz", ".cmake", "LICENSE", "copyright", "changelog.gz")
# The texts that tell the installed version: the README's title, the guide's, the manuals' footers.
TEXTS_THAT_NAME_THE_VERSION = ("README.md", "GUIDE.txt", ".1.gz")
# How the CMake package names the version it holds.
PACKAGE_VERSION = re.compile(r'set\(PACKAGE_VERSION "(\d[^"]*)"\)')
# CMake's own words in the package it configures, which name the template's @PACKAGE_INIT@.
CMAKE_OWN_WORDS = b"Expanded from @PACKAGE_INIT@"
CHANGELOG_VERSION = re.compile(r"^morlask-converters \(([^)]*)\)", re.MULTILINE)


def text_of_member(path):
    with open(path, "rb") as file:
        data = file.read()
    return gzip.decompress(data) if path.endswith(".gz") else data


def shipped_text_faults(into, members, version):
    """What is wrong with the texts of a package unpacked in `into`: a template's @NAME@ left in
    one, or a version named other than the package's `version` (in a package's name, a title or
    footer, the CMake package's version, the changelog's newest entry; its older entries name
    older versions as they should). Each fault a line."""
    faults = []
    for member in members:
        if not member.endswith(TEXT_ENDINGS):
            continue
        data = text_of_member(os.path.join(into, member)).replace(CMAKE_OWN_WORDS, b"")
        for unfilled in sorted(set(UNFILLED.findall(data))):
            faults.append(f"{member} holds {unfilled.decode()}, which nothing filled in")
        text = data.decode("utf-8", errors="replace")
        named = project.named_versions(text) | set(PACKAGE_VERSION.findall(text))
        if member.endswith("changelog.gz"):
            named |= set(CHANGELOG_VERSION.findall(text)[:1])
        for other in sorted(named - {version}):
            faults.append(f"{member} names version {other}, not {version}")
        if member.endswith(TEXTS_THAT_NAME_THE_VERSION) and version not in named:
            faults.append(f"{member} does not name its version, {version}")
    return faults


def check_guide(package, members):
    """Whether the .zip's guide is a Windows text of both manuals in Windows terms, and names no
    file the .zip lacks."""
    good = any(m.endswith("/README.md") for m in members)
    print(f"{'has' if good else 'LACKS'} the README that the guide and the manuals name")
    with zipfile.ZipFile(package) as archive:
        guide = archive.read(next(m for m in members if m.endswith("GUIDE.txt")))
        for text in ("README.md", "LICENSE"):
            data = archive.read(next(m for m in members if m.endswith("/" + text)))
            windows_lines = data.count(b"\n") == data.count(b"\r\n") > 0
            print(f"{'CR LF' if windows_lines else 'NOT CR LF'}: {text}'s line ends, as the guide's")
            good &= windows_lines
    for what, holds in [("CR LF line ends only", guide.count(b"\n") == guide.count(b"\r\n") > 0),
                        ("both manuals", b"Kestrolm.exe\r\n---" in guide and b"Vandrisk.exe\r\n---" in guide),
                        ("no man-page section markers", b"(1)" not in guide),
                        ("no $ prompts", b"\n$ " not in guide and b"\n       $ " not in guide),
                        ("C:\\ prompts", b"C:\\Games\\demo>Kestrolm" in guide),
                        ("where the programs are", b"bin\\Kestrolm.exe" in guide),
                        ("how to put them on PATH", b"set PATH=" in guide),
                        ("how to run them from cmd.exe", b"cmd.exe" in guide and b"if errorlevel 1" in guide),
                        ("PowerShell", b"PowerShell" in guide and b"$LASTEXITCODE" in guide),
                        ("the map lines that end the symbol list", b"blank line" in guide),
                        ("the README beside it", b"README.md" in guide),
                        ("no file the .zip lacks", b"docs/" not in guide and
                         (b"README" not in guide or any(m.endswith("/README.md") for m in members)))]:
        print(f"{'guide has' if holds else 'GUIDE LACKS'}: {what}")
        good &= holds
    return good


def main():
    at = sys.argv.index("--") if "--" in sys.argv else len(sys.argv)
    arguments, launcher = sys.argv[:at], sys.argv[at + 1:]
    cpack, build, out, version, kind, system = arguments[1:7]
    if kind == "linux":
        architecture = arguments[7]
        names = [f"{NAME}-{version}-{system}.tar.gz", f"{NAME}_{version}_{architecture}.deb"]
    elif kind in ("posix", "linux-static"):
        names = [f"{NAME}-{version}-{system}.tar.gz"]
    else:
        names = [f"{NAME}-{version}-{system}.zip"]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    subprocess.run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out],
                   check=True, stdout=subprocess.DEVNULL)
    # cpack's installs into its staging folders leave a manifest in the build that names files
    # no one installed there.
    manifest = os.path.join(build, "install_manifest.txt")
    if os.path.exists(manifest):
        os.remove(manifest)
    made = sorted(name for name in os.listdir(out) if os.path.isfile(os.path.join(out, name)))
    failed = made != sorted(names)
    print(f"packages: {', '.join(made)}" + (f"; EXPECTED {', '.join(names)}" if failed else ""))
    for name in names:
        package = os.path.join(out, name)
        if not os.path.exists(package):
            continue
        if name.endswith(".deb"):
            field = subprocess.run(["dpkg-deb", "--field", package, "Architecture"], capture_output=True,
                                   text=True, check=True).stdout.strip()
            print(f"{'for' if field == architecture else 'WRONG ARCHITECTURE'}: {name}: {field}")
            failed |= field != architecture
        members = members_of(package)
        for wanted in EXPECTED["windows" if kind == "windows" else "unix"]:
            found = any(m == wanted or m.endswith("/" + wanted) for m in members)
            print(f"{'has' if found else 'MISSING'}: {name}: {wanted}")
            failed |= not found
        if kind == "windows":
            failed |= not check_guide(package, members)
        # Unpacked once, for its words and then its examples' conversions.
        with tempfile.TemporaryDirectory(prefix="unpacked-") as into:
            unpack(package, into)
            failed |= not check_installed_words(package, into, members)
            faults = shipped_text_faults(into, members, version)
            for fault in faults:
                print(f"WRONG WORDS: {name}: {fault}")
            print(f"{'no text' if not faults else 'TEXTS'} of {name} name{'s' if faults else ''} another version "
                  "or hold an unfilled @NAME@")
            failed |= bool(faults)
            failed |= not converts_its_examples(package, into, "windows" if kind == "windows" else "unix", launcher)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
