// Plain document-type classifier: the colours that colour detection finds on
// the page, weighed by lightness, darkness and chroma.
#include "geometry/DOCType.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "bgp/BGPModule.h"
#include "core/PMDebug.h"
#include "bgp/BGP.h"
#include "core/PMLuma.h"

namespace {

// Sizes are in inches. The area test matters just above the side limits: 6 by 6.5 is 39 and small,
// 6 by 7 is 42 and not.
bool isSmall(double w, double h) { return w < 6 || h < 6 || w * h < 40; }

}  // namespace

// Adds up region shares by kind of colour, then takes the first rule that matches, so the order of
// the rules is part of the result. White at 80 and neutral black at 15 match none of the dark or
// chroma rules and give type 0, as does a count of 0.
long docTypeOfColors(const BGPColorRecord *colors, long count, bool smallPage) {
  long dark = 0, darkSum = 0, blackSum = 0, lightSum = 0, chroma = 0, chromaSum = 0, others = 0;
  for (long i = 0; i < count; ++i) {
    const BGPColorRecord &c = colors[i];
    const long lum = kLumaFixed10.Trunc(c.RGB[0], c.RGB[1], c.RGB[2]);
    const bool isLight = lum > 191, isDark = lum <= 95;
    // Black needs a ratio within 11 of 100 and chroma one further away, so no colour is both. A
    // dark colour with chroma, however, enters darkSum as well as chromaSum.
    const bool isBlack = lum <= 63 && c.lC1C2Ratio >= 89 && c.lC1C2Ratio <= 111;
    const bool isChroma = std::labs(c.lC1C2Ratio - 100) > 11;
    if (isLight) lightSum += c.lRegionSizeRatio;
    if (isDark) ++dark, darkSum += c.lRegionSizeRatio;
    if (isBlack) blackSum += c.lRegionSizeRatio;
    if (isChroma) ++chroma, chromaSum += c.lRegionSizeRatio;
    if (!isLight && !isBlack) ++others;
  }
  // Needs a large dark share and at least four dark colours. A black share of 70 made up of three
  // colours therefore fails here and ends as type 3.
  const bool darkRule = darkSum >= 60 && dark >= 4;
  // These two flags only feed the log line; the result is carried by type.
  int isPhoto = 0, isMixed = 0;
  long type;
  if (darkRule && blackSum > 29) {
    type = 1;
  } else if (!darkRule && blackSum > 59) {
    type = 3, isMixed = 1;
  } else if (chroma >= (smallPage ? 3 : 6) && chromaSum >= (smallPage ? 15 : 25)) {
    type = 2, isPhoto = 1;
  } else if (chroma >= (smallPage ? 2 : 4) && darkSum + chromaSum >= (smallPage ? 25 : 60)) {
    type = 3, isMixed = 1;
  } else if (others <= 4 || blackSum + lightSum > 65) {
    type = 0;
  } else {
    type = 2, isPhoto = 1;
  }
  PMLOG(0x80000002, "Check what doc type is it. nIsPhoto=%d, nIsMixedDoc=%d.\n", isPhoto, isMixed);
  return type;
}

