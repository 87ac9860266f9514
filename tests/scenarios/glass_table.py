"""Flatbed pages a user lays on the glass, through scanimage, checked against their
truth: text pages of white, light gray, gray and tinted paper, receipts of three
lengths, a passport data page, photos, dark and white cards and tabbed sheets, on a
white lid, a gray lid and a dark bed, with "Automatic" and with the setting named,
single crop and multi-crop, at 150, 300 and 600 dpi (cards at 75 and 90 dpi too), in gray
and in colour (the default mode). In colour too what users lay there that tests the crop's reading of colour and its
reach to the paper's edge: a photo whose border is as white as the lid with a light-blue
sky along its top, one with a blue caption in that border, cards with a saturated band along one side, letters whose ascenders
and descenders run to 1.5 mm of the paper's edge (a page, a card, a receipt with a
barcode), documents against the glass's edge and in its corner, pages laid over each
other, a book page with its gutter, documents in a clear sleeve and a page blank but for
a signature, and white pages with a highlighter's stroke over a corner or the first line,
whose frame is turned by their print alone. The glass-night, glass-fades, glass-adjust,
glass-dark-gray-lid, glass-pastels, glass-low, glass-deskew, glass-stamps, glass-borders and
glass-edges cases add night photos on the dark bed (one with a lit front the crop finds, its
lights beside it), skies that fade into the lid (a white, a bluish and a pale tinted one), the
user's crop adjustments, a dark gray mat, pastel papers, low resolutions, highlighted pages,
stamps of 20-30 mm with and without perforations on every lid, a photo with a black border
on the dark bed and an instant photo, and a crayon drawing and a passport page whose strokes
and pattern run to the paper's edge. Rows that fail today are listed in FAILS_KNOWN with
how they fail: their failures are printed, not counted, until they pass.

Every document must lie wholly inside one frame, placed on the glass by the image
library's log (at debug level 1, in "$HOME/PM_LOG/" of a home folder a row: each frame's
corners in scan pixels, its angle and the size handed out, the corners spanning that
size scaled by the cut's fixed-point turn): none of its marks more than a pixel outside that frame (its print and, on a
colour glass, what differs in colour from its paper) and, where the crop can see its
edges (40 levels or more from the lid that the setting names, clear of the glass's border
and of other documents), none of its paper past it by more than a pixel plus the angle
allowance over its half-length; the page of a document printed in blocks holds 95 % of
its print. Paper at the lid's own level (white paper on the white lid) shows no edge: its
marks must lie 2.5 mm inside its frame (the crop's 3 mm margin less half a millimetre),
or as deep as the glass lets them. Each document whose
edges the crop can see must also have a frame of its own, within 1.5 mm of its size and
0.15 degree of its angle, and be left upright on its page; a card's or a photo's page
shows the document, not the lid, just inside each edge. Every page shows the glass cut
through its logged frame: each document pixel on it (clear of the document's outline) matches
the glass resampled there through the page's own tone curve, over the page and in a strip
along each side, so a page cut beside its frame fails. A document the crop cannot see
lets the whole glass come back instead. A multi-crop on a bed the crop can see must
report the dust planted on it. The glass comes from qv-pagegen's multicrop_page, with
each document's corners and its pixels (the label image) as its truth."""
import collections
import json
import math
import os
import re
import stat
import subprocess
import sys

import numpy as np

import measure
from limits import HANG_SECONDS

GLASS_MM = (215.9, 296.9)  # the flatbed's scan area
WINDOW = {150: (1275, 1754), 300: (2550, 3508), 600: (5100, 7016)}  # its window in pixels
LIDS = {"white": 242, "gray": 128, "dark": 28}
WHITE_LID_FROM = 200  # a lid this light is a white one: the multi-crop checks no bed around its frames
SEE_LEVELS = 40  # an edge this far from the lid is one the crop can see
SIZE_MM = 1.5
ANGLE_DEG = 0.15
INK_SHARE = 0.005  # the darkest share of a zone gives its print's level (the scan's tone curve moves it)
INK_KEPT = 0.95  # the share of a document's ink its page must hold (a turn blurs the ink's edges)
PIXEL_SLACK = 1.0  # print this far (pixels) past a frame is its anti-aliased edge, not a cut
# A document whose paper the lid hides is framed with its content and 3 mm on every side
# (held to the glass); the crop reads that content in cells of half a millimetre.
HIDDEN_MARGIN_MM = 2.5
INK_RIM_PX = 2  # print this near a document's edge is not its own: the edge blurs into a dark lid
# A seen document's outermost pixel may pass its frame by a pixel (its centre lies up to half
# a pixel off the edge, the frame's whole-pixel box as much again) plus what the frame's
# angle allowance moves along the document's half-length.
EDGE_PX = 1.0
# A frame's corners span the size handed out, scaled by the cut's fixed-point turn (its
# cosine and sine in 1/2048 steps, truncated), within this (pixels).
SIDE_PX = 1.5
CUT_TURN_ONE = 2048
ANGLE_LOGGED = 0.001  # the log's angle is rounded to this (degrees)
# A card's or a photo's page shows the document's level in a band just inside each edge
# (mm, the middle half of the side; clear of the looseness a frame may have) as it does
# deeper in: a frame shifted onto the lid shows the lid there. The page's levels are the
# scan's, so the deeper band gives the document's.
EDGE_BAND_MM = (0.5, 1.0)
DEEP_BAND_MM = (1.5, 3.0)
BAND_LEVELS = 40
# Kinds whose picture lies inside a plain rim of their paper, mm (pagegen's stamps): the band
# deeper in is read within the rim, not on the picture.
PLAIN_RIM_MM = {"stamp": 2.0, "perfstamp": 2.0}
# A colour mark: a channel this far from the document's paper, whose colour is the median of
# its rim (mm deep, clear of INK_RIM_PX).
MARK_LEVELS = 32
RIM_BAND_MM = 1.0
SIDES = ("top", "bottom", "left", "right")  # a band's side, in the document's own frame
COLOUR_KINDS = ("skyphoto", "signature", "nightphoto", "borderless", "stamp", "perfstamp",
                "instant", "crayon")  # kinds with a colour of their own
TEXT_KINDS = ("text", "tinted", "tabbed", "passport", "glyphs", "textcard", "receipt", "book")
INKED = TEXT_KINDS + ("signature",)  # a card or a photo: its size alone
# Print in blocks, whose page keeps INK_KEPT of its print pixels; thin strokes (letters, bars)
# blur past the halfway level on a turned page, so their frame alone places them.
BLOCK_INKED = ("text", "tinted", "tabbed", "passport")
GLASS_BORDER_MM = 3.0  # the scanner's frame and its shadow, and the glass checks' border beside it
PIECES_PIXELS = 100000  # marks left out beyond this many are not counted in pieces
# Dust on the bed: a speck this wide (mm), light on the dark bed and dark on the gray lid.
DUST_MM = 1.5
DUST_LEVEL = {"gray": 40, "dark": 200}
CARD_MM = (85.6, 54.0)
TAB_SHEET_MM = (88.9, 139.7)  # 3.5 x 5.5 in, its 0.35 in tab (on the right side) included
PASSPORT_PAPER = 228  # its guilloche 12 levels darker
PAPER = {"white": 246, "light gray": 215, "gray": 190, "tinted": 220}


def doc(kind, size, angle, centre, paper=None, margin=None, band=None, caption=None, sky=None, lit=None):
    """A document: pagegen kind, size and centre in mm, angle in degrees, paper level, the
    plain paper around its print (mm; None: the table's), a band of colour along a side
    ((red, green, blue, depth in mm, side: "all" for a border) or None), a photo's caption in
    its bottom border (its ink (red, green, blue) or None), a borderless or instant photo's
    sky (its colour at the top edge and at the horizon, or None), a night photo's lit front
    ((left, top, right, bottom) mm inside it, and a lit sign's stroke (mm) where only its
    outline is lit; or None)."""
    return {"kind": kind, "size": size, "angle": angle, "centre": centre, "paper": paper, "margin": margin,
            "band": band, "caption": caption, "sky": sky, "lit": lit}


# A table row: the lid drawn, the lid the scanner reports, the background setting,
# multi-crop or not, dpi, its name, its documents, the scan mode, and specks of dust
# on the bed ((x, y) mm) the multi-crop's bed check must find.
Row = collections.namedtuple("Row", "lid device setting multi dpi name docs mode dust", defaults=("Gray", ()))


def letter(paper, angle):
    """An A5 page of text reaching to 10 mm from its edges."""
    kind = "tinted" if paper == "tinted" else "text"
    return [doc(kind, (148.0, 210.0), angle, (90.0, 125.0), PAPER[paper])]


RECEIPTS = [doc("text", (60.0, 100.0), 1.0, (40.0, 70.0), 246), doc("text", (60.0, 160.0), -2.0, (110.0, 100.0), 246),
            doc("text", (60.0, 230.0), 0.5, (178.0, 135.0), 246)]


def passport_and_photo(photo_kind):
    return [doc("passport", (125.0, 88.0), -2.0, (80.0, 65.0), PASSPORT_PAPER),
            doc(photo_kind, (100.0, 70.0), 3.0, (75.0, 175.0), 225),
            doc("card", CARD_MM, -6.0, (160.0, 250.0))]


def cards(kind, paper=None):
    return [doc(kind, CARD_MM, 5.0, (65.0, 60.0), paper), doc(kind, CARD_MM, -8.0, (140.0, 170.0), paper)]


def tabbed(angle, paper):
    return [doc("tabbed", TAB_SHEET_MM, angle, (105.0, 140.0), paper)]


# What users lay on the glass in colour, or with print up to the paper's edge.
A5_MM = (148.0, 210.0)
PHOTO_MM = (152.4, 101.6)  # 6 x 4 in
EDGE_MARGIN_MM = 1.5  # letters, ascenders and descenders running this near the paper's edge
WHITE_CARD = 238
DARK_BLUE = (40, 60, 140)
NAVY = (20, 30, 90)  # as dark as the dark bed in gray, its blue far from it
RED = (225, 35, 45)  # saturated: its red channel near a white lid
GREEN = (30, 150, 50)  # saturated: its green channel near a gray lid
LIGHT_GREEN = (60, 225, 90)  # its green channel near a white lid
CAPTION_INK = (35, 55, 150)  # a blue pen's


def sky_photo(angle, centre=(100.0, 120.0)):
    """A 6 x 4 in photo whose 4 mm border is as white as the white lid, a light-blue sky
    along its top."""
    return [doc("skyphoto", PHOTO_MM, angle, centre, LIDS["white"])]


def captioned_photo(angle, centre=(100.0, 120.0)):
    """A 6 x 4 in photo, dark to the edges of its picture, whose 4 mm border is as white as
    the white lid, a line of blue letters in the border below it (their descenders 0.25 mm
    above the paper's edge): content on a paper the lid hides."""
    return [doc("photo", PHOTO_MM, angle, centre, LIDS["white"], caption=CAPTION_INK)]


def banded_card(colour, mm, side, angle, centre=(108.0, 150.0)):
    """A white card with a band of colour mm deep along one side."""
    return [doc("whitecard", CARD_MM, angle, centre, WHITE_CARD, band=colour + (mm, side))]


def letters(angle, centre=(90.0, 125.0), size=A5_MM, kind="glyphs", margin=EDGE_MARGIN_MM):
    """A page of letters whose ascenders and descenders run to margin mm of its edges."""
    return doc(kind, size, angle, centre, PAPER["white"], margin=margin)


# A page of text beside a card below it, or in the glass's bottom-left corner.
BESIDE = [doc("text", A5_MM, 0.0, (80.0, 115.0), PAPER["white"])]
CARD_BESIDE = (160.0, 262.0)
CARD_IN_CORNER = (44.5, 267.5)
# Two A5 pages stapled at their top-left corner, the lower one turned further.
STAPLED = [letters(7.0, (91.36, 135.72)), letters(2.0, (101.0, 130.0))]
# Two pages laid half over each other at different angles.
OVERLAPPING = [letters(-3.0, (70.0, 120.0)), letters(5.0, (140.0, 170.0))]
# A card of letters in the glass's top-left corner.
CORNER_CARD = [letters(0.0, (CARD_MM[0] / 2, CARD_MM[1] / 2), CARD_MM, "textcard")]
# An A5 page of letters against the glass's top edge.
AT_THE_EDGE = [letters(0.0, (100.0, A5_MM[1] / 2))]
RECEIPT = [doc("receipt", (80.0, 200.0), 1.5, (100.0, 140.0), PAPER["white"], margin=EDGE_MARGIN_MM)]
BOOK_PAGE = [doc("book", (150.0, 220.0), 1.5, (105.0, 140.0), PAPER["white"], margin=4.0)]
SIGNATURE = [doc("signature", A5_MM, 1.0, (100.0, 140.0), PAPER["white"])]


