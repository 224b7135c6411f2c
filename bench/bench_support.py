"""What the benchmark scripts share: the build tree named on their command
line, a BBS made by qvhost, a caller's raw TCP line to a door on
tcp-listen, and what a running door costs, read from /proc.

    build_dir()                         argv[1] made absolute (default: build)
    qvhost_bbs(build, directory, args, env)
        `qvhost make-bbs directory --node 1 args...`; env with the
        variables it exports added
    start_door(build, env, cwd)         `upleech 1` in the background, its
                                        standard streams the null device
    free_port()                         a loopback port nobody listens on now
    connect_when_listening(port, timeout_s=10)
        a blocking socket to 127.0.0.1:port, retried until the door
        listens
    read_until(sock, needle)            reads until needle has arrived
    cpu_seconds(pid)                    user + system CPU time so far
    context_switches(pid)               voluntary + involuntary so far
"""
import os
import socket
import subprocess
import sys
import time


def build_dir():
    return os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")


def qvhost_bbs(build, directory, args, env):
    out = subprocess.run([os.path.join(build, "qvhost"), "make-bbs", directory, "--node", "1"]
                         + list(args), check=True, capture_output=True, text=True).stdout
    env = dict(env)
    for line in out.splitlines():
        if line.startswith("export "):
            name, _, value = line[len("export "):].partition("=")
            env[name] = value.strip("'")
    return env


def start_door(build, env, cwd):
    return subprocess.Popen([os.path.join(build, "upleech"), "1"], env=env, cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def connect_when_listening(port, timeout_s=10):
    deadline = time.monotonic() + timeout_s
    while True:
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.02)
            continue
        sock.settimeout(None)
        return sock


def read_until(sock, needle):
    received = b""
    while needle not in received:
        data = sock.recv(65536)
        if not data:
            raise RuntimeError("the door hung up before %r" % needle)
        received += data
    return received


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime + stime
    return ticks / os.sysconf("SC_CLK_TCK")


def context_switches(pid):
    total = 0
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total
