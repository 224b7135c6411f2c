"""End-to-end harness: the real binaries under a pseudo-terminal, in tmux,
and the caller's side of the line.

Everything here drives built programs from the outside, the way a sysop's
terminal, a BBS and a caller would. Screens are pyte screens; rows and
columns given to and returned by the helpers are 1-based, as on the PC
(row 1 is the top line, column 1 the left edge).

Where things are
    build_dir()                 UPLEECH_BUILD_DIR (default <source>/build)
    source_dir()                UPLEECH_SOURCE_DIR (default: two levels up)
    sanitizer_build()           the build tree is the sanitizer build
    binary(name)                a program in the build tree: "upleech",
                                "qvtype", "qvhost" at its top, test programs
                                (for example "term_view_demo") under tests/
    binary_for_others(name)     a copy of it that other users can run (the
                                build tree may sit in a private directory)
    (places.py: temporary trees at a short or a reachable path, whether
    loopback and other users are to be had)

A program on a pseudo-terminal (the sysop's local screen)
    run = run_door(args, env=None, cwd=None, rows=25, cols=80,
                   term="xterm", report_terminal=False)
        args[0] is a path, or a bare name found by binary(). env is the
        whole environment (a make_bbs() result will do); TERM is set to
        term unless env has one. With report_terminal the program runs
        inside /bin/sh, which afterwards prints its exit code and
        `stty -a`, so that a test sees how the terminal was left.
    run.screen_text()           the screen as text, rows joined by "\\n"
    run.row(n)                  row n, 80 characters (trailing blanks kept)
    run.cell(row, col)          the pyte character there (with .blink)
    run.cell_colours(row, col)  Colours(fg, bg, bold, blink): pyte colour
                                names ("red", "brown", "default", ...);
                                .pc_foreground (0..15, bold = bright),
                                .pc_background (0..7), .attribute (the PC
                                attribute byte these make)
    run.cursor()                (row, col) of the terminal's cursor
    run.cursor_hidden()
    run.wait_for(text, timeout=10)      until text is on the screen
    run.wait_until(predicate, timeout=10)
    run.send(data)              bytes, or str (sent as UTF-8)
    run.send_key(name)          a key by its tmux name, as xterm sends it:
                                F1..F12, S-F1.., C-F1.., M-a.., Up, Down,
                                Left, Right, Home, End, PPage, NPage, IC,
                                DC, Enter, BSpace, Tab, Escape, C-a..C-z
    run.output                  every byte the program wrote so far
    run.wait_exit(timeout=30)   the exit code; minus the signal number when
                                a signal ended it. A sanitizer's report in
                                the output fails the test here, with the
                                report, unless run_door was given
                                sanitizer_report_expected=True.
    run.terminal_before, run.terminal_after
                                with report_terminal: `stty -a` before the
                                program started and after it ended
    run.close()                 (also as a context manager)

A program in tmux (the sysop's keys by their tmux names)
    run = run_tmux(args, env=None, cwd=None, rows=25, cols=80,
                   default_terminal="screen", sanitizer_report_expected=False)
        A private tmux server (its own socket, no status line, the pane
        kept after the program ends). The pane's TERM is default_terminal,
        as tmux sets it. wait_exit fails on a sanitizer's report in the
        pane or its history, as run_door's does.
    run.send_keys("F1", "S-F1", "C-F1", "M-a", "PPage", "NPage", ...)
    run.send_text("literal text")
    run.capture()               capture-pane -p -e -N: the pane with SGR
    and screen_text(), row(), cell(), cell_colours(), cursor(),
    cursor_hidden(), wait_for(), wait_until(), wait_exit(), close() as above
    (read from the capture).

Screens sampled over time (a display that plays at its pace)
    paced_display()             a .PCB file: PACED_LINES ("Paced 1".."Paced
                                4"), each followed by PACED_DELAYS @DELAY@
                                (PACED_SECONDS of waiting)
    seen = first_showings({"sysop": run, "caller": caller}, texts, timeout=20)
        samples each screen until every text is on it: for each screen and
        text, when it first showed and the texts on the screen then
    assert_shown_one_by_one(test, seen, texts, least_span)
        each text showed before the later ones, at a later sample, the
        first and the last more than least_span seconds apart

A door per test
    class T(DoorPerTest, unittest.TestCase): tmp_prefix = "..."
        setUp makes self.tmp (a TemporaryDirectory) and sets self.process,
        self.terminal, self.caller and self.stderr to None; the test fills
        them in. tearDown closes the caller and the terminal, kills a
        program still running, closes the stderr file and removes the
        tree, whatever the test left.
    self.start_program(name, args, env, cwd, stderr=DEVNULL, **popen)
        binary(name) with args, standard input and output the null device
        unless popen names others; becomes self.process
    self.start_on_pty(name, args, env, cwd)
        binary(name) with args on a pseudo-terminal, the sysop's screen:
        a run_door (report_terminal=True) that becomes self.terminal

The caller
    port = free_tcp_port()      (skips the test where loopback is down)
    caller = TelnetCaller("127.0.0.1", port, utf8=False, timeout=10)
        connects (retrying until the door listens, as with
        QV_COM1=telnet-listen:127.0.0.1:<port>), strips and answers the
        telnet negotiation, doubles 0xFF and sends CR as CR NUL.
    caller = TcpCaller(host, port, ...)     the same without telnet
                                            (tcp-listen)
    caller = PtyCaller(path, utf8=False, timeout=10)
        opens the slave a door made for QV_COM1=pty:<path>
    caller.send(data), caller.send_key(name) (ANSI: Up is ESC [ A, ...),
    caller.received (every byte after the telnet layer), caller.telnet_commands,
    and screen_text(), row(), cell_colours(), cursor(), wait_for(),
    wait_until() on the caller's ANSI screen (code page 437 bytes, or UTF-8
    with utf8=True), caller.closed, caller.wait_closed(timeout), close().
"""

