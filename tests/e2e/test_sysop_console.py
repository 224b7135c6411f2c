"""The sysop's console of a door that runs without a terminal.

Each door runs headless (standard input and output not a terminal, as a
board starts it in the background) with a telnet caller on its line and a
console directory of its own in the test's tree. The sysop's console is
the real `upleech --attach N` in tmux, or, where a test needs to control
every byte (a console that stops reading, another user), a client of the
socket written here from the wire format: a frame is a type byte, a 16-bit
little-endian length and the payload.
"""

import os
import pwd
import re
import select
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import hostfiles_fixture as hf
import places
from faults_support import BackgroundDoor
from harness import (PACED_LINES, PACED_SECONDS, TelnetCaller, assert_shown_one_by_one, binary,
                     first_showings, free_tcp_port, paced_display, run_door, run_tmux)

PAUSE_TEXT = "Space to Resume"
CHAT_OPENING = "This is Sysop, How can I help you?"
USERS = [("USER%02d" % i, 1000000 * i, i, 500000 * i, i) for i in range(1, 13)]

HELLO, SCREEN, CELLS, BELL, ROLE, END = 0x01, 0x02, 0x03, 0x04, 0x05, 0x06
ATTACH, KEYS = 0x81, 0x82
WATCH, LIST = 1, 2
ALT_X, ALT_A, F1, PGUP = 0x2D, 0x1E, 0x3B, 0x49


def other_user():
    """A user other than root that exists here, or None."""
    for name in ("cloudsdk", "nobody"):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            continue
    return None


