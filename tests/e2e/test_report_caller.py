"""The report door on a caller's line: one scenario suite run over every
transport a QV_COM1 value can name. The door (build/upleech) runs in the
background as a BBS would start it; the test is the caller on the far side
of the line and reads the caller's screen through a terminal emulator.
"""

import errno
import os
import pty
import signal
import socket
import subprocess
import tempfile
import termios
import time
import tty
import unittest

import hostfiles_fixture as hf
import places
from harness import (DoorPerTest, PtyCaller, TcpCaller, TelnetCaller, _Caller, binary, free_tcp_port,
                     run_door)

TIME_LEFT = 3600
CARRIER_LOST = 740
TIME_LEFT_OFFSET = 368

# How a send fails once the door has closed its end of the line.
LINE_GONE_ERRNOS = (errno.EIO, errno.EPIPE, errno.ECONNRESET)

USERS = [("Alice Archer", 5_000_000, 12, 100, 1), ("Bob Barker", 900, 3, 250_000_000, 40)]


def socket_caller(caller_class, sock):
    """A caller of the harness on a socket the test connected itself."""
    caller = caller_class.__new__(caller_class)
    _Caller.__init__(caller)
    if issubclass(caller_class, TelnetCaller):
        caller._state, caller._command, caller._answered = "data", 0, set()
        caller.telnet_commands = []
    caller.sock = sock
    sock.setblocking(False)
    return caller


def master_caller(master_fd):
    """A caller on the master side of a pseudo-terminal whose slave the door
    opened as a serial device."""
    caller = PtyCaller.__new__(PtyCaller)
    _Caller.__init__(caller)
    caller.fd = master_fd
    os.set_blocking(master_fd, False)
    return caller


class Line:
    """How one transport is set up: the QV_COM1 value, what the door
    process inherits, and the caller on the far side."""

    hangs_up = True  # the caller can drop carrier
    keeps_bytes_after_close = True  # what the door sent outlives its end
    waits_for_caller = False  # the door waits for its caller to come on line

    def __init__(self, test):
        self.test = test
        self.keep = []

    def prepare(self, env):
        """Sets QV_COM1; returns Popen keyword arguments."""
        raise NotImplementedError

    def caller(self):
        raise NotImplementedError

    def after_start(self):
        for handle in self.keep:
            handle.close()


class TelnetListen(Line):
    waits_for_caller = True
    def prepare(self, env):
        self.port = free_tcp_port()
        env["QV_COM1"] = "telnet-listen:127.0.0.1:%d" % self.port
        return {}

    def caller(self):
        return TelnetCaller("127.0.0.1", self.port)


class TcpListen(Line):
    waits_for_caller = True
    def prepare(self, env):
        self.port = free_tcp_port()
        env["QV_COM1"] = "tcp-listen:127.0.0.1:%d" % self.port
        return {}

    def caller(self):
        return TcpCaller("127.0.0.1", self.port)


class InheritedSocket(Line):
    kind = "fd"
    caller_class = TcpCaller

    def prepare(self, env):
        ours, theirs = socket.socketpair()
        self.ours = ours
        self.keep.append(theirs)
        env["QV_COM1"] = "%s:%d" % (self.kind, theirs.fileno())
        return {"pass_fds": (theirs.fileno(),)}

    def caller(self):
        return socket_caller(self.caller_class, self.ours)


class InheritedTelnetSocket(InheritedSocket):
    kind = "telnet-fd"
    caller_class = TelnetCaller


class Stdio(Line):
    def prepare(self, env):
        ours, theirs = socket.socketpair()
        self.ours = ours
        self.keep.append(theirs)
        env["QV_COM1"] = "stdio"
        return {"stdin": theirs.fileno(), "stdout": theirs.fileno()}

    def caller(self):
        return socket_caller(TcpCaller, self.ours)


