"""What the release scripts and the tests know of the project, each read or written once:

    import project
    project.version()      # the version, from the top-level CMakeLists.txt's project()
    project.changelog_entries(), project.release_date()
                           # every version and its date, from the Debian changelog
    project.texts_naming_another_version()
                           # the texts of the tree that name the version, where they name another
    project.readme_pin(top)  # the commit and version of the release the README's FetchContent pins
    project.release_module(top)
                           # packaging/release of a tree, loaded as a module (its release_files)
    project.NAME           # "morlask-converters", the base name of every release file
    project.has_symbol_table(data), project.is_static(data), project.elf_...(data)
                           # what a program's ELF or PE headers say, read here, with no tool
    project.BANK, project.HALF, project.rom_of(image)
                           # the bank image's rule: its banks, and the ROM of their upper halves
    project.example_conversions(), project.example_output(name)
                           # the example map and image, and their conversions kept beside them

The version is written in the top-level project() and, with its date, in the changelog's newest
entry (packaging/new-version writes both); everything that names it reads it here.
"""

import importlib.machinery
import importlib.util
import os
import re
import struct
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "morlask-converters"


def version(top=TOP):
    """The project's version, as the top-level CMakeLists.txt of the tree at `top` gives it."""
    with open(os.path.join(top, "CMakeLists.txt")) as file:
        return re.search(r"project\(MorlaskConverters VERSION (\S+)", file.read()).group(1)


# The Debian changelog, newest version first, is the record of every version and its date; the
# build fills in the maintainer.
CHANGELOG = "packaging/debian/changelog.in"
CHANGELOG_ENTRY = re.compile(r"^morlask-converters \((\S+)\) .*?^ -- .*?  (.+)$", re.MULTILINE | re.DOTALL)


def changelog_entries(top=TOP):
    """Each version of the changelog, newest first, with its date as the changelog writes it
    (RFC 2822)."""
    with open(os.path.join(top, CHANGELOG)) as file:
        return [(found.group(1), found.group(2).strip()) for found in CHANGELOG_ENTRY.finditer(file.read())]


def release_date(top=TOP):
    """The date of the newest version, YYYY-MM-DD, as the man pages give it."""
    import email.utils
    return email.utils.parsedate_to_datetime(changelog_entries(top)[0][1]).strftime("%Y-%m-%d")


# How the texts that follow the version name it: in a package's name, in a release's tag and
# in a title or footer. A text may name an older version only where it says so (the changelog's
# older entries).
NAMED_VERSION = re.compile(r"(?:morlask-converters[-_]|Morlask converters |tag\s+\(`v)(\d+\.\d+\.\d+)")


def named_versions(text):
    """The versions `text` names as a package, a tag or the converters' title does."""
    return set(NAMED_VERSION.findall(text))


# CONTRIBUTING.md's example of making a version names the version after this one (the next minor
# one), which docs/render writes there: the example stays one that can be run as it stands, and
# names no version of the past.
VERSION_EXAMPLE = re.compile(r'(packaging/new-version |git commit -am "Version )(\d+\.\d+\.\d+)')


def next_version(current):
    """The version CONTRIBUTING.md's example makes after `current`: its next minor version."""
    major, minor, _ = (int(part) for part in current.split("."))
    return f"{major}.{minor + 1}.0"


def version_example(text):
    """The version that the example of making a version in `text` (CONTRIBUTING.md) makes."""
    found = VERSION_EXAMPLE.search(text)
    return found.group(2) if found else None


# The README's FetchContent pin: the commit a release was made from, by its hash, and the
# release's version in the comment beside it.
README_PIN = re.compile(r"GIT_TAG ([0-9a-f]{40})\)\s+# release (\d+\.\d+\.\d+)")


def readme_pin(top=TOP):
    """The commit and the version of the release the README's FetchContent pins, or (None, None)."""
    with open(os.path.join(top, "README.md"), encoding="utf-8") as file:
        found = README_PIN.search(file.read())
    return (found.group(1), found.group(2)) if found else (None, None)


# The texts of the tree that name the version, each rendered from it by docs/render.
TEXTS_NAMING_THE_VERSION = ["README.md", "kestrolm/Kestrolm.1", "vandrisk/Vandrisk.1", "packaging/GUIDE.rendered.txt"]


def texts_naming_another_version(top=TOP):
    """What of the tree at `top` names another version than its project's, each (path, the
    versions it names): a text not rendered anew since the version changed, or a changelog
    without an entry for it."""
    current = version(top)
    stale = []
    for path in TEXTS_NAMING_THE_VERSION:
        with open(os.path.join(top, path), encoding="utf-8") as file:
            named = named_versions(file.read())
        if named - {current}:
            stale.append((path, sorted(named)))
    newest = changelog_entries(top)[0][0]
    if newest != current:
        stale.append((CHANGELOG, [newest]))
    return stale


def release_module(top):
    """packaging/release of the tree at `top`, loaded as a module."""
    path = os.path.join(top, "packaging", "release")
    loader = importlib.machinery.SourceFileLoader("release", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("release", loader))
    # Its own tree's project module, not this one's.
    saved = sys.modules.pop("project", None)
    sys.path.insert(0, os.path.dirname(path))
    try:
        loader.exec_module(module)
    finally:
        sys.path.remove(os.path.dirname(path))
        sys.modules["project"] = saved
    return module


