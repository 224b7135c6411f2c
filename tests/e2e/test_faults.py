"""Faults injected into real door runs: the caller hanging up at random
bytes of the report, of a long display and of a chat; the caller's socket
reset or shut for reading in the middle of the output; the capture file's
disk filling up; the door exchange record's directory turning unwritable
before the write-back; SIGHUP and SIGTERM at random moments.

Every run checks the exit code and the door exchange record byte for byte:
only TimeLeft and the fields the door writes may differ, and CarrierLost
is set exactly when the line dropped. A record that is not written back
must be the host's record as it was. The random offsets come from fixed
seeds (UPLEECH_FAULT_SEEDS="1,2,3" picks others); each fault injected is
counted, and the counts of the faults injected and survived are written to
standard error at the end.
"""

import errno
import os
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

import hostfiles_fixture as hf
from faults_support import (
    CARRIER_LOST, CHAT_HELD, PROMPT_END, TALLY, BackgroundDoor, RawCaller, assert_record_whole,
    door_pid, long_display, random_for, read_bytes, same_terminal, seeds, wait_end_handlers)
import places
from harness import XTERM_KEYS, binary, binary_for_others, free_tcp_port, run_door

USERS = [("USER%02d" % i, 1_000_000 * i, i, 500_000 * i, i) for i in range(1, 13)]
SMALL_RECEIVE_BUFFER = 2048
DISPLAY_LINES = 2500
NOBODY = 65534
CHAT_OPENING = b"This is Sysop, How can I help you?"


def tearDownModule():
    TALLY.report("faults injected and survived (test_faults)")


