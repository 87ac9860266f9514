// Sensor and colour-format stages: subsampled YCC formats, planar packing,
// the per-channel line delay of a three-line sensor and the reordering of
// contact sensors that read several sections at once. RGB is 3 bytes, red first.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "job/ImageProcessStages.h"

namespace {

// Converts blocks of pixel lines from one layout to another. Init checks a stage's parameters and,
// where the stage needs prepared coefficients or index tables, stores them in a work record that
// Do reads, so it has to succeed first. Do counts the whole lines or line pairs in the input,
// ignoring an incomplete tail, requests the output size and fills it. The line delay is the one
// stage whose Do changes its work record, carrying rows from block to block until Reset; the
// others treat blocks independently. Both contact-sensor stages build an offset table in Init and
// share DoCisPack.
uint64_t Units(const CImageProcess_StageInformation *s, uint64_t bytes) { return bytes ? s->qwInLength / bytes : 0; }

// Takes 64 bits so that sums pushed far outside 0..255 by large coefficients are clamped and do
// not wrap.
inline BYTE Clamp255(int64_t v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Integer coefficients of YCC to RGB, fixed point with scale 2000.
struct YCCCoefficients {
  int64_t CrR = 0, CrG = 0, CbG = 0, CbB = 0;  // Cr's share of red and green, Cb's of green and blue
  int64_t scale = 2000;                        // the coefficients' unit (2000 = 1.0)
};

// Refuses NaN, infinity and magnitudes over 1e9 before the cast, because converting a double that
// int64_t cannot hold is undefined. The bound also keeps later products small: 1e9 times a chroma
// of 128 is 1.28e11. The fraction is cut off, not rounded.
bool ToCoefficient(double v, int64_t *out) {
  if (!std::isfinite(v) || std::fabs(v) > 1e9) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// Derives the chroma factors from the luma weights. With kr = 0.25, kg = 0.5 and kb = 0.25, CrR is
// 1.5 * 2000 = 3000 and CrG is -0.75 * 2000 = -1500; a pixel of Y 100, Cr 148, Cb 128 then gets
// red (200000 + 20 * 3000) / 2000 = 130 and green 85. A false return can leave c partly filled.
bool MakeCoefficients(const CImageProcess_YCCToColorParameter *p, YCCCoefficients *c) {
  const double kr = p->fYCCRPart, kg = p->fYCCGPart, kb = p->fYCCBPart;
  // kg divides both green factors. A NaN weight passes this test but is refused by ToCoefficient.
  if (kg == 0) return false;
  return ToCoefficient((2 - 2 * kr) * 2000, &c->CrR) && ToCoefficient((kr - kr * kr) * (-2) / kg * 2000, &c->CrG) &&
         ToCoefficient((kb - kb * kb) * (-2) / kg * 2000, &c->CbG) && ToCoefficient((2 - 2 * kb) * 2000, &c->CbB);
}

struct R2YCCWork : StageWorkBase {
  YCCCoefficients c;  // the conversion's coefficients
};

struct QuernYCCWork : StageWorkBase {
  YCCCoefficients c;  // the conversion's coefficients
  BYTE lut[3][1024];  // index i + 384 for i in -384..639
  int64_t chroma[256];  // a chroma byte's signed value, v - 128
  int64_t luma[256];    // a luma byte's value x 2000
};

// Aligns the channels by holding back those that skip fewer rows. With skips 0, 4 and 8 the rings
// hold 8, 4 and 0 rows, so input row 8 supplies blue directly while red comes from row 0 and green
// from row 4.
struct LineDifferenceWork : StageWorkBase {
  bool primed = false;                 // every channel's delay is filled
  uint32_t skip[3] = {0, 0, 0};        // rows each channel still drops before it is kept
  uint64_t ringSize[3] = {0, 0, 0};    // bytes of each channel's delay ring
  uint64_t ringOffset[3] = {0, 0, 0};  // bytes: each ring's next position
  std::vector<BYTE> ring[3];           // each channel's delayed rows
};

struct CisWork : StageWorkBase {
  std::vector<uint16_t> table;  // per byte of the reordered line: its offset in the sensor line
};

// Swaps whole pixels from both ends and keeps the bytes inside a pixel in order: with 3 bytes per
// pixel, entries 0 1 2 3 4 5 become 3 4 5 0 1 2. The guard on b stops pixels - 1 from wrapping for
// an empty table.
void ReverseByPixels(std::vector<uint16_t> *table, uint64_t bytesPerPixel) {
  const uint64_t pixels = table->size() / bytesPerPixel;
  for (uint64_t a = 0, b = pixels ? pixels - 1 : 0; a < b; ++a, --b) {
    for (uint64_t k = 0; k < bytesPerPixel; ++k) std::swap((*table)[a * bytesPerPixel + k], (*table)[b * bytesPerPixel + k]);
  }
}

// Output lines of dwPixels * bytesPerPixel bytes from the index table, 255 past its end.
void DoCisPack(CImageProcess_StageInformation *s, uint64_t inLine, uint64_t left, uint64_t pixels,
               uint64_t bytesPerPixel) {
  const auto &table = Work<CisWork>(s)->table;
  const uint64_t lines = Units(s, inLine);
  const uint64_t outLine = pixels * bytesPerPixel;
  if (!StageOutputLines(s, lines, outLine)) return;
  // left counts pixels of the finished line, because the table already includes any reordering,
  // cutting and reversal.
  const uint64_t start = left * bytesPerPixel;
  for (uint64_t y = 0; y < lines; ++y) {
    const BYTE *in = s->pIn + y * inLine;
    BYTE *out = s->pOut + y * outLine;
    for (uint64_t j = 0; j < outLine; ++j) {
      const uint64_t t = start + j;
      // Offsets are relative to the start of the current sensor line, so one table serves the
      // whole block.
      out[j] = t < table.size() ? in[table[t]] : 255;
    }
  }
}

}  // namespace

// ---- R2 2 x 2 block YCC: groups of Y(top-left), Y(bottom-left), Y(top-right), Y(bottom-right), Cr, Cb
void InitR2YCCToC24(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_YCCToColorParameter>(s);
  YCCCoefficients c;
  // A group covers two columns, so an odd width would leave the last column without one.
  if (!StageCheck(s, p->Pixel >= 2 && p->Pixel % 2 == 0 && MakeCoefficients(p, &c))) return;
  if (!StageNewWork<R2YCCWork>(s, IP_ERR_WORKAREA)) return;
  Work<R2YCCWork>(s)->c = c;
}
void ResetR2YCCToC24(CImageProcess_StageInformation *) {}
void DoR2YCCToC24(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_YCCToColorParameter>(s);
  const YCCCoefficients &c = Work<R2YCCWork>(s)->c;
  const uint64_t width = p->Pixel;
  // Two output lines need width / 2 groups of 6 bytes, hence 3 * width input bytes per pair.
  const uint64_t pairs = Units(s, 3 * width);
  const uint64_t outLine = 3 * width;
  if (!StageOutput(s, pairs * 2 * outLine)) return;
  for (uint64_t y = 0; y < pairs; ++y) {
    const BYTE *g = s->pIn + y * 3 * width;
    BYTE *upper = s->pOut + 2 * y * outLine;
    BYTE *lower = upper + outLine;
    for (uint64_t k = 0; k < width / 2; ++k, g += 6) {
      const int64_t cr = g[4] - 128, cb = g[5] - 128;
      const BYTE lumas[4] = {g[0], g[1], g[2], g[3]};
      // Follows the column-wise luma order of a group, so g[1] belongs to the lower line. Two
      // pixels take 6 bytes, and the right column starts 3 bytes in.
      BYTE *dst[4] = {upper + 6 * k, lower + 6 * k, upper + 6 * k + 3, lower + 6 * k + 3};
      for (int i = 0; i < 4; ++i) {
        const int64_t y2000 = 2000 * int64_t(lumas[i]);
        BYTE r = Clamp255((y2000 + c.CrR * cr) / 2000);
        BYTE gr = Clamp255((y2000 + c.CrG * cr + c.CbG * cb) / 2000);
        BYTE b = Clamp255((y2000 + c.CbB * cb) / 2000);
        // Gamma follows the clamp because the channel value is the index. Tables 1, 2 and 3 serve
        // red, green and blue; table 0 is not read here.
        if (p->blApplyGamma) {
          r = p->abyGamma[1][r];
          gr = p->abyGamma[2][gr];
          b = p->abyGamma[3][b];
        }
        dst[i][0] = r;
        dst[i][1] = gr;
        dst[i][2] = b;
      }
    }
  }
}

void InitC24ToR2YCC(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_ColorToYCCParameter>(s);
  // kr or kb equal to 1 would make the chroma divisor 2 - 2 * kr or 2 - 2 * kb zero in
  // DoC24ToR2YCC.
  StageCheck(s, p->Pixel >= 2 && p->Pixel % 2 == 0 && p->fYCCRPart != 1 && p->fYCCBPart != 1 &&
                    std::isfinite(p->fYCCRPart) && std::isfinite(p->fYCCGPart) && std::isfinite(p->fYCCBPart));
}
void ResetC24ToR2YCC(CImageProcess_StageInformation *) {}
void DoC24ToR2YCC(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_ColorToYCCParameter>(s);
  const uint64_t width = p->Pixel;
  const uint64_t inLine = 3 * width;
  // Lines are taken in pairs, so an odd last line of a block gives no output.
  const uint64_t pairs = Units(s, inLine) / 2;
  if (!StageOutput(s, pairs * 3 * width)) return;
  const double kr = p->fYCCRPart, kg = p->fYCCGPart, kb = p->fYCCBPart;
  const double crDiv = 2 - 2 * kr, cbDiv = 2 - 2 * kb;
  auto cast = [](double v) {  // integer part, kept within int range
    return static_cast<int64_t>(std::max(-2e9, std::min(2e9, v)));
  };
  BYTE *out = s->pOut;
  for (uint64_t y = 0; y < pairs; ++y) {
    const BYTE *upper = s->pIn + 2 * y * inLine;
    const BYTE *lower = upper + inLine;
    for (uint64_t k = 0; k < width / 2; ++k, out += 6) {
      const BYTE *px[4] = {upper + 6 * k, lower + 6 * k, upper + 6 * k + 3, lower + 6 * k + 3};
      int64_t crSum = 0, cbSum = 0;
      for (int i = 0; i < 4; ++i) {
        const double yy = kr * px[i][0] + kg * px[i][1] + kb * px[i][2];
        out[i] = static_cast<BYTE>(std::max(0.0, std::min(255.0, yy)));
        // Subtracting 128 equals adding it once the mean is cut to a byte: four neutral pixels sum
        // to -512, the mean is -128 and the byte is 128. Rounding differs, though: chroma values
        // summing to 7 give -505 / 4 = -126, byte 130, while adding 128 would give 519 / 4 = 129.
        crSum += cast((px[i][0] - yy) / crDiv) - 128;
        cbSum += cast((px[i][2] - yy) / cbDiv) - 128;
      }
      out[4] = static_cast<BYTE>(crSum / 4);
      out[5] = static_cast<BYTE>(cbSum / 4);
    }
  }
}

// ---- Quern line pairs: luma of the upper line, luma of the lower line, Cb line, Cr line
void InitQuernYCC422ToC24(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_YCCToColorParameter>(s);
  YCCCoefficients c;
  if (!StageCheck(s, p->Pixel > 0 && MakeCoefficients(p, &c))) return;
  if (!StageNewWork<QuernYCCWork>(s, IP_ERR_WORKAREA)) return;
  auto *w = Work<QuernYCCWork>(s);
  w->c = c;
  // Folds clamp and gamma into one lookup: entries below 0 repeat the result for 0, those above
  // 255 the result for 255. Red and blue factors up to 2.0 reach from -256 to 255 + 2 * 127 = 509,
  // inside the table.
  for (int i = -384; i < 640; ++i) {
    const BYTE v = Clamp255(i);
    for (int ch = 0; ch < 3; ++ch) w->lut[ch][i + 384] = p->blApplyGamma ? p->abyGamma[ch + 1][v] : v;
  }
  for (int v = 0; v < 256; ++v) {
    w->chroma[v] = v - 128;
    w->luma[v] = 2000 * v;
  }
}
void ResetQuernYCC422ToC24(CImageProcess_StageInformation *) {}
void DoQuernYCC422ToC24(CImageProcess_StageInformation *s) {
  const uint64_t width = StageParam<CImageProcess_YCCToColorParameter>(s)->Pixel;
  const auto *w = Work<QuernYCCWork>(s);
  // Four input lines of width bytes, two luma and two chroma, become two RGB lines of 3 * width.
  const uint64_t pairs = Units(s, 4 * width);
  if (!StageOutput(s, pairs * 6 * width)) return;
  // Lookups outside the table (only with odd luma weights) take its ends.
  auto lut = [](const BYTE *table, int64_t i) { return table[std::max<int64_t>(-384, std::min<int64_t>(639, i)) + 384]; };
  for (uint64_t y = 0; y < pairs; ++y) {
    const BYTE *in = s->pIn + y * 4 * width;
    const BYTE *cbLine = in + 2 * width;
    const BYTE *crLine = in + 3 * width;
    // Both luma lines use the same chroma lines, which hold one byte per column, so chroma is
    // halved only vertically.
    for (int half = 0; half < 2; ++half) {
      const BYTE *luma = in + half * width;
      BYTE *out = s->pOut + (2 * y + half) * 3 * width;
      for (uint64_t j = 0; j < width; ++j, out += 3) {
        const int64_t cb = w->chroma[cbLine[j]], cr = w->chroma[crLine[j]];
        const int64_t y2000 = w->luma[luma[j]];
        out[0] = lut(w->lut[0], (y2000 + w->c.CrR * cr) / 2000);
        out[1] = lut(w->lut[1], (y2000 + w->c.CrG * cr + w->c.CbG * cb) / 2000);
        out[2] = lut(w->lut[2], (y2000 + w->c.CbB * cb) / 2000);
      }
    }
  }
}

void InitQuernYCC422ToTrueGray(CImageProcess_StageInformation *s) {
  StageCheck(s, StageParam<CImageProcess_YCCToGrayParameter>(s)->Pixel > 0);
}
void ResetQuernYCC422ToTrueGray(CImageProcess_StageInformation *) {}
void DoQuernYCC422ToTrueGray(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_YCCToGrayParameter>(s);
  const uint64_t width = p->Pixel;
  const uint64_t pairs = Units(s, 4 * width);
  if (!StageOutput(s, pairs * 2 * width)) return;
  for (uint64_t y = 0; y < pairs; ++y) {
    const BYTE *in = s->pIn + y * 4 * width;
    BYTE *out = s->pOut + y * 2 * width;
    // The first two lines of a group are luma and thus already gray; the two chroma lines after
    // them are skipped.
    for (uint64_t j = 0; j < 2 * width; ++j) out[j] = p->blApplyGamma ? p->abyGamma[in[j]] : in[j];
  }
}

// ---- planar and interleaved colour
void InitTyneColorPack(CImageProcess_StageInformation *s) {
  StageCheck(s, StageParam<CImageProcess_PixelParameter>(s)->Pixel > 0);
}
void ResetTyneColorPack(CImageProcess_StageInformation *) {}
// Planes alternate line by line, not over the whole block: with width 4, output pixel 1 comes from
// bytes 1, 5 and 9 of its line. Input and output must not overlap, since out[1] is written before
// in[1] is read.
void DoTyneColorPack(CImageProcess_StageInformation *s) {
  const uint64_t width = StageParam<CImageProcess_PixelParameter>(s)->Pixel;
  const uint64_t lines = Units(s, 3 * width);
  if (!StageOutput(s, lines * 3 * width)) return;
  for (uint64_t y = 0; y < lines; ++y) {
    const BYTE *in = s->pIn + y * 3 * width;
    BYTE *out = s->pOut + y * 3 * width;
    for (uint64_t x = 0; x < width; ++x) {
      out[3 * x] = in[x];
      out[3 * x + 1] = in[width + x];
      out[3 * x + 2] = in[2 * width + x];
    }
  }
}

void InitBackgroundColorUnpack(CImageProcess_StageInformation *s) {
  StageCheck(s, StageParam<CImageProcess_PixelParameter>(s)->Pixel > 0);
}
void ResetBackgroundColorUnpack(CImageProcess_StageInformation *) {}
// Inverse of DoTyneColorPack: with width 4, bytes 3, 4 and 5 of a line go to positions 1, 5 and 9.
// It needs separate buffers for the same reason.
void DoBackgroundColorUnpack(CImageProcess_StageInformation *s) {
  const uint64_t width = StageParam<CImageProcess_PixelParameter>(s)->Pixel;
  const uint64_t lines = Units(s, 3 * width);
  if (!StageOutput(s, lines * 3 * width)) return;
  for (uint64_t y = 0; y < lines; ++y) {
    const BYTE *in = s->pIn + y * 3 * width;
    BYTE *out = s->pOut + y * 3 * width;
    for (uint64_t x = 0; x < width; ++x) {
      out[x] = in[3 * x];
      out[width + x] = in[3 * x + 1];
      out[2 * width + x] = in[3 * x + 2];
    }
  }
}

// ---- line delay of a three-line sensor
void InitLineDifference(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_LineDifferenceParameter>(s);
  if (!StageCheck(s, p->Pixel > 0)) return;
  // The largest skip is the total delay m. Its channel gets an empty ring, and the others get m
  // minus their own skip in rows.
  const uint32_t m = std::max({p->dwSkipLines[0], p->dwSkipLines[1], p->dwSkipLines[2]});
  if (!StageNewWork<LineDifferenceWork>(s, IP_ERR_MEMORY)) return;
  // All three sizes are checked before the multiplications and allocations below.
  for (int c = 0; c < 3; ++c) {
    if (!StageFits(s, uint64_t(p->Pixel), m - p->dwSkipLines[c])) return;
  }
  auto *w = Work<LineDifferenceWork>(s);
  for (int c = 0; c < 3; ++c) {
    w->ringSize[c] = uint64_t(p->Pixel) * (m - p->dwSkipLines[c]);
    w->ring[c].assign(w->ringSize[c], 0);
  }
  // Has to follow StageNewWork, since it writes the counters into the work record.
  ResetLineDifference(s);
}
// Restarts the delay, so the next m lines fill the rings again. Old ring bytes can stay because
// each position is rewritten before it is read. With all skips zero, output starts at once.
void ResetLineDifference(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_LineDifferenceParameter>(s);
  auto *w = Work<LineDifferenceWork>(s);
  for (int c = 0; c < 3; ++c) {
    w->skip[c] = p->dwSkipLines[c];
    w->ringOffset[c] = 0;
  }
  w->primed = w->skip[0] == 0 && w->skip[1] == 0 && w->skip[2] == 0;
}
void TerminateLineDifference(CImageProcess_StageInformation *) {}
// Counters and rings carry over between calls, so a block may end anywhere in the filling phase.
// After a Reset the first m lines yield no output: N input lines give N - m, and the last rows of
// the delayed channels stay in their rings.
void DoLineDifference(CImageProcess_StageInformation *s) {
  const uint64_t width = StageParam<CImageProcess_LineDifferenceParameter>(s)->Pixel;
  auto *w = Work<LineDifferenceWork>(s);
  const uint64_t lines = Units(s, 3 * width);
  // Makes room for every input line; the length is cut at the end to the lines really produced.
  if (!StageOutput(s, lines * 3 * width)) return;
  uint64_t produced = 0;
  for (uint64_t y = 0; y < lines; ++y) {
    const BYTE *in = s->pIn + y * 3 * width;
    if (!w->primed) {
      for (int c = 0; c < 3; ++c) {
        // A channel drops its skip rows and stores the remaining m - skip, so all rings are full
        // after the same line. The channel with the largest skip never reaches the store below,
        // which matters because its ring is empty.
        if (w->skip[c] > 0) {
          --w->skip[c];
          continue;
        }
        BYTE *r = w->ring[c].data() + w->ringOffset[c];
        for (uint64_t x = 0; x < width; ++x) r[x] = in[3 * x + c];
        w->ringOffset[c] += width;
        // A full ring brings the offset back to 0, its oldest row, where reading then starts.
        if (w->ringOffset[c] >= w->ringSize[c]) w->ringOffset[c] = 0;
      }
      w->primed = w->skip[0] == 0 && w->skip[1] == 0 && w->skip[2] == 0;
      continue;
    }
    BYTE *out = s->pOut + produced * 3 * width;
    for (int c = 0; c < 3; ++c) {
      if (w->ringSize[c] == 0) {
        for (uint64_t x = 0; x < width; ++x) out[3 * x + c] = in[3 * x + c];
        continue;
      }
      BYTE *r = w->ring[c].data() + w->ringOffset[c];
      for (uint64_t x = 0; x < width; ++x) {
        // The oldest row must leave before the new one takes its place; the other order would
        // remove the delay.
        out[3 * x + c] = r[x];
        r[x] = in[3 * x + c];
      }
      w->ringOffset[c] += width;
      if (w->ringOffset[c] >= w->ringSize[c]) w->ringOffset[c] = 0;
    }
    ++produced;
  }
  s->qwOutLength = produced * 3 * width;
}

// ---- contact sensors
void InitQuernCisPack(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_QuernCisPackParameter>(s);
  // DoQuernCisPack repeats this expression and must agree with it, or the line length would no
  // longer match the table.
  const uint64_t n = p->dwResolution == 600 ? 5160 : 2580;
  const uint64_t size = p->dwPixelSize;
  // Offsets are 16-bit; the output window must lie inside the sensor line.
  if (!StageCheck(s, size >= 1 && n * size <= 65536 && uint64_t(p->dwLeft) + p->dwPixels <= n)) return;
  if (!StageNewWork<CisWork>(s, IP_ERR_WORKAREA)) return;
  auto &table = Work<CisWork>(s)->table;
  table.resize(n * size);
  const uint64_t third = n / 3;
  // The sensor line interleaves three sections pixel by pixel, and the table lays them end to end.
  // With n = 2580 a section has 860 pixels, so output pixel 861 (sec 1, i 1) is read from sensor
  // pixel 3 * 1 + 1 = 4.
  for (uint64_t sec = 0; sec < 3; ++sec) {
    for (uint64_t i = 0; i < third; ++i) {
      for (uint64_t b = 0; b < size; ++b) table[(sec * third + i) * size + b] = static_cast<uint16_t>((3 * i + sec) * size + b);
    }
  }
  if (p->blReverse) ReverseByPixels(&table, size);
}
void ResetQuernCisPack(CImageProcess_StageInformation *) {}
void DoQuernCisPack(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_QuernCisPackParameter>(s);
  const uint64_t n = p->dwResolution == 600 ? 5160 : 2580;
  DoCisPack(s, n * p->dwPixelSize, p->dwLeft, p->dwPixels, p->dwPixelSize);
}

void InitMoselRgbCisPack(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_MoselRgbCisPackParameter>(s);
  const uint64_t sec = p->dwPixelsPerSection, bpp = p->dwBytesPerPixel;
  bool ordersOk = true;
  if (!p->blNotReorderSection) {
    for (BYTE o : p->bSectionOrder) ordersOk = ordersOk && o < 4;
  }
  // Order entries index cuts, so they must be below 4. Repeats pass, and a section named twice is
  // copied twice. The output window is not tested against the table; columns beyond it come out as
  // 255.
  if (!StageCheck(s, sec >= 1 && bpp >= 1 && bpp * 4 * sec <= 65536 && ordersOk)) return;
  if (!StageNewWork<CisWork>(s, IP_ERR_WORKAREA)) return;
  auto &table = Work<CisWork>(s)->table;
  const BYTE cuts[4][2] = {{p->bCutSection0Left, p->bCutSection0Right},
                           {p->bCutSection1Left, p->bCutSection1Right},
                           {p->bCutSection2Left, p->bCutSection2Right},
                           {p->bCutSection3Left, p->bCutSection3Right}};
  for (int k = 0; k < 4; ++k) {
    const uint64_t section = p->blNotReorderSection ? k : p->bSectionOrder[k];
    uint64_t first = 0, last = sec;  // kept pixels [first, last)
    if (!p->blNotCutUnUsedPixels) {
      // Cuts belong to the physical section, not to its place k in the output.
      first = cuts[section][0];
      // Cuts that together exceed the section leave last equal to first, so it adds nothing and
      // the subtraction cannot wrap.
      last = sec >= uint64_t(cuts[section][0]) + cuts[section][1] ? sec - cuts[section][1] : first;
    }
    for (uint64_t e = first; e < last; ++e) {
      // Each byte of a pixel has its own plane of 4 * sec bytes, in which the four sections
      // alternate. With sec = 100, byte 1 of pixel 5 in section 2 lies at 2 + 20 + 400 = 422.
      for (uint64_t b = 0; b < bpp; ++b) table.push_back(static_cast<uint16_t>(section + 4 * e + b * 4 * sec));
    }
  }
  if (p->blReverse) ReverseByPixels(&table, bpp);
}
void ResetMoselRgbCisPack(CImageProcess_StageInformation *) {}
void DoMoselRgbCisPack(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_MoselRgbCisPackParameter>(s);
  DoCisPack(s, 4ull * p->dwPixelsPerSection * p->dwBytesPerPixel, p->dwLeft, p->dwPixels, p->dwBytesPerPixel);
}
