#!/usr/bin/python3
"""A python3-sane front-end for the feeder tests.

feeder_client.py DEVICE ACTION [NAME=VALUE ...]

Options are set in the order given (names as python-sane spells them). Actions:
  scan-then-batch  scan() one page, then multi_scan() to the end of the stack; prints
                   one line per page: "page N first=V" (V the page's first sample)
  hold:PATH        start() and snap() one page without ending the job, print "held",
                   then wait until PATH exists (at most 60 s) and cancel
"""
import os
import sys
import time

import sane


def set_options(dev, pairs):
    for pair in pairs:
        name, value = pair.split("=", 1)
        current = getattr(dev, name)
        if isinstance(current, bool):
            value = value in ("1", "yes", "true")
        elif isinstance(current, int):
            value = int(value)
        elif isinstance(current, float):
            value = float(value)
        setattr(dev, name, value)


def first_sample(image):
    value = image.getpixel((0, 0))
    return value[0] if isinstance(value, tuple) else value


def main():
    device, action = sys.argv[1], sys.argv[2]
    sane.init()
    dev = sane.open(device)
    try:
        set_options(dev, sys.argv[3:])
        if action == "scan-then-batch":
            pages = [dev.scan()]
            for image in dev.multi_scan():
                pages.append(image)
            for n, image in enumerate(pages, 1):
                print("page %d first=%d" % (n, first_sample(image)), flush=True)
        elif action.startswith("hold:"):
            dev.start()
            dev.snap(no_cancel=True)
            print("held", flush=True)
            for _ in range(1200):
                if os.path.exists(action[5:]):
                    break
                time.sleep(0.05)
            dev.cancel()
        else:
            sys.exit("unknown action " + action)
    finally:
        dev.close()
        sane.exit()


if __name__ == "__main__":
    main()
