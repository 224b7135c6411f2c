"""The waiting door's wake-ups: upleech at the pause prompt with a caller on
tcp-listen, traced for 10 s with strace; counts the idle wait's ppoll()
calls, those that slept (a timeout above 0), and the CPU time used
meanwhile.

    /usr/bin/python3 bench/idle_wakeups_bench.py build
"""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from bench_support import build_dir, cpu_seconds, start_door  # noqa: E402

os.environ["UPLEECH_BUILD_DIR"] = build_dir()

import hostfiles_fixture as hf  # noqa: E402
from harness import TcpCaller, free_tcp_port  # noqa: E402

TRACE_S = 10


def measure(status_bar):
    with tempfile.TemporaryDirectory() as tmp:
        bbs = hf.make_bbs(tmp, door=dict(local_mode=False, graphics="ANS",
                                         status_bar_on=status_bar, time_left=3600))
        env = dict(bbs)
        port = free_tcp_port()
        env["QV_COM1"] = "tcp-listen:127.0.0.1:%d" % port
        door = start_door(build_dir(), env, bbs.root)
        caller = TcpCaller("127.0.0.1", port)
        caller.wait_for("Space to Resume", timeout=15)
        time.sleep(1)
        tracer = subprocess.Popen(["strace", "-f", "-e", "trace=poll,ppoll", "-p", str(door.pid)],
                                  stderr=subprocess.PIPE, text=True)
        time.sleep(0.5)
        before = cpu_seconds(door.pid)
        time.sleep(TRACE_S)
        used_s = cpu_seconds(door.pid) - before
        tracer.send_signal(2)
        trace = tracer.communicate()[1]
        polls = [line for line in trace.splitlines() if "poll(" in line]
        sleeping = [line for line in polls
                    if not re.search(r", 0\) |\{tv_sec=0, tv_nsec=0\}", line)]
        caller.send(" ")
        door.wait(10)
        print("status bar %-3s: %d ppoll() calls, %d sleeping, %.0f ms CPU in about %d s"
              % ("on" if status_bar else "off", len(polls), len(sleeping),
                 used_s * 1000.0, TRACE_S))


if __name__ == "__main__":
    measure(True)
    measure(False)