def in_sleeve(lid, inside):
    """A clear sleeve six levels off the lid with a document inside it."""
    sleeve = doc("flat", (inside["size"][0] + 12.0, inside["size"][1] + 12.0), inside["angle"] + 1.5,
                 inside["centre"], LIDS[lid] + (6 if lid != "white" else -6))
    return [sleeve, inside]


# Dust on the bed clear of the receipts and of the passport, photo and card.
RECEIPT_DUST = ((200.0, 285.0), (12.0, 200.0))
PASSPORT_DUST = ((200.0, 150.0), (20.0, 285.0))
TABBED_DUST = ((20.0, 270.0), (190.0, 30.0))

# Rows that fail today, by (lid, dpi, name, multi-crop), with how: their checks still run
# and their failures are printed as known, not counted; a row listed here that passes
# fails its case, so that it leaves the list when the crop mends it.
LIT_NIGHT_NAME = "navy card, night photo with a lit front"
STAMPS_NAME = "stamps of 20-30 mm"
FAILS_KNOWN = {
    # The 22 mm stamp at 2 degrees, framed within the allowances, comes back with its page's
    # bottom strip (its picture's edge 2 mm in, on the strip's inner edge) 2.1-2.6 % off the
    # glass resampled through its logged frame; its other strips and the 300 dpi row pass.
    ("pale tinted mat", 150, STAMPS_NAME, True): "differs from the glass through its frame in its bottom",
    ("dark", 150, STAMPS_NAME, True): "differs from the glass through its frame in its bottom",
    # Framed on the border's edge, whole as the crop cuts it; the flatbed's edge cleanup
    # after the crop then takes the border along the cut-out's sides for the scanner's
    # shadow and paints over parts of it.
    ("gray", 150, "photo with a black border", True): "differs from the glass through its frame",
}
# Rows whose documents the crop should find but does not yet: the whole glass
# comes back, so they owe whole content only (docs/status.md, the dark card on
# the gray lid).
WHOLE_GLASS_KNOWN = set()
# Documents the crop frames at a wider angle than ANGLE_DEG, with the bound they are
# held to meanwhile (none at present).
ANGLE_KNOWN = {}
# Seen documents whose paper passes their frame by more than the allowance, with the
# bound (mm) they are held to meanwhile (none at present).
EDGE_KNOWN = {}
# Pages whose band just inside an edge shows the lid more than BAND_LEVELS allows, with
# the levels they are held to meanwhile (none at present).
BAND_KNOWN = {}
# Pages (row and page number) that come back white along a side of their document, with
# that side and the depth (mm) the pixel comparison leaves out meanwhile (none at present).
PIXELS_KNOWN = {}

# lid drawn, lid the scanner reports, background setting, multi-crop, dpi, documents
ROWS = [Row(*r) for r in [
    # Text pages: the default single crop on the white lid, every paper, flat and turned.
    ("white", 242, "Automatic", False, 150, "white letter", letter("white", 0.0)),
    ("white", 242, "Automatic", False, 150, "white letter at 4 degrees", letter("white", 4.0)),
    ("white", 242, "White Background", False, 300, "white letter at 4 degrees", letter("white", 4.0)),
    ("white", 242, "Automatic", False, 150, "light gray letter", letter("light gray", 0.0)),
    ("white", 242, "Automatic", False, 300, "gray letter at 4 degrees", letter("gray", 4.0)),
    ("white", 242, "Automatic", True, 150, "tinted letter at -3 degrees", letter("tinted", -3.0), "Color"),
    ("white", 242, "Automatic", False, 600, "light gray letter at -2 degrees", letter("light gray", -2.0)),
    ("gray", 128, "Automatic", False, 150, "white letter at 2 degrees", letter("white", 2.0)),
    ("dark", 28, "Black Background", False, 150, "white letter at -4 degrees", letter("white", -4.0)),
    ("dark", 243, "Automatic", False, 300, "light gray letter at 3 degrees", letter("light gray", 3.0)),
    # Receipts of three lengths.
    ("white", 242, "Automatic", False, 150, "receipts", RECEIPTS),
    ("white", 242, "Automatic", True, 150, "receipts", RECEIPTS),
    ("dark", 28, "Automatic", True, 150, "receipts", RECEIPTS, "Gray", RECEIPT_DUST),
    ("gray", 128, "Black Background", True, 150, "receipts", RECEIPTS),
    # A passport data page beside a photo and a card.
    ("white", 242, "Automatic", True, 300, "passport, dark photo, card", passport_and_photo("darkphoto")),
    ("white", 242, "Automatic", True, 150, "passport, dark photo, card", passport_and_photo("darkphoto")),
    ("white", 242, "Automatic", False, 150, "passport, dark photo, card", passport_and_photo("darkphoto")),
    ("dark", 28, "Black Background", True, 150, "passport, photo, card", passport_and_photo("photo")),
    ("gray", 128, "Automatic", True, 300, "passport, photo, card", passport_and_photo("photo")),
    # Cards: dark ones on every lid (the open lid: a dark bed the scanner reports white).
    ("dark", 243, "Automatic", True, 150, "dark cards", cards("card")),
    ("dark", 243, "Automatic", False, 150, "dark cards", cards("card")),
    ("dark", 28, "Black Background", True, 600, "dark cards", cards("card")),
    ("white", 242, "Automatic", True, 150, "dark cards", cards("card")),
    ("white", 242, "White Background", True, 150, "white cards", cards("whitecard", 238)),
    ("gray", 128, "Automatic", True, 150, "white cards", cards("whitecard", 238)),
    ("dark", 28, "Automatic", True, 300, "white cards", cards("whitecard", 238)),
    # Tabbed sheets turned up to 15 degrees either way.
    ("white", 242, "Automatic", True, 150, "tabbed sheet at -15 degrees", tabbed(-15.0, 150)),
    ("white", 242, "Automatic", False, 150, "tabbed sheet at 10 degrees", tabbed(10.0, 150)),
    ("white", 242, "Automatic", True, 300, "tabbed sheet at 15 degrees", tabbed(15.0, 150)),
    ("dark", 28, "Automatic", True, 150, "tabbed sheet at 12 degrees", tabbed(12.0, 235)),
    ("dark", 28, "Black Background", False, 150, "tabbed sheet at -10 degrees", tabbed(-10.0, 235)),
    ("gray", 128, "Automatic", True, 150, "tabbed sheet at -4 degrees", tabbed(-4.0, 235), "Gray", TABBED_DUST),
]] + [Row(*r[:7], "Color", *r[7:]) for r in [
    # Colour, the default mode, on every lid.
    ("white", 242, "Automatic", False, 150, "white letter at 4 degrees", letter("white", 4.0)),
    ("white", 242, "Automatic", True, 150, "passport, dark photo, card", passport_and_photo("darkphoto")),
    ("gray", 128, "Automatic", False, 150, "white letter at 2 degrees", letter("white", 2.0)),
    ("gray", 128, "Automatic", True, 300, "passport, photo, card", passport_and_photo("photo"), PASSPORT_DUST),
    ("dark", 28, "Automatic", True, 150, "receipts", RECEIPTS, RECEIPT_DUST),
    ("dark", 28, "Black Background", True, 300, "white cards", cards("whitecard", WHITE_CARD)),
    ("dark", 243, "Automatic", False, 150, "light gray letter at 3 degrees", letter("light gray", 3.0)),
    # A photo whose border is as white as the lid, a light-blue sky along its top.
    ("white", 242, "Automatic", False, 300, "6x4 photo with a sky at -3 degrees", sky_photo(-3.0)),
    ("white", 242, "Automatic", False, 300, "6x4 photo with a sky at 6 degrees", sky_photo(6.0)),
    ("white", 242, "Automatic", False, 600, "6x4 photo with a sky at 2 degrees", sky_photo(2.0)),
    ("white", 242, "Automatic", True, 300, "6x4 photo with a sky at 2 degrees", sky_photo(2.0)),
    ("white", 242, "Automatic", False, 150, "6x4 photo with a sky", sky_photo(0.0)),
    ("gray", 128, "Automatic", True, 150, "6x4 photo with a sky at -2 degrees", sky_photo(-2.0)),
    # Saturated colour at a document's edge: a card alone, and beside a page (whose long
    # edges give the bed's level).
    ("gray", 128, "Automatic", False, 150, "white card, dark-blue band 2 mm along its top",
     banded_card(DARK_BLUE, 2.0, "top", 2.0)),
    ("gray", 128, "Automatic", True, 150, "page, card with a dark-blue band 2 mm along its top",
     BESIDE + banded_card(DARK_BLUE, 2.0, "top", 2.0, CARD_BESIDE)),
    ("gray", 128, "Automatic", True, 300, "page, card with a dark-blue band 4 mm along its left",
     BESIDE + banded_card(DARK_BLUE, 4.0, "left", 2.0, CARD_BESIDE)),
    ("gray", 128, "Automatic", True, 150, "page, card with a dark-blue band 6 mm along its right",
     BESIDE + banded_card(DARK_BLUE, 6.0, "right", 2.0, CARD_BESIDE)),
    ("gray", 128, "Automatic", True, 150, "page, card in the corner with a dark-blue band 6 mm along its left",
     BESIDE + banded_card(DARK_BLUE, 6.0, "left", 2.0, CARD_IN_CORNER)),
    ("gray", 128, "Automatic", False, 150, "page, card with a dark-blue band 4 mm along its bottom",
     BESIDE + banded_card(DARK_BLUE, 4.0, "bottom", 2.0, CARD_BESIDE)),
    ("gray", 128, "Automatic", True, 600, "page, card with a dark-blue band 3 mm along its bottom",
     BESIDE + banded_card(DARK_BLUE, 3.0, "bottom", 2.0, CARD_BESIDE)),
    ("gray", 128, "Automatic", True, 150, "white card, green band 4 mm along its top",
     banded_card(GREEN, 4.0, "top", -3.0)),
    ("dark", 28, "Automatic", True, 150, "page, card with a navy band 4 mm along its right",
     BESIDE + banded_card(NAVY, 4.0, "right", 3.0, CARD_BESIDE)),
    ("white", 242, "Automatic", False, 150, "white card, red band 4 mm along its right",
     banded_card(RED, 4.0, "right", 3.0)),
    ("white", 242, "Automatic", True, 150, "white card, green band 3 mm along its bottom",
     banded_card(LIGHT_GREEN, 3.0, "bottom", -2.0)),
    # Letters with ascenders and descenders to 1.5 mm of the paper's edge.
    ("white", 242, "Automatic", False, 300, "letters to the edge", [letters(0.0)]),
    ("white", 242, "Automatic", False, 150, "letters to the edge at 1 degree", [letters(1.0)]),
    ("white", 242, "Automatic", False, 300, "letters to the edge at 4 degrees", [letters(4.0)]),
    ("white", 242, "Automatic", True, 150, "letters to the edge at -2 degrees", [letters(-2.0)]),
    ("white", 242, "Automatic", False, 150, "two stapled pages at 2 and 7 degrees", STAPLED),
    ("white", 242, "Automatic", False, 150, "receipt with a barcode", RECEIPT),
    ("white", 242, "Automatic", False, 300, "receipt with a barcode", RECEIPT),
    ("dark", 28, "Automatic", True, 150, "letters to the edge at 3 degrees", [letters(3.0)]),
    # At the glass's edge and in its corner.
    ("white", 242, "Automatic", False, 150, "page against the glass's top edge", AT_THE_EDGE),
    ("white", 242, "Automatic", False, 300, "card of letters in the glass's corner", CORNER_CARD),
    ("white", 242, "Automatic", True, 150, "card of letters in the glass's corner", CORNER_CARD),
    ("gray", 128, "Automatic", True, 150, "card of letters in the glass's corner", CORNER_CARD),
    # Pages over each other, a book page, a sleeve, a signature.
    ("gray", 128, "Automatic", True, 150, "two pages over each other", OVERLAPPING),
    ("white", 242, "Automatic", True, 150, "two pages over each other", OVERLAPPING),
    ("white", 242, "Automatic", False, 300, "book page with its gutter", BOOK_PAGE),
    ("dark", 28, "Automatic", True, 150, "book page with its gutter", BOOK_PAGE),
    ("white", 242, "Automatic", False, 150, "page of letters in a clear sleeve",
     in_sleeve("white", letters(2.0, margin=5.0))),
    ("gray", 128, "Automatic", True, 150, "white card in a clear sleeve",
     in_sleeve("gray", doc("whitecard", CARD_MM, 0.0, (108.0, 150.0), WHITE_CARD))),
    ("dark", 28, "Automatic", True, 150, "page of letters in a clear sleeve",
     in_sleeve("dark", letters(-1.0, margin=5.0))),
    ("white", 242, "Automatic", False, 150, "page with a signature only", SIGNATURE),
    ("white", 242, "Automatic", True, 300, "page with a signature only", SIGNATURE),
    ("gray", 128, "Automatic", True, 150, "page with a signature only", SIGNATURE),
]] + [
    # The photo and the band in gray: kept whole today.
    Row("white", 242, "Automatic", False, 300, "6x4 photo with a sky at -3 degrees", sky_photo(-3.0)),
    Row("gray", 128, "Automatic", True, 150, "white card, dark-blue band 4 mm along its left",
        banded_card(DARK_BLUE, 4.0, "left", 2.0)),
]
# A caption in a border as white as the lid: the photo and its caption are the content of a
# paper whose edge the lid hides, kept with the margin on every side (single and multi-crop).
CAPTION_ROWS = [Row(*r[:7], "Color") for r in [
    ("white", 242, "Automatic", False, 150, "6x4 photo with a blue caption", captioned_photo(0.0)),
    ("white", 242, "Automatic", False, 150, "6x4 photo with a blue caption at -3 degrees", captioned_photo(-3.0)),
    ("white", 242, "Automatic", True, 150, "6x4 photo with a blue caption", captioned_photo(0.0)),
    ("white", 242, "Automatic", True, 150, "6x4 photo with a blue caption at -3 degrees", captioned_photo(-3.0)),
    # At 300 dpi the multi-crop's frame cut the caption's descenders by 0.8 mm.
    ("white", 242, "Automatic", True, 300, "6x4 photo with a blue caption at -3 degrees", captioned_photo(-3.0)),
]]
ROWS += CAPTION_ROWS
# The rows of each test: the 150 dpi rows in two halves, the 300 and the 600 dpi ones apart.
GROUPS = {
    "glass-150a": lambda n, row: row.dpi == 150 and n % 2 == 0,
    "glass-150b": lambda n, row: row.dpi == 150 and n % 2 == 1,
    "glass-fine": lambda n, row: row.dpi == 300,
    "glass-600": lambda n, row: row.dpi == 600,
}


