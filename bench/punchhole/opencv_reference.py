#!/usr/bin/python3
"""OpenCV's way to the same result, one thread: HoughCircles on a 200-dpi
copy of the gray page, then inpainting of the found discs on the page. Prints
the median time in milliseconds and the number of circles found."""
import statistics
import sys
import time

import cv2
import numpy as np


def run(page, dpi):
    scale = 200.0 / dpi
    small = cv2.resize(page, None, fx=scale, fy=scale, interpolation=cv2.INTER_NEAREST)
    # The gradient-based variant: the classic one takes margin text for circles.
    circles = cv2.HoughCircles(small, cv2.HOUGH_GRADIENT_ALT, dp=1.5, minDist=40, param1=200, param2=0.85,
                               minRadius=15, maxRadius=45)
    mask = np.zeros(page.shape, np.uint8)
    found = 0 if circles is None else len(circles[0])
    if circles is not None:
        for x, y, r in circles[0]:
            cv2.circle(mask, (int(x / scale), int(y / scale)), int(r / scale) + 4, 255, -1)
    return cv2.inpaint(page, mask, 3, cv2.INPAINT_TELEA), found


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: opencv_reference.py PAGE.pgm DPI RUNS\n")
        return 2
    cv2.setNumThreads(1)
    page = cv2.imread(sys.argv[1], cv2.IMREAD_GRAYSCALE)
    dpi, runs = int(sys.argv[2]), int(sys.argv[3])
    times, found = [], 0
    for _ in range(runs):
        start = time.perf_counter()
        _, found = run(page, dpi)
        times.append((time.perf_counter() - start) * 1000.0)
    print("%.3f %d" % (statistics.median(times), found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
