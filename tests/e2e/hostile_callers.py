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
    StormCaller(port, receive_buffer_bytes)  faults_support's RawCaller
                            that keeps only the tail of what it receives
    caller.send_unread(blocks, stall_seconds)
        sends without reading until every block is sent, the socket has
        taken nothing for stall_seconds, or seconds (if given) have passed;
        the bytes sent
    caller.send_reading(blocks, seconds=None)
        the same, reading what comes back meanwhile
    caller.read_until(needle, timeout), caller.send(data), caller.hang_up()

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
import time
import zlib

from faults_support import RawCaller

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


class StormCaller(RawCaller):
    """A raw caller that keeps only the tail of what it receives (a storm's
    replies run to gigabytes) and can send without reading."""

    TAIL_BYTES = 65536

    def _read(self, limit, seconds):
        data = super()._read(limit, seconds)
        self.received = self.received[-self.TAIL_BYTES:]
        return data

    def _send(self, blocks, reading, stall_seconds, seconds):
        sent = 0
        deadline = None if seconds is None else time.monotonic() + seconds
        for block in blocks_of(blocks):
            view = memoryview(block)
            while view:
                if deadline is not None and time.monotonic() >= deadline:
                    return sent
                watched = [self.sock] if reading else []
                readable, writable, _ = select.select(watched, [self.sock], [], stall_seconds)
                if readable and self._read(1 << 20, 0) is None:
                    return sent
                if not writable:
                    if readable:
                        continue
                    return sent  # nothing moved for stall_seconds
                try:
                    n = self.sock.send(view)
                except BlockingIOError:
                    continue
                except OSError:
                    return sent
                sent += n
                view = view[n:]
        return sent

    def send_unread(self, blocks, stall_seconds=1.0, seconds=None):
        return self._send(blocks, False, stall_seconds, seconds)

    def send_reading(self, blocks, seconds=None):
        return self._send(blocks, True, 5, seconds)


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
