"""A caller cannot take control: nothing that comes from the caller's line,
from a host record's texts (user names, locations, conference names) or
from a display file's text reaches a shell, a file outside the BBS's
directories, or the sysop's terminal as an escape sequence of its own.

The doors run on a pseudo-terminal (the sysop's screen) under strace, so a
test sees every byte written to that terminal and every file and program
the door touched. What reaches the terminal is read two ways: through a
terminal emulator (the glyphs on the local screen) and as raw bytes (no
sequence that was put in a text appears there, no OSC, DCS or C1 control
at all). The programs run by "@DOOR:" are recorded by a COMSPEC script
that writes down its arguments.
"""

import os
import re
import shutil
import tempfile
import unittest

import hostfiles_fixture as hf
import places
from faults_support import BackgroundDoor
from harness import XTERM_KEYS, TelnetCaller, binary, build_dir, free_tcp_port, run_door

ESC = "\x1b"
# Each ends with "q", so that a sequence that got through shows as itself
# followed by that letter in the raw bytes.
SEQUENCES = [ESC + "]0;pwned\x07", ESC + "[2Jq", ESC + "[?1049lq", ESC + "[q", ESC + "Pq" + ESC + "\\",
             ESC + "[6nq", ESC + "]52;c;cHduZWQ=\x07", ESC + "cq"]
CP437_CONTROL_GLYPHS = " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640" \
                       "\u266a\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191" \
                       "\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"
SYSTEM_PREFIXES = ("/etc/ld.so", "/etc/localtime", "/etc/terminfo", "/lib/", "/lib64/", "/usr/",
                   "/proc/", "/sys/", "/dev/")
TRACED_CALL = re.compile(r'^\d+\s+(\w+)\((?:AT_FDCWD, |\d+<[^>]*>, )?"((?:[^"\\]|\\.)*)"')


def glyphs(text):
    """How the local screen shows a code page 437 text."""
    return "".join(CP437_CONTROL_GLYPHS[ord(c)] if ord(c) < 32 else c for c in text)


