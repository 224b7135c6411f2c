"""The sysop's keys end to end: build/upleech in tmux as the sysop's
terminal (keys sent by their tmux names), a caller on a raw TCP line
(QV_COM1=tcp-listen, so every byte the caller receives is seen as sent),
on a sample BBS built byte by byte.

Each run reaches the report's closing pause prompt and works from there.
A sysop action that puts text on the caller's screen (a chat, a macro)
ends that prompt, so the report then ends normally; the forced ends
(Alt-H, time used up) write the door exchange record back.
"""

import os
import re
import tempfile
import time
import unittest

import hostfiles_fixture as hf
from harness import Colours, PcScreen, PcStream, TcpCaller, free_tcp_port, run_tmux

ESC = b"\x1b"
PAUSE_TEXT = "Space to Resume"
OPENING = b"\r\n\nThis is Sysop, How can I help you?\r\n"
EXIT_END = b"\r\n\n" + ESC + b"[37mEnding Chat.\r\n"
KEY_END = b"\r\n\nEnding Chat.\r\n"
WARNING = b"\r\nWarning only 2 minutes left!!!\r\n\n"
WIRE_ERASE = b"\x08 \x08 \x08 \x08"  # BS space BS, each BS sent as BS space BS
SYSOP_GREEN = ESC + b"[32m"
CALLER_MAGENTA = ESC + b"[35m"

USERS = [("USER%02d" % i, 1000000 * i, i, 500000 * i, i) for i in range(1, 13)]


