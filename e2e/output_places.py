"""The checks of the places an output may be: folders the run may not write, that keep every name
or that are switched while the output is written, the longest path, a link too long to follow,
a watcher of the older file, readers of it, FIFOs and memfds. Each takes the program's
Conversion (shared_rows.Conversion)."""

import contextlib
import ctypes
import fcntl
import os
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import time

from runner import (OLDER_OUTPUT, Case, Settings, check_case, check_compact, console_bytes, describe_mismatch,
                    run_program, snapshot, write_files, written)
from tools import (HOLD_SECONDS, append_only, as_user, beside_files, folder_made_unwritable, let_go, nobody,
                   open_to_all, run_as, shim_optional, skip_unless_linux_files, skip_unless_others_reach_the_program,
                   skip_unless_posix, skip_unless_root, start_held)


@shim_optional
def check_folder_not_writable(test, shim_path, c):
    """Outputs in a folder the run may not write, their files writable, for one program (a
    Conversion): nothing can be made beside them, so each is written under its own name. In
    place the input is converted; an older output with another hard link converts under both
    names, one file; a write that fails there (a file-size limit, a write fault) empties the file,
    holding no space, in place the input too: that is what the emptying costs where nothing can
    be made beside it. A second run while the first writes it is refused, the first completing.
    Run as root, nobody does the same in a folder of mode 0555."""
    skip_unless_posix(test)
    given, made = c.extensions
    failed = c.console[:1] + [c.cannot_write]
    older = {"game" + given: c.source, "game" + made: OLDER_OUTPUT * 200}
    cases = [
        Case("converts", ["game" + given, "game" + made], c.console, 0, files=older, expect={"game" + made: c.result}),
        Case("in place", ["game" + given, "game" + given], c.big_console, 0, files={"game" + given: c.big_source},
             expect={"game" + given: c.big_result}),
        Case("another hard link", ["game" + given, "game" + made], c.console, 0,
             files={"game" + given: c.source, "game" + made: OLDER_OUTPUT}, hard_links={"other" + made: "game" + made},
             expect={"game" + made: c.result, "other" + made: c.result}),
        Case("a write refused", ["game" + given, "game" + made], failed, 1,
             files=dict(older, **{"game" + given: c.big_source}), limits={resource.RLIMIT_FSIZE: 4096},
             expect={"game" + made: b""}, compact=["game" + made]),
    ]
    if shim_path is not None:
        cases.append(Case("a write failing in place", ["game" + given, "game" + given], failed, 1,
                          files={"game" + given: c.big_source}, env={"LD_PRELOAD": shim_path, "FIRST_WRITE_FAILS": "EIO"},
                          expect={"game" + given: b""}, compact=["game" + given]))
    for case in cases:
        with test.subTest(case.name):
            check_case(test, case, around=lambda folder: folder_made_unwritable(test, folder))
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


def check_signal_once_the_folder_is_immutable(test, shim_path, c):
    """A run held in the middle of its write while its folder is made immutable (chattr +i), then
    ended by SIGTERM, for one program (a Conversion): the older output is as it was, and the new
    file, which the folder no longer lets go, is left beside it emptied, holding no room. Needs
    root."""
    skip_unless_root(test, "making a folder immutable")
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-immutable-") as top, \
            tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
        folder = os.path.join(top, "out")
        os.mkdir(folder)
        write_files(folder, {"game" + given: c.big_source, "game" + made: OLDER_OUTPUT})
        hold = os.path.join(holds, "hold")
        process = start_held(test, ["game" + given, "game" + made], folder, shim_path, hold)
        try:
            with folder_made_unwritable(test, folder):
                process.send_signal(signal.SIGTERM)
                process.communicate(timeout=HOLD_SECONDS)
                left = snapshot(folder)
        finally:
            if process.poll() is None:
                let_go(hold, process)
        test.assertEqual(process.returncode, -signal.SIGTERM)
        test.assertEqual(left["game" + made], OLDER_OUTPUT, "the older output as it was")
        beside = beside_files(folder, "game" + made)
        test.assertEqual(len(beside), 1, "the new file left beside it")
        test.assertEqual(left[beside[0]], b"", "emptied")
        check_compact(test, os.path.join(folder, beside[0]))


