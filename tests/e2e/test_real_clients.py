"""Real terminal programs as the caller: Debian's telnet on a telnet line,
socat as a raw TCP caller, picocom on the dial-in pty. The door runs in
tmux as the sysop's terminal (so that F1 and the sysop's typing reach it);
the client runs under a pseudo-terminal of its own whose screen the test
reads, exactly as the caller would see it. The run log (QV_LOG=stderr)
ends up on the sysop's pane after the door has given the terminal back.

The UTF-8 option is seen through telnet in a UTF-8 locale: the display
door's box characters and the square arrive as their Unicode characters,
and what the caller types in UTF-8 reaches the door as code page 437 bytes
(the capture file, which holds what the door sent in the door's own bytes,
shows the chat echo).
"""

import os
import re
import shutil
import tempfile
import unittest

import hostfiles_fixture as hf
from harness import run_door, run_tmux, free_tcp_port

PAUSE_TEXT = "Space to Resume"
OPENING = "This is Sysop, How can I help you?"
TIME_LEFT = 3600
USERS = [("Alice Archer", 5_000_000, 12, 100, 1), ("Bob Barker", 900, 3, 250_000_000, 40)]
TOP_ROW = "| Alice Archer         5.000.000   12 | Bob Barker         250.000.000   40  |"
LOG_LINE = r'upleech: node=1 user="JOHN DOE" end=%s seconds_left=(\d+)'


def require(*programs):
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        raise unittest.SkipTest("not installed: %s (scripts/deps.sh installs it)"
                                % ", ".join(missing))


class TelnetClient:
    """Debian's telnet on QV_COM1=telnet-listen."""

    programs = ("telnet",)

    def line(self, test):
        test.port = free_tcp_port()
        return "telnet-listen:127.0.0.1:%d" % test.port

    def args(self, test):
        return ["/usr/bin/telnet", "127.0.0.1", str(test.port)]


class SocatClient:
    """socat between its terminal (raw, no echo) and a raw TCP line."""

    programs = ("socat",)

    def line(self, test):
        test.port = free_tcp_port()
        return "tcp-listen:127.0.0.1:%d" % test.port

    def args(self, test):
        return [shutil.which("socat"), "-,raw,echo=0", "TCP:127.0.0.1:%d" % test.port]


class PicocomClient:
    """picocom dialling in on the pseudo-terminal the door makes."""

    programs = ("picocom",)

    def line(self, test):
        test.pty_path = os.path.join(test.root, "ttyDOOR")
        return "pty:" + test.pty_path

    def args(self, test):
        return [shutil.which("picocom"), "-q", "--nolock", "-b", "38400", test.pty_path]


class ClientSession:
    """One door run in tmux with one real client dialled in."""

    client_class = None
    door_program = "upleech"

    def setUp(self):
        require("tmux", *self.client_class.programs)
        self.tmp = tempfile.TemporaryDirectory(prefix="upleech-client-")
        self.root = self.tmp.name
        self.client_kind = self.client_class()
        self.door = None
        self.client = None

    def tearDown(self):
        if self.client is not None:
            self.client.close()
        if self.door is not None:
            self.door.close()
        self.tmp.cleanup()

    def make_bbs(self, door=None, config=None):
        fields = dict(local_mode=False, graphics="ANS", time_left=TIME_LEFT, status_bar_on=True,
                      connect_baud=38400, user_name="JOHN DOE")
        fields.update(door or {})
        self.bbs = hf.make_bbs(self.root, users=list(USERS), door=fields, config=config)
        return self.bbs

    def start(self, args=None, client_env=None, line_suffix=""):
        """The door in tmux on the client's line, the client dialled in, both
        at the pause prompt."""
        if not hasattr(self, "bbs"):
            self.make_bbs()
        env = dict(self.bbs, QV_LOG="stderr")
        env["QV_COM1"] = self.client_kind.line(self) + line_suffix
        self.door = run_tmux(args or [self.door_program, "1"], env=env, cwd=self.root)
        # The line is listening (or the pty made) once the door says it waits.
        self.door.wait_for("waiting for a", timeout=20)
        self.client = run_door(self.client_kind.args(self), env=client_env, cwd=self.root)
        self.client.wait_for(PAUSE_TEXT, timeout=20)
        self.door.wait_for(PAUSE_TEXT, timeout=20)
        return self.client

    def door_ends(self, how):
        """The door's exit code is 0 and its run log line names the end."""
        self.assertEqual(self.door.wait_exit(timeout=30), 0)
        self.door.wait_until(lambda: re.search(LOG_LINE % how, self.door.screen_text()),
                             timeout=10)
        seconds = int(re.search(LOG_LINE % how, self.door.screen_text()).group(1))
        self.assertTrue(0 < seconds <= TIME_LEFT, seconds)


