#!/usr/bin/python3
"""A small client of the SANE network protocol: connects to saned, opens each device
name given and prints one line per open, "<name-length> <status>", then closes."""
import socket
import struct
import sys

SANE_NET_INIT, SANE_NET_GET_DEVICES, SANE_NET_OPEN, SANE_NET_CLOSE, SANE_NET_EXIT = 0, 1, 2, 3, 10


def word(value):
    return struct.pack(">i", value)


def string(text):
    data = text.encode() + b"\0"
    return word(len(data)) + data


class Connection:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("saned closed the connection")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def word(self):
        return struct.unpack(">i", self.read(4))[0]

    def string(self):
        n = self.word()
        return self.read(n)[:-1].decode(errors="replace") if n > 0 else ""


def main():
    port = int(sys.argv[1])
    c = Connection(port)
    c.send(word(SANE_NET_INIT) + word(0x01030000) + string("tester"))
    status, _version = c.word(), c.word()
    if status != 0:
        print("init", status)
        return 1
    for name in sys.argv[2:]:
        c.send(word(SANE_NET_OPEN) + string(name))
        status, handle, resource = c.word(), c.word(), c.string()
        print(len(name), status, flush=True)
        if status == 0:
            c.send(word(SANE_NET_CLOSE) + word(handle))
            c.word()
    c.send(word(SANE_NET_EXIT))
    c.sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