// Sets *plDocType to 0 before anything can fail, so callers that return early leave a defined
// type. On success *plStatus is not written, so the caller must clear it. xres and yres must not
// be null.
long docCheckArguments(const uint8_t *pSrc, long bits, long seq, long width, long height, long bytesPerLine,
                      long *xres, long *yres, long *plDocType, long *plStatus) {
  if (plDocType) *plDocType = 0;
  if (!plStatus || !plDocType) {
    PMLOG(0x80000001, "Error!! Wrong parameters.\n");
    if (plStatus) *plStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  long status = 0, msg = 0;
  if (!pSrc) {
    status = SS_BADVALUE, msg = ERR_BADVALUE;
  } else if ((bits != 8 && bits != 24 && bits != 32) || seq < 0 || seq > 5) {
    status = SS_BADMODE, msg = ERR_NOTSUPPORT;
  } else if (width <= 0 || height <= 0 || bytesPerLine < (static_cast<int64_t>(bits) * width + 7) / 8) {
    // Widened to 64 bits because bits times width can exceed a 32-bit long.
    status = SS_ILLEGALDATA, msg = ERR_BADVALUE;
  }
  if (msg) {
    PMLOG(0x80000001, "Error!! Wrong parameters.\n");
    *plStatus = status;
    return msg;
  }
  if (*xres < 1 || *yres < 1) {
    PMLOG(0x80000001, "Warning!! Wrong resolution, use the default value 200.\n");
    // Each direction is corrected separately: 0 by 300 becomes 200 by 300.
    if (*xres < 1) *xres = 200;
    if (*yres < 1) *yres = 200;
  }
  return 0;
}

// Sorts out card-sized pages by dimensions alone, then has bgpColorDetection list the page colours
// and classifies them with docTypeOfColors.
extern "C" long dtDTDocumentType(const uint8_t *pSrc, long lBitsPerPixel, long lChannelSeq, long lWidth,
                                 long lHeight, long lBytesPerLine, long lXResolution, long lYResolution,
                                 long *plDocType, long *plStatus) {
  if (const auto d = dtDTDocumentTypeDouble().get())
    return d(pSrc, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution, lYResolution, plDocType,
             plStatus);
  const long bad = docCheckArguments(pSrc, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine, &lXResolution,
                                    &lYResolution, plDocType, plStatus);
  if (bad) return bad;
  *plStatus = 0;
  const double w = static_cast<double>(lWidth) / lXResolution, h = static_cast<double>(lHeight) / lYResolution;
  // All three limits must hold: 3.4 by 2.1 inches is a card, while 3.9 by 3.9 is not because its
  // area is about 15.
  if (w < 4 && h < 4 && w * h < 12) {
    PMLOG(0x80000001, "Warning!!Don't process card size docs, finish. nIsCardDoc=%d\n", 1);
    *plDocType = 4;
    return 0;
  }
  // Detection resolution: small pages are measured coarser, large ones finer.
  long rx = lXResolution, ry = lYResolution;
  // Taken from the real page size and kept for the classifier; the resolution changes below do not
  // alter it.
  const bool smallPage = isSmall(w, h);
  if (smallPage) {
    // Lowering the assumed resolution makes the page count as larger. 1000 by 1000 pixels at 200
    // dpi is 5 by 5 inches; at 150 it is 6.67 by 6.67, and the loop ends. No step goes to 49 or
    // below.
    while (isSmall(static_cast<double>(lWidth) / rx, static_cast<double>(lHeight) / ry)) {
      const long nx = std::lround(rx * 0.75), ny = std::lround(ry * 0.75);
      if (nx <= 49 || ny <= 49) break;
      rx = nx, ry = ny;
    }
  } else {
    // Runs only while both sides measure at least 8.6 inches: 2000 by 2200 pixels go from 200 to
    // 250 dpi, where the width is 8 inches.
    while (static_cast<double>(lWidth) / rx >= 8.6 && static_cast<double>(lHeight) / ry >= 8.6)
      // At least one dot each step: a quarter of 1 dpi rounds back to 1.
      rx = std::max(rx + 1, std::lround(rx * 1.25)), ry = std::max(ry + 1, std::lround(ry * 1.25));
  }
  PMLOG(0x80000002, "Run bgpColorDetection with lBGPResX=%d, lBGPResY=%d.\n", static_cast<int>(rx),
        static_cast<int>(ry));
  // The array size, the limit passed to the detection and the clamp on count further down must
  // stay equal.
  BGPColorRecord colors[16] = {};
  long count = 0;
  BGPEntryPage page;
  page.src = pSrc, page.bitsPerPixel = lBitsPerPixel, page.channelSeq = lChannelSeq, page.width = lWidth;
  page.height = lHeight, page.bytesPerLine = lBytesPerLine, page.xResolution = rx, page.yResolution = ry;
  BGPDetectSettings detect;
  detect.detectResolution = 50, detect.performanceMode = 2;
  const long r = bgpColorDetection(&count, 16, colors, &page, &detect, plStatus);
  // A negative result is handed on unchanged, together with the status the detection left.
  if (r < 0) {
    PMLOG(0x80000001, "Error!! bgpColorDetection failed!! Using the fixed threshold, lOut=%d, lStatus=%d.\n",
          static_cast<int>(r), static_cast<int>(*plStatus));
    return r;
  }
  // Finding no colour is not an error: the page is reported as type 2 with a normal return.
  if (count <= 0) {
    PMLOG(0x80000001, "Warning! Can't detect any color. It high probably is belong to photo type.\n");
    *plDocType = 2;
    return 0;
  }
  *plDocType = docTypeOfColors(colors, count > 16 ? 16 : count, smallPage);
  return 0;
}
