"""Links put into the door's files while it runs: the record written back
and the capture file reach only the files meant, never one a link swapped
in since leads to. The report door runs with a TCP caller who holds it at
the closing pause while the test changes the node directory.
"""

import os
import unittest

import hostfiles_fixture as hf
import places
from harness import DoorPerTest, TcpCaller, free_tcp_port
from test_report_caller import TIME_LEFT, USERS

VICTIM = b"v" * 6000


class LinkSwaps(DoorPerTest, unittest.TestCase):
    tmp_prefix = "upleech-links-"

    def start(self, door=None, prepare=None):
        """upleech on a TCP line, its caller at the closing pause."""
        self.root = self.tmp.name
        fields = dict(local_mode=False, graphics="ANS", time_left=TIME_LEFT)
        fields.update(door or {})
        self.bbs = hf.make_bbs(self.root, users=list(USERS), door=fields)
        self.victim = hf.write_bytes(os.path.join(self.root, "victim.dat"), VICTIM)
        if prepare:
            prepare()
        port = free_tcp_port()
        env = dict(self.bbs, QV_COM1="tcp-listen:127.0.0.1:%d" % port)
        self.stderr = open(os.path.join(self.root, "stderr.txt"), "w+b")
        self.start_program("upleech", [1], env, self.root, stderr=self.stderr)
        self.caller = TcpCaller("127.0.0.1", port)
        self.caller.wait_for("Space to Resume", timeout=30)

    def finish(self):
        """The caller's Space: the door ends; its exit code and stderr."""
        self.caller.send(" ")
        code = self.process.wait(15)
        self.stderr.seek(0)
        return code, self.stderr.read().decode("utf-8", "replace")

    def swap_for_link(self, path):
        os.unlink(path)
        os.symlink(self.victim, path)

    def test_a_record_swapped_for_a_link_is_not_written_through_it(self):
        self.start()
        record = self.bbs.door_path
        self.swap_for_link(record)
        code, err = self.finish()
        self.assertEqual(code, 5, err)
        self.assertIn("Runtime error 5: file access denied", err)
        self.assertIn("became a symbolic link after the door read it", err)
        self.assertIn("the record was not written back", err)
        self.assertEqual(hf.read_bytes(self.victim), VICTIM)
        self.assertTrue(os.path.islink(record))

    def test_a_record_replaced_by_another_file_is_not_overwritten(self):
        self.start()
        record = self.bbs.door_path
        other = record + ".other"
        hf.write_bytes(other, VICTIM)
        os.rename(other, record)
        code, err = self.finish()
        self.assertEqual(code, 5, err)
        self.assertIn("is not the file the door read", err)
        self.assertEqual(hf.read_bytes(record), VICTIM)

    def test_a_record_read_through_a_link_is_written_where_the_link_led(self):
        real = []

        def link_record():
            real.append(self.bbs.door_path + ".real")
            os.rename(self.bbs.door_path, real[0])
            os.symlink(real[0], self.bbs.door_path)
        self.start(prepare=link_record)
        inode_read = os.stat(real[0]).st_ino
        code, err = self.finish()
        self.assertEqual(code, 0, err)
        self.assertTrue(os.path.islink(self.bbs.door_path))
        self.assertNotEqual(os.stat(real[0]).st_ino, inode_read, "the record was swapped in")
        self.assertEqual(hf.read_bytes(self.victim), VICTIM)

    def shared_capture_link(self, owner):
        """The capture directory writable by all (sticky, as /tmp), its
        QVCAP1.CAP a link to the victim owned by owner."""
        def prepare():
            os.chmod(self.bbs.capture_dir, 0o1777)
            link = os.path.join(self.bbs.capture_dir, "QVCAP1.CAP")
            os.symlink(self.victim, link)
            if owner is not None:
                os.lchown(link, owner, owner)
        return prepare

    def test_another_users_capture_link_in_a_shared_directory_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("a link of another user needs root to make")
        if places.other_users_why_not():
            self.skipTest(places.other_users_why_not())
        self.root = self.tmp.name
        fields = dict(local_mode=False, graphics="ANS", time_left=TIME_LEFT, capture_on=True)
        self.bbs = hf.make_bbs(self.root, users=list(USERS), door=fields)
        self.victim = hf.write_bytes(os.path.join(self.root, "victim.dat"), VICTIM)
        self.shared_capture_link(places.NOBODY)()
        self.stderr = open(os.path.join(self.root, "stderr.txt"), "w+b")
        port = free_tcp_port()
        env = dict(self.bbs, QV_COM1="tcp-listen:127.0.0.1:%d" % port)
        self.start_program("upleech", [1], env, self.root, stderr=self.stderr)
        code = self.process.wait(15)
        self.stderr.seek(0)
        err = self.stderr.read().decode("utf-8", "replace")
        self.assertEqual(code, 5, err)
        self.assertIn("is a symbolic link of another user (uid %d)" % places.NOBODY, err)
        self.assertIn("the capture is not written through it", err)
        self.assertEqual(hf.read_bytes(self.victim), VICTIM)

    def test_the_doors_own_capture_link_in_a_shared_directory_is_followed(self):
        self.start(door=dict(capture_on=True), prepare=self.shared_capture_link(None))
        code, err = self.finish()
        self.assertEqual(code, 0, err)
        self.assertGreater(len(hf.read_bytes(self.victim)), len(VICTIM))


if __name__ == "__main__":
    unittest.main()
