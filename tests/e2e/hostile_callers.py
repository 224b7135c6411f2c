"""What the hostile-caller tests and their benchmark share: the attacks a
caller on a telnet line can send, a caller that sends without reading,
and the door's peak memory, CPU time and bytes read.

Attacks (each a bytes object or a generator of blocks)
    CRASH_BYTES             IAC SB COMPRESS2 IAC SE, then a zlib stream of
                            IAC SB NEW-ENVIRON IS IAC SE and one more byte
    do_storm(total)         IAC DO 99 over and over, in 48 KB blocks
    compress2_bomb(inflated)
                            IAC SB COMPRESS2 IAC SE, then a zlib stream that
                            inflates to `inflated` bytes of IAC DO 99
    long_subnegotiation(total)
                            IAC SB TTYPE, total bytes, IAC SE
    plain_flood(total)      data bytes that are no key the prompt acts on

The caller
    StormCaller(port, receive_buffer_bytes)  a raw TCP caller
    caller.send_unread(blocks, stall_seconds)
        sends without reading until every block is sent, the socket has
        taken nothing for stall_seconds, or seconds (if given) have passed;
        the bytes sent
    caller.send_reading(blocks, seconds=None)
        the same, reading what comes back meanwhile
    caller.read_until(needle), caller.hang_up()

The door's process
    peak_rss_kb(pid)        VmHWM while it runs
    read_bytes_of(pid)      bytes it has read (rchar)
    settle(pid)             waits until it reads no more: (bytes read, peak
                            RSS in KB)
    reap(process, timeout)  (exit code, peak RSS in KB, CPU seconds) at its
                            end; None on a timeout
"""

import os
import select
import socket
import time
import zlib

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
COMPRESS2, NEW_ENVIRON, TTYPE = 86, 39, 24
BLOCK_BYTES = 48 * 1024

CRASH_BYTES = bytes([IAC, SB, COMPRESS2, IAC, SE]) + zlib.compress(
    bytes([IAC, SB, NEW_ENVIRON, 0, IAC, SE]) + b"x")

_DO_BLOCK = bytes([IAC, DO, 99]) * (BLOCK_BYTES // 3)


def do_storm(total):
    sent = 0
    while sent < total:
        yield _DO_BLOCK
        sent += len(_DO_BLOCK)


def compress2_bomb(inflated):
    packer = zlib.compressobj(9)
    stream = bytearray([IAC, SB, COMPRESS2, IAC, SE])
    for block in do_storm(inflated):
        stream += packer.compress(block)
    stream += packer.flush()
    return bytes(stream)


def long_subnegotiation(total):
    yield bytes([IAC, SB, TTYPE, 0])
    filler = b"v" * BLOCK_BYTES
    for _ in range(total // BLOCK_BYTES):
        yield filler
    yield bytes([IAC, SE])


def plain_flood(total):
    """Letters only: no Space or CR, which would end the door's prompt."""
    block = bytes(ord("a") + i % 26 for i in range(BLOCK_BYTES))
    for _ in range(total // BLOCK_BYTES):
        yield block


def blocks_of(attack):
    if isinstance(attack, (bytes, bytearray)):
        return [bytes(attack[i:i + BLOCK_BYTES]) for i in range(0, len(attack), BLOCK_BYTES)]
    return attack


class StormCaller:
    def __init__(self, port, receive_buffer_bytes=None, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if receive_buffer_bytes:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer_bytes)
            try:
                sock.connect(("127.0.0.1", port))
                break
            except OSError:
                sock.close()
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.02)
        sock.setblocking(False)
        self.sock = sock
        self.received = bytearray()
        self.gone = False

    def _read_some(self, seconds):
        ready, _, _ = select.select([self.sock], [], [], seconds)
        if not ready:
            return True
        try:
            data = self.sock.recv(1 << 20)
        except BlockingIOError:
            return True
        except OSError:
            return False
        # Only the tail is kept: a storm's replies run to gigabytes.
        self.received = (self.received + data)[-65536:]
        return bool(data)

    def read_until(self, needle, timeout=20):
        deadline = time.monotonic() + timeout
        while needle not in self.received:
            if time.monotonic() >= deadline:
                raise AssertionError("%r not received; got %r" % (needle, bytes(self.received[-200:])))
            if not self._read_some(0.1):
                raise AssertionError("line closed before %r" % needle)

    def send_unread(self, blocks, stall_seconds=1.0, seconds=None):
        sent = 0
        deadline = None if seconds is None else time.monotonic() + seconds
        for block in blocks_of(blocks):
            view = memoryview(block)
            while view:
                if deadline is not None and time.monotonic() >= deadline:
                    return sent
                _, writable, _ = select.select([], [self.sock], [], stall_seconds)
                if not writable:
                    return sent
                try:
                    n = self.sock.send(view)
                except BlockingIOError:
                    continue
                except OSError:
                    return sent
                sent += n
                view = view[n:]
        return sent

    def send_reading(self, blocks, seconds=None):
        sent = 0
        deadline = None if seconds is None else time.monotonic() + seconds
        for block in blocks_of(blocks):
            view = memoryview(block)
            while view:
                if deadline is not None and time.monotonic() >= deadline:
                    return sent
                readable, writable, _ = select.select([self.sock], [self.sock], [], 5)
                if readable and not self._read_some(0):
                    return sent
                if writable:
                    try:
                        n = self.sock.send(view)
                    except BlockingIOError:
                        continue
                    except OSError:
                        return sent
                    sent += n
                    view = view[n:]
        return sent

    def send(self, data):
        self.sock.setblocking(True)
        try:
            self.sock.sendall(data)
        finally:
            self.sock.setblocking(False)

    def hang_up(self):
        if not self.gone:
            self.gone = True
            self.sock.close()

    close = hang_up


def _status_field(pid, name):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def peak_rss_kb(pid):
    return _status_field(pid, "VmHWM")


def read_bytes_of(pid):
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def has_ended(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def settle(pid, quiet_seconds=0.3, timeout=30):
    """Waits until the process has read nothing more for quiet_seconds (or
    has ended): (its bytes read, its peak RSS in KB) as last seen."""
    deadline = time.monotonic() + timeout
    last, quiet_since = read_bytes_of(pid), time.monotonic()
    peak_kb = peak_rss_kb(pid)
    while time.monotonic() < deadline:
        time.sleep(0.05)
        try:
            now = read_bytes_of(pid)
            peak_kb = max(peak_kb, peak_rss_kb(pid))
        except OSError:
            break
        if has_ended(pid):
            break
        if now != last:
            last, quiet_since = now, time.monotonic()
        elif time.monotonic() - quiet_since >= quiet_seconds:
            break
    return last, peak_kb


def reap(process, timeout=20):
    """Waits for a subprocess.Popen with wait4: (exit code, peak RSS in KB,
    CPU seconds). The peak is VmHWM sampled until the end (wait4's
    ru_maxrss would count the forking Python's pages too); None on a
    timeout."""
    deadline = time.monotonic() + timeout
    peak_kb = 0
    while True:
        try:
            peak_kb = max(peak_kb, peak_rss_kb(process.pid))
        except OSError:
            pass
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            code = os.waitstatus_to_exitcode(status)
            process.returncode = code
            return code, peak_kb, usage.ru_utime + usage.ru_stime
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.002)
