#!/usr/bin/python3
"""The sysop console: how fast a screen change reaches an attached
console, and what an idle console costs the door.

A headless door (standard input and output not a terminal) with a caller
on a raw TCP line waits at its pause prompt; a console speaking the wire
format is attached to its socket.

(a) Latency: the console sends Alt-A (the sysop's emulation toggle, which
    redraws the flags on the status bar) and times until the update
    with the changed cells arrives; key in, screen change out, so the
    figure is an upper bound of the change's way to the console.
(b) Wake-ups: the door's context switches (voluntary + involuntary, from
    /proc/<pid>/status) during 10 s at the pause prompt, without a console
    and then with one attached that says nothing.

Usage: bench/console_bench.py [BUILD_DIR]   (default: build)
"""
import os
import select
import socket
import statistics
import struct
import tempfile
import time

from bench_support import (build_dir, connect_when_listening, context_switches, free_port,
                           qvhost_bbs, read_until, start_door)

BUILD = build_dir()
SAMPLES = 300
IDLE_SECONDS = 10
FIRST_FLAG_CELL = 67  # row 1, column 68: the emulation's letter after "Flags:["


def make_bbs(directory):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QV_")}
    return qvhost_bbs(BUILD, directory, ["--remote"], env)


class Console:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.buffer = b""
        self.sock.sendall(struct.pack("<BH", 0x81, 6) + b"QVCN\x01\x01")

    def frame(self, timeout=5):
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buffer) >= 3:
                kind, length = struct.unpack("<BH", self.buffer[:3])
                if len(self.buffer) >= 3 + length:
                    payload, self.buffer = self.buffer[3:3 + length], self.buffer[3 + length:]
                    return kind, payload
            ready, _, _ = select.select([self.sock], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise RuntimeError("no frame from the door")
            self.buffer += self.sock.recv(65536)

    def until(self, kind):
        while True:
            frame = self.frame()
            self.take(*frame)
            if frame[0] == kind:
                return frame

    def take(self, kind, payload):
        if kind == 0x02:
            self.cells = bytearray(payload[4:])
        elif kind == 0x03:
            first, count = struct.unpack("<HH", payload[4:8])
            self.cells[first * 2:(first + count) * 2] = payload[8:]

    def until_cell(self, cell, char):
        while self.cells[cell * 2] != ord(char):
            self.take(*self.frame())


def main():
    with tempfile.TemporaryDirectory(prefix="upleech-console-bench-") as root:
        env = make_bbs(root)
        port = free_port()
        env["QV_COM1"] = "tcp-listen:127.0.0.1:%d" % port
        env["QV_CONSOLE_DIR"] = os.path.join(root, "console")
        door = start_door(BUILD, env, root)
        try:
            caller = connect_when_listening(port)
            read_until(caller, b"Space to Resume")
            time.sleep(1)

            before = context_switches(door.pid)
            time.sleep(IDLE_SECONDS)
            alone = context_switches(door.pid) - before

            console = Console(os.path.join(root, "console", "upleech.1"))
            console.until(0x02)  # the whole screen
            time.sleep(1)
            before = context_switches(door.pid)
            time.sleep(IDLE_SECONDS)
            watched = context_switches(door.pid) - before

            delays = []
            flag = FIRST_FLAG_CELL
            for _ in range(SAMPLES):
                expected = "a" if console.cells[flag * 2] == ord("A") else "A"
                start = time.perf_counter()
                console.sock.sendall(struct.pack("<BH", 0x82, 2) + b"\x00\x1e")  # Alt-A
                console.until_cell(flag, expected)
                delays.append((time.perf_counter() - start) * 1000)
                time.sleep(0.005)
            delays.sort()
            print("key to changed cells on the console, %d samples: median %.2f ms, "
                  "99th percentile %.2f ms, max %.2f ms"
                  % (SAMPLES, statistics.median(delays), delays[int(SAMPLES * 0.99) - 1], delays[-1]))
            print("door context switches in %d s at the pause prompt: %d without a console, "
                  "%d with an idle console attached" % (IDLE_SECONDS, alone, watched))
        finally:
            door.kill()
            door.wait()


if __name__ == "__main__":
    main()
