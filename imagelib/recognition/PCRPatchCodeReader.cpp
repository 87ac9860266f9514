// Signal steps of the patch-code reader: one vertical line of the page as
// signed runs, and the runs decoded as four bars.
#include <cstdlib>
#include <cstring>

#include "core/PMDebug.h"
#include "recognition/PCRPatchCode.h"

namespace {

// Byte positions of red, green and blue by channel sequence.
struct Rgb {
  int r, g, b;  // byte offsets in a pixel
};
// Fills pos and returns true for a known pair of sample count and sequence; otherwise pos stays as
// it was. For sequence 5 the colours start at byte 1, so byte 0 is skipped.
bool channelPositions(int samples, int seq, Rgb *pos) {
  if (samples == 3 && (seq == 0 || seq == 1)) return *pos = {0, 1, 2}, true;
  if (samples == 3 && seq == 3) return *pos = {2, 1, 0}, true;
  if (samples == 4 && seq == 2) return *pos = {0, 1, 2}, true;
  if (samples == 4 && seq == 4) return *pos = {2, 1, 0}, true;
  if (samples == 4 && seq == 5) return *pos = {1, 2, 3}, true;
  return false;
}

}  // namespace

bool pcrLayoutSupported(int bitsPerSample, int samplesPerPixel, int channelSeq) {
  if (channelSeq < 0 || channelSeq > 5) return false;
  if (bitsPerSample == 1) return samplesPerPixel == 1;
  if (bitsPerSample != 8) return false;
  if (samplesPerPixel == 1) return true;
  Rgb pos;
  return channelPositions(samplesPerPixel, channelSeq, &pos);
}

// Samples a column from top to bottom into runs, which must hold sampling.count ints, then
// rewrites them there as run lengths: positive for dark, negative for light, zeros behind. runs is
// untouched when no edge is found.
int pcrGetLineProjectData(const PCRPage &page, int column, int *runs, const PCRLineSampling &sampling) {
  const uint8_t *const src = page.src;
  if (!runs || !src || column < 0 || column >= page.width || sampling.count <= 0 || page.height <= 0 ||
      page.bytesPerLine <= 0 || page.yres <= 0 || sampling.sampleRes <= 0 || sampling.lead < 0) {
    PMLOG(0x80000001, "Error!! Wrong parameters!!\n");
    return PCR_BADPARAM;
  }
  Rgb pos{0, 0, 0};
  const bool bilevel = page.bits == 1 && page.samples == 1;
  const bool gray = page.bits == 8 && page.samples == 1;
  if (!bilevel && !gray && !(page.bits == 8 && channelPositions(page.samples, page.channelSeq, &pos))) {
    PMLOG(0x80000001, "Error!! Unsupported color model. Depth=%d, ChannelNum=%d, ColorSeq=%d\n", page.bits,
          page.samples, page.channelSeq);
    return PCR_NOTSUPPORT;
  }
  // Value of the line on one row: 0 (dark) / 255 for 1-bit pages.
  const size_t x = static_cast<size_t>(column);
  auto value = [&](int64_t row) -> int {
    const uint8_t *line = src + static_cast<size_t>(row) * static_cast<size_t>(page.bytesPerLine);
    if (bilevel) return (line[x / 8] & 1) ? 255 : 0;  // the byte's last pixel
    if (gray) return line[x];
    const uint8_t *p = line + x * static_cast<size_t>(page.samples);
    // The weights add up to 32, so white stays 255 and colour shares the 0 to 255 scale of gray;
    // pure red gives 2295 / 32 = 71.
    return (9 * p[pos.r] + 19 * p[pos.g] + 4 * p[pos.b]) / 32;
  };
  // For yres 300 and sampleRes 200 the step is 1536, and rounding takes rows 0, 2, 3, 5.
  const int64_t step =
      (static_cast<int64_t>(page.yres) << 10) / sampling.sampleRes;  // rows per sample, 10 fraction bits
  auto rowOf = [&](int64_t i) { return (i * step + 512) >> 10; };

  int64_t first = 0;
  if (!bilevel) {
    const int64_t gap = page.yres / sampling.sampleRes > 0 ? page.yres / sampling.sampleRes : 1;
    int64_t i = 0;
    for (;; ++i) {
      const int64_t r = rowOf(i);
      if (r + gap >= page.height) return PCR_NODATA;
      if (std::abs(value(r) - value(r + gap)) >= sampling.edgeDiff) break;
    }
    // Keeps some light samples ahead of the edge, which the decoder needs as its leading run. An
    // edge at sample 150 with lead 20 starts at 130; one at 12 starts at 0.
    first = i > sampling.lead ? i - sampling.lead : 0;
  }
  int n = 0;
  for (; n < sampling.count; ++n) {
    const int64_t r = rowOf(first + n);
    if (r >= page.height) break;
    runs[n] = value(r) < sampling.threshold ? 1 : -1;
  }
  // Samples to signed run lengths, in place (the write index never passes the read index).
  int out = 0;
  for (int i = 0; i < n;) {
    const int sign = runs[i];
    int j = i;
    while (j < n && runs[j] == sign) ++j;
    runs[out++] = sign * (j - i);
    i = j;
  }
  // Wipes the leftover samples: the decoder takes a zero as the end of the runs and would read
  // stale 1 and -1 values as runs.
  std::memset(runs + out, 0, sizeof(int) * static_cast<size_t>(sampling.count - out));
  return PCR_OK;
}

