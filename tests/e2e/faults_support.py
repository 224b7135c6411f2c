"""What the fault, many-node and caller-control tests share: a caller on a
raw TCP line that can hang up, reset or stop reading at an exact byte, a
door started in the background as a BBS starts it, the checks of a door
exchange record written back, the door's process under run_door's shell,
and a tally of the faults injected and survived.

Caller on a raw line (QV_COM1=tcp-listen:127.0.0.1:PORT)
    caller = RawCaller(port, receive_buffer_bytes=None, timeout=10)
        connects, retrying until the door listens; a small receive buffer
        (set before the connection) keeps the door's output waiting on the
        caller, so a hang-up lands in the middle of it.
    caller.read_exactly(n, timeout)  until n bytes in all, never more
    caller.read_until(needle, timeout)
    caller.read_to_end(timeout)      until the door closes the line
    caller.send(data), caller.hang_up() (an orderly close, or a reset when
    unread bytes wait), caller.reset() (SO_LINGER 0: always a reset),
    caller.shut_down_reading()

A door in the background
    door = BackgroundDoor(program, args, env, cwd, **popen)
    door.wait(timeout=20)    the exit code; fails (and kills) on a hang,
                             and on a sanitizer's report on standard error
    door.stderr_text()

The door exchange record
    assert_record_whole(test, before, after, carrier_lost, also=())
        after is 1453 bytes; it differs from before only in TimeLeft, in
        CarrierLost when carrier_lost (which must then be set, and clear
        otherwise), and at the offsets in also.

Processes
    door_pid(shell_pid, timeout)     the program run_door(report_terminal=
                                     True) started under its /bin/sh
    wait_end_handlers(pid, timeout)  until the program catches SIGHUP and
                                     SIGTERM (its handlers are installed)

Counting
    TALLY.note(kind, survived)  and  TALLY.lines()
    with TALLY.injecting(kind): ...     one fault of kind, survived when
                                        the block ends without an exception
"""

import collections
import contextlib
import os
import random
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

from harness import binary, binary_for_others, sanitizer_report_in
from hostfiles_fixture import read_bytes

__all__ = [
    "RECORD_BYTES", "TIME_LEFT_OFFSETS", "CHAT_HELD", "CARRIER_LOST", "CHAT_REQUESTED",
    "PROMPT_END", "RawCaller", "BackgroundDoor", "assert_record_whole", "changed_offsets",
    "door_pid", "wait_end_handlers", "seeds", "TALLY", "long_display", "read_bytes",
    "same_terminal", "time_left_of",
]

RECORD_BYTES = 1453
TIME_LEFT_OFFSETS = range(368, 372)
CHAT_HELD = 737
CARRIER_LOST = 740
CHAT_REQUESTED = 760

# The last bytes the caller gets before the pause prompt waits.
PROMPT_END = b"Space to Resume\x1b[33m:\x1b[37m "


def same_terminal(before, after):
    """stty -a as read back through the pty has CR LF line ends."""
    return before.replace("\r\n", "\n") == after.replace("\r\n", "\n")


def seeds(default):
    """The seeds of the random faults: UPLEECH_FAULT_SEEDS ("1,2,3") or default."""
    text = os.environ.get("UPLEECH_FAULT_SEEDS", "").strip()
    if not text:
        return list(default)
    return [int(part) for part in text.split(",") if part.strip()]


# --- The record. -------------------------------------------------------------


def changed_offsets(before, after):
    return [i for i in range(min(len(before), len(after))) if before[i] != after[i]]


def time_left_of(record):
    return struct.unpack_from("<i", record, TIME_LEFT_OFFSETS.start)[0]


def assert_record_whole(test, before, after, carrier_lost, also=()):
    test.assertEqual(len(after), RECORD_BYTES, "the record is not whole")
    allowed = set(TIME_LEFT_OFFSETS) | set(also)
    if carrier_lost:
        allowed.add(CARRIER_LOST)
    changed = changed_offsets(before, after)
    test.assertTrue(set(changed) <= allowed, "bytes changed at %s" % changed)
    test.assertEqual(after[CARRIER_LOST] != 0, bool(carrier_lost),
                     "CarrierLost is %d" % after[CARRIER_LOST])
    left_before, left_after = time_left_of(before), time_left_of(after)
    test.assertTrue(left_before - 120 <= left_after <= left_before,
                    "TimeLeft %d after %d" % (left_after, left_before))


# --- The caller on a raw line. -------------------------------------------------


