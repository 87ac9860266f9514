// Test support: a generated page run through the background measurement,
// the strip preprocessing and the skew measurement as the feed runs them.
#pragma once
#include <cmath>
#include <cstdlib>
#include <string>

#include "cdc/CDCEdges.h"
#include "CdcSupport.h"

namespace cdctest {

inline double TruthReal(const pagegen::Page &p, const std::string &key) {
  auto it = p.truth.find(key);
  return it == p.truth.end() ? 0.0 : std::strtod(it->second.c_str(), nullptr);
}

inline pagegen::Page Doc(std::map<std::string, std::string> keys) {
  pagegen::Page p;
  std::string err;
  EXPECT_TRUE(pagegen::Generate("cdc_doc", pagegen::Args(std::move(keys)), &p, &err)) << err;
  return p;
}

// Measures the background in the first rows of a strip (what the feed does at
// a page start) and stores it for the front side.
inline int MeasureBackground(const Packed &s, int dpi, int channels, int bgRows) {
  CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();
  CDCInputInfo *pIn = cdcGetInputInfo();
  pBg->nDoUseBackgroundLum = 1;
  pBg->nDoUseBackgroundChr = channels > 1;
  int isLP = 0;
  cdcIsLinePairsBGImage(s.rows.data(), 8, s.bpp, 0, s.width, bgRows, s.stride, dpi, dpi, &isLP);
  const CdcPadColour pad{};
  const CdcScanView view{
      .layout =
          {.bits = 8, .bytesPerPixel = s.bpp, .channelSeq = 0, .width = s.width, .height = bgRows, .stride = s.stride},
      .xResolution = dpi,
      .yResolution = dpi};
  const CdcBackgroundSearch search{1, channels > 1, 1};
  return cdcFindBackgroundColor(pBg, pIn, 0, &search, isLP, s.data.data(), s.data.data(), &view, &view, &pad);
}

struct StripResult {
  int pre = 0, got = 0;
  double angle = 0;
};

// The whole packed strip through the preprocessing (side range 0.06 inch), on the current records.
inline int Preprocess(const Packed &s) {
  long long bad = 0;
  CdcPreprocessSettings settings{};
  settings.dSideRange = 0.06;
  CdcStripRows rows{};
  rows.rows = s.rows.data();
  rows.nDepth = 8;
  rows.nChannels = s.bpp;
  rows.nWidth = s.width;
  rows.nEndLine = s.height;
  rows.nHeight = s.height;
  rows.nStride = s.stride;
  return cdcPreprocessing(&bad, cdcGetBackgroundInfo(), cdcGetInputInfo(), cdcGetCDCInfo(), &settings, &rows);
}

// One strip through the preprocessing and the angle, on the current records.
inline StripResult RunStrip(const Packed &s, int dpi, bool first) {
  CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();
  CDCInputInfo *pIn = cdcGetInputInfo();
  CDCInfo *pInfo = cdcGetCDCInfo();
  pIn->nXResolution = pIn->nYResolution = dpi;
  pIn->nIsFirstStrip = first;
  StripResult r;
  r.pre = Preprocess(s);
  if (r.pre == CDC_OK)
    r.got = cdcGetSkewedAngle(pBg->nDoDetectHorizontal[0] ? 0xF0 : 0xC0, pInfo, int(pInfo->SampleResolution * 0.05),
                              &r.angle, 2, 3, 0.1f, 108);
  return r;
}

}  // namespace cdctest