def check_lock_after_a_failed_close(test, shim_path, c):
    """An output written under its own name, in a folder the run may not write, for one program
    (a Conversion), whose closing reports a failed write (the file-fault shim's CLOSE_FAILS, as
    NFS may), the run held once it closed (HOLD_CLOSE), while a second run wants the same
    output. Linux's files keep their lock on the descriptor the run still holds, so the second
    is refused, and the first empties the file it could not complete. The POSIX files' lock ends with any close, so the second takes it and writes; the
    first, finding it taken when it would undo, leaves the file to the second, which converts."""
    skip_unless_posix(test)
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-folder-") as top, \
            tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
        folder = os.path.join(top, "locked")
        os.mkdir(folder)
        write_files(folder, {"game" + given: c.source, "other" + given: c.big_source, "game" + made: OLDER_OUTPUT})
        closed, writing = os.path.join(holds, "closed"), os.path.join(holds, "writing")
        with folder_made_unwritable(test, folder):
            first = start_held(test, ["game" + given, "game" + made], folder, shim_path, closed,
                               held_call="HOLD_CLOSE", env={"CLOSE_FAILS": "1"})
            try:
                if Settings.posix_files:
                    second = start_held(test, ["other" + given, "game" + made], folder, shim_path, writing)
                    first_out, first_err = let_go(closed, first)
                    second_out, second_err = let_go(writing, second)
                    second_run = (second_out, second_err, second.returncode)
                else:
                    second_run = run_program(["other" + given, "game" + made], folder)
                    first_out, first_err = let_go(closed, first)
            finally:
                if first.poll() is None:
                    let_go(closed, first)
            left = written(os.path.join(folder, "game" + made))
        test.assertEqual((first_out, first_err, first.returncode),
                         (console_bytes(c.console[:1] + [c.cannot_write]), b"", 1), "the first run fails")
        if Settings.posix_files:
            test.assertEqual(second_run, (console_bytes(c.big_console), b"", 0), "the second run converts")
            test.assertTrue(left == c.big_result, describe_mismatch("the second run's output", left, c.big_result))
        else:
            test.assertEqual(second_run, (console_bytes(c.console[:1] + [c.cannot_create]), b"", 1),
                             "the second run refused")
            test.assertEqual(left, b"", "the file the first could not complete, emptied")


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


@shim_optional
def check_folder_keeping_every_name(test, shim_path, c):
    """An output in an append-only folder, which keeps every name made in it, for one program (a
    Conversion): a new file beside the output could never be removed, so the output is written
    under its own name, and converts, a new one as an older one, nothing left beside it. A run
    that made the new output, held before it could lock it, loses it to a second run that found
    it made and is writing it: the first is refused ("Unable to open file.") and undoes nothing,
    and the second converts. Needs root, to mark a folder so (chattr +a)."""
    skip_unless_root(test, "an append-only folder")
    skip_unless_linux_files(test, "telling an append-only folder")
    given, made = c.extensions
    for what, files in (("an older output", {"game" + made: OLDER_OUTPUT}), ("a new output", {})):
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-append-") as top:
            folder = os.path.join(top, "kept")
            os.mkdir(folder)
            write_files(folder, dict(files, **{"game" + given: c.source}))
            with append_only(test, folder):
                result = run_program(["game" + given, "game" + made], folder)
                left = snapshot(folder)
            test.assertEqual(result, (console_bytes(c.console), b"", 0))
            test.assertEqual(sorted(left), sorted(["game" + given, "game" + made]))
            test.assertTrue(left["game" + made] == c.result, "the output converted")
    if shim_path is None:
        return
    with test.subTest("a second run takes the new output before the first locks it"), \
            tempfile.TemporaryDirectory(prefix="converter-append-") as top, \
            tempfile.TemporaryDirectory(prefix="converter-hold-") as holds:
        folder = os.path.join(top, "kept")
        os.mkdir(folder)
        write_files(folder, {"game" + given: c.source, "other" + given: c.big_source})
        made_hold, write_hold = os.path.join(holds, "made"), os.path.join(holds, "writing")
        with append_only(test, folder):
            first = start_held(test, ["game" + given, "game" + made], folder, shim_path, made_hold,
                               held_call="HOLD_CREATE")
            # The second finds the file made, locks it and is held writing it.
            second = start_held(test, ["other" + given, "game" + made], folder, shim_path, write_hold)
            try:
                stdout, stderr = let_go(made_hold, first)
            finally:
                second_out, second_err = let_go(write_hold, second)
            left = snapshot(folder)
        test.assertEqual((stdout, stderr, first.returncode), (console_bytes(c.console[:1] + [c.cannot_create]), b"", 1),
                         "the first refused")
        test.assertEqual((second_out, second_err, second.returncode), (console_bytes(c.big_console), b"", 0))
        test.assertTrue(left["game" + made] == c.big_result,
                        describe_mismatch("the second run's output", left["game" + made], c.big_result))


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


