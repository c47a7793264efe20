#!/usr/bin/env python3
"""Builds a tiny downstream project that converts the example map and image through the
targets Morlask::Kestrolm and Morlask::Vandrisk, and checks the bytes it gets.

    check_downstream.py CMAKE CTEST BUILD_DIR SOURCE_DIR [PACKAGES_DIR]

Three times: against the converters installed from BUILD_DIR into a temporary prefix
(find_package), and with the source tree added to the project by FetchContent, where neither
GoogleTest nor Python may be needed and none of the converters' tests may be registered: once
with no build type, where the programs must come out as lean as release programs (stripped, at
most 320 KiB), and once with the project's own Debug build type, which they must keep.

Then twice more as a cross-compiled game (packaging/downstream/cross-toolchain.cmake: a Generic
system, the aarch64 cross compiler, packages confined to the target's root), by both routes, with
a cross SDK's environment exported (the target's CC, CXX and flags): the converters must be built
as host programs with this machine's compiler and convert the examples. Skipped, saying so,
where the cross compiler is not installed.

Every configure is made with -Werror=dev and must print no warning, the nested host build's
included. A converter changed after a build (its source edited under FetchContent, native and
cross; the installed programs renewed under find_package) must run its conversion again. With
MORLASK_CONVERTERS_INSTALL, a cross game must install the same files as a native one. Last, the
README's make rule, as the README writes it, converts the examples and runs a renewed program
again, also from a folder with a blank in its name; and the README's FetchContent snippet,
this checkout its repository, resolves its pin and converts the examples. Where PACKAGES_DIR holds the build's .deb and dpkg is installed, the project is built
against that package installed into a root of its own (dpkg --root), then against a package of
the next version whose programs differ installed over it: both convert again, under both
generators.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import check_program_sizes
import project
import optional_tools
import skip

def run(command, **options):
    """Runs `command`; its output is shown, and must hold no CMake warning."""
    print("+", " ".join(command), flush=True)
    done = subprocess.run(command, capture_output=True, text=True, **options)
    print(done.stdout + done.stderr, end="", flush=True)
    done.check_returncode()
    warned = "CMake Warning" in done.stdout + done.stderr
    if warned:
        print("WARNED: a CMake warning above")
    return warned


# What a cross SDK's set-up script exports for its target: its compilers and flags that only
# its compiler takes. None of it may reach the converters' host build.
TARGET_ENVIRONMENT = {"CC": "aarch64-linux-gnu-gcc", "CXX": "aarch64-linux-gnu-g++", "CFLAGS": "-mcpu=cortex-a53",
                      "CXXFLAGS": "-mcpu=cortex-a53", "CPPFLAGS": "-DTARGET_ONLY_DEFINE=1", "LDFLAGS": "-Wl,-EL"}


def modified_times(build):
    return {name: os.stat(os.path.join(build, name)).st_mtime_ns for name in ("game.sym", "game.sfc")}


def converted_again(build, before, names, why):
    """Whether each of `names` in `build` was written anew since `before` (modified_times)."""
    after = modified_times(build)
    again = all(after[name] != before[name] for name in names)
    print(f"{'converted again' if again else 'NOT CONVERTED AGAIN'}: {', '.join(names)} after {why}")
    return again


def installed_files(prefix):
    return sorted(os.path.relpath(os.path.join(root, name), prefix)
                  for root, _, names in os.walk(prefix) for name in names)


def copy_of_source(source_dir, work):
    """A copy of the converters' source tree, without its builds, to edit."""
    copy = os.path.join(work, "source")
    shutil.copytree(source_dir, copy, ignore=shutil.ignore_patterns("build", "build-*", ".git"))
    return copy


def edit_converter(source):
    """Changes Kestrolm's program, as an edit to the converters would, without changing the files
    it writes: its banner says once more that it was edited."""
    path = os.path.join(source, "kestrolm", "messages.h")
    with open(path) as file:
        text = file.read()
    edited = re.sub(r'(converter[^"]*?)\.\\n', r"\1 (edited).\\n", text, count=1)
    assert edited != text, "the banner was found"
    with open(path, "w") as file:
        file.write(edited)


def renew_program(path):
    """Installs a program of other contents at `path` whose file is a day older than the one it
    replaces, as a package of another version installed over it may be: its bytes with one more
    NUL after them (which leaves it running as before)."""
    older = os.stat(path).st_mtime - 86400
    with open(path, "ab") as file:
        file.write(b"\0")
    os.utime(path, (older, older))


