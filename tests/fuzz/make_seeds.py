#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets whose inputs are built rather
than collected: the scan-link peer, the printer filter's raster stream and the
backend's option calls. Run from anywhere; the files land beside the targets.
    tests/fuzz/make_seeds.py
"""
import os
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def write(folder, name, data):
    path = os.path.join(ROOT, folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# --- scan-link peer (driver/transport/directlink_fuzz.cpp) -------------------

GREETING = b"3A5C&2ECD&DOUBLE0001"


def reply(seq, length, data=b"", status=0, command=3):
    """A reply header as the endpoint sends it (most significant byte first)."""
    head = struct.pack(">IIIII", command, seq, 1, 1, 0) + struct.pack(">HH", 9, 0)
    head += struct.pack(">IIIII", status, length, 0, 0, 0) + bytes(8)
    assert len(head) == 52
    return head + data


def configuration():
    interface = bytes([9, 4, 0, 0, 3, 0xFF, 0, 0, 0])
    endpoints = bytes([7, 5, 0x81, 2, 0, 2, 0]) + bytes([7, 5, 0x02, 2, 0, 2, 0]) + \
        bytes([7, 5, 0x83, 3, 8, 0, 1])
    total = 9 + len(interface) + len(endpoints)
    head = bytes([9, 2, total & 0xFF, total >> 8, 1, 1, 0, 0x80, 50])
    return head, head + interface + endpoints


def directlink_input(greeting, limit, bulk_words, replies):
    return bytes([len(greeting)]) + greeting + bytes([limit, bulk_words]) + b"".join(replies)


def directlink_session(bulk_words=4, limit=0):
    head, config = configuration()
    device = bytes([18, 1, 0, 2, 0, 0, 0, 64, 0x5C, 0x3A, 0xCD, 0x2E, 0, 1, 1, 2, 3, 1])
    replies = [reply(1, 18, device), reply(2, 9, head), reply(3, len(config), config), reply(4, 12)]
    seq = 5
    total = bulk_words * 4
    piece = limit * 16 if limit else total
    done = 0
    while done < total:
        n = min(piece, total - done)
        replies.append(reply(seq, n, bytes((i * 7) & 0xFF for i in range(n))))
        seq += 1
        done += n
    replies.append(reply(seq, 8))
    return directlink_input(GREETING, limit, bulk_words, replies)


def directlink_seeds():
    folder = "driver/transport/fuzz/directlink"
    write(folder, "session", directlink_session())
    write(folder, "split-reads", directlink_session(bulk_words=12, limit=1))
    write(folder, "busy", directlink_input(b"BUSY", 0, 0, []))
    write(folder, "no-device", directlink_input(b"NODEVICE", 0, 0, []))
    write(folder, "other-serial", directlink_input(b"3a5c&2ecd&OTHER", 0, 0, []))
    write(folder, "hung-up", b"\x00")
    device = bytes(18)
    write(folder, "wrong-sequence", directlink_input(GREETING, 0, 1, [reply(2, 18, device)]))
    write(folder, "long-announced", directlink_input(GREETING, 0, 1, [reply(1, 0xFFFFFFF0, device)]))
    write(folder, "failed-status", directlink_input(GREETING, 0, 1, [reply(1, 18, device, status=0xFFFFFFFF)]))
    write(folder, "short-reply", directlink_input(GREETING, 0, 1, [reply(1, 5, device[:5])]))
    write(folder, "not-a-reply", directlink_input(GREETING, 0, 1, [reply(1, 18, device, command=7)]))


if __name__ == "__main__":
    directlink_seeds()