import collections
import errno
import itertools
import os
import random
import select
import shlex
import shutil
import socket
import subprocess
import tempfile
import time
import tty

import pexpect
import pyte

import places

__all__ = [
    "build_dir", "source_dir", "sanitizer_build", "binary", "binary_for_others", "run_door", "run_tmux", "DoorRun",
    "TmuxRun", "DoorPerTest", "TelnetCaller", "TcpCaller", "PtyCaller", "free_tcp_port",
    "Colours", "PcScreen", "XTERM_KEYS", "CALLER_KEYS", "PC_COLOUR_NAMES",
    "PACED_LINES", "PACED_DELAYS", "PACED_SECONDS", "paced_display", "first_showings",
    "assert_shown_one_by_one",
]

# --- Where things are. ------------------------------------------------------


def source_dir():
    default = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
    return os.environ.get("UPLEECH_SOURCE_DIR", default)


def build_dir():
    return os.environ.get("UPLEECH_BUILD_DIR", os.path.join(source_dir(), "build"))


def sanitizer_build():
    """True when the build tree was configured with UPLEECH_SANITIZE=ON."""
    try:
        with open(os.path.join(build_dir(), "CMakeCache.txt")) as f:
            return "UPLEECH_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


def binary(name):
    """A built program: at the top of the build tree, or under tests/."""
    for place in (build_dir(), os.path.join(build_dir(), "tests")):
        path = os.path.join(place, name)
        if os.path.exists(path):
            return path
    return os.path.join(build_dir(), name)


def binary_for_others(name):
    """binary(name) copied where a door run as another user can reach it."""
    return places.copy_for_others(binary(name))


def _program_args(args):
    args = [str(a) for a in args]
    if args and os.sep not in args[0]:
        args[0] = binary(args[0])
    return args


# --- A pyte screen with what the PC screen needs. ----------------------------

_PYTE_FIELDS = pyte.screens.Char._fields
StyledChar = collections.namedtuple("StyledChar", _PYTE_FIELDS + ("blink",))
StyledChar.__new__.__defaults__ = ("default", "default", False, False, False, False, False, False)

# PC colour numbers of pyte's colour names (pyte calls ANSI yellow "brown").
PC_COLOUR_NAMES = {
    "black": 0, "blue": 1, "green": 2, "cyan": 3,
    "red": 4, "magenta": 5, "brown": 6, "white": 7,
}


