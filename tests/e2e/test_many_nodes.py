"""Eight nodes of one BBS at once: CONFIG.1 .. CONFIG.8, NODE1/QVDOOR.1 ..
NODE8/QVDOOR.8 and confcfg.1 .. confcfg.8 in one tree, every node's
conference reading the same users.cnf and every node showing the same
display file. Each node runs the report door or the display door (which
ones changes from round to round) with its own caller on its own
telnet-listen port, all started together.

Each caller must see its own node's texts (the conference name of its
node's confcfg in the report; its own name, conference and time left in
the display), each door must end with exit code 0, and each QVDOOR.n must
come back differing from what the host wrote only in TimeLeft, and in
CarrierLost for the callers that hang up. Nodes with capture on keep only
their own caller's bytes.
"""

import os
import select
import tempfile
import time
import unittest

import hostfiles_fixture as hf
from faults_support import BackgroundDoor, assert_record_whole, read_bytes
from harness import TelnetCaller, free_tcp_port

NODES = range(1, 9)
ROUNDS = 6
# Enough users that the eight rankings read the shared users.cnf at the same time.
USERS = [("USER%05d" % i, 1000 * i, i % 50, 700 * i, i % 40) for i in range(1, 5001)]
PAUSE_TEXT = b"Space to Resume"
DISPLAY = (b"Hello @NAME@ of @CONFNAME@, @TIMELEFT@ seconds left\r\n"
           + b"".join(b"shared line %03d\r\n" % i for i in range(15)))


def conference_title(node):
    return "Node %d Hall" % node


def caller_name(node):
    return "CALLER OF NODE %d" % node


def programs_of_round(number):
    """Which door each node runs: alternating, then all reports, then all displays."""
    if number == 2:
        return {node: "upleech" for node in NODES}
    if number == 3:
        return {node: "qvtype" for node in NODES}
    return {node: ("upleech", "qvtype")[(node + number) % 2] for node in NODES}


def hangs_up(node, number):
    return (node + number) % 4 == 0