def folder_chain(top, folders):
    """Makes the folders `folders`, each in the one before, in `top`, each from its parent's
    descriptor (their whole path may be longer than the system takes); the innermost, open."""
    here = os.open(top, os.O_RDONLY)
    for name in folders:
        os.mkdir(name, dir_fd=here)
        inner = os.open(name, os.O_RDONLY, dir_fd=here)
        os.close(here)
        here = inner
    return here


def check_longest_path(test, c):
    """Relative paths of 4,080 and 4,095 bytes (the longest the system takes) to an input and an
    older output, for one program (a Conversion): the new file is named from its folder, so it
    converts, nothing left beside it."""
    skip_unless_posix(test)
    given, made = c.extensions
    for length in (4080, 4095):
        with test.subTest(length), tempfile.TemporaryDirectory(prefix="converter-longest-") as top:
            folders = []
            # Folders of 200 bytes, then one that makes the path `length` bytes long with the file.
            while length - sum(len(name) + 1 for name in folders) - len("game" + made) > 201:
                folders.append(chr(ord("a") + len(folders)) * 200)
            folders.append("z" * (length - sum(len(name) + 1 for name in folders) - len("game" + made) - 1))
            here = folder_chain(top, folders)
            try:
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


@shim_optional
def check_link_too_long_to_follow(test, shim_path, c):
    """A symlink, deep in folders, to a file beside it by a name so long (./ repeated) that the
    folder's path and the link's target pass the longest path the system takes, for one program
    (a Conversion): the run cannot name the file the link leads to, so it writes through the link,
    under the link's name; the file converts and the link is kept. A write that fails there
    empties the file, and keeps the link."""
    skip_unless_posix(test)
    given, made = c.extensions
    rows = [("converts", None, c.console, 0, c.result)]
    if shim_path is not None:
        rows.append(("a write that fails", {"LD_PRELOAD": shim_path, "FIRST_WRITE_FAILS": "EIO"},
                     c.console[:1] + [c.cannot_write], 1, b""))
    for what, env, lines, status, left in rows:
        with test.subTest(what):
            one_link_too_long_to_follow(test, c, env, lines, status, left)


def one_link_too_long_to_follow(test, c, env, lines, status, left):
    """One run through the link of check_link_too_long_to_follow, with the variables `env`: the
    console lines `lines`, the status, and the file the link leads to holding `left`."""
    given, made = c.extensions
    with tempfile.TemporaryDirectory(prefix="converter-long-link-") as top:
        folders = [chr(ord("a") + index) * 200 for index in range(17)]
        target = "./" * 340 + "real" + made
        here = folder_chain(top, folders)
        try:
            file = os.open("real" + made, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=here)
            os.write(file, OLDER_OUTPUT)
            os.close(file)
            os.symlink(target, "game" + made, dir_fd=here)
            folder = "/".join(folders)
            test.assertGreaterEqual(len(folder) + 1 + len(target), 4096, "the link's target too long to be named")
            write_files(top, {"game" + given: c.source})
            result = run_program(["game" + given, folder + "/game" + made], top, env=env)
            test.assertEqual(result, (console_bytes(lines), b"", status))
            test.assertEqual(os.readlink("game" + made, dir_fd=here), target, "the link kept")
            test.assertEqual(sorted(os.listdir(here)), sorted(["game" + made, "real" + made]))
            file = os.open("real" + made, os.O_RDONLY, dir_fd=here)
            got = os.read(file, len(c.result) + len(OLDER_OUTPUT) + 1)
            os.close(file)
            test.assertTrue(got == left, describe_mismatch("the file the link leads to", got, left))
        finally:
            os.close(here)


