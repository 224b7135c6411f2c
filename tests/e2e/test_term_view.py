"""The terminal view end to end: tests/support/term_view_demo under a
pseudo-terminal and in tmux, read back with pyte.

The demo draws a fixed pattern (see the comment of its DrawPattern), shows
the latest key read as "KEY#<n> <hex>" on row 12 and ends on 'q' the way
--end says. These tests also check the harness the other end-to-end tests
use.
"""

import os
import subprocess
import unittest

from harness import binary, run_door, run_tmux

DEMO = "term_view_demo"

# The PC's pictures for the control bytes 00h-1Fh (00h shows as a blank).
CONTROL_GLYPHS = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
HIGH_GLYPHS = bytes(range(0x80, 0x100)).decode("cp437")


def key_row(count, code):
    return "KEY#%d %s" % (count, code)


def each_key_is_read(test, run, send, cases, label):
    """Sends each case's key with send and waits until the demo shows it
    read, with its code, as the next key: a subtest per case, named by
    label and the key."""
    for count, (key, code) in enumerate(cases, start=1):
        with test.subTest(**{label: key}):
            send(key)
            run.wait_for(key_row(count, code))


class PatternOnPty(unittest.TestCase):
    """The test pattern as each kind of terminal shows it."""

    TERMS = ["xterm", "xterm-256color", "screen", "screen-256color", "tmux-256color"]

    def check_pattern(self, run):
        run.wait_for("KEY#0 --")
        self.assertEqual(run.row(1)[:16], " TERM VIEW DEMO ")
        self.assertEqual(run.row(3)[:20], "FG: 0123456789ABCDEF")
        self.assertEqual(run.row(6)[6:38], CONTROL_GLYPHS)
        self.assertEqual(run.row(7)[6:70], HIGH_GLYPHS[:64])
        self.assertEqual(run.row(7)[71], "⌂")
        self.assertEqual(run.row(8)[6:70], HIGH_GLYPHS[64:])
        for col in (1, 40, 80):
            self.assertEqual(run.cell_colours(1, col).attribute, 0x1F, col)
        for colour in range(16):
            colours = run.cell_colours(3, 5 + colour)
            self.assertEqual((colours.pc_foreground, colours.pc_background, colours.blink),
                             (colour, 0, False), colour)
        for colour in range(8):
            colours = run.cell_colours(4, 5 + colour)
            self.assertEqual((colours.pc_foreground, colours.pc_background), (15, colour), colour)
        for col in range(8, 13):
            self.assertEqual(run.cell_colours(5, col).attribute, 0x8E, col)
        for col in range(14, 20):
            self.assertEqual(run.cell_colours(5, col).attribute, 0x0E, col)
        self.assertEqual(run.cursor(), (12, 9))
        self.assertFalse(run.cursor_hidden())

    def test_pattern_on_each_terminal_type(self):
        for term in self.TERMS:
            with self.subTest(term=term), run_door([DEMO], term=term) as run:
                self.check_pattern(run)
                run.send("q")
                self.assertEqual(run.wait_exit(), 0)

    def test_hidden_cursor(self):
        with run_door([DEMO, "--hide-cursor"]) as run:
            run.wait_for("KEY#0 --")
            self.assertTrue(run.cursor_hidden())
            run.send("q")
            self.assertEqual(run.wait_exit(), 0)

    def test_monochrome_mode(self):
        # Mode 7: 01h underlined, 07h normal, 0Fh bright, 00h and 08h not shown.
        with run_door([DEMO, "--mode7"], term="xterm-256color") as run:
            run.wait_for("KEY#0 --")
            self.assertEqual(run.row(3)[:20], "FG: 0123456789ABCDEF")
            self.assertTrue(run.cell(3, 6).underscore)
            self.assertFalse(run.cell(3, 12).underscore)
            self.assertEqual(run.cell_colours(3, 12).pc_foreground, 7)
            self.assertEqual(run.cell_colours(3, 20).pc_foreground, 15)
            for col in (5, 13):
                colours = run.cell_colours(3, col)
                self.assertEqual(colours.pc_foreground & 7, colours.pc_background, col)
            self.assertEqual(run.cell_colours(1, 1).attribute, 0x0F)
            run.send("q")
            self.assertEqual(run.wait_exit(), 0)


