#!/usr/bin/python3
"""Shape templates of the orientation detector's glyph shape analysis.

Glyphs are drawn by Pillow from Debian's fonts; the records are computed by
qv-pmtool shape-templates with the library's own tracing, descriptor,
alignment and check functions, so the table and the analysis cannot drift.

Two stages:
  select PMTOOL OUT.txt    slow, run by hand: accepts samples in rank order
                           while every variant, also turned, is recognised at
                           its true turn or not at all, and no earlier
                           template's variant nor any distractor (frequent
                           characters of all five scripts) is taken at a
                           wrong turn; writes AOShapeSelection.txt
  build PMTOOL SEL.txt OUT.inc
                           fast: recomputes the selected templates and writes
                           AOShapeTemplates.inc

Candidates in rank order: group 0 the characters with a kTGH index up to 3500
by the sum of their kHanyuPinlu counts (Unihan, unicode-data); group 1
hiragana, katakana, half-width katakana; group 2 the compatibility jamo and the
KS X 1001 syllables; group 3 A-Z, a-z; group 4 the digits 2-5. Each sample is
drawn at 24, 36 and 48 pixels, turned -2, 0 and +2 degrees; qv-pmtool
thresholds each at 96, 128 and 176 (the reference: 48 px, upright, 128).
"""
import bz2
import hashlib
import subprocess
import sys

import numpy
import PIL
from PIL import Image, ImageDraw, ImageFont, features

NOTO_SANS = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
NOTO_SANS_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"
NOTO_SERIF = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"
LIB = "/usr/share/fonts/truetype/liberation/"

# label: (file, face name for collections)
FONTS = {
    "NotoSansSC": (NOTO_SANS, "Noto Sans CJK SC"),
    "NotoSansSCBold": (NOTO_SANS_BOLD, "Noto Sans CJK SC"),
    "NotoSerifSC": (NOTO_SERIF, "Noto Serif CJK SC"),
    "NotoSansJP": (NOTO_SANS, "Noto Sans CJK JP"),
    "IPAGothic": ("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", None),
    "IPAMincho": ("/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf", None),
    "NotoSansKR": (NOTO_SANS, "Noto Sans CJK KR"),
    "NanumGothic": ("/usr/share/fonts/truetype/nanum/NanumGothic.ttf", None),
    "NanumMyeongjo": ("/usr/share/fonts/truetype/nanum/NanumMyeongjo.ttf", None),
    "LiberSans": (LIB + "LiberationSans-Regular.ttf", None),
    "LiberSansBold": (LIB + "LiberationSans-Bold.ttf", None),
    "LiberSerif": (LIB + "LiberationSerif-Regular.ttf", None),
}
GROUP_FONTS = [
    ["NotoSansSC", "NotoSansSCBold", "NotoSerifSC"],
    ["NotoSansJP", "IPAGothic", "IPAMincho"],
    ["NotoSansKR", "NanumGothic", "NanumMyeongjo"],
    ["LiberSans", "LiberSansBold", "LiberSerif"],
    ["LiberSans", "LiberSerif", "NotoSansSC"],
]
COUNTS = [261, 114, 153, 181, 21]
SIZES = [24, 36, 48]
TURNS = [-2, 0, 2]
CELL = 80


def face_index(path, name):
    if name is None:
        return 0
    for i in range(16):
        try:
            if ImageFont.truetype(path, 12, index=i).getname()[0] == name:
                return i
        except OSError:
            break
    raise SystemExit(f"no face {name} in {path}")


_faces = {}


def font(label, size):
    key = (label, size)
    if key not in _faces:
        path, name = FONTS[label]
        _faces[key] = ImageFont.truetype(path, size, index=face_index(path, name))
    return _faces[key]


