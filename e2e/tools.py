"""The tools the checks of the end-to-end harness stand on, each subject module (held_runs,
output_places, owners, mounts, terminals) importing them and never another subject: the skips
that say what a check needs (POSIX, root, Linux's files), holding a run at one call (the
file-fault shim's holds), running as another user, a folder the run may not write or one that
keeps every name, and a small disk."""

import contextlib
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import time

from runner import Settings, program_environment


def skip_unless_posix(test):
    """Skips the test, saying why, where the program under test has no POSIX files (Windows)."""
    if Settings.windows:
        test.skipTest("a case for POSIX systems")


def skip_unless_root(test, what):
    """Skips `test`, saying why, unless this process is root on Linux: `what` needs that."""
    if Settings.windows or os.geteuid() != 0:
        test.skipTest(f"{what} needs root on Linux")


def skip_unless_linux_files(test, what):
    """Skips `test` where the build has no Linux platform files (Windows, the POSIX build)."""
    if Settings.windows or Settings.posix_files:
        test.skipTest(f"{what} is Linux's, and this build has the {'Windows' if Settings.windows else 'POSIX'} files")


def shim_optional(check):
    """Marks a check that runs its other rows without the file-fault shim, given None for it where
    the shim is not there or does not load into the program (shared_rows registers it so)."""
    check.shim_optional = True
    return check


# Holding a run.

HOLD_SECONDS = 30


# The bytes a run held at its second write writes before it is held (its first write, made short).
HELD_AFTER_BYTES = 4096


def wait_until_held(hold, process):
    """Waits until the file-fault shim says that it holds the call it was told to (`hold`.held);
    whether it did before `process` ended or HOLD_SECONDS passed."""
    waited = 0.0
    while not os.path.exists(hold + ".held"):
        if process.poll() is not None or waited > HOLD_SECONDS:
            return False
        time.sleep(0.01)
        waited += 0.01
    return True


def start_held(test, args, directory, shim_path, hold, preexec_fn=None, held_call="HOLD_WRITE", env=None):
    """Starts the program under test in `directory` with the file-fault shim holding the call
    `held_call` names (HOLD_WRITE: its second write, its first taking HELD_AFTER_BYTES;
    HOLD_RENAME: the renaming of its complete output; HOLD_READ: its second read; HOLD_CREATE:
    the file it makes, once made), with the variables `env` too, and waits until it is held
    there; returns the process."""
    env = dict(env or {}, LD_PRELOAD=shim_path, **{held_call: hold, "FIRST_WRITE_AT_MOST": str(HELD_AFTER_BYTES)})
    process = subprocess.Popen(Settings.prefix + list(args), cwd=directory, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=program_environment(env),
                               preexec_fn=preexec_fn)
    if not wait_until_held(hold, process):
        process.kill()
        process.communicate()
        test.fail(f"the program was not held at {held_call} (status {process.returncode})")
    return process


def let_go(hold, process):
    """Lets the held `process` go on; its (stdout, stderr) once it ended."""
    open(hold + ".go", "w").close()
    return process.communicate(timeout=HOLD_SECONDS)


def beside_files(directory, output):
    """The names in `directory` of the files a run makes beside `output` while it writes it:
    the output's name, the program's suffix and six letters or digits of its own."""
    made = re.compile(re.escape(os.path.basename(output)) + r"\.(Kestrolm|Vandrisk)-[A-Za-z0-9]{6}")
    return sorted(name for name in os.listdir(directory) if made.fullmatch(name))


# Another user.

def nobody():
    """The user and group ids of the user nobody."""
    entry = pwd.getpwnam("nobody")
    return entry.pw_uid, entry.pw_gid


def skip_unless_others_reach_the_program(test):
    """Skips `test`, saying why, where another user could not start the program under test: some
    folder on its way, or the program, is not open to others (a temporary folder is its owner's
    alone)."""
    for word in Settings.prefix:
        if not os.path.isabs(word) or not os.path.exists(word):
            continue
        path = word
        while path != os.path.dirname(path):
            if not os.stat(path).st_mode & 0o001:
                test.skipTest(f"another user cannot reach {word}: {path} is not open to others")
            path = os.path.dirname(path)


