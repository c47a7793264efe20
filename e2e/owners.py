"""The checks of who may read, write and own an output: another owner kept as root, a user's
group, an access list, the new file's mode as it is made, a user other than root. Each takes the
program's Conversion (shared_rows.Conversion)."""

import grp
import os
import struct
import subprocess
import tempfile

from runner import OLDER_OUTPUT, console_bytes, run_program, write_files, written
from tools import (as_user, beside_files, let_go, nobody, open_to_all, run_as, skip_unless_linux_files,
                   skip_unless_others_reach_the_program, skip_unless_posix, skip_unless_root, start_held)


def check_owner_kept(test, c):
    """Run as root, for one program (a Conversion): an older output that belongs to another user
    is replaced by a file of the same owner and group, with its permission bits."""
    skip_unless_posix(test)
    skip_unless_root(test, "giving a file another owner")
    uid, gid = nobody()
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-owner-") as directory:
        write_files(directory, {"game" + given: c.source, "game" + made: OLDER_OUTPUT})
        older = os.path.join(directory, "game" + made)
        os.chown(older, uid, gid)
        os.chmod(older, 0o604)
        stdout, stderr, status = run_program(["game" + given, "game" + made], directory)
        test.assertEqual((stdout, stderr, status), (console_bytes(c.console), b"", 0))
        facts = os.stat(older)
        test.assertEqual((facts.st_uid, facts.st_gid, facts.st_mode & 0o7777), (uid, gid, 0o604))
        test.assertTrue(written(older) == c.result, "the output converted")


def check_group_kept(test, c):
    """An older output of a user's own, of a group they belong to but that is not their own
    group, for one program (a Conversion) run by that user: the new output keeps the group, as
    writing the file in place would; of a group they do not belong to, it gets their own. Needs
    root, to be another user."""
    skip_unless_root(test, "being another user")
    skip_unless_others_reach_the_program(test)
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
                made_files = beside_files(folder, "game" + made)
                modes = [os.stat(os.path.join(folder, name)).st_mode & 0o7777 for name in made_files]
            finally:
                stdout, stderr = let_go(hold, process)
            test.assertEqual(modes, [mode])
            test.assertEqual((stdout, stderr, process.returncode), (console_bytes(c.console), b"", 0))
            test.assertEqual(os.stat(os.path.join(folder, "game" + made)).st_mode & 0o7777, 0o640 if older else 0o644)


# The access list's entry tags (acl_ea.h) and the id an entry without one carries.
ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_MASK, ACL_OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
ACL_UNDEFINED = 0xFFFFFFFF
ACCESS_LIST, DEFAULT_LIST = "system.posix_acl_access", "system.posix_acl_default"


