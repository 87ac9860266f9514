#!/usr/bin/python3
"""A small client of the SANE network protocol: connects to saned, opens each device
name given and prints one line per open, "<name-length> <status>", then closes."""
import os
import socket
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scenarios"))
from sane_net import CLOSE, EXIT, INIT, OPEN, Stream, string, word  # noqa: E402


def main():
    port = int(sys.argv[1])
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    c = Stream(sock)
    sock.sendall(word(INIT) + word(0x01030000) + string("tester"))
    status, _version = c.word(), c.word()
    if status != 0:
        print("init", status)
        return 1
    for name in sys.argv[2:]:
        sock.sendall(word(OPEN) + string(name))
        status, handle, _resource = c.word(), c.word(), c.string()
        print(len(name), status, flush=True)
        if status == 0:
            sock.sendall(word(CLOSE) + word(handle))
            c.word()
    sock.sendall(word(EXIT))
    sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