# tmux key name -> the PC code the demo shows.
SYSOP_KEYS = [
    ("F1", "00 3B"), ("F2", "00 3C"), ("F5", "00 3F"), ("F10", "00 44"),
    ("S-F1", "00 54"), ("S-F10", "00 5D"),
    ("C-F1", "00 5E"), ("C-F10", "00 67"),
    ("M-a", "00 1E"), ("M-s", "00 1F"), ("M-f", "00 21"), ("M-c", "00 2E"),
    ("M-q", "00 10"), ("M-h", "00 23"), ("M-x", "00 2D"),
    ("Up", "00 48"), ("Down", "00 50"), ("Left", "00 4B"), ("Right", "00 4D"),
    ("Home", "00 47"), ("End", "00 4F"), ("PPage", "00 49"), ("NPage", "00 51"),
    ("Enter", "0D"), ("BSpace", "08"), ("Tab", "09"), ("Escape", "1B"),
    ("C-a", "01"), ("C-z", "1A"), ("Space", "20"),
]


class KeysOnPty(unittest.TestCase):
    """Keys as an xterm sends them, straight onto the pseudo-terminal."""

    def test_sysop_keys(self):
        with run_door([DEMO], term="xterm") as run:
            run.wait_for("KEY#0 --")
            each_key_is_read(self, run, run.send_key, SYSOP_KEYS, "key")
            run.send("q")
            self.assertEqual(run.wait_exit(), 0)

    def test_typed_characters(self):
        cases = [("a", "61"), ("Z", "5A"), ("é", "82"), ("■", "FE"), ("½", "AB"), ("ü", "81")]
        with run_door([DEMO]) as run:
            run.wait_for("KEY#0 --")
            each_key_is_read(self, run, run.send, cases, "text")
            run.send("q")
            self.assertEqual(run.wait_exit(), 0)

    def test_escape_then_letter_later_is_two_keys(self):
        with run_door([DEMO]) as run:
            run.wait_for("KEY#0 --")
            run.send(b"\x1b")
            run.wait_for(key_row(1, "1B"))
            run.send(b"a")
            run.wait_for(key_row(2, "61"))
            run.send("q")
            self.assertEqual(run.wait_exit(), 0)


# The Linux console's own sequences (its terminfo entry): F1..F5 as
# ESC [ [ A..E, Shift-F1..F10 as its F11..F20.
LINUX_CONSOLE_KEYS = [
    (b"\x1b[[A", "00 3B"), (b"\x1b[[E", "00 3F"), (b"\x1b[21~", "00 44"),
    (b"\x1b[23~", "00 54"), (b"\x1b[24~", "00 55"), (b"\x1b[25~", "00 56"),
    (b"\x1b[26~", "00 57"), (b"\x1b[28~", "00 58"), (b"\x1b[29~", "00 59"),
    (b"\x1b[31~", "00 5A"), (b"\x1b[32~", "00 5B"), (b"\x1b[33~", "00 5C"),
    (b"\x1b[34~", "00 5D"), (b"\x1b[A", "00 48"), (b"\x1b[6~", "00 51"), (b"\x1bx", "00 2D"),
]


class KeysOfTheLinuxConsole(unittest.TestCase):
    """With TERM=linux the keys are read as the console's description names
    them: its shifted function keys are the sysop's Shift-F1..F10."""

    def test_function_keys_as_the_console_sends_them(self):
        with run_door([DEMO], env=dict(os.environ, TERM="linux")) as run:
            run.wait_for("KEY#0 --")
            each_key_is_read(self, run, run.send, LINUX_CONSOLE_KEYS, "sequence")
            run.send("q")
            self.assertEqual(run.wait_exit(), 0)


class KeysInTmux(unittest.TestCase):
    """The sysop's keys by their tmux names, with TERM as tmux sets it."""

    def test_sysop_keys(self):
        for terminal in ("screen", "tmux-256color"):
            with self.subTest(terminal=terminal), run_tmux([DEMO], default_terminal=terminal) as run:
                run.wait_for("KEY#0 --")
                each_key_is_read(self, run, run.send_keys, SYSOP_KEYS, "key")
                run.send_text("é")
                run.wait_for(key_row(len(SYSOP_KEYS) + 1, "82"))
                run.send_keys("q")
                self.assertEqual(run.wait_exit(), 0)

    def test_pattern_in_tmux(self):
        with run_tmux([DEMO], default_terminal="tmux-256color") as run:
            run.wait_for("KEY#0 --")
            self.assertEqual(run.row(6)[6:38], CONTROL_GLYPHS)
            self.assertEqual(run.cell_colours(3, 5 + 12).pc_foreground, 12)
            self.assertEqual(run.cell_colours(4, 5 + 3).pc_background, 3)
            self.assertEqual(run.cell_colours(5, 8).attribute, 0x8E)
            self.assertEqual(run.cursor(), (12, 9))
            run.send_keys("q")
            self.assertEqual(run.wait_exit(), 0)


