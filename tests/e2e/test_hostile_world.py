"""The world around the door turned hostile: every signal a host or another
process may send at the pause prompt, standard descriptors closed or
pipes nobody reads, and a terminal that claims an enormous size.

Each run is the real door on a pseudo-terminal (the sysop's screen) or in
the background with a caller on a real socket; each must end in order:
exit code 0, the door exchange record written back whole, the terminal
given back as found.
"""

import os
import signal
import subprocess
import tempfile
import unittest

import hostfiles_fixture as hf
import places
from faults_support import (PROMPT_END, RawCaller, assert_record_whole, door_pid, read_bytes,
                            same_terminal)
from harness import binary, free_tcp_port, run_door, sanitizer_build
from hostile_callers import has_ended, peak_rss_kb

USERS = [("USER%02d" % i, 1_000_000 * i, i, 500_000 * i, i) for i in range(1, 13)]
PAUSE_TEXT = "Space to Resume"
LONG_AGO = 1_000_000_000  # a record's modification time before the run
MEMORY_BOUND_KB = 16 * 1024


class HostileWorld(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="upleech-world-", dir=places.short_temp_root())
        self.cleanups = []

    def tearDown(self):
        for cleanup in reversed(self.cleanups):
            cleanup()
        self.tmp.cleanup()

    def make_bbs(self, **door):
        root = tempfile.mkdtemp(dir=self.tmp.name)
        fields = dict(local_mode=True, graphics="ANS", time_left=3600, status_bar_on=True)
        fields.update(door)
        bbs = hf.make_bbs(root, users=USERS, door=fields)
        bbs["QV_LOG"] = "stderr"
        bbs["QV_CONSOLE"] = "off"
        os.utime(bbs.door_path, (LONG_AGO, LONG_AGO))
        bbs.before = read_bytes(bbs.door_path)
        return bbs

    def assert_written_back(self, bbs, carrier_lost=False):
        """Whole, and written: the write-back leaves a new modification time."""
        self.assertNotEqual(os.stat(bbs.door_path).st_mtime, LONG_AGO, "the record was not written back")
        assert_record_whole(self, bbs.before, read_bytes(bbs.door_path), carrier_lost=carrier_lost)

    def on_terminal(self, bbs, args=("upleech", "1")):
        run = run_door(list(args), env=bbs, cwd=bbs.root, report_terminal=True)
        self.cleanups.append(run.close)
        run.wait_for(PAUSE_TEXT, timeout=20)
        return run, door_pid(run.child.pid)


class SignalsAtThePausePrompt(HostileWorld):
    """Every signal whose default action would end the program ends the
    door as SIGTERM does; SIGPIPE is ignored and the door goes on."""

    ENDING = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1,
              signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF,
              signal.SIGIO, signal.SIGPWR, signal.SIGRTMIN, signal.SIGRTMIN + 5, signal.SIGRTMAX)

    @staticmethod
    def logged_name(number):
        if number > signal.SIGRTMIN:
            return "SIGRTMIN+%d" % (number - signal.SIGRTMIN)
        # SIGIO is SIGPOLL on Linux; the C library names it so.
        return "SIGPOLL" if number == signal.SIGIO else signal.Signals(number).name

    def test_each_signal_ends_the_door_in_order(self):
        for number in self.ENDING:
            name = self.logged_name(number)
            with self.subTest(signal=name):
                bbs = self.make_bbs()
                run, pid = self.on_terminal(bbs)
                os.kill(pid, number)
                self.assertEqual(run.wait_exit(timeout=20), 0, run.output[-300:])
                self.assertTrue(same_terminal(run.terminal_before, run.terminal_after))
                self.assertIn(("end=signal signal=%s " % name).encode(), run.output)
                self.assert_written_back(bbs, carrier_lost=number == signal.SIGHUP)

    def test_sigpipe_is_ignored(self):
        bbs = self.make_bbs()
        run, pid = self.on_terminal(bbs)
        os.kill(pid, signal.SIGPIPE)
        run._pump(0.3)
        self.assertFalse(has_ended(pid), "SIGPIPE ended the door")
        run.send(" ")
        self.assertEqual(run.wait_exit(timeout=20), 0)
        self.assertTrue(same_terminal(run.terminal_before, run.terminal_after))
        self.assertIn(b"end=normal", run.output)
        self.assert_written_back(bbs)


def broken_pipe():
    """A pipe whose reader has gone: its write end."""
    reader, writer = os.pipe()
    os.close(reader)
    return writer