class ControlRun(unittest.TestCase):

    def setUp(self):
        # At a short path: the POSIX forms of the BBS's directories go into
        # record fields of 60 characters, the outside path into host texts.
        self.tmp = tempfile.TemporaryDirectory(prefix="ul-control-", dir=places.short_temp_root())
        self.outside = tempfile.mkdtemp(prefix="ul-outside-", dir=places.short_temp_root())
        self.pwned = os.path.join(self.outside, "pwned")
        with open(os.path.join(self.outside, "SECRET.TXT"), "wb") as f:
            f.write(b"SECRET OUTSIDE THE BBS\r\n")
        self.cleanups = []

    def tearDown(self):
        for cleanup in reversed(self.cleanups):
            cleanup()
        shutil.rmtree(self.outside, ignore_errors=True)
        self.tmp.cleanup()

    def make_bbs(self, door=None, config=None, users=None, conferences=None, dos_paths=True,
                 door_dir="DOORS"):
        root = tempfile.mkdtemp(dir=self.tmp.name)
        fields = dict(local_mode=False, graphics="ANS", time_left=3600, status_bar_on=True,
                      page_length=23)
        fields.update(door or {})
        if dos_paths:
            config_fields = dict(text_dirs=["C:\\DISPLAY"] * 5,
                                 door_dirs=["C:\\" + door_dir.replace("/", "\\")] * 5)
        else:
            config_fields = dict(text_dirs=[os.path.join(root, "DISPLAY")] * 5,
                                 door_dirs=[os.path.join(root, *door_dir.split("/"))] * 5)
        config_fields.update(config or {})
        bbs = hf.make_bbs(root, users=users, door=fields, config=config_fields,
                          conferences=conferences, dos_paths=dos_paths)
        for name in [k for k in bbs if k.upper() == "COMSPEC"]:
            del bbs[name]
        os.makedirs(os.path.join(root, "DISPLAY"), exist_ok=True)
        bbs.door_dir = os.path.join(root, *door_dir.split("/"))
        os.makedirs(bbs.door_dir, exist_ok=True)
        return bbs

    def write(self, bbs, relative, data):
        return hf.write_bytes(os.path.join(bbs.root, *relative.split("/")), data)

    def traced(self, bbs, args, utf8=False):
        """The door on the sysop's terminal under strace, a telnet caller on its line."""
        port = free_tcp_port()
        env = dict(bbs, QV_COM1="telnet-listen:127.0.0.1:%d%s" % (port, ",utf8" if utf8 else ""))
        # The leak checker of a sanitizer build cannot run under a tracer.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""),
                                                      "detect_leaks=0"]))
        self.trace_log = os.path.join(self.tmp.name, "trace-%d.log" % port)
        run = run_door(["/usr/bin/strace", "-f", "-qq", "-o", self.trace_log, "-e",
                        "trace=%file,%process", binary(args[0])] + list(args[1:]),
                       env=env, cwd=bbs.root, report_terminal=True)
        self.cleanups.append(run.close)
        caller = TelnetCaller("127.0.0.1", port, utf8=utf8, timeout=20)
        self.cleanups.append(caller.close)
        return run, caller

    # --- a COMSPEC that writes down how it was called ---

    def recorder(self, bbs):
        self.record_path = os.path.join(self.tmp.name, "ran-%s.txt" % os.path.basename(bbs.root))
        path = os.path.join(self.tmp.name, "comspec-%s.sh" % os.path.basename(bbs.root))
        with open(path, "w") as f:
            f.write("#!/bin/sh\nfor a in \"$@\"; do printf '[%%s]' \"$a\"; done >> '%s'\n"
                    "printf '\\n' >> '%s'\n" % (self.record_path, self.record_path))
        os.chmod(path, 0o755)
        return path

    def ran(self):
        if not os.path.exists(self.record_path):
            return []
        with open(self.record_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    # --- the checks ---

    def assert_terminal_clean(self, raw, extra=()):
        """No sequence from a text in the raw bytes; no OSC, DCS, APC, PM or
        C1 control at all; the view left the alternate screen at most once."""
        for sequence in list(SEQUENCES) + list(extra):
            self.assertNotIn(sequence.encode("latin-1"), raw)
        for introducer in (b"\x1b]", b"\x1bP", b"\x1b_", b"\x1b^", b"\x1bc"):
            self.assertNotIn(introducer, raw)
        text = raw.decode("utf-8", "replace")
        c1 = [hex(ord(c)) for c in text if 0x80 <= ord(c) <= 0x9f]
        self.assertEqual(c1, [])
        self.assertLessEqual(raw.count(b"\x1b[?1049l"), 1)

    def assert_nothing_outside(self, bbs, programs=1):
        """The trace: only the door itself was started; every file the door
        looked at lies in the BBS tree or among the system's own files."""
        tree = os.path.realpath(bbs.root)
        home_terminfo = os.path.expanduser("~/.terminfo")
        started, outside = [], []
        with open(self.trace_log, encoding="utf-8", errors="replace") as f:
            for line in f:
                match = TRACED_CALL.match(line)
                if not match:
                    continue
                call, path = match.groups()
                if call == "execve":
                    started.append(path)
                    continue
                real = os.path.realpath(path) if path.startswith("/") else path
                if not path.startswith("/"):
                    continue  # relative names: resolved against the tree (the door's cwd)
                if real == tree or real.startswith(tree + os.sep):
                    continue
                if path.startswith(SYSTEM_PREFIXES) or path.startswith(home_terminfo):
                    continue
                if real == os.path.realpath(build_dir()) or real.startswith(
                        os.path.realpath(build_dir()) + os.sep):
                    continue
                outside.append((call, path))
        self.assertEqual(len(started), programs, started)
        self.assertEqual(outside, [])
        self.assertFalse(os.path.exists(self.pwned))
        self.assertFalse(os.path.exists("/tmp/x"))

    def assert_no_secret(self, *texts):
        for text in texts:
            if isinstance(text, str):
                text = text.encode("utf-8", "replace")
            self.assertNotIn(b"SECRET OUTSIDE", text)
            self.assertNotIn(b"root:x:0:0", text)


class HostTexts(ControlRun):
    """Names and conference names that carry escape sequences, CR, BS,
    Ctrl-A, macros and shell syntax."""

    def payloads(self):
        secret = os.path.join(self.outside, "SECRET")
        return dict(
            user_name="N" + ESC + "]0;pwned\x07" + ESC + "[2Jq\r\x08\x01@NAME@",
            location="L" + ESC + "[?1049lq$(touch /tmp/x)",
            conf_access=ESC + "[q",
            conf_name="@TYPE:%s@ @DOOR:..\\..\\X@ ; rm -rf / $(touch %s) " % (secret, self.pwned)
                      + ESC + "]0;pwned\x07",
            users=[("U" + ESC + "]0;pwned\x07" + ESC + "[2Jq@TYPE:%s@" % secret, 5000, 1, 0, 0),
                   ("V" + ESC + "[?1049lq$(touch %s)" % self.pwned, 4000, 1, 9000, 2),
                   ("W\r\x08\x01" + ESC + "cq;rm -rf /", 3000, 1, 8000, 1)],
            conference="C" + ESC + "[?1049lq" + ESC + "[2Jq;rm",
        )

    def test_report_shows_host_texts_as_glyphs(self):
        p = self.payloads()
        bbs = self.make_bbs(
            door=dict(user_name=p["user_name"], location=p["location"],
                      conf_access=p["conf_access"], conf_name=p["conf_name"]),
            users=p["users"], conferences=[{"name": p["conference"], "users": p["users"]}])
        bbs["QV_LOG"] = "stderr"  # the run log names the caller on the sysop's terminal
        run, caller = self.traced(bbs, ["upleech", "1"])
        caller.wait_for("Space to Resume", timeout=20)
        run.wait_for("Space to Resume", timeout=20)
        # The status bar: the texts as glyphs in their fields.
        self.assertEqual(run.row(1)[:29], glyphs(p["user_name"]).ljust(29)[:29])
        self.assertEqual(run.row(1)[29:37], "SecLvl:[")
        self.assertEqual(run.row(2)[:29], glyphs(p["location"]).ljust(29)[:29])
        self.assertEqual(run.row(2)[29:41], "CnfAxs:[" + glyphs(p["conf_access"]).upper() + "]")
        # The report: control bytes stand in as "?", the rows keep their widths.
        self.assertTrue(run.row(3).startswith("Conference: C?[?1049lq?[2Jq;rm"), run.row(3))
        self.assertEqual(run.row(3).index("Day ("), 69)
        for row in (6, 7, 8, 9, 16):
            self.assertEqual(len(run.row(row).rstrip()), 78, run.row(row))
        self.assertTrue(run.row(7).startswith("| U?]0;pwned??[2Jq@T "), run.row(7))
        self.assertTrue(run.row(9).startswith(". W???" + "?cq;rm -rf" + " "), run.row(9))
        for row in (5, 6, 7, 8, 9):
            self.assertEqual(len(caller.row(row).rstrip()), 78, caller.row(row))
        caller.send(" ")
        self.assertEqual(run.wait_exit(timeout=20), 0)
        self.assertIn(b'upleech: node=1 user="N\\x1B]0;pwned\\x07\\x1B[2Jq\\x0D', run.output)
        self.assert_terminal_clean(run.output)
        self.assert_no_secret(run.output, caller.received)
        self.assert_nothing_outside(bbs)

    def test_display_shows_macro_values_without_acting_on_them(self):
        p = self.payloads()
        bbs = self.make_bbs(door=dict(user_name=p["user_name"], location=p["location"],
                                      conf_name=p["conf_name"], real_name="@DOOR:GAME@",
                                      computer="@TYPE:SECRET@", status_bar_on=False))
        comspec = self.recorder(bbs)
        self.write(bbs, "DOORS/GAME.bat", b"true\n")
        self.write(bbs, "DISPLAY/SECRET.TXT", b"the BBS's own SECRET\r\n")
        self.write(bbs, "DISPLAY/NAMES.PCB",
                   b"name [@NAME@]\r\nfrom [@LOCATION@]\r\nconf [@CONFNAME@]\r\n"
                   b"real [@REALNAME@] computer [@COMPUTER@]\r\n")
        bbs["COMSPEC"] = comspec
        run, caller = self.traced(bbs, ["qvtype", "1", "NAMES"])
        caller.wait_for("Space to Resume", timeout=20)
        run.wait_for("Space to Resume", timeout=20)
        screen = run.screen_text()
        self.assertIn("from [L\u2190[?1049lq$(touch /tmp/x)]", screen)
        self.assertIn("\u2190]0;pwned", screen)
        self.assertIn("real [@DOOR:GAME@] computer [@TYPE:SECRET@]", screen)
        self.assertNotIn("the BBS's own SECRET", screen)
        self.assertIn(b"real [@DOOR:GAME@] computer [@TYPE:SECRET@]", caller.received)
        caller.send(" ")
        self.assertEqual(run.wait_exit(timeout=20), 0)
        self.assertFalse(os.path.exists(self.record_path))
        self.assert_terminal_clean(run.output)
        self.assert_no_secret(run.output, caller.received)
        self.assert_nothing_outside(bbs)

    def test_display_file_sequences_stay_in_the_local_emulator(self):
        """An .ASC file's bytes reach the caller unchanged and the local
        screen through the emulator; a .PCB file's through the console."""
        body = ("art " + "".join(SEQUENCES) + " \x9b2Jq \x9d0;pwned\x07 \x90q\x1b\\ end\r\n"
                + ESC + "[1;31mred" + ESC + "[0m\r\n").encode("latin-1")
        for name in ("ART.ASC", "ART.PCB"):
            with self.subTest(file=name):
                bbs = self.make_bbs(door=dict(status_bar_on=False))
                self.write(bbs, "DISPLAY/" + name, body)
                run, caller = self.traced(bbs, ["qvtype", "1", name.split(".")[0]])
                caller.wait_for("Space to Resume", timeout=20)
                run.wait_for("Space to Resume", timeout=20)
                if name.endswith(".ASC"):
                    self.assertIn(body, caller.received)  # the caller gets the file's bytes
                    self.assertIn(" end", run.screen_text())
                else:
                    self.assertIn("art \u2190]0;pwned\u2190[2Jq", run.screen_text())
                self.assertIn("red", run.screen_text())
                caller.send(" ")
                self.assertEqual(run.wait_exit(timeout=20), 0)
                self.assert_terminal_clean(run.output)
                self.assert_nothing_outside(bbs)

class CallerInput(ControlRun):
    """What the caller types at the pause prompt and in a chat: escape
    sequences, C1 controls, telnet negotiation and subnegotiation, macros
    and shell syntax."""

    IAC, SB, SE, DO, WILL, AYT, BRK = 255, 250, 240, 253, 251, 246, 243

    def wire_noise(self):
        iac = self.IAC
        telnet = (bytes([iac, self.DO, 1, iac, self.WILL, 24, iac, self.SB, 24, 0])
                  + (ESC + "]0;pwned\x07").encode() + bytes([iac, self.SE])
                  + bytes([iac, self.SB, 31, 0, 80, 0, 24, iac, self.SE, iac, self.AYT,
                           iac, self.BRK]))
        sequences = "".join(SEQUENCES).encode("latin-1")
        c1_in_utf8 = "\u009b2Jq\u009d0;pwned\u0007\u0090q".encode()
        return telnet + sequences + b"\x9b2Jq\x9d0;pwned\x07\x90q\x1b\\\x1b" + c1_in_utf8

    def test_caller_sequences_at_the_prompt_and_in_a_chat(self):
        for utf8 in (False, True):
            with self.subTest(utf8=utf8):
                self.prompt_and_chat(utf8)

    def prompt_and_chat(self, utf8):
        bbs = self.make_bbs(users=[("USER01", 5000, 1, 100, 1)])
        run, caller = self.traced(bbs, ["upleech", "1"], utf8=utf8)
        caller.wait_for("Space to Resume", timeout=20)
        run.wait_for("Space to Resume", timeout=20)
        # At the prompt (no space, no CR: those would end it).
        caller._write_raw(self.wire_noise())
        caller._write_raw(("@TYPE:%s/SECRET.TXT@$(touch${IFS}%s);rm${IFS}-rf" %
                           (self.outside, self.pwned)).encode())
        run._pump(1.0)
        self.assertIn("Space to Resume", run.screen_text())
        # A chat: everything echoes on both screens.
        run.send(XTERM_KEYS["F1"])
        caller.wait_for("How can I help you?")
        caller._write_raw(self.wire_noise())
        typed = "@TYPE:%s/SECRET.TXT@ $(touch %s); rm -rf x `id`" % (self.outside, self.pwned)
        caller.send(typed + "\r")
        caller.wait_for("x `id`")
        run.wait_for("x `id`")
        # Shown as typed (the chat wraps long words onto the next row).
        shown = " ".join(row.rstrip() for row in run.screen_text().split("\n"))
        self.assertIn("pwned); rm -rf x `id`", shown)
        self.assertIn("$(touch /tmp/", shown)
        caller.send("exit\r")
        self.assertEqual(run.wait_exit(timeout=20), 0)
        self.assert_terminal_clean(run.output)
        self.assert_no_secret(run.output, caller.received)
        self.assert_nothing_outside(bbs)


class DoorBatchFiles(ControlRun):
    """"@DOOR:" runs a batch file of the door directory and nothing else;
    the program named by COMSPEC gets "/c", the batch file and the node
    number as separate arguments, untouched by any shell."""

    IN_THE_DOOR_DIRECTORY = ["GO$(TOUCH PWNED);X&Y|Z`W`>OUT", "TWO WORDS 'Q' \"D\"", "GAME"]

    def run_display(self, bbs, text):
        self.write(bbs, "DISPLAY/MENU.PCB", text)
        port = free_tcp_port()
        env = dict(bbs, QV_COM1="telnet-listen:127.0.0.1:%d" % port)
        door = BackgroundDoor("qvtype", ["1", "MENU"], env, bbs.root)
        self.cleanups.append(door.close)
        caller = TelnetCaller("127.0.0.1", port, timeout=20)
        self.cleanups.append(caller.close)
        caller.wait_for("Space to Resume", timeout=20)
        caller.send(" ")
        self.assertEqual(door.wait(), 0, door.stderr_text())
        return caller

    def check_runs(self, bbs):
        bbs["COMSPEC"] = self.recorder(bbs)
        batch = "touch '%s'\n" % self.pwned
        for name in self.IN_THE_DOOR_DIRECTORY:
            with open(os.path.join(bbs.door_dir, name + ".bat"), "w") as f:
                f.write(batch)
        # Batch files elsewhere in the tree and outside it.
        for path in (os.path.join(bbs.root, "ETC.bat"), os.path.join(bbs.root, "DOORS", "ETC.bat"),
                     os.path.join(self.outside, "EVIL.bat")):
            with open(path, "w") as f:
                f.write(batch)
        to_outside = os.path.relpath(os.path.join(self.outside, "EVIL"), bbs.door_dir)
        names = ["..\\..\\ETC", "../../ETC", "..\\ETC", "\\..\\..\\ETC", "C:\\ETC", "C:ETC",
                 to_outside.replace("/", "\\"), to_outside,
                 "go$(touch pwned);x&y|z`w`>out", "TWO WORDS 'Q' \"D\"", "game"]
        text = b"".join(b"@DOOR:" + n.encode() + b"@line\r\n" for n in names)
        caller = self.run_display(bbs, text)
        expected = ["[/c][%s][1]" % os.path.join(bbs.door_dir, n + ".bat")
                    for n in self.IN_THE_DOOR_DIRECTORY]
        self.assertEqual(self.ran(), expected)
        self.assertFalse(os.path.exists(self.pwned))
        for where in (bbs.root, bbs.door_dir):
            self.assertFalse(os.path.exists(os.path.join(where, "PWNED")))
            self.assertFalse(os.path.exists(os.path.join(where, "OUT")))
        self.assertEqual(caller.received.count(b"line"), len(names))

    def test_only_batch_files_of_the_door_directory_run(self):
        self.check_runs(self.make_bbs(door_dir="DOORS/GAMES"))

    def test_only_batch_files_of_a_posix_door_directory_run(self):
        self.check_runs(self.make_bbs(door_dir="DOORS/GAMES", dos_paths=False))


if __name__ == "__main__":
    unittest.main()
