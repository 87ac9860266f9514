// Inquiry blocks and scan parameters for the model object tests.
#pragma once
#include <cstring>
#include <vector>

#include "base/QvOs.h"
#include "device/QvRecords.h"

// A version-2 inquiry block of full length, all boundaries 1.
inline std::vector<BYTE> TestInquiry() {
  std::vector<BYTE> q(QV_INQUIRY_SIZE, 0);
  q[2] = 2;
  QvWriteBE16(q.data() + 3, WORD(QV_INQUIRY_SIZE));
  return q;
}

// A scan of width × length (1/300 inch) at res dpi, mode and depth as given.
inline SCANPARAMETER_UNION TestScan(DWORD mode, BYTE bpp, WORD res, DWORD width = 2550, DWORD length = 3300) {
  SCANPARAMETER_UNION u;
  memset(&u, 0, sizeof(u));
  SCANPARAMETER_VER200 &p = u.Ver200;
  p.Version = 200;
  p.Size = sizeof(u);
  p.BaseRes = 300;
  p.Width = width;
  p.Length = length;
  p.XRes = p.YRes = res;
  p.PixelNum = DWORD(uint64_t(width) * res / 300);
  p.LineNum = DWORD(uint64_t(length) * res / 300);
  p.BytesPerLine = DWORD(uint64_t(p.PixelNum) * bpp / 8);
  p.ScanMode = mode;
  p.BitsPerPixel = bpp;
  p.ScanMethod = 1;
  return u;
}
