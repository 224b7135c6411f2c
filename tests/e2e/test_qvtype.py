"""qvtype, the display door, end to end: the real binary on a sample BBS
built byte by byte, a telnet caller on its line, and display files and door
batch files in the BBS's directories. Where the sysop's screen matters the
door runs on a pseudo-terminal, its screen read back with pyte.
"""

import os
import socket
import subprocess
import time
import unittest

import hostfiles_fixture as hf
from harness import (PACED_LINES, PACED_SECONDS, DoorPerTest, TelnetCaller,
                     assert_shown_one_by_one, binary, first_showings, free_tcp_port,
                     paced_display)

ESC = b"\x1b"
PAUSE_TEXT = b"Space to Resume"
MORE_TEXT = b"More"


def numbered_lines(first, last):
    return b"".join(b"L%02d\r\n" % i for i in range(first, last + 1))


class DisplayDoor(DoorPerTest, unittest.TestCase):
    """One run of qvtype per test: the caller connects, sees the display,
    answers the prompts, and the door ends."""

    tmp_prefix = "qvtype-e2e-"

    def setUp(self):
        super().setUp()
        self.root = self.tmp.name
        self.port = free_tcp_port()

    def make_bbs(self, door=None, config=None):
        door_fields = dict(local_mode=False, graphics="ANS", page_length=23)
        door_fields.update(door or {})
        config_fields = dict(text_dirs=["C:\\DISPLAY"] * 5, door_dirs=["C:\\DOORS"] * 5)
        config_fields.update(config or {})
        self.bbs = hf.make_bbs(self.root, door=door_fields, config=config_fields)
        for name in [k for k in self.bbs if k.upper() == "COMSPEC"]:
            del self.bbs[name]
        self.bbs["QV_COM1"] = "telnet-listen:127.0.0.1:%d" % self.port
        os.makedirs(self.host("DISPLAY"), exist_ok=True)
        os.makedirs(self.host("DOORS"), exist_ok=True)

    def host(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, relative, data):
        return hf.write_bytes(self.host(*relative.split("/")), data)

    def start(self, *args):
        self.stderr = open(self.host("stderr.txt"), "wb")
        self.start_program("qvtype", args, self.bbs, self.root, stderr=self.stderr)
        self.caller = TelnetCaller("127.0.0.1", self.port)
        return self.caller

    def start_on_terminal(self, *args):
        """The door on a pseudo-terminal, the sysop's screen; a telnet
        caller on its line unless the door record says local mode."""
        run = self.start_on_pty("qvtype", args, self.bbs, self.root)
        if not self.bbs.read_door()["local_mode"]:
            self.caller = TelnetCaller("127.0.0.1", self.port)
        return run

    def wait_received(self, needle, count=1, timeout=10):
        deadline = time.monotonic() + timeout
        while self.caller.received.count(needle) < count:
            if time.monotonic() >= deadline:
                with open(self.host("stderr.txt"), "rb") as f:
                    errors = f.read()
                raise AssertionError("%r not received %d times; got %r; stderr %r"
                                     % (needle, count, self.caller.received[-300:], errors))
            self.caller._pump(0.05)
        return self.caller.received

    def end_at_pause(self, pauses=1):
        self.wait_received(PAUSE_TEXT, pauses)
        self.caller.send(" ")
        code = self.process.wait(timeout=15)
        self.caller._pump(0.1)
        return code

    def test_ansi_file_reaches_an_ansi_caller_unchanged(self):
        self.make_bbs()
        art = (ESC + b"[2J" + ESC + b"[1;33m\xdb\xdb\xb0 HELLO @X0F @NAME@ " + ESC + b"[0m\r\n"
               + ESC + b"[5Cline two\r\n")
        self.write("DISPLAY/ART.ANS", art)
        self.write("DISPLAY/ART.TXT", b"not this one\r\n")
        self.start(1, "art")
        received = self.wait_received(PAUSE_TEXT)
        self.assertEqual(received[:len(art)], art)
        self.assertNotIn(b"not this one", received)
        self.assertEqual(self.end_at_pause(), 0)

    def test_plain_caller_gets_the_asc_file(self):
        self.make_bbs(door=dict(graphics="ASC"))
        self.write("DISPLAY/ART.ANS", ESC + b"[1mansi\r\n")
        self.write("DISPLAY/ART.ASC", b"plain\r\n")
        self.start(1, "ART")
        received = self.wait_received(PAUSE_TEXT)
        self.assertTrue(received.startswith(b"plain\r\n"), received[:40])
        self.assertEqual(self.end_at_pause(), 0)

    def test_pcb_file_codes_and_macros_are_acted_on(self):
        self.make_bbs(door=dict(user_name="JOHN DOE", security_level=42))
        self.write("DISPLAY/NEWS.PCB",
                   b"@X0FHello @name@@X07, level @SECURITY@ @RIGHT:3@x@CLL@\r\n@X1Eblue\r\n")
        self.start(1, "news")
        received = self.wait_received(PAUSE_TEXT)
        expected = (b"\r\n" + ESC + b"[0;1;37;40mHello JOHN DOE" + ESC + b"[0;37;40m, level 42 "
                    + ESC + b"[3Cx" + ESC + b"[K\r\n" + ESC + b"[0;1;33;44mblue")
        self.assertEqual(received[:len(expected)], expected)
        self.assertEqual(self.end_at_pause(), 0)

    def test_more_answered_n_stops_the_display(self):
        self.make_bbs(door=dict(page_length=23))
        self.write("DISPLAY/LIST.ASC", numbered_lines(1, 40))
        self.start(1, "LIST")
        self.wait_received(MORE_TEXT)
        self.caller.send("N\r")
        received = self.wait_received(PAUSE_TEXT)
        self.assertIn(b"L23\r\n", received)
        self.assertNotIn(b"L24", received)
        self.assertNotIn(b"**Break", received)
        self.assertEqual(self.end_at_pause(), 0)

    def test_more_answered_y_goes_on(self):
        self.make_bbs(door=dict(page_length=23))
        self.write("DISPLAY/LIST.ASC", numbered_lines(1, 30))
        self.start(1, "LIST")
        self.wait_received(MORE_TEXT)
        self.caller.send("Y\r")
        received = self.wait_received(PAUSE_TEXT)
        self.assertIn(b"L30\r\n", received)
        self.assertEqual(self.end_at_pause(), 0)

    def test_door_batch_runs_with_the_node_and_later_macros_show_the_change(self):
        self.make_bbs(door=dict(security_level=10))
        changed = self.write("changed.qv", hf.door_record(**dict(
            hf.DEFAULT_DOOR, local_mode=False, security_level=99, user_name="NEW NAME")))
        record = self.host("ran.txt")
        self.write("DOORS/GAME.bat",
                   ("printf '%%s|%%s\\n' \"$1\" \"$(pwd)\" > '%s'\ncp '%s' '%s'\n"
                    % (record, changed, self.bbs.door_path)).encode())
        self.write("DISPLAY/MENU.PCB",
                   b"before @SECURITY@ @NAME@\r\n@door:game@after @SECURITY@ @NAME@\r\n")
        self.start(1, "MENU")
        received = self.wait_received(PAUSE_TEXT)
        self.assertIn(b"before 10 TEST CALLER\r\nafter 99 NEW NAME", received)
        with open(record) as f:
            node, cwd = f.read().strip().split("|")
        self.assertEqual(node, "1")
        self.assertEqual(os.path.realpath(cwd), os.path.realpath(self.host("DOORS")))
        self.assertEqual(self.end_at_pause(), 0)

    def test_what_the_door_batch_changed_survives_the_write_back(self):
        """The batch file's program changes the caller's security level and
        conference access in QVDOOR; the door's write-back at its end keeps
        them, and the caller's time is counted once."""
        self.make_bbs(door=dict(security_level=20, conf_access="ABC", time_left=3600))
        self.write("DOORS/GAME.bat",
                   ("'%s' set '%s' SecurityLevel=99 ConfAccess=XYZ --kind door\n"
                    % (binary("qvhost"), self.bbs.door_path)).encode())
        self.write("DISPLAY/MENU.PCB", b"@DOOR:GAME@after @SECURITY@\r\n")
        self.start(1, "MENU")
        self.assertIn(b"after 99", self.wait_received(PAUSE_TEXT))
        self.assertEqual(self.end_at_pause(), 0)
        door = self.bbs.read_door()
        self.assertEqual(door["security_level"], 99)
        self.assertEqual(door["conf_access"], "XYZ")
        self.assertLessEqual(door["time_left"], 3600)
        self.assertGreater(door["time_left"], 3500)

    def test_door_batch_through_comspec(self):
        self.make_bbs()
        argv_file = self.host("argv.txt")
        comspec = self.write("bin/interp.sh",
                             ("#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s'\n" % argv_file).encode())
        os.chmod(comspec, 0o755)
        self.bbs["ComSpec"] = comspec
        self.write("DOORS/GAME.bat", b"true\n")
        self.write("DISPLAY/MENU.PCB", b"@DOOR:GAME@done\r\n")
        self.start(1, "MENU")
        self.wait_received(PAUSE_TEXT)
        with open(argv_file) as f:
            args = f.read().splitlines()
        self.assertEqual(args, ["/c", self.host("DOORS", "GAME.bat"), "1"])
        self.assertEqual(self.end_at_pause(), 0)

    def test_file_that_shows_itself_ends_cleanly(self):
        self.make_bbs()
        self.write("DISPLAY/SELF.PCB", b"x@TYPE:SELF@y\r\n")
        self.start(1, "self")
        received = self.wait_received(PAUSE_TEXT)
        expected = b"\r\nx" * 10 + b"y" * 10
        self.assertEqual(received[:len(expected)], expected)
        self.assertEqual(self.end_at_pause(), 0)

    def test_a_menu_tree_shows_every_item(self):
        self.make_bbs(door=dict(page_length=0))
        self.write("DISPLAY/MENU.PCB", b"@TYPE:SECTION@\r\n" * 3)
        self.write("DISPLAY/SECTION.PCB", b"@TYPE:ITEM@\r\n" * 100)
        self.write("DISPLAY/ITEM.PCB", b"item\r\n")
        self.start(1, "MENU")
        received = self.wait_received(PAUSE_TEXT)
        self.assertEqual(received.count(b"item"), 300)
        self.assertEqual(self.end_at_pause(), 0)

    def test_ten_deep_ten_way_fan_out_ends_at_the_pause_prompt(self):
        """A file that shows itself ten times would begin 10^10 displays
        ten deep; the display ends after its work bound and the door goes on
        to its pause prompt."""
        self.make_bbs(door=dict(page_length=0))
        self.write("DISPLAY/BOMB.PCB", b"x" + b"@TYPE:BOMB@" * 10 + b"\r\n")
        self.start(1, "BOMB")
        received = self.wait_received(PAUSE_TEXT, timeout=60)
        # The outermost, the ten it lists itself, then the counted ones.
        self.assertEqual(received.count(b"x"), 1 + 10 + 10000)
        self.assertEqual(self.end_at_pause(), 0)

    def test_normal_end_writes_the_door_record_back(self):
        self.make_bbs(door=dict(time_left=3600))
        self.write("DISPLAY/HI.TXT", b"hi\r\n")
        self.start(1, "HI")
        self.assertEqual(self.end_at_pause(), 0)
        self.assertLessEqual(self.bbs.read_door()["time_left"], 3600)
        self.assertGreater(self.bbs.read_door()["time_left"], 3500)

    def showings(self, screens):
        return first_showings(screens, PACED_LINES + [PAUSE_TEXT.decode()])

    def assert_played_at_its_pace(self, showings):
        """Each line showed while the later ones were not yet there, the
        last one before the pause prompt that follows its delays, and the
        display took a good part of the time its delays add up to: not all
        at once at the end."""
        assert_shown_one_by_one(self, showings, PACED_LINES + [PAUSE_TEXT.decode()],
                                PACED_SECONDS * len(PACED_LINES) / 2)

    def assert_paced_lines_in_order(self, run):
        rows = [n for n in range(1, 26) for line in PACED_LINES if run.row(n).startswith(line)]
        self.assertEqual(len(rows), len(PACED_LINES), run.screen_text())
        self.assertEqual(rows, list(range(rows[0], rows[0] + len(PACED_LINES))), run.screen_text())

    def end_on_terminal_at_pause(self, run):
        run.wait_for(PAUSE_TEXT.decode(), timeout=20)
        (self.caller or run).send(" ")
        return run.wait_exit()

    def test_delays_in_a_display_pace_what_the_caller_sees(self):
        # No terminal for the door here: the caller alone is paced.
        self.make_bbs()
        self.write("DISPLAY/SLOW.PCB", paced_display())
        self.start(1, "SLOW")
        self.assert_played_at_its_pace(self.showings({"caller": self.caller}))
        self.assertEqual(self.end_at_pause(), 0)

    def test_delays_in_a_display_pace_the_sysops_and_the_callers_screens(self):
        # Both screens sampled in the same run: the sysop's terminal, drawn
        # while the door waits, shows each line as the caller gets it.
        self.make_bbs(door=dict(status_bar_on=True))
        self.write("DISPLAY/SLOW.PCB", paced_display())
        run = self.start_on_terminal(1, "SLOW")
        showings = self.showings({"sysop": run, "caller": self.caller})
        self.assert_played_at_its_pace(showings)
        self.assert_paced_lines_in_order(run)
        self.assertEqual(self.end_on_terminal_at_pause(run), 0)

    def test_delays_in_a_display_pace_the_sysops_screen_in_local_mode(self):
        self.make_bbs(door=dict(local_mode=True, status_bar_on=True))
        self.write("DISPLAY/SLOW.PCB", paced_display())
        run = self.start_on_terminal(1, "SLOW")
        self.assert_played_at_its_pace(self.showings({"sysop": run}))
        self.assert_paced_lines_in_order(run)
        self.assertEqual(self.end_on_terminal_at_pause(run), 0)

    def test_a_ctrl_c_waiting_early_stops_a_text_display_after_line_10(self):
        # The first 9 lines after the display begins are not tested for
        # Ctrl-C: a Ctrl-C the caller typed early (while line 4 is shown,
        # or before) is read after line 10, and the display stops there
        # with "**Break". The key is on the caller's socket, not yet in the
        # door's input ring, when the display asks whether one waits: the
        # caller's end of a connected pair has sent it before the door
        # starts, so no scheduling of the test can make it arrive late.
        self.make_bbs(door=dict(page_length=23))
        self.write("DISPLAY/LIST.ASC", numbered_lines(1, 30))
        caller_end, door_end = socket.socketpair()
        caller_end.sendall(b"\x03")
        self.bbs["QV_COM1"] = "telnet-fd:%d" % door_end.fileno()
        self.stderr = open(self.host("stderr.txt"), "wb")
        self.start_program("qvtype", [1, "LIST"], self.bbs, self.root, stderr=self.stderr,
                           pass_fds=(door_end.fileno(),))
        door_end.close()
        self.caller = TelnetCaller(None, None, sock=caller_end)
        received = self.wait_received(PAUSE_TEXT, timeout=20)
        self.assertIn(b"L10\r\n", received)
        self.assertNotIn(b"L11", received)
        self.assertIn(b"**Break", received)
        self.assertEqual(self.end_at_pause(), 0)

    def test_a_ctrl_c_typed_during_a_long_display_stops_it_with_break(self):
        # The break test after each line asks the host only once its clock
        # has moved; a Ctrl-C typed while a long file is shown still stops
        # it, long before its end. The caller's small receive buffer holds
        # the door back to the caller's reading, so the file cannot run out
        # before the key is read.
        self.make_bbs(door=dict(page_length=0))
        self.write("DISPLAY/LONG.TXT", b"".join(b"L%06d\r\n" % i for i in range(1, 200001)))
        self.stderr = open(self.host("stderr.txt"), "wb")
        self.start_program("qvtype", [1, "LONG"], self.bbs, self.root, stderr=self.stderr)
        deadline = time.monotonic() + 10
        while True:
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            try:
                sock.connect(("127.0.0.1", self.port))
                break
            except OSError:
                sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.caller = TelnetCaller(None, None, sock=sock)
        self.wait_received(b"L000100\r\n")
        self.caller.send("\x03")
        received = self.wait_received(PAUSE_TEXT, timeout=60)
        self.assertIn(b"**Break", received)
        self.assertNotIn(b"L200000", received)
        self.assertEqual(self.end_at_pause(), 0)

    def test_missing_display_shows_only_the_pause(self):
        self.make_bbs()
        self.start(1, "NOTHERE")
        received = self.wait_received(PAUSE_TEXT)
        self.assertLess(received.find(PAUSE_TEXT), 40)
        self.assertEqual(self.end_at_pause(), 0)
        # Standard error names every file looked for, as DOS name and path.
        with open(self.host("stderr.txt"), "rb") as f:
            errors = f.read().decode()
        looked = ", ".join("C:\\DISPLAY\\NOTHERE%s (%s)" % (ext, self.host("DISPLAY", "NOTHERE" + ext))
                           for ext in (".PCB", ".ANS", ".ASC", ".TXT", ".DOC"))
        self.assertIn("qvtype: no display file for NOTHERE: looked for %s\n" % looked, errors)

    def test_an_ansi_file_alone_is_named_for_a_plain_caller(self):
        self.make_bbs(door=dict(graphics="ASC"))
        self.write("DISPLAY/ONLY.ANS", b"colour only")
        self.start(1, "only")
        self.wait_received(PAUSE_TEXT)
        self.assertEqual(self.end_at_pause(), 0)
        with open(self.host("stderr.txt"), "rb") as f:
            errors = f.read().decode()
        self.assertIn("(%s) (the .ANS file is for ANSI callers only, and there is no .ASC)\n"
                      % self.host("DISPLAY", "ONLY.DOC"), errors)

    def test_missing_display_with_an_extension_names_that_file(self):
        self.make_bbs()
        self.start(1, "menu.pcb")
        self.wait_received(PAUSE_TEXT)
        self.assertEqual(self.end_at_pause(), 0)
        with open(self.host("stderr.txt"), "rb") as f:
            errors = f.read().decode()
        self.assertIn("qvtype: no display file for MENU.PCB: looked for C:\\DISPLAY\\MENU.PCB (%s)\n"
                      % self.host("DISPLAY", "MENU.PCB"), errors)


class Usage(unittest.TestCase):
    def test_missing_display_name(self):
        for args in ([], ["1"]):
            with self.subTest(args=args):
                done = subprocess.run([binary("qvtype")] + args, capture_output=True, timeout=15,
                                      stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stderr, b"Usage  : QVTYPE <Node Number> <Display Name>\n")

    def test_an_unknown_option_gets_a_hint_naming_help(self):
        for args in (["--bogus"], ["--attach"]):
            with self.subTest(args=args):
                done = subprocess.run([binary("qvtype")] + args, capture_output=True, timeout=15,
                                      stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stderr.decode(),
                                 "Usage  : QVTYPE <Node Number> <Display Name>\n"
                                 "hint: qvtype was called as: qvtype %s; qvtype --help shows "
                                 "how to call it\n" % " ".join(args))


if __name__ == "__main__":
    unittest.main()
