#!/usr/bin/python3
"""Renders upright text pages for the orientation tests and benchmark: English
text from Debian's licence texts (base-files), drawn by Pillow with Debian's
fonts. Deterministic: the same arguments give the same pages.

CJK pages hold pseudo-text: Chinese characters ranked by their kHanyuPinlu
counts, kana with the kJoyoKanji characters, KS X 1001 Hangul syllables
(Unihan of unicode-data), drawn with fonts the shape templates were not made from.

Usage: make_text_pages.py OUTDIR PAGE...   PAGE = name:font:pt:dpi:kind[:columns[:size]]
  font: sans, serif, dejavu, dejavuserif, nimbus; zh, ja, ko (CJK); kind: bw, gray, rgb
size: small (3 x 4 inches, the default, to keep tests fast) or a4; bilevel sizes
are rounded down to multiples of 8.
"""
import bz2
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFont

FONTS = {
    "sans": "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "serif": "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
    "dejavu": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "dejavuserif": "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
    "nimbus": "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf",
    "zh": ("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0),
    "ja": ("/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc", "Noto Serif CJK JP"),
    "ko": "/usr/share/fonts/truetype/unfonts-core/UnDotum.ttf",
}
TEXTS = ["/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
         "/usr/share/common-licenses/MPL-2.0"]


def words(index):
    with open(TEXTS[index % len(TEXTS)], encoding="utf-8") as f:
        text = f.read().split()
    start = (index * 997) % max(1, len(text) - 3000)
    return text[start:]


def unihan(name, field):
    with bz2.open(f"/usr/share/unicode/Unihan_{name}.txt.bz2", "rt", encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3 and parts[1] == field:
                yield chr(int(parts[0][2:], 16)), parts[2]


def cjk_words(lang, index):
    """Pseudo-text: runs of 2 to 6 characters; each run is a word."""
    if lang == "zh":
        counts = {ch: sum(int(x[x.index("(") + 1:-1]) for x in v.split())
                  for ch, v in unihan("Readings", "kHanyuPinlu")}
        pool = sorted(counts, key=lambda ch: (-counts[ch], ch))[:1500]
    elif lang == "ja":
        kanji = sorted(ch for ch, _ in unihan("OtherMappings", "kJoyoKanji"))
        kana = [chr(c) for c in range(0x3041, 0x3094)] + [chr(c) for c in range(0x30A1, 0x30F7)]
        pool = kana * 3 + kanji
    else:
        pool = [chr(c) for c in range(0xAC00, 0xD7A4) if len(chr(c).encode("euc_kr", "ignore")) == 2]
    rng = random.Random(1000 + index)
    return ["".join(rng.choice(pool) for _ in range(rng.randint(2, 6))) for _ in range(20000)]


def face_of(font, size):
    spec = FONTS[font]
    if isinstance(spec, str):
        return ImageFont.truetype(spec, size)
    path, which = spec
    if isinstance(which, int):
        return ImageFont.truetype(path, size, index=which)
    for i in range(16):
        face = ImageFont.truetype(path, size, index=i)
        if face.getname()[0] == which:
            return face
    raise SystemExit(f"no face {which} in {path}")


def render(name, font, pt, dpi, kind, columns, size, index, outdir):
    w_in, h_in = (8.27, 11.69) if size == "a4" else (3.0, 4.0)
    width, height = int(w_in * dpi), int(h_in * dpi)
    if kind == "bw":
        width -= width % 8
        height -= height % 8
    img = Image.new("L", (width, height), 255)
    draw = ImageDraw.Draw(img)
    face = face_of(font, round(pt * dpi / 72))
    cjk = font in ("zh", "ja", "ko")
    sep = " " if font == "ko" or not cjk else ""
    margin = dpi // 2
    gap = dpi // 4
    colw = (width - 2 * margin - (columns - 1) * gap) // columns
    line_h = round(pt * dpi / 72 * 1.4)
    ws = iter(cjk_words(font, index) if cjk else words(index))
    for col in range(columns):
        x0 = margin + col * (colw + gap)
        y = margin
        while y + line_h < height - margin:
            line = ""
            for word in ws:
                trial = (line + sep + word).strip()
                if draw.textlength(trial, font=face) > colw:
                    draw.text((x0, y), line, font=face, fill=0)
                    line = word
                    break
                line = trial
            else:
                draw.text((x0, y), line, font=face, fill=0)
                break
            y += line_h
    if kind == "bw":
        out = img.point(lambda v: 0 if v < 128 else 255).convert("1")
        out.save(os.path.join(outdir, name + ".pbm"))
    elif kind == "gray":
        img.save(os.path.join(outdir, name + ".pgm"))
    else:
        rgb = Image.merge("RGB", (img, img.point(lambda v: min(255, v + 10)), img.point(lambda v: v * 9 // 10)))
        rgb.save(os.path.join(outdir, name + ".ppm"))


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for i, page in enumerate(sys.argv[2:]):
        parts = page.split(":")
        name, font, pt, dpi, kind = parts[:5]
        columns = int(parts[5]) if len(parts) > 5 else 1
        size = parts[6] if len(parts) > 6 else "small"
        render(name, font, float(pt), int(dpi), kind, columns, size, i, outdir)


if __name__ == "__main__":
    main()