class TerminalGivenBack(unittest.TestCase):
    """After every way out the terminal is in cooked mode again, the
    alternate screen is left and the cursor is shown."""

    ENDS = [("normal", 0), ("exit7", 7), ("abort", -6), ("segv", -11),
            ("sigint", -2), ("throw", -6), ("stack", -11), ("sigxcpu", -24)]

    def assert_given_back(self, run):
        self.assertEqual(run.terminal_after.split(), run.terminal_before.split())
        settings = run.terminal_after.split()
        for flag in ("icanon", "isig", "icrnl", "opost"):
            self.assertIn(flag, settings)
        output = run.output
        entered = output.rfind(b"\x1b[?1049h")
        self.assertGreaterEqual(entered, 0)
        self.assertGreater(output.rfind(b"\x1b[?1049l"), entered)

    def test_every_end(self):
        for end, code in self.ENDS:
            with self.subTest(end=end), run_door(
                    [DEMO, "--hide-cursor", "--end=" + end], report_terminal=True,
                    sanitizer_report_expected=True) as run:
                run.wait_for("KEY#0 --")
                run.send("q")
                exit_code = run.wait_exit()
                if b"AddressSanitizer" in run.output:
                    # A sanitizer build reports the fault itself and exits,
                    # or aborts when ASAN_OPTIONS asks it to.
                    self.assertIn(exit_code, (1, -6))
                else:
                    self.assertEqual(exit_code, code)
                self.assert_given_back(run)
                self.assertGreater(run.output.rfind(b"\x1b[?25h"), run.output.rfind(b"\x1b[?25l"))

    def test_killed_by_sigterm(self):
        with run_door([DEMO], report_terminal=True) as run:
            run.wait_for("KEY#0 --")
            pids = subprocess.run(["pgrep", "-P", str(run.child.pid), "-f", DEMO],
                                  capture_output=True, text=True).stdout.split()
            self.assertTrue(pids)
            os.kill(int(pids[0]), 15)
            self.assertEqual(run.wait_exit(), -15)
            self.assert_given_back(run)

    def test_standard_error_written_during_the_view_comes_after_it(self):
        with run_door([DEMO, "--stderr=NOTE-FROM-STDERR"], report_terminal=True) as run:
            run.wait_for("KEY#0 --")
            self.assertNotIn("NOTE-FROM-STDERR", run.screen_text())
            run.send("q")
            self.assertEqual(run.wait_exit(), 0)
            self.assertGreater(run.output.find(b"NOTE-FROM-STDERR"),
                               run.output.rfind(b"\x1b[?1049l"))


class Headless(unittest.TestCase):
    """No terminal on standard output, or no view allowed: nothing drawn,
    no keys read."""

    def test_output_not_a_terminal(self):
        result = subprocess.run([binary(DEMO)], input=b"abc", capture_output=True, timeout=30,
                                env=dict(os.environ, TERM="xterm"))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"headless keys=0", result.stderr)

    def test_unusable_terminal_type_is_no_view_and_its_reason(self):
        for term, why in (("dumb", "TERM=dumb cannot place the cursor"),
                          ("no-such-terminal", "TERM=no-such-terminal is no terminal type this system knows"),
                          ("", "TERM is empty")):
            with self.subTest(term=term), run_door([DEMO], env=dict(os.environ, TERM=term)) as run:
                run.send("abc")
                self.assertEqual(run.wait_exit(), 0)
                self.assertNotIn(b"\x1b[?1049h", run.output)
                self.assertIn(b"no view: " + why.encode(), run.output)
                self.assertIn(b"headless keys=0", run.output)

    def test_view_not_allowed(self):
        with run_door([DEMO, "--headless"]) as run:
            run.send("abc")
            self.assertEqual(run.wait_exit(), 0)
            self.assertNotIn(b"\x1b[?1049h", run.output)
            self.assertIn(b"headless keys=0", run.output)


if __name__ == "__main__":
    unittest.main()