class PcScreen(pyte.Screen):
    """pyte's screen plus blink (SGR 5/25), REP (CSI b) and SU/SD (CSI S/T),
    which terminfo's xterm entries use and pyte lacks."""

    @property
    def default_char(self):
        reverse = pyte.modes.DECSCNM in self.mode
        return StyledChar(data=" ", fg="default", bg="default", reverse=reverse)

    def reset(self):
        super().reset()
        self.cursor.attrs = self.default_char
        self._last_drawn = " "

    def draw(self, data):
        if data:
            self._last_drawn = data[-1]
        super().draw(data)

    def repeat_last(self, count=1, *args, **kwargs):
        self.draw(self._last_drawn * max(count, 1))

    def scroll_up(self, count=1, *args, **kwargs):
        top, bottom = self.margins or pyte.screens.Margins(0, self.lines - 1)
        for _ in range(max(count, 1)):
            saved = self.cursor.y
            self.cursor.y = bottom
            self.index()
            self.cursor.y = saved

    def scroll_down(self, count=1, *args, **kwargs):
        top, bottom = self.margins or pyte.screens.Margins(0, self.lines - 1)
        for _ in range(max(count, 1)):
            saved = self.cursor.y
            self.cursor.y = top
            self.reverse_index()
            self.cursor.y = saved

    def select_graphic_rendition(self, *attrs, **kwargs):
        kwargs.pop("private", None)
        blink = self.cursor.attrs.blink
        others = []
        codes = list(attrs) or [0]
        i = 0
        while i < len(codes):
            code = codes[i]
            if code in (38, 48) and i + 1 < len(codes):
                width = 3 if codes[i + 1] == 5 else 5 if codes[i + 1] == 2 else 1
                others.extend(codes[i:i + width])
                i += width
                continue
            if code in (5, 6):
                blink = True
            elif code == 25:
                blink = False
            else:
                if code == 0:
                    blink = False
                others.append(code)
            i += 1
        if others:
            super().select_graphic_rendition(*others)
        self.cursor.attrs = self.cursor.attrs._replace(blink=blink)


class _PcStreamMixin:
    csi = dict(pyte.Stream.csi, b="repeat_last", S="scroll_up", T="scroll_down")


class PcByteStream(_PcStreamMixin, pyte.ByteStream):
    """UTF-8 bytes into a PcScreen."""


class PcStream(_PcStreamMixin, pyte.Stream):
    """Text into a PcScreen."""


Colours = collections.namedtuple("Colours", ["fg", "bg", "bold", "blink"])


def _pc_foreground(colours):
    base = 7 if colours.fg == "default" else PC_COLOUR_NAMES.get(colours.fg, 7)
    return base + (8 if colours.bold else 0)


def _pc_background(colours):
    return 0 if colours.bg == "default" else PC_COLOUR_NAMES.get(colours.bg, 0)


Colours.pc_foreground = property(_pc_foreground)
Colours.pc_background = property(_pc_background)
Colours.attribute = property(
    lambda c: (0x80 if c.blink else 0) | (_pc_background(c) << 4) | _pc_foreground(c))


# --- What every screen-watching helper offers. -------------------------------


