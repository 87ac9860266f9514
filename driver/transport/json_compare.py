#!/usr/bin/env python3
"""Python's json module as the reference for the driver's JSON reader.

  json_compare.py paths DOC...  writes DOC.paths: every lookup path of DOC's
                                values, one a line
  json_compare.py check DOC...  DOC.results lines "path<TAB>type<TAB>text" must
                                match DOC as Python reads it (exit 1 if not)
"""
import json
import sys

TYPES = {dict: 2, list: 1, str: 3, bool: 4, int: 5, float: 5, type(None): 6}


class Obj(list):
    """An object's members in document order (duplicates kept)."""


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f, object_pairs_hook=Obj)


def is_obj(v):
    return isinstance(v, Obj)


def walk(pairs, prefix, out):
    seen = []
    for key, value in pairs:
        # The reader takes the first key that begins the component: skip keys an
        # earlier sibling shadows, and keys that cannot be written in a path.
        shadowed = any(key.startswith(k) for k in seen)
        seen.append(key)
        if shadowed or not key or "." in key or "[" in key:
            continue
        path = prefix + key
        out.append((path, value))
        if is_obj(value):
            walk(value, path + ".", out)
        elif isinstance(value, list):
            for i, element in enumerate(value[:12]):
                out.append((f"{path}[{i}]", element))
                if is_obj(element) and element:
                    walk(element, f"{path}[{i}].", out)


def plain(v):
    if is_obj(v):
        return dict((k, plain(x)) for k, x in v)
    if isinstance(v, list):
        return [plain(x) for x in v]
    return v


def type_code(v):
    if is_obj(v):
        return 2
    return TYPES[type(v)]


def check(doc_path):
    doc = load(doc_path)
    paths = []
    if is_obj(doc):
        walk(doc, "", paths)
    if sys.argv[1] == "paths":
        with open(doc_path + ".paths", "w", encoding="utf-8") as f:
            for p, _ in paths:
                f.write(p + "\n")
        return 0
    expected = dict(paths)
    bad = 0
    with open(doc_path + ".results", encoding="utf-8") as f:
        lines = [l.rstrip("\n") for l in f if l.strip()]
    if len(lines) != len(paths):
        print(f"{doc_path}: {len(lines)} results for {len(paths)} paths", file=sys.stderr)
        bad += 1
    for line in lines:
        path, code, text = (line.split("\t", 2) + ["", ""])[:3]
        if path not in expected:
            print(f"{doc_path}: {path}: not a path of the document", file=sys.stderr)
            bad += 1
            continue
        want = expected[path]
        if code == "MISSING":
            print(f"{doc_path}: {path}: not found", file=sys.stderr)
            bad += 1
            continue
        if int(code) != type_code(want):
            print(f"{doc_path}: {path}: type {code}, expected {type_code(want)}", file=sys.stderr)
            bad += 1
            continue
        got = json.loads('"' + text + '"') if int(code) == 3 else json.loads(text)
        if plain(want) != got:
            print(f"{doc_path}: {path}: {text!r} is not {plain(want)!r}", file=sys.stderr)
            bad += 1
    return bad


def main():
    bad = sum(check(doc) for doc in sys.argv[2:])
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
