"""The sysop's console against what the far side of a console socket may
do: a fake door that sends control bytes in its texts, connections that
never say hello and would fill the door's places, sockets that accept and
never answer a listing.

The console is the real `upleech --attach` on a pseudo-terminal and the
real `upleech --nodes`; the doors are real ones, or fake doors written here
from the wire format (a type byte, a 16-bit little-endian length, the
payload) on real Unix sockets.
"""

import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import hostfiles_fixture as hf
import places
from faults_support import BackgroundDoor
from harness import binary, run_door

USERS = [("USER%02d" % i, 1000000 * i, i, 500000 * i, i) for i in range(1, 13)]
PAUSE_TEXT = "Space to Resume"
HELLO, END, ATTACH = 0x01, 0x06, 0x81
DETACH_KEY = b"\x1d"  # Ctrl-]
HOSTILE_TEXT = b"\x1b]0;owned\x07\x1b[2J"
# The same bytes as their code page 437 glyphs: ESC an arrow, BEL a dot.
HOSTILE_GLYPHS = "\u2190]0;owned\u2022\u2190[2J".encode("utf-8")
MOST_PLACES = 16
NOBODY = 65534
# Connects count watching consoles to the socket argv[1], says how many the
# door answered, and holds them (never reading) until killed.
HOLD_CONSOLES = """
import socket, sys, time
held = 0
socks = []
for _ in range(int(sys.argv[2])):
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(3)
    try:
        s.connect(sys.argv[1])
        s.sendall(b"\\x81\\x06\\x00QVCN\\x01\\x01")
        if s.recv(1) == b"\\x01":
            held += 1
    except OSError:
        pass
    socks.append(s)
print("attached", held, flush=True)
time.sleep(600)
"""


def frame(kind, payload):
    return struct.pack("<BH", kind, len(payload)) + payload


def text(data):
    return bytes([len(data)]) + data


def hello_payload(node, program=b"upleech", caller=b"JOHN DOE"):
    return b"QVCN" + bytes([1, node, 1, 1]) + struct.pack("<i", 600) + text(program) + text(caller)


def end_payload(how):
    return b"\x01" + struct.pack("<i", 300) + text(how)


class FakeDoor:
    """A socket in the console directory that answers one console (or
    every one that asks for the list) with the frames given."""

    def __init__(self, path, frames):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(8)
        self.frames = frames
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            while True:
                conn, _ = self.sock.accept()
                with conn:
                    conn.settimeout(5)
                    conn.recv(9)  # the console's attach
                    conn.sendall(b"".join(self.frames))
                    time.sleep(0.2)
        except OSError:
            return

    def close(self):
        self.sock.close()