class _ScreenWatcher:
    """screen_text, row, cell, colours, cursor and the waits, over
    self.screen; subclasses bring more output with _pump(seconds) and
    have a close(), which the end of a with-block calls."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _pump(self, seconds):
        raise NotImplementedError

    def screen_text(self):
        self._pump(0)
        return "\n".join(self.screen.display)

    def row(self, n):
        self._pump(0)
        return self.screen.display[n - 1]

    def cell(self, row, col):
        self._pump(0)
        return self.screen.buffer[row - 1][col - 1]

    def cell_colours(self, row, col):
        char = self.cell(row, col)
        return Colours(char.fg, char.bg, char.bold, getattr(char, "blink", False))

    def cursor(self):
        self._pump(0)
        return (self.screen.cursor.y + 1, self.screen.cursor.x + 1)

    def cursor_hidden(self):
        self._pump(0)
        return self.screen.cursor.hidden

    def wait_until(self, predicate, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            if predicate():
                return True
            if time.monotonic() >= deadline:
                raise AssertionError("timed out after %ss; screen:\n%s" % (timeout, self._dump()))
            self._pump(0.05)

    def wait_for(self, text, timeout=10):
        return self.wait_until(lambda: text in "\n".join(self.screen.display), timeout)

    def _dump(self):
        return "\n".join("%2d|%s|" % (n + 1, line) for n, line in enumerate(self.screen.display))


# --- A program on a pseudo-terminal. -----------------------------------------

XTERM_KEYS = {
    "Enter": b"\r", "BSpace": b"\x7f", "Tab": b"\t", "Escape": b"\x1b", "Space": b" ",
    "Up": b"\x1b[A", "Down": b"\x1b[B", "Right": b"\x1b[C", "Left": b"\x1b[D",
    "Home": b"\x1b[H", "End": b"\x1b[F", "PPage": b"\x1b[5~", "NPage": b"\x1b[6~",
    "IC": b"\x1b[2~", "DC": b"\x1b[3~", "BTab": b"\x1b[Z",
}
_F_SS3 = {1: b"P", 2: b"Q", 3: b"R", 4: b"S"}
_F_TILDE = {5: 15, 6: 17, 7: 18, 8: 19, 9: 20, 10: 21, 11: 23, 12: 24}
for _n in range(1, 13):
    for _prefix, _modifier in (("", 1), ("S-", 2), ("M-", 3), ("C-", 5)):
        if _n in _F_SS3:
            _seq = (b"\x1bO" + _F_SS3[_n]) if _modifier == 1 else (
                b"\x1b[1;%d" % _modifier + _F_SS3[_n])
        else:
            _seq = b"\x1b[%d~" % _F_TILDE[_n] if _modifier == 1 else (
                b"\x1b[%d;%d~" % (_F_TILDE[_n], _modifier))
        XTERM_KEYS["%sF%d" % (_prefix, _n)] = _seq
for _c in "abcdefghijklmnopqrstuvwxyz":
    XTERM_KEYS["M-" + _c] = b"\x1b" + _c.encode()
    XTERM_KEYS["C-" + _c] = bytes([ord(_c) - ord("a") + 1])

# What an ANSI caller's terminal sends for the keys the door knows.
CALLER_KEYS = {
    "Enter": b"\r", "BSpace": b"\x08", "Tab": b"\t", "Escape": b"\x1b", "Space": b" ",
    "Up": b"\x1b[A", "Down": b"\x1b[B", "Right": b"\x1b[C", "Left": b"\x1b[D",
    "Home": b"\x1b[H", "End": b"\x1b[K",
}

_EXIT_MARK = "@@UPLEECH-EXIT="

# What a sanitizer's report holds (address, leak and undefined-behaviour
# checkers); the door's own "Runtime error N:" lines do not match.
SANITIZER_REPORT_MARKS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer",
                          b": runtime error: ", b"SUMMARY: AddressSanitizer",
                          b"SUMMARY: UndefinedBehaviorSanitizer")


def sanitizer_report_in(output):
    """The output from the first sanitizer report mark on, or None."""
    starts = [output.find(mark) for mark in SANITIZER_REPORT_MARKS if mark in output]
    return output[max(0, min(starts) - 200):] if starts else None


class DoorRun(_ScreenWatcher):
    """A program on a pseudo-terminal, its output on a PcScreen."""

    _runs = itertools.count(1)

    def __init__(self, args, env=None, cwd=None, rows=25, cols=80, term="xterm",
                 report_terminal=False, sanitizer_report_expected=False):
        self.sanitizer_report_expected = sanitizer_report_expected
        env = dict(os.environ if env is None else env)
        env.setdefault("TERM", term)
        args = _program_args(args)
        self.report_terminal = report_terminal
        if report_terminal:
            script = ('ulimit -c 0; stty -a > "$0"; "$@"; code=$?; '
                      'printf "\\r\\n%s%%d@@\\r\\n" "$code"; '
                      'stty -a; printf "@@UPLEECH-END@@\\r\\n"' % _EXIT_MARK)
            self._before_path = os.path.join(places.private_scratch(),
                                             "stty-%d" % next(DoorRun._runs))
            args = ["/bin/sh", "-c", script, self._before_path] + args
        self.screen = PcScreen(cols, rows)
        self.stream = PcByteStream(self.screen)
        self.output = b""
        self.eof = False
        self.terminal_before = None
        self.terminal_after = None
        self.child = pexpect.spawn(args[0], args[1:], env=env, cwd=cwd,
                                   dimensions=(rows, cols), echo=False)

    def _pump(self, seconds):
        deadline = time.monotonic() + seconds
        while not self.eof:
            wait = max(0.0, deadline - time.monotonic())
            try:
                data = self.child.read_nonblocking(65536, timeout=wait)
            except pexpect.TIMEOUT:
                return
            except pexpect.EOF:
                self.eof = True
                return
            self.output += data
            self.stream.feed(data)
            if time.monotonic() >= deadline:
                return

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.child.send(data)

    def send_key(self, name):
        self.send(XTERM_KEYS[name])

    def wait_exit(self, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.eof:
            if time.monotonic() >= deadline:
                raise AssertionError("still running after %ss; screen:\n%s" % (timeout, self._dump()))
            self._pump(0.1)
        self.child.close()
        report = None if self.sanitizer_report_expected else sanitizer_report_in(self.output)
        if report is not None:
            raise AssertionError("a sanitizer reported a fault:\n"
                                 + report[:6000].decode("utf-8", "replace"))
        if self.report_terminal:
            return self._reported_exit()
        if self.child.signalstatus is not None:
            return -self.child.signalstatus
        return self.child.exitstatus

    def _reported_exit(self):
        text = self.output.decode("utf-8", "replace")
        start = text.rfind(_EXIT_MARK)
        if start < 0:
            raise AssertionError("no exit report in the output:\n" + text[-2000:])
        rest = text[start + len(_EXIT_MARK):]
        code_text, _, after = rest.partition("@@")
        self.terminal_after = after.split("@@UPLEECH-END@@")[0].strip()
        with open(self._before_path) as f:
            self.terminal_before = f.read().strip()
        self._remove_before_file()
        code = int(code_text)
        return -(code - 128) if code > 128 else code

    def _remove_before_file(self):
        if self.report_terminal:
            try:
                os.unlink(self._before_path)
            except FileNotFoundError:
                pass

    def close(self):
        if self.child.isalive():
            self.child.terminate(force=True)
        self.child.close()
        self._remove_before_file()


def run_door(args, env=None, cwd=None, rows=25, cols=80, term="xterm", report_terminal=False,
             sanitizer_report_expected=False):
    return DoorRun(args, env=env, cwd=cwd, rows=rows, cols=cols, term=term,
                   report_terminal=report_terminal,
                   sanitizer_report_expected=sanitizer_report_expected)


# --- A program in tmux. ------------------------------------------------------


class TmuxRun(_ScreenWatcher):
    """A program in the one pane of a private tmux server."""

    def __init__(self, args, env=None, cwd=None, rows=25, cols=80, default_terminal="screen",
                 sanitizer_report_expected=False):
        self.sanitizer_report_expected = sanitizer_report_expected
        if shutil.which("tmux") is None:
            raise RuntimeError("tmux is not installed")
        self.rows, self.cols = rows, cols
        # The server's socket lives in the run's own directory, removed with
        # it; at a short path, as a socket address holds only 107 bytes.
        self._dir = tempfile.mkdtemp(prefix="ul-tmux-", dir=places.short_temp_root())
        self.socket = os.path.join(self._dir, "socket")
        self._config = os.path.join(self._dir, "tmux.conf")
        with open(self._config, "w") as f:
            f.write('set -g default-terminal "%s"\n' % default_terminal)
            f.write("set -g remain-on-exit on\nset -g status off\nset -g history-limit 100\n")
            # tmux starts the pane's command through its default shell, taken
            # from SHELL or else the login shell: for a user whose login shell
            # is nologin and SHELL unset that refuses, and no program runs.
            f.write("set -g default-shell /bin/sh\n")
        env = dict(os.environ if env is None else env)
        env.pop("TMUX", None)
        env.pop("TERM", None)
        self._env = env
        self.target = "door:0.0"
        # A shell between tmux and the program keeps its exit code in a file:
        # tmux does not always learn it (a pane can read as dead, with no
        # status, when a leak checker ran at the program's end).
        self._status_path = os.path.join(self._dir, "exit-status")
        script = '"$@"; code=$?; echo "$code" > "$0"; exit "$code"'
        command = shlex.join(["/bin/sh", "-c", script, self._status_path] + _program_args(args))
        self._tmux("new-session", "-d", "-s", "door", "-x", str(cols), "-y", str(rows),
                   "-c", cwd or os.getcwd(), command)
        self.screen = PcScreen(cols, rows)
        self.closed = False

    def _tmux(self, *args, check=True):
        result = subprocess.run(["tmux", "-S", self.socket, "-f", self._config] + list(args),
                                env=self._env, capture_output=True, text=True)
        if check and result.returncode != 0:
            raise RuntimeError("tmux %s: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def send_keys(self, *names):
        self._tmux("send-keys", "-t", self.target, *names)

    def send_text(self, text):
        self._tmux("send-keys", "-t", self.target, "-l", text)

    def capture(self):
        return self._tmux("capture-pane", "-p", "-e", "-N", "-t", self.target)

    def _pump(self, seconds):
        if seconds:
            time.sleep(seconds)
        if self.closed:
            return
        screen = PcScreen(self.cols, self.rows)
        stream = PcStream(screen)
        lines = self.capture().split("\n")[: self.rows]
        for n, line in enumerate(lines):
            stream.feed("\x1b[0m\x1b[%d;1H" % (n + 1))
            stream.feed(line)
        x, y, flag = self._tmux("display-message", "-p", "-t", self.target,
                                "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        screen.cursor.x, screen.cursor.y = int(x), int(y)
        screen.cursor.hidden = flag == "0"
        self.screen = screen

    def _pane_state(self):
        return self._tmux("display-message", "-p", "-t", self.target,
                          "#{pane_dead}").split()

    def wait_exit(self, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            code = self._reported_status()
            if code is not None and self._pane_state()[:1] == ["1"]:
                break
            if time.monotonic() >= deadline:
                raise AssertionError("still running after %ss; screen:\n%s" % (timeout, self._dump()))
            time.sleep(0.05)
        self._pump(0)
        if not self.sanitizer_report_expected:
            pane = self._tmux("capture-pane", "-p", "-J", "-S", "-", "-t", self.target)
            report = sanitizer_report_in(pane.encode("utf-8", "replace"))
            if report is not None:
                raise AssertionError("a sanitizer reported a fault:\n"
                                     + report[:6000].decode("utf-8", "replace"))
        return -(code - 128) if code > 128 else code

    def _reported_status(self):
        try:
            with open(self._status_path) as f:
                text = f.read().strip()
        except FileNotFoundError:
            return None
        return int(text) if text else None

    def close(self):
        """Ends the server and waits for the program to be gone: killing the
        server only hangs the pane up, and a door then still writes its
        files back for a moment (a test removing its tree meanwhile fails)."""
        if not self.closed:
            session = self._pane_session()
            self._tmux("kill-server", check=False)
            self.closed = True
            if session is not None:
                _end_session(session)
        shutil.rmtree(self._dir, ignore_errors=True)

    def _pane_session(self):
        """The pane's session id: tmux starts the pane's program as the
        leader of a session of its own, which its children share."""
        text = self._tmux("display-message", "-p", "-t", self.target, "#{pane_pid}",
                          check=False).strip()
        return int(text) if text.isdigit() else None


def _session_members(session):
    """Live (not zombie) processes in the session."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rpartition(")")[2].split()
        except OSError:
            continue
        if len(fields) > 3 and fields[0] != "Z" and int(fields[3]) == session:
            members.append(int(entry))
    return members


