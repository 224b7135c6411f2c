"""Numbers from the host's files at the ends of their ranges, end to end:
build/upleech on a BBS built byte by byte (hostfiles_fixture), a caller on
a raw TCP line (QV_COM1=tcp-listen), and what QVDOOR holds afterwards.

TimeLeft is a 32-bit signed number the host reads back: the door holds it
at the ends of that range instead of wrapping it to the other sign. An IRQ
line above 15 in CONFIG (a raw byte) fails the open of the caller's port.
"""

import tempfile
import time
import unittest

import hostfiles_fixture as hf
from faults_support import BackgroundDoor, RawCaller, assert_record_whole
from harness import TcpCaller, free_tcp_port, run_tmux

LONG_MIN = -2 ** 31
LONG_MAX = 2 ** 31 - 1
PAUSE_TEXT = "Space to Resume"
USERS = [("USER%02d" % i, 1000000 * i, i, 500000 * i, i) for i in range(1, 6)]
DOOR_FIELDS = dict(local_mode=False, status_bar_on=True, graphics="ANS", user_name="JOHN DOE")


class TimeLeftAtTheEnds(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="upleech-numbers-")
        self.addCleanup(self.tmp.cleanup)

    def make_bbs(self, time_left, config=None):
        bbs = hf.make_bbs(self.tmp.name, users=USERS, config=config,
                          door=dict(DOOR_FIELDS, time_left=time_left))
        with open(bbs.door_path, "rb") as f:
            self.before = f.read()
        return bbs

    def written_back(self, bbs):
        with open(bbs.door_path, "rb") as f:
            after = f.read()
        assert_record_whole(self, self.before, after, carrier_lost=False)
        return hf.parse_door_record(after)["time_left"]

    def test_least_time_left_and_a_late_caller_stays_least(self):
        # The door counts from its start; the caller comes seconds later, so
        # the first look at the clock already subtracts elapsed seconds.
        bbs = self.make_bbs(LONG_MIN)
        port = free_tcp_port()
        door = BackgroundDoor("upleech", ["1"], dict(bbs, QV_COM1="tcp-listen:127.0.0.1:%d" % port),
                              bbs.root)
        self.addCleanup(door.close)
        time.sleep(2.5)
        caller = RawCaller(port)
        self.addCleanup(caller.hang_up)
        self.assertEqual(door.wait(timeout=30), 0, door.stderr_text())
        self.assertEqual(self.written_back(bbs), LONG_MIN)

    def test_page_up_at_the_most_time_left_stays_within_the_range(self):
        bbs = self.make_bbs(LONG_MAX)
        port = free_tcp_port()
        bbs["QV_COM1"] = "tcp-listen:127.0.0.1:%d" % port
        run = run_tmux(["upleech", "1"], env=bbs, cwd=bbs.root)
        self.addCleanup(run.close)
        caller = TcpCaller("127.0.0.1", port)
        self.addCleanup(caller.close)
        run.wait_for(PAUSE_TEXT, timeout=20)
        run.send_keys("PPage")
        run.send_keys("PPage")
        run.wait_for("Left: 35791394")
        run.send_keys("M-h")
        self.assertEqual(run.wait_exit(timeout=30), 0)
        left = self.written_back(bbs)
        self.assertLessEqual(left, LONG_MAX)
        self.assertGreater(left, LONG_MAX - 120)


class IrqAboveFifteen(unittest.TestCase):
    """CONFIG's IRQ byte above 15: "Failed to open port: 8901" as soon as
    the caller is on line, exit code 0, the record as the host wrote it."""

    def test_the_open_fails_at_once(self):
        for irq in (16, 255):
            with self.subTest(irq=irq), tempfile.TemporaryDirectory(prefix="upleech-irq-") as root:
                bbs = hf.make_bbs(root, users=USERS, config=dict(com_irq=irq),
                                  door=dict(DOOR_FIELDS, time_left=3600))
                with open(bbs.door_path, "rb") as f:
                    before = f.read()
                port = free_tcp_port()
                door = BackgroundDoor("upleech", ["1"],
                                      dict(bbs, QV_COM1="tcp-listen:127.0.0.1:%d" % port), root)
                self.addCleanup(door.close)
                caller = RawCaller(port)
                try:
                    self.assertEqual(door.wait(timeout=10), 0)
                finally:
                    caller.hang_up()
                self.assertIn("\u25a0 Failed to open port: 8901", door.stderr_text())
                with open(bbs.door_path, "rb") as f:
                    self.assertEqual(f.read(), before)


if __name__ == "__main__":
    unittest.main()
