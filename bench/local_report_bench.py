#!/usr/bin/python3
"""Local-mode report: time to the pause prompt and the cost of waiting.

(a) The whole-process time of a local-mode run with 10,000 users, from the
    start of the binary until the pause prompt is on the terminal, next to
    the time of only starting and ending the binary (--version), both under
    a pseudo-terminal, as the median of several runs.
(b) The CPU time the door uses while it waits at the pause prompt for
    10 seconds, read from /proc/<pid>/stat: in local mode, and with a
    caller connected on a raw TCP line (QV_COM1=tcp-listen).

Usage: bench/local_report_bench.py [BUILD_DIR]   (default: build)
"""
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import pexpect

from bench_support import (build_dir, connect_when_listening, cpu_seconds, free_port, qvhost_bbs,
                           read_until, start_door)

BUILD = build_dir()
RUNS = 15


def make_bbs(directory, users):
    return qvhost_bbs(BUILD, directory, ["--users", str(users)], dict(os.environ, TERM="xterm"))


def time_to_prompt(env, cwd):
    start = time.perf_counter()
    child = pexpect.spawn(os.path.join(BUILD, "upleech"), ["1"], env=env, cwd=cwd,
                          dimensions=(25, 80), timeout=20)
    child.expect("Space to Resume")
    elapsed = time.perf_counter() - start
    return child, elapsed


def bare_start(env, cwd):
    start = time.perf_counter()
    child = pexpect.spawn(os.path.join(BUILD, "upleech"), ["--version"], env=env, cwd=cwd,
                          dimensions=(25, 80), timeout=20)
    child.expect(pexpect.EOF)
    child.wait()
    return time.perf_counter() - start


def connected_wait_cpu(env, cwd):
    """CPU of a door waiting at the prompt with a caller on line, 10 s."""
    subprocess.run([os.path.join(BUILD, "qvhost"), "set", os.path.join(cwd, "NODE1", "QVDOOR.1"),
                    "LocalMode=false"], check=True, capture_output=True)
    port = free_port()
    door_env = dict(env, QV_COM1="tcp-listen:127.0.0.1:%d" % port)
    door = start_door(BUILD, door_env, cwd)
    caller = connect_when_listening(port)
    read_until(caller, b"Space to Resume")
    before = cpu_seconds(door.pid)
    time.sleep(10)
    after = cpu_seconds(door.pid)
    caller.sendall(b" ")
    door.wait(10)
    caller.close()
    return after - before


def main():
    directory = tempfile.mkdtemp(prefix="upleech-bench-")
    try:
        env = make_bbs(directory, 10000)
        bare = []
        report = []
        for _ in range(RUNS):
            bare.append(bare_start(env, directory))
            child, elapsed = time_to_prompt(env, directory)
            report.append(elapsed)
            child.send(" ")
            child.expect(pexpect.EOF)
            child.wait()
        child, _ = time_to_prompt(env, directory)
        before = cpu_seconds(child.pid)
        time.sleep(10)
        after = cpu_seconds(child.pid)
        child.send(" ")
        child.expect(pexpect.EOF)
        child.wait()
        connected = connected_wait_cpu(env, directory)
        bare_ms = statistics.median(bare) * 1000
        report_ms = statistics.median(report) * 1000
        print(f"bare start and end (--version): {bare_ms:.1f} ms (median of {RUNS})")
        print(f"start to pause prompt, 10,000 users: {report_ms:.1f} ms (median of {RUNS})")
        print(f"report stands {report_ms - bare_ms:.1f} ms after the bare start (goal: within 10 ms)")
        print(f"CPU while waiting 10 s at the prompt: {(after - before) * 1000:.1f} ms "
              f"= {(after - before) / 10 * 100:.3f}% of one core (goal: under 0.5%)")
        print(f"CPU while waiting 10 s with a caller on line: {connected * 1000:.1f} ms "
              f"= {connected / 10 * 100:.3f}% of one core (goal: under 0.5%)")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