def _end_session(session, timeout=10):
    """Waits for the session's processes to end; kills what is left then."""
    deadline = time.monotonic() + timeout
    while _session_members(session):
        if time.monotonic() >= deadline:
            for pid in _session_members(session):
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
            return
        time.sleep(0.02)


def run_tmux(args, env=None, cwd=None, rows=25, cols=80, default_terminal="screen",
             sanitizer_report_expected=False):
    return TmuxRun(args, env=env, cwd=cwd, rows=rows, cols=cols,
                   default_terminal=default_terminal,
                   sanitizer_report_expected=sanitizer_report_expected)


# --- Screens sampled over time. --------------------------------------------

# A display paced with @DELAY@: each line followed by PACED_DELAYS of them,
# so the door waits PACED_SECONDS after it. Each line stays within the 255
# characters a .PCB line is read to (the rest of a longer line, delays
# included, would be skipped).
PACED_LINES = ["Paced %d" % i for i in range(1, 5)]
PACED_DELAYS = 35
PACED_SECONDS = 0.01 * PACED_DELAYS


def paced_display():
    """The .PCB file: PACED_LINES, each followed by its delays and CR LF."""
    lines = [line.encode() + b"@DELAY@" * PACED_DELAYS for line in PACED_LINES]
    assert all(len(line) <= 255 for line in lines)
    return b"".join(line + b"\r\n" for line in lines)