def converted_nothing(build, before, why):
    """Whether neither output in `build` was written since `before` (modified_times)."""
    unchanged = modified_times(build) == before
    print(f"{'nothing' if unchanged else 'SOMETHING'} converted again after {why}")
    return unchanged


def later():
    """A moment later than anything written so far, as file times tell it."""
    time.sleep(1.1)


def check_outputs(build, expected_rom):
    failed = False
    for name, expected in (("game.sym", project.example_output("game.sym")), ("game.sfc", expected_rom)):
        with open(os.path.join(build, name), "rb") as file:
            got = file.read()
        same = got == expected
        print(f"{'same' if same else 'DIFFERENT'}: {name} ({len(got)} bytes, expected {len(expected)})")
        failed |= not same
    return failed


def converts_again_once(cmake, build, before, why, expected_rom):
    """The next build of `build` converts both examples again after `why`, to the right bytes,
    and the build after it converts nothing. Returns whether it failed."""
    failed = run([cmake, "--build", build])
    failed |= not converted_again(build, before, ["game.sym", "game.sfc"], why)
    failed |= check_outputs(build, expected_rom)
    after = modified_times(build)
    failed |= run([cmake, "--build", build])
    failed |= not converted_nothing(build, after, f"the build after {why}")
    return failed


# The generators a game's build may use; Ninja where it is installed.
GENERATORS = ["Unix Makefiles"] + (["Ninja"] if shutil.which("ninja") else [])


def check_contents_decide(cmake, downstream, build, generator, prefix, inputs, expected_rom):
    """The downstream project against the installed converters, with `generator`: it converts;
    a build with nothing changed, and one after the programs' files were only touched, convert
    nothing; programs of other contents installed over them, their files older (as a package of
    another version installs them), convert both again, and the build after that nothing; so do
    the programs of a new folder, taken as the README says (-U MorlaskConverters_DIR). Returns
    whether it failed."""
    failed = run([cmake, "-Werror=dev", "-G", generator, "-S", downstream, "-B", build,
                  f"-DCMAKE_PREFIX_PATH={prefix}"] + inputs)
    failed |= run([cmake, "--build", build])
    failed |= check_outputs(build, expected_rom)
    before = modified_times(build)
    later()
    failed |= run([cmake, "--build", build])
    failed |= not converted_nothing(build, before, f"a build with nothing changed ({generator})")
    programs = [os.path.join(prefix, "bin", program) for program in ("Kestrolm", "Vandrisk")]
    for program in programs:
        os.utime(program)
    failed |= run([cmake, "--build", build])
    failed |= not converted_nothing(build, before, f"the programs' files were touched ({generator})")
    for program in programs:
        renew_program(program)
    failed |= converts_again_once(cmake, build, before,
                                  f"older programs of other contents were installed ({generator})", expected_rom)
    # A new .tar.gz folder, its programs of other contents again, taken as the README says.
    newer = prefix + "-" + generator.split()[0].lower()
    shutil.copytree(prefix, newer, symlinks=True)
    for program in ("Kestrolm", "Vandrisk"):
        renew_program(os.path.join(newer, "bin", program))
    before = modified_times(build)
    failed |= run([cmake, "-Werror=dev", "-U", "MorlaskConverters_DIR", f"-DCMAKE_PREFIX_PATH={newer}", build])
    failed |= converts_again_once(cmake, build, before, f"a new folder's programs ({generator})", expected_rom)
    return failed


def next_version_of(deb, work):
    """The package `deb` as its next version would be: its programs of other contents (a NUL
    more), their files older, and the version 1 more in its last place."""
    unpacked = os.path.join(work, "next-version")
    subprocess.run(["dpkg-deb", "-R", deb, unpacked], check=True)
    for program in ("Kestrolm", "Vandrisk"):
        renew_program(os.path.join(unpacked, "usr", "bin", program))
    control = os.path.join(unpacked, "DEBIAN", "control")
    with open(control) as file:
        text = file.read()
    version = re.search(r"^Version: (\S+)$", text, re.MULTILINE).group(1)
    major, minor, last = version.split(".")
    with open(control, "w") as file:
        file.write(text.replace(f"Version: {version}", f"Version: {major}.{minor}.{int(last) + 1}"))
    sums = os.path.join(unpacked, "DEBIAN", "md5sums")
    if os.path.exists(sums):
        listing = subprocess.run(["md5sum"] + [os.path.relpath(os.path.join(root, name), unpacked)
                                               for root, _, names in os.walk(os.path.join(unpacked, "usr"))
                                               for name in names], cwd=unpacked, capture_output=True, text=True,
                                 check=True).stdout
        with open(sums, "w") as file:
            file.write(listing)
    built = os.path.join(work, "next-version.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", unpacked, built], check=True, stdout=subprocess.DEVNULL)
    return built


