// leptonica's deskew and crop of a page scanned on a dark plate, as a user of
// the library would write it, and the skew check of any page: the benchmarks
// against leptonica time and check their peer with these.
#pragma once
#include <leptonica/allheaders.h>

#include <cmath>

namespace benchsupport {

constexpr int kLeptThreshold = 128;  // dark ink and plate below, paper above

inline PIX *LeptLuminance(PIX *page) {
  return pixGetDepth(page) == 8 ? pixClone(page) : pixConvertRGBToLuminance(page);
}

// The page turned by the skew of its binarized luminance (the turn leptonica's
// own pixDeskew makes: by the angle pixFindSkew gives), then the paper's box
// (everything lighter than the threshold; the corners brought in black like
// the plate) clipped out. Returns the page (nullptr on failure) and the angle.
inline PIX *LeptDeskewCrop(PIX *page, double *angleDeg) {
  PIX *gray = LeptLuminance(page);
  PIX *bin = pixThresholdToBinary(gray, kLeptThreshold);
  l_float32 angle = 0, conf = 0;
  pixFindSkew(bin, &angle, &conf);
  *angleDeg = angle;
  PIX *turned = pixRotate(page, angle * float(M_PI) / 180.0f, L_ROTATE_AREA_MAP, L_BRING_IN_BLACK, 0, 0);
  PIX *turnedGray = turned ? LeptLuminance(turned) : nullptr;
  PIX *dark = turnedGray ? pixThresholdToBinary(turnedGray, kLeptThreshold) : nullptr;
  PIX *paper = dark ? pixInvert(nullptr, dark) : nullptr;
  BOX *box = nullptr;
  if (paper) pixClipBoxToForeground(paper, nullptr, nullptr, &box);
  PIX *out = box ? pixClipRectangle(turned, box, nullptr) : nullptr;
  boxDestroy(&box);
  for (PIX *p : {paper, dark, turnedGray, turned, bin, gray}) pixDestroy(&p);
  return out;
}

// The page's skew as pixFindSkew measures it, in degrees; a failed measure
// reads as 90 so that it fails any check.
inline double LeptResidualSkew(PIX *page) {
  constexpr double kUnmeasured = 90.0;
  PIX *gray = LeptLuminance(page);
  PIX *bin = pixThresholdToBinary(gray, kLeptThreshold);
  l_float32 angle = 0, conf = 0;
  const bool measured = bin && pixFindSkew(bin, &angle, &conf) == 0 && conf > 0;
  pixDestroy(&bin);
  pixDestroy(&gray);
  return measured ? double(angle) : kUnmeasured;
}

}  // namespace benchsupport