def first_showings(screens, texts, timeout=20):
    """Samples each screen (name -> watcher) every 10 ms until every text is
    on it. For each screen and text: (when it first showed, in monotonic
    seconds, and the texts on that screen at that sample)."""
    seen = {name: {} for name in screens}
    deadline = time.monotonic() + timeout
    while any(len(shown) < len(texts) for shown in seen.values()):
        if time.monotonic() >= deadline:
            raise AssertionError("not every text showed within %ss: %r; screens:\n%s" % (
                timeout, seen, "\n\n".join(w.screen_text() for w in screens.values())))
        time.sleep(0.01)
        for name, watcher in screens.items():
            screen = watcher.screen_text()
            now = time.monotonic()
            shown = [text for text in texts if text in screen]
            for text in shown:
                seen[name].setdefault(text, (now, shown))
    return seen


def assert_shown_one_by_one(test, showings, texts, least_span):
    """On every screen of first_showings: each text showed while the later
    ones were not yet there, each at a later sample, and the first and the
    last more than least_span seconds apart (not all at once)."""
    for name, first in showings.items():
        with test.subTest(screen=name):
            for n, text in enumerate(texts):
                test.assertEqual(first[text][1], texts[:n + 1], first)
            times = [first[text][0] for text in texts]
            test.assertTrue(all(later > earlier for earlier, later in zip(times, times[1:])), times)
            test.assertGreater(times[-1] - times[0], least_span, times)


