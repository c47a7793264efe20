"""The checks that need file systems of their own, mounted as root: a small disk under a folder the
run may not write and under another user's sticky folder, an output mounted on its own, one
whose inode number is the console file's elsewhere, and a power cut on ext4 in a loop file.
Each takes the program's Conversion (shared_rows.Conversion)."""

import os
import shlex
import shutil
import subprocess
import tempfile
import time

from runner import (OLDER_OUTPUT, Settings, check_compact, console_bytes, describe_mismatch, run_program, snapshot,
                    write_files, written)
from tools import (as_user, folder_made_unwritable, let_go, loop_disk, nobody, open_to_all, run_as, shim_optional,
                   skip_unless_linux_files, skip_unless_others_reach_the_program, skip_unless_root, small_disk,
                   start_held)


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


@shim_optional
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
    wrote, or fails (at once, where the name is given to a FIFO). Needs root, to mount a small disk and to be another user."""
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
            expected = c.big_result if converts else b"" if Settings.posix_files else OLDER_OUTPUT
            test.assertTrue(written(os.path.join(disk, output)) == expected,
                            describe_mismatch(output, written(os.path.join(disk, output)), expected))
    if shim_path is None:
        return
    for swap in ("another file", "a link to another file", "a FIFO"):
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
            elif swap == "a FIFO":
                # Never read: a copy that waited for a reader would wait for ever.
                os.mkfifo(os.path.join(folder, output), 0o666)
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


def check_same_inode_elsewhere(test, c):
    """The console redirected to a file, and an older output on another file system whose inode
    number is that file's, for one program (a Conversion): the output is no console file (the
    device differs), and converts. Needs root, to mount two small tmpfs that number their inodes
    alike (inode64)."""
    skip_unless_root(test, "mounting two small file systems")
    given, made = c.extensions
    with small_disk(test, 4 << 20, ",inode64") as console_folder, \
            small_disk(test, 4 << 20, ",inode64") as output_folder:
        console = os.path.join(console_folder, "console.txt")
        write_files(console_folder, {"console.txt": b""})
        write_files(output_folder, {"game" + made: OLDER_OUTPUT})
        write_files(output_folder, {"game" + given: c.source})
        there, here = os.stat(console), os.stat(os.path.join(output_folder, "game" + made))
        if there.st_ino != here.st_ino:
            test.skipTest("the two file systems did not number their first files alike")
        stdout, stderr, status = run_program(["game" + given, "game" + made], output_folder,
                                             console_redirect=">" + shlex.quote(console))
        test.assertEqual((stderr, status), (b"", 0))
        test.assertEqual(written(console), console_bytes(c.console))
        test.assertTrue(written(os.path.join(output_folder, "game" + made)) == c.result, "the output converted")


def check_output_mounted_on_its_own(test, c):
    """An older output that is a file mounted on its own (a bind mount, as a container is given
    one file), longer than the new output, for one program (a Conversion): no other file can
    take its name, so the complete output is copied into it, and converts, nothing of the older
    tail left; nothing is left beside it. Needs root, to mount."""
    skip_unless_root(test, "a bind mount")
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-mounted-") as directory, \
            tempfile.TemporaryDirectory(prefix="converter-mounted-source-") as elsewhere:
        # Longer than the new output, so that nothing of its tail may be left.
        write_files(elsewhere, {"source" + made: c.result + OLDER_OUTPUT * 300})
        write_files(directory, {"game" + given: c.source, "game" + made: b""})
        output = os.path.join(directory, "game" + made)
        done = subprocess.run(["mount", "--bind", os.path.join(elsewhere, "source" + made), output],
                              capture_output=True, text=True)
        if done.returncode != 0:
            test.skipTest(f"this machine does not allow a bind mount: {done.stderr.strip()}")
        try:
            stdout, stderr, status = run_program(["game" + given, "game" + made], directory)
            inside = written(output)
        finally:
            subprocess.run(["umount", "--lazy", output], check=False)
        test.assertEqual((stdout, stderr, status), (console_bytes(c.console), b"", 0))
        test.assertTrue(inside == c.result, describe_mismatch("the mounted output", inside, c.result))
        test.assertTrue(written(os.path.join(elsewhere, "source" + made)) == c.result, "the mounted file written")
        test.assertEqual(sorted(os.listdir(directory)), sorted(["game" + given, "game" + made]))


def check_power_cut(test, c):
    """A power cut a few seconds after a run that replaced an older output, for one program (a
    Conversion), on its large input and on the largest it reads on several threads (whose output
    is written out as it is written): ext4 in a loop file, mounted with a journal commit each
    second; the image is copied as the disk stands 2.5 s after the run, and the copy mounted (its
    journal replayed): the output's name holds the new output whole, or the older one, never an
    empty or cut file. Needs root, mkfs.ext4 and loop devices."""
    given, made = c.extensions
    rows = [("the large input", c.big_source, c.big_result, c.big_console)] + c.sweep_inputs()[-1:]
    for what, source, result, console in rows:
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-power-") as top:
            image, cut = os.path.join(top, "disk.img"), os.path.join(top, "cut.img")
            with loop_disk(test, "ext4", 128 << 20, image, "loop,commit=1") as mounted:
                write_files(mounted, {"game" + given: source, "game" + made: OLDER_OUTPUT})
                os.sync()
                outcome = run_program(["game" + given, "game" + made], mounted)
                test.assertEqual(outcome, (console_bytes(console), b"", 0))
                time.sleep(2.5)
                shutil.copyfile(image, cut)
            done = subprocess.run(["mount", "-o", "loop", cut, mounted], capture_output=True, text=True)
            test.assertEqual(done.returncode, 0, done.stderr)
            try:
                left = written(os.path.join(mounted, "game" + made))
            finally:
                subprocess.run(["umount", mounted], check=False)
            test.assertTrue(left in (result, OLDER_OUTPUT), describe_mismatch("after the power cut", left, result))


def file_system_type(folder):
    """The type of the file system `folder` is on, as stat -f names it (tmpfs, ext2/ext3, ...)."""
    return subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True, text=True, check=True).stdout.strip()


def check_written_out_as_written(test, shim_path, c):
    """A large output (4 MiB or more) replacing an older one, for one program (a Conversion): on
    a file system on a disk, its parts are written out to the disk as they are written
    (sync_file_range, counted by the file-fault shim), on every Linux build, arm64 under
    qemu-user too; not on tmpfs, which has no disk, nor for a new output, nor once a write has
    failed."""
    skip_unless_linux_files(test, "writing a large output out as it is written")
    given, made = c.extensions
    _, source, result, console = c.sweep_inputs()[-1]
    test.assertGreaterEqual(len(result), 4 << 20, "an output of 4 MiB or more")

    def writes_out(folder, older=True, env=None):
        count = os.path.join(folder, "write-out.count")
        write_files(folder, dict({"game" + given: source}, **({"game" + made: OLDER_OUTPUT} if older else {})))
        outcome = run_program(["game" + given, "game" + made], folder,
                              env=dict(env or {}, LD_PRELOAD=shim_path, WRITE_OUT_COUNT=count))
        with open(count) as file:
            return outcome, int(file.read())

    with test.subTest("on a disk"), tempfile.TemporaryDirectory(prefix="converter-out-", dir=os.getcwd()) as folder:
        kind = file_system_type(folder)
        if kind == "tmpfs":
            test.skipTest(f"{os.getcwd()} is on tmpfs, not on a disk")
        outcome, count = writes_out(folder)
        test.assertEqual(outcome, (console_bytes(console), b"", 0))
        test.assertGreater(count, 0, f"written out as written ({kind})")
    with test.subTest("a new output"), tempfile.TemporaryDirectory(prefix="converter-out-", dir=os.getcwd()) as folder:
        outcome, count = writes_out(folder, older=False)
        test.assertEqual((outcome, count), ((console_bytes(console), b"", 0), 0))
    with test.subTest("a first write that fails"), \
            tempfile.TemporaryDirectory(prefix="converter-out-", dir=os.getcwd()) as folder:
        outcome, count = writes_out(folder, env={"FIRST_WRITE_FAILS": "EIO"})
        test.assertEqual((outcome, count), ((console_bytes(console[:1] + [c.cannot_write]), b"", 1), 0))
    with test.subTest("on tmpfs"):
        skip_unless_root(test, "mounting a tmpfs")
        with small_disk(test, 4 * len(result) + (64 << 20)) as folder:
            outcome, count = writes_out(folder)
            test.assertEqual((outcome, count), ((console_bytes(console), b"", 0), 0))


def check_under_name_where_nothing_is_reserved(test, c):
    """An older output in a folder the run may not write, on a file system that reserves no
    blocks (ext2: fallocate gives EOPNOTSUPP), for one program (a Conversion): written under its
    own name with no room reserved first, it converts. Needs root, mkfs.ext2 and loop devices."""
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-ext2-") as top, \
            loop_disk(test, "ext2", 32 << 20, os.path.join(top, "disk.img")) as mounted:
        folder = os.path.join(mounted, "locked")
        os.mkdir(folder)
        write_files(folder, {"game" + given: c.big_source, "game" + made: OLDER_OUTPUT})
        with folder_made_unwritable(test, folder):
            result = run_program(["game" + given, "game" + made], folder)
        left = snapshot(folder)
        test.assertEqual(result, (console_bytes(c.big_console), b"", 0))
        test.assertEqual(sorted(left), sorted(["game" + given, "game" + made]))
        test.assertTrue(left["game" + made] == c.big_result, "the output converted")
