#!/usr/bin/python3
"""Writes the OPTIONS section of sane-norvex_qz58.5 from `scanimage -A` output:

    sane/man/make_options.py sane/man/sane-norvex_qz58.5 adf=ADF.txt flatbed=FLATBED.txt

(each file the `scanimage -d DEVICE -A` listing of such a scanner).

The page's text between the lines ".\\" options begin" and ".\\" options end" is
replaced; the rest of the page is written by hand. Ranges and defaults are those
of the first listing (the emulated ADF duplex scanner); options only the
other listings offer are marked with their label."""
import re
import sys

AREA_NOTE = ('Inactive while --autocropdeskew is on (the default) or the source is Merge Two Sides: '
             'those scan the whole width and cut the document out, so they take no area.')
# What the backend's help texts (the descriptions scanimage lists) leave to the page:
# scanimage's own texts for -x and -y, and details for a reader of the page.
EXPLAIN = {
    'x': AREA_NOTE, 'y': AREA_NOTE,
    'resolution': 'Above 600 dpi and for long paper the backend reads one page at a time.',
    'preview': 'Also with scanimage --batch it takes one sheet and leaves the rest.',
    'source': 'A flatbed device offers Flatbed.',
    'stop-scanning-after-multifeed-mode': 'Ask: sane_start answers SANE_STATUS_JAMMED and keeps '
            'the job; the front-end sets --stop-scanning-after-multifeed-ask-mode-status to 1 (keep '
            'the page), 2 (drop the sheet and go on) or 3 (stop) and starts again; without an answer '
            'within 60 seconds the job ends.',
    'bg-setting': 'Automatic starts from the lid the scanner reports and checks it on each page '
                  'against the strip a few millimetres inside the glass\'s edges, where documents '
                  'seldom lie: when that strip clearly shows another lid (the lid left open, a black '
                  'sheet over the documents), the crop uses the lid the strip shows.',
    'cachemode': 'Page Number with --cachemode-value N, or Memory Size with a value of your own '
                 '(--cachemode-use-default=no), lets the scanner feed ahead: faster, but sheets fed '
                 'ahead of a cancel are ejected unscanned.',
    'manual-calibration': 'With paper in the feeder it runs the passes the scanner asks for, a second '
                          'apart; without paper the option fails with "Document feeder out of documents".',
}


def esc(text):
    return text.replace('\\', '\\\\').replace('-', '\\-')


def parse(lines):
    """Groups in order, each a list of (name, rest, description)."""
    groups, current, i = [], None, 0
    while i < len(lines):
        line = lines[i]
        group = re.match(r'^  (\S.*):$', line)
        opt = re.match(r'^    (--?[a-z][a-z0-9_-]*|-[ltxy])(.*)$', line)
        if group:
            current = (group.group(1), [])
            groups.append(current)
        elif opt and current:
            descr = []
            while i + 1 < len(lines) and lines[i + 1].startswith('        '):
                descr.append(lines[i + 1].strip())
                i += 1
            rest = re.sub(r'\s*\[(inactive|read-only|advanced)\]', '', opt.group(2).strip())
            current[1].append((opt.group(1), rest, ' '.join(descr)))
        i += 1
    return groups


def merged(listings):
    """The first listing's groups and options, then what the others add, marked."""
    order, seen = [], {}
    for n, (label, groups) in enumerate(listings):
        for title, options in groups:
            if title not in seen:
                seen[title] = []
                order.append(title)
            names = {o[0] for o in seen[title]}
            for name, rest, descr in options:
                if name not in names and not any(name == o[0] for g in seen.values() for o in g):
                    seen[title].append((name, rest, descr, label if n else None))
    return [(t, seen[t]) for t in order]


def main():
    page_path = sys.argv[1]
    listings = []
    for arg in sys.argv[2:]:
        label, path = arg.split('=', 1)
        with open(path) as f:
            listings.append((label, parse(f.read().splitlines())))
    out = []
    for title, options in merged(listings):
        out.append('.SS "%s"' % title)
        for name, rest, descr, only in options:
            long_name = {'-l': 'tl-x', '-t': 'tl-y', '-x': 'br-x, set as a width by scanimage',
                         '-y': 'br-y, set as a height by scanimage'}.get(name)
            sep = '' if rest.startswith('[=') or not rest else ' '
            out.append('.TP')
            out.append('.B %s%s%s' % (esc(name), sep, esc(rest)))
            text = descr
            if long_name:
                text = '%s (option %s).' % (text.rstrip('.'), long_name)
            key = name.lstrip('-')
            if key in EXPLAIN:
                text = (text.rstrip('.') + '. ' if text else '') + EXPLAIN[key]
            if only:
                text = (text.rstrip('.') + '. ' if text else '') + '(%s devices only)' % only
            out.append(esc(text))
    page = open(page_path).read()
    start = page.index('.\\" options begin\n') + len('.\\" options begin\n')
    end = page.index('.\\" options end')
    open(page_path, 'w').write(page[:start] + '\n'.join(out) + '\n' + page[end:])


main()