# --- A door per test. ---------------------------------------------------------


class DoorPerTest:
    """Mixed into a unittest.TestCase ahead of it: a temporary tree per test
    (self.tmp), the program the test starts in it (self.process, or
    self.terminal when it runs on a pseudo-terminal), its caller
    (self.caller) and the file its standard error goes to (self.stderr),
    all put away after the test however it ended."""

    tmp_prefix = "upleech-e2e-"

    def setUp(self):
        super().setUp()
        self.tmp = tempfile.TemporaryDirectory(prefix=self.tmp_prefix)
        self.process = None
        self.terminal = None
        self.caller = None
        self.stderr = None

    def tearDown(self):
        if self.caller is not None:
            self.caller.close()
        if self.terminal is not None:
            self.terminal.close()
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.stderr is not None:
            self.stderr.close()
        self.tmp.cleanup()
        super().tearDown()

    def start_program(self, name, args, env, cwd, stderr=subprocess.DEVNULL, **popen):
        """binary(name) with args; standard input and output the null device
        unless popen names others."""
        popen.setdefault("stdin", subprocess.DEVNULL)
        popen.setdefault("stdout", subprocess.DEVNULL)
        self.process = subprocess.Popen([binary(name)] + [str(a) for a in args], env=env,
                                        cwd=cwd, stderr=stderr, **popen)
        return self.process

    def start_on_pty(self, name, args, env, cwd):
        """binary(name) with args on a pseudo-terminal (the sysop's screen)."""
        self.terminal = run_door([name] + [str(a) for a in args], env=env, cwd=cwd,
                                 report_terminal=True)
        return self.terminal


# --- The caller. -------------------------------------------------------------


_PORTS_HANDED_OUT = set()
_LOWEST_PORT = 10000


def _ephemeral_ports():
    """The range the kernel takes the local ports of connections from."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def _bindable(host, port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind((host, port))
        except OSError:
            return False
        return True


def free_tcp_port(host="127.0.0.1"):
    """A port nobody listens on now; skips the test where loopback is down
    (a caller could never connect).

    The door binds it a moment later, so it is taken at random from below
    the kernel's ephemeral range (where callers' connections, ours and those
    of tests running alongside, get their local ports; a port of the range
    may be taken by one before the door listens) and never handed out twice
    in one test process."""
    places.require_loopback()
    low, high = _ephemeral_ports()
    top = low if low - _LOWEST_PORT >= 1000 else 65536
    bottom = _LOWEST_PORT if top == low else high + 1
    for _ in range(1000 if bottom < top else 0):
        port = random.randrange(bottom, top)
        if port not in _PORTS_HANDED_OUT and _bindable(host, port):
            _PORTS_HANDED_OUT.add(port)
            return port
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
TELNET_BINARY, TELNET_ECHO, TELNET_SGA = 0, 1, 3


class _Caller(_ScreenWatcher):
    """The caller's ANSI terminal: bytes in, a PcScreen, keys out."""

    def __init__(self, utf8=False, rows=25, cols=80):
        self.utf8 = utf8
        self.screen = PcScreen(cols, rows)
        self.stream = PcByteStream(self.screen) if utf8 else PcStream(self.screen)
        self.received = b""
        self.closed = False

    # Subclasses: _read_raw(seconds) -> bytes or None at the end; _write_raw(bytes).
    def _pump(self, seconds):
        deadline = time.monotonic() + seconds
        while not self.closed:
            data = self._read_raw(max(0.0, deadline - time.monotonic()))
            if data is None:
                self.closed = True
                return
            if data:
                data = self._from_line(data)
                self.received += data
                self.stream.feed(data if self.utf8 else data.decode("cp437"))
            if not data or time.monotonic() >= deadline:
                return

    def _from_line(self, data):
        return data

    def _to_line(self, data):
        return data

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8") if self.utf8 else data.encode("cp437")
        self._write_raw(self._to_line(data))

    def send_key(self, name):
        self.send(CALLER_KEYS[name])

    def wait_closed(self, timeout=10):
        deadline = time.monotonic() + timeout
        while not self.closed:
            if time.monotonic() >= deadline:
                raise AssertionError("line still open after %ss" % timeout)
            self._pump(0.05)
        return True


