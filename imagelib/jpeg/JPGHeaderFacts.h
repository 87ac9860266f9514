// What a JPEG's header tells without decoding it; the image-id interface and
// the header query of the dispatch answer in this one record.
#pragma once

struct JpgHeaderFacts {
  long bitsPerPixel;              // components times precision: 8 grey, 24 colour
  long width, height;             // pixels, lines
  long xResolution, yResolution;  // dots per inch (or the aspect ratio)
  long mcuCount;                  // MCUs of the whole image
  long stripCount;                // entropy-coded segments (restart intervals)
  long stripMCUCount;             // MCUs per segment (the restart interval)
  long mcuWidth, mcuHeight;       // pixels of one MCU
};
