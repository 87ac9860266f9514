#!/usr/bin/python3
"""A python3-sane front-end that opens one device, for the connection counts.

open_client.py DEVICE [list]

With "list", get_devices() runs first in the same process, as a front-end that
shows its device list before the open does. Prints "opened" after the open,
then closes the device.
"""
import sys

import sane


def main():
    sane.init()
    if len(sys.argv) > 2 and sys.argv[2] == "list":
        sane.get_devices()
    dev = sane.open(sys.argv[1])
    print("opened", flush=True)
    dev.close()
    sane.exit()


if __name__ == "__main__":
    main()