def check_output_others_read(test, c):
    """An output that another process reads, for one program (a Conversion): a read lease (which
    NFS delegations and Samba oplocks use) is left alone where a new file takes the output's
    name, since the reader keeps the older file; where the output is written under its name (a
    folder the run may not write), the run waits until the lease is given back, and converts.
    Under a reader's lock it converts at once."""
    skip_unless_posix(test)
    given, made = c.extensions
    for what, under_name in (("a read lease", False), ("a read lease, in a folder the run may not write", True),
                             ("a reader's lock", False)):
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-readers-") as directory:
            write_files(directory, {"game" + given: c.source, "game" + made: OLDER_OUTPUT})
            reader = os.open(os.path.join(directory, "game" + made), os.O_RDONLY)
            given_back = []
            previous = signal.getsignal(signal.SIGIO)
            try:
                if "lease" in what:
                    def give_back(number, frame):
                        fcntl.fcntl(reader, fcntl.F_SETLEASE, fcntl.F_UNLCK)
                        given_back.append(True)
                    signal.signal(signal.SIGIO, give_back)
                    try:
                        fcntl.fcntl(reader, fcntl.F_SETLEASE, fcntl.F_RDLCK)
                    except OSError as error:
                        test.skipTest(f"this file system gives no leases: {error}")
                else:
                    fcntl.lockf(reader, fcntl.LOCK_SH)
                with folder_made_unwritable(test, directory) if under_name else contextlib.nullcontext():
                    stdout, stderr, status = run_program(["game" + given, "game" + made], directory)
            finally:
                os.close(reader)
                signal.signal(signal.SIGIO, previous)
            test.assertEqual((stdout, stderr, status), (console_bytes(c.console), b"", 0))
            test.assertTrue(written(os.path.join(directory, "game" + made)) == c.result, "the output converted")
            if "lease" in what:
                test.assertEqual(given_back, [True] if under_name else [], "the lease given back only where asked")


# How long a FIFO's reader waits for a program that has ended and never opened its FIFO.
FIFO_WAIT_SECONDS = 3


def read_fifo(fifo, process, piece, pause):
    """Everything a reader of the FIFO at `fifo` gets from `process`, in reads of `piece` bytes
    `pause` seconds apart; None where the process ended FIFO_WAIT_SECONDS before any writer
    opened the FIFO, so that a program that never opens its output fails the check at once
    rather than at the test's time-out. The reader opens without waiting, then waits for the
    writer by poll."""
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    got = bytearray()
    ended = None
    opened = False
    try:
        poller = select.poll()
        poller.register(reader, select.POLLIN)
        while True:
            ready = poller.poll(100)
            if ready:
                chunk = os.read(reader, piece)
                if chunk:
                    opened = True
                    got += chunk
                    time.sleep(pause)
                    continue
                if opened or ready[0][1] & select.POLLHUP:
                    return bytes(got)
            if process.poll() is not None:
                ended = ended or time.monotonic()
                if not opened and time.monotonic() - ended > FIFO_WAIT_SECONDS:
                    return None
    finally:
        os.close(reader)


