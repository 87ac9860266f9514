/*
 * Packs a calibration's samples and gains into byte vectors and writes each vector as one debug
 * file. Both entry points return early below their debug level or on a null buffer, and a failed
 * write is only logged, so callers never learn of it. Files with a header start with the
 * description block, the width and a row count.
 */
#include "job/CalibrationDump.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/QvDbg.h"

namespace {

void PutLE32(std::vector<BYTE> &v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(BYTE(x >> (8 * i)));
}

std::vector<BYTE> Header(const CalibrationLayout &l, uint32_t rows) {
  std::vector<BYTE> v(l.description, l.description + kCalDescriptionSize);
  PutLE32(v, l.width);
  PutLE32(v, rows);
  return v;
}

void AppendGains(std::vector<BYTE> &v, const WORD *gains, uint64_t count) {
  // Low byte first whatever the host's byte order: 0x1234 is written as 34 12.
  for (uint64_t i = 0; i < count; ++i) {
    v.push_back(BYTE(gains[i]));
    v.push_back(BYTE(gains[i] >> 8));
  }
}

void WriteDump(const char *name, const std::vector<BYTE> &v) {
  if (!WriteNewDebugRawFile(name, v.data(), (unsigned long)v.size()))
    DbgPrintf(1, "Calibration dump %s not written", name);
}

}  // namespace

void DumpCalibrationSamples(const CalibrationLayout &l, const BYTE *samples) {
  if (gdwDebugLevel.load() < 2 || !samples) return;
  // Widened before multiplying, so the product is formed in 64 bits.
  const uint64_t bytes = uint64_t(l.bytesPerSample) * l.lines * l.width;
  char text[128];
  const int n = snprintf(text, sizeof(text), "BytesPerSample=%u\nWidth=%u\nLength=%u\n", unsigned(l.bytesPerSample),
                         unsigned(l.width), unsigned(l.lines));
  WriteDump("CaliRaw.txt", std::vector<BYTE>(text, text + n));
  WriteDump("Cali.Raw", std::vector<BYTE>(samples, samples + bytes));
  // Three-channel lines count each colour separately: 12 lines give a row count of 4.
  std::vector<BYTE> h = Header(l, l.three ? l.lines / 3 : l.lines);
  if (l.three) {
    h.insert(h.end(), samples, samples + bytes);
  } else {
    // One channel as three equal ones, sample by sample.
    h.reserve(h.size() + 3 * bytes);
    // Steps by whole samples, so two-byte samples A B become A A A B B B.
    for (uint64_t at = 0; at < bytes; at += l.bytesPerSample)
      for (int copy = 0; copy < 3; ++copy) h.insert(h.end(), samples + at, samples + at + l.bytesPerSample);
  }
  WriteDump("CaliH.Raw", h);
}

void DumpCalibrationGains(const CalibrationLayout &l, const WORD *gains, bool perColour) {
  if (gdwDebugLevel.load() < 1 || !gains) return;
  const uint32_t planes = l.three ? 3 : 1;
  if (l.three && perColour) {
    static const char *const kNames[3] = {"CaliR.Raw", "CaliG.Raw", "CaliB.Raw"};
    for (uint32_t p = 0; p < 3; ++p) {
      std::vector<BYTE> v;
      // Planes lie back to back: with a width of 100, the third starts at gains + 200.
      AppendGains(v, gains + uint64_t(p) * l.width, l.width);
      WriteDump(kNames[p], v);
    }
  }
  std::vector<BYTE> f = Header(l, planes);
  AppendGains(f, gains, uint64_t(planes) * l.width);
  WriteDump("CaliF.Raw", f);
}