class SerialDevice(Line):
    """tty:DEVICE on a pseudo-terminal's slave: a device without modem
    lines, where carrier stays on while the door holds it open."""

    hangs_up = False

    def prepare(self, env):
        self.master, slave = pty.openpty()
        tty.setraw(self.master)
        env["QV_COM1"] = "tty:" + os.ttyname(slave)
        # Held open for the whole test: a master whose slave nobody holds
        # reads as an I/O error.
        self.slave = slave
        self.test.addCleanup(os.close, slave)
        return {}

    def caller(self):
        return master_caller(self.master)


class DialInPty(Line):
    # Closing a pty's master throws away what its slave has not read: the
    # door waits (a bounded time) at its end for the caller to read it.
    keeps_bytes_after_close = False
    waits_for_caller = True

    def prepare(self, env):
        self.path = os.path.join(self.test.tmp.name, "ttyDOOR")
        env["QV_COM1"] = "pty:" + self.path
        return {}

    def caller(self):
        return PtyCaller(self.path)


class DialInPtySetUpLate(DialInPty):
    """A terminal program's dial-in: it opens the line, and a moment later
    sets its modes with a flush of what waits to be read."""

    def caller(self):
        deadline = time.monotonic() + 10
        while True:
            try:
                fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                break
            except OSError:
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.05)
        time.sleep(0.05)
        tty.setraw(fd, termios.TCSAFLUSH)
        return master_caller(fd)


