"""Doors started from other boards' drop files, as those boards start them.

For each of DOOR32.SYS, DOOR.SYS and DORINFO1.DEF: a launcher (drop_launcher.py)
accepts a telnet caller, writes the drop file naming the connected socket's
descriptor and execs qvtype, a door built on the kit, with the descriptor
inherited; the caller is Debian's telnet; the door runs in tmux as the
sysop's terminal. The local form of each runs in tmux with no caller. A
table of malformed drop files ends each run with its message on standard
error and exit code 0, as every failed start-up check of the kit does.
Nothing is ever written back into a drop file.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

import places
from harness import binary, free_tcp_port, run_door, run_tmux

PAUSE_TEXT = "Space to Resume"
HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, "drop_launcher.py")
GREETING = b"@X0FHello @NAME@ of @LOCATION@, level @SECURITY@, node @NODE@.\r\n"


def door32(line_type, handle, emulation="1", name="Jd", minutes="45"):
    return ("%s\r\n%s\r\n38400\r\nHarbour Lights\r\n17\r\nJohn Doe\r\n%s\r\n30\r\n%s\r\n%s\r\n3\r\n"
            % (line_type, handle, name, minutes, emulation)).encode()


def door_sys(port, node="2"):
    lines = [""] * 52
    for index, text in ((0, port), (1, "38400"), (2, "8"), (3, node), (9, "Mary Major"),
                        (10, "Lowtown"), (14, "100"), (17, "1500"), (18, "25"), (19, "GR"),
                        (20, "24"), (34, "Sam Sysop")):
        lines[index] = text
    return "".join(line + "\r\n" for line in lines).encode()


def dorinfo(port):
    return ("Harbour Lights\r\nSam\r\nSysop\r\n%s\r\n38400 BAUD,N,8,1\r\n0\r\nBOB\r\nBARKER\r\n"
            "Uptown\r\n1\r\n10\r\n12\r\n-1\r\n" % port).encode()


# name, template for a telnet caller (and the COM variable the launcher
# sets for it), the local form, what the greeting says.
FORMATS = [
    ("DOOR32.SYS", door32("2", "{handle}"), None, door32("0", "0"),
     "Hello Jd of , level 30, node 3."),
    ("DOOR.SYS", door_sys("COM1:"), "QV_COM1", door_sys("COM0:"),
     "Hello Mary Major of Lowtown, level 100, node 2."),
    ("DORINFO1.DEF", dorinfo("COM1"), "QV_COM1", dorinfo("COM0"),
     "Hello BOB BARKER of Uptown, level 10, node 1."),
]
LOG_LINE = r'qvtype: node=\d+ user="[^"]+" end=normal seconds_left=\d+ dropfile=%s seconds_used=\d+'


def require(*programs):
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        raise unittest.SkipTest("not installed: %s (scripts/deps.sh installs it)" % ", ".join(missing))


def door_env(**extra):
    """The caller's environment without the host's own variables: a board
    that writes drop files sets none of them."""
    env = {k: v for k, v in os.environ.items()
           if not (k.upper().startswith("QV_") or k.upper() in ("SYSTEM", "COMSPEC"))}
    env.update(QV_LOG="stderr", QV_CONSOLE="off")
    env.update(extra)
    return env


class DropTree:
    def setUp(self):
        # At a short path: a display file's whole name must fit 255
        # characters, so a drop file's directory may have at most 200.
        self.tmp = tempfile.TemporaryDirectory(prefix="upleech-drop-", dir=places.short_temp_root())
        self.root = self.tmp.name
        self.node_dir = os.path.join(self.root, "node")
        os.makedirs(self.node_dir)
        for name in ("HELLO.PCB",):
            self.write(name, GREETING)
        self.door = None
        self.client = None

    def tearDown(self):
        for run in (self.client, self.door):
            if run is not None:
                run.close()
        self.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.node_dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def in_tmux(self, args):
        """The door in tmux as the sysop's terminal, its standard error (the
        run log) in a file of the test's."""
        self.log_path = os.path.join(self.root, "stderr.txt")
        wrapped = ["/bin/sh", "-c", 'exec "$@" 2>"$0"', self.log_path] + args
        self.door = run_tmux(wrapped, env=door_env(), cwd=self.root)
        return self.door

    def ends_normally(self, drop_name):
        self.assertEqual(self.door.wait_exit(timeout=30), 0)
        with open(self.log_path) as f:
            log = f.read()
        self.assertRegex(log, LOG_LINE % re.escape(drop_name))


