#!/usr/bin/python3
"""Independent check-digit reference for the zone reader's tests (ICAO 9303:
weights 7, 3, 1; digits 0-9, A-Z 10-35, "<" 0). Prints random fields with their
check digits, and TD3 and TD1 data lines with their composite digits; with
"documents SEED N" the zones of N random valid documents per form (td3, mrva,
mrvb, td1), countries from the reader's table, one document a line."""
import os
import random
import re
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


def countries():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "MRDCountryCodes.cpp")) as f:
        text = "".join(re.findall(r'"([A-Z]+)"', f.read()))
    return [text[i:i + 3] for i in range(0, len(text), 3)]


def pad(text, n):
    return (text + "<" * n)[:n]


def name(rng, n):
    words = lambda k, lo, hi: ["".join(rng.choice(string.ascii_uppercase) for _ in range(rng.randint(lo, hi)))
                               for _ in range(k)]
    surname = "<".join(words(rng.randint(1, 2), 2, 9))
    given = "<".join(words(rng.randint(1, 2), 2, 8))
    return pad(surname + "<<" + given, n)


def date(rng):
    return "%02d%02d%02d" % (rng.randint(0, 99), rng.randint(1, 12), rng.randint(1, 28))


def number(rng, n):
    # Letters and digits, now and then ending in fillers.
    used = n - (rng.randint(1, 3) if rng.random() < 0.2 else 0)
    return pad(field(rng, used, string.ascii_uppercase + string.digits), n)


def optional(rng, n):
    return pad(field(rng, rng.randint(0, n), string.ascii_uppercase + string.digits), n) if rng.random() < 0.5 \
        else "<" * n


def documents(seed, count):
    rng = random.Random(seed)
    codes = countries()
    for _ in range(count):
        state, nation = rng.choice(codes), rng.choice(codes)
        doc, birth, expiry, sex = number(rng, 9), date(rng), date(rng), rng.choice("MF<")
        personal = optional(rng, 14)
        pcheck = rng.choice("<0") if personal == "<" * 14 else check(personal)
        line = doc + check(doc) + nation + birth + check(birth) + sex + expiry + check(expiry) + personal + pcheck
        print("td3", "P<" + state + name(rng, 39), line + check(line[0:10] + line[13:20] + line[21:43]))
    for form, length in (("mrva", 44), ("mrvb", 36)):
        for _ in range(count):
            state, nation = rng.choice(codes), rng.choice(codes)
            doc, birth, expiry, sex = number(rng, 9), date(rng), date(rng), rng.choice("MF<")
            line = (doc + check(doc) + nation + birth + check(birth) + sex + expiry + check(expiry)
                    + optional(rng, length - 28))
            print(form, "V<" + state + name(rng, length - 5), line)
    for _ in range(count):
        state, nation = rng.choice(codes), rng.choice(codes)
        doc, birth, expiry, sex = number(rng, 9), date(rng), date(rng), rng.choice("MF<")
        line1 = rng.choice(("I<", "ID", "AC", "C<")) + state + doc + check(doc) + optional(rng, 15)
        line = birth + check(birth) + sex + expiry + check(expiry) + nation + optional(rng, 11)
        print("td1", line1, line + check(line[0:7] + line[8:15] + line[18:29]), name(rng, 30))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "documents":
        documents(int(sys.argv[2]), int(sys.argv[3]))
        return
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
