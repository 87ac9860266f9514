"""A small client of the SANE network protocol (version 3), as a front-end behind the
net backend speaks it to saned: open a device, set options by name, start frames, read
a frame's data to its end and ask for its parameters whenever the test wants."""
import socket
import struct

INIT, GET_DEVICES, OPEN, CLOSE, GET_OPTION_DESCRIPTORS, CONTROL_OPTION, GET_PARAMETERS, START, CANCEL = range(9)
EXIT = 10
VERSION = (1 << 24) | 3  # SANE 1.0, protocol version 3
TYPE_BOOL, TYPE_INT, TYPE_FIXED, TYPE_STRING, TYPE_BUTTON, TYPE_GROUP = range(6)
CONSTRAINT_RANGE, CONSTRAINT_WORD_LIST, CONSTRAINT_STRING_LIST = 1, 2, 3
SET_VALUE = 1
STATUS_GOOD = 0
END_OF_DATA = 0xFFFFFFFF


def word(value):
    return struct.pack(">i", value)


def string(text):
    data = text.encode() + b"\0"
    return word(len(data)) + data


class Stream:
    """Reads words, strings and arrays from a socket, with a time limit on every wait."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise EOFError("saned closed the connection")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def word(self):
        return struct.unpack(">i", self.read(4))[0]

    def string(self):
        n = self.word()
        return self.read(n)[:-1].decode(errors="replace") if n > 0 else None


class Parameters:
    FIELDS = ("format", "last_frame", "bytes_per_line", "pixels_per_line", "lines", "depth")

    def __init__(self, values):
        for k, v in zip(self.FIELDS, values):
            setattr(self, k, v)

    def __eq__(self, other):
        return all(getattr(self, k) == getattr(other, k) for k in self.FIELDS)

    def __repr__(self):
        return "%dx%d (%d bytes a line, depth %d)" % (self.pixels_per_line, self.lines, self.bytes_per_line, self.depth)


class Client:
    def __init__(self, port, timeout):
        self.timeout = timeout
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.s = Stream(self.sock)
        self.sock.sendall(word(INIT) + word(VERSION) + string("tester"))
        status, _version = self.s.word(), self.s.word()
        if status != STATUS_GOOD:
            raise RuntimeError("init: status %d" % status)
        self.handle = None
        self.options = {}  # name -> (index, type, size)

    def open(self, name):
        self.sock.sendall(word(OPEN) + string(name))
        status, handle, resource = self.s.word(), self.s.word(), self.s.string()
        if status != STATUS_GOOD or resource:
            raise RuntimeError("open %s: status %d %s" % (name, status, resource or ""))
        self.handle = handle
        self._descriptors()

    def _descriptors(self):
        self.sock.sendall(word(GET_OPTION_DESCRIPTORS) + word(self.handle))
        for index in range(self.s.word()):
            if self.s.word():  # a null descriptor
                continue
            name, _title, _desc = self.s.string(), self.s.string(), self.s.string()
            kind, _unit, size, _cap, constraint = (self.s.word() for _ in range(5))
            if constraint == CONSTRAINT_STRING_LIST:
                for _ in range(self.s.word()):
                    self.s.string()
            elif constraint == CONSTRAINT_WORD_LIST:
                for _ in range(self.s.word()):
                    self.s.word()
            elif constraint == CONSTRAINT_RANGE and not self.s.word():
                self.s.read(12)
            if name:
                self.options[name] = (index, kind, size)

    def set(self, name, value):
        """Sets an option by name: a string, an integer, or a float for fixed-point."""
        index, kind, size = self.options[name]
        if kind == TYPE_STRING:
            data = value.encode() + b"\0"
            data += b"\0" * max(0, size - len(data))
            payload = word(len(data)) + data
            size = len(data)
        else:
            raw = int(round(value * 65536)) if kind == TYPE_FIXED else int(value)
            payload = word(1) + word(raw)
            size = 4
        self.sock.sendall(word(CONTROL_OPTION) + word(self.handle) + word(index) + word(SET_VALUE) + word(kind) +
                          word(size) + payload)
        status, _info, _kind, _size = (self.s.word() for _ in range(4))
        n = self.s.word()
        self.s.read(n if kind == TYPE_STRING else 4 * n)
        self.s.string()
        if status != STATUS_GOOD:
            raise RuntimeError("option %s = %r: status %d" % (name, value, status))

    def parameters(self):
        self.sock.sendall(word(GET_PARAMETERS) + word(self.handle))
        status = self.s.word()
        values = [self.s.word() for _ in Parameters.FIELDS]
        if status != STATUS_GOOD:
            raise RuntimeError("get_parameters: status %d" % status)
        return Parameters(values)

    def start(self):
        """Starts a frame; returns its status and, when it started, the frame's data
        connection (saned waits for it before it answers anything else)."""
        self.sock.sendall(word(START) + word(self.handle))
        status, port, _order, _resource = self.s.word(), self.s.word(), self.s.word(), self.s.string()
        if status != STATUS_GOOD:
            return status, None
        return status, socket.create_connection(("127.0.0.1", port), timeout=self.timeout)

    @staticmethod
    def read_frame(data):
        """The frame's bytes, read to its end, and the status saned ended it with."""
        try:
            s = Stream(data)
            out = bytearray()
            while True:
                n = struct.unpack(">I", s.read(4))[0]
                if n == END_OF_DATA:
                    return bytes(out), s.read(1)[0]
                out += s.read(n)
        finally:
            data.close()

    def cancel(self):
        self.sock.sendall(word(CANCEL) + word(self.handle))
        self.s.word()

    def close(self):
        if self.handle is not None:
            self.sock.sendall(word(CLOSE) + word(self.handle))
            self.s.word()
        self.sock.sendall(word(EXIT))
        self.sock.close()