class CallerScenarios(DoorPerTest):
    """The same proofs for every transport."""

    line_class = None
    tmp_prefix = "upleech-line-"

    def start(self, door=None, caller_late_s=0):
        fields = dict(local_mode=False, graphics="ANS", time_left=TIME_LEFT, status_bar_on=True,
                      connect_baud=38400)
        fields.update(door or {})
        self.bbs = hf.make_bbs(self.tmp.name, users=list(USERS), door=fields)
        with open(self.bbs.door_path, "rb") as f:
            self.door_before = f.read()
        env = dict(self.bbs)
        line = self.line_class(self)
        popen = line.prepare(env)
        self.stderr = open(os.path.join(self.tmp.name, "stderr.txt"), "w+b")
        self.start_program("upleech", [1], env, self.bbs.root, stderr=self.stderr, **popen)
        line.after_start()
        self.line = line
        time.sleep(caller_late_s)
        self.caller = line.caller()
        return self.caller

    def stderr_text(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def wait_exit(self, timeout=15):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("door still running; stderr: " + self.stderr_text())

    def door_after(self):
        with open(self.bbs.door_path, "rb") as f:
            return f.read()

    def changed_offsets(self):
        after = self.door_after()
        self.assertEqual(len(after), 1453)
        return [i for i in range(1453) if after[i] != self.door_before[i]]

    def test_caller_sees_the_report_and_space_ends_it(self):
        caller = self.start()
        caller.wait_for("Space to Resume", timeout=15)
        self.assertTrue(caller.row(1).startswith("Conference: Main Board"), caller.screen_text())
        self.assertEqual(caller.row(5).rstrip(),
                         "| Alice Archer         5.000.000   12 | Bob Barker         250.000.000   40  |")
        self.assertEqual(caller.cell_colours(5, 3).pc_foreground, 13)  # the top uploader
        self.assertEqual(caller.cell_colours(5, 41).pc_foreground, 4)  # the top leech
        self.assertIn(b"\x1b[0;32;40mConference: ", caller.received)
        caller.send(" ")
        # The prompt erases itself on the caller's screen.
        caller.wait_until(lambda: "Space to Resume" not in caller.screen_text())
        self.assertEqual(self.wait_exit(), 0)
        self.assertTrue(all(TIME_LEFT_OFFSET <= i < TIME_LEFT_OFFSET + 4
                            for i in self.changed_offsets()), self.changed_offsets())

    def test_a_late_caller_keeps_its_time(self):
        # The caller's time starts with the call, not with the door's start.
        if not self.line_class.waits_for_caller:
            self.skipTest("the line is there when the door starts")
        caller = self.start(caller_late_s=4)
        caller.wait_for("Space to Resume", timeout=15)
        caller.send(" ")
        self.assertEqual(self.wait_exit(), 0)
        after = self.door_after()
        time_left = int.from_bytes(after[TIME_LEFT_OFFSET:TIME_LEFT_OFFSET + 4], "little",
                                   signed=True)
        self.assertGreaterEqual(time_left, TIME_LEFT - 2, "the 4 s before the call were charged")

    def test_a_caller_who_reads_late_still_gets_the_last_bytes(self):
        caller = self.start()
        caller.wait_for("Space to Resume", timeout=15)
        caller.send(" ")
        if self.line_class.keeps_bytes_after_close:
            self.assertEqual(self.wait_exit(), 0)  # the caller reads nothing meanwhile
        else:
            time.sleep(0.5)  # a slow caller: the door has ended its run but waits
        # The prompt's 27 erasures: BS space BS, each BS going out as BS
        # space BS, so 7 bytes apiece; then the line end.
        erasures = b"\x08 \x08 \x08 \x08" * 27 + b"\r\n"
        caller.wait_until(lambda: caller.received.endswith(erasures))

    def test_other_keys_do_not_end_the_wait(self):
        caller = self.start()
        caller.wait_for("Space to Resume", timeout=15)
        caller.send("xq7\x1b")
        time.sleep(0.8)
        self.assertIsNone(self.process.poll())
        caller.send("\r")
        self.assertEqual(self.wait_exit(), 0)

    def test_a_flood_of_keys_does_not_stop_the_door(self):
        # What does not fit the door's input ring is dropped and counted;
        # the door goes on, and a Space after the flood still ends it.
        caller = self.start()
        caller.wait_for("Space to Resume", timeout=15)
        caller.send(b"x" * 100_000 + b"\x1b[A" * 1000)
        deadline = time.monotonic() + 30
        while self.process.poll() is None and time.monotonic() < deadline:
            # The door may end between the look and the Space: its line is
            # then gone (EIO on a pty, a reset or broken pipe on a socket),
            # and the exit code below says whether it ended well.
            try:
                caller.send(" ")
            except OSError as error:
                if error.errno not in LINE_GONE_ERRNOS:
                    raise
                break
            time.sleep(0.3)
        self.assertEqual(self.wait_exit(), 0)
        self.assertEqual(self.door_after()[CARRIER_LOST], self.door_before[CARRIER_LOST])

    def test_hang_up_at_the_prompt_writes_the_record_back(self):
        if not self.line_class.hangs_up:
            self.skipTest("a device without modem lines keeps carrier while open")
        caller = self.start()
        caller.wait_for("Space to Resume", timeout=15)
        started = time.monotonic()
        caller.close()
        self.caller = None
        self.assertEqual(self.wait_exit(), 0)
        self.assertLess(time.monotonic() - started, 5)
        after = self.door_after()
        self.assertNotEqual(after[CARRIER_LOST], 0)
        changed = self.changed_offsets()
        self.assertTrue(all(i == CARRIER_LOST or TIME_LEFT_OFFSET <= i < TIME_LEFT_OFFSET + 4
                            for i in changed), changed)
        time_left = int.from_bytes(after[TIME_LEFT_OFFSET:TIME_LEFT_OFFSET + 4], "little",
                                   signed=True)
        self.assertTrue(TIME_LEFT - 60 <= time_left <= TIME_LEFT, time_left)


class OnTelnetListen(CallerScenarios, unittest.TestCase):
    line_class = TelnetListen


class OnTcpListen(CallerScenarios, unittest.TestCase):
    line_class = TcpListen


class OnInheritedSocket(CallerScenarios, unittest.TestCase):
    line_class = InheritedSocket


class OnInheritedTelnetSocket(CallerScenarios, unittest.TestCase):
    line_class = InheritedTelnetSocket


class OnStdio(CallerScenarios, unittest.TestCase):
    line_class = Stdio


class OnSerialDevice(CallerScenarios, unittest.TestCase):
    line_class = SerialDevice


class OnDialInPty(CallerScenarios, unittest.TestCase):
    line_class = DialInPty

    def test_a_caller_who_sets_up_the_line_after_dialling_in_sees_the_first_screen(self):
        self.line_class = DialInPtySetUpLate
        caller = self.start()
        caller.wait_for("Space to Resume", timeout=15)
        self.assertTrue(caller.row(1).startswith("Conference: Main Board"), caller.screen_text())
        caller.send(" ")
        self.assertEqual(self.wait_exit(), 0)


class RealTelnetClient(unittest.TestCase):
    """Debian's telnet under a pseudo-terminal dials into the door."""

    def test_report_in_a_real_telnet_client(self):
        with tempfile.TemporaryDirectory(prefix="upleech-telnet-") as root:
            bbs = hf.make_bbs(root, users=list(USERS),
                              door=dict(local_mode=False, graphics="ANS", time_left=TIME_LEFT))
            port = free_tcp_port()
            env = dict(bbs, QV_COM1="telnet-listen:127.0.0.1:%d" % port)
            errors_path = os.path.join(root, "stderr.txt")
            with open(errors_path, "wb") as errors:
                door = subprocess.Popen([binary("upleech"), "1"], env=env, cwd=root,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=errors)
            try:
                # telnet tries once: dial only when the door says it listens.
                deadline = time.monotonic() + 20
                while b"waiting for a telnet caller" not in hf.read_bytes(errors_path):
                    self.assertIsNone(door.poll(), hf.read_bytes(errors_path))
                    self.assertLess(time.monotonic(), deadline, "the door never listened")
                    time.sleep(0.05)
                with run_door(["/usr/bin/telnet", "127.0.0.1", str(port)]) as client:
                    client.wait_for("Space to Resume", timeout=15)
                    self.assertIn("Conference: Main Board", client.screen_text())
                    self.assertIn("| Alice Archer         5.000.000   12 |", client.screen_text())
                    client.send(" ")
                    self.assertEqual(door.wait(15), 0)
            finally:
                if door.poll() is None:
                    door.kill()
                    door.wait()


if __name__ == "__main__":
    unittest.main()


class UnusableLine(unittest.TestCase):
    """A line that cannot be opened: a clear message on standard error, the
    door's failed-open line, exit code 0 and the host's record untouched."""

    def run_with(self, value, holder=None):
        with tempfile.TemporaryDirectory(prefix="upleech-badline-") as root:
            bbs = hf.make_bbs(root, users=list(USERS), door=dict(local_mode=False))
            with open(bbs.door_path, "rb") as f:
                before = f.read()
            env = dict(bbs, QV_COM1=value)
            done = subprocess.run([binary("upleech"), "1"], env=env, cwd=root,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
            with open(bbs.door_path, "rb") as f:
                self.assertEqual(f.read(), before)
            return done.returncode, done.stderr.decode("utf-8", "replace")

    def test_ended_while_waiting_for_the_caller(self):
        """The host ends the door (SIGTERM) or the line drops (SIGHUP) before
        anyone dials in: the door says so instead of reporting the port, and
        ends as a failed open does (exit 0, the record untouched)."""
        for number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signal.Signals(number).name):
                with tempfile.TemporaryDirectory(prefix="upleech-waiting-") as root:
                    bbs = hf.make_bbs(root, users=list(USERS), door=dict(local_mode=False))
                    with open(bbs.door_path, "rb") as f:
                        before = f.read()
                    env = dict(bbs, QV_COM1="tcp-listen:127.0.0.1:%d" % free_tcp_port(),
                               QV_LOG="stderr")
                    door = subprocess.Popen([binary("upleech"), "1"], env=env, cwd=root,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
                    try:
                        first = door.stderr.readline().decode("utf-8", "replace")
                        self.assertIn("waiting for a TCP caller", first)
                        door.send_signal(number)
                        rest = door.communicate(timeout=20)[1].decode("utf-8", "replace")
                    finally:
                        if door.poll() is None:
                            door.kill()
                            door.wait()
                    self.assertEqual(door.returncode, 0)
                    self.assertIn("\u25a0 The door was ended while it waited for its caller",
                                  rest)
                    self.assertNotIn("Failed to open port", rest)
                    with open(bbs.door_path, "rb") as f:
                        self.assertEqual(f.read(), before)
                    self.assertIn("end=signal signal=%s" % signal.Signals(number).name, rest)

    def test_lines_that_cannot_be_opened(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        self.addCleanup(busy.close)
        cases = [
            ("tty:/dev/no-such-serial-device", "QV_COM1=tty:/dev/no-such-serial-device"),
            ("tcp-listen:127.0.0.1:%d" % busy.getsockname()[1], "QV_COM1=tcp-listen"),
            ("fd:987", "QV_COM1=fd:987"),
            ("carrier-pigeon:1", "QV_COM1=carrier-pigeon:1"),
        ]
        for value, message in cases:
            with self.subTest(value=value):
                code, errors = self.run_with(value)
                self.assertEqual(code, 0)
                self.assertIn(message, errors)
                self.assertIn("\u25a0 Failed to open port: 8906", errors)


class StartupHints(unittest.TestCase):
    """Where the cause of a start-up message is plain, one hint line on
    standard error follows it; the message itself stays as it was."""

    def run_door(self, env_change, args=("1",), local_mode=True, remove=(), cut=None):
        # At a short path: the messages show the directory whole only while
        # it fits their fields.
        with tempfile.TemporaryDirectory(prefix="ul-hint-", dir=places.short_temp_root()) as root:
            bbs = hf.make_bbs(root, users=list(USERS), door=dict(local_mode=local_mode))
            for path in remove:
                os.unlink(getattr(bbs, path) if isinstance(path, str) else bbs.users_paths[0])
            if cut is not None:
                os.truncate(getattr(bbs, cut[0]), cut[1])
            env = dict(bbs)
            env.pop("QV_COM1", None)
            env.update(env_change(root))
            for name in [n for n, v in env.items() if v is None]:
                del env[name]
            done = subprocess.run([binary("upleech")] + list(args), env=env, cwd=root,
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
            return done.returncode, done.stderr.decode("utf-8", "replace"), root

    def test_each_plain_cause_has_its_hint(self):
        cases = [
            ("no drive mapping", lambda root: {"QV_DRIVE_C": None, "SYSTEM": "C:\\"}, {}, 0,
             "\u25a0 File Not Found: C:\\\\CONFIG.1",
             "hint: drive C: stands for no directory: QV_DRIVE_C is not set; set QV_DRIVE_C to "
             "the Linux directory of C:\\"),
            ("drive mapping in lower case",
             lambda root: {"QV_DRIVE_C": None, "qv_drive_c": root, "SYSTEM": "C:\\"}, {}, 0,
             "\u25a0 File Not Found: C:\\\\CONFIG.1",
             "hint: drive C: stands for no directory: QV_DRIVE_C is not set (qv_drive_c is, "
             "but the name must be written QV_DRIVE_C); set QV_DRIVE_C to the Linux directory "
             "of C:\\"),
            ("POSIX SYSTEM shown upper-cased", lambda root: {"SYSTEM": root + "/nope"}, {}, 0,
             "\u25a0 File Not Found: %s/NOPE\\\\CONFIG.1",
             "hint: the door looked for %s/nope/CONFIG.1: there is no directory %s/nope "
             "(the message shows the directory upper-cased)"),
            ("QV_COM1 unset", lambda root: {}, dict(local_mode=False), 0,
             "\u25a0 Failed to open port: 8906",
             "hint: QV_COM1 is not set: nothing is attached to COM1, the node's ComPort; set it, "
             "for example QV_COM1=telnet-fd:3"),
            ("run-time error of a DOS name", lambda root: {}, dict(remove=[0]), 2,
             "Runtime error 2: file not found: C:\\CONF1\\users.cnf",
             "hint: C:\\CONF1\\users.cnf is %s/CONF1/users.cnf on this system"),
            ("node argument with a leading zero", lambda root: {}, dict(args=("01",)), 2,
             "Runtime error 2: file not found: C:\\\\config.01",
             'hint: the node argument "01" is used as typed in this name (%s/config.01); '
             "start the door with the node in plain digits: 1"),
            ("an option the door does not know", lambda root: {}, dict(args=("--bogus",)), 0,
             "\u25a0 Invalid Node Number!",
             "hint: upleech was called as: upleech --bogus; upleech --help shows how to call it"),
            ("--attach without its node", lambda root: {}, dict(args=("--attach",)), 0,
             "\u25a0 Invalid Node Number!",
             "hint: upleech was called as: upleech --attach; upleech --help shows how to call it"),
            ("--nodes with an argument", lambda root: {}, dict(args=("--nodes", "3")), 0,
             "\u25a0 Invalid Node Number!",
             "hint: upleech was called as: upleech --nodes 3; upleech --help shows how to call it"),
            ("a door record cut short", lambda root: {}, dict(cut=("door_path", 1000)), 100,
             "Runtime error 100: disk read error: C:\\NODE1\\QVDOOR.1",
             "hint: C:\\NODE1\\QVDOOR.1 (%s/NODE1/QVDOOR.1) holds 1000 bytes; its record is 1453 "
             "bytes: the file was cut short or is not that record"),
        ]
        for label, env_change, options, code, message, hint in cases:
            with self.subTest(label):
                got, errors, root = self.run_door(env_change, **options)
                upper_root = root.upper()
                self.assertEqual(got, code, errors)
                lines = errors.splitlines()
                wanted = message % upper_root if "%s" in message else message
                self.assertIn(wanted, lines, errors)
                at = lines.index(wanted)
                self.assertEqual(lines[at + 1], hint.replace("%s", root), errors)


    def test_arguments_past_the_door_s_are_named_at_once(self):
        code, errors, _ = self.run_door(lambda root: {"SYSTEM": None}, args=("1", "Y", "extra"))
        self.assertEqual(code, 0)
        lines = errors.splitlines()
        self.assertEqual(lines[0], "hint: upleech takes NODE [Y]; not used: extra; "
                                   "upleech --help shows how to call it", errors)
        self.assertIn("\u25a0 You Must have enviroment SYSTEM set to point to your bbs path!", lines)


class LocalModeWithoutTerminal(unittest.TestCase):
    """A local-mode node started with no terminal has no caller and no
    screen: standard error says so at once, and what can serve it."""

    def start(self, root, env_change):
        bbs = hf.make_bbs(root, users=list(USERS), door=dict(local_mode=True))
        env = dict(bbs, QV_CONSOLE_DIR=os.path.join(root, "consoles"))
        env.pop("QV_COM1", None)
        env.update(env_change)
        return subprocess.Popen([binary("upleech"), "1"], env=env, cwd=root,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)

    def first_line(self, door):
        try:
            return door.stderr.readline().decode("utf-8", "replace").rstrip("\n")
        finally:
            door.terminate()
            door.communicate(timeout=20)

    def test_it_is_said_at_once_what_can_serve_the_node(self):
        cases = [
            ({}, "upleech: node 1 is in local mode and no terminal is here to show its screen "
                 "or read its keys; only upleech --attach 1 can; without it the door ends after "
                 "300 s without a key"),
            ({"QV_CONSOLE": "off"},
             "upleech: node 1 is in local mode and no terminal is here to show its screen or "
             "read its keys, and no sysop console is offered: nothing can serve it, and the door "
             "ends after 300 s without a key; run it on a terminal, or leave QV_CONSOLE unset so "
             "that upleech --attach 1 can serve it"),
        ]
        for env_change, said in cases:
            with self.subTest(env=env_change):
                with tempfile.TemporaryDirectory(prefix="ul-local-",
                                                 dir=places.short_temp_root()) as root:
                    door = self.start(root, env_change)
                    self.assertEqual(self.first_line(door), said)


class HelpOption(unittest.TestCase):
    def test_help_prints_the_usage_and_ends_with_zero(self):
        for program in ("upleech", "qvtype"):
            with self.subTest(program=program):
                done = subprocess.run([binary(program), "--help"], env={"PATH": "/usr/bin:/bin"},
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, b"")
                text = done.stdout.decode()
                self.assertTrue(text.startswith("Usage: %s NODE" % program), text)
                self.assertIn("QV_DRIVE_X and QV_COMn must be written", text.replace("\n", " "))
                self.assertIn("See %s(1)." % program, text)
