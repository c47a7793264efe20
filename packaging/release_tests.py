"""What the release tests share: when they can run, and how they make a release of the commit.

A release is made from a commit, so these tests need a git checkout (an unpacked source archive is
none: there they are skipped, saying so) and the tools of every release build.
"""

import os
import pwd
import subprocess

import optional_tools


def why_no_release(source):
    """Why no release can be made of the tree at `source` here, or "" when one can."""
    why = optional_tools.why_missing("release-builds")
    if why:
        return why
    top = subprocess.run(["git", "-C", source, "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(source):
        return f"{source} is not a git checkout (an unpacked source archive, say): a release is made from a commit"
    return ""


def commit_all(clone, message):
    """Commits every change to a tracked file of the clone at `clone`, as a test's own author."""
    subprocess.run(["git", "-C", clone, "-c", "user.name=test", "-c", "user.email=test@example.invalid", "commit",
                    "--quiet", "-am", message], check=True)


def make_release(source, folder, out, environment=None, as_user=None, hand_over=True, prepare=None):
    """Clones the commit checked out in `source` into `folder`/src and makes its release in `out`,
    as the user `as_user` where one is named (run as root): the folder, clone and all, is handed
    to that user first unless `hand_over` is false. Returns the finished process, its output
    shown."""
    clone = os.path.join(folder, "src")
    # Without the tags of `source`, whose vVERSION may name an older commit than the one released.
    subprocess.run(["git", "clone", "--quiet", "--no-tags", source, clone], check=True)
    if prepare is not None:
        prepare(clone)
    command = [os.path.join(clone, "packaging", "release"), out]
    if as_user is not None:
        user = pwd.getpwnam(as_user)
        for root, directories, files in os.walk(folder) if hand_over else ():
            for name in [root] + [os.path.join(root, entry) for entry in directories + files]:
                os.lchown(name, user.pw_uid, user.pw_gid)
        environment = dict(environment or os.environ, HOME=folder)
        command = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups"] + command
    done = subprocess.run(command, env=environment, capture_output=True, text=True)
    print(done.stdout + done.stderr, end="")
    return done