class TelnetCallerOnInheritedSocket(DropTree, unittest.TestCase):
    """The board's launch: the socket accepted, the drop file naming it, the
    door exec'd; Debian's telnet as the caller."""

    def setUp(self):
        require("tmux", "telnet")
        super().setUp()

    def launch(self, drop_name, template, com_env):
        port = free_tcp_port()
        template_path = os.path.join(self.root, "template")
        with open(template_path, "wb") as f:
            f.write(template)
        self.drop_path = os.path.join(self.node_dir, drop_name)
        args = [sys.executable, LAUNCHER, str(port), template_path, self.drop_path]
        if com_env:
            args += ["--com-env", com_env]
        args += ["--", binary("qvtype"), "--dropfile", self.drop_path, "HELLO"]
        self.in_tmux(args)
        self.door.wait_for("launcher listening", timeout=20)
        self.client = run_door(["/usr/bin/telnet", "127.0.0.1", str(port)], cwd=self.root)
        return self.client

    def test_each_drop_file(self):
        for drop_name, template, com_env, _, greeting in FORMATS:
            with self.subTest(drop_name):
                client = self.launch(drop_name, template, com_env)
                client.wait_for(PAUSE_TEXT, timeout=20)
                self.assertIn(greeting, client.screen_text())
                self.door.wait_for(greeting, timeout=10)  # the sysop sees it too
                with open(self.drop_path, "rb") as f:
                    written = f.read()
                client.send(" ")
                self.ends_normally(drop_name)
                with open(self.drop_path, "rb") as f:
                    self.assertEqual(f.read(), written, "nothing is written back into a drop file")
                self.client.close()
                self.door.close()
                self.client = self.door = None

    def test_door_batch_file_beside_the_drop_file(self):
        record = os.path.join(self.root, "ran.txt")
        self.write("GAME.bat", ("printf '%%s|%%s\\n' \"$1\" \"$(pwd)\" > '%s'\n" % record).encode())
        self.write("HELLO.PCB", b"before @DOOR:GAME@after\r\n")
        client = self.launch("DOOR32.SYS", door32("2", "{handle}"), None)
        client.wait_for("after", timeout=20)
        with open(record) as f:
            node, cwd = f.read().strip().split("|")
        self.assertEqual(node, "3")
        self.assertEqual(os.path.realpath(cwd), os.path.realpath(self.node_dir))
        client.send(" ")
        self.ends_normally("DOOR32.SYS")


class LocalFormUnderTmux(DropTree, unittest.TestCase):
    """COM0 or line type 0: local mode, the sysop at the keyboard."""

    def setUp(self):
        require("tmux")
        super().setUp()

    def test_each_drop_file(self):
        for drop_name, _, _, local, greeting in FORMATS:
            with self.subTest(drop_name):
                path = self.write(drop_name, local)
                self.in_tmux([binary("qvtype"), "--dropfile", path, "HELLO"])
                self.door.wait_for(greeting, timeout=20)
                self.door.wait_for(PAUSE_TEXT, timeout=10)
                self.door.send_keys("Space")
                self.ends_normally(drop_name)
                self.door.close()
                self.door = None

    def test_text_dir_chooses_where_the_display_is(self):
        other = os.path.join(self.root, "display")
        os.makedirs(other)
        with open(os.path.join(other, "HELLO.PCB"), "wb") as f:
            f.write(b"From the other directory, @NAME@.\r\n")
        path = self.write("DOOR32.SYS", door32("0", "0", emulation="0"))
        self.in_tmux([binary("qvtype"), "--dropfile", path, "--text-dir", other, "hello"])
        self.door.wait_for("From the other directory, Jd.", timeout=20)
        self.door.wait_for(PAUSE_TEXT, timeout=10)
        self.door.send_keys("Space")
        self.ends_normally("DOOR32.SYS")


class SerialHandleOnASocketPair(DropTree, unittest.TestCase):
    """DOOR32.SYS line type 1: the handle is the line as it is (fd:N), here
    one end of a socket pair the door inherits; QV_COM1 wins over the
    handle when it is set."""

    def run_on_pair(self, drop, extra_env, handle_env=None):
        door_end, caller_end = socket.socketpair()
        handle = door_end.fileno()
        self.write("DOOR32.SYS", drop.replace(b"{handle}", str(handle).encode()))
        env = door_env(**extra_env)
        if handle_env:
            env[handle_env] = "fd:%d" % handle
        stderr = open(os.path.join(self.root, "stderr.txt"), "w+b")
        process = subprocess.Popen([binary("qvtype"), "--dropfile", os.path.join(self.node_dir, "DOOR32.SYS"),
                                    "HELLO"], env=env, cwd=self.root, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=stderr, pass_fds=(handle,))
        door_end.close()
        received = b""
        caller_end.settimeout(20)
        try:
            while PAUSE_TEXT.encode() not in received:
                data = caller_end.recv(4096)
                if not data:
                    break
                received += data
            caller_end.sendall(b" ")
            self.assertEqual(process.wait(timeout=30), 0)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            caller_end.close()
        stderr.seek(0)
        log = stderr.read().decode("utf-8", "replace")
        stderr.close()
        return received, log

    def test_serial_handle(self):
        received, log = self.run_on_pair(door32("1", "{handle}"), {})
        self.assertIn(b"Hello Jd of , level 30, node 3.", received)
        self.assertRegex(log, LOG_LINE % "DOOR32\\.SYS")

    def test_qv_com1_wins_over_a_handle_not_open(self):
        received, log = self.run_on_pair(door32("2", "77"), {}, handle_env="QV_COM1")
        self.assertIn(b"Hello Jd of , level 30, node 3.", received)
        self.assertRegex(log, LOG_LINE % "DOOR32\\.SYS")


