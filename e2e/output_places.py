"""The checks of where an output lands, for every converter: folders the run may not write or
that keep every name, a folder switched while the output is written, other users' files and
groups, access lists, names that no rename may take (a small disk, names swapped while the copy
waits), links, the longest path, a watcher of the older file, and a power cut. Each takes the
program's Conversion (shared_rows.Conversion); shared_rows.SharedRows runs them."""

import contextlib
import ctypes
import os
import resource
import shutil
import subprocess
import tempfile
import time

from held_runs import let_go, start_held
from runner import (Settings, check_compact, console_bytes, describe_mismatch, program_environment, run_program,
                    snapshot, write_files, written)

OLDER_OUTPUT = b"older output that must survive\n" * 4
def skip_unless_root(test, what):
    if Settings.windows or os.geteuid() != 0:
        test.skipTest(f"{what} needs root on Linux")


def skip_unless_linux_files(test, what):
    """Skips `test` where the build has no Linux platform files (Windows, the POSIX build)."""
    if Settings.windows or Settings.one_thread:
        test.skipTest(f"{what} is Linux's, and this build has the {'Windows' if Settings.windows else 'POSIX'} files")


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
def small_disk(test, size):
    """A tmpfs of `size` bytes mounted on a new folder for as long as it lasts; its path. Skips
    `test`, saying why, where this machine does not allow mounting one."""
    with tempfile.TemporaryDirectory(prefix="converter-disk-") as folder:
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", folder],
                              capture_output=True, text=True)
        if done.returncode != 0:
            test.skipTest(f"this machine does not allow mounting a tmpfs: {done.stderr.strip()}")
        try:
            yield folder
        finally:
            subprocess.run(["umount", "--lazy", folder], check=False)


def nobody():
    """The user and group ids of the user nobody."""
    import pwd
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