class SysopSession(unittest.TestCase):
    """One door run per test: sysop in tmux, caller on the line."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="upleech-sysop-")
        self.root = self.tmp.name
        self.run_ = None
        self.caller = None

    def tearDown(self):
        if self.caller is not None:
            self.caller.close()
        if self.run_ is not None:
            self.run_.close()
        # A door left at its prompt is ended by the closing and writes its
        # record back while the tree is removed: try again once it is done.
        for _ in range(50):
            try:
                self.tmp.cleanup()
                break
            except OSError:
                time.sleep(0.1)

    def start(self, door=None, config=None):
        door_fields = dict(local_mode=False, status_bar_on=True, graphics="ANS",
                           user_name="JOHN DOE", location="Springfield", time_left=3659)
        door_fields.update(door or {})
        self.bbs = hf.make_bbs(self.root, users=USERS, door=door_fields, config=config)
        port = free_tcp_port()
        self.bbs["QV_COM1"] = "tcp-listen:127.0.0.1:%d" % port
        self.run_ = run_tmux(["upleech", "1"], env=self.bbs, cwd=self.root)
        self.caller = TcpCaller("127.0.0.1", port)
        self.run_.wait_for(PAUSE_TEXT, timeout=20)
        self.wait_received(PAUSE_TEXT.encode())
        return self.run_

    # --- the caller's side ---

    def wait_received(self, needle, count=1, timeout=10):
        deadline = time.monotonic() + timeout
        while self.caller.received.count(needle) < count:
            if time.monotonic() >= deadline:
                raise AssertionError("%r not received %d times; got %r"
                                     % (needle, count, self.caller.received[-400:]))
            self.caller._pump(0.05)
        return self.caller.received

    def mark(self):
        self.caller._pump(0.2)
        return len(self.caller.received)

    # --- the sysop's side ---

    def flags(self):
        return self.run_.row(1)[60:74]

    def minutes_left(self):
        match = re.match(r"Left: (-?\d+) *$", self.run_.row(1)[42:59])
        self.assertIsNotNone(match, self.run_.row(1))
        return int(match.group(1))

    def colours(self, row, col):
        """The pane's colours at a cell. tmux's capture carries the colours
        on from one line to the next, so the pane is read as one stream
        rather than line by line."""
        screen = PcScreen(self.run_.cols, self.run_.rows)
        PcStream(screen).feed(self.run_.capture().rstrip("\n").replace("\n", "\r\n"))
        char = screen.buffer[row - 1][col - 1]
        return Colours(char.fg, char.bg, char.bold, getattr(char, "blink", False))

    def bar_without_memory(self):
        return (self.run_.row(1)[:75], self.run_.row(2))

    def row_holding(self, screen, text):
        for n, line in enumerate(screen.display, start=1):
            if text in line:
                return n
        raise AssertionError("%r not on the screen:\n%s" % (text, "\n".join(screen.display)))

    def end_with_alt_h(self):
        self.run_.send_keys("M-h")
        self.assertEqual(self.run_.wait_exit(timeout=30), 0)
        return self.bbs.read_door()


class StatusBarKeys(SysopSession):

    def test_bar_shows_the_caller_at_start(self):
        run = self.start()
        self.assertEqual(run.row(1)[:41], "JOHN DOE" + " " * 21 + "SecLvl:[10 ]")
        self.assertEqual(self.flags(), "Flags:[Ascqf-]")
        self.assertRegex(run.row(1)[75:80], r"^ *\d{1,3}[kmgtpe]b$")
        self.assertEqual(run.row(2)[:41], "Springfield" + " " * 18 + "CnfAxs:[ABC]")
        self.assertEqual(run.row(2)[42:80], "UL:0(0)" + " " * 12 + "DL:0(0)" + " " * 12)
        for row in (1, 2):
            for col in (1, 29, 30, 61, 80):
                self.assertEqual(self.colours(row, col).attribute, 0x1F, (row, col))

    def test_f10_twice_leaves_the_bar_and_the_cursor_as_they_were(self):
        run = self.start()
        bar = self.bar_without_memory()
        cursor = run.cursor()
        run.send_keys("F10")
        run.wait_until(lambda: run.row(1).strip() == "" and run.row(2).strip() == "")
        self.assertEqual(run.cursor(), cursor)
        self.assertEqual(run.row(3)[:11], "Conference:")  # the text below stays
        run.send_keys("F10")
        run.wait_until(lambda: run.row(1).startswith("JOHN DOE"))
        self.assertEqual(self.bar_without_memory(), bar)
        self.assertEqual(run.cursor(), cursor)
        self.caller.send(" ")
        self.assertEqual(run.wait_exit(), 0)

    def test_alt_keys_turn_the_flag_letters(self):
        run = self.start()
        steps = [("M-a", "Flags:[ascqf-]"), ("M-s", "Flags:[aScqf-]"),
                 ("M-c", "Flags:[aSCqf-]"), ("M-f", "Flags:[aSCqF-]"),
                 ("M-a", "Flags:[ASCqF-]"), ("M-s", "Flags:[AsCqF-]")]
        for key, flags in steps:
            with self.subTest(key=key, flags=flags):
                run.send_keys(key)
                run.wait_until(lambda: self.flags() == flags)
        record = self.end_with_alt_h()
        self.assertEqual((bool(record["flag_s"]), bool(record["flag_c"]), bool(record["flag_f"])),
                         (False, True, True))

    def test_page_keys_move_the_minutes_and_the_time_written_back(self):
        # 3659 seconds: 60 minutes for the first 58 seconds of the run.
        run = self.start()
        self.assertEqual(self.minutes_left(), 60)
        run.send_keys("PPage")
        run.wait_until(lambda: self.minutes_left() == 65)
        run.send_keys("NPage")
        run.wait_until(lambda: self.minutes_left() == 60)
        run.send_keys("NPage")
        run.wait_until(lambda: self.minutes_left() == 55)
        record = self.end_with_alt_h()
        self.assertGreater(record["time_left"], 3300)
        self.assertLessEqual(record["time_left"], 3359)

    def test_paged_name_blinks_until_the_chat_opens(self):
        run = self.start(door=dict(chat_requested=True))
        for col in (1, 28):
            self.assertEqual(self.colours(1, col).attribute, 0x80 + 0x10 + 12, col)
        self.assertEqual(self.colours(1, 30).attribute, 0x1F)
        self.assertEqual(self.colours(2, 1).attribute, 0x1F)
        run.send_keys("F1")
        self.wait_received(OPENING)
        run.wait_until(lambda: not self.colours(1, 1).blink)
        for col in (1, 28):
            self.assertEqual(self.colours(1, col).attribute, 0x1F, col)
        # Alt-H inside the chat ends the door: the record shows the chat.
        record = self.end_with_alt_h()
        self.assertTrue(record["chat_held"])
        self.assertFalse(record["chat_requested"])


class Chat(SysopSession):

    def test_both_sides_type_wrap_tab_erase_and_caller_exits(self):
        run = self.start()
        run.send_keys("F1")
        self.wait_received(OPENING)
        run.wait_for("This is Sysop, How can I help you?")

        run.send_text("hello")
        self.wait_received(b"hello")
        run.send_keys("Enter")
        self.wait_received(b"hello\r\n")
        # BS erases on both sides; TAB fills to column 8 of the line.
        self.caller.send("ab\x08c\tx\r")
        typed = CALLER_MAGENTA + b"ab" + WIRE_ERASE + b"c" + b" " * 6 + b"x\r\n"
        self.wait_received(typed)
        self.assertIn(OPENING + SYSOP_GREEN + b"hello\r\n" + typed, self.caller.received)

        # A word reaching past column 79 moves whole to the next line.
        self.caller.send("a" * 74 + " wrapping\r")
        wrapped = (b"a" * 74 + b" wrap" + WIRE_ERASE * 5 + b"\r\nwrapping\r\n")
        self.wait_received(wrapped)
        run.wait_for("wrapping")
        for screen in (self.caller.screen, run.screen):
            row = self.row_holding(screen, "a" * 74)
            self.assertEqual(screen.display[row - 1].rstrip(), "a" * 74)
            self.assertEqual(screen.display[row].rstrip(), "wrapping")
        for screen in (self.caller.screen, run.screen):
            row = self.row_holding(screen, "hello")
            self.assertEqual(screen.display[row].rstrip(), "ac      x")

        # The sysop again: green before the sysop's first key.
        run.send_text("ok")
        self.wait_received(SYSOP_GREEN + b"ok")
        run.send_keys("Enter")
        self.wait_received(b"ok\r\n")

        self.caller.send("exit\r")
        self.wait_received(CALLER_MAGENTA + b"exit\r\n" + EXIT_END)
        # The chat ended the pause prompt, and with it the report.
        self.assertEqual(run.wait_exit(), 0)

    def test_f1_from_the_sysop_ends_the_chat(self):
        run = self.start()
        run.send_keys("F1")
        self.wait_received(OPENING)
        run.send_text("bye")
        self.wait_received(b"bye")
        run.send_keys("F1")
        self.assertIn(b"bye" + KEY_END, self.wait_received(KEY_END))
        self.assertEqual(run.wait_exit(), 0)

    def test_macro_inside_a_chat_shows_on_both_screens_and_esc_ends(self):
        run = self.start(config=dict(sysop_macros={0: "@X0EHello @X0Bcaller"}))
        run.send_keys("F1")
        self.wait_received(OPENING)
        run.send_keys("S-F1")
        self.wait_received(ESC + b"[1;33mHello " + ESC + b"[0m" + ESC + b"[1;36mcaller")
        self.caller.wait_for("Hello caller")
        run.wait_for("Hello caller")
        row = self.row_holding(run.screen, "Hello caller")
        col = run.row(row).index("Hello caller") + 1
        self.assertEqual(self.colours(row, col).attribute, 0x0E)
        self.assertEqual(self.colours(row, col + 6).attribute, 0x0B)
        self.assertEqual(self.caller.cell_colours(
            self.row_holding(self.caller.screen, "Hello caller"), col + 6).attribute, 0x0B)
        run.send_keys("Escape")
        self.wait_received(KEY_END)
        self.assertEqual(run.wait_exit(), 0)

    def test_the_caller_cannot_start_a_chat(self):
        run = self.start()
        start = self.mark()
        self.caller.send(b"\x1bOP")  # what a caller's F1 sends
        self.caller.send(b"\x1b[11~")
        self.caller._pump(1.0)
        self.assertNotIn(b"This is Sysop", self.caller.received[start:])
        self.assertNotIn("This is Sysop", run.screen_text())
        self.caller.send(" ")
        self.assertEqual(run.wait_exit(), 0)

    def test_exit_with_a_leading_space_goes_on(self):
        run = self.start()
        run.send_keys("F1")
        self.wait_received(OPENING)
        self.caller.send(" exit\r")
        self.wait_received(b" exit\r\n")
        self.caller._pump(0.5)
        self.assertNotIn(b"Ending Chat.", self.caller.received)
        self.caller.send("EXIT\r")
        self.wait_received(b"EXIT\r\n" + EXIT_END)
        self.assertEqual(run.wait_exit(), 0)


class Macros(SysopSession):

    MACROS = {0: "@X0EHello @X0Bcaller", 10: "@X0Cfrom Ctrl-F1"}

    def send_macro(self, key, sent):
        run = self.start(config=dict(sysop_macros=self.MACROS))
        run.send_keys(key)
        self.wait_received(sent)
        # The macro ended the pause prompt, and with it the report.
        self.assertEqual(run.wait_exit(), 0)

    def test_shift_f1_sends_macro_1_with_its_colours(self):
        # After a bright colour the next code sends its background again.
        self.send_macro("S-F1", ESC + b"[1;33mHello " + ESC + b"[0m" + ESC + b"[1;36mcaller")

    def test_ctrl_f1_sends_macro_11(self):
        self.send_macro("C-F1", ESC + b"[1;31mfrom Ctrl-F1")

    def test_after_alt_a_the_caller_gets_no_colour_codes(self):
        run = self.start(config=dict(sysop_macros=self.MACROS))
        run.send_keys("M-a")
        run.wait_until(lambda: self.flags() == "Flags:[ascqf-]")
        start = self.mark()
        run.send_keys("S-F1")
        self.wait_received(b"Hello caller")
        self.assertEqual(run.wait_exit(), 0)
        after = self.caller.received[start:]
        self.assertTrue(after.startswith(b"Hello caller"), after)
        self.assertNotIn(ESC + b"[1;33m", after)


class Capture(SysopSession):

    def capture_path(self):
        return os.path.join(self.bbs.capture_dir, "QVCAP1.CAP")

    def test_alt_q_captures_what_the_caller_receives(self):
        run = self.start(config=dict(sysop_macros={0: "@X0Asaved @X0Ftext"}))
        self.assertFalse(os.path.exists(self.capture_path()))
        run.send_keys("M-q")
        run.wait_until(lambda: self.flags() == "Flags:[AscQf-]")
        start = self.mark()
        run.send_keys("S-F1")
        self.wait_received(b"saved")
        self.assertEqual(run.wait_exit(), 0)
        self.caller._pump(0.3)
        with open(self.capture_path(), "rb") as f:
            captured = f.read()
        received = self.caller.received[start:]
        self.assertIn(b"saved ", captured)
        # The capture holds the caller's bytes, a BS there as one byte.
        self.assertEqual(captured.replace(b"\x08", b"\x08 \x08"), received)

    def test_second_alt_q_closes_and_a_third_appends(self):
        run = self.start(config=dict(sysop_macros={0: "second"}))
        with open(os.path.join(self.bbs.capture_dir, "qvcap1.cap"), "wb") as f:
            f.write(b"OLD\r\n")
        run.send_keys("M-q")
        run.wait_until(lambda: self.flags() == "Flags:[AscQf-]")
        run.send_keys("M-q")
        run.wait_until(lambda: self.flags() == "Flags:[Ascqf-]")
        run.send_keys("M-q")
        run.wait_until(lambda: self.flags() == "Flags:[AscQf-]")
        run.send_keys("S-F1")
        self.wait_received(b"second")
        self.assertEqual(run.wait_exit(), 0)
        names = [n for n in os.listdir(self.bbs.capture_dir) if n.upper() == "QVCAP1.CAP"]
        self.assertEqual(names, ["qvcap1.cap"])
        with open(os.path.join(self.bbs.capture_dir, names[0]), "rb") as f:
            captured = f.read()
        self.assertTrue(captured.startswith(b"OLD\r\nsecond"), captured)


class TimeLimits(SysopSession):

    def test_short_time_ends_the_door_with_no_message(self):
        run = self.start(door=dict(time_left=8))
        self.assertEqual(run.wait_exit(timeout=40), 0)
        self.caller.wait_closed(timeout=10)
        self.assertTrue(self.caller.received.endswith(WARNING), self.caller.received[-120:])
        record = self.bbs.read_door()
        self.assertLessEqual(record["time_left"], 0)
        self.assertFalse(record["carrier_lost"])

    def test_two_minute_warning_once_and_again_after_page_keys(self):
        run = self.start(door=dict(time_left=125))
        self.wait_received(WARNING, timeout=30)
        run.wait_for("Warning only 2 minutes left!!!")
        self.caller._pump(2.5)  # a few more passes of the monitor
        self.assertEqual(self.caller.received.count(WARNING), 1)
        run.send_keys("PPage")
        run.wait_until(lambda: self.minutes_left() >= 6)
        self.assertEqual(self.caller.received.count(WARNING), 1)
        run.send_keys("NPage")
        self.wait_received(WARNING, count=2)
        record = self.end_with_alt_h()
        self.assertLessEqual(record["time_left"], 120)


if __name__ == "__main__":
    unittest.main()
