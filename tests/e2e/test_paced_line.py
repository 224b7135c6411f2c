"""The report door on a paced line: QV_COM1 with ",paced", so the line
keeps the speed the driver programs from ConnectBaud. Every caller
scenario of the other transports holds on it, and the report takes the
time the caller's speed gives.
"""

import os
import signal
import time
import unittest

import hostfiles_fixture as hf
from harness import DoorPerTest, TcpCaller, TelnetCaller, free_tcp_port
from test_report_caller import TIME_LEFT, USERS, CallerScenarios, TelnetListen


class PacedTelnetListen(TelnetListen):
    """A telnet caller on a line that keeps the driver's speed (38400 bps
    from ConnectBaud)."""
    def prepare(self, env):
        popen = super().prepare(env)
        env["QV_COM1"] += ",paced"
        return popen


class OnPacedTelnetListen(CallerScenarios, unittest.TestCase):
    line_class = PacedTelnetListen


class PacedLineSpeed(DoorPerTest, unittest.TestCase):
    """On a paced line the report takes the time the caller's speed gives:
    at 9600 bps ten bits a byte, never much less (a loaded machine only
    makes it later)."""

    tmp_prefix = "upleech-paced-"

    def start_paced(self, kind, baud, caller_class):
        """upleech with its caller on KIND-listen:...,paced at baud; the caller."""
        root = self.tmp.name
        bbs = hf.make_bbs(root, users=list(USERS),
                          door=dict(local_mode=False, graphics="ANS", time_left=TIME_LEFT,
                                    connect_baud=baud))
        port = free_tcp_port()
        env = dict(bbs, QV_COM1="%s-listen:127.0.0.1:%d,paced" % (kind, port))
        self.start_program("upleech", [1], env, root)
        self.caller = caller_class("127.0.0.1", port)
        return self.caller

    def test_the_report_arrives_at_the_callers_speed(self):
        caller = self.start_paced("telnet", 9600, TelnetCaller)
        caller.wait_until(lambda: caller.received, timeout=15)
        started, bytes_then = time.monotonic(), len(caller.received)
        caller.wait_for("Space to Resume", timeout=30)
        taken_s = time.monotonic() - started
        line_s = (len(caller.received) - bytes_then) * 10 / 9600
        self.assertGreater(taken_s, 0.9 * line_s,
                           "%d bytes in %.2f s" % (len(caller.received), taken_s))
        self.assertIn("| Alice Archer         5.000.000   12 |", caller.screen_text())
        caller.send(" ")
        self.assertEqual(self.process.wait(15), 0)

    def test_a_caller_who_floods_and_hangs_up_is_seen_gone(self):
        """Letters (no Space or CR) far faster than the line takes them,
        then the hang-up: TCP brings the close behind megabytes the line
        would carry for minutes; the door must end on the lost carrier."""
        caller = self.start_paced("tcp", 38400, TcpCaller)
        caller.wait_for("Space to Resume", timeout=30)
        block = bytes(ord("a") + i % 26 for i in range(65536))
        sent, until = 0, time.monotonic() + 3
        while time.monotonic() < until:
            try:
                sent += caller.sock.send(block)
            except BlockingIOError:
                time.sleep(0.01)
            caller._read_raw(0)
        self.assertGreater(sent, 1 << 20)
        caller.close()
        self.assertEqual(self.process.wait(30), 0)

class PacedHangUp(DoorPerTest, unittest.TestCase):
    """A caller who hangs up during a long non-stop display on a slow paced
    line: nobody is left to pace for, so the door does not hold the node
    while the display drains at the line's speed."""

    tmp_prefix = "upleech-hangup-"
    DISPLAY_BYTES = 48 * 1024  # at 2400 bps: more than three minutes on the line

    def start_display(self, config=None, time_left=TIME_LEFT):
        root = self.tmp.name
        self.bbs = hf.make_bbs(root, users=list(USERS),
                               door=dict(local_mode=False, graphics="ASC", time_left=time_left,
                                         connect_baud=2400, page_length=0),
                               config=dict(dict(text_dirs=["C:\\DISPLAY"] * 5), **(config or {})))
        line = b"".join(b"line %05d of a long display, no pause in it\r\n" % i for i in range(2000))
        hf.write_bytes(os.path.join(root, "DISPLAY", "LONG.ASC"), line[:self.DISPLAY_BYTES])
        port = free_tcp_port()
        env = dict(self.bbs, QV_COM1="tcp-listen:127.0.0.1:%d,paced" % port)
        for name in [k for k in env if k.upper() == "COMSPEC"]:
            del env[name]
        self.stderr = open(os.path.join(root, "stderr.txt"), "w+b")
        self.start_program("qvtype", [1, "LONG"], env, root, stderr=self.stderr)
        self.caller = TcpCaller("127.0.0.1", port)
        return self.caller

    def errors(self):
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    MOVED_VECTOR = dict(com_vector="11")  # IRQ 3's vector; COM1's UART raises IRQ 4
    MOVED_HINT = ("hint: COM1's interrupts never reached the door, so output to the caller "
                  "stalled and a hang-up could not be seen: IRQ 4 raises vector 12 (0Ch), but the "
                  "node's ComVector is 11 (0Bh); set ComVector to 12 or leave it empty")

    def test_with_the_ports_vector_moved_sigterm_ends_the_stalled_door_at_once(self):
        caller = self.start_display(config=self.MOVED_VECTOR)
        caller.wait_until(lambda: caller.received, timeout=30)
        caller._pump(1)
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(5), 0, self.errors())
        self.assertIn(self.MOVED_HINT, self.errors().splitlines())
        self.assertGreater(self.bbs.read_door()["time_left"], TIME_LEFT - 60)

    def test_with_the_ports_vector_moved_the_time_limit_still_ends_the_door(self):
        """The hang-up is not seen (the modem-status interrupt never comes
        either), but output stops waiting once the caller's time is used
        up, and the key wait then ends the door for it."""
        caller = self.start_display(config=self.MOVED_VECTOR, time_left=6)
        caller.wait_until(lambda: caller.received, timeout=30)
        caller.close()
        self.assertEqual(self.process.wait(30), 0, self.errors())
        self.assertEqual(self.bbs.read_door()["time_left"], 0)
        self.assertIn(self.MOVED_HINT, self.errors().splitlines())

    def test_a_hang_up_mid_display_ends_the_door_on_the_lost_carrier(self):
        caller = self.start_display()
        caller.wait_for("line 00010", timeout=30)
        caller.close()
        hung_up = time.monotonic()
        self.assertEqual(self.process.wait(20), 0, self.errors())
        self.assertLess(time.monotonic() - hung_up, 15)
        record = self.bbs.read_door()
        self.assertTrue(record["carrier_lost"])
        self.assertGreater(record["time_left"], 0)


if __name__ == "__main__":
    unittest.main()