class FaultRun(unittest.TestCase):
    """A BBS per run, a door on tcp-listen, its caller on a raw line."""

    def setUp(self):
        # Where a door run as another user can reach the BBS, too.
        self.tmp = tempfile.TemporaryDirectory(prefix="upleech-faults-",
                                               dir=places.reachable_temp_root())
        self.cleanups = []

    def tearDown(self):
        for cleanup in reversed(self.cleanups):
            cleanup()
        self.tmp.cleanup()

    def later(self, cleanup):
        self.cleanups.append(cleanup)

    def make_bbs(self, door=None, config=None, users=USERS):
        root = tempfile.mkdtemp(dir=self.tmp.name)
        fields = dict(local_mode=False, graphics="ANS", time_left=3600, status_bar_on=True,
                      page_length=23, chat_requested=False)
        fields.update(door or {})
        config_fields = dict(text_dirs=["C:\\DISPLAY"] * 5, door_dirs=["C:\\DOORS"] * 5)
        config_fields.update(config or {})
        bbs = hf.make_bbs(root, users=list(users), door=fields, config=config_fields)
        os.makedirs(os.path.join(root, "DISPLAY"), exist_ok=True)
        bbs.before = read_bytes(bbs.door_path)
        return bbs

    def write_display(self, bbs, name, data):
        with open(os.path.join(bbs.root, "DISPLAY", name), "wb") as f:
            f.write(data)

    def slow_door_batch(self, bbs, sleep_s):
        """MENU.PCB runs the door batch file GAME.bat between "before" and
        "after"; the command interpreter it returns (for COMSPEC) takes
        sleep_s seconds over it."""
        comspec = os.path.join(bbs.root, "slow.sh")
        with open(comspec, "w") as f:
            f.write("#!/bin/sh\nsleep %s\n" % sleep_s)
        os.chmod(comspec, 0o755)
        os.makedirs(os.path.join(bbs.root, "DOORS"), exist_ok=True)
        with open(os.path.join(bbs.root, "DOORS", "GAME.bat"), "w") as f:
            f.write("true\n")
        self.write_display(bbs, "MENU.PCB", b"before\r\n@DOOR:GAME@after\r\n")
        return comspec

    def remote(self, bbs, line="tcp-listen"):
        port = free_tcp_port()
        env = dict(bbs, QV_COM1="%s:127.0.0.1:%d" % (line, port))
        return env, port

    def start(self, bbs, program="upleech", args=("1",), line="tcp-listen", **popen):
        env, port = self.remote(bbs, line)
        door = BackgroundDoor(program, args, env, bbs.root, **popen)
        self.later(door.close)
        return door, port

    def caller(self, port, **kwargs):
        caller = RawCaller(port, **kwargs)
        self.later(caller.close)
        return caller

    def mount_small_disk(self, directory, size_bytes):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size_bytes, "tmpfs",
                                 directory], capture_output=True)
        if result.returncode != 0:
            self.skipTest("cannot mount a tmpfs: %s" % result.stderr.decode().strip())
        self.later(lambda: subprocess.run(["umount", "-l", directory]))

    def fill_disk(self, directory):
        """Writes a file in directory until the disk it is on is full."""
        filler = os.open(os.path.join(directory, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while True:
                os.write(filler, b"x" * 512)
        except OSError as error:
            self.assertEqual(error.errno, errno.ENOSPC)
        finally:
            os.close(filler)

    def record(self, bbs):
        return read_bytes(bbs.door_path)

    def leftovers(self, bbs):
        node_dir = os.path.dirname(bbs.door_path)
        return [n for n in os.listdir(node_dir) if n.startswith(".qvnew-")]

    def full_length(self, bbs, program, args, line="tcp-listen"):
        """Bytes up to the pause prompt of a clean run, which then ends by Space."""
        door, port = self.start(bbs, program, args, line)
        caller = self.caller(port)
        caller.read_until(PROMPT_END, timeout=20)
        length = len(caller.received)
        caller.send(b" ")
        self.assertEqual(door.wait(), 0)
        assert_record_whole(self, bbs.before, self.record(bbs), carrier_lost=False)
        return length

    def hang_up_at(self, bbs, program, args, offset, how="hang_up", line="tcp-listen"):
        door, port = self.start(bbs, program, args, line)
        caller = self.caller(port, receive_buffer_bytes=SMALL_RECEIVE_BUFFER)
        caller.read_exactly(offset, timeout=20)
        getattr(caller, how)()
        self.assertEqual(door.wait(), 0, door.stderr_text())
        assert_record_whole(self, bbs.before, self.record(bbs), carrier_lost=True)
        self.assertEqual(self.leftovers(bbs), [])


# --- The caller hangs up. ------------------------------------------------------------


class CallerHangsUp(FaultRun):

    def test_hang_up_at_random_bytes_of_the_report(self):
        length = self.full_length(self.make_bbs(), "upleech", ("1",))
        self.assertGreater(length, 2000)
        offsets = [0, length] + [random_for(seed, "report").randint(1, length - 1)
                                 for seed in seeds(range(1, 13))]
        for offset in offsets:
            with self.subTest(offset=offset, of=length):
                with TALLY.injecting("caller hangs up during the report"):
                    self.hang_up_at(self.make_bbs(), "upleech", ("1",), offset)

    def test_hang_up_at_random_bytes_of_a_telnet_line(self):
        """telnet-listen: the offsets count the wire's bytes, the door's
        negotiation at the start included; the caller never answers it."""
        length = self.full_length(self.make_bbs(), "upleech", ("1",), line="telnet-listen")
        offsets = [0, 3, 9] + [random_for(seed, "telnet").randint(1, length)
                               for seed in seeds(range(1, 7))]
        for offset in offsets:
            with self.subTest(offset=offset, of=length):
                with TALLY.injecting("caller hangs up on a telnet line"):
                    self.hang_up_at(self.make_bbs(), "upleech", ("1",), offset,
                                    line="telnet-listen")

    def test_flood_of_input_then_hang_up(self):
        """Megabytes of noise at the prompt (never a Space or CR), then the
        line drops."""
        for n, seed in enumerate(seeds(range(1, 5))):
            line = ("tcp-listen", "telnet-listen")[n % 2]
            rng = random_for(seed, "flood")
            noise = bytes(b for b in rng.randbytes(1_500_000) if b not in (13, 32))
            with self.subTest(seed=seed, line=line):
                with TALLY.injecting("caller floods the line, then hangs up"):
                    bbs = self.make_bbs()
                    door, port = self.start(bbs, line=line)
                    caller = self.caller(port)
                    caller.read_until(b"Space to Resume", timeout=20)
                    caller.send(noise)
                    caller.hang_up()
                    self.assertEqual(door.wait(timeout=60), 0, door.stderr_text())
                    assert_record_whole(self, bbs.before, self.record(bbs), carrier_lost=True)

    def test_hang_up_at_random_bytes_of_a_long_display(self):
        lengths = {}
        for kind in ("ASC", "PCB"):
            bbs = self.make_bbs()
            self.write_display(bbs, "LONG." + kind, long_display(kind, DISPLAY_LINES))
            lengths[kind] = self.full_length(bbs, "qvtype", ("1", "LONG"))
        for n, seed in enumerate(seeds(range(1, 11))):
            kind = ("ASC", "PCB")[n % 2]
            offset = random_for(seed, "display").randint(0, lengths[kind])
            with self.subTest(kind=kind, offset=offset, of=lengths[kind]):
                with TALLY.injecting("caller hangs up during a display file"):
                    bbs = self.make_bbs()
                    self.write_display(bbs, "LONG." + kind, long_display(kind, DISPLAY_LINES))
                    self.hang_up_at(bbs, "qvtype", ("1", "LONG"), offset)

    def test_hang_up_during_a_chat(self):
        """The sysop opens a chat with F1 on the local keyboard, the caller
        types, and hangs up after a random part of the echo."""
        for seed in seeds(range(1, 7)):
            rng = random_for(seed, "chat")
            typed = "".join(rng.choice("abcdefgh ijk\r") for _ in range(rng.randint(1, 120)))
            with self.subTest(seed=seed, typed=len(typed)):
                with TALLY.injecting("caller hangs up during a chat"):
                    self.chat_then_hang_up(rng, typed.encode())

    def test_hang_up_inside_an_escape_sequence(self):
        """The caller's ESC makes the door wait for two more bytes; the line
        drops before they come (at the pause prompt and at a More prompt)."""
        cases = [(program, tail) for program in ("upleech", "qvtype")
                 for tail in (b"\x1b", b"\x1b[", b"\x1b\xff\xff", b"x\x1b")]
        for program, tail in cases:
            with self.subTest(program=program, tail=tail):
                with TALLY.injecting("caller hangs up inside an escape sequence"):
                    bbs = self.make_bbs()
                    self.write_display(bbs, "LIST.ASC", b"".join(b"L%02d\r\n" % i for i in range(40)))
                    door, port = self.start(bbs, program, ("1", "LIST")[:1 + (program == "qvtype")])
                    caller = self.caller(port)
                    caller.read_until(PROMPT_END if program == "upleech" else b"More", timeout=20)
                    caller.send(tail)
                    caller.hang_up()
                    self.assertEqual(door.wait(), 0, door.stderr_text())
                    assert_record_whole(self, bbs.before, self.record(bbs), carrier_lost=True)

    def test_hang_up_while_a_door_batch_file_runs(self):
        """The line drops while the door waits for the program of a
        "@DOOR:" batch file; the door notices when it waits for a key."""
        bbs = self.make_bbs()
        comspec = self.slow_door_batch(bbs, 0.7)
        env, port = self.remote(bbs)
        env["COMSPEC"] = comspec
        door = BackgroundDoor("qvtype", ("1", "MENU"), env, bbs.root)
        self.later(door.close)
        caller = self.caller(port)
        caller.read_until(b"before", timeout=20)
        caller.hang_up()
        self.assertEqual(door.wait(), 0, door.stderr_text())
        assert_record_whole(self, bbs.before, self.record(bbs), carrier_lost=True)
        TALLY.note("caller hangs up during a door batch file", True)

    def chat_then_hang_up(self, rng, typed):
        bbs = self.make_bbs()
        env, port = self.remote(bbs)
        run = run_door(["upleech", "1"], env=env, cwd=bbs.root, report_terminal=True)
        self.later(run.close)
        caller = self.caller(port)
        caller.read_until(PROMPT_END, timeout=20)
        run.wait_for("Space to Resume", timeout=20)
        run.send(XTERM_KEYS["F1"])
        caller.read_until(CHAT_OPENING)
        start = len(caller.received)
        for at in range(0, len(typed), 7):
            caller.send(typed[at:at + 7])
        # The echo is at least as long as what was typed; leave after a part of it.
        caller.read_exactly(start + rng.randint(0, len(typed)), timeout=10)
        caller.hang_up()
        self.assertEqual(run.wait_exit(timeout=20), 0)
        self.assertTrue(same_terminal(run.terminal_before, run.terminal_after))
        after = self.record(bbs)
        assert_record_whole(self, bbs.before, after, carrier_lost=True, also=[CHAT_HELD])
        self.assertNotEqual(after[CHAT_HELD], 0)


# --- The transport fails on write. ------------------------------------------------------


class TransportFailsOnWrite(FaultRun):

    def test_reset_in_the_middle_of_the_output(self):
        for n, seed in enumerate(seeds(range(1, 9))):
            program, args = (("qvtype", ("1", "LONG")), ("upleech", ("1",)))[n % 2]
            rng = random_for(seed, "reset")
            offset = rng.randint(0, 150_000 if program == "qvtype" else 2700)
            with self.subTest(program=program, offset=offset):
                with TALLY.injecting("caller's socket reset mid-output"):
                    bbs = self.make_bbs()
                    self.write_display(bbs, "LONG.ASC", long_display("ASC", DISPLAY_LINES))
                    self.hang_up_at(bbs, program, args, offset, how="reset")

    def test_socket_shut_for_reading_in_the_middle_of_the_output(self):
        """The caller no longer reads but the line stays: the door goes on
        into the void, waits at its prompt, and a key still ends it."""
        for seed in seeds(range(1, 4)):
            offset = random_for(seed, "shut").randint(0, 150_000)
            with self.subTest(offset=offset):
                with TALLY.injecting("caller's socket shut for reading"):
                    bbs = self.make_bbs()
                    self.write_display(bbs, "LONG.ASC", long_display("ASC", DISPLAY_LINES))
                    door, port = self.start(bbs, "qvtype", ("1", "LONG"))
                    caller = self.caller(port, receive_buffer_bytes=SMALL_RECEIVE_BUFFER)
                    caller.read_exactly(offset, timeout=20)
                    caller.shut_down_reading()
                    # The display and the prompt go out unread; Space ends the wait.
                    with self.assertRaises(subprocess.TimeoutExpired):
                        door.process.wait(1.5)
                    caller.send(b" ")
                    self.assertEqual(door.wait(), 0, door.stderr_text())
                    assert_record_whole(self, bbs.before, self.record(bbs), carrier_lost=False)


# --- The capture file's disk fills up. ------------------------------------------------------


class CaptureDiskFills(FaultRun):
    """A capture file that cannot be written ends the program with the
    run-time I/O error 101, as every failing file operation does. The
    door exchange record is then not written back: the host finds it as
    it left it."""

    def capture_bbs(self):
        bbs = self.make_bbs(door=dict(local_mode=True, capture_on=True))
        self.write_display(bbs, "LONG.ASC", long_display("ASC", DISPLAY_LINES))
        return bbs

    def run_to_error(self, bbs, args):
        run = run_door(args, env=bbs, cwd=bbs.root, report_terminal=True)
        self.later(run.close)
        code = run.wait_exit(timeout=30)
        return run, code

    def check_error_end(self, bbs, run, code):
        self.assertEqual(code, 101, run.output[-400:])
        self.assertIn(b"Runtime error 101: disk write error", run.output)
        self.assertTrue(same_terminal(run.terminal_before, run.terminal_after))
        self.assertEqual(self.record(bbs), bbs.before)
        self.assertEqual(self.leftovers(bbs), [])

    def test_capture_disk_fills_during_a_display(self):
        bbs = self.capture_bbs()
        self.mount_small_disk(bbs.capture_dir, 16 * 1024)
        run, code = self.run_to_error(bbs, ["qvtype", "1", "LONG"])
        self.check_error_end(bbs, run, code)
        self.assertEqual(os.path.getsize(os.path.join(bbs.capture_dir, "QVCAP1.CAP")), 16 * 1024)
        TALLY.note("capture disk full", True)

    def test_capture_on_a_disk_already_full(self):
        bbs = self.make_bbs(door=dict(local_mode=True, capture_on=True))
        self.mount_small_disk(bbs.capture_dir, 8 * 1024)
        self.fill_disk(bbs.capture_dir)
        run, code = self.run_to_error(bbs, ["upleech", "1"])
        self.check_error_end(bbs, run, code)
        TALLY.note("capture disk full", True)

    def test_capture_reaches_the_file_size_limit(self):
        """RLIMIT_FSIZE with SIGXFSZ at its default action, as a host's shell
        starts the door: the write past the limit fails as a full disk."""
        bbs = self.capture_bbs()
        limit = 20_000
        run, code = self.run_to_error(bbs, ["/usr/bin/env", "--default-signal=XFSZ",
                                            "/usr/bin/prlimit", "--fsize=%d" % limit,
                                            binary("qvtype"), "1", "LONG"])
        self.check_error_end(bbs, run, code)
        self.assertEqual(os.path.getsize(os.path.join(bbs.capture_dir, "QVCAP1.CAP")), limit)
        TALLY.note("capture file size limit", True)


# --- The record's directory turns unwritable. ---------------------------------------------------


class RecordDirectoryUnwritable(FaultRun):
    """The door runs as an unprivileged user (root ignores permissions);
    while it waits at its prompt, the node directory loses its write
    permission. QVDOOR itself is still the door user's to write, so the
    write-back rewrites it in place: the record is written whole, keeps
    its owner, and no temporary file is left. Only when the record itself
    is locked too does the write-back fail with DOS error 5, the old
    record whole."""

    def nobody_bbs(self):
        why_not = places.other_users_why_not()
        if why_not:
            self.skipTest(why_not)
        bbs = self.make_bbs()
        for directory, _, files in os.walk(bbs.root):
            os.chown(directory, NOBODY, NOBODY)
            for name in files:
                os.chown(os.path.join(directory, name), NOBODY, NOBODY)
        os.chmod(self.tmp.name, 0o755)
        os.chmod(bbs.root, 0o755)
        return bbs

    def as_nobody(self):
        return dict(user=NOBODY, group=NOBODY, extra_groups=[])

    def lock_node_dir(self, bbs, lock_record=False):
        node_dir = os.path.dirname(bbs.door_path)
        os.chmod(node_dir, 0o555)
        self.later(lambda: os.chmod(node_dir, 0o755))
        if lock_record:
            os.chmod(bbs.door_path, 0o444)

    def check_written(self, bbs, door, code, carrier_lost):
        self.assertEqual(code, 0, door.stderr_text())
        assert_record_whole(self, bbs.before, self.record(bbs), carrier_lost=carrier_lost)
        info = os.stat(bbs.door_path)
        self.assertEqual((info.st_uid, info.st_gid), (NOBODY, NOBODY))
        self.assertEqual(self.leftovers(bbs), [])

    def check_refused(self, bbs, door, code):
        self.assertEqual(code, 5, door.stderr_text())
        self.assertIn("Runtime error 5: file access denied", door.stderr_text())
        self.assertEqual(self.record(bbs), bbs.before)
        self.assertEqual(self.leftovers(bbs), [])

    ENDS = {
        "space": (lambda door, caller: caller.send(b" "), False),
        "hang-up": (lambda door, caller: caller.hang_up(), True),
        "SIGTERM": (lambda door, caller: door.signal(signal.SIGTERM), False),
        "SIGHUP": (lambda door, caller: door.signal(signal.SIGHUP), True),
    }

    def test_write_back_in_place_at_each_kind_of_end(self):
        for name, (end, carrier_lost) in self.ENDS.items():
            with self.subTest(end=name):
                with TALLY.injecting("record directory unwritable"):
                    bbs = self.nobody_bbs()
                    door, port = self.start(bbs, **self.as_nobody())
                    caller = self.caller(port)
                    caller.read_until(PROMPT_END, timeout=20)
                    self.lock_node_dir(bbs)
                    end(door, caller)
                    self.check_written(bbs, door, door.wait(), carrier_lost)

    def test_write_back_refused_when_the_record_is_locked_too(self):
        for name in ("space", "hang-up"):
            end = self.ENDS[name][0]
            with self.subTest(end=name):
                bbs = self.nobody_bbs()
                door, port = self.start(bbs, **self.as_nobody())
                caller = self.caller(port)
                caller.read_until(PROMPT_END, timeout=20)
                self.lock_node_dir(bbs, lock_record=True)
                end(door, caller)
                self.check_refused(bbs, door, door.wait())
                TALLY.note("record and its directory unwritable", True)

    def test_write_back_refused_on_the_sysop_terminal(self):
        bbs = self.nobody_bbs()
        env, port = self.remote(bbs)
        run = run_door(["/usr/bin/setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                        "--clear-groups", binary_for_others("upleech"), "1"],
                       env=env, cwd=bbs.root, report_terminal=True)
        self.later(run.close)
        caller = self.caller(port)
        caller.read_until(PROMPT_END, timeout=20)
        run.wait_for("Space to Resume", timeout=20)
        self.lock_node_dir(bbs, lock_record=True)
        caller.send(b" ")
        self.assertEqual(run.wait_exit(timeout=20), 5)
        self.assertIn(b"Runtime error 5: file access denied", run.output)
        self.assertTrue(same_terminal(run.terminal_before, run.terminal_after))
        self.assertEqual(self.record(bbs), bbs.before)
        self.assertEqual(self.leftovers(bbs), [])
        TALLY.note("record and its directory unwritable", True)


class HostFilePermissions(FaultRun):
    """The board owns its files; the door runs as another user. What the
    door only reads (CONFIG, confcfg, users.cnf) needs only read access;
    QVDOOR keeps its owner, group and mode whoever runs the door."""

    def board_bbs(self, board_user):
        bbs = self.make_bbs()
        for directory, _, files in os.walk(bbs.root):
            os.chown(directory, board_user, board_user)
            os.chmod(directory, 0o755)
            for name in files:
                os.chown(os.path.join(directory, name), board_user, board_user)
                os.chmod(os.path.join(directory, name), 0o444)
        os.chmod(self.tmp.name, 0o755)
        os.chmod(bbs.door_path, 0o666)
        return bbs

    def run_to_end(self, bbs, **popen):
        door, port = self.start(bbs, **popen)
        caller = self.caller(port)
        caller.read_until(PROMPT_END, timeout=20)
        caller.send(b" ")
        self.assertEqual(door.wait(), 0, door.stderr_text())
        assert_record_whole(self, bbs.before, self.record(bbs), carrier_lost=False)
        self.assertEqual(self.leftovers(bbs), [])

    def test_read_only_host_files_and_the_record_kept_as_the_board_left_it(self):
        why_not = places.other_users_why_not()
        if why_not:
            self.skipTest(why_not)
        board = 54321
        for door_user in ("root", "nobody"):
            with self.subTest(door=door_user):
                bbs = self.board_bbs(board)
                popen = {} if door_user == "root" else dict(user=NOBODY, group=NOBODY,
                                                             extra_groups=[])
                self.run_to_end(bbs, **popen)
                info = os.stat(bbs.door_path)
                self.assertEqual((info.st_uid, info.st_gid), (board, board))
                self.assertEqual(info.st_mode & 0o7777, 0o666)
                for path in (bbs.config_path, bbs.confcfg_path, bbs.users_paths[0]):
                    self.assertEqual(os.stat(path).st_mode & 0o7777, 0o444)


class HostFilesOfOtherKinds(FaultRun):
    """A host file that is a FIFO, a device, a socket or a directory is
    refused when the door opens it: the run-time I/O error 5 at once, never
    a door blocked on the FIFO or reading /dev/zero for ever. The record is
    not written back."""

    def replace_with(self, path, kind):
        os.unlink(path)
        if kind == "FIFO":
            os.mkfifo(path)
        elif kind == "link to /dev/zero":
            os.symlink("/dev/zero", path)
        elif kind == "directory":
            os.mkdir(path)
        elif kind == "socket":
            listener = socket.socket(socket.AF_UNIX)
            try:
                listener.bind(path)
            except OSError:
                listener.close()
                self.skipTest("no socket can be bound at %s" % path)
            self.later(listener.close)

    def test_each_kind_in_place_of_each_host_file(self):
        for file in ("users.cnf", "confcfg", "CONFIG"):
            for kind in ("FIFO", "link to /dev/zero", "directory", "socket"):
                with self.subTest(file=file, kind=kind):
                    bbs = self.make_bbs(door=dict(local_mode=True))
                    path = {"users.cnf": bbs.users_paths[0], "confcfg": bbs.confcfg_path,
                            "CONFIG": bbs.config_path}[file]
                    self.replace_with(path, kind)
                    door = BackgroundDoor("upleech", ["1"], dict(bbs), bbs.root)
                    self.later(door.close)
                    code = door.wait(timeout=20)
                    if file == "CONFIG" and kind == "directory":
                        # The start-up's existence test knows no directory
                        # as a file: its message, exit code 0.
                        self.assertEqual(code, 0, door.stderr_text())
                        self.assertIn("File Not Found: ", door.stderr_text())
                    else:
                        self.assertEqual(code, 5, door.stderr_text())
                        self.assertIn("Runtime error 5: file access denied", door.stderr_text())
                    self.assertEqual(self.record(bbs), bbs.before)
                    TALLY.note("host file of another kind", True)


class TerminalUnusable(FaultRun):
    """The door on a terminal whose TERM it cannot use: it says so on
    standard error, draws nothing, and runs on the caller's keys."""

    def test_the_door_says_why_and_takes_the_callers_keys(self):
        reasons = {"dumb": b"TERM=dumb cannot place the cursor",
                   "no-such-terminal": b"TERM=no-such-terminal is no terminal type this system knows",
                   "": b"TERM is empty"}
        for term, why in reasons.items():
            with self.subTest(term=term):
                bbs = self.make_bbs()
                env, port = self.remote(bbs)
                run = run_door([binary("upleech"), "1"], env=dict(env, TERM=term),
                               cwd=bbs.root, report_terminal=True)
                self.later(run.close)
                caller = self.caller(port)
                caller.read_until(PROMPT_END, timeout=20)
                caller.send(b" ")
                self.assertEqual(run.wait_exit(timeout=20), 0)
                self.assertIn(b"upleech: " + why + b": no local screen is drawn and no local key is "
                              b"read, the door runs on the caller's keys only; set TERM", run.output)
                self.assertNotIn(b"\x1b[?1049h", run.output)
                self.assertTrue(same_terminal(run.terminal_before, run.terminal_after))
                assert_record_whole(self, bbs.before, self.record(bbs), carrier_lost=False)
                TALLY.note("terminal type unusable", True)


class WriteBackFails(FaultRun):
    """The write-back meets a full disk or the file-size limit. On a full
    disk the old record's own blocks take the new one: it is written in
    place, whole. Past the file-size limit the program ends with 101, the
    old QVDOOR stays whole, no temporary file is left beside it."""

    def check_write_back_failed(self, bbs, door):
        self.assertEqual(door.wait(), 101, door.stderr_text())
        self.assertIn("Runtime error 101: disk write error", door.stderr_text())
        self.assertEqual(self.record(bbs), bbs.before)
        self.assertEqual(self.leftovers(bbs), [])

    def test_write_back_on_a_full_disk(self):
        bbs = self.make_bbs()
        node_dir = os.path.dirname(bbs.door_path)
        saved = tempfile.mkdtemp(dir=self.tmp.name)
        shutil.copytree(node_dir, saved, dirs_exist_ok=True)
        self.mount_small_disk(node_dir, 64 * 1024)
        shutil.copytree(saved, node_dir, dirs_exist_ok=True)
        door, port = self.start(bbs)
        caller = self.caller(port)
        caller.read_until(PROMPT_END, timeout=20)
        self.fill_disk(node_dir)
        caller.send(b" ")
        self.assertEqual(door.wait(), 0, door.stderr_text())
        assert_record_whole(self, bbs.before, self.record(bbs), carrier_lost=False)
        self.assertEqual(self.leftovers(bbs), [])
        TALLY.note("record disk full at the write-back", True)

    def test_write_back_past_the_file_size_limit(self):
        for end in ("space", "hang-up"):
            with self.subTest(end=end):
                bbs = self.make_bbs()
                # Popen puts SIGXFSZ back to its default action for the door.
                door, port = self.start(bbs, preexec_fn=lambda: resource.setrlimit(
                    resource.RLIMIT_FSIZE, (1000, 1000)))
                caller = self.caller(port)
                caller.read_until(PROMPT_END, timeout=20)
                if end == "space":
                    caller.send(b" ")
                else:
                    caller.hang_up()
                self.check_write_back_failed(bbs, door)
                TALLY.note("record file size limit at the write-back", True)


# --- End signals at random moments. ---------------------------------------------------------


class EndSignals(FaultRun):
    """SIGHUP (the line drops) and SIGTERM (the host ends the door) while
    the door starts, while it sends and while it waits at its prompt. The
    door runs on the sysop's terminal, which must be given back as found."""

    SIGNALS = (signal.SIGHUP, signal.SIGTERM)

    def start_on_terminal(self, bbs, program, args):
        env, port = self.remote(bbs)
        run = run_door([program] + list(args), env=env, cwd=bbs.root, report_terminal=True)
        self.later(run.close)
        pid = door_pid(run.child.pid)
        return run, port, pid

    def check_end(self, bbs, run, number, written=True):
        self.assertEqual(run.wait_exit(timeout=20), 0, run.output[-300:])
        self.assertTrue(same_terminal(run.terminal_before, run.terminal_after))
        after = self.record(bbs)
        if not written and after == bbs.before:
            return
        assert_record_whole(self, bbs.before, after, carrier_lost=number == signal.SIGHUP)
        self.assertEqual(self.leftovers(bbs), [])

    def each_signal(self, kind, default_seeds, body):
        for seed in seeds(default_seeds):
            for number in self.SIGNALS:
                rng = random_for(seed, kind + str(int(number)))
                with self.subTest(seed=seed, signal=signal.Signals(number).name):
                    with TALLY.injecting("%s %s" % (signal.Signals(number).name, kind)):
                        body(rng, number)

    def test_signal_during_start_up(self):
        """Within the first moments after the handlers are in place: while
        the records are read, the ranking runs, or the line waits for its
        caller (who dials in at a random moment too)."""
        many_users = [("USER%05d" % i, 1000 * i, i, 900 * i, i) for i in range(20_000)]

        def body(rng, number):
            bbs = self.make_bbs(users=many_users)
            run, port, pid = self.start_on_terminal(bbs, "upleech", ("1",))
            wait_end_handlers(pid)
            caller_first = rng.random() < 0.5
            if caller_first:
                self.caller(port)
            run._pump(rng.uniform(0, 0.05))
            os.kill(pid, number)
            if not caller_first:
                try:
                    self.caller(port, timeout=0.5)
                except OSError:
                    pass
            self.check_end(bbs, run, number, written=False)

        self.each_signal("during start-up", range(1, 6), body)

    def test_signal_during_output(self):
        def body(rng, number):
            bbs = self.make_bbs()
            self.write_display(bbs, "LONG.ASC", long_display("ASC", DISPLAY_LINES))
            run, port, pid = self.start_on_terminal(bbs, "qvtype", ("1", "LONG"))
            caller = self.caller(port, receive_buffer_bytes=SMALL_RECEIVE_BUFFER)
            caller.read_exactly(rng.randint(1, 100_000), timeout=20)
            os.kill(pid, number)
            caller.read_to_end(timeout=20)
            self.check_end(bbs, run, number)

        self.each_signal("during output", range(1, 5), body)

    def test_signal_at_the_prompt(self):
        def body(rng, number):
            bbs = self.make_bbs()
            run, port, pid = self.start_on_terminal(bbs, "upleech", ("1",))
            caller = self.caller(port)
            caller.read_until(PROMPT_END, timeout=20)
            run._pump(rng.uniform(0, 0.3))
            os.kill(pid, number)
            caller.read_to_end(timeout=20)
            self.check_end(bbs, run, number)

        self.each_signal("at the prompt", range(1, 4), body)

    def test_two_signals_back_to_back(self):
        """SIGHUP and SIGTERM one right after the other, as a host may send
        them when a call ends: the second waits with the first and the
        record is written back whole. A SIGHUP that came before the door
        acted marks the carrier lost whichever came first; after SIGTERM
        first, the SIGHUP may also come while the record is being written."""
        for seed in seeds(range(1, 7)):
            first, second = (signal.SIGHUP, signal.SIGTERM)[::(1, -1)[seed % 2]]
            with self.subTest(seed=seed, first=first.name):
                with TALLY.injecting("SIGHUP and SIGTERM back to back"):
                    bbs = self.make_bbs()
                    run, port, pid = self.start_on_terminal(bbs, "upleech", ("1",))
                    caller = self.caller(port)
                    caller.read_until(PROMPT_END, timeout=20)
                    run.wait_for("Space to Resume", timeout=20)
                    os.kill(pid, first)
                    os.kill(pid, second)
                    code = run.wait_exit(timeout=20)
                    self.assertTrue(same_terminal(run.terminal_before, run.terminal_after))
                    after = self.record(bbs)
                    self.assertEqual(code, 0)
                    hangup_counted = first == signal.SIGHUP or after[CARRIER_LOST] != 0
                    assert_record_whole(self, bbs.before, after, carrier_lost=hangup_counted)
                    self.assertEqual(self.leftovers(bbs), [])

    def test_signal_while_a_door_batch_file_runs(self):
        """The door waits for the batch file's program, which has the
        sysop's terminal meanwhile; the signal is acted on after it ends."""
        def body(rng, number):
            bbs = self.make_bbs()
            bbs["COMSPEC"] = self.slow_door_batch(bbs, 0.6)
            run, port, pid = self.start_on_terminal(bbs, "qvtype", ("1", "MENU"))
            caller = self.caller(port)
            caller.read_until(b"before", timeout=20)
            run._pump(rng.uniform(0.05, 0.4))
            os.kill(pid, number)
            caller.read_to_end(timeout=20)
            self.check_end(bbs, run, number)

        self.each_signal("during a door batch file", range(1, 3), body)


if __name__ == "__main__":
    unittest.main()