def edge_level(d, lid):
    """The level a document shows the lid along its edge."""
    kind = d["kind"]
    if kind == "card":
        return 80
    if kind == "darkphoto":
        return 40
    if kind == "nightphoto":
        return NIGHT_GROUND
    if d["band"] is not None and d["band"][4] == "all":  # a border of its own colour
        r, g, b = d["band"][:3]
        return int(round(0.299 * r + 0.587 * g + 0.114 * b))
    if d["paper"] is not None:  # the paper along its edge (a photo's border)
        return d["paper"]
    if d.get("sky") is not None:  # a borderless photo's sky at its top edge
        r, g, b = d["sky"][0]
        return int(round(0.299 * r + 0.587 * g + 0.114 * b))
    return 225 if lid == "white" else 235  # the layout's paper


def own_colour(d):
    """Whether a document shows a colour of its own (so its glass is drawn in colour)."""
    return (d["band"] is not None or d.get("caption") is not None or d.get("highlight") is not None
            or d["kind"] in COLOUR_KINDS)


def render(s, pagegen, row, colour, tag):
    """The glass as pagegen draws it; returns its file, its label image (document i's
    pixels are i + 1) and the truth's documents."""
    w, h = WINDOW[row.dpi]
    words = ["dpi=%d" % row.dpi, "page_w=%.6f" % ((w + 0.5) * 25.4 / row.dpi),
             "page_h=%.6f" % ((h + 0.5) * 25.4 / row.dpi), "bed=%s" % ("black" if row.lid == "dark" else row.lid),
             "bed_level=%d" % LIDS[row.lid], "text_margin=10", "color=%d" % (1 if colour else 0),
             "seed=%d" % (len(tag) + row.dpi)]
    for i, d in enumerate(row.docs):
        words.append("doc%d=%g,%g,%g,%g,%g,%s%s" % ((i,) + d["centre"] + d["size"] + (d["angle"], d["kind"]) +
                                                 (",%d" % d["paper"] if d["paper"] is not None else "",)))
        if d["margin"] is not None:
            words.append("doc%d_margin=%g" % (i, d["margin"]))
        if d["band"] is not None:
            words.append("doc%d_band=%d,%d,%d,%g,%s" % ((i,) + d["band"]))
        if d.get("caption") is not None:
            words.append("doc%d_caption=%d,%d,%d" % ((i,) + d["caption"]))
        if d.get("sky") is not None:
            words.append("doc%d_sky=%d,%d,%d,%d,%d,%d" % ((i,) + d["sky"][0] + d["sky"][1]))
        if d.get("highlight"):
            words.append("doc%d_highlight=%d,%d,%d,%s" % ((i,) + d["highlight"]))
        if d.get("lit") is not None:
            words.append("doc%d_lit=" % i + ",".join("%g" % v for v in d["lit"]))
    if row.lid in LID_RGB:
        words.append("bed_rgb=%d,%d,%d" % LID_RGB[row.lid])
    if row.dust:
        level = DUST_LEVEL[row.lid]
        words.append("dust=" + ";".join("%g,%g,%g,%d" % (x, y, DUST_MM, level) for x, y in row.dust))
    glass = s.path(tag + (".ppm" if colour else ".pgm"))
    labels = s.path(tag + "-labels.pgm")
    subprocess.run([pagegen, "multicrop_page", glass] + words, check=True, timeout=HANG_SECONDS)
    subprocess.run([pagegen, "multicrop_label", labels, "label_dpi=%d" % row.dpi] + words, check=True,
                   timeout=HANG_SECONDS)
    with open(glass + ".truth") as f:
        truth = dict(line.rstrip("\n").split("=", 1) for line in f)
    return glass, labels, json.loads(truth["json"])["docs"]


def ink_count(g, mask=None):
    """Pixels of print: darker than halfway between the zone's paper (its median) and
    its darkest INK_SHARE."""
    values = g[mask] if mask is not None else g.ravel()
    if not values.size:
        return 0
    level = (float(np.median(values)) + float(np.percentile(values, 100 * INK_SHARE))) / 2.0
    return int(np.count_nonzero(values < level))


# What a document holds: its print by the gray rule (ink, counted), its marks (the
# print and, on a colour glass, what differs in colour from its paper) and its edge, as
# pixel centres.
Prints = collections.namedtuple("Prints", "ink mark_x mark_y edge_x edge_y")


def eroded(mask):
    """The pixels of mask whose four neighbours lie in it too."""
    inner = mask.copy()
    inner[1:, :] &= mask[:-1, :]
    inner[:-1, :] &= mask[1:, :]
    inner[:, 1:] &= mask[:, :-1]
    inner[:, :-1] &= mask[:, 1:]
    return inner


def document_prints(glass, labels, truth, rim, mm):
    """Each document's pixels on the glass (the label image's), its print and its marks
    among them. Both are taken rim pixels or more inside the document's rectangle (its
    edge blurs into a dark lid), and as far inside its pixels' outline (another document may
    lie over it); the edge is the document's outermost pixels (those with a neighbour off
    it). A colour mark differs by more than MARK_LEVELS in a channel from the
    document's paper: the median colour of its rim, the next RIM_BAND_MM inward."""
    img = measure.read_pnm(glass)
    g = measure.gray(img)
    lab = measure.read_pnm(labels)
    out = []
    for i, t in enumerate(truth):
        # The document's box on the glass, a pixel wider each way (its outline's rim).
        c = np.array(t["corners"])
        x0, y0 = max(int(c[:, 0].min()) - 1, 0), max(int(c[:, 1].min()) - 1, 0)
        x1, y1 = min(int(c[:, 0].max()) + 2, lab.shape[1]), min(int(c[:, 1].max()) + 2, lab.shape[0])
        box = (slice(y0, y1), slice(x0, x1))
        mask = lab[box] == i + 1
        inner = eroded(mask)
        ey, ex = np.nonzero(mask & ~inner)
        for _ in range(rim - 1):  # clear of where another document lies over it, too
            inner = eroded(inner)
        ys, xs = np.nonzero(mask)
        own = inner[mask]
        values = g[box][mask]
        level = (float(np.median(values)) + float(np.percentile(values, 100 * INK_SHARE))) / 2.0
        ys, xs, ey, ex = ys + y0, xs + x0, ey + y0, ex + x0
        a = t["angle"]
        u = (xs + 0.5 - t["cx"]) * math.cos(a) + (ys + 0.5 - t["cy"]) * math.sin(a)
        v = -(xs + 0.5 - t["cx"]) * math.sin(a) + (ys + 0.5 - t["cy"]) * math.cos(a)
        depth = np.minimum(t["w"] / 2 - np.abs(u), t["h"] / 2 - np.abs(v))
        own &= depth >= rim
        ink = (values < level) & own
        marked = ink.copy()
        if img.ndim == 3:
            band = own & (depth < rim + RIM_BAND_MM * mm)
            for k in range(3):
                channel = img[box][..., k][mask]
                paper = np.median(channel[band] if band.any() else channel)
                marked |= (np.abs(channel.astype(np.int16) - int(paper)) > MARK_LEVELS) & own
        out.append(Prints(int(np.count_nonzero(ink)), xs[marked] + 0.5, ys[marked] + 0.5, ex + 0.5, ey + 0.5))
    return out