class TcpCaller(_Caller):
    """A caller on a raw TCP connection (tcp-listen)."""

    def __init__(self, host, port, utf8=False, timeout=10, rows=25, cols=80, sock=None):
        super().__init__(utf8=utf8, rows=rows, cols=cols)
        if sock is not None:
            # A connection the test made itself (the far end handed to the
            # door as telnet-fd:N or fd:N).
            self.sock = sock
            self.sock.setblocking(False)
            return
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.create_connection((host, port), timeout=1)
                break
            except OSError:
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.05)
        self.sock.setblocking(False)

    def _read_raw(self, seconds):
        ready, _, _ = select.select([self.sock], [], [], seconds)
        if not ready:
            return b""
        try:
            data = self.sock.recv(65536)
        except (ConnectionResetError, OSError):
            return None
        return data if data else None

    def _write_raw(self, data):
        self.sock.setblocking(True)
        try:
            self.sock.sendall(data)
        finally:
            self.sock.setblocking(False)

    def close(self):
        if not self.closed:
            self.closed = True
        try:
            self.sock.close()
        except OSError:
            pass


class TelnetCaller(TcpCaller):
    """A telnet client (telnet-listen): negotiation taken out of what is
    received and answered once per option (binary and suppress-go-ahead
    accepted both ways, the server's echo accepted), 0xFF doubled and CR
    sent as CR NUL."""

    def __init__(self, host, port, utf8=False, timeout=10, rows=25, cols=80, sock=None):
        self._state = "data"
        self._command = 0
        self._answered = set()
        self.telnet_commands = []  # (command, option) pairs received
        super().__init__(host, port, utf8=utf8, timeout=timeout, rows=rows, cols=cols, sock=sock)

    def _answer(self, command, option):
        self.telnet_commands.append((command, option))
        if (command, option) in self._answered:
            return
        self._answered.add((command, option))
        if command == DO:
            reply = WILL if option in (TELNET_BINARY, TELNET_SGA) else WONT
        elif command == WILL:
            reply = DO if option in (TELNET_BINARY, TELNET_ECHO, TELNET_SGA) else DONT
        else:
            return
        self._write_raw(bytes([IAC, reply, option]))

    def _from_line(self, data):
        out = bytearray()
        for byte in data:
            if self._state == "data":
                if byte == IAC:
                    self._state = "iac"
                else:
                    out.append(byte)
            elif self._state == "iac":
                if byte == IAC:
                    out.append(IAC)
                    self._state = "data"
                elif byte in (DO, DONT, WILL, WONT):
                    self._command = byte
                    self._state = "option"
                elif byte == SB:
                    self._state = "sb"
                else:
                    self._state = "data"
            elif self._state == "option":
                self._answer(self._command, byte)
                self._state = "data"
            elif self._state == "sb":
                if byte == IAC:
                    self._state = "sb-iac"
            elif self._state == "sb-iac":
                self._state = "data" if byte == SE else "sb"
        return bytes(out)

    def _to_line(self, data):
        out = bytearray()
        for i, byte in enumerate(data):
            out.append(byte)
            if byte == IAC:
                out.append(IAC)
            elif byte == 13 and (i + 1 >= len(data) or data[i + 1] != 10):
                out.append(0)
        return bytes(out)


class PtyCaller(_Caller):
    """A caller on the pseudo-terminal a door made (QV_COM1=pty:PATH)."""

    def __init__(self, path, utf8=False, timeout=10, rows=25, cols=80):
        super().__init__(utf8=utf8, rows=rows, cols=cols)
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                break
            except OSError:
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.05)
        tty.setraw(self.fd)

    def _read_raw(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return b""
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return b""
        except OSError as error:
            if error.errno == errno.EIO:
                return None
            raise
        return data if data else None

    def _write_raw(self, data):
        while data:
            try:
                written = os.write(self.fd, data)
            except BlockingIOError:
                select.select([], [self.fd], [], 1)
                continue
            data = data[written:]

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
        self.closed = True