def check_deb_installed_over(cmake, downstream, packages, inputs, expected_rom, work):
    """The downstream project against the .deb in `packages` installed into a root of its own,
    then against the next version's package installed over it. Returns whether it failed."""
    debs = [os.path.join(packages, name) for name in os.listdir(packages)] if os.path.isdir(packages) else []
    debs = [deb for deb in debs if deb.endswith(".deb")]
    if len(debs) != 1 or shutil.which("dpkg") is None:
        print("no .deb of this build, or no dpkg: the package installed over another is not tried here")
        return False
    failed = False
    newer = next_version_of(debs[0], work)
    for generator in GENERATORS:
        root = os.path.join(work, "deb-root-" + generator.split()[0])
        for folder in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(root, "var", "lib", "dpkg", folder))
        open(os.path.join(root, "var", "lib", "dpkg", "status"), "w").close()
        install = ["dpkg", f"--root={root}", "--force-depends", "--force-not-root", "-i"]
        subprocess.run(install + [debs[0]], check=True, stdout=subprocess.DEVNULL)
        build = os.path.join(work, "deb-" + generator.split()[0])
        failed |= run([cmake, "-Werror=dev", "-G", generator, "-S", downstream, "-B", build,
                       f"-DCMAKE_PREFIX_PATH={os.path.join(root, 'usr')}"] + inputs)
        failed |= run([cmake, "--build", build])
        failed |= check_outputs(build, expected_rom)
        before = modified_times(build)
        later()
        subprocess.run(install + [newer], check=True, stdout=subprocess.DEVNULL)
        failed |= converts_again_once(cmake, build, before,
                                      f"the next version's .deb was installed over it ({generator})", expected_rom)
    return failed


FETCHED_ROUTE = re.compile(r"^if\(MORLASK_CONVERTERS_SOURCE\)\n.*?^endif\(\)\n", re.MULTILINE | re.DOTALL)
README_FETCH = re.compile(r"```cmake\n(include\(FetchContent\)\n.*?)```", re.DOTALL)


