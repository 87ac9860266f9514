#!/usr/bin/python3
"""Independent check-digit reference for the zone reader's tests (ICAO 9303:
weights 7, 3, 1; digits 0-9, A-Z 10-35, "<" 0). Prints random fields with their
check digits, and TD3 and TD1 data lines with their composite digits."""
import random
import string
import sys

ALNUM = string.digits + string.ascii_uppercase + "<"


def value(c):
    if c.isdigit():
        return ord(c) - 48
    if c == "<":
        return 0
    return ord(c) - 55


def check(text):
    return str(sum(value(c) * (7, 3, 1)[i % 3] for i, c in enumerate(text)) % 10)


def field(rng, n, alphabet):
    return "".join(rng.choice(alphabet) for _ in range(n))


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 65)
    for _ in range(200):
        for n, alphabet in ((9, ALNUM), (6, string.digits), (14, ALNUM)):
            f = field(rng, n, alphabet)
            print("field", f, check(f))
    for _ in range(50):
        doc, birth, expiry, personal = (field(rng, 9, ALNUM), field(rng, 6, string.digits),
                                        field(rng, 6, string.digits), field(rng, 14, ALNUM))
        line = (doc + check(doc) + "UTO" + birth + check(birth) + "F" + expiry + check(expiry) + personal
                + check(personal))
        composite = check(line[0:10] + line[13:20] + line[21:43])
        print("td3", line + composite, composite)
        opt2 = field(rng, 11, ALNUM)
        line = birth + check(birth) + "M" + expiry + check(expiry) + "UTO" + opt2
        composite = check(line[0:7] + line[8:15] + line[18:29])
        print("td1", line + composite, composite)


if __name__ == "__main__":
    main()