def check_fifo_outputs(test, c):
    """An output that is a FIFO, for one program (a Conversion): a reader that comes a second
    after the run started, and one that reads slowly, are waited for and get every byte."""
    skip_unless_posix(test)
    given, made = c.extensions
    for what, delay, piece, pause in (("a reader a second later", 1.0, 1 << 20, 0.0),
                                      ("a slow reader", 0.0, 4096, 0.002)):
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-fifo-") as directory:
            write_files(directory, {"game" + given: c.big_source})
            fifo = os.path.join(directory, "out" + made)
            os.mkfifo(fifo)
            process = subprocess.Popen(Settings.prefix + ["game" + given, "out" + made], cwd=directory,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            time.sleep(delay)
            got = read_fifo(fifo, process, piece, pause)
            stdout, stderr = process.communicate(timeout=60)
            test.assertIsNotNone(got, f"the program never opened its FIFO (status {process.returncode})")
            test.assertEqual((stdout, stderr, process.returncode), (console_bytes(c.big_console), b"", 0))
            test.assertTrue(got == c.big_result, describe_mismatch("what the reader got", got, c.big_result))


def check_sealed_output(test, c):
    """An output that cannot be shrunk or grown, for one program (a Conversion): a memfd, named
    through /proc/self/fd, which names no file of a folder, so it is written under its name.
    Sealed against shrinking, an older output shorter than the new one converts, a longer one
    cannot be cut to the new end ("Unable to write file."); sealed against growing, the new
    output cannot be written. The banner first, never a crash."""
    if Settings.windows or not os.path.exists("/proc/self/fd") or not hasattr(os, "memfd_create"):
        test.skipTest("needs Linux's memfd and /proc/self/fd")
    given, made = c.extensions
    longer = c.result + b"older tail"
    rows = (("sealed against shrinking, the older output shorter", fcntl.F_SEAL_SHRINK, b"older", c.console, 0),
            ("sealed against shrinking, the older output longer", fcntl.F_SEAL_SHRINK, longer,
             c.console[:1] + [c.cannot_write], 1),
            ("sealed against growing", fcntl.F_SEAL_GROW, b"older", c.console[:1] + [c.cannot_write], 1))
    for what, seal, older, lines, status in rows:
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-sealed-") as directory:
            write_files(directory, {"game" + given: c.source})
            memory = os.memfd_create("sealed", os.MFD_ALLOW_SEALING)
            try:
                os.write(memory, older)
                fcntl.fcntl(memory, fcntl.F_ADD_SEALS, seal)
                done = subprocess.run(Settings.prefix + ["game" + given, f"/proc/self/fd/{memory}"], cwd=directory,
                                      pass_fds=(memory,), capture_output=True, timeout=60)
                inside = os.pread(memory, len(longer) + 1, 0)
            finally:
                os.close(memory)
            test.assertEqual((done.stdout, done.stderr, done.returncode), (console_bytes(lines), b"", status))
            if status == 0:
                test.assertTrue(inside == c.result, describe_mismatch("the memfd", inside, c.result))


def make_calls_it_up_to_date(folder, output, source):
    """Whether make, asked (make -q) of a rule that makes `output` from `source` in `folder`,
    takes the output for up to date."""
    with tempfile.TemporaryDirectory(prefix="converter-make-") as rules:
        with open(os.path.join(rules, "Makefile"), "w") as file:
            file.write(f"{output}: {source}\n\ttrue\n")
        return subprocess.run(["make", "-q", "-f", os.path.join(rules, "Makefile"), output], cwd=folder,
                              capture_output=True).returncode == 0


def check_written_over_never_complete(test, shim_path, c):
    """The two ways that write into the older file under its name, for one program (a
    Conversion): under its own name (a folder the run may not write) and the copy over a name
    that no rename takes (a file mounted on its own, as root). Held in the middle of writing over
    (once a part is written), the run is killed by SIGKILL or ended by SIGTERM: the file under
    the name is then dated long ago, so that make takes it for older than its input and
    converts again (a killed run leaves what it wrote; a caught signal empties it). A copy, which
    starts once the output is complete, is finished first and the signal then ends the run.
    Completed, the output is dated now and make calls it up to date."""
    skip_unless_posix(test)
    if shutil.which("make") is None:
        test.skipTest("needs make")
    given, made = c.extensions
    output = "game" + made

    @contextlib.contextmanager
    def under_its_own_name(top):
        folder = os.path.join(top, "locked")
        os.mkdir(folder)
        write_files(folder, {"game" + given: c.big_source, output: OLDER_OUTPUT})
        with folder_made_unwritable(test, folder):
            yield folder, ["game" + given, output], None

    @contextlib.contextmanager
    def copied_over_it(top):
        skip_unless_root(test, "a bind mount, whose name no rename takes,")
        folder, elsewhere = os.path.join(top, "mounted"), os.path.join(top, "elsewhere")
        os.mkdir(folder)
        os.mkdir(elsewhere)
        write_files(elsewhere, {"older" + made: OLDER_OUTPUT})
        write_files(folder, {"game" + given: c.big_source, output: b""})
        done = subprocess.run(["mount", "--bind", os.path.join(elsewhere, "older" + made), os.path.join(folder, output)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            test.skipTest(f"this machine does not allow a bind mount: {done.stderr.strip()}")
        try:
            yield folder, ["game" + given, output], None
        finally:
            subprocess.run(["umount", "--lazy", os.path.join(folder, output)], check=False)

    for way, place in (("under its own name", under_its_own_name), ("copied over it", copied_over_it)):
        for ending in ("SIGKILL", "SIGTERM", "completes"):
            with test.subTest(way=way, ending=ending), tempfile.TemporaryDirectory(prefix="converter-over-") as top, \
                    tempfile.TemporaryDirectory(prefix="converter-hold-") as holds, place(top) as (folder, args, user):
                os.chmod(holds, 0o777)
                hold = os.path.join(holds, "hold")
                process = start_held(test, args, folder, shim_path, hold, held_call="HOLD_DATE", preexec_fn=user)
                if ending == "completes":
                    stdout, stderr = let_go(hold, process)
                    test.assertEqual((stdout, stderr, process.returncode), (console_bytes(c.big_console), b"", 0))
                    test.assertTrue(written(os.path.join(folder, output)) == c.big_result, "the output complete")
                    test.assertTrue(make_calls_it_up_to_date(folder, output, "game" + given), "make calls it done")
                    continue
                process.send_signal(getattr(signal, ending))
                if ending == "SIGTERM" and way == "copied over it":
                    let_go(hold, process)
                    test.assertEqual(process.returncode, -signal.SIGTERM)
                    test.assertTrue(written(os.path.join(folder, output)) == c.big_result, "the copy complete")
                    test.assertTrue(make_calls_it_up_to_date(folder, output, "game" + given), "make calls it done")
                    continue
                process.communicate(timeout=HOLD_SECONDS)
                test.assertEqual(process.returncode, -getattr(signal, ending))
                left = written(os.path.join(folder, output))
                if ending == "SIGTERM":
                    test.assertEqual(left, b"", "a caught signal empties it")
                test.assertLess(os.stat(os.path.join(folder, output)).st_mtime,
                                os.stat(os.path.join(folder, "game" + given)).st_mtime, "dated before its input")
                test.assertFalse(make_calls_it_up_to_date(folder, output, "game" + given), "make converts again")


@shim_optional
def check_absolute_link_in_a_sub_folder(test, shim_path, c):
    """An output named through a sub-folder, `sub/game.sym`, that is an absolute symlink to a file
    in another folder, for one program (a Conversion): the file it points to is replaced, beside
    itself, where it exists and where it does not yet, and the link is kept; a write that fails
    leaves that file as it was (or absent) and the link too."""
    skip_unless_posix(test)
    given, made = c.extensions
    rows = [("an older file", True, None, c.console, 0), ("no file yet", False, None, c.console, 0)]
    if shim_path is not None:
        failing = {"LD_PRELOAD": shim_path, "FIRST_WRITE_FAILS": "EIO"}
        rows += [("an older file, a write that fails", True, failing, c.console[:1] + [c.cannot_write], 1),
                 ("no file yet, a write that fails", False, failing, c.console[:1] + [c.cannot_write], 1)]
    for what, older, env, lines, status in rows:
        with test.subTest(what), tempfile.TemporaryDirectory(prefix="converter-abs-link-") as top:
            os.mkdir(os.path.join(top, "sub"))
            os.mkdir(os.path.join(top, "elsewhere"))
            target = os.path.join(top, "elsewhere", "real" + made)
            write_files(top, {"game" + given: c.source})
            if older:
                write_files(top, {"elsewhere/real" + made: OLDER_OUTPUT})
            os.symlink(target, os.path.join(top, "sub", "game" + made))
            result = run_program(["game" + given, "sub/game" + made], top, env=env)
            test.assertEqual(result, (console_bytes(lines), b"", status))
            test.assertEqual(os.readlink(os.path.join(top, "sub", "game" + made)), target, "the link kept")
            test.assertEqual(os.listdir(os.path.join(top, "sub")), ["game" + made])
            expected = c.result if status == 0 else OLDER_OUTPUT if older else None
            if expected is None:
                test.assertEqual(os.listdir(os.path.join(top, "elsewhere")), [], "no file made")
            else:
                test.assertEqual(os.listdir(os.path.join(top, "elsewhere")), ["real" + made])
                test.assertTrue(written(target) == expected, describe_mismatch("the file the link leads to",
                                                                                written(target), expected))
