"""qvtype's displays as whole processes: text (.TXT) and .PCB files of
10,000 and 100,000 lines, and files of 10,000 lines of 16 to 255
characters, shown to a caller on tcp-listen (or telnet-listen) with no
page prompts; the door's CPU (user + system, start-up included) from the
start to the pause prompt's last byte, against `cat` of the same file.
Two builds run alternately on the same files; their callers' bytes are
compared byte for byte. A further run of each under `strace -c` counts
the door's writes to the caller (send/sendto/sendmsg/write/writev on the
socket) and its ppoll calls.

    /usr/bin/python3 bench/display_bench.py NEW_BUILD [OLD_BUILD] [--runs N] [--quick|--main]

--quick: the two 10,000-line files only; --main: the four files of 60-character
lines only (no line-length sweep).
"""
import os
import select
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import hostfiles_fixture as hf  # noqa: E402
from bench_support import connect_when_listening  # noqa: E402
from harness import free_tcp_port  # noqa: E402

PROMPT = b"Space to Resume"
FILLER = b"The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs. " * 4


def text_line(number, length):
    head = b"%06d " % number
    return (head + FILLER)[:length]


def pcb_line(number, length):
    # A colour code at the start, another and @NAME@ in the middle.
    head = b"@X0F%06d @X07for @NAME@: " % number
    return (head + FILLER)[:max(length, len(head))]


def write_file(path, lines, length, maker):
    with open(path, "wb") as f:
        f.write(b"".join(maker(n, length) + b"\r\n" for n in range(1, lines + 1)))
    return os.path.getsize(path)


def receive_display(sock, timeout_s=300):
    received = b""
    deadline = time.monotonic() + timeout_s
    while PROMPT not in received[-300:] and time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], 1.0)
        if not ready:
            continue
        data = sock.recv(1 << 20)
        if not data:
            break
        received += data
    return received


def child_cpu_ms(pid):
    _, _, usage = os.wait4(pid, 0)
    return (usage.ru_utime + usage.ru_stime) * 1000.0


def run_door(build, bbs, name, kind, strace_out=None, prefix=()):
    """One qvtype run: the caller's bytes and the door's CPU in ms (with
    strace_out, under `strace -c` into that file; prefix: a command the door
    runs under, such as perf)."""
    env = dict(bbs)
    port = free_tcp_port()
    env["QV_COM1"] = "%s:127.0.0.1:%d" % (kind, port)
    command = list(prefix) + [os.path.join(build, "qvtype"), "1", name]
    if strace_out:
        command = ["strace", "-f", "-c", "-o", strace_out, "-e",
                   "trace=ppoll,poll,read,write,writev,sendto,sendmsg"] + command
    door = subprocess.Popen(command, env=env, cwd=bbs.root, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sock = connect_when_listening(port)
    received = receive_display(sock)
    time.sleep(0.05)
    sock.sendall(b" ")
    # Whatever follows the prompt (the line end, a telnet reply) is read
    # until the door hangs up.
    sock.settimeout(20)
    try:
        while True:
            data = sock.recv(1 << 20)
            if not data:
                break
            received += data
    except OSError:
        pass
    cpu_ms = child_cpu_ms(door.pid)
    door.returncode = 0
    sock.close()
    return received, cpu_ms


def strace_counts(path):
    counts = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[-1].isidentifier() and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
    return counts


def cat_cpu_ms(path, runs=3):
    best = None
    for _ in range(runs):
        cat = subprocess.Popen(["cat", path], stdout=subprocess.DEVNULL)
        ms = child_cpu_ms(cat.pid)
        best = ms if best is None else min(best, ms)
    return best


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def cases(quick, main_only):
    rows = [("txt", 10000, 60), ("txt", 100000, 60), ("pcb", 10000, 60), ("pcb", 100000, 60)]
    for length in (16, 64, 128, 255):
        rows.append(("txt", 10000, length))
        rows.append(("pcb", 10000, length))
    if quick:
        rows = rows[:1] + rows[2:3]
    if main_only:
        rows = rows[:4]
    return rows


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    runs = 3
    if "--runs" in sys.argv:
        runs = int(sys.argv[sys.argv.index("--runs") + 1])
        args.remove(str(runs))
    builds = [os.path.abspath(b) for b in args] or [os.path.abspath("build")]
    names = ["new", "old"][:len(builds)]
    with tempfile.TemporaryDirectory(prefix="display-bench-") as tmp:
        bbs = hf.make_bbs(tmp, door=dict(local_mode=False, graphics="ANS", page_length=0,
                                         time_left=3600, user_name="JOHN DOE"),
                          config=dict(text_dirs=["C:\\DISPLAY"] * 5))
        os.makedirs(os.path.join(tmp, "DISPLAY"), exist_ok=True)
        print("load average before: %s" % open("/proc/loadavg").read().split()[:3])
        for kind_of_file, lines, length in cases("--quick" in sys.argv, "--main" in sys.argv):
            stem = "F%s%d%d" % (kind_of_file.upper(), lines, length)
            path = os.path.join(tmp, "DISPLAY", stem + "." + kind_of_file.upper())
            size = write_file(path, lines, length, text_line if kind_of_file == "txt" else pcb_line)
            cpu = {n: [] for n in names}
            outputs = {}
            for _ in range(runs):
                for build, name in zip(builds, names):
                    received, ms = run_door(build, bbs, stem, "tcp-listen")
                    cpu[name].append(ms)
                    outputs.setdefault(name, received)
            same = len(set(outputs.values())) == 1
            line = "%s %6d lines x %3d: %8d bytes; cat %.0f ms" % (
                kind_of_file, lines, length, size, cat_cpu_ms(path))
            for name in names:
                line += "; %s %s ms (median %.0f)" % (
                    name, "/".join("%.0f" % v for v in cpu[name]), median(cpu[name]))
            if len(names) == 2:
                line += "; new/old %.2f" % (median(cpu["new"]) / median(cpu["old"]))
                line += "; bytes %s" % ("identical" if same else "DIFFER")
            print(line, flush=True)
            if lines == 10000 and length == 60:
                for kind in ("tcp-listen", "telnet-listen"):
                    for build, name in zip(builds, names):
                        out = os.path.join(tmp, "strace.txt")
                        received, _ = run_door(build, bbs, stem, kind, strace_out=out)
                        counts = strace_counts(out)
                        writes = sum(counts.get(c, 0) for c in ("sendto", "sendmsg", "writev"))
                        print("   %s %s: %d bytes to the caller in %d sends (%.2f per 4 KB);"
                              " ppoll %d, write %d, read %d" % (
                                  kind, name, len(received), writes,
                                  writes / (len(received) / 4096.0), counts.get("ppoll", 0),
                                  counts.get("write", 0), counts.get("read", 0)), flush=True)
        print("load average after: %s" % open("/proc/loadavg").read().split()[:3])


if __name__ == "__main__":
    main()