class StandardDescriptors(HostileWorld):
    """Descriptors 0-2 closed or pipes nobody reads, at the start of each
    program. The door on a caller's TCP line, with its capture on: nothing
    meant for standard error may land in the capture file."""

    # name: (stdin, stdout, stderr); "closed" is closed before the program starts.
    STATES = {
        "stderr a pipe nobody reads": ("null", "null", "broken"),
        "stdout and stderr pipes nobody reads": ("null", "broken", "broken"),
        "stderr closed": ("null", "null", "closed"),
        "stdout closed": ("null", "closed", "null"),
        "stdin closed": ("closed", "null", "null"),
        "all three closed": ("closed", "closed", "closed"),
    }

    def popen(self, args, states, env, cwd):
        opened = []

        def descriptor(state):
            if state == "null":
                return subprocess.DEVNULL
            if state == "broken":
                fd = broken_pipe()
                opened.append(fd)
                return fd
            return None

        closing = [fd for fd, state in enumerate(states) if state == "closed"]

        def close_them():
            for fd in closing:
                os.close(fd)

        streams = [descriptor(state) for state in states]
        try:
            return subprocess.Popen(args, stdin=streams[0], stdout=streams[1], stderr=streams[2],
                                    env=env, cwd=cwd, preexec_fn=close_them)
        finally:
            for fd in opened:
                os.close(fd)

    def test_door_ends_in_order_in_every_state(self):
        places.require_loopback()
        for program, args in (("upleech", ["1"]), ("qvtype", ["1", "HELLO"])):
            for name, states in self.STATES.items():
                with self.subTest(program=program, state=name):
                    bbs = self.make_bbs(local_mode=False, capture_on=True)
                    os.makedirs(os.path.join(bbs.root, "DISPLAY"), exist_ok=True)
                    with open(os.path.join(bbs.root, "DISPLAY", "HELLO.ASC"), "wb") as f:
                        f.write(b"hello\r\n")
                    port = free_tcp_port()
                    env = dict(bbs, QV_COM1="tcp-listen:127.0.0.1:%d" % port)
                    door = self.popen([binary(program)] + args, states, env, bbs.root)
                    self.cleanups.append(lambda d=door: d.poll() is None and (d.kill(), d.wait()))
                    caller = RawCaller(port, timeout=20)
                    self.cleanups.append(caller.close)
                    caller.read_until(PROMPT_END, timeout=20)
                    caller.send(b" ")
                    self.assertEqual(door.wait(timeout=20), 0)
                    self.assert_written_back(bbs)
                    captured = b"".join(read_bytes(os.path.join(bbs.capture_dir, n))
                                        for n in os.listdir(bbs.capture_dir))
                    self.assertNotIn(b"node=1", captured, "a run log line went into the capture")
                    self.assertIn(b"Space to Resume", captured)

    def test_qvhost_says_its_error_into_a_pipe_nobody_reads(self):
        for name, states in self.STATES.items():
            with self.subTest(state=name):
                tool = self.popen([binary("qvhost"), "no-such-command"], states, None, self.tmp.name)
                code = tool.wait(timeout=20)
                self.assertGreater(code, 0, "qvhost ended by signal %d" % -code)


class HugeTerminal(HostileWorld):
    """The door draws 80 x 25; whatever size the terminal claims, the view
    stays bounded and the door runs on."""

    SIZES = ((65535, 65535), (4000, 4000), (1, 1), (25, 65535), (65535, 80), (50, 132), (25, 80))

    def test_resizing_to_absurd_sizes(self):
        bbs = self.make_bbs()
        run, pid = self.on_terminal(bbs)
        peak_kb = 0
        for rows, cols in self.SIZES:
            run.child.setwinsize(rows, cols)
            run._pump(0.3)
            self.assertFalse(has_ended(pid), "the door ended at %d x %d" % (rows, cols))
            peak_kb = max(peak_kb, peak_rss_kb(pid))
        # Back at 80 x 25 the whole screen is drawn again.
        run.wait_for(PAUSE_TEXT, timeout=10)
        if not sanitizer_build():  # a sanitizer's shadow memory is far larger
            self.assertLess(peak_kb, MEMORY_BOUND_KB, "peak RSS %d KB" % peak_kb)
        run.send(" ")
        self.assertEqual(run.wait_exit(timeout=20), 0)
        self.assertTrue(same_terminal(run.terminal_before, run.terminal_after))
        self.assert_written_back(bbs)

    def test_starting_on_a_huge_terminal(self):
        bbs = self.make_bbs()
        bbs["LINES"], bbs["COLUMNS"] = "65535", "65535"
        run = run_door(["upleech", "1"], env=bbs, cwd=bbs.root, report_terminal=True)
        self.cleanups.append(run.close)
        run.child.setwinsize(4000, 4000)
        run.wait_until(lambda: PAUSE_TEXT in run.screen_text(), timeout=20)
        pid = door_pid(run.child.pid)
        if not sanitizer_build():
            self.assertLess(peak_rss_kb(pid), MEMORY_BOUND_KB)
        run.send(" ")
        self.assertEqual(run.wait_exit(timeout=20), 0)
        self.assert_written_back(bbs)


if __name__ == "__main__":
    unittest.main()