def as_user(uid, gid, groups=()):
    """A function that makes the child the user `uid` of the group `gid` (and `groups`)."""
    def become():
        os.setgroups(list(groups))
        os.setgid(gid)
        os.setuid(uid)
    return become


def run_as(args, directory, preexec_fn, env=None):
    """Runs the program under test in `directory` as set by `preexec_fn`; (stdout, stderr, status)."""
    done = subprocess.run(Settings.prefix + list(args), cwd=directory, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60, env=program_environment(env), preexec_fn=preexec_fn)
    return done.stdout, done.stderr, done.returncode


def open_to_all(*folders):
    """Lets every user into `folders` (a temporary folder is its owner's alone)."""
    for folder in folders:
        os.chmod(folder, 0o755)


# Folders the run may not write, or that keep every name, and a small disk.

@contextlib.contextmanager
def folder_made_unwritable(test, folder):
    """While it lasts, the run may make and remove no name in `folder`, whose files it may still
    write: chmod 0555, or run as root, who may write any folder, chattr +i (immutable), which
    keeps root from making or removing a name in it too. Skips `test`, saying why, where the
    file system cannot make a folder immutable."""
    as_root = os.geteuid() == 0
    if as_root:
        locked = subprocess.run(["chattr", "+i", folder], capture_output=True, text=True)
        if locked.returncode != 0:
            test.skipTest(f"this file system cannot make a folder immutable: {locked.stderr.strip()}")
    else:
        os.chmod(folder, 0o555)
    try:
        yield
    finally:
        if as_root:
            subprocess.run(["chattr", "-i", folder], check=True)
        os.chmod(folder, 0o755)


@contextlib.contextmanager
def append_only(test, folder):
    """While it lasts, `folder` keeps every name made in it (chattr +a); skips `test`, saying why,
    where its file system cannot mark it so."""
    marked = subprocess.run(["chattr", "+a", folder], capture_output=True, text=True)
    if marked.returncode != 0:
        test.skipTest(f"this file system cannot mark a folder append-only: {marked.stderr.strip()}")
    try:
        yield
    finally:
        subprocess.run(["chattr", "-a", folder], check=True)


@contextlib.contextmanager
def small_disk(test, size, options=""):
    """A tmpfs of `size` bytes, with the mount options `options` too, mounted on a new folder for
    as long as it lasts; its path. Skips `test`, saying why, where this machine does not allow
    mounting one."""
    with tempfile.TemporaryDirectory(prefix="converter-disk-") as folder:
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755{options}", "tmpfs", folder],
                              capture_output=True, text=True)
        if done.returncode != 0:
            test.skipTest(f"this machine does not allow mounting a tmpfs: {done.stderr.strip()}")
        try:
            yield folder
        finally:
            subprocess.run(["umount", "--lazy", folder], check=False)


@contextlib.contextmanager
def loop_disk(test, kind, size, image, options="loop"):
    """A file system of `kind` (ext2, ext4) made in the file `image` of `size` bytes and mounted
    with `options` on a new folder beside it for as long as it lasts; its path. Skips `test`,
    saying why, unless this process is root with mkfs.`kind`, where mounting a loop file is
    allowed."""
    skip_unless_root(test, f"mounting {kind} in a loop file")
    if shutil.which(f"mkfs.{kind}") is None:
        test.skipTest(f"needs mkfs.{kind} (e2fsprogs)")
    mounted = image + ".mounted"
    os.mkdir(mounted)
    with open(image, "wb") as file:
        file.truncate(size)
    made = subprocess.run([f"mkfs.{kind}", "-q", "-F", image], capture_output=True, text=True)
    test.assertEqual(made.returncode, 0, made.stderr)
    done = subprocess.run(["mount", "-o", options, image, mounted], capture_output=True, text=True)
    if done.returncode != 0:
        test.skipTest(f"this machine does not allow mounting a loop file: {done.stderr.strip()}")
    try:
        yield mounted
    finally:
        subprocess.run(["umount", mounted], check=False)

