"""The report door in local mode on the sysop's terminal: build/upleech under
a pseudo-terminal on a BBS built byte by byte, the screen read back through a
terminal emulator.
"""

import os
import tempfile
import unittest

import hostfiles_fixture as hf
from harness import run_door

# PC colours the report uses.
BLUE, GREEN, MAGENTA, BROWN, GREY, WHITE, BRIGHT_MAGENTA, RED = 1, 2, 5, 6, 7, 15, 13, 4

USERS = [
    ("Alice Archer", 5_000_000, 12, 100, 1),
    ("Bob Barker", 900, 3, 250_000_000, 40),
    ("Carol Chen", 900, 0, 1_000, 7),
    ("Dana Ridley", 7_000_000, 99, 0, 0),  # the sysop
]


def same_terminal(before, after):
    """stty -a as read back through the pty has CR LF line ends."""
    return before.replace("\r\n", "\n") == after.replace("\r\n", "\n")


class LocalReport(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="upleech-local-")
        self.run = None

    def tearDown(self):
        if self.run is not None:
            self.run.close()
        self.tmp.cleanup()

    def start(self, users=USERS, door=None, config=None, args=("1",), conferences=None):
        door_fields = dict(local_mode=True, status_bar_on=True, time_left=3600,
                           graphics="ANS", user_name="John Caller", conf_number=1)
        door_fields.update(door or {})
        config_fields = dict(sysop_name="Dana Ridley")
        config_fields.update(config or {})
        self.bbs = hf.make_bbs(self.tmp.name, users=list(users), door=door_fields,
                               config=config_fields, conferences=conferences)
        with open(self.bbs.door_path, "rb") as f:
            self.door_before = f.read()
        self.run = run_door(["upleech", *args], env=self.bbs, cwd=self.bbs.root,
                            report_terminal=True)
        return self.run

    def wait_report(self):
        self.run.wait_for("Space to Resume")

    def test_lines_columns_and_colours(self):
        run = self.start()
        self.wait_report()
        # The bar takes rows 1 and 2; the report starts on row 3.
        self.assertTrue(run.row(3).startswith("Conference: Main Board"))
        self.assertEqual(run.row(3).index("Day ("), 69)
        self.assertEqual(run.row(5).rstrip(),
                         "   User Name          Bytes U/L  Files   User Name          Bytes D/L  Files")
        self.assertEqual(run.row(7).rstrip(),
                         "| Dana Ridley          7.000.000   99 | Bob Barker         250.000.000   40  |")
        self.assertEqual(run.row(8).rstrip(),
                         ": Alice Archer         5.000.000   12 | Carol Chen               1.000    7  :")
        # Ties keep file order: Bob before Carol, both 900 bytes.
        self.assertTrue(run.row(9).startswith(". Bob Barker                 900    3"))
        self.assertTrue(run.row(10).startswith(": Carol Chen                 900     "))
        self.assertEqual(run.row(18).rstrip(),
                         " Megs upped this week   [  11]        | Megs leeched this week   [ 238]")
        self.assertEqual(run.row(19).rstrip(),
                         " Files upped this week [  114]        | Files leeched this week [   48]")
        self.assertEqual(run.row(20).rstrip(),
                         " Top Uploader : Dana Ridley           | Leech Of The Week : Bob Barker")
        for row in (6, 7, 16, 22):
            self.assertEqual(len(run.row(row).rstrip()), 78, run.row(row))
        colours = [
            (3, 1, GREEN), (3, 13, BROWN), (5, 4, MAGENTA), (6, 1, BLUE),
            (7, 3, BRIGHT_MAGENTA), (7, 22, GREY), (7, 35, GREEN), (7, 39, BLUE), (7, 41, RED),
            (8, 3, BROWN), (8, 41, BROWN), (8, 1, BLUE), (20, 2, WHITE), (20, 17, BRIGHT_MAGENTA),
            (20, 42, WHITE), (20, 59, GREEN), (20, 61, RED),
        ]
        for row, column, colour in colours:
            self.assertEqual(run.cell_colours(row, column).pc_foreground, colour, (row, column))

    def test_pause_prompt_waits_for_space_or_enter_and_erases_itself(self):
        for key in (" ", "\r"):
            with self.subTest(key=repr(key)):
                run = self.start()
                self.wait_report()
                prompt_row = run.cursor()[0]
                self.assertIn("(Pause)...Space to Resume:", run.row(prompt_row))
                for ignored in ("a", "7", "\x1b", "q"):
                    run.send(ignored)
                run.send(key)
                self.assertEqual(run.wait_exit(), 0)
                self.assertTrue(same_terminal(run.terminal_before, run.terminal_after))
                self.run.close()
                self.run = None
                self.tmp.cleanup()
                self.tmp = tempfile.TemporaryDirectory(prefix="upleech-local-")

    def test_prompt_is_erased_on_the_wire(self):
        run = self.start(door=dict(capture_on=True))
        self.wait_report()
        run.send(" ")
        self.assertEqual(run.wait_exit(), 0)
        with open(os.path.join(self.bbs.capture_dir, "QVCAP1.CAP"), "rb") as f:
            captured = f.read()
        # The caller got the prompt, then 27 erasures (BS space BS, which the
        # capture file holds unchanged), then the line end.
        self.assertTrue(captured.endswith(b"Space to Resume" + b"\x1b[33m:\x1b[37m " + b"\x08 \x08" * 27 + b"\r\n")
                        or captured.endswith(b"\x08 \x08" * 27 + b"\r\n"), captured[-140:])
        self.assertIn(b"Space to Resume", captured)
        self.assertIn(b"\x1b[2J", captured)

    def test_record_written_back_equal_but_for_time_left(self):
        run = self.start()
        self.wait_report()
        run.send(" ")
        self.assertEqual(run.wait_exit(), 0)
        after = self.bbs.read_door()
        with open(self.bbs.door_path, "rb") as f:
            raw_after = f.read()
        self.assertEqual(len(raw_after), 1453)
        differing = [i for i in range(1453) if raw_after[i] != self.door_before[i]]
        self.assertTrue(all(368 <= i < 372 for i in differing), differing)
        self.assertTrue(3500 <= after["time_left"] <= 3600, after["time_left"])

    def test_sysop_left_out_with_y(self):
        run = self.start(args=("1", "y"))
        self.wait_report()
        self.assertTrue(run.row(7).startswith("| Alice Archer"))
        self.assertNotIn("Dana Ridley", run.screen_text().split("Top Uploader")[1].split("|")[0])

    def test_empty_user_database(self):
        run = self.start(users=[])
        self.wait_report()
        self.assertEqual(run.row(7).rstrip(), "|" + " " * 37 + "|" + " " * 38 + "|")
        self.assertIn("[   0]", run.row(18))
        self.assertIn("[    0]", run.row(19))
        self.assertEqual(run.row(20).rstrip(), " Top Uploader :                       | Leech Of The Week :")

    def test_names_from_the_host_shown_as_stored(self):
        users = [("@X0F@NAME@", 3000, 1, 0, 0), ("Esc\x1b[2JName\x01", 2000, 1, 0, 0)]
        run = self.start(users=users)
        self.wait_report()
        self.assertTrue(run.row(7).startswith("| " + "@X0F@NAME@".ljust(18) + "       3.000    1 |"))
        self.assertTrue(run.row(8).startswith(": " + "Esc?[2JName?".ljust(18) + "       2.000    1 |"))
        self.assertIn("Top Uploader : @X0F@NAME@   ", run.row(20))
        self.assertEqual(len(run.row(8).rstrip()), 78)

    def test_start_up_errors(self):
        banner = "Quill/V DoorKit (Uart) v1.0 BETA"
        cases = [
            ((), {}, "Usage  : DOORNAME <Node Number>"),
            (("0",), {}, "\u25a0 Invalid Node Number!"),
            (("256",), {}, "\u25a0 Invalid Node Number!"),
            (("1x",), {}, "\u25a0 Invalid Node Number!"),
            (("2",), {}, "\u25a0 File Not Found: C:\\\\CONFIG.2"),
            (("1",), {"SYSTEM": None},
             "\u25a0 You Must have enviroment SYSTEM set to point to your bbs path!"),
        ]
        for args, env_change, message in cases:
            with self.subTest(args=args, message=message):
                if self.run is not None:
                    self.run.close()
                self.bbs = hf.make_bbs(tempfile.mkdtemp(dir=self.tmp.name), users=list(USERS))
                env = dict(self.bbs)
                for name, value in env_change.items():
                    env.pop(name, None)
                self.run = run_door(["upleech", *args], env=env, cwd=self.bbs.root,
                                    report_terminal=True)
                self.assertEqual(self.run.wait_exit(), 0)
                self.run.wait_for(message)
                self.assertIn(banner, self.run.screen_text())
                self.assertTrue(same_terminal(self.run.terminal_before, self.run.terminal_after))

    def test_missing_qvdoor_names_the_upper_cased_directory(self):
        self.bbs = hf.make_bbs(self.tmp.name, users=list(USERS))
        os.remove(self.bbs.door_path)
        self.run = run_door(["upleech", "1"], env=self.bbs, cwd=self.bbs.root)
        self.assertEqual(self.run.wait_exit(), 0)
        self.run.wait_for("\u25a0 File Not Found: C:\\NODE1\\QVDOOR.1")

    def test_run_time_io_errors(self):
        cases = [("missing", 2, "Runtime error 2: file not found"),
                 ("short", 100, "Runtime error 100")]
        for damage, code, text in cases:
            with self.subTest(damage=damage):
                if self.run is not None:
                    self.run.close()
                self.bbs = hf.make_bbs(tempfile.mkdtemp(dir=self.tmp.name), users=list(USERS),
                                       door=dict(local_mode=True))
                users_path = self.bbs.users_paths[0]
                if damage == "missing":
                    os.remove(users_path)
                else:
                    with open(users_path, "ab") as f:
                        f.write(b"partial")
                with open(self.bbs.door_path, "rb") as f:
                    before = f.read()
                self.run = run_door(["upleech", "1"], env=self.bbs, cwd=self.bbs.root,
                                    report_terminal=True)
                self.assertEqual(self.run.wait_exit(), code)
                self.run.wait_for(text)
                self.assertTrue(same_terminal(self.run.terminal_before, self.run.terminal_after))
                with open(self.bbs.door_path, "rb") as f:
                    self.assertEqual(f.read(), before)


if __name__ == "__main__":
    unittest.main()
