"""Runs of a converter held by the file-fault shim at one call (a write, the rename, a read, the
making of a file), for a test to act while it waits, then let go."""

import os
import subprocess
import time

from runner import Settings, program_environment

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