class ClientScenarios(ClientSession):
    """The report, a chat, a hang-up and the sysop's end through one client."""

    def test_the_report_on_the_callers_screen(self):
        client = self.start()
        screen = client.screen_text()
        self.assertIn("Conference: Main Board", screen)
        self.assertIn(TOP_ROW, screen)
        row = next(n for n in range(1, 26) if client.row(n).startswith(TOP_ROW[:20]))
        self.assertEqual(client.cell_colours(row, 3).pc_foreground, 13)  # the top uploader
        self.assertEqual(client.cell_colours(row, 41).pc_foreground, 4)  # the top leech
        self.assertIn(TOP_ROW, self.door.screen_text())  # the sysop sees the same
        client.send(" ")
        self.door_ends("normal")

    def test_a_chat_from_both_sides(self):
        client = self.start()
        self.door.send_keys("F1")
        client.wait_for(OPENING)
        self.door.wait_for(OPENING)
        self.door.send_text("hello caller")
        self.door.send_keys("Enter")
        client.wait_for("hello caller")
        client.send("hi sysop\r")
        self.door.wait_for("hi sysop")
        client.wait_for("hi sysop")  # the caller's own keys come back as the echo
        client.send("exit\r")
        client.wait_for("Ending Chat.", timeout=30)
        # The chat interrupted the pause prompt, so the report ends normally.
        self.door_ends("normal")

    def test_the_caller_hanging_up_ends_the_door(self):
        self.start()
        self.client.close()
        self.client = None
        self.door_ends("carrier-lost")
        record = self.bbs.read_door()
        self.assertTrue(record["carrier_lost"])

    def test_the_sysops_end_key(self):
        self.start()
        self.door.send_keys("M-x")
        self.door_ends("sysop-end")


class ThroughTelnet(ClientScenarios, unittest.TestCase):
    client_class = TelnetClient


class ThroughSocat(ClientScenarios, unittest.TestCase):
    client_class = SocatClient


class ThroughPicocom(ClientScenarios, unittest.TestCase):
    client_class = PicocomClient


# Code page 437 box characters and the square, as a display file holds them.
BOX_FILE = (b"\xC9\xCD\xCD\xCD\xCD\xCD\xBB\r\n"
            b"\xBA \xFE \xFE \xBA \xB0\xB1\xB2\xDB\r\n"
            b"\xC8\xCD\xCD\xCD\xCD\xCD\xBC\r\n")
BOX_ROWS = ["╔═════╗", "║ ■ ■ ║ ░▒▓█", "╚═════╝"]
UTF8 = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")


class Utf8ThroughTelnet(ClientSession, unittest.TestCase):
    """QV_COM1=telnet-listen:...,utf8 and telnet in a UTF-8 terminal; the
    display door shows code page 437 box characters."""

    client_class = TelnetClient

    def start_display(self):
        config = dict(text_dirs=["C:\\DISPLAY"] * 5)
        self.make_bbs(door=dict(capture_on=True), config=config)
        os.makedirs(os.path.join(self.root, "DISPLAY"), exist_ok=True)
        with open(os.path.join(self.root, "DISPLAY", "BOXES.ASC"), "wb") as f:
            f.write(BOX_FILE)
        return self.start(["qvtype", "1", "boxes"], client_env=UTF8, line_suffix=",utf8")

    def captured(self):
        with open(os.path.join(self.bbs.capture_dir, "QVCAP1.CAP"), "rb") as f:
            return f.read()

    def test_box_characters_and_the_square_arrive_as_unicode(self):
        client = self.start_display()
        screen = client.screen_text()
        for row in BOX_ROWS:
            self.assertIn(row, screen)
        self.assertNotIn("\ufffd", screen)  # every byte a whole UTF-8 character
        for row in BOX_ROWS:
            self.assertIn(row, self.door.screen_text())  # the sysop's screen: the same glyphs
        client.send(" ")
        self.assertEqual(self.door.wait_exit(timeout=30), 0)
        self.assertIn(BOX_FILE, self.captured())  # the door itself sent code page 437

    def test_what_the_caller_types_in_utf8_reaches_the_door_as_code_page_437(self):
        client = self.start_display()
        self.door.send_keys("F1")
        client.wait_for(OPENING)
        client.send("café ■ ½\r")
        client.wait_for("café ■ ½")  # the echo, back in UTF-8
        self.door.wait_for("café ■ ½")  # the sysop's screen shows the glyphs
        client.send("exit\r")
        client.wait_for("Ending Chat.", timeout=30)
        self.assertEqual(self.door.wait_exit(timeout=30), 0)
        # The chat echo as the door sent it: é is 82h, ■ FEh, ½ ABh.
        self.assertIn(b"caf\x82 \xfe \xab", self.captured())
        self.assertNotIn("café".encode("utf-8"), self.captured())


if __name__ == "__main__":
    unittest.main()
