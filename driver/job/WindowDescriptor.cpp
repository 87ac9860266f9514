// The 96-byte set-window block: a device format, big-endian, every field fixed.
#include <cstring>

#include "device/CScannerManager.h"
#include "base/QvDbg.h"
#include "job/CScanner.h"

namespace {

// Returns a single bit for the pair of kind and depth, or 0 when the depth does not fit: kind 4 at
// 24 bits gives 0x80, at 16 bits 0.
DWORD CompositionBits(DWORD kind, BYTE bpp) {
  switch (kind) {
  case 0:
  case 3: return 0x1;
  case 1: return 0x2;
  case 5: return 0x4;
  case 2: return bpp == 4 ? 0x8 : bpp == 8 ? 0x10 : bpp == 16 ? 0x20 : 0;
  case 4: return bpp == 8 ? 0x40 : bpp == 24 ? 0x80 : bpp == 32 ? 0x100 : bpp == 48 ? 0x200 : 0;
  case 6: return 0x400;
  case 7: return 0x800;
  default: return 0;
  }
}

// Skew detection and its action, E bits 8-6.
BYTE SkewBits(DWORD s) {
  // Indexed by the three skew bits; the code lands in bits 7-5, so 1 gives 0xA0 and every value
  // from 4 up gives 0x80.
  static const BYTE kCode[8] = {0, 5, 7, 6, 4, 4, 4, 4};
  return BYTE(kCode[s & 7] << 5);
}

BYTE Bit(DWORD value, int from, int to) { return BYTE(((value >> from) & 1) << to); }

}  // namespace

void CScanner::GetWindowDescriptor(void *item, QV_WindowDataSet_VER2 *block) const {
  GetWindowDescriptor(item, block, &NewScanParameter);
}

void CScanner::GetWindowDescriptor(void *, QV_WindowDataSet_VER2 *block, const SCANPARAMETER_UNION *param) {
  DbgPrintf(1, "=>CScanner::GetWindowDescriptor");
  const SCANPARAMETER_VER200 &p = param->Ver200;
  BYTE *b = block->abyData;
  // Bytes that no branch below writes, such as 48, 49 and 69, go out as zero.
  memset(b, 0, sizeof(block->abyData));
  const DWORD e = p.ExtParam0;
  // The scan mode splits into a kind and a top-byte variant: 0x3000004 is kind 4, variant 3.
  const DWORD kind = p.ScanMode & 0xFFFFFF;
  const DWORD v = p.ScanMode >> 24;
  const bool fixed = (p.CtrlMode & 2) != 0;

  QvWriteBE16(b + 0, CScannerManager::GetCtrlID());
  b[2] = 2;
  QvWriteBE16(b + 3, 96);
  QvWriteBE16(b + 5, 300);
  QvWriteBE32(b + 7, p.Left);
  QvWriteBE32(b + 11, p.Top);
  QvWriteBE32(b + 15, p.Width);
  QvWriteBE32(b + 19, p.Length);
  QvWriteBE16(b + 23, p.XRes);
  QvWriteBE16(b + 25, p.YRes);
  QvWriteBE32(b + 27, p.PixelNum);
  QvWriteBE32(b + 31, p.LineNum);
  // Bytes per line, rounded down; the product is taken in 64 bits so a wide, deep line cannot
  // overflow before the division.
  QvWriteBE32(b + 35, DWORD(uint64_t(p.BitsPerPixel) * p.PixelNum / 8));
  QvWriteBE32(b + 39, CompositionBits(kind, p.BitsPerPixel));
  QvWriteBE16(b + 43, p.ScanMethod);
  // Each variant group has a pair of codes, the even one for fixed; a variant in no group leaves
  // bytes 45 to 47 zero.
  if (v == 1 || v == 2) {
    b[45] = fixed ? 2 : 1;
    b[46] = p.ScanMode == 0x1000004 ? 1 : p.ScanMode == 0x2000004 ? 2 : 0;
  } else if (v >= 3 && v <= 6) {
    b[45] = fixed ? 4 : 3;
    switch (p.ScanMode) {
    case 0x3000004: b[46] = 1; break;
    case 0x4000004: b[46] = 2; break;
    case 0x5000004: b[46] = 3; break;
    case 0x6000002: b[46] = 4; break;
    default: break;
    }
    b[47] = BYTE(p.Compression & 0xFF);
  } else if (v == 7) {
    b[45] = fixed ? 6 : 5;
  } else if (v == 11) {
    b[45] = fixed ? 8 : 7;
  } else if (v == 12) {
    b[45] = fixed ? 10 : 9;
  }
  // The offset moves a range centred on 0 to an unsigned byte: -127 becomes 1 and 0 becomes 128.
  b[50] = BYTE(int(p.Contrast) + 128);
  b[51] = BYTE(int(p.Brightness) + 128);
  b[52] = p.DitherIndex;
  b[53] = p.Highlight;
  b[54] = p.Shadow;
  // Speed 2, filter 3 and invert pack to 0x40 | 0x06 | 0x01 = 0x47.
  b[55] = BYTE(((p.SpeedMode & 7) << 5) | ((p.ColorFilter & 0xF) << 1) | (p.Invert ? 1 : 0));
  b[56] = p.Threshold;
  // Scan method 4 halves the count, rounding up, so 5 becomes 3.
  const DWORD pages = p.ScanMethod == 4 ? (uint64_t(p.JobPages) + 1) / 2 : p.JobPages;
  QvWriteBE16(b + 57, WORD(pages));
  b[59] = p.byBackgroundLines;
  if (p.DetectFeedLength)
    QvWriteBE16(b + 60, WORD(WORD(p.DetectFeedLength) - WORD(p.Length)));

  const DWORD m = (e >> 4) & 3;
  b[62] = BYTE(SkewBits(e >> 6) | Bit(e, 3, 4) | (m == 1 ? 0x0C : m == 2 ? 0x08 : 0) | Bit(e, 16, 1) |
               ((p.CtrlMode & 4) && !(p.CtrlMode & 1) ? 1 : 0));
  // Bit 0 here needs CtrlMode bits 0 and 2 both clear, while bit 0 of byte 62 needs bit 2 alone,
  // so the two are never set together.
  b[63] = BYTE(((e & 7) << 5) | Bit(e, 10, 4) | Bit(e, 9, 3) | 0x04 | (!(p.CtrlMode & 1) && !(p.CtrlMode & 4) ? 1 : 0));
  b[64] = BYTE(Bit(e, 11, 7) | Bit(e, 12, 6) | Bit(e, 13, 5) | Bit(e, 15, 4) | Bit(e, 17, 3));
  b[65] = BYTE(p.ThinPaperMode << 5);
  QvWriteBE16(b + 66, p.ShowSelectionsLCD);
  b[68] = p.UltrasonicSensitivity;
  // Kinds 0 and 3 share composition bit 0x1; this byte tells them apart.
  b[70] = kind == 3 ? 1 : 0;
  DbgPrintf(1, "<=CScanner::GetWindowDescriptor");
}
