#!/usr/bin/python3
"""The whole report as a process against `cat users.cnf users.cnf`.

For 10,000, 100,000 and 1,000,000 users (users.cnf of 5, 50 and 500 MB,
written by `qvhost fill-users` and read once so it is in the page cache),
runs in fresh processes, alternately, the door (`upleech 1 Y`, the sysop
left out so every record's name is compared, and `upleech 1`, names not
looked at; its caller on a raw TCP line that sends Space at the pause
prompt) and `cat users.cnf users.cnf`
(standard output the null device), and takes each one's CPU time (user +
system) from wait4()'s resource usage. The order inside a pair changes
from pair to pair. With --baseline OTHER_BUILD, that build's door runs in
the same rotation, so two builds are compared on the same machine state.

Prints per size the medians and the door's CPU over cat's (the goal at
1,000,000 users: 0.5 or less), with the machine and its load.

Usage: bench/report_vs_cat_bench.py [BUILD_DIR] [--baseline OTHER_BUILD]...
       [--runs N] [--users 10000,100000,1000000] [--only-skip] [--record-writes]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from bench_support import connect_when_listening, free_port, read_until  # noqa: E402

import hostfiles_fixture as hf  # noqa: E402

PROMPT = b"Space to Resume"


def rusage_cpu_s(usage):
    return usage.ru_utime + usage.ru_stime


def run_door(build, env, cwd, args):
    """One report in a fresh process; its CPU seconds."""
    port = free_port()
    door_env = dict(env, QV_COM1="tcp-listen:127.0.0.1:%d" % port)
    door = subprocess.Popen([os.path.join(build, "upleech")] + args, env=door_env, cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    caller = connect_when_listening(port)
    read_until(caller, PROMPT)
    caller.sendall(b" ")
    _, status, usage = os.wait4(door.pid, 0)
    door.returncode = os.waitstatus_to_exitcode(status)
    caller.close()
    if door.returncode != 0:
        raise RuntimeError("the door ended with %d" % door.returncode)
    return rusage_cpu_s(usage)


def run_cat(path):
    cat = subprocess.Popen(["cat", path, path], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(cat.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("cat failed")
    return rusage_cpu_s(usage)


def rewrite_record_by_record(path):
    """The same bytes written again one 500-byte record a write, as a board
    writes its users: the page cache then holds the file in single pages,
    not the large pieces qvhost's large writes leave, and mapping it costs
    more."""
    fresh = path + ".records"
    with open(path, "rb") as source:
        fd = os.open(fresh, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            while True:
                chunk = source.read(500 * 2048)
                if not chunk:
                    break
                for at in range(0, len(chunk), 500):
                    os.write(fd, chunk[at:at + 500])
            os.fsync(fd)  # no write-back left to run during the measurement
        finally:
            os.close(fd)
    os.replace(fresh, path)


def make_bbs(build, directory, users, record_writes):
    bbs = hf.make_bbs(directory, users=[], door=dict(local_mode=False, time_left=3600))
    path = bbs.users_paths[0]
    subprocess.run([os.path.join(build, "qvhost"), "fill-users", path, "--count", str(users),
                    "--sysop", "SYSOP"], check=True, capture_output=True)
    if record_writes:
        rewrite_record_by_record(path)
    with open(path, "rb") as f:  # into the page cache
        while f.read(1 << 20):
            pass
    return bbs, path


def machine_text():
    model = "?"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%d CPUs, %s, kernel %s" % (os.cpu_count(), model, os.uname().release)


def load_text():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def measure(builds, users, runs, record_writes):
    with tempfile.TemporaryDirectory(prefix="upleech-bench-") as directory:
        bbs, path = make_bbs(builds[0][1], directory, users, record_writes)
        kinds = [("cat", lambda: run_cat(path))] + [
            (label, (lambda b=build, a=args: run_door(b, bbs, bbs.root, a)))
            for label, build, args in builds]
        for _, run in kinds:  # one untimed round: binaries and file in the caches
            run()
        times = {label: [] for label, _ in kinds}
        for i in range(runs):
            order = kinds[i % len(kinds):] + kinds[:i % len(kinds)]
            for label, run in order:
                times[label].append(run())
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--baseline", action="append", default=[],
                        help="another build to run in the rotation (may be given again)")
    parser.add_argument("--only-skip", action="store_true",
                        help="only `upleech 1 Y`")
    parser.add_argument("--record-writes", action="store_true",
                        help="users.cnf written one record a write (see rewrite_record_by_record)")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--users", default="10000,100000,1000000")
    args = parser.parse_args()
    builds = []
    others = [("baseline" if len(args.baseline) == 1 else os.path.basename(b.rstrip("/")), b)
              for b in args.baseline]
    for label, build in [("door", args.build)] + others:
        builds.append((label + " 1 Y", os.path.abspath(build), ["1", "Y"]))
        if not args.only_skip:
            builds.append((label + " 1", os.path.abspath(build), ["1"]))
    print(machine_text())
    print("load average before: %s" % load_text())
    for users in (int(n) for n in args.users.split(",")):
        times = measure(builds, users, args.runs, args.record_writes)
        cat_ms = max(statistics.median(times["cat"]) * 1000, 0.001)
        line = "%9d users: cat x2 %7.1f ms" % (users, cat_ms)
        for label, _, _ in builds:
            door_ms = statistics.median(times[label]) * 1000
            ratios = [d / c for d, c in zip(times[label], times["cat"]) if c > 0] or [0.0]
            line += "\n    %-20s %7.1f ms = %.2f x cat (pairs: median %.2f, %.2f-%.2f)" % (
                label, door_ms, door_ms / cat_ms, statistics.median(ratios), min(ratios),
                max(ratios))
        print(line + "  [%d runs, load %s]" % (args.runs, load_text()), flush=True)
    print("load average after: %s" % load_text())


if __name__ == "__main__":
    main()