def check_access_from_the_first_byte(test, shim_path, c):
    """The new file's access, for one program (a Conversion) run as root: held just before it is
    given the older file's access list, the new file lets no one but its owner open it, though
    the mode bits alone (rw for the group) would let in nobody, whom the list keeps out; and in a
    folder whose default access list lets another user read every new file, an older output of
    mode 0640 without a list is replaced by one without a list, that user still kept out."""
    skip_unless_root(test, "being another user")
    skip_unless_linux_files(test, "keeping an access list")
    skip_unless_others_reach_the_program(test)
    given, made = c.extensions
    uid, gid = nobody()
    # user::rw-, user:nobody:---, group::rw-, mask::rw-, other::---, the file's group nobody's.
    keeps_nobody_out = access_list([(ACL_USER_OBJ, 6, ACL_UNDEFINED), (ACL_USER, 0, uid), (ACL_GROUP_OBJ, 6, ACL_UNDEFINED),
                                    (ACL_MASK, 6, ACL_UNDEFINED), (ACL_OTHER, 0, ACL_UNDEFINED)])
    with test.subTest("held before the access list applies"), \
            tempfile.TemporaryDirectory(prefix="converter-acl-") as folder, \
            tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
        write_files(folder, {"game" + given: c.source, "game" + made: OLDER_OUTPUT})
        older = os.path.join(folder, "game" + made)
        os.chown(older, 0, gid)
        os.chmod(older, 0o660)
        try:
            os.setxattr(older, ACCESS_LIST, keeps_nobody_out)
        except OSError as error:
            test.skipTest(f"this file system keeps no access lists: {error}")
        open_to_all(folder)
        hold = os.path.join(holds, "hold")
        process = start_held(test, ["game" + given, "game" + made], folder, shim_path, hold, held_call="HOLD_ACCESS")
        try:
            new = beside_files(folder, "game" + made)
            opened = subprocess.run(["cat", os.path.join(folder, new[0])], preexec_fn=as_user(uid, gid, [gid]),
                                    capture_output=True) if len(new) == 1 else None
        finally:
            stdout, stderr = let_go(hold, process)
        test.assertEqual(len(new), 1, "the new file beside the output")
        test.assertNotEqual(opened.returncode, 0, "nobody, whom the list keeps out, cannot open the new file")
        test.assertEqual((stdout, stderr, process.returncode), (console_bytes(c.console), b"", 0))
        test.assertEqual(os.getxattr(older, ACCESS_LIST), keeps_nobody_out, "the access list kept")
    with test.subTest("a folder's default list over an older output without one"), \
            tempfile.TemporaryDirectory(prefix="converter-acl-") as folder:
        write_files(folder, {"game" + given: c.source, "game" + made: OLDER_OUTPUT})
        older = os.path.join(folder, "game" + made)
        os.chmod(older, 0o640)
        lets_nobody_read = access_list([(ACL_USER_OBJ, 7, ACL_UNDEFINED), (ACL_USER, 4, uid),
                                        (ACL_GROUP_OBJ, 5, ACL_UNDEFINED), (ACL_MASK, 5, ACL_UNDEFINED),
                                        (ACL_OTHER, 5, ACL_UNDEFINED)])
        try:
            os.setxattr(folder, DEFAULT_LIST, lets_nobody_read)
        except OSError as error:
            test.skipTest(f"this file system keeps no access lists: {error}")
        os.chmod(folder, 0o755)
        result = run_program(["game" + given, "game" + made], folder)
        test.assertEqual(result, (console_bytes(c.console), b"", 0))
        test.assertNotIn(ACCESS_LIST, os.listxattr(older), "no access list, as the older file had none")
        test.assertEqual(os.stat(older).st_mode & 0o777, 0o640)
        opened = subprocess.run(["cat", older], preexec_fn=as_user(uid, gid), capture_output=True)
        test.assertNotEqual(opened.returncode, 0, "nobody still cannot read it")


def check_access_list_of_the_file_checked(test, shim_path, c):
    """An output named through a folder that is a symlink (`out/game.sym`, out -> first), the
    symlink switched to another folder (second) holding a file of the same name with another
    access list while the run is held with its new file just made, for one program (a
    Conversion): the new file takes the access list of the file the run checked, in the folder
    it opened, not the one the path names now; the other folder's file is left alone."""
    skip_unless_linux_files(test, "keeping an access list")
    given, made = c.extensions
    uid, _ = nobody()
    lists = {folder: access_list([(ACL_USER_OBJ, 6, ACL_UNDEFINED), (ACL_USER, permissions, uid),
                                  (ACL_GROUP_OBJ, 4, ACL_UNDEFINED), (ACL_MASK, 6, ACL_UNDEFINED),
                                  (ACL_OTHER, 0, ACL_UNDEFINED)])
             for folder, permissions in (("first", 4), ("second", 6))}
    with tempfile.TemporaryDirectory(prefix="converter-acl-") as top, \
            tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
        write_files(top, {"game" + given: c.source})
        for folder, entries in lists.items():
            write_files(top, {f"{folder}/game{made}": OLDER_OUTPUT})
            try:
                os.setxattr(os.path.join(top, folder, "game" + made), ACCESS_LIST, entries)
            except OSError as error:
                test.skipTest(f"this file system keeps no access lists: {error}")
        os.symlink("first", os.path.join(top, "out"))
        hold = os.path.join(holds, "hold")
        process = start_held(test, ["game" + given, "out/game" + made], top, shim_path, hold, held_call="HOLD_CREATE")
        os.remove(os.path.join(top, "out"))
        os.symlink("second", os.path.join(top, "out"))
        stdout, stderr = let_go(hold, process)
        test.assertEqual((stdout, stderr, process.returncode), (console_bytes(c.console), b"", 0))
        first, second = (os.path.join(top, folder, "game" + made) for folder in ("first", "second"))
        test.assertTrue(written(first) == c.result, "the output converted in the folder the run opened")
        test.assertEqual(os.getxattr(first, ACCESS_LIST), lists["first"], "the access list of the file checked")
        test.assertEqual((written(second), os.getxattr(second, ACCESS_LIST)), (OLDER_OUTPUT, lists["second"]),
                         "the other folder's file left alone")
