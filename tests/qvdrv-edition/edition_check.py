#!/usr/bin/python3
"""The driver's image-library edition through its exported names, checked with
outside tools: decoding against djpeg, encoding with jpeginfo and ImageMagick,
the edge cases, the binding of the driver's own calls, and libjpeg loaded only
from the driver's own folder.
Usage: edition_check.py CLIENT DRIVER LIBRARY"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

CLIENT, DRIVER, LIBRARY = sys.argv[1:4]
NAMES = ["InitializeLib", "InitializeLibEx", "InitializeLibEx2", "TerminateLib", "SetDebugMode",
         "IdentifyProductSetting", "GetPixmendVersion", "SetPixmendINIPath", "FreeMemory", "JpegDecoder",
         "JpegDecoderEXIF", "JpegEncoder", "JpegEncoderEXIF", "JpegCrop", "JpegCropEx", "JpegCropCont",
         "JpegCropContEx"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def pnm(width, height, channels, seed):
    rnd = random.Random(seed)
    px = bytearray()
    for y in range(height):
        for x in range(width):
            for c in range(channels):
                v = (x * (3 + c) + y * (5 - c)) % 256 if (x // 24 + y // 24) % 2 else 40 + 60 * c
                px.append(max(0, min(255, v + rnd.randint(-6, 6))))
    return b"P%d\n%d %d\n255\n" % (5 if channels == 1 else 6, width, height) + bytes(px)


def read_pnm(data):
    parts = data.split(maxsplit=4)
    return (int(parts[1]), int(parts[2]), parts[0]), parts[4]


def worst(a, b):
    return max((abs(x - y) for x, y in zip(a, b)), default=0) if len(a) == len(b) else 999


tmp = tempfile.mkdtemp(prefix="qvdrv-edition-")
try:
    # The exported names, and no PLT entry for them: the driver's own calls
    # stay in the driver.
    dyn = run(["nm", "-D", "--defined-only", DRIVER]).stdout.decode()
    for n in NAMES:
        check((" T %s\n" % n) in dyn, "nm -D lists " + n)
    relocs = run(["readelf", "-rW", DRIVER]).stdout.decode().split("\n")
    bound = [line for line in relocs if line.split()[-1:] and line.split()[-3:-2] and
             any(line.split()[-3] == n or line.split()[-3].startswith(n + "@") for n in NAMES)]
    check(not bound, "no relocation binds an edition name: %s" % bound)

    # A driver copy without the libjpeg link beside it uses its own codec.
    alone = os.path.join(tmp, "alone")
    os.mkdir(alone, 0o700)
    alone_driver = os.path.join(alone, os.path.basename(DRIVER))
    shutil.copy(DRIVER, alone_driver)
    open(os.path.join(tmp, "libjpeg-turbo.so"), "w").close()  # never looked for in the working folder

    cases = [("420", 3, ["-sample", "2x2"]), ("422", 3, ["-sample", "2x1"]), ("444", 3, ["-sample", "1x1"]),
             ("gray", 1, ["-grayscale"]), ("rst", 3, ["-sample", "2x2", "-restart", "1"])]
    for name, channels, opts in cases:
        src = os.path.join(tmp, name + ".pnm")
        with open(src, "wb") as f:
            f.write(pnm(203, 157, channels, len(name)))
        jpg = os.path.join(tmp, name + ".jpg")
        check(run(["cjpeg", "-quality", "85"] + opts + ["-outfile", jpg, src]).returncode == 0, "cjpeg " + name)
        ref = run(["djpeg", "-pnm", jpg]).stdout
        for strip in ("0", "16", "48"):
            out = os.path.join(tmp, "%s-%s.pnm" % (name, strip))
            r = run([CLIENT, DRIVER, "decode", jpg, out, strip], cwd=tmp)
            check(r.returncode == 0 and b"libjpeg mapped: 1" in r.stderr, "decode %s/%s: %s" % (name, strip, r.stderr))
            check(os.path.exists(out) and open(out, "rb").read() == ref, "libjpeg decode %s/%s equals djpeg" % (name, strip))
        out = os.path.join(tmp, name + "-own.pnm")
        r = run([CLIENT, alone_driver, "decode", jpg, out], cwd=tmp)
        check(r.returncode == 0 and b"libjpeg mapped: 0" in r.stderr, "own decode %s: %s" % (name, r.stderr))
        if os.path.exists(out):
            (geom, px) = read_pnm(open(out, "rb").read())
            (rgeom, rpx) = read_pnm(run(["djpeg", "-dct", "fast", "-nosmooth", "-pnm", jpg]).stdout)
            check(geom == rgeom and worst(px, rpx) <= 2, "own decode %s within 2 of djpeg: %d" % (name, worst(px, rpx)))

    # Encoding: the quality byte's sampling bits, read back by ImageMagick.
    for byte, channels, want in [(0x0A, 3, "2x1,1x1,1x1"), (0x1A, 3, "1x1,1x1,1x1"), (0x2A, 3, "1x2,1x1,1x1"),
                                 (0x3A, 3, "2x2,1x1,1x1"), (0x1A, 1, "1x1")]:
        src = os.path.join(tmp, "enc%d.pnm" % channels)
        with open(src, "wb") as f:
            f.write(pnm(190, 131, channels, channels))
        for driver in (DRIVER, alone_driver):
            out = os.path.join(tmp, "enc-%x-%d.jpg" % (byte, channels))
            r = run([CLIENT, driver, "encode", src, out, hex(byte)], cwd=tmp)
            check(r.returncode == 0, "encode %x/%d: %s" % (byte, channels, r.stderr))
            info = run(["jpeginfo", "-c", out])
            check(info.returncode == 0 and info.stdout.strip().endswith(b"OK"), "jpeginfo -c %s: %s" % (out, info.stdout))
            fmt = run(["identify", "-format", "%[jpeg:sampling-factor]", out]).stdout.decode().strip()
            check(fmt == want, "sampling of %x/%d: %s, want %s" % (byte, channels, fmt, want))

    r = run([CLIENT, DRIVER, "edges", os.path.join(tmp, "420.jpg")], cwd=tmp)
    check(r.returncode == 0, "edge cases: %s" % r.stderr)

    logs = [os.path.join(tmp, d) for d in ("driverlog", "librarylog")]
    for d in logs:
        os.mkdir(d, 0o700)
    r = run([CLIENT, DRIVER, "global", LIBRARY, os.path.join(tmp, "420.jpg")] + logs, cwd=tmp)
    check(r.returncode == 0, "driver beside a global image library: %s" % r.stderr)
finally:
    shutil.rmtree(tmp)

print("%d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
sys.exit(1 if failures else 0)
