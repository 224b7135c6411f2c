"""A stdio line whose standard output reaches nobody: the null device (as a
descriptor closed at the start is opened), a descriptor open only for
reading, a pipe whose reader has gone. Each is a lost carrier: the door
ends in order at once, its record written with CarrierLost, while the
caller's standard input stays open."""

import os
import subprocess
import unittest

import hostfiles_fixture as hf
from harness import DoorPerTest
from test_report_caller import TIME_LEFT, USERS


def null_device(test):
    return subprocess.DEVNULL


def read_only(test):
    reader, writer = os.pipe()
    test.addCleanup(os.close, reader)
    test.addCleanup(os.close, writer)
    return reader


def reader_gone(test):
    reader, writer = os.pipe()
    os.close(reader)
    test.addCleanup(os.close, writer)
    return writer


class StdoutReachesNobody(DoorPerTest, unittest.TestCase):
    tmp_prefix = "ul-stdout-"

    def test_each_dead_standard_output_is_a_lost_carrier(self):
        for label, output in [("null device", null_device), ("read only", read_only),
                              ("reader gone", reader_gone)]:
            with self.subTest(label):
                root = os.path.join(self.tmp.name, label.replace(" ", "-"))
                bbs = hf.make_bbs(root, users=list(USERS),
                                  door=dict(local_mode=False, graphics="ANS", time_left=TIME_LEFT))
                keys, caller_end = os.pipe()  # the caller's keys: open, silent
                self.addCleanup(os.close, caller_end)
                stderr = open(os.path.join(root, "stderr.txt"), "w+b")
                self.addCleanup(stderr.close)
                self.start_program("upleech", [1], dict(bbs, QV_COM1="stdio"), root,
                                   stdin=keys, stdout=output(self), stderr=stderr)
                os.close(keys)
                self.assertEqual(self.process.wait(15), 0)
                record = bbs.read_door()
                self.assertTrue(record["carrier_lost"], label)
                self.assertGreater(record["time_left"], 0)