class RawConsole:
    """A console speaking the wire format directly."""

    def __init__(self, path, mode=WATCH, receive_buffer=None):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.connect(path)
        self.buffer = b""
        self.cells = bytearray(b" \x07" * 2000)
        self.frames = []
        self.send_frame(ATTACH, b"QVCN\x01" + bytes([mode]))
        kind, payload = self.read_frame()
        assert kind == HELLO, kind
        self.hello = self.parse_hello(payload)

    @staticmethod
    def parse_hello(payload):
        assert payload[:4] == b"QVCN"
        version, node, typing, known = payload[4:8]
        (seconds,) = struct.unpack("<i", payload[8:12])
        n = payload[12]
        program = payload[13:13 + n].decode()
        m = payload[13 + n]
        caller = payload[14 + n:14 + n + m].decode("cp437")
        return dict(version=version, node=node, typing=bool(typing), seconds=seconds if known else None,
                    program=program, caller=caller)

    def send_frame(self, kind, payload):
        self.sock.sendall(struct.pack("<BH", kind, len(payload)) + payload)

    def send_keys(self, *keys):
        """Each key an (ascii, scan) pair or a plain character."""
        data = b""
        for key in keys:
            ascii_, scan = (ord(key), 0) if isinstance(key, str) else key
            data += bytes([ascii_, scan])
        self.send_frame(KEYS, data)

    def read_frame(self, timeout=10):
        """The next frame, or None when the door closed the connection."""
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buffer) >= 3:
                kind, length = struct.unpack("<BH", self.buffer[:3])
                if len(self.buffer) >= 3 + length:
                    payload = self.buffer[3:3 + length]
                    self.buffer = self.buffer[3 + length:]
                    self.take(kind, payload)
                    return kind, payload
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no frame from the door within %ss" % timeout)
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                try:
                    data = self.sock.recv(65536)
                except ConnectionResetError:  # closed with bytes of ours unread
                    data = b""
                if not data:
                    return None
                self.buffer += data

    def take(self, kind, payload):
        self.frames.append(kind)
        if kind == SCREEN:
            self.cells[:] = payload[4:]
        elif kind == CELLS:
            first, count = struct.unpack("<HH", payload[4:8])
            self.cells[first * 2:(first + count) * 2] = payload[8:]

    def text(self):
        chars = bytes(self.cells[0::2]).decode("cp437")
        return "\n".join(chars[r * 80:(r + 1) * 80] for r in range(25))

    def read_until(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while not predicate():
            frame = self.read_frame(max(0.1, deadline - time.monotonic()))
            if frame is None:
                raise AssertionError("the door closed the console; screen:\n" + self.text())

    def read_to_end(self, timeout=10):
        """Frames until the door closes the connection; the kEnd payload's text."""
        how = None
        while True:
            frame = self.read_frame(timeout)
            if frame is None:
                return how
            if frame[0] == END:
                how = frame[1][6:6 + frame[1][5]].decode()

    def close(self):
        self.sock.close()


class ConsoleTest(unittest.TestCase):
    def setUp(self):
        places.require_loopback()
        # A short root: the console's socket path must fit a socket address.
        self.tmp = tempfile.TemporaryDirectory(prefix="upleech-console-", dir=places.short_temp_root())
        self.root = self.tmp.name
        self.doors, self.callers, self.consoles, self.tmuxes = [], [], [], []

    def tearDown(self):
        for item in self.consoles + self.callers + self.tmuxes + self.doors:
            item.close()
        self.tmp.cleanup()

    # --- Set-up. --------------------------------------------------------

    def make_bbs(self, node=1, door=None, local=False, config=None):
        fields = dict(local_mode=local, status_bar_on=True, graphics="ANS",
                      user_name="JOHN DOE", location="Springfield", time_left=3659)
        fields.update(door or {})
        bbs = hf.make_bbs(self.root, node=node, users=USERS, door=fields, config=config)
        bbs["QV_LOG"] = "stderr"
        return bbs

    def start_door(self, node=1, door=None, env=None, local=False, wait_report=True, config=None):
        """A headless door with a telnet caller (none in local mode)."""
        bbs = self.make_bbs(node, door, local, config)
        bbs.update(env or {})
        port = free_tcp_port()
        if not local:
            bbs["QV_COM1"] = "telnet-listen:127.0.0.1:%d" % port
        run = BackgroundDoor("upleech", [node], bbs, self.root)
        self.doors.append(run)
        caller = None
        if not local:
            caller = TelnetCaller("127.0.0.1", port, timeout=20)
            self.callers.append(caller)
            if wait_report:
                caller.wait_for(PAUSE_TEXT, timeout=20)
        self.bbs = bbs
        return run, caller

    def socket_path(self, node=1, program="upleech"):
        return os.path.join(self.bbs.console_dir, "%s.%d" % (program, node))

    def wait_socket(self, node=1, timeout=10, door=None, program="upleech"):
        # With the door given, a door that has ended fails at once with what
        # it said, and one still starting on a loaded machine is given time.
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.socket_path(node, program)):
            ended = door is not None and door.process.poll() is not None
            if ended or time.monotonic() > deadline:
                said = door.stderr_text() if door is not None else ""
                raise AssertionError("no console socket for node %d (door %s): %s" % (
                    node, "ended" if ended else "still running", said))
            time.sleep(0.05)

    def attach_tmux(self, node=1):
        # The shell waits a moment after the console, so that tmux shows its
        # last line before the pane is dead.
        script = '"$0" --attach "$1"; code=$?; sleep 0.5; exit "$code"'
        run = run_tmux(["/bin/sh", "-c", script, binary("upleech"), str(node)], env=self.bbs,
                       cwd=self.root)
        self.tmuxes.append(run)
        return run

    def raw_console(self, **options):
        console = RawConsole(self.socket_path(), **options)
        self.consoles.append(console)
        return console

    def log_lines(self, door, pattern):
        return [line for line in door.stderr_text().splitlines() if re.search(pattern, line)]

    def assert_gone(self, node=1):
        self.assertFalse(os.path.exists(self.socket_path(node)), "the socket outlived its door")

    # --- Watching and typing through the real console. -----------------

    def test_console_shows_the_report_and_bar_and_pgup_adds_five_minutes(self):
        door, caller = self.start_door()
        console = self.attach_tmux()
        console.wait_for(PAUSE_TEXT)
        bar = console.row(1)
        self.assertIn("JOHN DOE", bar)
        self.assertIn("SecLvl:[", bar)
        self.assertRegex(bar, r"Left: 60 ")
        self.assertIn("Springfield", console.row(2))
        self.assertIn("USER12", console.screen_text())  # the top uploader
        console.send_keys("PPage")
        console.wait_until(lambda: re.search(r"Left: 65 ", console.row(1)) is not None)
        console.send_keys("M-x")
        self.assertEqual(door.wait(), 0)
        console.wait_for("ended: sysop-end")
        self.assertEqual(console.wait_exit(), 0)
        record = self.bbs.read_door()
        self.assertGreater(record["time_left"], 3659 + 300 - 60)
        self.assertLessEqual(record["time_left"], 3659 + 300)
        self.assertEqual(len(self.log_lines(door, r"node=1 console=attach uid=\d+ pid=\d+ typing")), 1)
        self.assertEqual(len(self.log_lines(door, r"node=1 console=detach uid=\d+ pid=\d+")), 1)
        self.assert_gone()

    def test_the_other_sysop_keys_through_the_console(self):
        door, caller = self.start_door(config=dict(sysop_macros={0: "@X0EHello @X0Bcaller"}))
        console = self.attach_tmux()
        console.wait_for(PAUSE_TEXT)
        flags = lambda: console.row(1)[60:74]
        self.assertEqual(flags(), "Flags:[Ascqf-]")
        for key, shown in (("M-s", "Flags:[AScqf-]"), ("M-c", "Flags:[ASCqf-]"), ("M-f", "Flags:[ASCqF-]"),
                           ("M-q", "Flags:[ASCQF-]"), ("M-a", "Flags:[aSCQF-]")):
            console.send_keys(key)
            console.wait_until(lambda: flags() == shown)
        console.send_keys("NPage")
        console.wait_until(lambda: re.search(r"Left: 55 ", console.row(1)) is not None)
        console.send_keys("F10")
        console.wait_until(lambda: console.row(1).strip() == "")
        console.send_keys("F10")
        console.wait_until(lambda: "JOHN DOE" in console.row(1))
        console.send_keys("S-F1")  # the pause prompt erases it again at once: look at the bytes
        caller.wait_until(lambda: b"Hello caller" in caller.received)
        self.assertEqual(door.wait(), 0)  # the macro ended the pause, and the report
        console.wait_for("ended: normal")
        record = self.bbs.read_door()
        self.assertEqual((bool(record["flag_s"]), bool(record["flag_c"]), bool(record["flag_f"])),
                         (True, True, True))
        self.assertLessEqual(record["time_left"], 3659 - 300)
        with open(os.path.join(self.bbs.capture_dir, "QVCAP1.CAP"), "rb") as f:
            self.assertIn(b"Hello caller", f.read())

    def test_f1_opens_a_chat_both_sides_see(self):
        door, caller = self.start_door()
        console = self.attach_tmux()
        console.wait_for(PAUSE_TEXT)
        console.send_keys("F1")
        caller.wait_for(CHAT_OPENING)
        console.wait_for(CHAT_OPENING)
        console.send_text("hello caller")
        caller.wait_for("hello caller")
        caller.send("hi sysop")
        console.wait_for("hi sysop")
        console.send_keys("Escape")  # the sysop's ESC ends the chat, and so the report
        self.assertEqual(door.wait(), 0)
        console.wait_for("ended: normal")
        self.assertEqual(console.wait_exit(), 0)
        self.assert_gone()

    def test_detach_key_leaves_the_door_running(self):
        door, caller = self.start_door()
        console = self.attach_tmux()
        console.wait_for(PAUSE_TEXT)
        console.send_keys("C-]")
        console.wait_for("Detached from node 1 (upleech); the door runs on.")
        self.assertEqual(console.wait_exit(), 0)
        time.sleep(0.3)
        self.assertIsNone(door.process.poll())
        again = self.raw_console()  # the node can be watched again
        self.assertEqual(again.hello["node"], 1)
        caller.send(" ")
        self.assertEqual(door.wait(), 0)
        self.assertEqual(again.read_to_end(), "normal")
        self.assert_gone()

    def test_console_killed_mid_update_leaves_the_door_running(self):
        door, caller = self.start_door()
        console = self.attach_tmux()
        console.wait_for(PAUSE_TEXT)
        console.send_keys("F1")
        caller.wait_for(CHAT_OPENING)
        (line,) = self.log_lines(door, r"console=attach")
        pid = int(re.search(r"pid=(\d+)", line).group(1))
        # Ten words at a time (a paste larger than the door's input ring
        # would overflow it); the console is killed while the echoes of a
        # batch stream to it.
        for batch in range(30):
            caller.send("".join("word%03d " % (batch * 10 + i) for i in range(10)))
            if batch == 10:
                os.kill(pid, signal.SIGKILL)
            caller.wait_for("word%03d" % (batch * 10 + 9), timeout=10)
        caller.send("\rexit\r")
        self.assertEqual(door.wait(), 0)
        self.assertEqual(len(self.log_lines(door, r"console=detach")), 1)
        self.assert_gone()

    # --- The wire format's promises. -------------------------------------

    def test_a_console_that_stops_reading_never_stalls_the_door(self):
        door, caller = self.start_door()
        slow = self.raw_console(receive_buffer=4096)
        slow.read_until(lambda: PAUSE_TEXT in slow.text())
        slow.send_keys((0, F1))
        caller.wait_for(CHAT_OPENING)
        # The console reads nothing while the caller fills many screens.
        for n in range(120):
            text = "line%03d " % n + "x" * 60 + "\r"
            caller.send(text)
            caller.wait_for("line%03d " % n + "x" * 60, timeout=10)
        caller.send("last words")
        caller.wait_for("last words")
        # Once it reads, it catches up with the whole screen.
        slow.read_until(lambda: "last words" in slow.text(), timeout=20)
        self.assertGreaterEqual(slow.frames.count(SCREEN), 2, "no update was dropped")
        self.assertIn("line119", slow.text())
        caller.send("\rEXIT\r")
        self.assertEqual(door.wait(), 0)
        self.assertEqual(slow.read_to_end(), "normal")

    def test_the_first_console_types_and_the_next_takes_over_when_it_leaves(self):
        door, caller = self.start_door()
        first = self.raw_console()
        second = self.raw_console()
        self.assertTrue(first.hello["typing"])
        self.assertFalse(second.hello["typing"])
        second.send_keys((0, ALT_X))
        time.sleep(0.5)
        self.assertIsNone(door.process.poll(), "a watching console's key reached the door")
        first.close()
        second.read_until(lambda: ROLE in second.frames)
        second.send_keys((0, ALT_X))
        self.assertEqual(door.wait(), 0)
        self.assertEqual(second.read_to_end(), "sysop-end")

    def test_a_second_real_console_watches(self):
        door, caller = self.start_door()
        typing = self.raw_console()
        console = self.attach_tmux()
        console.wait_for(PAUSE_TEXT)
        console.send_keys("PPage")
        time.sleep(0.5)
        self.assertRegex(console.row(1), r"Left: 60 ")  # the watching console's key went nowhere
        console.send_keys("C-]")
        console.wait_for("This console watched; another one typed.")
        self.assertIn("watching", self.log_lines(door, r"console=attach")[1])
        typing.send_keys((0, ALT_X))
        self.assertEqual(door.wait(), 0)

    def test_bad_frames_end_only_that_console(self):
        door, caller = self.start_door()
        good = self.raw_console()
        for junk in (b"\x99\x00\x00", struct.pack("<BH", KEYS, 1000) + b"k" * 1000,
                     struct.pack("<BH", KEYS, 3) + b"abc"):
            bad = RawConsole(self.socket_path())
            bad.sock.sendall(junk)
            self.assertIsNone(bad.read_to_end(timeout=5))
            bad.close()
        good.send_keys((0, ALT_A))  # the flag shown on the bar flips
        good.read_until(lambda: "Flags:[a" in good.text())
        caller.send(" ")
        self.assertEqual(door.wait(), 0)

    def test_nothing_the_caller_types_reaches_the_console_raw(self):
        door, caller = self.start_door()
        console = self.raw_console()
        console.send_keys((0, F1))
        caller.wait_for(CHAT_OPENING)
        hostile = b"\x1b]0;pwned\x07\x1b[2J\x1bPq\x1b\\"
        caller.send(hostile + b" END-MARK")
        console.read_until(lambda: "END-MARK" in console.text())
        stream = console.sock  # what arrived are frames of cells, each checked by type
        self.assertTrue(all(kind in (HELLO, SCREEN, CELLS, BELL, ROLE) for kind in console.frames))
        self.assertNotIn(b"pwned\x07", bytes(console.cells[0::2]).replace(b"\x00", b""))
        self.assertIsNotNone(stream)
        caller.send("\rEXIT\r")
        self.assertEqual(door.wait(), 0)

    def test_another_user_cannot_connect(self):
        why_not = places.other_users_why_not()
        if why_not:
            self.skipTest(why_not)
        user = other_user()
        if user is None:
            self.skipTest("no user cloudsdk or nobody here")
        door, caller = self.start_door()
        probe = ("import socket, sys\n"
                 "s = socket.socket(socket.AF_UNIX)\n"
                 "try:\n"
                 "    s.connect(sys.argv[1])\n"
                 "except OSError as e:\n"
                 "    print('refused', e.errno); sys.exit(0)\n"
                 "s.settimeout(5)\n"
                 "try:\n"
                 "    s.sendall(b'\\x81\\x06\\x00QVCN\\x01\\x01')\n"
                 "    print('answer', len(s.recv(100)))\n"
                 "except (BrokenPipeError, ConnectionResetError):  # hung up on before or after\n"
                 "    print('answer', 0)\n")

        def as_other_user():
            result = subprocess.run(["/usr/bin/python3", "-I", "-c", probe, self.socket_path()],
                                    user=user.pw_uid, group=user.pw_gid, extra_groups=[], cwd="/",
                                    capture_output=True, text=True, timeout=20)
            return result.stdout.strip() or result.stderr.strip()

        # The directory's mode keeps the other user out ...
        self.assertTrue(as_other_user().startswith("refused"))
        # ... and with the way opened, the door still hangs up on them unanswered.
        os.chmod(self.root, 0o711)
        os.chmod(self.bbs.console_dir, 0o711)
        os.chmod(self.socket_path(), 0o777)
        self.assertEqual(as_other_user(), "answer 0")
        os.chmod(self.bbs.console_dir, 0o700)
        os.chmod(self.root, 0o700)
        self.assertEqual(len(self.log_lines(door, r"console=refused uid=%d " % user.pw_uid)), 1)
        self.assertEqual(self.log_lines(door, r"console=attach"), [])
        caller.send(" ")
        self.assertEqual(door.wait(), 0)

    # --- The directory and the socket's life. ----------------------------

    def test_eight_nodes_listed_at_once(self):
        nodes = range(1, 9)
        for node in nodes:
            self.start_door(node=node, local=True,
                            door=dict(user_name="CALLER %d" % node, time_left=600 * node + 30))
        for node, door in zip(nodes, self.doors):
            self.wait_socket(node, timeout=30, door=door)
        listing = subprocess.run([binary("upleech"), "--nodes"], env=self.bbs, capture_output=True,
                                 text=True, timeout=20)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        rows = listing.stdout.splitlines()[1:]
        self.assertEqual(len(rows), 8, listing.stdout)
        for node, row in zip(nodes, rows):
            fields = row.split()
            self.assertEqual(fields[:4], [str(node), "upleech", "CALLER", str(node)], row)
            minutes, seconds = map(int, fields[4].split(":"))
            self.assertTrue(600 * node <= minutes * 60 + seconds <= 600 * node + 30, row)
        for door in self.doors:
            door.signal(signal.SIGTERM)
        for door in self.doors:
            self.assertEqual(door.wait(), 0)
        self.assertEqual(os.listdir(self.bbs.console_dir), [])
        listing = subprocess.run([binary("upleech"), "--nodes"], env=self.bbs, capture_output=True,
                                 text=True, timeout=20)
        self.assertIn("No doors running", listing.stdout)

    def start_display_door(self, node, text, name="HELLO.ASC", door=None, board=None):
        """qvtype in local mode on node, showing a display file of text; in
        a board of its own (a subdirectory sharing the console directory)
        when board names one."""
        fields = dict(local_mode=True, status_bar_on=True, user_name="DISPLAY CALLER")
        fields.update(door or {})
        root = os.path.join(self.root, board) if board else self.root
        bbs = hf.make_bbs(root, node=node, users=USERS, door=fields,
                          config=dict(text_dirs=["C:\\DISPLAY"] * 5))
        if board:
            bbs.console_dir = bbs["QV_CONSOLE_DIR"] = self.bbs.console_dir
        os.makedirs(os.path.join(root, "DISPLAY"), exist_ok=True)
        with open(os.path.join(root, "DISPLAY", name), "wb") as f:
            f.write(text + b"\r\n")
        run = BackgroundDoor("qvtype", [node, name.split(".")[0]], bbs, root)
        self.doors.append(run)
        self.bbs = bbs
        return run

    def test_the_display_door_offers_its_console_and_the_newest_program_is_attached(self):
        report, _ = self.start_door(node=3, local=True)
        self.wait_socket(3)
        time.sleep(0.05)  # the second socket is the newer one
        # Its own board: each door writes back only the node record it read.
        display = self.start_display_door(3, b"hello from the display door", board="board2")
        deadline = time.monotonic() + 10
        while not os.path.exists(self.socket_path(3, "qvtype")):
            self.assertLess(time.monotonic(), deadline, "no qvtype.3")
            time.sleep(0.05)
        listing = subprocess.run([binary("upleech"), "--nodes"], env=self.bbs, capture_output=True,
                                 text=True, timeout=20)
        rows = [row.split()[:2] for row in listing.stdout.splitlines()[1:]]
        self.assertEqual(rows, [["3", "qvtype"], ["3", "upleech"]], listing.stdout)
        console = self.attach_tmux(3)
        console.wait_for("hello from the display door")
        self.assertIn("DISPLAY CALLER", console.row(1))
        console.send_keys("M-x")
        self.assertEqual(display.wait(), 0)
        console.wait_for("The door on node 3 (qvtype) ended: sysop-end")
        self.assertIsNone(report.process.poll())
        report.signal(signal.SIGTERM)
        self.assertEqual(report.wait(), 0)
        self.assertEqual(os.listdir(self.bbs.console_dir), [])

    def test_delays_in_a_display_pace_the_attached_console(self):
        # A page of filler first: with page length 23 the display pauses
        # after 20 lines, the console is attached meanwhile, and the
        # sysop's Space there starts the paced lines. A last line follows
        # the delays of the fourth.
        filler = b"".join(b"Filler %02d\r\n" % n for n in range(1, 21))
        display = self.start_display_door(4, filler + paced_display() + b"Paced end",
                                          name="PACED.PCB", door=dict(page_length=23))
        self.wait_socket(4, door=display, program="qvtype")
        console = self.attach_tmux(4)
        console.wait_for(PAUSE_TEXT, timeout=20)
        self.assertNotIn(PACED_LINES[0], console.screen_text())
        console.send_keys("Space")
        texts = PACED_LINES + ["Paced end"]
        assert_shown_one_by_one(self, first_showings({"console": console}, texts), texts,
                                PACED_SECONDS * len(PACED_LINES) / 2)
        console.send_keys("Space")
        self.assertEqual(display.wait(), 0)

    def test_a_dead_doors_socket_is_replaced_and_a_live_one_kept(self):
        bbs = self.make_bbs()
        os.makedirs(bbs.console_dir, mode=0o700)
        path = os.path.join(bbs.console_dir, "upleech.1")
        dead = socket.socket(socket.AF_UNIX)
        dead.bind(path)  # bound, never listening, then gone: as a door killed outright
        dead.close()
        door, caller = self.start_door()
        console = self.raw_console()
        self.assertEqual(console.hello["caller"], "JOHN DOE")
        console.close()
        caller.send(" ")
        self.assertEqual(door.wait(), 0)
        self.assert_gone()

        live = socket.socket(socket.AF_UNIX)
        live.bind(path)
        live.listen(1)
        try:
            door, caller = self.start_door()
            caller.send(" ")
            self.assertEqual(door.wait(), 0)
            self.assertIn("no sysop console: %s is offered by another running door" % path,
                          door.stderr_text())
            self.assertTrue(os.path.exists(path), "the live socket was taken away")
        finally:
            live.close()

    def test_console_off_and_an_unsafe_directory(self):
        door, caller = self.start_door(env={"QV_CONSOLE": "OFF"})
        caller.send(" ")
        self.assertEqual(door.wait(), 0)
        self.assertFalse(os.path.exists(self.bbs.console_dir))
        self.assertNotIn("console", door.stderr_text())

        os.makedirs(self.bbs.console_dir, mode=0o755)
        os.chmod(self.bbs.console_dir, 0o755)
        door, caller = self.start_door()
        caller.send(" ")
        self.assertEqual(door.wait(), 0)
        self.assertIn("no sysop console: %s can be reached by its group or others" % self.bbs.console_dir,
                      door.stderr_text())
        self.assertEqual(os.listdir(self.bbs.console_dir), [])

    def test_a_door_with_a_terminal_killed_by_a_signal_gives_both_back(self):
        # The console's signal handler removes the socket and hands the
        # signal on to the terminal view's, which gives the terminal back.
        # (SIGINT and SIGQUIT end the door in order: the test below.)
        for ending in (signal.SIGABRT, signal.SIGILL):
            with self.subTest(signal=ending):
                bbs = self.bbs = self.make_bbs(local=True)
                with run_door(["upleech", "1"], env=bbs, cwd=self.root, report_terminal=True) as run:
                    run.wait_for(PAUSE_TEXT)
                    self.wait_socket()
                    with open("/proc/%d/task/%d/children" % (run.child.pid, run.child.pid)) as f:
                        (door_pid,) = [int(p) for p in f.read().split()]
                    os.kill(door_pid, ending)
                    self.assertEqual(run.wait_exit(), -ending)
                    self.assertEqual(run.terminal_after.split(), run.terminal_before.split())
                    self.assertGreater(run.output.rfind(b"\x1b[?1049l"), run.output.rfind(b"\x1b[?1049h"))
                self.assert_gone()

    def test_the_socket_goes_at_every_end(self):
        for ending in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            door, caller = self.start_door()
            self.wait_socket()
            door.signal(ending)
            self.assertEqual(door.wait(), 0)
            self.assert_gone()
            caller.close()


if __name__ == "__main__":
    unittest.main()
