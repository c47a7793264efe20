#!/usr/bin/env python3
"""Fails unless the Linux programs of a release run on any Linux: static PIE, in an empty root.

    check_static_programs.py RELEASE_DIR SOURCE_DIR

For each Linux .tar.gz of the release in RELEASE_DIR (made by make_test_release.py), both
programs must be position-independent (ELF type DYN) with no program interpreter and no shared
library named, stripped and at most 1 MiB. Then they must convert the example map and image of
SOURCE_DIR/examples to the right bytes in an empty root file system: a chroot holding only the
programs and their inputs, and pass their end-to-end tables (refused writes, the console as
output, low memory among them), as the programs they are. amd64 runs natively; arm64 runs under qemu-user with no sysroot, the
static emulator (Debian's qemu-user-static) put into the root beside them. As root the chroot is
made directly, as another user in a user namespace (unshare); where neither is allowed, that part
is skipped, saying why. Exits with status 77 (skipped) when there is no release to check.
"""

import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

import check_program_sizes
import optional_tools
import skip
from project import example_conversions
from runner import written

import project

NAME = project.NAME
PROGRAMS = ["Kestrolm", "Vandrisk"]
# The emulator that runs each processor's programs inside the root, or None for this machine's.
EMULATORS = {"amd64": None, "arm64": optional_tools.TOOLS["qemu-user-static"][0][0]}


def check_linking(name, data):
    """The facts of a static PIE program, each printed; whether all hold."""
    facts = [("position-independent (ELF type DYN)", project.elf_file_type(data) == project.ET_DYN),
             ("no program interpreter", not project.elf_has_interpreter(data)),
             ("no shared library needed", project.elf_needed_count(data) == 0),
             ("stripped", not project.has_symbol_table(data)),
             (f"at most {check_program_sizes.STATIC_LIMIT // 1024} KiB", len(data) <= check_program_sizes.STATIC_LIMIT)]
    for what, holds in facts:
        print(f"{'is' if holds else 'IS NOT'}: {name}: {what}")
    return all(holds for _, holds in facts)


def chroot_prefix():
    """How to enter a chroot here, or (None, why not)."""
    if os.geteuid() == 0:
        return ["chroot"], ""
    if shutil.which("unshare"):
        probe = subprocess.run(["unshare", "--user", "--map-root-user", "chroot", "/", "true"], capture_output=True, text=True)
        if probe.returncode == 0:
            return ["unshare", "--user", "--map-root-user", "chroot"], ""
        return None, f"chroot is not allowed here: {probe.stderr.strip()}"
    return None, "chroot is not allowed here: not root, and no unshare for a user namespace"


def convert_in_empty_root(architecture, programs, examples, enter):
    """Converts the example map and image with `programs` (name -> bytes) in a root holding only
    them and the inputs; whether every byte and console line came out right."""
    emulator = EMULATORS[architecture]
    with tempfile.TemporaryDirectory(prefix=f"empty-root-{architecture}-") as root:
        for name, data in programs.items():
            with open(os.path.join(root, name), "wb") as file:
                file.write(data)
            os.chmod(os.path.join(root, name), 0o755)
        for name in ("game.map", "game.img"):
            shutil.copyfile(os.path.join(examples, name), os.path.join(root, name))
        start = []
        if emulator:
            why = optional_tools.why_missing("qemu-user-static")
            if why:
                skip.skipped(f"{architecture} in an empty root: {why}")
                return True
            found = shutil.which(emulator)
            shutil.copyfile(found, os.path.join(root, "emulator"))
            os.chmod(os.path.join(root, "emulator"), 0o755)
            start = ["/emulator"]
        print(f"{architecture}: the root holds {', '.join(sorted(os.listdir(root)))}")
        good = True
        for program, source, target, console, expected in example_conversions():
            done = subprocess.run(enter + [root] + start + ["/" + program, "/" + source, "/" + target],
                                  capture_output=True, timeout=120)
            output = written(os.path.join(root, target))
            right = (done.returncode, done.stdout, done.stderr, output) == (0, console.encode(), b"", expected)
            print(f"{'converts' if right else 'DOES NOT CONVERT'}: {architecture} {program} in an empty root "
                  f"(status {done.returncode}, {len(output)} bytes written{', ' + done.stderr.decode(errors='replace').strip() if done.stderr else ''})")
            good &= right
        return good


def pass_end_to_end_tables(architecture, programs, source):
    """Whether the static programs pass their programs' end-to-end tables, run natively or under
    the static emulator (whose runs the tables are told of)."""
    emulator = EMULATORS[architecture]
    options, start = [], []
    if emulator:
        why = optional_tools.why_missing("qemu-user-static")
        if why:
            skip.skipped(f"{architecture} end-to-end tables: {why}")
            return True
        found = shutil.which(emulator)
        options, start = ["--emulated"], [found]
    good = True
    with tempfile.TemporaryDirectory(prefix=f"static-{architecture}-") as folder:
        for name, data in programs.items():
            path = os.path.join(folder, name)
            with open(path, "wb") as file:
                file.write(data)
            os.chmod(path, 0o755)
            table = os.path.join(source, name.lower(), "end_to_end_test.py")
            done = subprocess.run([sys.executable, table] + options + ["--"] + start + [path],
                                  capture_output=True, text=True, timeout=1200)
            print(f"{'passes' if done.returncode == 0 else 'FAILS'}: {architecture} {name}: its end-to-end tables")
            if done.returncode != 0:
                print(done.stderr[-6000:])
            good &= done.returncode == 0
    return good


def main():
    release, source = (os.path.abspath(path) for path in sys.argv[1:3])
    packages = sorted(name for name in os.listdir(release) if name.startswith(NAME) and "-linux-" in name) \
        if os.path.isdir(release) else []
    if not packages:
        return skip.skipped(f"no release in {release} (its making was skipped, and said why)")
    enter, why = chroot_prefix()
    results = []
    for package in packages:
        architecture = package.rsplit("-", 1)[1].removesuffix(".tar.gz")
        programs = {}
        with tarfile.open(os.path.join(release, package)) as archive:
            for member in archive.getmembers():
                if member.isfile() and member.name.split("/")[-2:-1] == ["bin"] and member.name.split("/")[-1] in PROGRAMS:
                    programs[member.name.split("/")[-1]] = archive.extractfile(member).read()
        results.append(sorted(programs) == PROGRAMS)
        print(f"{'has' if results[-1] else 'LACKS'}: {package}: bin/{' and bin/'.join(PROGRAMS)}")
        for name, data in sorted(programs.items()):
            results.append(check_linking(f"{architecture} {name}", data))
        if enter is None:
            skip.skipped(f"{architecture} in an empty root: {why}")
        else:
            results.append(convert_in_empty_root(architecture, programs, os.path.join(source, "examples"), enter))
        results.append(pass_end_to_end_tables(architecture, programs, source))
    return skip.summary(results.count(True), results.count(False))


if __name__ == "__main__":
    sys.exit(main())
