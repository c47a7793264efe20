"""The tools that the tests use where they are installed and skip without, and the one line each
absence is said in.

    import optional_tools
    why = optional_tools.why_missing("pandoc")        # "" where pandoc is installed
    why = optional_tools.why_preset_cannot_configure("posix")

Every test that skips for want of one of these asks here, so that the test
`release.missing_tools_skip` can hide each tool from the very check that decides (a `which` that does
not find it, or, for libc++, a compiler that cannot see it) and show the line that the skip then
prints. A missing tool never fails a test: the test skips that part and says why.
"""

import shutil
import subprocess

# Each optional tool: the programs the tests look for, each with the Debian package that brings
# it. A name may stand for a group (the release builds' tools), all of which one check needs.
TOOLS = {
    "pandoc": [("pandoc", "pandoc")],
    "qemu-user-static": [("qemu-aarch64-static", "qemu-user-static")],
    "lintian": [("lintian", "lintian")],
    "man-db": [("man", "man-db")],
    "diffoscope": [("diffoscope", "diffoscope-minimal")],
    "aarch64-gcc": [("aarch64-linux-gnu-gcc", "gcc-aarch64-linux-gnu")],
    # The compilers and packaging tools of every release build beyond the native compiler.
    "release-builds": [("aarch64-linux-gnu-g++", "g++-aarch64-linux-gnu"), ("i686-w64-mingw32-g++", "g++-mingw-w64-i686"),
                       ("x86_64-w64-mingw32-g++", "g++-mingw-w64-x86-64"), ("cpack", "cmake"),
                       ("dpkg-shlibdeps", "dpkg-dev"), ("git", "git")],
}

# What each test does with the tool, for its skip line.
USES = {
    "pandoc": "rendering the reference texts",
    "qemu-user-static": "the arm64 programs in an empty root",
    "lintian": "checking the .deb",
    "man-db": "rendering the man pages",
    "diffoscope": "showing how two releases differ",
    "aarch64-gcc": "the cross-compiled game",
    "release-builds": "the release builds",
}

# The program each preset is built with beyond the native compiler, and the tools its tests need
# to configure: a Windows build's tests run under wine, another processor's under qemu-user,
# which their configure looks for.
PRESET_NEEDS = {
    "win32": ["i686-w64-mingw32-g++", "wine"],
    "win64": ["x86_64-w64-mingw32-g++", "wine"],
    "posix": ["clang++"],
    "sanitize": ["clang++"],
    "linux-arm64": ["aarch64-linux-gnu-g++", "qemu-aarch64"],
    "linux-s390x": ["s390x-linux-gnu-g++", "qemu-s390x"],
}
# The presets built against libc++ (the POSIX stand-in for macOS and the BSDs).
LIBCXX_PRESETS = {"posix"}
LIBCXX_PACKAGES = "libc++-14-dev, libc++abi-14-dev"
# A header any C++ standard library has: where libc++ is missing, clang cannot find it.
LIBCXX_PROBE = "#include <cerrno>\nint main() { return 0; }\n"


def why_missing(tool, which=shutil.which):
    """Why the tests cannot use `tool` (a key of TOOLS) here, as a skip line's words, or ""."""
    lacking = [(program, package) for program, package in TOOLS[tool] if which(program) is None]
    if not lacking:
        return ""
    return (f"{USES[tool]}: needs {', '.join(program for program, _ in lacking)} "
            f"(Debian's {', '.join(package for _, package in lacking)})")


def why_no_libcxx(compiler="clang++", flags=()):
    """Why `compiler` cannot build against libc++ here, or "": it must find a C++ header there."""
    try:
        done = subprocess.run([compiler, "-stdlib=libc++", *flags, "-fsyntax-only", "-x", "c++", "-"],
                              input=LIBCXX_PROBE, capture_output=True, text=True)
    except OSError:
        return f"{compiler} is not installed"
    if done.returncode == 0:
        return ""
    return f"{compiler} finds no libc++ (Debian's {LIBCXX_PACKAGES})"


def why_preset_cannot_configure(preset, which=shutil.which, libcxx_flags=()):
    """Why the preset `preset` cannot be configured here, or "": its compiler, the tools its
    tests look for at configure, and for the libc++ builds libc++ itself."""
    lacking = [program for program in PRESET_NEEDS.get(preset, []) if which(program) is None]
    if lacking:
        return f"the {preset} preset: needs {', '.join(lacking)}"
    if preset in LIBCXX_PRESETS:
        why = why_no_libcxx(which("clang++") or "clang++", libcxx_flags)
        if why:
            return f"the {preset} preset: {why}"
    return ""