class ConsoleAgainstItsSocket(unittest.TestCase):
    def setUp(self):
        places.require_loopback()
        self.tmp = tempfile.TemporaryDirectory(prefix="upleech-hc-", dir=places.short_temp_root())
        self.root = self.tmp.name
        self.cleanups = []
        self.console_dir = os.path.join(self.root, "console")
        os.mkdir(self.console_dir, 0o700)
        self.env = dict(os.environ, QV_CONSOLE_DIR=self.console_dir, TERM="xterm")

    def tearDown(self):
        for cleanup in reversed(self.cleanups):
            cleanup()
        self.tmp.cleanup()

    def later(self, cleanup):
        self.cleanups.append(cleanup)
        return cleanup

    def fake_door(self, name, frames):
        door = FakeDoor(os.path.join(self.console_dir, name), frames)
        self.later(door.close)
        return door

    def nodes(self, timeout=20):
        result = subprocess.run([binary("upleech"), "--nodes"], env=self.env, capture_output=True,
                                timeout=timeout)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    # --- Texts from the socket are glyphs. ---------------------------------

    def test_the_end_text_and_the_hello_texts_are_shown_as_glyphs(self):
        self.fake_door("upleech.3", [frame(HELLO, hello_payload(3, caller=b"EVIL" + HOSTILE_TEXT)),
                                     frame(END, end_payload(b"normal" + HOSTILE_TEXT))])
        run = run_door(["upleech", "--attach", "3"], env=self.env, cwd=self.root)
        self.later(run.close)
        self.assertEqual(run.wait_exit(timeout=20), 0, run.output[-500:])
        # What the console prints after the view has given the terminal back.
        after_view = run.output[run.output.rfind(b"\x1b[?1049l") + len(b"\x1b[?1049l"):]
        self.assertIn(b"ended: normal" + HOSTILE_GLYPHS, after_view)
        self.assertNotIn(b"\x07", after_view)
        self.assertNotIn(b"\x1b]", after_view)
        self.assertNotIn(b"\x1b[2J", after_view)

        listing = self.nodes()
        self.assertIn(b"EVIL" + HOSTILE_GLYPHS, listing)
        self.assertNotIn(b"\x1b", listing)
        self.assertNotIn(b"\x07", listing)

    # --- The door's places. ------------------------------------------------

    def start_door(self):
        bbs = hf.make_bbs(self.root, users=USERS,
                          door=dict(local_mode=True, status_bar_on=True, graphics="ANS",
                                    user_name="JOHN DOE", time_left=3659))
        bbs["QV_CONSOLE_DIR"] = self.console_dir
        bbs["QV_LOG"] = "stderr"
        door = BackgroundDoor("upleech", [1], bbs, self.root)
        self.later(door.close)
        path = os.path.join(self.console_dir, "upleech.1")
        deadline = time.monotonic() + 20
        while not os.path.exists(path):
            self.assertIsNone(door.process.poll(), door.stderr_text())
            self.assertLess(time.monotonic(), deadline, "no console socket")
            time.sleep(0.05)
        return door, path

    def idle_connections(self, path, count):
        """count connections that never say a word (those the door took)."""
        held = []
        for _ in range(count):
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            # Blocking: a queue the door has not taken yet is waited for (a
            # Unix socket's connect with a time-out fails at once instead).
            try:
                sock.connect(path)
            except OSError:
                sock.close()
                continue
            held.append(sock)
        self.later(lambda: [s.close() for s in held])
        return held

    def attach_and_detach(self):
        run = run_door(["upleech", "--attach", "1"], env=self.env, cwd=self.root)
        self.later(run.close)
        run.wait_for(PAUSE_TEXT, timeout=20)
        run.send(DETACH_KEY)
        self.assertEqual(run.wait_exit(timeout=20), 0)
        self.assertIn(b"Detached from node 1", run.output)

    @staticmethod
    def closed_by_door(sock, timeout):
        sock.setblocking(True)
        sock.settimeout(timeout)
        try:
            return sock.recv(100) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def test_idle_connections_do_not_lock_out_the_sysop(self):
        door, path = self.start_door()
        held = self.idle_connections(path, 200)
        self.assertGreater(len(held), MOST_PLACES)
        # At once, while they are still within their time to say hello.
        self.attach_and_detach()
        # Those the door still held are dropped once their time is up.
        self.assertTrue(all(self.closed_by_door(sock, 5) for sock in held[-MOST_PLACES // 2:]))
        self.attach_and_detach()
        door.signal(15)
        self.assertEqual(door.wait(), 0)

    def test_a_console_that_says_hello_late_is_dropped(self):
        door, path = self.start_door()
        (silent,) = self.idle_connections(path, 1)
        self.assertTrue(self.closed_by_door(silent, 5))
        door.signal(15)
        self.assertEqual(door.wait(), 0)
        self.assertNotIn("console=attach", door.stderr_text())

    def test_a_place_is_kept_for_root(self):
        """The door runs as another user, who holds every place it may with
        consoles that said hello; root, the sysop, still attaches."""
        why_not = places.other_users_why_not()
        if why_not:
            self.skipTest(why_not)
        root = tempfile.mkdtemp(dir=places.short_reachable_temp_root())
        self.later(lambda: shutil.rmtree(root, ignore_errors=True))
        os.chmod(root, 0o755)
        bbs = hf.make_bbs(root, users=USERS, door=dict(local_mode=True, status_bar_on=True,
                                                       graphics="ANS", user_name="JOHN DOE"))
        console_dir = os.path.join(root, "console")
        bbs["QV_CONSOLE_DIR"] = self.env["QV_CONSOLE_DIR"] = console_dir
        for directory, _, names in os.walk(root):
            os.chown(directory, NOBODY, NOBODY)
            for name in names:
                os.chown(os.path.join(directory, name), NOBODY, NOBODY)
        door = BackgroundDoor("upleech", [1], bbs, root, user=NOBODY, group=NOBODY, extra_groups=[])
        self.later(door.close)
        path = os.path.join(console_dir, "upleech.1")
        deadline = time.monotonic() + 20
        while not os.path.exists(path):
            self.assertIsNone(door.process.poll(), door.stderr_text())
            self.assertLess(time.monotonic(), deadline, "no console socket")
            time.sleep(0.05)
        # The door's own user: as many watching consoles as the door lets in.
        holder = subprocess.Popen(["/usr/bin/python3", "-I", "-c", HOLD_CONSOLES, path, str(MOST_PLACES)],
                                  user=NOBODY, group=NOBODY, extra_groups=[], cwd="/",
                                  stdout=subprocess.PIPE, text=True)
        self.later(lambda: (holder.kill(), holder.wait(), holder.stdout.close()))
        self.assertEqual(holder.stdout.readline().strip(), "attached %d" % (MOST_PLACES - 1))
        self.attach_and_detach()
        door.signal(15)
        self.assertEqual(door.wait(), 0)

    # --- Listing. ----------------------------------------------------------

    def test_the_list_asks_every_socket_at_once(self):
        door, path = self.start_door()
        # Sockets that accept (the connection is queued) and never answer.
        for node in range(2, 42):
            mute = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            mute.bind(os.path.join(self.console_dir, "mute.%d" % node))
            mute.listen(8)
            self.later(mute.close)
        # One at a time, at 3 s each, they would take two minutes.
        rows = self.nodes(timeout=15).decode().splitlines()[1:]
        self.assertEqual([row.split()[:3] for row in rows], [["1", "upleech", "JOHN"]])
        door.signal(15)
        self.assertEqual(door.wait(), 0)


if __name__ == "__main__":
    unittest.main()
