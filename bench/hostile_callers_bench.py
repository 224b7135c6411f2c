#!/usr/bin/python3
"""Hostile telnet callers: the door's peak memory, its CPU time per byte
received and the time from the caller's hang-up to the door's exit.

Each attack starts a door on telnet-listen with a 12-user BBS, waits for
the pause prompt, then sends the attack (for at most SECONDS seconds, or
until the door stops reading a caller who does not read), then hangs up:
after the door has read what it will, or (the last two) at once.
Reported per attack: the bytes the caller got sent, the bytes the door
read from the line (rchar, so host-file reads before the prompt are not
counted; the caller waits until the door reads no more), the door's CPU
seconds from the prompt to its end, the CPU per received megabyte, its
peak RSS (VmHWM) and the time from the hang-up to its exit. The plain flood is the reference for CPU per byte.

Usage: bench/hostile_callers_bench.py [BUILD_DIR] [SECONDS]
       (defaults: build, 5)
"""
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import hostfiles_fixture as hf  # noqa: E402
from hostile_callers import (  # noqa: E402
    CRASH_BYTES, StormCaller, compress2_bomb, do_storm, long_subnegotiation, plain_flood,
    has_ended, read_bytes_of, reap, settle)
from harness import free_tcp_port  # noqa: E402
from bench_support import build_dir, cpu_seconds, start_door  # noqa: E402

BUILD = build_dir()
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
USERS = [("USER%02d" % i, 1_000_000 * i, i, 500_000 * i, i) for i in range(1, 13)]
HUGE = 1 << 40  # more than any run sends in SECONDS

def storm_after_compress2():
    yield bytes([255, 250, 86, 255, 240])
    yield from do_storm(HUGE)


# name, attack (made when run), the caller reads what the door sends, the
# caller waits until the door reads no more before hanging up (otherwise it
# hangs up the moment it stops sending, with the kernel's buffers full)
ATTACKS = [
    ("plain flood (reference)", lambda: plain_flood(HUGE), True, True),
    ("DO storm, replies read", lambda: do_storm(HUGE), True, True),
    ("DO storm, replies unread", lambda: do_storm(HUGE), False, True),
    ("COMPRESS2 bomb (1 GB inflated), read", lambda: compress2_bomb(1 << 30), True, True),
    ("COMPRESS2 bomb (1 GB inflated), unread", lambda: compress2_bomb(1 << 30), False, True),
    ("long subnegotiation, read", lambda: long_subnegotiation(HUGE), True, True),
    ("the 20 crash bytes", lambda: CRASH_BYTES, True, True),
    ("flood, hang-up mid-flood", lambda: plain_flood(HUGE), True, False),
    ("COMPRESS2 + DO storm, hang-up mid-storm", storm_after_compress2, False, False),
]


def run_attack(make_attack, reads, settles):
    with tempfile.TemporaryDirectory(prefix="upleech-bench-") as root:
        bbs = hf.make_bbs(root, users=USERS, door=dict(local_mode=False, graphics="ANS",
                                                       time_left=3600, page_length=23))
        port = free_tcp_port()
        env = dict(bbs, QV_COM1="telnet-listen:127.0.0.1:%d" % port)
        door = start_door(BUILD, env, root)
        try:
            caller = StormCaller(port, receive_buffer_bytes=None if reads else 4096)
            caller.read_until(b"Space to Resume", timeout=20)
            read_before, cpu_before = read_bytes_of(door.pid), cpu_seconds(door.pid)
            attack = make_attack()
            if reads:
                sent = caller.send_reading(attack, seconds=SECONDS)
            else:
                sent = caller.send_unread(attack, stall_seconds=1.0, seconds=SECONDS)
            if settles:
                read_after, peak_kb = settle(door.pid)
            else:
                read_after, peak_kb = read_bytes_of(door.pid), 0
            received = read_after - read_before
            alive = not has_ended(door.pid)
            hung_up = time.monotonic()
            caller.hang_up()
            ended = reap(door, timeout=120)
            if ended is None:
                return dict(sent=sent, received=received, alive=alive, code="hang")
            code, rss_kb, cpu_total = ended
            return dict(sent=sent, received=received, alive=alive, code=code,
                        rss_kb=max(rss_kb, peak_kb),
                        cpu=cpu_total - cpu_before, exit_s=time.monotonic() - hung_up)
        finally:
            if door.poll() is None:
                door.kill()
                door.wait()


def main():
    print("%-40s %10s %10s %7s %9s %8s %8s %5s" % (
        "attack", "sent MB", "read MB", "CPU s", "CPU s/MB", "RSS MB", "exit s", "code"))
    reference = None
    for name, make_attack, reads, settles in ATTACKS:
        r = run_attack(make_attack, reads, settles)
        if r.get("code") == "hang":
            print("%-40s door did not end within 120 s of the hang-up" % name)
            continue
        per_mb = r["cpu"] / (r["received"] / 1e6) if r["received"] > 100_000 else float("nan")
        if reference is None:
            reference = per_mb
        print("%-40s %10.2f %10.2f %7.2f %9.4f %8.1f %8.3f %5d%s" % (
            name, r["sent"] / 1e6, r["received"] / 1e6, r["cpu"], per_mb, r["rss_kb"] / 1024,
            r["exit_s"], r["code"], "" if r["alive"] else "  (ended before the hang-up)"))
    print("CPU per received MB relative to the plain flood: see the CPU s/MB column "
          "(reference %.4f)" % reference)


if __name__ == "__main__":
    main()