def check_readme_pin(cmake, source_dir, inputs, expected_rom, work):
    """The README's FetchContent snippet, as it stands, with this checkout as the repository:
    its GIT_TAG must name a commit the repository holds, whose converters build and convert the
    examples in the downstream project. Skipped, saying why, where the tree is no git checkout
    of its whole history. Returns whether it failed."""
    facts = subprocess.run(["git", "-C", source_dir, "rev-parse", "--show-toplevel", "--is-shallow-repository"],
                           capture_output=True, text=True).stdout.split()
    if len(facts) != 2 or os.path.realpath(facts[0]) != os.path.realpath(source_dir) or facts[1] != "false":
        skip.skipped("the README's FetchContent pin: needs a git checkout with its whole history")
        return False
    with open(os.path.join(source_dir, "README.md")) as file:
        snippet = README_FETCH.search(file.read()).group(1)
    snippet = snippet.replace("<the converters' repository>", source_dir)
    pinned = re.search(r"GIT_TAG (\S+)\)", snippet).group(1)
    with open(os.path.join(source_dir, "packaging", "downstream", "CMakeLists.txt")) as file:
        game = FETCHED_ROUTE.sub(lambda found: snippet, file.read(), count=1)
    project_folder = os.path.join(work, "pinned-game")
    os.mkdir(project_folder)
    with open(os.path.join(project_folder, "CMakeLists.txt"), "w") as file:
        file.write(game)
    build = os.path.join(work, "pinned-build")
    configured = subprocess.run([cmake, "-S", project_folder, "-B", build, "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                                 "--no-warn-unused-cli"] + inputs, capture_output=True, text=True)
    print(f"{'resolves' if configured.returncode == 0 else 'DOES NOT RESOLVE'}: the README's pin {pinned}")
    if configured.returncode != 0:
        print(configured.stdout[-2000:] + configured.stderr[-2000:])
        return True
    failed = run([cmake, "--build", build, "--parallel", "4"])
    print("the README's FetchContent snippet, this checkout its repository:")
    return failed | check_outputs(build, expected_rom)


def main():
    cmake, ctest, build_dir, source_dir = sys.argv[1:5]
    packages = sys.argv[5] if len(sys.argv) > 5 else ""
    downstream = os.path.join(source_dir, "packaging", "downstream")
    examples = os.path.join(source_dir, "examples")
    expected_rom = project.example_output("game.sfc")
    inputs = [f"-DGAME_MAP={os.path.join(examples, 'game.map')}",
              f"-DGAME_IMAGE={os.path.join(examples, 'game.img')}"]
    failed = False
    with tempfile.TemporaryDirectory(prefix="converter-downstream-") as work:
        prefix = os.path.join(work, "prefix")
        install_into(cmake, build_dir, prefix)
        for generator in GENERATORS:
            failed |= check_contents_decide(cmake, downstream, os.path.join(work, "installed-" + generator.split()[0]),
                                            generator, prefix, inputs, expected_rom)
        source_copy = copy_of_source(source_dir, work)

        for build_type in ("", "Debug"):
            fetched = os.path.join(work, "fetched-" + (build_type or "none"))
            # --no-warn-unused-cli: the two settings that keep GoogleTest and Python out go
            # unused when nothing asks for them, which is what is checked here.
            # The first from a copy of the source, to be edited, whose install is the native list.
            source = source_copy if not build_type else source_dir
            failed |= run([cmake, "-Werror=dev", "--no-warn-unused-cli", "-S", downstream, "-B", fetched,
                           f"-DMORLASK_CONVERTERS_SOURCE={source}", f"-DCMAKE_BUILD_TYPE={build_type}",
                           "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON",
                           "-DMORLASK_CONVERTERS_INSTALL=ON"] + inputs)
            failed |= run([cmake, "--build", fetched, "--parallel", "4"])
            failed |= check_outputs(fetched, expected_rom)
            tests = subprocess.run([ctest, "-N"], cwd=fetched, capture_output=True, text=True).stdout
            registered = "Total Tests: 0" in tests
            print(f"{'none' if registered else 'SOME'} of the converters' tests registered in the project that adds them")
            failed |= not registered
            failed |= not programs_built_as(fetched, build_type)
        native_files = installed_files_of(cmake, os.path.join(work, "fetched-none"), os.path.join(work, "native-install"))
        before = modified_times(os.path.join(work, "fetched-none"))
        later()
        edit_converter(source_copy)
        failed |= run([cmake, "--build", os.path.join(work, "fetched-none"), "--parallel", "4"])
        failed |= not converted_again(os.path.join(work, "fetched-none"), before, ["game.sym"], "Kestrolm's source was edited")

        toolchain = os.path.join(downstream, "cross-toolchain.cmake")
        why = optional_tools.why_missing("aarch64-gcc")
        if why:
            skip.skipped(why)
        else:
            target = dict(os.environ, **TARGET_ENVIRONMENT)
            for route, settings in (("installed", [f"-DCMAKE_PREFIX_PATH={prefix}"]),
                                    ("fetched", [f"-DMORLASK_CONVERTERS_SOURCE={source_copy}",
                                                 "-DMORLASK_CONVERTERS_INSTALL=ON"])):
                cross = os.path.join(work, "cross-" + route)
                failed |= run([cmake, "-Werror=dev", "--no-warn-unused-cli", "-S", downstream, "-B", cross,
                               f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                               "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"] + settings + inputs, env=target)
                failed |= run([cmake, "--build", cross, "--parallel", "4"], env=target)
                print(f"a cross-compiled game, the converters {route}, the target's environment exported:")
                failed |= check_outputs(cross, expected_rom)
            cross = os.path.join(work, "cross-fetched")
            cross_files = installed_files_of(cmake, cross, os.path.join(work, "cross-install"))
            same = cross_files == native_files
            print(f"{'same' if same else 'DIFFERENT'}: the files a cross game installs ({len(cross_files)}) "
                  f"and a native one ({len(native_files)})")
            if not same:
                print("  only cross:", sorted(set(cross_files) - set(native_files)))
                print("  only native:", sorted(set(native_files) - set(cross_files)))
            failed |= not same or not native_files
            before = modified_times(cross)
            later()
            edit_converter(source_copy)
            failed |= run([cmake, "--build", cross, "--parallel", "4"], env=target)
            failed |= not converted_again(cross, before, ["game.sym"], "Kestrolm's source was edited, cross-compiled")
        failed |= check_make_rule(source_dir, examples, prefix, expected_rom, work)
        failed |= check_readme_pin(cmake, source_dir, inputs, expected_rom, work)
        failed |= check_deb_installed_over(cmake, downstream, packages, inputs, expected_rom, work)
    return 1 if failed else 0


def install_into(cmake, build, prefix):
    """Installs the build `build` into `prefix`, a folder of this test's: the install manifest
    that cmake leaves in the build, which would name that folder once it is gone, goes."""
    subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    os.remove(os.path.join(build, "install_manifest.txt"))


def installed_files_of(cmake, build, prefix):
    """What installing the build `build` into `prefix` installs, relative to `prefix`."""
    install_into(cmake, build, prefix)
    return installed_files(prefix)


def check_make_rule(source_dir, examples, prefix, expected_rom, work):
    """The README's make rule converts the examples with the installed programs, does nothing
    more when nothing changed, and converts again once a program is installed anew. Returns
    whether it failed."""
    if not shutil.which("make"):
        skip.skipped("the README's make rule: needs make")
        return False
    with open(os.path.join(source_dir, "README.md")) as file:
        rule = re.search(r"```make\n(.*?)```", file.read(), re.DOTALL).group(1)
    folder = os.path.join(work, "make")
    os.mkdir(folder)
    with open(os.path.join(folder, "Makefile"), "w") as file:
        file.write(rule)
    for name in ("game.map", "game.img"):
        shutil.copy(os.path.join(examples, name), folder)
    programs = [f"KESTROLM={os.path.join(prefix, 'bin', 'Kestrolm')}", f"VANDRISK={os.path.join(prefix, 'bin', 'Vandrisk')}"]
    failed = run(["make", "-C", folder] + programs)
    print("the README's make rule:")
    failed |= check_outputs(folder, expected_rom)
    before = modified_times(folder)
    later()
    failed |= run(["make", "-C", folder] + programs)
    failed |= not converted_nothing(folder, before, "make with nothing changed")
    kestrolm = os.path.join(prefix, "bin", "Kestrolm")
    os.utime(kestrolm)
    failed |= run(["make", "-C", folder] + programs)
    failed |= not converted_nothing(folder, before, "Kestrolm's file was touched, under make")
    renew_program(kestrolm)
    failed |= run(["make", "-C", folder] + programs)
    failed |= not converted_again(folder, before, ["game.sym"], "an older Kestrolm of other contents, under make")
    failed |= check_outputs(folder, expected_rom)
    missing = subprocess.run(["make", "-C", folder, "KESTROLM=" + os.path.join(prefix, "bin", "Absent")],
                             capture_output=True, text=True)
    says = missing.returncode != 0 and "Absent not found" in missing.stderr
    print(f"{'stops, saying so' if says else 'DOES NOT SAY SO'}: make with a program that is not there")
    failed |= not says
    # The converters in a folder with a blank in its name, given as paths and found on PATH.
    blank = os.path.join(work, "my tools")
    shutil.copytree(os.path.join(prefix, "bin"), os.path.join(blank, "bin"))
    given = [f"KESTROLM={os.path.join(blank, 'bin', 'Kestrolm')}", f"VANDRISK={os.path.join(blank, 'bin', 'Vandrisk')}"]
    on_path = dict(os.environ, PATH=os.path.join(blank, "bin") + os.pathsep + os.environ.get("PATH", ""))
    for how, arguments, environment in (("given as paths", given, None), ("on PATH", [], on_path)):
        for name in os.listdir(folder):
            if name not in ("Makefile", "game.map", "game.img"):
                os.remove(os.path.join(folder, name))
        failed |= run(["make", "-C", folder] + arguments, env=environment)
        print(f"the README's make rule, the converters in a folder with a blank, {how}:")
        failed |= check_outputs(folder, expected_rom)
    return failed


def programs_built_as(build, build_type):
    """Whether the programs FetchContent built are lean release programs (no build type) or
    kept the project's Debug build type (symbols left in)."""
    programs = [os.path.join(root, name) for root, _, names in os.walk(build)
                for name in names if name in ("Kestrolm", "Vandrisk")]
    good = len(programs) == 2
    for program in programs:
        with open(program, "rb") as file:
            data = file.read()
        size, stripped = len(data), not project.has_symbol_table(data)
        lean = stripped and size <= check_program_sizes.LIMIT
        wanted = lean if not build_type else not stripped
        print(f"{'as wanted' if wanted else 'NOT AS WANTED'}: {os.path.basename(program)} with build type "
              f"'{build_type}': {size} bytes, {'stripped' if stripped else 'with symbols'}")
        good &= wanted
    return good


if __name__ == "__main__":
    sys.exit(main())
