"""Where end-to-end tests put things, and what the machine allows them.

The suite runs wherever a developer or a packager runs it: as root or
not, from a clone under a private directory such as /root, with a long
TMPDIR, in a network namespace without loopback. These helpers keep the
tests independent of all that.

    short_temp_root()       /tmp when it is writable, else TMPDIR: for
                            trees whose paths go into record fields or
                            socket addresses, which hold only so many
                            characters
    reachable_temp_root()   TMPDIR when every directory on its path lets
                            other users through, else /tmp: for trees a
                            door run as another user must reach
    short_reachable_temp_root()
                            /tmp when others can pass it, else the above:
                            a tree another user's door reaches that also
                            holds socket addresses
    copy_for_others(path)   a copy of a built program in a directory any
                            user can reach (the build tree may be private;
                            harness.binary_for_others(name) is the same by
                            name)
    other_users_why_not()   None when the test may run a program as
                            another user; else the reason it may not
    loopback_why_not()      None when a socket on 127.0.0.1 can be
                            connected to; else the reason it cannot
    require_loopback()      raises unittest.SkipTest with that reason
    private_scratch()       a private directory of this test process,
                            removed when the process ends
    short_scratch()         the same at a short path (under
                            short_temp_root())
"""

import atexit
import errno
import os
import shutil
import socket
import stat
import tempfile
import unittest

NOBODY = 65534

_made = []  # directories this process made, removed at its end


@atexit.register
def _remove_made():
    while _made:
        shutil.rmtree(_made.pop(), ignore_errors=True)


def _make_dir(root, prefix):
    path = tempfile.mkdtemp(prefix=prefix, dir=root)
    _made.append(path)
    return path


def _usable(directory):
    return os.path.isdir(directory) and os.access(directory, os.W_OK | os.X_OK)


def short_temp_root():
    return "/tmp" if _usable("/tmp") else tempfile.gettempdir()


def _others_can_pass(directory):
    """Whether every directory from / down to directory lets others through."""
    path = os.path.realpath(directory)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def reachable_temp_root():
    for root in (tempfile.gettempdir(), "/tmp"):
        if _usable(root) and _others_can_pass(root):
            return root
    return tempfile.gettempdir()


def short_reachable_temp_root():
    """A root others can pass through at a short path where there is one
    (/tmp), for trees that hold socket addresses (107 bytes at most)."""
    short = short_temp_root()
    return short if _others_can_pass(short) else reachable_temp_root()


def private_scratch():
    global _scratch
    if _scratch is None or not os.path.isdir(_scratch):
        _scratch = _make_dir(tempfile.gettempdir(), "upleech-scratch-")
    return _scratch


_scratch = None


def short_scratch():
    global _short_scratch
    if _short_scratch is None or not os.path.isdir(_short_scratch):
        _short_scratch = _make_dir(short_temp_root(), "ul-")
    return _short_scratch


_short_scratch = None
_copies = {}


def copy_for_others(path):
    """The program at path copied once per test process into a fresh 0755
    directory under reachable_temp_root(); removed when the process ends."""
    if path not in _copies or not os.path.exists(_copies[path]):
        directory = _make_dir(reachable_temp_root(), "upleech-bin-")
        os.chmod(directory, 0o755)
        copy = os.path.join(directory, os.path.basename(path))
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
        _copies[path] = copy
    return _copies[path]


def other_users_why_not():
    if os.geteuid() != 0:
        return "running a program as another user needs root"
    probe = os.path.join(private_scratch(), "owner-probe")
    with open(probe, "wb"):
        pass
    try:
        os.chown(probe, NOBODY, NOBODY)
    except OSError as error:
        return "cannot give a file to user %d here: %s" % (NOBODY, error.strerror)
    finally:
        os.unlink(probe)
    if not _others_can_pass(reachable_temp_root()):
        return "no temporary directory other users can reach"
    return None


_loopback = []  # the probe's answer, once per process


def _probe_loopback():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as caller:
            caller.settimeout(5)
            caller.connect(listener.getsockname())
            listener.settimeout(5)
            accepted, _ = listener.accept()
            accepted.close()


def loopback_why_not():
    if not _loopback:
        try:
            _probe_loopback()
            _loopback.append(None)
        except OSError as error:
            reason = error.strerror or errno.errorcode.get(error.errno, str(error))
            _loopback.append("no loopback network here (127.0.0.1: %s)" % reason)
    return _loopback[0]


def require_loopback():
    why = loopback_why_not()
    if why:
        raise unittest.SkipTest(why)
