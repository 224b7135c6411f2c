"""A paced line at 2400 bps: upleech with its caller on
tcp-listen:...,paced and ConnectBaud 2400; times the report from the
caller's first byte to the pause prompt's last and sets it against
bytes x 10 / 2400 s (8N1: ten bits a character), the line's own time.

    /usr/bin/python3 bench/paced_line_bench.py build [baud]
"""
import os
import select
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from bench_support import build_dir, connect_when_listening, cpu_seconds, start_door  # noqa: E402

os.environ["UPLEECH_BUILD_DIR"] = build_dir()

import hostfiles_fixture as hf  # noqa: E402
from harness import free_tcp_port  # noqa: E402

PROMPT = b"Space to Resume"


def receive_report(sock, timeout_s):
    """The bytes up to the pause prompt and the times of the first and last."""
    received = b""
    first = last = None
    deadline = time.monotonic() + timeout_s
    while PROMPT not in received and time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], 1.0)
        if not ready:
            continue
        data = sock.recv(65536)
        if not data:
            break
        last = time.monotonic()
        first = first or last
        received += data
    return received, first, last


def measure(baud):
    with tempfile.TemporaryDirectory() as tmp:
        bbs = hf.make_bbs(tmp, door=dict(local_mode=False, graphics="ANS", connect_baud=baud,
                                         time_left=3600))
        env = dict(bbs)
        port = free_tcp_port()
        env["QV_COM1"] = "tcp-listen:127.0.0.1:%d,paced" % port
        door = start_door(build_dir(), env, bbs.root)
        sock = connect_when_listening(port)
        received, first, last = receive_report(sock, timeout_s=120)
        used_s = cpu_seconds(door.pid)
        sock.sendall(b" ")
        door.wait(20)
        sock.close()
    if PROMPT not in received:
        print("no pause prompt within the time: %d bytes" % len(received))
        return
    # The first byte's own character time passed before it arrived.
    taken_s = last - first
    line_s = (len(received) - 1) * 10.0 / baud
    print("%d bps: %d bytes in %.3f s; the line's time %.3f s; %+.2f%%; door CPU %.0f ms"
          % (baud, len(received), taken_s, line_s, (taken_s - line_s) / line_s * 100.0,
             used_s * 1000.0))


if __name__ == "__main__":
    measure(int(sys.argv[2]) if len(sys.argv) > 2 else 2400)