def pieces(xs, ys):
    """How many pieces (8-connected) the pixels at these centres make: the glyphs, bars or
    patches a cut took (None past PIECES_PIXELS: a cut that large needs no count)."""
    if xs.size > PIECES_PIXELS:
        return None
    left = set(zip((xs - 0.5).astype(int).tolist(), (ys - 0.5).astype(int).tolist()))
    count = 0
    while left:
        count += 1
        todo = [left.pop()]
        while todo:
            x, y = todo.pop()
            for n in ((x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                if n in left:
                    left.remove(n)
                    todo.append(n)
    return count


# The image library's line for each frame it hands out, in its own log (written where the
# backend turns its debug on: "$HOME/PM_LOG/"): the frame's corners on the page (pixels:
# top left, top right, bottom right, bottom left), its angle and the size handed out.
_AT = rb"(-?\d+\.\d)"  # a corner's coordinate, to a tenth of a pixel
FRAME_LINE = re.compile(rb"\] frame (\d+) of (\d+) on the page: corners " + rb" ".join([_AT + rb"," + _AT] * 4) +
                        rb" \([^)\n]*\), angle (-?\d+\.\d+) degrees, "
                        rb"handed out (\d+)x(\d+) pixels\n")
# The multi-crop's check of a dark or gray bed outside its frames, as it logs it.
BED_CHECK_LINE = re.compile(rb"glass outside the frames: (?:bed only|\d+ cells off the bed)")
# Its count of the specks (dust, lint) it found on the bed and left out.
SPECK_LINE = re.compile(rb"\n(\d+) speck\(s\) on the bed outside the frames")
LOG_HEAD = b"\nStart time:"  # how the library's text log begins (its image dumps sit beside it)
LOG_BYTES_MAX = 64 << 20  # a library log larger than this is not read


def library_log_lines(home, line=FRAME_LINE):
    """The lines (frame lines unless named) of the image library's text logs under home."""
    folder = os.path.join(home, "PM_LOG")
    found = []
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        path = os.path.join(folder, name)
        st = os.lstat(path)
        if not stat.S_ISREG(st.st_mode) or st.st_size > LOG_BYTES_MAX:
            continue
        with open(path, "rb") as f:
            if f.read(len(LOG_HEAD)) == LOG_HEAD:
                found += line.findall(f.read())
    return found


def logged_frames(home):
    """The frames of the library's last crop, in the order handed out: (width, height, 4x2
    corners, angle in degrees). The corners are the cut's own, to a tenth of a pixel; so is the angle."""
    frames = []
    for m in library_log_lines(home):
        if int(m[0]) == 1:
            frames = []  # a crop starts again
        frames.append((int(m[11]), int(m[12]), np.array([float(x) for x in m[2:10]]).reshape(4, 2), float(m[10])))
    return frames


def cut_scales(degrees):
    """What a page pixel of the cut may span on the glass: its turn's fixed-point cosine
    and sine are truncated, so a turned cut-out is a little shorter than the size handed
    out. The angle logged is rounded, so the truncation may have fallen a step either way."""
    scales = set()
    for off in (-ANGLE_LOGGED / 2, 0.0, ANGLE_LOGGED / 2):
        a = math.radians(degrees + off)
        scales.add(math.hypot(int(CUT_TURN_ONE * math.cos(a)), int(CUT_TURN_ONE * math.sin(a))) / CUT_TURN_ONE)
    return scales


def spans_size(frame, span):
    """Whether a frame's corners span the size handed out (SIDE_PX)."""
    return any(abs(span[0] - frame[0] * k) <= SIDE_PX and abs(span[1] - frame[1] * k) <= SIDE_PX
               for k in cut_scales(frame[3]))


def frame_axes(corners):
    """A frame's origin, unit axes and side lengths (pixels)."""
    across, down = corners[1] - corners[0], corners[3] - corners[0]
    w, h = float(np.hypot(*across)), float(np.hypot(*down))
    return corners[0], across / w, down / h, w, h


def inside_depth(corners, xs, ys):
    """How far (pixels) each point lies inside the frame, from its nearest side; less than
    zero outside."""
    o, u, v, w, h = frame_axes(corners)
    a = (xs - o[0]) * u[0] + (ys - o[1]) * u[1]
    b = (xs - o[0]) * v[0] + (ys - o[1]) * v[1]
    return np.minimum.reduce([a, w - a, b, h - b])


def check_margin(s, label, what, frame, pr, dpi):
    """A document whose paper the lid hides: its marks lie HIDDEN_MARGIN_MM inside its frame,
    or as deep as the glass lets them (the frame holds nothing past the glass)."""
    if pr.mark_x.size == 0:
        return
    mm = dpi / 25.4
    w, h = WINDOW[dpi]
    xs, ys = pr.mark_x.astype(np.float64), pr.mark_y.astype(np.float64)
    glass = np.minimum.reduce([xs, w - xs, ys, h - ys])
    depth = inside_depth(frame[2], xs, ys)
    short = np.minimum(HIDDEN_MARGIN_MM * mm, glass) - PIXEL_SLACK - depth
    if short.max() > 0:
        s.check(False, "%s: %s's paper hidden by the lid: %d of its marks within %.1f mm of its frame, the "
                "nearest %.2f mm inside it" % (label, what, int((short > 0).sum()), HIDDEN_MARGIN_MM,
                                               float(depth[short > 0].min()) / mm))


def outside(corners, xs, ys):
    """How far (pixels) each point lies outside the frame; 0 inside."""
    return np.maximum(-inside_depth(corners, xs, ys), 0.0)


def folded(degrees):
    """An angle folded into -45..45 (a frame's sides are alike every quarter turn)."""
    return (degrees + 45.0) % 90.0 - 45.0


def corners_angle(corners):
    """The angle (degrees) of a frame's top side against the glass's rows."""
    d = corners[1] - corners[0]
    return math.degrees(math.atan2(d[1], d[0]))


def band_angle(page, lighter, mm):
    """The angle (degrees) of the top edge of a printed band a card carries: in each
    column of the page's middle half, where the level crosses from the card's body into
    the band (between the band's first row and the row above it, so that a coarse page's
    whole rows do not step the line)."""
    g = measure.gray(page).astype(np.int32)
    h, w = g.shape
    body = int(np.median(g[int(0.7 * h):int(0.9 * h), w // 4:3 * w // 4]))
    edge = body + 40 if lighter else body - 40
    band = g > edge if lighter else g < edge
    xs, ys = [], []
    start = int(2 * mm)
    for x in range(w // 4, 3 * w // 4):
        col = band[start:h // 2, x]
        off = np.argmin(col)  # the body
        hit = np.argmax(col[off:]) if col[off:].any() else -1
        if hit > 0:
            y = start + off + hit
            above, at = g[y - 1, x], g[y, x]
            xs.append(x)
            ys.append(y - 1 + (edge - above) / float(at - above) if at != above else y)
    if len(xs) < 20:
        return None
    return math.degrees(math.atan(np.polyfit(xs, ys, 1)[0]))


def photo_angle(page):
    """A photo's angle (degrees) from its level's run: it grows along the photo's width only."""
    g = measure.gray(page).astype(np.float64)
    h, w = g.shape
    # The upper and lower fifths, clear of the oval in the middle and of the border.
    parts = [g[int(0.08 * h):int(0.22 * h), int(0.1 * w):int(0.9 * w)],
             g[int(0.78 * h):int(0.92 * h), int(0.1 * w):int(0.9 * w)]]
    gx = sum(float(np.mean(np.diff(p, axis=1))) for p in parts)
    gy = sum(float(np.mean(np.diff(p, axis=0))) for p in parts)
    return math.degrees(math.atan2(gy, gx))


def page_angle(s, f, page, kind, mm):
    """The angle the document was left at on its page, or None where it has no measure."""
    if kind in TEXT_KINDS:
        return measure.skew(s.a.skew_probe, f)
    if kind == "photo":
        return photo_angle(page)
    if kind == "card":
        return band_angle(page, True, mm)
    if kind == "whitecard":
        return band_angle(page, False, mm)
    return None


def paper_slack(t, bound):
    """How far (pixels) a seen document's edge may pass its frame: a pixel, and the angle
    bound (degrees) over its half-length."""
    return EDGE_PX + max(t["w"], t["h"]) / 2 * math.tan(math.radians(bound))


# The frame that holds the most of a document: its index, the marks it leaves out (past
# the print's slack; their pixel centres), the farthest of them out (mm), the edge pixels
# it leaves out past the paper's slack and the farthest of them out (mm).
Held = collections.namedtuple("Held", "frame out_x out_y far edge_out edge_far")


def holding_frame(frames, pr, mm, ink_slack, slack):
    best = None
    for k, (_, _, corners, _) in enumerate(frames):
        out = outside(corners, pr.mark_x, pr.mark_y) > ink_slack
        edge = outside(corners, pr.edge_x, pr.edge_y)
        far = float(outside(corners, pr.mark_x[out], pr.mark_y[out]).max()) / mm if out.any() else 0.0
        got = Held(k, pr.mark_x[out], pr.mark_y[out], far, int(np.count_nonzero(edge > slack)),
                   float(edge.max()) / mm if edge.size else 0.0)
        if best is None or (got.out_x.size, got.edge_out) < (best.out_x.size, best.edge_out):
            best = got
    return best


def side_bands(g, band, mm):
    """The mean level of each side's band of a page (top, bottom, left, right) from band[0]
    to band[1] mm inside its edge, over the middle half of the side (clear of round corners)."""
    h, w = g.shape
    a = int(round(band[0] * mm))
    b = max(int(round(band[1] * mm)), a + 1)
    across, down = slice(w // 4, 3 * w // 4), slice(h // 4, 3 * h // 4)
    return np.array([g[a:b, across].mean(), g[h - b:h - a, across].mean(), g[down, a:b].mean(),
                     g[down, w - b:w - a].mean()])


def check_band(s, what, page, mm, painted=None, levels=BAND_LEVELS, rim=None):
    """A card's or a photo's page shows the document just inside each of its edges, not the
    lid: its frame lies on the document, not merely at its size. A side painted with a band
    of colour is left out; a document with a plain rim of paper round its picture (rim mm) is
    read deeper in within that rim."""
    g = measure.gray(page).astype(np.float64)
    deep_band = DEEP_BAND_MM if rim is None else (EDGE_BAND_MM[1], min(rim, DEEP_BAND_MM[1]))
    edge, deep = side_bands(g, EDGE_BAND_MM, mm), side_bands(g, deep_band, mm)
    sides = [k for k, name in enumerate(SIDES) if name != painted]
    s.check(float(np.abs(edge[sides] - deep[sides]).max()) <= levels,
            "%s: levels %s just inside its top, bottom, left and right edges, %s deeper in" %
            (what, " ".join("%.0f" % e for e in edge), " ".join("%.0f" % d for d in deep)))


# Each page delivered is the glass cut through its logged frame: page pixel (i, j) shows the
# glass at top left + (i + 0.5) across + (j + 0.5) down the frame (pixel edges; the cut's own
# bilinear turn), through the tone curve the backend lays on each page after the cut (a
# dark card's page and a white one's differ). The curve is read from the page itself: for
# each level of the glass resampled, the median of the page's levels there (CURVE_SAMPLES or
# more; levels between interpolated), made monotone. A page cut beside its frame shows what
# lies beside the frame where the glass resampled shows the frame's own; a monotone curve
# cannot map the one onto the other, so print and paper moved over the frame stay apart.
CURVE_SAMPLES = 20  # samples a glass level needs to set its point of the curve
# Only the documents' own pixels are compared, DOC_RIM_MM or more inside their outlines (the
# label image's): the crop paints the lid inside a frame beside its document. Its edge
# clean-up takes the page's outermost PAGE_RIM_PX for lid where a document is as dark as the
# lid (a clear sleeve on the dark bed), so they are left out too.
DOC_RIM_MM = 0.25
LABEL_BED = 255  # the label image's level off every document
PAGE_RIM_PX = 1
# The page is sampled in every pixel of a strip STRIP_MM deep along each side (each side
# judged on its own: a cut 1.5 mm over fills most of one with the lid), between them in a
# grid of SAMPLE_DPI (every pixel at 150 dpi, every other at 300: the tone curve needs the
# levels of the edges between).
STRIP_MM = 2.0
SAMPLE_DPI = 150
# What the cut's fixed-point bilinear and the curve's fit leave, over the page and over each
# strip: the mean difference from the glass resampled (levels; at most 1.2 on today's rows),
# and the share of samples more than PIXEL_OFF_LEVELS off (at most 0.3 %; of the marks 1.1 %).
PIXEL_MEAN_LEVELS = 4.0
PIXEL_OFF_LEVELS = 48
PIXEL_OFF_SHARE = 0.01
# A page's marks (samples more than PIXEL_OFF_LEVELS from its paper, on the glass or on the
# page) are judged apart, so that the few of a blank page with a signature count: at most
# MARKS_OFF_SHARE of them may be that far off (MARK_SAMPLES or more).
MARKS_OFF_SHARE = 0.10
MARK_SAMPLES = 200
REGIONS = ("page",) + SIDES  # what each page's residual is given for


def glass_planes(glass, channels):
    """The glass as a page of so many channels shows it (channels last): its own planes, or
    its gray (the scanner's luminance) for a gray page of a colour glass."""
    if glass.ndim == 2:
        glass = glass[..., None]
    if glass.shape[2] == channels:
        return glass
    if channels == 3:
        return np.repeat(glass, 3, axis=2)
    r, g, b = (glass[..., k].astype(np.uint32) for k in range(3))
    return ((r * 299 + g * 587 + b * 114 + 500) // 1000).astype(np.uint8)[..., None]


# Where a page's samples lie: their rows and columns on the page, the glass pixel at the top
# left of the 2x2 round each (its index in the glass's rows run together) and the weights
# across and down, the nearest glass pixel, and whether the 2x2 lie on the glass.
Samples = collections.namedtuple("Samples", "rows cols at fx fy nearest on")


def frame_samples(frame, shape, glass_shape, dpi):
    """The page's samples (every pixel of each side's strip, a grid between) laid on the
    glass through the frame's corners."""
    h, w = shape[:2]
    step = max(1, int(round(dpi / SAMPLE_DPI)))
    depth = int(math.ceil(STRIP_MM * dpi / 25.4))

    def picks(n):
        return np.unique(np.concatenate([np.arange(0, n, step), np.arange(min(depth, n)),
                                         np.arange(max(n - depth, 0), n)]))
    rows, cols = picks(h), picks(w)
    c = frame[2]
    across, down = (c[1] - c[0]) / w, (c[3] - c[0]) / h
    i, j = cols[None, :] + 0.5, rows[:, None] + 0.5
    gx = c[0][0] - 0.5 + i * across[0] + j * down[0]  # pixel-centre coordinates on the glass
    gy = c[0][1] - 0.5 + i * across[1] + j * down[1]
    x0, y0 = np.floor(gx), np.floor(gy)
    gh, gw = glass_shape[:2]
    on = (x0 >= 0) & (y0 >= 0) & (x0 <= gw - 2) & (y0 <= gh - 2)
    fx, fy = (gx - x0).astype(np.float32), (gy - y0).astype(np.float32)
    x0, y0 = np.clip(x0, 0, gw - 2).astype(np.intp), np.clip(y0, 0, gh - 2).astype(np.intp)
    at = y0 * gw + x0
    return Samples(rows, cols, at, fx, fy, at + gw * (fy >= 0.5) + (fx >= 0.5), on)


def resampled(glass, sm):
    """The glass's levels at the samples (a plane a channel), bilinear between its 2x2 pixels
    round each."""
    gw = glass.shape[1]
    flat = glass.reshape(glass.shape[0] * gw, -1)
    tl, tr, bl, br = (np.take(flat, sm.at + k, axis=0).astype(np.float32) for k in (0, 1, gw, gw + 1))
    fx, fy = sm.fx[..., None], sm.fy[..., None]
    top = tl + (tr - tl) * fx
    return np.moveaxis(top + (bl + (br - bl) * fx - top) * fy, -1, 0)


def monotone(values, weights):
    """The non-decreasing run nearest values in the weighted least squares (pooled adjacent
    violators)."""
    blocks = []  # [mean, weight, length]
    for v, w in zip(values.tolist(), weights.tolist()):
        blocks.append([v, w, 1])
        while len(blocks) > 1 and blocks[-2][0] > blocks[-1][0]:
            v2, w2, n2 = blocks.pop()
            v1, w1, n1 = blocks[-1]
            blocks[-1] = [(v1 * w1 + v2 * w2) / (w1 + w2), w1 + w2, n1 + n2]
    return np.concatenate([np.full(n, v) for v, _, n in blocks])


def tone_curve(level, page):
    """The scan's level for each glass level (0-255): the median page level over the samples
    of that glass level, interpolated where too few, made monotone; None without samples."""
    hist = np.bincount(level * 256 + page, minlength=65536).reshape(256, 256)
    counts = hist.sum(axis=1)
    known = np.nonzero(counts >= CURVE_SAMPLES)[0]
    if not known.size:
        return None
    medians = np.argmax(np.cumsum(hist[known], axis=1) * 2 >= counts[known][:, None], axis=1)
    return np.interp(np.arange(256), known, monotone(medians.astype(np.float64), counts[known]))


def on_documents(labels, sm, dpi):
    """Which samples lie on a document, DOC_RIM_MM or more inside its outline: their nearest
    glass pixel and the four at that reach across and down (for a straight outline, the
    corners of the diamond round it) are a document's."""
    lab = labels.ravel()
    reach = int(math.ceil(DOC_RIM_MM * dpi / 25.4))
    gw = labels.shape[1]
    inside = np.ones(sm.at.shape, bool)
    for off in (0, -reach, reach, -reach * gw, reach * gw):
        v = np.take(lab, np.clip(sm.nearest + off, 0, lab.size - 1))
        inside &= (v > 0) & (v < LABEL_BED)
    return inside


def page_residuals(glass, labels, frames, pages, dpi, known=None):
    """Each page's difference from the glass resampled through its frame and the page's tone
    curve (levels, the largest over its channels) at its samples on a document: for the page
    and each side's strip (REGIONS) the mean and the share more than PIXEL_OFF_LEVELS off
    (None for a region without such samples; None for a page without any). known: page
    number -> (side, mm) left out."""
    channels = pages[0].shape[2] if pages[0].ndim == 3 else 1
    planes = glass_planes(glass, channels)
    laid = []
    for n, (frame, page) in enumerate(zip(frames, pages), 1):
        sm = frame_samples(frame, page.shape, glass.shape, dpi)
        left_out = np.zeros(sm.on.shape, bool)
        for side in SIDES:
            left_out |= side_strip(sm, page.shape, side, PAGE_RIM_PX)
        if known and n in known:
            side, mm = known[n]
            left_out |= side_strip(sm, page.shape, side, int(math.ceil(mm * dpi / 25.4)))
        sm = sm._replace(on=sm.on & ~left_out & on_documents(labels, sm, dpi))
        got = page[np.ix_(sm.rows, sm.cols)].reshape(sm.rows.size, sm.cols.size, channels)
        laid.append((sm, got, resampled(planes, sm)))
    out = []
    for (sm, got, want), page in zip(laid, pages):
        diff = np.zeros(sm.on.shape, np.float32)
        marks = np.zeros(sm.on.shape, bool)
        for k in range(channels):
            curve = tone_curve(np.clip(np.rint(want[k][sm.on]), 0, 255).astype(np.int64), got[..., k][sm.on])
            if curve is None:
                out.append(None)
                break
            shown = np.interp(want[k], np.arange(256), curve)
            diff = np.maximum(diff, np.abs(shown - got[..., k]))
            paper = float(np.median(got[..., k][sm.on]))
            marks |= (np.abs(shown - paper) > PIXEL_OFF_LEVELS) | (np.abs(got[..., k] - paper) > PIXEL_OFF_LEVELS)
        else:
            stats = page_stats(diff, sm, page.shape, dpi)
            marks &= sm.on
            stats["marks"] = float(np.mean(diff[marks] > PIXEL_OFF_LEVELS)) if marks.sum() >= MARK_SAMPLES else None
            out.append(stats)
    return out


def side_strip(sm, shape, side, depth):
    """Which samples lie within depth pixels of a side of the page."""
    h, w = shape[:2]
    rows, cols = sm.rows[:, None], sm.cols[None, :]
    strip = {"top": rows < depth, "bottom": rows >= h - depth, "left": cols < depth, "right": cols >= w - depth}[side]
    return np.broadcast_to(strip, sm.on.shape)


def page_stats(diff, sm, shape, dpi):
    """A page's residual, for the page and each side's strip (REGIONS): its mean and the
    share more than PIXEL_OFF_LEVELS off (None for a region without samples on a document)."""
    depth = int(math.ceil(STRIP_MM * dpi / 25.4))
    stats = {}
    for name in REGIONS:
        d = diff[(sm.on if name == "page" else side_strip(sm, shape, name, depth) & sm.on)]
        stats[name] = (float(d.mean()), float(np.mean(d > PIXEL_OFF_LEVELS))) if d.size else None
    return stats


def check_pixels(s, label, glass, labels, frames, pages, dpi, known):
    """Each page shows the glass through its logged frame, every pixel of its documents:
    judged on the whole page and on each side's strip."""
    found = page_residuals(measure.read_pnm(glass), measure.read_pnm(labels), frames, pages, dpi, known)
    for n, stats in enumerate(found):
        if stats is None:
            continue  # no document on it: the frame checks judge it
        bad = [name for name in REGIONS if stats[name] is not None and
               (stats[name][0] > PIXEL_MEAN_LEVELS or stats[name][1] > PIXEL_OFF_SHARE)]
        if stats["marks"] is not None and stats["marks"] > MARKS_OFF_SHARE:
            bad.append("marks")
        s.check(stats["page"] is not None and not bad,
                "%s: page %d differs from the glass through its frame%s: mean %s levels, %s of its samples more "
                "than %d levels off (page, top, bottom, left, right), %s of its marks" %
                (label, n + 1, " in its " + ", ".join(bad) if bad else "",
                 " ".join("%.1f" % stats[r][0] if stats[r] else "-" for r in REGIONS),
                 " ".join("%.2f%%" % (100 * stats[r][1]) if stats[r] else "-" for r in REGIONS), PIXEL_OFF_LEVELS,
                 "%.1f%%" % (100 * stats["marks"]) if stats["marks"] is not None else "none"))


def overlapping(truth):
    """The documents (by index) whose rectangle meets another's: laid over each other, their
    outlines merge into one, which a crop frames as one."""
    def apart(a, b):  # an axis of a's or b's sides separates them
        for c in (a, b):
            for k in range(2):
                axis = c[k + 1] - c[k]
                axis = np.array([-axis[1], axis[0]])
                pa, pb = a @ axis, b @ axis
                if pa.max() <= pb.min() or pb.max() <= pa.min():
                    return True
        return False
    corners = [np.array(t["corners"]) for t in truth]
    return {i for i in range(len(truth)) for j in range(len(truth)) if i != j and not apart(corners[i], corners[j])}


def band_seen(d, row):
    """Whether a document's band of colour stands out from the lid along its side: in colour
    in one channel or more, in gray by its luma."""
    if d["band"] is None:
        return True
    lid = LIDS[row.lid]
    if row.mode == "Color":
        tinted = (lid + 4, lid, lid - 4)  # the glass's lid, as pagegen tints its gray
        return max(abs(c - l) for c, l in zip(d["band"][:3], tinted)) >= SEE_LEVELS
    r, g, b = d["band"][:3]
    return abs(0.299 * r + 0.587 * g + 0.114 * b - lid) >= SEE_LEVELS


def clear_of_border(t, dpi):
    """Whether a document lies clear of the glass's border (the scanner's frame and its
    shadow), where the crop cannot see its edge."""
    c = np.array(t["corners"])
    w, h = WINDOW[dpi]
    border = GLASS_BORDER_MM * dpi / 25.4
    return c[:, 0].min() >= border and c[:, 1].min() >= border and c[:, 0].max() <= w - border and \
        c[:, 1].max() <= h - border


def scan_row(s, n, row, extra=()):
    """Draws the row's glass and scans it as the row says (with extra options); returns the
    glass, its labels, the truth's documents, the pages' files and the library's home folder
    (None when scanimage failed)."""
    tag = "g%d" % n
    glass, labels, truth = render(s, s.a.pagegen, row, row.mode == "Color" or any(map(own_colour, row.docs)), tag)
    scn = s.path(tag + ".scn")
    home = s.path(tag + "-home")  # the library's log goes to its PM_LOG folder
    os.makedirs(home, mode=0o700)
    with open(scn, "w") as f:
        f.write(s.flatbed_device(row.device) + "log %s\nflatbed file:%s\n" % (s.log, glass))
    r, out = s.scan(scn, ["--source", "Flatbed", "--mode", row.mode, "--resolution", str(row.dpi),
                          "--autocropdeskew=yes", "--flatbed-multi-crop=" + ("yes" if row.multi else "no"),
                          "--bg-setting", row.setting, "-x", "%.1f" % GLASS_MM[0], "-y", "%.1f" % GLASS_MM[1]] + list(extra),
                    tag=tag, debug=1, home=home)
    ok = r.returncode == 0 and out
    return glass, labels, truth, out, home if ok else None, r


def check_bed(s, label, row, home):
    """A multi-crop on a bed the crop can see checks the glass outside its frames: the
    check's line is logged, and it reports the specks of dust planted on the bed (a check
    that does nothing logs its line all the same)."""
    s.check(library_log_lines(home, BED_CHECK_LINE), "%s: the bed outside the frames was not checked" % label)
    if row.dust:
        found = [int(m) for m in library_log_lines(home, SPECK_LINE)]
        s.check(found and max(found) >= len(row.dust), "%s: the bed check found %s speck(s) of the %d on the bed" %
                (label, found or "no", len(row.dust)))


def check_framed(s, label, what, d, t, frame, f, page, bound, mm, band_levels=BAND_LEVELS):
    """A document the crop can see, alone in its frame: framed at its size and angle, its
    page showing it to the edges and left upright."""
    _, _, _, fw, fh = frame_axes(frame[2])
    if abs(fw - t["w"]) + abs(fh - t["h"]) > abs(fw - t["h"]) + abs(fh - t["w"]):
        fw, fh = fh, fw
    dw, dh = (fw - t["w"]) / mm, (fh - t["h"]) / mm
    s.check(abs(dw) <= SIZE_MM and abs(dh) <= SIZE_MM, "%s: %s framed %.0fx%.0f, drawn %.0fx%.0f (%.2f, %.2f mm)" %
            (label, what, fw, fh, t["w"], t["h"], dw, dh))
    turn = folded(frame[3] - math.degrees(t["angle"]))
    s.check(abs(turn) <= bound, "%s: %s framed at %.3f degrees, drawn at %.3f (off by %.3f)" %
            (label, what, frame[3], math.degrees(t["angle"]), turn))
    if d["kind"] not in INKED:
        check_band(s, "%s: %s's page" % (label, what), page, mm, d["band"][4] if d["band"] else None, band_levels,
                   PLAIN_RIM_MM.get(d["kind"]))
    angle = page_angle(s, f, page, d["kind"], mm)
    if angle is not None:
        s.check(abs(angle) <= ANGLE_DEG, "%s: %s left at %.3f degrees on its page" % (label, what, angle))


def check_row(s, n, row):
    label = "%s on a %s lid (reports %d, %s), %s, %s, %d dpi" % (
        row.name, row.lid, row.device, row.setting, "multi-crop" if row.multi else "crop", row.mode, row.dpi)
    glass, labels, truth, out, home, r = scan_row(s, n, row)
    if not s.check(home is not None, "%s: scanimage status %d, %d pages: %s" %
                   (label, r.returncode, len(out), r.stderr[-300:])):
        return
    mm = row.dpi / 25.4
    pages = [measure.read_pnm(f) for f in out]
    sizes = [(p.shape[1], p.shape[0]) for p in pages]
    frames = logged_frames(home)
    # The frames logged are the pages delivered, one for one, their corners spanning the
    # size handed out: else the log cannot place them.
    spans = [frame_axes(f[2])[3:] for f in frames]
    if not s.check([f[:2] for f in frames] == sizes and
                   all(abs(folded(corners_angle(f[2]) - f[3])) < 0.5 for f in frames) and
                   all(spans_size(f, sp) for f, sp in zip(frames, spans)),
                   "%s: frames logged %s, their corners spanning %s, pages %s" %
                   (label, [f[:2] for f in frames], ["%.1fx%.1f" % sp for sp in spans], sizes)):
        return
    key = (row.lid, row.dpi, row.name, row.multi)
    check_pixels(s, label, glass, labels, frames, pages, row.dpi,
                 {k[-1]: v for k, v in PIXELS_KNOWN.items() if k[:-1] == key})
    inks = [ink_count(measure.gray(p)) for p in pages]
    prints = document_prints(glass, labels, truth, INK_RIM_PX, mm)
    # A setting that names another lid may leave the glass whole.
    named = {"White Background": "white", "Black Background": "dark"}.get(row.setting, row.lid)
    # The crop can see a document's edges where they stand out from the lid the setting names,
    # clear of the glass's border and of other documents.
    merged = overlapping(truth)
    visible = [named == row.lid and abs(edge_level(d, row.lid) - LIDS[row.lid]) >= SEE_LEVELS and
               band_seen(d, row) and i not in merged and clear_of_border(t, row.dpi)
               for i, (d, t) in enumerate(zip(row.docs, truth))]
    # Paper at the lid's own level: no crop can see its edge (on the gray lid and the
    # dark bed only a clear sleeve, which has no marks of its own).
    hidden_by_lid = [named == row.lid and abs(edge_level(d, row.lid) - LIDS[row.lid]) < SEE_LEVELS
                     for d in row.docs]
    # Wholly inside one frame: none of its marks outside it, and where its edges can be
    # seen, none of its paper past the frame by more than the crop's measure allows.
    bounds = [ANGLE_KNOWN.get(key + (i + 1,), ANGLE_DEG) for i in range(len(row.docs))]
    holders = []
    for i, pr in enumerate(prints):
        slack = max(paper_slack(truth[i], bounds[i]), EDGE_KNOWN.get(key + (i + 1,), 0.0) * mm)
        held = holding_frame(frames, pr, mm, PIXEL_SLACK, slack)
        holders.append(held.frame)
        what = "%s %d" % (row.docs[i]["kind"], i + 1)
        s.check(held.out_x.size == 0, "%s: %s has %d of its %d marked pixels outside its frame, in %s piece(s), up "
                "to %.2f mm out" % (label, what, held.out_x.size, pr.mark_x.size,
                                    pieces(held.out_x, held.out_y) or "many", held.far))
        if hidden_by_lid[i]:
            check_margin(s, label, what, frames[held.frame], pr, row.dpi)
        if visible[i]:
            s.check(held.edge_out == 0, "%s: %s reaches %.2f mm past its frame (%d edge pixels more than %.2f mm out)" %
                    (label, what, held.edge_far, held.edge_out, slack / mm))
        # The delivered image holds what its frame holds.
        if row.docs[i]["kind"] in BLOCK_INKED:
            s.check(inks[held.frame] >= INK_KEPT * pr.ink, "%s: %s's page %d holds %d print pixels of its %d" %
                    (label, what, held.frame + 1, inks[held.frame], pr.ink))
    if not row.multi and len(row.docs) > 1:
        return  # one frame holds them all: whole content is all it owes
    # Each document the crop can see is judged on its own. The whole glass comes back only
    # where a document the crop cannot see lies on it: nothing lost, nothing framed.
    whole = whole_glass(frames, row.dpi)
    hidden = [i + 1 for i, v in enumerate(visible) if not v]
    if row.multi and named == row.lid and LIDS[row.lid] < WHITE_LID_FROM and not whole:
        check_bed(s, label, row, home)
    if row.multi and not hidden and not whole and key not in WHOLE_GLASS_KNOWN:
        s.check(len(pages) == len(row.docs), "%s: %d pages for %d documents" % (label, len(pages), len(row.docs)))
    for i, (t, k) in enumerate(zip(truth, holders)):
        if not visible[i] or key in WHOLE_GLASS_KNOWN or (whole and hidden):
            continue
        what = "%s %d" % (row.docs[i]["kind"], i + 1)
        others = [j + 1 for j, h in enumerate(holders) if h == k and j != i]
        if s.check(not others, "%s: %s shares page %d with document(s) %s%s" %
                   (label, what, k + 1, others, " (the whole glass)" if whole else "")):
            check_framed(s, label, what, row.docs[i], t, frames[k], out[k], pages[k], bounds[i], mm,
                         BAND_KNOWN.get(key + (i + 1,), BAND_LEVELS))


def whole_glass(frames, dpi):
    """Whether the frames logged are the whole glass, straight."""
    return len(frames) == 1 and frames[0][:2] == WINDOW[dpi] and frames[0][3] == 0.0


def colour_truth(s, n):
    """The truth's documents of row n's colour glass."""
    with open(s.path("g%d.ppm.truth" % n)) as f:
        return json.loads(dict(line.rstrip("\n").split("=", 1) for line in f)["json"])["docs"]


def row_key(row):
    return (row.lid, row.dpi, row.name, row.multi)


def run_row(s, check, n, row, *more):
    """check(s, n, row, *more); a row in FAILS_KNOWN has the failures that say how it is
    known to fail printed as known, and fails where it passes or fails otherwise too
    (a row known for one strip's pixels that also cuts a document must not pass)."""
    before = len(s.failures)
    check(s, n, row, *more)
    how = FAILS_KNOWN.get(row_key(row))
    if how is None:
        return
    found = s.failures[before:]
    known = [f for f in found if how in f]
    if found and not known:
        return  # failing in a new way only: every failure counts
    s.failures[before:] = [f for f in found if how not in f]
    for f in known:
        sys.stderr.write("KNOWN (%s): %s\n" % (how, f))
    s.check(known, "%s on a %s lid, %d dpi, %s: passes now; take it out of FAILS_KNOWN (%s)" %
            (row.name, row.lid, row.dpi, "multi-crop" if row.multi else "crop", how))


def table_case(group):
    def run(s):
        for n, row in enumerate(ROWS):
            if GROUPS[group](n, row):
                run_row(s, check_row, n, row)
    run.__doc__ = __doc__
    return run


CASES = {name: table_case(name) for name in GROUPS}


def rows_case(name, rows, first_tag, check):
    """Registers the case name: each of rows (a Row, or a tuple of a Row and what its check
    takes after it) checked as check(s, tag, row, ...), its tag first_tag plus its place."""
    def run(s):
        for k, entry in enumerate(rows):
            run_row(s, check, first_tag + k, *((entry,) if isinstance(entry, Row) else entry))
    run.__doc__ = __doc__
    CASES[name] = run


# ---- Lids that are neither plain white, gray nor dark: one rule for the lid in the
# backend and the library. A mat of a colour, a pale gray mat between the gray lid and
# the white one, an aged lid the scanner reports as its factory white, and a form larger
# than the lid around it. The lid's colour is measured on the glass's edges; these rows
# also owe a frame, not the whole glass, where their documents stand out from the lid
# in colour (FRAMED).
LID_RGB = {"blue mat": (90, 110, 170), "slate mat": (100, 115, 140), "pale mat": (175, 175, 175),
           "cream": (240, 232, 205)}
LIDS.update({name: int(round(0.299 * r + 0.587 * g + 0.114 * b)) for name, (r, g, b) in LID_RGB.items()})


class ColourReport(int):
    """A lid the scanner reports in colour (inquiry bytes 109-111); its value the luma the
    backend takes from it."""
    def __new__(cls, rgb):
        obj = int.__new__(cls, int(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]))
        obj.rgb = rgb
        return obj


SIX_CARDS = [doc("whitecard", CARD_MM, a, c, WHITE_CARD) for a, c in
             [(2.0, (58.0, 50.0)), (-3.0, (158.0, 50.0)), (0.0, (58.0, 148.0)), (4.0, (158.0, 148.0)),
              (-1.0, (58.0, 246.0)), (1.5, (158.0, 246.0))]]
LIGHT_BLUE = (200, 220, 240)
FORM_MM = (190.0, 270.0)  # larger than the lid left around it on the glass
FORM = [doc("flat", FORM_MM, 1.0, (108.0, 148.5), 216, band=LIGHT_BLUE + (FORM_MM[1], "top"))]

# (row, framed): framed rows owe a frame of their own, not the whole glass.
LID_ROWS = [(Row(*r[:8]), r[8]) for r in [
    ("blue mat", 242, "Automatic", True, 150, "white cards", cards("whitecard", WHITE_CARD), "Color", True),
    ("blue mat", LIDS["blue mat"], "Automatic", True, 150, "white cards", cards("whitecard", WHITE_CARD), "Color",
     True),
    ("blue mat", ColourReport(LID_RGB["blue mat"]), "Automatic", True, 150, "white cards",
     cards("whitecard", WHITE_CARD), "Color", True),
    ("blue mat", 242, "Automatic", False, 150, "white card", cards("whitecard", WHITE_CARD)[:1], "Color", True),
    ("slate mat", LIDS["slate mat"], "Automatic", True, 150, "white cards", cards("whitecard", WHITE_CARD), "Color",
     True),
    ("pale mat", 175, "Automatic", True, 150, "six white cards", SIX_CARDS, "Color", True),
    ("pale mat", 175, "Automatic", True, 150, "six white cards", SIX_CARDS, "Gray", True),
    ("pale mat", 175, "Automatic", False, 150, "white card", SIX_CARDS[:1], "Gray", True),
    ("white", 242, "Automatic", False, 150, "light-blue form larger than the lid", FORM, "Color", True),
    ("white", 242, "Automatic", True, 150, "light-blue form larger than the lid", FORM, "Color", True),
    ("white", 242, "Automatic", False, 300, "light-blue form larger than the lid", FORM, "Color", True),
    ("cream", 240, "Automatic", False, 150, "white letter", letter("white", 0.0), "Color", True),
    ("cream", ColourReport(LID_RGB["cream"]), "Automatic", False, 150, "white letter",
     letter("white", 0.0), "Color", True),
    ("cream", 240, "Automatic", True, 150, "white letter", letter("white", 0.0), "Color", False),
]]


def check_lid_row(s, n, row, framed=True):
    """The table's checks, then for a framed row: not the whole glass."""
    check_row(s, n, row)
    home = s.path("g%d-home" % n)
    if not framed or not os.path.isdir(home):
        return
    frames = logged_frames(home)
    whole = whole_glass(frames, row.dpi)
    s.check(frames and not whole, "%s on a %s lid (reports %d), %s, %s, %d dpi: the whole glass came back" %
            (row.name, row.lid, row.device, "multi-crop" if row.multi else "crop", row.mode, row.dpi))


rows_case("glass-lids", LID_ROWS, 1000, check_lid_row)


# ---- A night photo on the dark bed: borderless, its ground (25, 22, 20) at the bed's
# level, so no crop can see its edge; what stands off the bed is its 60 small yellow
# lights (0.5-1.4 mm, in 4 x 3 tiles). Beside it a navy card, which the dark bed shows
# in colour. The photo's frame holds every light with the crop's margin (the table's
# check of a paper the lid hides), the card has a frame of its own, and the whole glass
# does not come back.
NIGHT_GROUND = 23  # the ground's luma
NIGHT_PHOTO = doc("nightphoto", PHOTO_MM, 2.0, (105.0, 82.0))
NAVY_CARD = doc("whitecard", CARD_MM, -3.0, (110.0, 222.0), WHITE_CARD, band=NAVY + (CARD_MM[1], "top"))
NIGHT_ROWS = [Row(*r) for r in [
    ("dark", 28, "Automatic", True, 150, "night photo with lights, navy card", [NIGHT_PHOTO, NAVY_CARD], "Color"),
    ("dark", 28, "Automatic", True, 300, "night photo with lights, navy card", [NIGHT_PHOTO, NAVY_CARD], "Color"),
    ("dark", 28, "Automatic", False, 150, "night photo with lights, navy card", [NIGHT_PHOTO, NAVY_CARD], "Color"),
]]
# The card laid first, the photo with a lit front (a building's windows, 40 x 30 mm) that the
# detection finds: its frame keeps to the front, and the lights lie beside it and around it, a
# few within its margin. The photo's frame still holds every light with the margin, at every
# resolution and in the single crop.
LIT_NIGHT_PHOTO = doc("nightphoto", PHOTO_MM, 2.0, (105.0, 82.0), lit=(20.0, 30.0, 60.0, 60.0))
LIT_NIGHT = [NAVY_CARD, LIT_NIGHT_PHOTO]
NIGHT_ROWS += [Row(*r) for r in [
    ("dark", 28, "Automatic", True, 150, "navy card, night photo with a lit front", LIT_NIGHT, "Color"),
    ("dark", 28, "Automatic", True, 300, "navy card, night photo with a lit front", LIT_NIGHT, "Color"),
    ("dark", 28, "Automatic", True, 600, "navy card, night photo with a lit front", LIT_NIGHT, "Color"),
    ("dark", 28, "Automatic", False, 300, "navy card, night photo with a lit front", LIT_NIGHT, "Color"),
]]

# The lights beside and inside a found frame: a lit front in the photo's top-left corner
# (54 x 34 mm, large enough to be found), so that every light lies to its right or below it,
# some in groups farther from each other than the merge distance, and a lit sign (its outline
# alone lit) whose frame holds lights inside it. The photo's frame holds every light with the
# margin (the crop left 49 of them as dust).
CORNER_LIT_NIGHT = [NAVY_CARD, doc("nightphoto", PHOTO_MM, 2.0, (105.0, 82.0), lit=(6.0, 6.0, 60.0, 40.0))]
SIGN_NIGHT = [NAVY_CARD, doc("nightphoto", PHOTO_MM, 2.0, (105.0, 82.0), lit=(20.0, 30.0, 60.0, 60.0, 0.5))]
# The photo between two cards, one above its right half and one below its left, each a few
# millimetres off its lights, so that the box of its lights with the margin reaches both: no
# one card's marks, a frame of their own (the crop left all 59 of them as dust).
BETWEEN_NIGHT = [doc("whitecard", CARD_MM, 0.0, (162.8, 48.0), WHITE_CARD),
                 doc("nightphoto", PHOTO_MM, 2.0, (105.0, 125.0)),
                 doc("whitecard", CARD_MM, 0.0, (142.8, 201.7), WHITE_CARD)]
NIGHT_ROWS += [Row(*r) for r in [
    ("dark", 28, "Automatic", True, 150, "navy card, night photo lit in its corner", CORNER_LIT_NIGHT, "Color"),
    ("dark", 28, "Automatic", True, 300, "navy card, night photo lit in its corner", CORNER_LIT_NIGHT, "Color"),
    ("dark", 28, "Automatic", True, 300, "navy card, night photo with a lit sign", SIGN_NIGHT, "Color"),
    ("dark", 28, "Automatic", True, 150, "night photo between two cards", BETWEEN_NIGHT, "Color"),
    ("dark", 28, "Automatic", True, 300, "night photo between two cards", BETWEEN_NIGHT, "Color"),
]]


rows_case("glass-night", NIGHT_ROWS, 1100, check_lid_row)


# ---- Content that fades into the lid with no edge to see: a borderless photo whose sky
# at its top edge is the lid's own colour, on a bluish-white lid, and a sunset whose sky
# is as light as the white lid in gray (its colour stands off the lid in its blue). The
# frame keeps the whole photo with the hidden-paper margin beyond where the sky leaves the
# lid's noise band, grown by how gradually it fades (the module README).
LID_RGB["bluish"] = (230, 238, 250)
LIDS["bluish"] = int(round(0.299 * 230 + 0.587 * 238 + 0.114 * 250))
BLUISH_SKY = ((232, 240, 252), (120, 165, 230))
SUNSET_SKY = ((252, 243, 212), (250, 200, 140))


def borderless(sky, angle, centre=(105.0, 140.0)):
    """A 6 x 4 in photo with no border, its sky fading from the top edge to the horizon."""
    return [doc("borderless", PHOTO_MM, angle, centre, sky=sky)]


FADE_ROWS = [Row(*r) for r in [
    ("bluish", 242, "Automatic", False, 150, "borderless photo, sky at the lid's colour", borderless(BLUISH_SKY, 0.0),
     "Color"),
    ("bluish", 242, "Automatic", True, 150, "borderless photo, sky at the lid's colour at 2 degrees",
     borderless(BLUISH_SKY, 2.0), "Color"),
    ("bluish", 242, "Automatic", False, 150, "borderless photo, sky at the lid's colour at -2 degrees",
     borderless(BLUISH_SKY, -2.0), "Gray"),
    ("white", 242, "Automatic", False, 150, "sunset photo", borderless(SUNSET_SKY, 0.0), "Gray"),
    ("white", 242, "Automatic", True, 150, "sunset photo at 3 degrees", borderless(SUNSET_SKY, 3.0), "Gray"),
]]


# A sky that fades into a pale tinted mat, the scanner reporting the mat's luma: the photo's
# sky starts two levels above the mat in every channel.
LID_RGB["pale tinted mat"] = (170, 180, 200)
LIDS["pale tinted mat"] = 179
MAT_SKY = ((172, 182, 202), (90, 130, 190))
FADE_ROWS += [Row(*r) for r in [
    ("pale tinted mat", 179, "Automatic", False, 150, "borderless photo, sky from the mat's colour",
     borderless(MAT_SKY, 0.0), "Color"),
    ("pale tinted mat", 179, "Automatic", True, 150, "borderless photo, sky from the mat's colour at 2 degrees",
     borderless(MAT_SKY, 2.0), "Color"),
]]


rows_case("glass-fades", FADE_ROWS, 2000, check_row)


# ---- Crop adjustments the user sets (mm a side; a negative one takes more of the
# document): each frame's side lies where its document's does, moved by its adjustment,
# in or out, single crop and multi-crop on every lid. The glass checks leave the strip a
# negative adjustment takes off outside the frame: the user asked for it.
ADJUST_SIDE_MM = 0.75  # a side's distance from its document's side moved by the adjustment
TRIMS = {"top": -5.0, "bottom": -2.0, "left": -3.0, "right": -4.0}
GROWS = {"top": 2.5, "bottom": 1.3, "left": 1.0}  # each within what the device offers
CARD_90_55 = (90.0, 55.0)
ADJUST_CARDS = [doc("whitecard", CARD_90_55, 2.0, (65.0, 60.0), WHITE_CARD),
                doc("whitecard", CARD_90_55, -3.0, (140.0, 170.0), WHITE_CARD)]
DARK_CARDS = [doc("card", CARD_90_55, 2.0, (65.0, 60.0)), doc("card", CARD_90_55, -3.0, (140.0, 170.0))]

# (row, adjustments)
ADJUST_ROWS = [(Row(*r[:6], r[6], "Gray"), r[7]) for r in [
    ("gray", 128, "Automatic", False, 150, "white card, top -5 mm", ADJUST_CARDS[:1], {"top": -5.0}),
    ("gray", 128, "Automatic", False, 150, "white card, every side in", ADJUST_CARDS[:1], TRIMS),
    ("dark", 28, "Automatic", True, 150, "white cards, every side in", ADJUST_CARDS, TRIMS),
    ("white", 242, "Automatic", True, 150, "dark cards, every side in", DARK_CARDS, TRIMS),
    ("white", 242, "Automatic", False, 150, "dark card, every side in", DARK_CARDS[:1], TRIMS),
    ("gray", 128, "Automatic", False, 150, "white card, sides out", ADJUST_CARDS[:1], GROWS),
    ("dark", 28, "Automatic", True, 150, "white cards, sides out", ADJUST_CARDS, GROWS),
]]


def side_reach(frame, t):
    """How far (pixels) each side of a frame (top, bottom, left, right) lies past the
    same side of a document (its truth), in the document's own axes; less than zero inside."""
    a = t["angle"]
    dx, dy = frame[2][:, 0] - t["cx"], frame[2][:, 1] - t["cy"]
    u = dx * math.cos(a) + dy * math.sin(a)
    v = -dx * math.sin(a) + dy * math.cos(a)
    return {"top": -v.min() - t["h"] / 2, "bottom": v.max() - t["h"] / 2, "left": -u.min() - t["w"] / 2,
            "right": u.max() - t["w"] / 2}


def check_adjust_row(s, n, row, adjust):
    label = "%s on a %s lid, %s, %d dpi" % (row.name, row.lid, "multi-crop" if row.multi else "crop", row.dpi)
    extra = ["--crop-adjust-%s=%g" % (side, mm) for side, mm in sorted(adjust.items())]
    _, _, truth, out, home, r = scan_row(s, n, row, extra)
    if not s.check(home is not None, "%s: scanimage status %d, %d pages: %s" %
                   (label, r.returncode, len(out), r.stderr[-300:])):
        return
    frames = logged_frames(home)
    s.check(len(frames) == len(truth), "%s: %d frames for %d documents" % (label, len(frames), len(truth)))
    mm = row.dpi / 25.4
    for i, t in enumerate(truth):
        if not frames:
            break
        centre = np.array([t["cx"], t["cy"]])
        frame = min(frames, key=lambda f: float(np.hypot(*(f[2].mean(axis=0) - centre))))
        reach = side_reach(frame, t)
        off = {side: reach[side] / mm - adjust.get(side, 0.0) for side in SIDES}
        s.check(max(abs(v) for v in off.values()) <= ADJUST_SIDE_MM,
                "%s: document %d's frame sides from where the adjustment puts them (mm): %s" %
                (label, i + 1, ", ".join("%s %.2f" % (side, off[side]) for side in SIDES)))


rows_case("glass-adjust", ADJUST_ROWS, 2100, check_adjust_row)


# ---- A dark gray lid, between the dark bed's limit and the levels the gray bed's marking
# finds (the scanner reports it, the backend sends it as a gray lid): its cards are framed
# as on a gray lid of 80 or a dark bed of 50, not left in the whole glass.
LID_RGB["dark gray mat"] = (68, 68, 68)
LIDS["dark gray mat"] = 68
DARK_GRAY_ROWS = [Row(*r) for r in [
    ("dark gray mat", 68, "Automatic", True, 150, "white cards", cards("whitecard", WHITE_CARD), "Gray"),
    ("dark gray mat", 68, "Automatic", False, 150, "white card", cards("whitecard", WHITE_CARD)[1:], "Gray"),
    ("dark gray mat", 68, "Automatic", False, 150, "white card", cards("whitecard", WHITE_CARD)[:1], "Color"),
    ("dark gray mat", 68, "Automatic", True, 150, "white cards", cards("whitecard", WHITE_CARD), "Color"),
]]


rows_case("glass-dark-gray-lid", DARK_GRAY_ROWS, 3000, check_lid_row)


# ---- Pastel papers alone on the white lid: pink, green and blue sheets 28-32 levels off the
# lid in one channel (within SEE_LEVELS of it in every channel and in luma), which colour
# tells from the lid. In colour each owes a frame of its own at its size and angle (SIZE_MM,
# ANGLE_DEG), the single crop its one sheet turned by its angle.
PASTEL_RGB = {"pink": (250, 214, 228), "green": (214, 245, 222), "blue": (216, 232, 252)}
PASTEL_MM = (100.0, 70.0)


def pastel(name, angle, centre, size=PASTEL_MM):
    """A sheet of pastel paper: its colour over the whole sheet, its luma as its paper level."""
    r, g, b = PASTEL_RGB[name]
    return doc("flat", size, angle, centre, int(round(0.299 * r + 0.587 * g + 0.114 * b)),
               band=(r, g, b, size[1], "top"))


THREE_PASTELS = [pastel("pink", 3.0, (60.0, 55.0)), pastel("green", -2.0, (150.0, 140.0)),
                 pastel("blue", 1.0, (70.0, 235.0))]
PASTEL_ROWS = [Row(*r) for r in [
    ("white", 242, "Automatic", True, 150, "three pastel sheets", THREE_PASTELS, "Color"),
    ("white", 242, "Automatic", False, 150, "pastel A5 sheet at 2 degrees",
     [pastel("blue", 2.0, (105.0, 140.0), A5_MM)], "Color"),
]]


def check_pastel_row(s, n, row):
    """The table's checks, then each sheet in a frame of its own at its size and angle."""
    check_row(s, n, row)
    home = s.path("g%d-home" % n)
    if not os.path.isdir(home):
        return
    label = "%s on a %s lid, %s, %s, %d dpi" % (row.name, row.lid, "multi-crop" if row.multi else "crop", row.mode,
                                               row.dpi)
    frames = logged_frames(home)
    mm = row.dpi / 25.4
    truth = colour_truth(s, n)
    if not s.check(len(frames) == len(truth), "%s: %d frames for %d sheets" % (label, len(frames), len(truth))):
        return
    for i, t in enumerate(truth):
        centre = np.array([t["cx"], t["cy"]])
        k = min(range(len(frames)), key=lambda j: np.hypot(*(frames[j][2].mean(axis=0) - centre)))
        _, _, _, fw, fh = frame_axes(frames[k][2])
        dw, dh = (fw - t["w"]) / mm, (fh - t["h"]) / mm
        s.check(abs(dw) <= SIZE_MM and abs(dh) <= SIZE_MM, "%s: sheet %d framed %.0fx%.0f, drawn %.0fx%.0f "
                "(%.2f, %.2f mm)" % (label, i + 1, fw, fh, t["w"], t["h"], dw, dh))
        turn = folded(frames[k][3] - math.degrees(t["angle"]))
        s.check(abs(turn) <= ANGLE_DEG, "%s: sheet %d framed at %.3f degrees, drawn at %.3f" %
                (label, i + 1, frames[k][3], math.degrees(t["angle"])))


rows_case("glass-pastels", PASTEL_ROWS, 1200, check_pastel_row)


# ---- Low resolutions: the backend offers 75 dpi and up, and a low resolution frames as
# 150 does. A card turned 3 degrees on the gray lid, in gray and in colour, and six cards
# under the multi-crop.
WINDOW.update({75: (637, 877), 90: (765, 1052), 100: (850, 1169)})
TURNED_CARD = [doc("whitecard", (90.0, 55.0), 3.0, (108.0, 150.0), WHITE_CARD)]
LOW_DPI_ROWS = [Row(*r) for r in [
    ("gray", 128, "Automatic", False, 75, "card at 3 degrees", TURNED_CARD),
    # 100 dpi is coarse too: worked scaled up, as 75 is.
    ("gray", 128, "Automatic", False, 100, "card at 3 degrees", TURNED_CARD),
    ("gray", 128, "Automatic", False, 90, "card at 3 degrees", TURNED_CARD, "Color"),
    ("gray", 128, "Automatic", True, 75, "six white cards", SIX_CARDS, "Color"),
]]


rows_case("glass-low", LOW_DPI_ROWS, 1300, check_row)


# ---- A white page on the white lid shows no edge: its frame is turned by its print. A
# highlighter's stroke over its top-left corner, or over its first line of text, is print
# too; the page is turned by its angle at every resolution (600 dpi once: it is costly).
HIGHLIGHTER = (255, 240, 90)


def highlighted_letter(place, angle=2.0):
    """An A5 page of text at angle degrees with a highlighter's stroke at place."""
    page = letter("white", angle)[0]
    page["highlight"] = HIGHLIGHTER + (place,)
    return [page]


DESKEW_ROWS = [Row(*r) for r in [
    ("white", 242, "Automatic", False, 150, "letter with a highlighted corner at 2 degrees",
     highlighted_letter("corner")),
    ("white", 242, "Automatic", False, 300, "letter with a highlighted corner at 2 degrees",
     highlighted_letter("corner"), "Color"),
    ("white", 242, "Automatic", False, 600, "letter with a highlighted corner at 2 degrees",
     highlighted_letter("corner")),
    ("white", 242, "Automatic", False, 150, "letter with a highlighted top line at 2 degrees",
     highlighted_letter("topline")),
    ("white", 242, "Automatic", False, 300, "letter with a highlighted top line at 2 degrees",
     highlighted_letter("topline"), "Color"),
]]


def check_deskew_row(s, n, row):
    """The table's checks, then: the page's one frame turned by its angle."""
    check_row(s, n, row)
    home = s.path("g%d-home" % n)
    if not os.path.isdir(home):
        return
    frames = logged_frames(home)
    drawn = row.docs[0]["angle"]
    if s.check(len(frames) == 1, "%s, %d dpi: %d frames for one page" % (row.name, row.dpi, len(frames))):
        turn = folded(frames[0][3] - drawn)
        s.check(abs(turn) <= ANGLE_DEG, "%s on the white lid, %s, %d dpi: framed at %.3f degrees, drawn at %.3f" %
                (row.name, row.mode, row.dpi, frames[0][3], drawn))


rows_case("glass-deskew", DESKEW_ROWS, 1400, check_deskew_row)


# ---- Stamps of 20-30 mm, perforated and straight-edged, four on the glass: a picture in colour
# inside 2 mm of white paper. Each stamp owes a frame of its own on every lid, not the whole
# glass; on the white lid, which hides the paper, its picture with the margin.
STAMP_PAPER = 245


def stamp(width, perforated, angle, centre):
    """A stamp width mm across and a fifth more down."""
    return doc("perfstamp" if perforated else "stamp", (width, round(1.2 * width, 1)), angle, centre, STAMP_PAPER)


STAMPS = [stamp(20.0, True, -3.0, (50.0, 60.0)), stamp(22.0, False, 2.0, (150.0, 70.0)),
          stamp(26.0, True, 0.0, (60.0, 200.0)), stamp(30.0, False, 4.0, (155.0, 215.0))]
STAMP_ROWS = [Row(*r) for r in [
    ("white", 242, "Automatic", True, 150, "stamps of 20-30 mm", STAMPS, "Color"),
    ("gray", 128, "Automatic", True, 150, "stamps of 20-30 mm", STAMPS, "Color"),
    ("pale tinted mat", 179, "Automatic", True, 150, "stamps of 20-30 mm", STAMPS, "Color"),
    ("dark", 28, "Automatic", True, 150, "stamps of 20-30 mm", STAMPS, "Color"),
    ("dark", 28, "Automatic", True, 300, "stamps of 20-30 mm", STAMPS, "Color"),
]]


def check_own_frames(s, n, row):
    """The table's checks and not the whole glass, then: each document in a frame of its own
    (none sharing one), whether or not the crop can see its edge."""
    check_lid_row(s, n, row)
    home = s.path("g%d-home" % n)
    frames = logged_frames(home) if os.path.isdir(home) else []
    if not frames or whole_glass(frames, row.dpi):
        return  # reported above
    label = "%s on a %s lid, %s, %s, %d dpi" % (row.name, row.lid, "multi-crop" if row.multi else "crop", row.mode,
                                               row.dpi)
    mm = row.dpi / 25.4
    prints = document_prints(s.path("g%d.ppm" % n), s.path("g%d-labels.pgm" % n), colour_truth(s, n), INK_RIM_PX, mm)
    holders = [holding_frame(frames, pr, mm, PIXEL_SLACK, 0.0).frame for pr in prints]
    s.check(len(set(holders)) == len(holders) and len(frames) == len(holders),
            "%s: %d frames for %d documents, held by frames %s" %
            (label, len(frames), len(holders), [h + 1 for h in holders]))


rows_case("glass-stamps", STAMP_ROWS, 3100, check_own_frames)


# ---- Photos whose border hides or thins their edge: a borderless photo with a black border
# of 3 mm on the dark bed (the border at the bed's level: its edge is hidden) and on the gray
# lid (where its edge shows), and an instant
# photo (a white frame, 6 mm at the top, 21 mm at the bottom) whose picture's sky is light
# along its top. Each is kept whole with the margin where its edge is hidden, in a frame of
# its own, not the whole glass.
INSTANT_MM = (88.0, 107.0)
INSTANT_SKY = ((225, 232, 240), (110, 150, 210))
BLACK_BORDERED = [doc("borderless", PHOTO_MM, 2.0, (105.0, 140.0), band=(12, 12, 14, 3.0, "all"))]
INSTANT = [doc("instant", INSTANT_MM, 1.5, (105.0, 140.0), 246, sky=INSTANT_SKY)]
BORDER_ROWS = [Row(*r) for r in [
    ("dark", 28, "Automatic", False, 150, "photo with a black border", BLACK_BORDERED, "Color"),
    ("dark", 28, "Automatic", True, 150, "photo with a black border", BLACK_BORDERED, "Color"),
    # On the gray lid the border stands 116 levels off the lid, an edge the crop sees.
    ("gray", 128, "Automatic", True, 150, "photo with a black border", BLACK_BORDERED, "Color"),
    ("white", 242, "Automatic", False, 150, "instant photo", INSTANT, "Color"),
    ("gray", 128, "Automatic", False, 150, "instant photo", INSTANT, "Color"),
    ("dark", 28, "Automatic", False, 150, "instant photo", INSTANT, "Color"),
]]


rows_case("glass-borders", BORDER_ROWS, 3200, check_own_frames)


# ---- Marks on the dark bed that no paper's edge shows, the multi-crop's bed check: a night
# photo whose lit sign (an outline 0.5 mm wide) the detection frames, its sides showing the
# bed, so that frame grows to every light around it with the margin; and white cards among
# eight specks of dust, which stay dust (counted, no frame of their own) however many.
LIT_SIGN_PHOTO = doc("nightphoto", PHOTO_MM, 2.0, (105.0, 82.0), lit=(20.0, 30.0, 60.0, 60.0, 0.5))
CARD_DUST = ((12.0, 12.0), (120.0, 15.0), (200.0, 30.0), (15.0, 125.0), (105.0, 110.0), (200.0, 110.0),
             (25.0, 250.0), (195.0, 280.0))
BED_MARK_ROWS = [Row(*r) for r in [
    ("dark", 28, "Automatic", True, 150, "navy card, night photo with a lit sign", [NAVY_CARD, LIT_SIGN_PHOTO],
     "Color"),
    ("dark", 28, "Automatic", True, 150, "white cards among eight specks", cards("whitecard", WHITE_CARD), "Color",
     CARD_DUST),
]]


rows_case("glass-bed-marks", BED_MARK_ROWS, 3300, check_lid_row)


# ---- Content of a document's own running to its paper's edge: a crayon drawing whose waxy
# strokes run off every edge of its paper, beside a dark card, and a passport data page whose
# pattern runs to its edge, beside a photo and a card. A side sits on its paper's edge: a
# document whose edge the crop sees passes its frame by no more than half a pixel (the
# frame's whole pixels) plus the angle allowance over its half-length, single crop and
# multi-crop; one whose edge the lid hides holds its pattern too with the margin.
SITS_PX = 0.5
PATTERN_LEVELS = 8  # a pixel this far from its paper's level is pattern (the passport's is 12)
CRAYON = [doc("crayon", (120.0, 90.0), 2.0, (100.0, 80.0), 246), doc("card", CARD_MM, -4.0, (110.0, 220.0))]
PASSPORT_PATTERN = "passport with its pattern to the edge, photo, card"
EDGE_ROWS = [Row(*r) for r in [
    ("gray", 128, "Automatic", False, 150, "crayon drawing, card", CRAYON, "Color"),
    ("gray", 128, "Automatic", True, 150, "crayon drawing, card", CRAYON, "Gray"),
    ("dark", 28, "Automatic", False, 150, "crayon drawing, card", CRAYON, "Color"),
    ("dark", 28, "Automatic", True, 300, "crayon drawing, card", CRAYON, "Color"),
    ("white", 242, "Automatic", True, 150, "crayon drawing, card", CRAYON, "Color"),
    ("gray", 128, "Automatic", False, 300, PASSPORT_PATTERN, passport_and_photo("photo"), "Gray"),
    ("dark", 28, "Automatic", True, 150, PASSPORT_PATTERN, passport_and_photo("photo"), "Color"),
    ("white", 242, "Automatic", True, 300, PASSPORT_PATTERN, passport_and_photo("darkphoto"), "Color"),
]]


def check_edge_row(s, n, row):
    """The table's checks, then: each document the crop sees passes its frame by at most
    SITS_PX plus the angle allowance; each one the lid hides holds its pattern (its pixels
    PATTERN_LEVELS or more off its paper's level) HIDDEN_MARGIN_MM inside its frame."""
    check_row(s, n, row)
    home = s.path("g%d-home" % n)
    frames = logged_frames(home) if os.path.isdir(home) else []
    if not frames:
        return
    label = "%s on a %s lid, %s, %s, %d dpi" % (row.name, row.lid, "multi-crop" if row.multi else "crop", row.mode,
                                               row.dpi)
    mm = row.dpi / 25.4
    w, h = WINDOW[row.dpi]
    glass = measure.read_pnm(s.path("g%d.%s" % (n, "ppm" if row.mode == "Color" or any(map(own_colour, row.docs))
                                                else "pgm")))
    g = measure.gray(glass).astype(np.int32)
    lab = measure.read_pnm(s.path("g%d-labels.pgm" % n))
    with open(s.path("g%d-labels.pgm.truth" % n)) as f:
        truth = json.loads(dict(line.rstrip("\n").split("=", 1) for line in f)["json"])["docs"]
    for i, (d, t) in enumerate(zip(row.docs, truth)):
        ys, xs = np.nonzero(lab == i + 1)
        if xs.size == 0:
            continue
        cx, cy = xs + 0.5, ys + 0.5
        k = max(range(len(frames)), key=lambda j: int((inside_depth(frames[j][2], cx, cy) >= 0).sum()))
        depth = inside_depth(frames[k][2], cx, cy)
        what = "%s %d" % (d["kind"], i + 1)
        if abs(edge_level(d, row.lid) - LIDS[row.lid]) >= SEE_LEVELS:
            allowed = SITS_PX + max(t["w"], t["h"]) / 2 * math.tan(math.radians(ANGLE_DEG))
            s.check(-depth.min() <= allowed, "%s: %s's paper passes its frame by %.2f mm (%.2f pixels, %.2f allowed): "
                    "a side sits on its paper's edge" % (label, what, -depth.min() / mm, -depth.min(), allowed))
            continue
        # Its pattern: clear of the rim the lid blurs into, off the paper's level.
        inner = eroded(eroded(lab == i + 1))[ys, xs]
        pattern = inner & (np.abs(g[ys, xs] - np.median(g[ys, xs])) >= PATTERN_LEVELS)
        if not pattern.any():
            continue
        glass_depth = np.minimum.reduce([cx, w - cx, cy, h - cy])
        short = np.minimum(HIDDEN_MARGIN_MM * mm, glass_depth) - PIXEL_SLACK - depth
        s.check(not (short[pattern] > 0).any(), "%s: %s's paper hidden by the lid: its pattern within %.1f mm of its "
                "frame, the nearest %.2f mm inside it" % (label, what, HIDDEN_MARGIN_MM,
                                                          float(depth[pattern].min()) / mm))


rows_case("glass-edges", EDGE_ROWS, 3400, check_edge_row)