class ManyNodes(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="upleech-nodes-")
        self.root = self.tmp.name
        self.doors = []
        self.callers = []

    def tearDown(self):
        for caller in self.callers:
            caller.close()
        for door in self.doors:
            door.close()
        self.tmp.cleanup()

    def build_tree(self):
        """One make_bbs per node into the same root: the same conference
        directory (and so the same users.cnf) under each node's own name."""
        self.bbs = {}
        for node in NODES:
            conference = {"name": conference_title(node), "directory": "C:\\CONF1\\",
                          "users": USERS}
            self.bbs[node] = hf.make_bbs(
                self.root, node=node, conferences=[conference],
                config=dict(text_dirs=["C:\\DISPLAY"] * 5, board_name="Shared BBS"))
        os.makedirs(os.path.join(self.root, "DISPLAY"), exist_ok=True)
        with open(os.path.join(self.root, "DISPLAY", "HELLO.PCB"), "wb") as f:
            f.write(DISPLAY)
        self.assertEqual(sorted(n for n in os.listdir(self.root) if n.startswith("CONFIG.")),
                         ["CONFIG.%d" % n for n in NODES])

    def host_writes_records(self, number):
        """What the host leaves for each node before the round starts."""
        before = {}
        for node in NODES:
            record = hf.door_record(**dict(
                hf.DEFAULT_DOOR, local_mode=False, graphics="ANS", user_name=caller_name(node),
                conf_name="Hall %d" % node, conf_number=1,
                time_left=3000 + 100 * number + 7 * node, status_bar_on=node % 3 == 0,
                capture_on=node % 2 == 0, page_length=24, security_level=node))
            with open(self.bbs[node].door_path, "wb") as f:
                f.write(record)
            before[node] = record
            capture = self.capture_path(node)
            if os.path.exists(capture):
                os.remove(capture)
        return before

    def capture_path(self, node):
        return os.path.join(self.bbs[node].capture_dir, "QVCAP%d.CAP" % node)

    def expected_text(self, node, program, time_left):
        """What the caller's screen shows of its own node."""
        if program == "upleech":
            return "Conference: " + conference_title(node)
        return "Hello %s of Hall %d, %d seconds left" % (caller_name(node), node, time_left)

    def expected_bytes(self, node, program, time_left):
        """The same in the bytes sent (the report colours the name apart)."""
        if program == "upleech":
            return conference_title(node).encode()
        return self.expected_text(node, program, time_left).encode()

    def pump_all(self, callers, done, timeout):
        """Reads every line until done(node) holds for all nodes."""
        deadline = time.monotonic() + timeout
        while not all(done(node) for node in callers):
            if time.monotonic() >= deadline:
                waiting = [node for node in callers if not done(node)]
                raise AssertionError("nodes %s still waiting; got %r" % (
                    waiting, {n: callers[n].received[-120:] for n in waiting}))
            socks = [c.sock for c in callers.values() if not c.closed]
            if socks:
                select.select(socks, [], [], 0.05)
            for caller in callers.values():
                caller._pump(0)

    def run_round(self, number):
        programs = programs_of_round(number)
        before = self.host_writes_records(number)
        ports, doors = {}, {}
        for node in NODES:
            ports[node] = free_tcp_port()
            env = dict(self.bbs[node], QV_COM1="telnet-listen:127.0.0.1:%d" % ports[node])
            args = ["%d" % node] + (["HELLO"] if programs[node] == "qvtype" else [])
            doors[node] = BackgroundDoor(programs[node], args, env, self.root)
            self.doors.append(doors[node])
        callers = {}
        for node in (NODES if number % 2 == 0 else reversed(NODES)):
            callers[node] = TelnetCaller("127.0.0.1", ports[node], timeout=20)
            self.callers.append(callers[node])
        self.pump_all(callers, lambda n: PAUSE_TEXT in callers[n].received, timeout=30)
        for node in NODES:
            if hangs_up(node, number):
                callers[node].close()
            else:
                callers[node].send(" ")
        codes = {node: doors[node].wait(timeout=30) for node in NODES}
        for node in NODES:
            callers[node]._pump(0.05)
        self.check_round(number, programs, before, callers, codes, doors)
        return programs

    def check_round(self, number, programs, before, callers, codes, doors):
        for node in NODES:
            with self.subTest(round=number, node=node, program=programs[node]):
                self.assertEqual(codes[node], 0, doors[node].stderr_text())
                received = callers[node].received
                time_left = 3000 + 100 * number + 7 * node
                self.assertIn(self.expected_text(node, programs[node], time_left),
                              callers[node].screen_text())
                for other in NODES:
                    if other != node:
                        self.assertNotIn(caller_name(other).encode(), received)
                        self.assertNotIn(conference_title(other).encode(), received)
                after = read_bytes(self.bbs[node].door_path)
                assert_record_whole(self, before[node], after,
                                    carrier_lost=hangs_up(node, number))
                capture = self.capture_path(node)
                if node % 2 == 0:
                    captured = read_bytes(capture)
                    self.assertIn(self.expected_bytes(node, programs[node], time_left), captured)
                    for other in NODES:
                        if other != node:
                            self.assertNotIn(caller_name(other).encode(), captured)
                else:
                    self.assertFalse(os.path.exists(capture))

    def test_eight_nodes_at_once_for_several_rounds(self):
        self.build_tree()
        ran = []
        for number in range(ROUNDS):
            programs = self.run_round(number)
            ran.append(sorted(programs.values()).count("qvtype"))
        # Every round had its doors; both doors ran on every node over the rounds.
        self.assertEqual(len(ran), ROUNDS)
        self.assertIn(0, ran)
        self.assertIn(len(NODES), ran)


if __name__ == "__main__":
    unittest.main()