def check_folder_not_writable(test, shim_path, c):
    """Outputs in a folder the run may not write, their files writable, for one program (a
    Conversion): nothing can be made beside them, so each is written under its own name. In
    place the input is converted; an older output with another hard link converts under both
    names, one file; a write that fails there (a file-size limit, a write fault) empties the file,
    holding no space, in place the input too: that is what the emptying costs where nothing can
    be made beside it. A second run while the first writes it is refused, the first completing.
    Run as root, nobody does the same in a folder of mode 0555."""
    given, made = c.extensions
    failed = c.console[:1] + [c.cannot_write]
    older = {"game" + given: c.source, "game" + made: OLDER_OUTPUT * 200}
    # Each row: what it shows, the arguments, the files, the hard links made, the environment,
    # the limits, the console lines and status, and what the files hold after it.
    rows = [
        ("converts", ["game" + given, "game" + made], older, {}, None, None, c.console, 0, {"game" + made: c.result}),
        ("in place", ["game" + given, "game" + given], {"game" + given: c.big_source}, {}, None, None,
         c.big_console, 0, {"game" + given: c.big_result}),
        ("another hard link", ["game" + given, "game" + made], {"game" + given: c.source, "game" + made: OLDER_OUTPUT},
         {"other" + made: "game" + made}, None, None, c.console, 0, {"game" + made: c.result, "other" + made: c.result}),
        ("a write refused", ["game" + given, "game" + made], dict(older, **{"game" + given: c.big_source}), {}, None,
         {resource.RLIMIT_FSIZE: 4096}, failed, 1, {"game" + made: b""}),
    ]
    if shim_path is not None:
        rows.append(("a write failing in place", ["game" + given, "game" + given], {"game" + given: c.big_source}, {},
                     {"LD_PRELOAD": shim_path, "FIRST_WRITE_FAILS": "EIO"}, None, failed, 1, {"game" + given: b""}))
    for what, args, files, links, env, limits, lines, status, left in rows:
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-folder-") as top:
            folder = os.path.join(top, "locked")
            os.mkdir(folder)
            write_files(folder, files)
            for name, existing in links.items():
                os.link(os.path.join(folder, existing), os.path.join(folder, name))
            with folder_made_unwritable(test, folder):
                result = run_program(args, folder, env=env, limits=limits)
            test.assertEqual(result, (console_bytes(lines), b"", status))
            after = snapshot(folder)
            test.assertEqual(sorted(after), sorted(set(files) | set(links)), "nothing beside the output")
            for name, bytes_left in left.items():
                test.assertTrue(after[name] == bytes_left, describe_mismatch(name, after[name], bytes_left))
                if not bytes_left:
                    check_compact(test, os.path.join(folder, name))
    if shim_path is not None:
        with test.subTest("a second run while the first writes it"), \
                tempfile.TemporaryDirectory(prefix="converter-folder-") as top, \
                tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
            folder = os.path.join(top, "locked")
            os.mkdir(folder)
            write_files(folder, {"game" + given: c.big_source, "other" + given: c.source, "game" + made: OLDER_OUTPUT})
            hold = os.path.join(holds, "hold")
            with folder_made_unwritable(test, folder):
                first = start_held(test, ["game" + given, "game" + made], folder, shim_path, hold)
                try:
                    second = run_program(["other" + given, "game" + made], folder)
                finally:
                    stdout, stderr = let_go(hold, first)
            test.assertEqual(second, (console_bytes(c.console[:1] + [c.cannot_create]), b"", 1), "the second refused")
            test.assertEqual((stdout, stderr, first.returncode), (console_bytes(c.big_console), b"", 0))
            test.assertTrue(written(os.path.join(folder, "game" + made)) == c.big_result, "the first run's output")
    if not Settings.windows and os.geteuid() == 0:
        with test.subTest("a user other than root"), tempfile.TemporaryDirectory(prefix="converter-folder-") as top:
            skip_unless_others_reach_the_program(test)
            uid, gid = nobody()
            folder = os.path.join(top, "locked")
            os.mkdir(folder)
            write_files(folder, {"game" + given: c.source, "game" + made: OLDER_OUTPUT})
            os.chown(os.path.join(folder, "game" + made), uid, gid)
            open_to_all(top, folder)
            os.chmod(folder, 0o555)
            try:
                result = run_as(["game" + given, "game" + made], folder, as_user(uid, gid))
            finally:
                os.chmod(folder, 0o755)
            test.assertEqual(result, (console_bytes(c.console), b"", 0))
            test.assertEqual(sorted(os.listdir(folder)), sorted(["game" + given, "game" + made]))
            test.assertTrue(written(os.path.join(folder, "game" + made)) == c.result, "the output converted")