def long_line_door32():
    lines = door32("0", "0").split(b"\r\n")
    lines[5] = b"x" * 10240
    return b"\r\n".join(lines)


# file name, bytes (None: no file), extra environment, what standard error says.
MALFORMED = [
    ("DOOR32.SYS", b"", {}, "DOOR32.SYS has 0 lines, not the 11 it must have"),
    ("DOOR32.SYS", b"2\r\n", {}, "DOOR32.SYS has 1 line, not the 11 it must have"),
    ("DOOR32.SYS", long_line_door32(), {}, "DOOR32.SYS line 6 is 10240 characters long, more than 255"),
    ("DOOR32.SYS", door32("0", "0", name="J\x00d"), {}, "DOOR32.SYS line 7 holds a NUL byte"),
    ("DORINFO1.DEF", b"\x00" * 64, {}, "DORINFOn.DEF line 1 holds a NUL byte"),
    ("DOOR32.SYS", door32("2", "77"), {},
     "DOOR32.SYS line 2 (line handle): 77 is not an open descriptor of this door"),
    ("DOOR32.SYS", door32("0", "0", minutes="-5"), {},
     "DOOR32.SYS line 9 (minutes left): -5 is not 0 to 32767"),
    ("DORINFO1.DEF", dorinfo("COM0").replace(b"\r\n12\r\n", b"\r\n-12\r\n"), {},
     "DORINFOn.DEF line 12 (minutes left): -12 is not 0 to 32767"),
    ("DOOR32.SYS", door32("0", "0", emulation="9"), {}, "DOOR32.SYS line 10 (emulation): 9 is not 0 to 4"),
    ("DOOR.SYS", door_sys("COM0:").replace(b"\r\nGR\r\n", b"\r\nRIP\r\n"), {},
     'DOOR.SYS line 20 (graphics): "RIP" is not GR, NG or 7E'),
    ("DOOR.SYS", door_sys("COM2:"), {}, "DOOR.SYS names COM2, and QV_COM2 is not set"),
    ("DOOR32.SYS", door32("0", "0", name="\x1b[2J"), {},
     'DOOR32.SYS line 7 (alias): "\\x1B[2J" holds a control character'),
    ("CHAIN.TXT", door32("0", "0"), {}, "Not a drop file's name:"),
    ("DOOR32.SYS", None, {}, "File Not Found: "),
]


class MalformedDropFiles(DropTree, unittest.TestCase):
    """Each refused with the kit's banner and its message, exit code 0, the
    run log naming the start-up error; no caller is waited for."""

    def run_door(self, args, env):
        result = subprocess.run([binary("qvtype")] + args, env=env, cwd=self.root, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
        return result.returncode, result.stderr.decode("utf-8", "replace")

    def test_each_refused_with_its_message(self):
        for name, data, extra, says in MALFORMED:
            with self.subTest(name=name, says=says):
                path = os.path.join(self.node_dir, name)
                if os.path.exists(path):
                    os.unlink(path)
                if data is not None:
                    self.write(name, data)
                code, stderr = self.run_door(["--dropfile", path, "HELLO"], door_env(**extra))
                self.assertEqual(code, 0, stderr)
                self.assertIn("Quill/V DoorKit (Uart) v1.0 BETA", stderr)
                self.assertIn("\u25a0 " + says, stderr)
                self.assertIn("end=start-up-error", stderr)
                self.assertNotIn("Runtime error", stderr)
                if data is not None:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), data)

    def test_usage(self):
        code, stderr = self.run_door(["--dropfile"], door_env())
        self.assertEqual(code, 0)
        self.assertIn("QVTYPE --dropfile <Drop File> [--text-dir <Directory>] <Display Name>", stderr)

    def test_the_report_door_refuses_a_drop_file(self):
        path = self.write("DOOR32.SYS", door32("0", "0"))
        result = subprocess.run([binary("upleech"), "--dropfile", path], env=door_env(), cwd=self.root,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 64)
        self.assertIn(b"needs the host's users.cnf", result.stderr)
        help_text = subprocess.run([binary("upleech"), "--help"], capture_output=True, timeout=30).stdout
        self.assertIn(b"users.cnf", help_text)
        self.assertIn(b"--dropfile", help_text)


if __name__ == "__main__":
    unittest.main()