class RawCaller:
    def __init__(self, port, host="127.0.0.1", receive_buffer_bytes=None, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if receive_buffer_bytes:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer_bytes)
            sock.settimeout(1)
            try:
                sock.connect((host, port))
                break
            except OSError:
                sock.close()
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.02)
        sock.setblocking(False)
        self.sock = sock
        self.received = b""
        self.closed = False  # the door closed the line
        self.gone = False    # this side closed it

    def _read(self, limit, seconds):
        if self.closed or self.gone:
            return None
        ready, _, _ = select.select([self.sock], [], [], seconds)
        if not ready:
            return b""
        try:
            data = self.sock.recv(limit)
        except BlockingIOError:
            return b""
        except OSError:
            self.closed = True
            return None
        if not data:
            self.closed = True
            return None
        self.received += data
        return data

    def read_exactly(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while len(self.received) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("%d of %d bytes after %ss" % (len(self.received), count, timeout))
            if self._read(min(65536, count - len(self.received)), min(left, 0.2)) is None:
                raise AssertionError("line closed after %d of %d bytes" % (len(self.received), count))
        return self.received

    def read_until(self, needle, timeout=10):
        deadline = time.monotonic() + timeout
        while needle not in self.received:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("%r not received after %ss; got %r"
                                     % (needle, timeout, self.received[-200:]))
            if self._read(65536, min(left, 0.2)) is None:
                raise AssertionError("line closed before %r; got %r" % (needle, self.received[-200:]))
        return self.received

    def read_to_end(self, timeout=15):
        deadline = time.monotonic() + timeout
        while not self.closed and not self.gone:
            if time.monotonic() >= deadline:
                raise AssertionError("line still open after %ss" % timeout)
            self._read(65536, 0.2)
        return self.received

    def read_for(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self._read(65536, 0.05) is not None:
            pass
        return self.received

    def send(self, data):
        self.sock.setblocking(True)
        try:
            self.sock.sendall(data)
        finally:
            self.sock.setblocking(False)

    def hang_up(self):
        if not self.gone:
            self.gone = True
            self.sock.close()

    def reset(self):
        if not self.gone:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.gone = True
            self.sock.close()

    def shut_down_reading(self):
        self.sock.shutdown(socket.SHUT_RD)

    def close(self):
        self.hang_up()


# --- A door in the background. -------------------------------------------------


class BackgroundDoor:
    def __init__(self, program, args, env, cwd, **popen):
        self.errors = tempfile.TemporaryFile(prefix="upleech-stderr-")
        popen.setdefault("stdin", subprocess.DEVNULL)
        popen.setdefault("stdout", subprocess.DEVNULL)
        # A door run as another user runs a copy that user can reach.
        path = binary_for_others(program) if "user" in popen else binary(program)
        self.process = subprocess.Popen([path] + [str(a) for a in args], env=env,
                                        cwd=cwd, stderr=self.errors, **popen)
        self.pid = self.process.pid

    def stderr_text(self):
        self.errors.seek(0)
        return self.errors.read().decode("utf-8", "replace")

    def wait(self, timeout=20):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.close()
            raise AssertionError("door still running after %ss; stderr: %s"
                                 % (timeout, self.stderr_text()))
        report = sanitizer_report_in(self.stderr_text().encode("utf-8", "replace"))
        if report is not None:
            raise AssertionError("a sanitizer reported a fault:\n"
                                 + report[:6000].decode("utf-8", "replace"))
        return code

    def signal(self, number):
        if self.process.poll() is None:
            self.process.send_signal(number)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.errors.close()


# --- Processes. -----------------------------------------------------------------


def _children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def door_pid(shell_pid, timeout=10):
    """The one child of run_door's shell once it runs a program of the build."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for child in _children(shell_pid):
            try:
                exe = os.readlink("/proc/%d/exe" % child)
            except OSError:
                continue
            if os.path.basename(exe) in ("upleech", "qvtype"):
                return child
        time.sleep(0.002)
    raise AssertionError("no door under the shell after %ss" % timeout)


def _caught_signals(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("SigCgt:"):
                return int(line.split()[1], 16)
    return 0


def wait_end_handlers(pid, timeout=10):
    wanted = (1 << (signal.SIGHUP - 1)) | (1 << (signal.SIGTERM - 1))
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if _caught_signals(pid) & wanted == wanted:
                return
        except OSError:
            raise AssertionError("the door ended before its handlers were installed")
        time.sleep(0.001)
    raise AssertionError("the door did not install its end-signal handlers")


# --- Display files. ---------------------------------------------------------------


def long_display(kind, lines):
    """A display file that runs through without a prompt: an .ASC file with
    Ctrl-B in its first line, or a .PCB file that starts with @PAUSEOFF@."""
    body = b"".join(b"line %05d of a long display file, written out to fill the page\r\n" % i
                    for i in range(lines))
    if kind == "ASC":
        return b"\x02" + body
    return b"@PAUSEOFF@\r\n" + body


# --- Counting. ---------------------------------------------------------------------


class Tally:
    def __init__(self):
        self.injected = collections.Counter()
        self.survived = collections.Counter()

    def note(self, kind, survived):
        self.injected[kind] += 1
        if survived:
            self.survived[kind] += 1

    @contextlib.contextmanager
    def injecting(self, kind):
        """One fault of kind injected for the block; survived when the block
        ends without an exception (the exception still goes on)."""
        survived = False
        try:
            yield
            survived = True
        finally:
            self.note(kind, survived)

    def lines(self):
        rows = ["%-44s injected %4d  survived %4d" % (kind, self.injected[kind], self.survived[kind])
                for kind in sorted(self.injected)]
        rows.append("%-44s injected %4d  survived %4d" % (
            "all", sum(self.injected.values()), sum(self.survived.values())))
        return rows

    def report(self, title):
        if self.injected:
            sys.stderr.write("\n%s\n%s\n" % (title, "\n".join(self.lines())))


TALLY = Tally()


def random_for(seed, salt):
    return random.Random("%s-%s" % (salt, seed))