def check_full_disk_under_name(test, c):
    """A folder the run may not write, on a disk with too little room for the new output, for one
    program (a Conversion): the room is reserved before a byte of the older file is written over,
    so the run fails ("Unable to write file.") and the older file is as it was, holding no more
    space than before. Needs root, to mount a small disk, and Linux's files, which reserve."""
    skip_unless_root(test, "a small disk")
    skip_unless_linux_files(test, "reserving room before an older file is written over")
    given, made = c.extensions
    pages = -(-len(c.big_result) // 4096)
    with small_disk(test, (pages // 2 + 4) * 4096) as disk, tempfile.TemporaryDirectory(prefix="converter-in-") as inputs:
        write_files(inputs, {"game" + given: c.big_source})
        folder = os.path.join(disk, "locked")
        os.mkdir(folder)
        write_files(folder, {"game" + made: OLDER_OUTPUT})
        older = os.path.join(folder, "game" + made)
        with folder_made_unwritable(test, folder):
            result = run_program([os.path.join(inputs, "game" + given), "game" + made], folder)
        test.assertEqual(result, (console_bytes(c.console[:1] + [c.cannot_write]), b"", 1))
        test.assertEqual(written(older), OLDER_OUTPUT, "the older output as it was")
        check_compact(test, older)


def check_copy_over_a_name_no_rename_takes(test, shim_path, c):
    """An older output of root's in a sticky folder, for one program (a Conversion) run by
    nobody, who may write the file but not rename over it: the complete new output is copied
    into it. On a disk with room for the older file and the new one but not for the copy's room
    as well, the copy is refused before a byte is written over ("Unable to write file."), the
    older file as it was (with the POSIX files, which cannot reserve it, the copy runs out of
    room and the older file is emptied); with room it converts. Either way nothing is left beside
    it. While the
    copy waits to begin (its rename held), the folder's names swapped (the older file's name
    given to another file, or to a link to one; the new file's name to another file) change
    nothing: the copy writes only into the file that stood at the path, from the file the run
    wrote, or fails. Needs root, to mount a small disk and to be another user."""
    skip_unless_root(test, "being another user and mounting a small disk")
    skip_unless_others_reach_the_program(test)
    given, made = c.extensions
    uid, gid = nobody()
    pages = -(-len(c.big_result) // 4096)
    output = "game" + made
    for what, size, converts in (("room for the copy", (2 * pages + 8) * 4096, True),
                                 ("no room for the copy", (pages + pages // 2 + 1) * 4096, False)):
        with test.subTest(what), small_disk(test, size) as disk, \
                tempfile.TemporaryDirectory(prefix="converter-in-") as inputs:
            write_files(inputs, {"game" + given: c.big_source})
            open_to_all(inputs)
            os.chmod(disk, 0o1777)
            write_files(disk, {output: OLDER_OUTPUT})
            os.chmod(os.path.join(disk, output), 0o666)
            result = run_as([os.path.join(inputs, "game" + given), output], disk, as_user(uid, gid))
            lines, status = (c.big_console, 0) if converts else (c.console[:1] + [c.cannot_write], 1)
            test.assertEqual(result, (console_bytes(lines), b"", status))
            test.assertEqual(os.listdir(disk), [output], "nothing beside the output")
            # The POSIX files cannot reserve the room: the copy runs out of it, and the older file
            # is emptied, as its reference pages say.
            expected = c.big_result if converts else b"" if Settings.one_thread else OLDER_OUTPUT
            test.assertTrue(written(os.path.join(disk, output)) == expected,
                            describe_mismatch(output, written(os.path.join(disk, output)), expected))
    if shim_path is None:
        return
    for swap in ("another file", "a link to another file"):
        with test.subTest(f"the older file's name given to {swap} while the copy waits"), \
                tempfile.TemporaryDirectory(prefix="converter-sticky-") as folder, \
                tempfile.TemporaryDirectory(prefix="converter-in-") as inputs, \
                tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
            # Another file of the user's, which a copy that followed the swapped name would write.
            write_files(inputs, {"game" + given: c.big_source, "victim": b"the user's other file\n"})
            os.chown(os.path.join(inputs, "victim"), uid, gid)
            open_to_all(inputs)
            os.chmod(holds, 0o777)
            os.chmod(folder, 0o1777)
            write_files(folder, {output: OLDER_OUTPUT})
            os.chmod(os.path.join(folder, output), 0o666)
            hold = os.path.join(holds, "hold")
            process = start_held(test, [os.path.join(inputs, "game" + given), output], folder, shim_path, hold,
                                 held_call="HOLD_RENAME", preexec_fn=as_user(uid, gid))
            os.rename(os.path.join(folder, output), os.path.join(folder, "moved"))
            if swap == "another file":
                write_files(folder, {output: b"someone else's file\n"})
                os.chmod(os.path.join(folder, output), 0o666)
            else:
                os.symlink(os.path.join(inputs, "victim"), os.path.join(folder, output))
            for name in os.listdir(folder):
                if name.startswith(output + "."):
                    os.rename(os.path.join(folder, name), os.path.join(folder, "stolen"))
                    write_files(folder, {name: b"bytes the run never wrote\n"})
            stdout, stderr = let_go(hold, process)
            test.assertEqual((stdout, stderr, process.returncode),
                             (console_bytes(c.console[:1] + [c.cannot_write]), b"", 1))
            test.assertEqual(written(os.path.join(inputs, "victim")), b"the user's other file\n")
            test.assertEqual(written(os.path.join(folder, "moved")), OLDER_OUTPUT)
            if swap == "another file":
                test.assertEqual(written(os.path.join(folder, output)), b"someone else's file\n")


def check_group_kept(test, c):
    """An older output of a user's own, of a group they belong to but that is not their own
    group, for one program (a Conversion) run by that user: the new output keeps the group, as
    writing the file in place would; of a group they do not belong to, it gets their own. Needs
    root, to be another user."""
    skip_unless_root(test, "being another user")
    skip_unless_others_reach_the_program(test)
    import grp
    given, made = c.extensions
    uid, gid = nobody()
    member_of = grp.getgrnam("users").gr_gid
    for what, group, kept in (("a group of the user's", member_of, member_of), ("another group", 0, gid)):
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-group-") as folder:
            write_files(folder, {"game" + given: c.source, "game" + made: OLDER_OUTPUT})
            older = os.path.join(folder, "game" + made)
            os.chown(older, uid, group)
            os.chmod(older, 0o664)
            os.chown(folder, uid, gid)
            result = run_as(["game" + given, "game" + made], folder, as_user(uid, gid, [member_of]))
            test.assertEqual(result, (console_bytes(c.console), b"", 0))
            facts = os.stat(older)
            test.assertEqual((facts.st_uid, facts.st_gid, facts.st_mode & 0o7777), (uid, kept, 0o664))
            test.assertTrue(written(older) == c.result, "the output converted")


def access_list(entries):
    """The system.posix_acl_access value of the (tag, permissions, id) `entries`."""
    import struct
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, permissions, ident)
                                           for tag, permissions, ident in entries)


def check_access_list_kept(test, c):
    """An older output with an access list that grants another user reading, for one program (a
    Conversion): the new output has the same list, and its group bits stay the list's mask, so a
    group that could only read cannot write. Linux's files keep it; the POSIX build does not."""
    skip_unless_linux_files(test, "keeping an access list")
    given, made = c.extensions
    uid, _ = nobody()
    undefined = 0xFFFFFFFF
    # user::rw-, user:nobody:r--, group::r--, mask::r--, other::---
    entries = access_list([(0x01, 6, undefined), (0x02, 4, uid), (0x04, 4, undefined), (0x10, 4, undefined),
                           (0x20, 0, undefined)])
    with tempfile.TemporaryDirectory(prefix="converter-acl-") as folder:
        write_files(folder, {"game" + given: c.source, "game" + made: OLDER_OUTPUT})
        older = os.path.join(folder, "game" + made)
        try:
            os.setxattr(older, "system.posix_acl_access", entries)
        except OSError as error:
            test.skipTest(f"this file system keeps no access lists: {error}")
        stdout, stderr, status = run_program(["game" + given, "game" + made], folder)
        test.assertEqual((stdout, stderr, status), (console_bytes(c.console), b"", 0))
        test.assertTrue(written(older) == c.result, "the output converted")
        test.assertEqual(os.getxattr(older, "system.posix_acl_access") if "system.posix_acl_access" in
                         os.listxattr(older) else None, entries, "the access list kept")
        test.assertEqual(os.stat(older).st_mode & 0o777, 0o640)


def check_mode_as_made(test, shim_path, c):
    """The new file beside the output as it is made, before anything else is done to it, for one
    program (a Conversion): replacing an older output, no one but its owner may open it (0600),
    so that no other user reads it before the older file's permissions apply; a new output is
    made with 0666 less the umask from the start."""
    given, made = c.extensions
    for what, older, mode in (("replacing an older output of mode 0640", True, 0o600),
                              ("a new output, under the umask 022", False, 0o644)):
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-mode-") as folder, \
                tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
            write_files(folder, dict({"game" + given: c.source}, **({"game" + made: OLDER_OUTPUT} if older else {})))
            if older:
                os.chmod(os.path.join(folder, "game" + made), 0o640)
            hold = os.path.join(holds, "hold")
            process = start_held(test, ["game" + given, "game" + made], folder, shim_path, hold, held_call="HOLD_CREATE",
                                 preexec_fn=lambda: os.umask(0o022))
            try:
                made_files = [name for name in os.listdir(folder) if name.startswith("game" + made + ".")]
                modes = [os.stat(os.path.join(folder, name)).st_mode & 0o7777 for name in made_files]
            finally:
                stdout, stderr = let_go(hold, process)
            test.assertEqual(modes, [mode])
            test.assertEqual((stdout, stderr, process.returncode), (console_bytes(c.console), b"", 0))
            test.assertEqual(os.stat(os.path.join(folder, "game" + made)).st_mode & 0o7777, 0o640 if older else 0o644)


def check_input_emptied_while_read(test, shim_path, c, source=None, what="the input"):
    """The input emptied while the run reads it (held at its second read, each read taking at most
    4,096 bytes), for one program (a Conversion): the run fails ("Unable to read rom.") and leaves
    the output's path as it was. `source` is the input, by default the Conversion's large one."""
    given, made = c.extensions
    source = c.big_source if source is None else source
    for output, files in (("a new output", {}), ("an older output", {"game" + made: OLDER_OUTPUT})):
        with test.subTest(f"{what}, {output}"), tempfile.TemporaryDirectory(prefix="converter-emptied-") as folder, \
                tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
            write_files(folder, dict(files, **{"game" + given: source}))
            hold = os.path.join(holds, "hold")
            process = start_held(test, ["game" + given, "game" + made], folder, shim_path, hold, held_call="HOLD_READ",
                                 env={"READ_AT_MOST": "4096"})
            os.truncate(os.path.join(folder, "game" + given), 0)
            stdout, stderr = let_go(hold, process)
            test.assertEqual((stdout, stderr, process.returncode), (console_bytes(c.console[:1] + [c.cannot_read]), b"", 1))
            test.assertEqual(snapshot(folder), dict(files, **{"game" + given: b""}))


def check_folder_switched(test, shim_path, c):
    """The output's folder renamed away, and another folder made under its name, while the
    output is written or before it takes its name, for one program (a Conversion): the new file
    takes its name in the folder it was made in, whatever that folder is now called, and nothing
    is left beside it; the folder now under the old name is left alone."""
    given, made = c.extensions
    for held_call in ("HOLD_WRITE", "HOLD_RENAME"):
        with test.subTest(held=held_call), tempfile.TemporaryDirectory(prefix="converter-switched-") as top, \
                tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
            write_files(top, {"game" + given: c.big_source})
            os.mkdir(os.path.join(top, "out"))
            write_files(os.path.join(top, "out"), {"game" + made: OLDER_OUTPUT})
            hold = os.path.join(holds, "hold")
            process = start_held(test, ["game" + given, "out/game" + made], top, shim_path, hold, held_call=held_call)
            os.rename(os.path.join(top, "out"), os.path.join(top, "moved"))
            os.mkdir(os.path.join(top, "out"))
            stdout, stderr = let_go(hold, process)
            test.assertEqual((stdout, stderr, process.returncode), (console_bytes(c.big_console), b"", 0))
            test.assertEqual(os.listdir(os.path.join(top, "out")), [])
            test.assertEqual(os.listdir(os.path.join(top, "moved")), ["game" + made])
            test.assertTrue(written(os.path.join(top, "moved", "game" + made)) == c.big_result, "the output whole")


def check_folder_keeping_every_name(test, c):
    """An output in an append-only folder, which keeps every name made in it, for one program (a
    Conversion): a new file beside the output could never be removed, so the output is written
    under its own name, and converts, a new one as an older one, nothing left beside it. Needs
    root, to mark a folder so (chattr +a)."""
    skip_unless_root(test, "an append-only folder")
    skip_unless_linux_files(test, "telling an append-only folder")
    given, made = c.extensions
    for what, files in (("an older output", {"game" + made: OLDER_OUTPUT}), ("a new output", {})):
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-append-") as top:
            folder = os.path.join(top, "kept")
            os.mkdir(folder)
            write_files(folder, dict(files, **{"game" + given: c.source}))
            marked = subprocess.run(["chattr", "+a", folder], capture_output=True, text=True)
            if marked.returncode != 0:
                test.skipTest(f"this file system cannot mark a folder append-only: {marked.stderr.strip()}")
            try:
                result = run_program(["game" + given, "game" + made], folder)
                left = snapshot(folder)
            finally:
                subprocess.run(["chattr", "-a", folder], check=True)
            test.assertEqual(result, (console_bytes(c.console), b"", 0))
            test.assertEqual(sorted(left), sorted(["game" + given, "game" + made]))
            test.assertTrue(left["game" + made] == c.result, "the output converted")


# inotify's events that tell a file opened, written or closed after writing.
IN_MODIFY, IN_CLOSE_WRITE, IN_OPEN = 0x2, 0x8, 0x20


def check_watcher_sees_the_older_file_untouched(test, c):
    """A program that watches the older output (inotify), for one program (a Conversion): it sees
    the file neither opened nor written nor closed after writing, only replaced by the new one,
    complete."""
    if Settings.windows or not hasattr(os, "O_NONBLOCK"):
        test.skipTest("inotify is Linux's")
    libc = ctypes.CDLL(None, use_errno=True)
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-watched-") as folder:
        write_files(folder, {"game" + given: c.source, "game" + made: OLDER_OUTPUT})
        watcher = libc.inotify_init1(os.O_NONBLOCK)
        if watcher < 0:
            test.skipTest("this machine gives no inotify")
        try:
            libc.inotify_add_watch(watcher, os.path.join(folder, "game" + made).encode(), 0xFFF)
            result = run_program(["game" + given, "game" + made], folder)
            events = []
            try:
                got = os.read(watcher, 65536)
            except BlockingIOError:
                got = b""
            import struct
            while len(got) >= 16:
                _, mask, _, length = struct.unpack("iIII", got[:16])
                events.append(mask)
                got = got[16 + length:]
        finally:
            os.close(watcher)
        test.assertEqual(result, (console_bytes(c.console), b"", 0))
        test.assertEqual([mask for mask in events if mask & (IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE)], [])
        test.assertTrue(written(os.path.join(folder, "game" + made)) == c.result, "the output converted")


def check_longest_path(test, c):
    """Relative paths of 4,080 and 4,095 bytes (the longest the system takes) to an input and an
    older output, for one program (a Conversion): the new file is named from its folder, so it
    converts, nothing left beside it."""
    given, made = c.extensions
    for length in (4080, 4095):
        with test.subTest(length), tempfile.TemporaryDirectory(prefix="converter-longest-") as top:
            folders = []
            # Folders of 200 bytes, then one that makes the path `length` bytes long with the file.
            while length - sum(len(name) + 1 for name in folders) - len("game" + made) > 201:
                folders.append(chr(ord("a") + len(folders)) * 200)
            folders.append("z" * (length - sum(len(name) + 1 for name in folders) - len("game" + made) - 1))
            here = os.open(top, os.O_RDONLY)
            try:
                for name in folders:
                    os.mkdir(name, dir_fd=here)
                    inner = os.open(name, os.O_RDONLY, dir_fd=here)
                    os.close(here)
                    here = inner
                for name, content in (("game" + given, c.source), ("game" + made, OLDER_OUTPUT)):
                    file = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=here)
                    os.write(file, content)
                    os.close(file)
                path = "/".join(folders) + "/game"
                test.assertEqual(len(path + made), length)
                result = run_program([path + given, path + made], top)
                test.assertEqual(result, (console_bytes(c.console), b"", 0))
                test.assertEqual(sorted(os.listdir(here)), sorted(["game" + given, "game" + made]))
                file = os.open("game" + made, os.O_RDONLY, dir_fd=here)
                got = os.read(file, len(c.result) + 1)
                os.close(file)
                test.assertTrue(got == c.result, describe_mismatch("the output", got, c.result))
            finally:
                os.close(here)


def check_link_too_long_to_follow(test, c):
    """A symlink, deep in folders, to a file beside it by a name so long (./ repeated) that the
    folder's path and the link's target pass the longest path the system takes, for one program
    (a Conversion): the run cannot name the file the link leads to, so it writes through the link,
    under the link's name; the file converts and the link is kept."""
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-long-link-") as top:
        folders = [chr(ord("a") + index) * 200 for index in range(17)]
        target = "./" * 340 + "real" + made
        here = os.open(top, os.O_RDONLY)
        try:
            for name in folders:
                os.mkdir(name, dir_fd=here)
                inner = os.open(name, os.O_RDONLY, dir_fd=here)
                os.close(here)
                here = inner
            file = os.open("real" + made, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=here)
            os.write(file, OLDER_OUTPUT)
            os.close(file)
            os.symlink(target, "game" + made, dir_fd=here)
            folder = "/".join(folders)
            test.assertGreaterEqual(len(folder) + 1 + len(target), 4096, "the link's target too long to be named")
            write_files(top, {"game" + given: c.source})
            result = run_program(["game" + given, folder + "/game" + made], top)
            test.assertEqual(result, (console_bytes(c.console), b"", 0))
            test.assertEqual(os.readlink("game" + made, dir_fd=here), target, "the link kept")
            test.assertEqual(sorted(os.listdir(here)), sorted(["game" + made, "real" + made]))
            file = os.open("real" + made, os.O_RDONLY, dir_fd=here)
            got = os.read(file, len(c.result) + len(OLDER_OUTPUT) + 1)
            os.close(file)
            test.assertTrue(got == c.result, describe_mismatch("the file the link leads to", got, c.result))
        finally:
            os.close(here)


def check_power_cut(test, c):
    """A power cut a few seconds after a run that replaced an older output, for one program (a
    Conversion), on its large input and on the largest it reads on several threads (whose output
    is written out behind the run): ext4 in a loop file, mounted with a journal commit each
    second; the image is copied as the disk stands 2.5 s after the run, and the copy mounted (its
    journal replayed): the output's name holds the new output whole, or the older one, never an
    empty or cut file. Needs root, mkfs.ext4 and loop devices."""
    skip_unless_root(test, "mounting ext4 in a loop file")
    if shutil.which("mkfs.ext4") is None:
        test.skipTest("needs mkfs.ext4 (e2fsprogs)")
    given, made = c.extensions
    rows = [("the large input", c.big_source, c.big_result, c.big_console)] + c.sweep_inputs()[-1:]
    for what, source, result, console in rows:
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-power-") as top:
            image, cut, mounted = (os.path.join(top, name) for name in ("disk.img", "cut.img", "disk"))
            os.mkdir(mounted)
            with open(image, "wb") as file:
                file.truncate(128 << 20)
            made_disk = subprocess.run(["mkfs.ext4", "-q", "-F", image], capture_output=True, text=True)
            test.assertEqual(made_disk.returncode, 0, made_disk.stderr)
            done = subprocess.run(["mount", "-o", "loop,commit=1", image, mounted], capture_output=True, text=True)
            if done.returncode != 0:
                test.skipTest(f"this machine does not allow mounting a loop file: {done.stderr.strip()}")
            try:
                write_files(mounted, {"game" + given: source, "game" + made: OLDER_OUTPUT})
                os.sync()
                outcome = run_program(["game" + given, "game" + made], mounted)
                test.assertEqual(outcome, (console_bytes(console), b"", 0))
                time.sleep(2.5)
                shutil.copyfile(image, cut)
            finally:
                subprocess.run(["umount", mounted], check=False)
            done = subprocess.run(["mount", "-o", "loop", cut, mounted], capture_output=True, text=True)
            test.assertEqual(done.returncode, 0, done.stderr)
            try:
                left = written(os.path.join(mounted, "game" + made))
            finally:
                subprocess.run(["umount", mounted], check=False)
            test.assertTrue(left in (result, OLDER_OUTPUT), describe_mismatch("after the power cut", left, result))