int pcrCheckPatchCode(int *type, const int *runs, int count, int sampleRes, int minUnit, int maxUnit, int pitchTol,
                      int lenTol) {
  if (!runs || count <= 0 || sampleRes <= 0) {
    PMLOG(0x80000002, "Too few data.\n");
    if (type) *type = 0;
    return PCR_TOOSMALL;
  }
  if (!type) {
    PMLOG(0x80000001, "Error!! Wrong parameters!!\n");
    return PCR_NOBUFFER;
  }
  int found = 0;
  // Tries windows of nine runs: light, four bars with three gaps, light. The first that fits wins;
  // without one, type is 0 and the result still PCR_OK.
  for (int i = 0; i + 10 <= count && runs[i] != 0; ++i) {
    const int *r = runs + i;
    if (-r[0] < minUnit || -r[8] < minUnit) continue;
    const int bar[4] = {r[1], r[3], r[5], r[7]};
    const int gap[3] = {-r[2], -r[4], -r[6]};
    if (bar[0] <= 0 || bar[1] <= 0 || bar[2] <= 0 || bar[3] <= 0 || gap[0] <= 0 || gap[1] <= 0 || gap[2] <= 0)
      continue;
    // First pair: a narrow and a wide element fix the unit.
    const int m = bar[0] < gap[0] ? bar[0] : gap[0];
    const int h = bar[0] < gap[0] ? gap[0] : bar[0];
    if (m < minUnit || m > maxUnit || h < 2 * minUnit || std::abs(h - 2 * m) > lenTol) continue;
    // Narrow plus wide is three units: 12 and 25 give (37 + 2) / 3 = 13.
    const int u = (h + m + 2) / 3;
    int pattern = bar[0] > gap[0] ? 8 : 0;
    bool ok = true;
    for (int k = 1; k < 3 && ok; ++k) {
      const int d = bar[k] < gap[k] ? bar[k] : gap[k];
      const int w = bar[k] < gap[k] ? gap[k] : bar[k];
      ok = std::abs(d - u) <= lenTol && std::abs(w - 2 * u) <= lenTol;
      if (bar[k] > gap[k]) pattern |= 8 >> k;
    }
    if (!ok) continue;
    const int pitch[3] = {bar[0] + gap[0], bar[1] + gap[1], bar[2] + gap[2]};
    // With a length tolerance of 12 and a pitch tolerance of 6, runs 25, 12, 12, 25, 36, 14 pass
    // the length test, but their pitches 37, 37, 50 have mean 41, and 50 is 9 away.
    const int mean = (pitch[0] + pitch[1] + pitch[2] + 1) / 3;
    if (std::abs(pitch[0] - mean) > pitchTol || std::abs(pitch[1] - mean) > pitchTol ||
        std::abs(pitch[2] - mean) > pitchTol)
      continue;
    // No gap follows the fourth bar within the code, so its length is compared with u and 2u. For
    // u = 13, 12 is narrow and 25 wide; a tie counts as wide.
    const int dn = std::abs(bar[3] - u), dw = std::abs(bar[3] - 2 * u);
    if (dn < dw && dn <= lenTol) {
      found = pattern;
    } else if (dw <= lenTol && dw <= dn) {
      found = pattern | 1;
    } else {
      continue;
    }
    break;
  }
  *type = found;
  PMLOG(0x80000003, "Patch Code Type: %d\n", found);
  return PCR_OK;
}
