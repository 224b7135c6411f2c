"""QV_TRACE: the byte path of a caller's key, traced layer by layer from the
telnet socket to GetKey, and the trace file's safe defaults."""

import os
import re
import unittest

import hostfiles_fixture as hf
from harness import DoorPerTest, TelnetCaller, free_tcp_port

USERS = [("Alice Archer", 5_000_000, 12, 100, 1)]
LINE = re.compile(r"^ *(\d+) (\S+) +(.*)$")


class Trace(DoorPerTest, unittest.TestCase):
    tmp_prefix = "upleech-trace-"

    def run_report(self, trace_env):
        """The report door on a telnet line; the caller presses Space at the
        pause. Returns the door's exit code."""
        bbs = hf.make_bbs(self.tmp.name, users=list(USERS),
                          door=dict(local_mode=False, graphics="ANS", time_left=3600,
                                    status_bar_on=True, connect_baud=38400))
        port = free_tcp_port()
        env = dict(bbs)
        env["QV_COM1"] = "telnet-listen:127.0.0.1:%d" % port
        env["TMPDIR"] = self.tmp.name
        env.update(trace_env)
        self.start_program("upleech", [1], env, bbs.root)
        self.caller = TelnetCaller("127.0.0.1", port)
        self.caller.wait_for("Space to Resume", timeout=15)
        self.caller.send(" ")
        return self.process.wait(15)

    def events(self, path):
        with open(path, encoding="ascii") as f:
            lines = f.read().splitlines()
        parsed = [LINE.match(line) for line in lines]
        self.assertTrue(all(parsed), lines[:5])
        return [(int(m.group(1)), m.group(2), m.group(3)) for m in parsed]

    def test_a_callers_key_is_traced_from_the_socket_to_getkey(self):
        path = os.path.join(self.tmp.name, "trace.log")
        code = self.run_report({"QV_TRACE": "transport,telnet,uart,irq,serial,keys",
                                "QV_TRACE_FILE": path})
        self.assertEqual(code, 0)
        events = self.events(path)
        texts = [(layer, text) for _, layer, text in events]
        # The Space (20h) on its way in, each step after the one before.
        path_of_the_key = [
            ("transport", "in 20"),
            ("uart", "3F8 IRQ4 line high"),
            ("irq", "vector 0Ch delivered to a hooked handler"),
            ("serial", "interrupt routine, entry 1, port 3F8"),
            ("uart", "3F8 read RBR 20"),
            ("serial", "3F8 ring in 20"),
            ("serial", "3F8 GetChar 20"),
            ("keys", "GetKey 20 from the caller"),
        ]
        at = texts.index(path_of_the_key[0])
        for step in path_of_the_key[1:]:
            self.assertIn(step, texts[at + 1:], "after %r" % (texts[at],))
            at = texts.index(step, at + 1)
        # The door's bytes go out too, and the caller's telnet answers show.
        self.assertIn(("uart", "3F8 write THR 1B"), texts)
        self.assertTrue(any(layer == "transport" and text.startswith("out ") for layer, text in texts))
        self.assertTrue(any(layer == "telnet" for layer, text in texts), texts[:20])
        ticks = [tick for tick, _, _ in events]
        self.assertEqual(ticks, sorted(ticks))

    def test_only_the_named_layers_are_traced(self):
        path = os.path.join(self.tmp.name, "trace.log")
        self.assertEqual(self.run_report({"QV_TRACE": "keys", "QV_TRACE_FILE": path}), 0)
        self.assertEqual([(layer, text) for _, layer, text in self.events(path)],
                         [("keys", "GetKey 20 from the caller")])

    def test_by_default_a_new_private_file_in_tmpdir(self):
        self.assertEqual(self.run_report({"QV_TRACE": "keys"}), 0)
        name = "qvtrace.%d.log" % self.process.pid
        path = os.path.join(self.tmp.name, name)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        self.assertEqual(len(self.events(path)), 1)

    def test_a_named_file_is_not_followed_through_a_link(self):
        target = os.path.join(self.tmp.name, "victim")
        with open(target, "w") as f:
            f.write("untouched")
        link = os.path.join(self.tmp.name, "trace.log")
        os.symlink(target, link)
        self.assertEqual(self.run_report({"QV_TRACE": "all", "QV_TRACE_FILE": link}), 0)
        with open(target) as f:
            self.assertEqual(f.read(), "untouched")

    def test_without_qv_trace_nothing_is_written(self):
        self.assertEqual(self.run_report({}), 0)
        self.assertEqual([n for n in os.listdir(self.tmp.name) if n.startswith("qvtrace")], [])


if __name__ == "__main__":
    unittest.main()
