/*
 * Derives six padding bytes per job, three for the front and three for the rear, and spreads three
 * of them over a buffer. CountingPaddingValues averages the background plate where mode and
 * compression allow it, otherwise takes gamma table entries, and stores the result in the item's
 * bPaddingValue. EOPPadding fills with the values its caller passes, so it neither reads nor
 * refreshes the stored ones.
 */
#include "job/ReadScanPadding.h"

#include <cstring>

#include "base/QvDbg.h"
#include "device/CScannerManagerScannerItem.h"
#include "job/CScanner.h"
#include "job/ScanSetup.h"

namespace {
// Repeats a pattern of n bytes over the buffer.
void FillPattern(BYTE *buffer, size_t length, const BYTE *pattern, size_t n) {
  // The pattern restarts at buffer[0], so the buffer must begin on a pixel boundary or the colours
  // shift.
  for (size_t i = 0; i < length; ++i) buffer[i] = pattern[i % n];
}

constexpr DWORD kScanMethodDuplex = 4;
constexpr DWORD kScanMethodRearOnly = 5;
}  // namespace

void QvFillPadding(DWORD scanMode, DWORD bitsPerPixel, BYTE *buffer, size_t length, const BYTE *values) {
  if (!buffer || length == 0) return;
  // Six bytes hold the longest pattern, three 16-bit samples.
  BYTE pattern[6];
  size_t n = 1;
  pattern[0] = values[0];
  if (scanMode == 2 && bitsPerPixel == 16) {
    const uint16_t s = values[0];
    memcpy(pattern, &s, 2);
    n = 2;
  } else if (scanMode == 4 && bitsPerPixel == 24) {
    memcpy(pattern, values, 3);
    n = 3;
  } else if (scanMode == 4 && bitsPerPixel == 48) {
    for (int c = 0; c < 3; ++c) {
      const uint16_t s = values[c];
      memcpy(pattern + 2 * c, &s, 2);
    }
    n = 6;
  }
  FillPattern(buffer, length, pattern, n);
}

void EOPPadding(CScannerManagerScannerItem *item, unsigned char *buffer, unsigned long length,
                unsigned char *values) {
  SCANPARAMETER_UNION ap;
  item->pScanner->GetAPScanParameter(&ap);
  QvFillPadding(ap.Ver200.ScanMode, ap.Ver200.BitsPerPixel, buffer, length, values);
}

bool QvPaddingFromPlate(const BYTE *plate, size_t plateBytes, DWORD width, DWORD channels, BYTE *out) {
  // Width 5 gives pixels 1 to 3, and width 1 still gives pixel 0; only width 0 leaves the range
  // empty. The 64-bit product below keeps a large width from wrapping past the size check.
  const uint64_t begin = width / 4, end = uint64_t(width) - width / 4;
  if (!plate || begin >= end || uint64_t(width) * channels > plateBytes) return false;
  for (DWORD c = 0; c < channels; ++c) {
    const BYTE *run = plate + size_t(c) * width;
    uint64_t sum = 0;
    for (uint64_t x = begin; x < end; ++x) sum += run[x];
    // The count of samples summed, which is W/2 whenever W is a multiple of 4;
    // dividing by W/2 for other widths could exceed a byte.
    out[c] = BYTE(sum / (end - begin));
  }
  return true;
}

void QvPaddingFromGamma(const BYTE *gamma, DWORD tableSize, DWORD scanMode, DWORD colorFilter,
                        bool invertBilevel, BYTE *out) {
  // Both indexes sit at the same relative height, since 440/512 equals 220/256.
  const DWORD at = tableSize >= 512 ? 440 : 220;
  // Without a table the input level 220 itself is the result, as if gamma were linear.
  auto entry = [&](DWORD table) -> unsigned { return gamma ? gamma[size_t(table) * tableSize + at] : 220; };
  // Filters 1 to 3 pick one colour's table; otherwise the mix is weighted 1:3:2, so entries 70,
  // 110 and 150 give 700 / 6 = 116.
  const unsigned gray = colorFilter >= 1 && colorFilter <= 3
                            ? entry(colorFilter)
                            : (entry(1) + 3 * entry(2) + 2 * entry(3)) / 6;
  // Modes that match no branch below keep these zeros.
  out[0] = out[1] = out[2] = 0;
  if (scanMode == 2) {
    out[0] = out[1] = out[2] = BYTE(gray);
  } else if (QvIsColourScanMode(scanMode)) {
    out[0] = BYTE(entry(1));
    out[1] = BYTE(entry(2));
    out[2] = BYTE(entry(3));
  } else if (scanMode == 6) {
    out[0] = BYTE(gray);
    out[1] = out[2] = 128;
  } else if (scanMode < 7) {
    // A gray of 116 gives 0xFF and one of 150 gives 0, before any inversion.
    BYTE v = gray < 129 ? 0xFF : 0;
    if (invertBilevel) v = BYTE(~v);
    out[0] = out[1] = out[2] = v;
  }
}

bool CountingPaddingValues(CScannerManagerScannerItem *item) {
  CScanner *model = item->pScanner;
  SCANPARAMETER_UNION apu, iou;
  model->GetAPScanParameter(&apu);
  model->GetNewScanParameter(&iou);
  const SCANPARAMETER_VER200 &ap = apu.Ver200;
  const DWORD mode = ap.ScanMode, top = mode >> 24;
  BYTE *pad = item->bPaddingValue;

  bool fromPlate = false;
  const bool plateMode = mode != 0 && mode != 1 && mode != 3 && mode != 5;
  if (item->pBackgroundBuffer && item->dwBackgroundSize != 0 && plateMode && ap.Compression == 0) {
    const DWORD channels = (mode == 2 || top == 1 || top == 2) ? 1 : 3;
    const DWORD sides = ap.ScanMethod == kScanMethodDuplex ? 2 : 1;
    // Means are collected here first, so a side that fails leaves no half-written padding and
    // sends both sides to the gamma values.
    BYTE v[6];
    fromPlate = true;
    for (DWORD s = 0; s < sides && fromPlate; ++s)
      fromPlate = QvPaddingFromPlate(item->pBackgroundBuffer + size_t(s) * item->dwBackgroundSize,
                                     item->dwBackgroundSize, item->dwBackgroundWidth, channels, v + 3 * s);
    if (fromPlate) {
      if (channels == 1) v[1] = v[2] = v[0], v[4] = v[5] = v[3];
      if (sides == 1) memcpy(v + 3, v, 3);
      memcpy(pad, v, 6);
    }
  }
  if (!fromPlate) {
    // The head size covers four tables: 1024 bytes mean 256 entries each. A size of 0 passes no
    // table, which selects the fixed level 220.
    const DWORD tableSize = item->wGammaHeadSize / 4;
    QvPaddingFromGamma(tableSize ? item->pGammaTable : nullptr, tableSize, mode,
                       ap.ColorFilter,
                       model->GetFeature(QV_FEATURE_INVERT_BILEVEL_PADDING),
                       pad);
    memcpy(pad + 3, pad, 3);
  }
  if (iou.Ver200.ScanMethod == kScanMethodDuplex && ap.ScanMethod == kScanMethodRearOnly) memcpy(pad + 3, pad, 3);
  DbgPrintf(1, "Padding values : %d %d %d / %d %d %d", pad[0], pad[1], pad[2], pad[3], pad[4], pad[5]);
  return true;
}
