"""Hostile callers on a telnet line (telnet-listen), attacking at the pause
prompt: the bytes that once crashed the door through an unagreed
COMPRESS2, a DO storm whose replies the caller never reads, a COMPRESS2
bomb, a storm cut by a hang-up, a subnegotiation of megabytes.

Each row checks that the door is alive after the attack or has ended
cleanly (exit 0), that its peak RSS stayed within the bound, and that the
door exchange record was written back whole, CarrierLost set exactly when
the caller hung up.
"""

import tempfile
import unittest

import hostfiles_fixture as hf
from faults_support import CARRIER_LOST, BackgroundDoor, assert_record_whole, read_bytes
from harness import free_tcp_port, sanitizer_build
from hostile_callers import (
    COMPRESS2, CRASH_BYTES, IAC, SB, SE, StormCaller, compress2_bomb, do_storm, has_ended,
    long_subnegotiation, reap, settle)

USERS = [("USER%02d" % i, 1_000_000 * i, i, 500_000 * i, i) for i in range(1, 13)]
STORM_LIMIT = 64 * 1024 * 1024


# The door's own peak is about 5 MB whatever the caller sends (about 50 MB
# in the sanitizer build, whose shadow memory and quarantine are its own).
RSS_BOUND_KB = (128 if sanitizer_build() else 16) * 1024


def storm_after_compress2(total):
    """A COMPRESS2 marker, then plain DO negotiations: no key the prompt
    takes, however the marker is read."""
    yield bytes([IAC, SB, COMPRESS2, IAC, SE])
    yield from do_storm(total)


# name, attack, the caller reads what the door sends, seconds of sending
# (None: all of it), how the caller ends: "space" or "hang up". The bomb's
# compressed bytes, read as plain telnet, hold keys that may end the prompt
# before the caller hangs up ("hang up or keys").
ATTACKS = [
    ("the crash bytes", lambda: CRASH_BYTES, True, None, "space"),
    ("an unread DO storm", lambda: do_storm(STORM_LIMIT), False, None, "hang up"),
    ("a COMPRESS2 bomb", lambda: compress2_bomb(256 << 20), True, None, "hang up or keys"),
    ("a storm, then hang-up", lambda: storm_after_compress2(STORM_LIMIT), False, 1.0, "hang up"),
    ("a subnegotiation of megabytes", lambda: long_subnegotiation(8 << 20), True, None, "space"),
]


class HostileCallers(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="upleech-hostile-")
        self.addCleanup(self.tmp.cleanup)

    def make_bbs(self):
        root = tempfile.mkdtemp(dir=self.tmp.name)
        bbs = hf.make_bbs(root, users=list(USERS),
                          door=dict(local_mode=False, graphics="ANS", time_left=3600,
                                    status_bar_on=True, page_length=23),
                          config=dict(text_dirs=["C:\\DISPLAY"] * 5, door_dirs=["C:\\DOORS"] * 5))
        bbs.before = read_bytes(bbs.door_path)
        return bbs

    def attack(self, make_attack, reads, seconds, ending):
        bbs = self.make_bbs()
        port = free_tcp_port()
        env = dict(bbs, QV_COM1="telnet-listen:127.0.0.1:%d" % port)
        door = BackgroundDoor("upleech", ("1",), env, bbs.root)
        self.addCleanup(door.close)
        caller = StormCaller(port, receive_buffer_bytes=None if reads else 4096)
        self.addCleanup(caller.close)
        caller.read_until(b"Space to Resume", timeout=20)
        if reads:
            caller.send_reading(make_attack(), seconds=seconds)
        else:
            sent = caller.send_unread(make_attack(), stall_seconds=1.0, seconds=seconds)
            if seconds is None:
                self.assertLess(sent, STORM_LIMIT, "the door never stopped reading")
        peak_kb = 0
        if seconds is None:
            _, peak_kb = settle(door.pid)
        if ending != "hang up or keys":
            self.assertFalse(has_ended(door.pid), "the attack ended the door")
        if ending == "space":
            caller.send(b" ")
        else:
            caller.hang_up()
        ended = reap(door.process, timeout=30)
        self.assertIsNotNone(ended, "the door did not end")
        code, end_peak_kb, _ = ended
        self.assertEqual(code, 0, door.stderr_text())
        self.assertLessEqual(max(peak_kb, end_peak_kb), RSS_BOUND_KB)
        after = read_bytes(bbs.door_path)
        carrier_lost = ending == "hang up" or (ending == "hang up or keys" and
                                               len(after) > CARRIER_LOST and after[CARRIER_LOST] != 0)
        assert_record_whole(self, bbs.before, after, carrier_lost=carrier_lost)

    def test_attacks(self):
        for name, make_attack, reads, seconds, ending in ATTACKS:
            with self.subTest(attack=name):
                self.attack(make_attack, reads, seconds, ending)


if __name__ == "__main__":
    unittest.main()
