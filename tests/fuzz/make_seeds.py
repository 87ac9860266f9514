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


# --- printer filter (filter/raster_fuzz.cpp) ----------------------------------

# Offsets of the page header fields used here (cups_page_header2_t, 1796 bytes).
HEADER_SIZE = 1796
FIELDS = {
    "Collate": 264, "Duplex": 272, "HWResolution": 276, "ImagingBoundingBox": 284,
    "Margins": 312, "NumCopies": 340, "PageSize": 352, "Tumble": 368, "cupsWidth": 372,
    "cupsHeight": 376, "cupsBitsPerColor": 384, "cupsBitsPerPixel": 388,
    "cupsBytesPerLine": 392, "cupsColorSpace": 400, "cupsNumColors": 420, "cupsInteger": 452,
}
CSPACE_W, CSPACE_RGB, CSPACE_K = 0, 1, 3


def page_header(width, height, dpi=100, bpp=8, space=CSPACE_W, duplex=0, copies=1, collate=0,
                integers=None, page_size=None):
    h = bytearray(HEADER_SIZE)

    def put(name, *values, index=0):
        struct.pack_into("<%dI" % len(values), h, FIELDS[name] + 4 * index, *values)

    size = page_size or (width * 72 // dpi + 1, height * 72 // dpi + 1)
    put("HWResolution", dpi, dpi)
    put("ImagingBoundingBox", 0, 0, size[0], size[1])
    put("PageSize", *size)
    put("cupsWidth", width)
    put("cupsHeight", height)
    put("cupsBitsPerColor", 8 if bpp >= 8 else bpp)
    put("cupsBitsPerPixel", bpp)
    put("cupsBytesPerLine", (width * bpp + 7) // 8)
    put("cupsColorSpace", space)
    put("cupsNumColors", 3 if bpp == 24 else 1)
    put("Duplex", duplex)
    put("NumCopies", copies)
    put("Collate", collate)
    for i, v in (integers or {}).items():
        put("cupsInteger", v, index=i)
    return bytes(h)


def ramp(width, height, bpp):
    row_bytes = (width * bpp + 7) // 8
    return bytes(((x * 5 + y * 3) & 0xFF) if (y // 16) % 2 else 0xFF
                 for y in range(height) for x in range(row_bytes))


# Sync words as little-endian numbers: the header words that follow are too.
SYNC_V3 = struct.pack("<I", 0x52615333)
SYNC_V2 = struct.pack("<I", 0x52615332)


def raster(pages, sync=SYNC_V3):
    """Uncompressed raster (version 3, little-endian): header, rows."""
    out = sync
    for header, pixels in pages:
        out += header + pixels
    return out


def compressed_rows(width, height, bpp, pixels):
    """Version 2 row coding: a line-repeat byte, then runs of one pixel each."""
    size = bpp // 8
    out = b""
    row_bytes = width * size
    for y in range(height):
        row = pixels[y * row_bytes:(y + 1) * row_bytes]
        out += b"\x00"
        x = 0
        while x < width:
            pixel = row[x * size:(x + 1) * size]
            run = 1
            while x + run < width and run < 128 and row[(x + run) * size:(x + run + 1) * size] == pixel:
                run += 1
            out += bytes([run - 1]) + pixel
            x += run
    return out


def job(features, options, data):
    return struct.pack("<HB", features, options) + data


def gray_page(width=120, height=100, **kw):
    return page_header(width, height, **kw), ramp(width, height, kw.get("bpp", 8))


def raster_seeds():
    folder = "filter/fuzz/raster"
    write(folder, "gray-page", job(0, 0, raster([gray_page()])))
    write(folder, "duplex-collated-copies",
          job(0, 1, raster([gray_page(duplex=1, copies=2, collate=1) for _ in range(3)])))
    write(folder, "rgb-page", job(0, 0, raster([gray_page(bpp=24, space=CSPACE_RGB)])))
    write(folder, "ink-page", job(0, 0, raster([gray_page(space=CSPACE_K)])))
    write(folder, "red-plane", job(1 << 4, 0, raster([gray_page(bpp=24, space=CSPACE_RGB, integers={4: 1})])))
    write(folder, "border-and-mirror", job(1 << 1, 3, raster([gray_page(integers={10: 1, 2: 1, 1: 1})])))
    write(folder, "a3-sizes", job(1 << 7, 0, raster([gray_page(), gray_page(96, 140, duplex=1)])))
    write(folder, "zero-edge", job(0, 4, raster([gray_page(integers={3: 1})])))
    write(folder, "one-bit", job(0, 0, raster([gray_page(bpp=1)])))
    header, pixels = gray_page()
    write(folder, "truncated", job(0, 0, raster([(header, pixels[:len(pixels) // 2])])))
    header, pixels = gray_page()
    write(folder, "compressed", job(0, 2, SYNC_V2 + header + compressed_rows(120, 100, 8, pixels)))
    write(folder, "not-a-raster", job(0, 0, b"PK\x03\x04"))


# --- backend option calls (sane/options_fuzz.cpp) ------------------------------

OPTION_BIAS = 8
GET, SET, AUTO = 0, 1, 2
NO_VALUE, NO_INFO = 0x40, 0x80


def option_call(option, action, value=b""):
    return bytes([option + OPTION_BIAS, action, len(value)]) + value


def option_table():
    """(number, type, constraint) of each option of the full reference device."""
    rows = []
    with open(os.path.join(ROOT, "sane/testdata/option_table_full.txt")) as f:
        for line in f:
            fields = line.rstrip("\n").split("|")
            rows.append((int(fields[0]), fields[3], fields[6]))
    return rows


def word(v):
    return struct.pack("<i", v)


def settings_of(option, kind, constraint):
    """Values worth setting: each list entry, a range's ends and a step past them."""
    if constraint.startswith("list "):
        return [v.encode() + b"\0" for v in constraint[5:].split(",")]
    if constraint.startswith("range "):
        low, rest = constraint[6:].split("..")
        high, step = rest.split("/")
        low, high, step = int(low), int(high), max(int(step), 1)
        return [word(low), word(high), word(high + step), word(low - step)]
    if kind == "bool":
        return [word(1), word(0), word(2)]
    if kind == "button":
        return [b""]
    return [word(0)]


def option_seeds():
    folder = "sane/fuzz/options"
    table = option_table()
    write(folder, "get-all", b"".join(option_call(n, GET) for n, _, _ in table))
    # The settings of a dozen options a file: each file opens the scanner once.
    per_file = 12
    for first in range(0, len(table), per_file):
        calls = b""
        for n, kind, constraint in table[first:first + per_file]:
            if kind != "group":
                calls += b"".join(option_call(n, SET, v) for v in settings_of(n, kind, constraint))
                calls += option_call(n, GET)
        write(folder, "set-%03d-%03d" % (first, min(first + per_file, len(table)) - 1), calls)
    write(folder, "numbers-outside", b"".join(option_call(n, a) for n in (-8, -1, 135, 200, 247)
                                              for a in (GET, SET, AUTO)))
    write(folder, "actions-outside", b"".join(option_call(n, a, word(1)) for n in (2, 3, 38) for a in (3, 7, 63)))
    write(folder, "no-value-no-info", b"".join(option_call(n, a | NO_VALUE | NO_INFO)
                                               for n in (2, 3, 7, 29) for a in (GET, SET, AUTO)))
    # A whole scan set-up: mode, resolution, source, then the area.
    write(folder, "scan-setup", option_call(2, SET, b"Gray\0") + option_call(3, SET, word(600)) +
          option_call(5, SET, b"ADF Duplex\0") + option_call(9, SET, word(655 * 100)) +
          option_call(10, SET, word(655 * 150)) + option_call(7, SET, word(655 * 120)))


if __name__ == "__main__":
    directlink_seeds()
    raster_seeds()
    option_seeds()