def cells(label, ch):
    """Nine coverage cells: sizes x turns, ink 255 on 0."""
    out = []
    for size in SIZES:
        img = Image.new("L", (CELL, CELL), 0)
        ImageDraw.Draw(img).text((CELL // 2, CELL // 2), ch, font=font(label, size), fill=255, anchor="mm")
        for turn in TURNS:
            # Pillow turns anticlockwise for positive angles.
            out.append(img if turn == 0 else img.rotate(turn, resample=Image.BILINEAR))
    return b"".join(numpy.asarray(c, dtype=numpy.uint8).tobytes() for c in out)


def unihan(name, field):
    with bz2.open(f"/usr/share/unicode/Unihan_{name}.txt.bz2", "rt", encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3 and parts[1] == field:
                yield int(parts[0][2:], 16), parts[2]


def candidates(group):
    if group == 0:
        tgh = {}
        for cp, v in unihan("OtherMappings", "kTGH"):
            index = min(int(x.split(":")[1]) for x in v.split())
            if index <= 3500:
                tgh[cp] = index
        counts = {cp: 0 for cp in tgh}
        for cp, v in unihan("Readings", "kHanyuPinlu"):
            if cp in counts:
                counts[cp] = sum(int(x[x.index("(") + 1:-1]) for x in v.split())
        return sorted(tgh, key=lambda cp: (-counts[cp], tgh[cp], cp))
    if group == 1:
        return list(range(0x3041, 0x3097)) + list(range(0x30A1, 0x30FB)) + list(range(0xFF66, 0xFF9E))
    if group == 2:
        syllables = [cp for cp in range(0xAC00, 0xD7A4) if len(chr(cp).encode("euc_kr", "ignore")) == 2]
        return list(range(0x3131, 0x318F)) + syllables
    if group == 3:
        return list(range(ord("A"), ord("Z") + 1)) + list(range(ord("a"), ord("z") + 1))
    return [ord(c) for c in "2345"]


class Tool:
    def __init__(self, pmtool, stage):
        self.p = subprocess.Popen([pmtool, "shape-templates", stage], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=False)

    def ask(self, group, cp, label, tag="S"):
        self.p.stdin.write(f"{tag} {group} {cp} {label} {CELL} {CELL}\n".encode() + cells(label, chr(cp)))
        self.p.stdin.flush()
        return self.p.stdout.readline().decode().rstrip("\n")

    def close(self):
        self.p.stdin.close()
        if self.p.wait() != 0:
            raise SystemExit("qv-pmtool failed")


def distractors(group):
    """Text that no template may take at a wrong turn: the frequent characters
    of every script, drawn in the group's first font."""
    c = candidates(group)
    if group == 0:
        return c[:400]
    if group == 2:
        return c[:94] + c[94::8]
    if group == 4:
        return [ord(d) for d in "0123456789"]
    return c


def select(pmtool, out_path):
    tool = Tool(pmtool, "select")
    for group in range(5):
        for cp in distractors(group):
            tool.ask(group, cp, GROUP_FONTS[group][0], "D")
    chosen = []
    for group in range(5):
        taken = 0
        for cp in candidates(group):
            if taken >= COUNTS[group]:
                break
            for label in GROUP_FONTS[group]:
                if taken >= COUNTS[group]:
                    break
                reply = tool.ask(group, cp, label)
                if reply == "A":
                    chosen.append((group, cp, label))
                    taken += 1
        print(f"group {group}: {taken} templates", file=sys.stderr)
    tool.close()
    with open(out_path, "w") as f:
        f.write("# Generated by make_shape_templates.py select: group, code point, font label.\n")
        for group, cp, label in chosen:
            f.write(f"{group} {cp:04X} {label}\n")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def build(pmtool, selection, out_path):
    rows = []
    with open(selection) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            g, cp, label = line.split()
            rows.append((int(g), int(cp, 16), label))
    tool = Tool(pmtool, "build")
    lists = {}
    for group, cp, label in rows:
        reply = tool.ask(group, cp, label)
        tag, g, holes, record = reply.split(" ", 3)
        if tag != "T":
            raise SystemExit(f"{label} U+{cp:04X}: {record}")
        lists.setdefault((group, min(int(holes), 11)), []).append(record)
    tool.close()
    files = sorted({FONTS[label][0] for _, _, label in rows})
    out = ["// Generated by imagelib/orientation/tools/make_shape_templates.py; do not edit."]
    out.append(f"// Pillow {PIL.__version__}, FreeType {features.version('freetype2')}, numpy {numpy.__version__}")
    out += [f"// {p.rsplit('/', 1)[1]} sha256 {sha256(p)}" for p in files]
    out.append("// Label, CodePoint, HoleCount, Descriptor, DescriptorNorm, ResidualLimit, DistanceLimit,")
    out.append("// AspectMin, AspectMax, Signature, PolarProfile, PolarLimit, StartSide")
    for (group, holes), records in sorted(lists.items()):
        out.append(f"const AOShapeTemplate kShapeG{group}H{holes}[{len(records)}] = {{")
        out += [f"  {r}," for r in records]
        out.append("};")
    out.append("struct AOShapeListEntry {")
    out.append("  int32_t group, holes;")
    out.append("  const AOShapeTemplate *templates;")
    out.append("  int32_t count;")
    out.append("};")
    out.append(f"const AOShapeListEntry kAOShapeLists[{len(lists)}] = {{")
    for (group, holes), records in sorted(lists.items()):
        out.append(f"  {{{group}, {holes}, kShapeG{group}H{holes}, {len(records)}}},")
    out.append("};")
    with open(out_path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "select":
        select(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "build":
        build(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
