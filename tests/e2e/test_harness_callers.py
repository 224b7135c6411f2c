"""The harness's caller helpers against stand-in lines made here: a TCP
listener speaking a little telnet, and a pseudo-terminal behind a symlink."""

import os
import socket
import tempfile
import threading
import time
import tty
import unittest

from harness import (DO, IAC, SB, SE, WILL, WONT, DONT, PtyCaller, TcpCaller, TelnetCaller,
                     free_tcp_port)


class StandInServer:
    """Accepts one connection, sends what it is given, keeps what it gets."""

    def __init__(self, port, greeting):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(1)
        self.got = b""
        self.greeting = greeting
        self.connection = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.connection, _ = self.listener.accept()
        self.connection.sendall(self.greeting)
        self.connection.settimeout(5)
        try:
            while True:
                data = self.connection.recv(4096)
                if not data:
                    return
                self.got += data
        except OSError:
            return

    def wait_got(self, data, timeout=10):
        deadline = time.monotonic() + timeout
        while data not in self.got:
            if time.monotonic() >= deadline:
                raise AssertionError("server never got %r (got %r)" % (data, self.got))
            time.sleep(0.02)

    def hang_up(self):
        self.connection.shutdown(socket.SHUT_RDWR)

    def close(self):
        if self.connection:
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.connection.close()
        self.thread.join(5)
        self.listener.close()


class TelnetCallerTest(unittest.TestCase):
    GREETING = (bytes([IAC, DO, 0, IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 24]) +
                bytes([IAC, SB, 24, 1, IAC, SE]) +
                b"\x1b[1;31mRED\x1b[0m plain \x1b[5;33mBLINK\x1b[0m " + bytes([IAC, IAC]) +
                b" \xfe")

    def test_negotiation_screen_and_sending(self):
        port = free_tcp_port()
        server = StandInServer(port, self.GREETING)
        try:
            with TelnetCaller("127.0.0.1", port) as caller:
                caller.wait_for("RED plain BLINK ")
                self.assertEqual(caller.row(1)[:19], "RED plain BLINK \u00a0 \u25a0")
                self.assertEqual(caller.cell_colours(1, 1).attribute, 0x0C)
                self.assertTrue(caller.cell_colours(1, 11).blink)
                self.assertEqual(caller.cell_colours(1, 11).pc_foreground, 6)
                self.assertIn(b"\xff \xfe", caller.received)
                server.wait_got(bytes([IAC, WILL, 0]))
                for reply in ([IAC, DO, 1], [IAC, DO, 3], [IAC, WONT, 24]):
                    server.wait_got(bytes(reply))
                caller.send(b"a\rb\r\n\xff")
                server.wait_got(b"a\r\x00b\r\n\xff\xff")
                server.hang_up()
                caller.wait_closed()
        finally:
            server.close()

    def test_raw_tcp_keeps_bytes(self):
        port = free_tcp_port()
        server = StandInServer(port, bytes([IAC, DO, 1]) + b"x")
        try:
            with TcpCaller("127.0.0.1", port) as caller:
                caller.wait_until(lambda: caller.received == bytes([IAC, DO, 1]) + b"x")
                caller.send(b"\r\xff")
                server.wait_got(b"\r\xff")
                self.assertNotIn(bytes([IAC, DONT]), server.got)
        finally:
            server.close()


class PtyCallerTest(unittest.TestCase):
    def test_through_a_symlinked_pty(self):
        master, slave = os.openpty()
        tty.setraw(master)
        with tempfile.TemporaryDirectory() as tmp:
            link = os.path.join(tmp, "com1")
            os.symlink(os.ttyname(slave), link)
            with PtyCaller(link, utf8=True) as caller:
                os.write(master, "\x1b[2;3H\x1b[44mhé■\x1b[0m".encode("utf-8"))
                caller.wait_for("hé■")
                self.assertEqual(caller.row(2)[2:5], "hé■")
                self.assertEqual(caller.cell_colours(2, 3).pc_background, 1)
                caller.send_key("Up")
                deadline = time.monotonic() + 10
                got = b""
                while b"\x1b[A" not in got and time.monotonic() < deadline:
                    got += os.read(master, 100)
                self.assertIn(b"\x1b[A", got)
        os.close(slave)
        os.close(master)


if __name__ == "__main__":
    unittest.main()
