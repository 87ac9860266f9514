// Two aligned documents a few millimetres apart on a gray lid: whether the
// strip between their facing sides shows the lid all along them (two
// documents) or something of the lid's level only in places (one document
// whose middle the marking took for lid).
#pragma once
#include <cstdint>

// The working gray page the strip is read on, with the lid's level.
struct MCDGapPage {
  const uint8_t *gray;  // one byte a pixel, rows packed
  long width, height;   // pixels
  int resolution;       // dpi, both ways
  int lidLevel;         // the marking's lid, gray level
};

// The strip between two facing sides in a frame turned by angle radians (a
// page point (x, y) lies at u = x cos + y sin, v = -x sin + y cos): the sides
// lie across the axis at sideA < sideB, and face each other from along0 to
// along1 along it. alongU: the sides are lines of constant u (documents side
// by side), else of constant v (stacked). Page pixels.
struct MCDGapStrip {
  bool alongU;
  double sideA, sideB;
  double along0, along1;
  double angle;
};

// True when the strip, cleared of half a millimetre beside each side and
// read in square blocks of half a millimetre, lies within the lid's noise of
// its level throughout. False for a strip too short or too narrow to tell,
// or running off the page.
bool MCDGapShowsLid(const MCDGapPage &page, const MCDGapStrip &strip);