# What a program's headers say: ELF (32- or 64-bit, of either byte order) and PE (PE32 and
# PE32+), read here so that no tool of any of the platforms is needed.
SHT_SYMTAB = 2
PT_DYNAMIC = 2
PT_INTERP = 3
DT_NULL = 0
DT_NEEDED = 1
ET_DYN = 3


def elf_layout(data):
    """The byte order, the struct letter of an address and the class of an ELF file (32 or 64)."""
    if data[:4] != b"\x7fELF" or data[4] not in (1, 2) or data[5] not in (1, 2):
        raise ValueError("not a 32- or 64-bit ELF file of either byte order")
    return {1: "<", 2: ">"}[data[5]], {1: "I", 2: "Q"}[data[4]], 32 * data[4]


def elf_has_symbol_table(data):
    """Whether an ELF file of either class (32- or 64-bit) and either byte order has a section
    of symbols."""
    order, address, bits = elf_layout(data)
    # Where e_shoff and then e_shentsize and e_shnum are.
    table_at, sizes_at = (0x28, 0x3A) if bits == 64 else (0x20, 0x2E)
    section_offset, = struct.unpack_from(order + address, data, table_at)
    entry_size, count = struct.unpack_from(order + "HH", data, sizes_at)
    return any(struct.unpack_from(order + "I", data, section_offset + i * entry_size + 4)[0] == SHT_SYMTAB
               for i in range(count))


def elf_file_type(data):
    order, _, _ = elf_layout(data)
    return struct.unpack_from(order + "H", data, 0x10)[0]


def elf_segments(data):
    """(type, file offset, file size) of every program header."""
    order, _, bits = elf_layout(data)
    if bits == 64:
        table, = struct.unpack_from(order + "Q", data, 0x20)
        entry_size, count = struct.unpack_from(order + "HH", data, 0x36)
        layout, fields = order + "IIQQQQ", (0, 2, 5)     # type, flags, offset, vaddr, paddr, filesz
    else:
        table, = struct.unpack_from(order + "I", data, 0x1C)
        entry_size, count = struct.unpack_from(order + "HH", data, 0x2A)
        layout, fields = order + "IIIIII", (0, 1, 4)     # type, offset, vaddr, paddr, filesz, memsz
    for i in range(count):
        values = struct.unpack_from(layout, data, table + i * entry_size)
        yield tuple(values[field] for field in fields)


def elf_needed_count(data):
    """How many shared libraries (DT_NEEDED) an ELF file's dynamic section names."""
    order, address, _ = elf_layout(data)
    entry = struct.calcsize(order + address * 2)
    needed = 0
    for kind, offset, size in elf_segments(data):
        if kind != PT_DYNAMIC:
            continue
        for at in range(offset, offset + size, entry):
            tag, _ = struct.unpack_from(order + address * 2, data, at)
            if tag == DT_NULL:
                break
            needed += tag == DT_NEEDED
    return needed


def elf_has_interpreter(data):
    return any(kind == PT_INTERP for kind, _, _ in elf_segments(data))


def is_static(data):
    """Whether a program is a static Linux program: ELF with no program interpreter."""
    return data[:4] == b"\x7fELF" and not elf_has_interpreter(data)


def pe_has_symbol_table(data):
    """Whether a PE32 or PE32+ file has COFF symbols: their place is in the COFF header, which
    the two share."""
    header, = struct.unpack_from("<I", data, 0x3C)
    if data[header:header + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    symbol_table, symbols = struct.unpack_from("<II", data, header + 4 + 8)
    return symbol_table != 0 or symbols != 0


def has_symbol_table(data):
    """Whether a program, ELF or PE, has its symbols."""
    if data[:4] == b"\x7fELF":
        return elf_has_symbol_table(data)
    if data[:2] == b"MZ":
        return pe_has_symbol_table(data)
    raise ValueError("neither ELF nor PE")


# A bank image is whole banks of 64 KiB, the ROM contents in the upper half of each.
BANK = 65536
HALF = 32768


def rom_of(image):
    """The ROM of the bank image `image` by its rule: byte j is image byte (j // 32768) * 65536 +
    32768 + j % 32768, or 0 past the image."""
    banks = -(-len(image) // BANK)
    rom = bytearray(banks * HALF)
    for bank in range(banks):
        upper = image[bank * BANK + HALF:(bank + 1) * BANK]
        rom[bank * HALF:bank * HALF + len(upper)] = upper
    return bytes(rom)


# The example map and image, and the conversions of them committed beside them.
EXAMPLES = os.path.join(TOP, "examples")


def example_output(name):
    """The committed bytes of examples/`name` (game.sym, game.sfc)."""
    with open(os.path.join(EXAMPLES, name), "rb") as file:
        return file.read()


def example_conversions():
    """What converting the example map and image must give, one run a program: (program, input,
    output, console lines, the output's bytes, as committed in examples/)."""
    from messages import messages  # e2e/messages.py, which reads each program's messages.h
    kestrolm, vandrisk = messages("kestrolm"), messages("vandrisk")
    rom = example_output("game.sfc")
    report = vandrisk.kReportFormat % (len(rom), len(rom) // HALF)
    return [("Kestrolm", "game.map", "game.sym", kestrolm.kBanner, example_output("game.sym")),
            ("Vandrisk", "game.img", "game.sfc", vandrisk.kBanner + report, rom)]
