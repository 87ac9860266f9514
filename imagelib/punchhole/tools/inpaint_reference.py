#!/usr/bin/python3
"""Reference repair for the punch-hole tests: OpenCV's inpainting of a gray
page (PGM) under a mask (PGM, non-zero = fill), written as PGM."""
import sys

import cv2


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: inpaint_reference.py IN.pgm MASK.pgm OUT.pgm\n")
        return 2
    page = cv2.imread(sys.argv[1], cv2.IMREAD_GRAYSCALE)
    mask = cv2.imread(sys.argv[2], cv2.IMREAD_GRAYSCALE)
    if page is None or mask is None or page.shape != mask.shape:
        sys.stderr.write("cannot read the page or the mask\n")
        return 1
    cv2.setNumThreads(1)
    out = cv2.inpaint(page, (mask > 0).astype('uint8') * 255, 3, cv2.INPAINT_TELEA)
    return 0 if cv2.imwrite(sys.argv[3], out) else 1


if __name__ == "__main__":
    sys.exit(main())
