// Scaling stages. Without the line fraction, BiLinearScale and NearestScale
// place output line j at a fixed source position of the page (exact integer
// ratios) and produce it only once every source line it needs has arrived, so
// a page gives the same lines however it is cut into blocks; the lines a block
// may produce follow the page count rule T * dwDestLength / dwSrcLength.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "job/ImageProcessStages.h"

namespace {

constexpr int64_t kOne = 0x800000;  // weight 1.0, 23 fraction bits

uint64_t BytesPerLine(uint64_t pixels, uint64_t bits) { return (pixels * bits + 7) / 8; }

// a * b / c without 64-bit overflow for the sizes a page can have; false when it would.
bool MulDiv(uint64_t a, uint64_t b, uint64_t c, uint64_t *q, uint64_t *r = nullptr) {
  if (c == 0 || (b != 0 && a > std::numeric_limits<uint64_t>::max() / b)) return false;
  *q = a * b / c;
  if (r) *r = a * b % c;
  return true;
}

bool CheckScale(CImageProcess_StageInformation *s, bool allowOneBit) {
  auto *p = StageParam<CImageProcess_ScaleParameter>(s);
  const bool bitsOk = p->dwBitsPerPixel == 8 || p->dwBitsPerPixel == 24 || (allowOneBit && p->dwBitsPerPixel == 1);
  const bool fractionOk = !p->blUseYRateFraction || (p->dwYRateFraction[0] > 0 && p->dwYRateFraction[1] > 0);
  return StageCheck(s, bitsOk && fractionOk && p->dwSrcWidth > 0 && p->dwDestWidth > 0 && p->dwSrcLength > 0 &&
                           p->dwDestLength > 0);
}

// Running page counts and the lines a scaler keeps from earlier blocks.
struct LineStream {
  uint64_t T = 0;  // input lines of the page so far
  uint64_t U = 0;  // output lines produced
  std::vector<BYTE> history;    // lines kept from earlier blocks
  uint64_t historyFirst = 0;  // page index of the first kept line
  uint64_t historyLines = 0;  // lines kept, a count

  void Reset() {
    T = U = 0;
    history.clear();
    historyFirst = historyLines = 0;
  }
  // Page line g of the current block (block starts at page line t0); older
  // lines come from the history, clamped to the oldest kept.
  const BYTE *Line(const BYTE *block, uint64_t t0, uint64_t g, uint64_t lineBytes) const {
    if (g >= t0 || historyLines == 0) return block + (g >= t0 ? g - t0 : 0) * lineBytes;
    const uint64_t i = g >= historyFirst ? g - historyFirst : 0;
    return history.data() + std::min(i, historyLines - 1) * lineBytes;
  }
  // Keeps page lines [from, T) for the next block, at most maxLines of them.
  void Keep(const BYTE *block, uint64_t t0, uint64_t from, uint64_t lineBytes, uint64_t maxLines) {
    from = std::max(from, T > maxLines ? T - maxLines : 0);
    std::vector<BYTE> kept;
    kept.reserve((T - std::min(from, T)) * lineBytes);
    for (uint64_t g = from; g < T; ++g) {
      const BYTE *l = Line(block, t0, g, lineBytes);
      kept.insert(kept.end(), l, l + lineBytes);
    }
    history.swap(kept);
    historyFirst = from;
    historyLines = T > from ? T - from : 0;
  }
};

// The page count rule: lines the page may have produced after T input lines.
bool PageOutputLines(const CImageProcess_ScaleParameter *p, uint64_t T, bool blockHadLines, uint64_t *lines) {
  if (!MulDiv(T, p->dwDestLength, p->dwSrcLength, lines)) return false;
  if (*lines == 0 && blockHadLines) *lines = 1;
  return true;
}

// ---------------------------------------------------------------- bilinear
struct BiLinearWork : StageWorkBase {
  uint64_t bp = 0, srcLine = 0, dstLine = 0;  // bytes a pixel; bytes of an input and an output line
  std::vector<uint32_t> idx0, idx1;  // per output byte
  std::vector<int64_t> w0, w1;       // per output byte: the two sources' weights, kOne = 1.0
  double phase = 0;  // line fraction mode
  LineStream stream;                 // the page's line counts and kept lines
  std::vector<int64_t> hline[2];     // the last two horizontally interpolated source lines, levels
  uint64_t hlineOf[2] = {UINT64_MAX, UINT64_MAX};  // the page line each holds; UINT64_MAX: none
  int hnext = 0;                     // the slot the next line goes into
};

// One interpolation row: count source elements, outCount outputs at step s
// from -phase. Returns the new phase.
struct Tap {
  int64_t i0, i1, w0, w1;  // the two source indexes and their weights (kOne = 1.0)
};
double BuildRow(uint64_t count, uint64_t outCount, double step, double phase, std::vector<Tap> *row) {
  row->resize(outCount);
  double p = -phase;
  bool past = false;
  const double last = static_cast<double>(count) - 1;
  for (uint64_t k = 0; k < outCount; ++k) {
    Tap &t = (*row)[k];
    if (p > last) {
      t = {static_cast<int64_t>(count) - 1, static_cast<int64_t>(count) - 1, kOne, 0};
    } else {
      const double w = std::floor(p);
      const double f = p - w;
      t.i0 = static_cast<int64_t>(w);
      t.i1 = t.i0 + 1;
      t.w0 = static_cast<int64_t>((1 - f) * kOne);
      t.w1 = static_cast<int64_t>(f * kOne);
    }
    if (p > last) {
      past = true;
    } else {
      p += step;
    }
  }
  return past ? 0 : static_cast<double>(count) - p;
}

// Horizontal interpolation of one source line, cached for the last two lines.
const int64_t *HLine(BiLinearWork *w, uint64_t key, const BYTE *src) {
  for (int i = 0; i < 2; ++i) {
    if (w->hlineOf[i] == key) return w->hline[i].data();
  }
  const int slot = w->hnext;
  w->hnext ^= 1;
  w->hlineOf[slot] = key;
  int64_t *h = w->hline[slot].data();
  for (uint64_t x = 0; x < w->dstLine; ++x) h[x] = (src[w->idx0[x]] * w->w0[x] + src[w->idx1[x]] * w->w1[x]) >> 23;
  return h;
}

void EmitLine(BiLinearWork *w, BYTE *out, const int64_t *a, int64_t wa, const int64_t *b, int64_t wb) {
  for (uint64_t x = 0; x < w->dstLine; ++x) {
    uint64_t v = static_cast<uint64_t>(a[x] * wa + (wb ? b[x] * wb : 0)) >> 23;
    out[x] = static_cast<BYTE>(std::min<uint64_t>(v, 255));
  }
}

// ---------------------------------------------------------------- nearest
struct NearestWork : StageWorkBase {
  uint64_t bits = 0, srcLine = 0, dstLine = 0;  // bits a pixel; bytes of an input and an output line
  std::vector<uint32_t> index;  // byte offsets (8, 24 bits) or source pixels (1 bit)
  LineStream stream;            // the page's line counts and kept lines
};

void NearestLine(const NearestWork *w, const BYTE *src, BYTE *out) {
  if (w->bits == 1) {
    memset(out, 0, static_cast<size_t>(w->dstLine));
    for (uint64_t i = 0; i < w->index.size(); ++i) {
      const uint32_t sp = w->index[i];
      if (src[sp >> 3] & (0x80 >> (sp & 7))) out[i >> 3] |= static_cast<BYTE>(0x80 >> (i & 7));
    }
  } else {
    for (uint64_t i = 0; i < w->index.size(); ++i) out[i] = src[w->index[i]];
  }
}

}  // namespace

void InitBiLinearScale(CImageProcess_StageInformation *s) {
  if (!CheckScale(s, false)) return;
  auto *p = StageParam<CImageProcess_ScaleParameter>(s);
  // Byte indices are 32-bit; the accumulators take 8 bytes an output byte.
  const uint64_t bp = p->dwBitsPerPixel / 8;
  if (!StageFits(s, uint64_t(p->dwSrcWidth) * bp, 1) || uint64_t(p->dwSrcWidth) * bp > UINT32_MAX ||
      !StageFits(s, uint64_t(p->dwDestWidth) * bp, 3 * sizeof(int64_t))) {
    s->lStatus = IP_ERR_MEMORY;
    return;
  }
  if (!StageNewWork<BiLinearWork>(s, IP_ERR_MEMORY)) return;
  auto *w = Work<BiLinearWork>(s);
  w->bp = p->dwBitsPerPixel / 8;
  w->srcLine = uint64_t(p->dwSrcWidth) * w->bp;
  w->dstLine = uint64_t(p->dwDestWidth) * w->bp;
  std::vector<Tap> row;
  BuildRow(p->dwSrcWidth, p->dwDestWidth, double(p->dwSrcWidth) / double(p->dwDestWidth), 0, &row);
  w->idx0.resize(w->dstLine);
  w->idx1.resize(w->dstLine);
  w->w0.resize(w->dstLine);
  w->w1.resize(w->dstLine);
  for (uint64_t x = 0; x < p->dwDestWidth; ++x) {
    const Tap &t = row[x];
    const int64_t i1 = t.w1 ? t.i1 : t.i0;  // a zero weight reads nothing past the line
    for (uint64_t b = 0; b < w->bp; ++b) {
      w->idx0[x * w->bp + b] = static_cast<uint32_t>(t.i0 * w->bp + b);
      w->idx1[x * w->bp + b] = static_cast<uint32_t>(i1 * w->bp + b);
      w->w0[x * w->bp + b] = t.w0;
      w->w1[x * w->bp + b] = t.w1;
    }
  }
  w->hline[0].resize(w->dstLine);
  w->hline[1].resize(w->dstLine);
}
void ResetBiLinearScale(CImageProcess_StageInformation *s) {
  auto *w = Work<BiLinearWork>(s);
  w->phase = 0;
  w->stream.Reset();
  w->hlineOf[0] = w->hlineOf[1] = UINT64_MAX;
}
void TerminateBiLinearScale(CImageProcess_StageInformation *) {}
void DoBiLinearScale(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_ScaleParameter>(s);
  auto *w = Work<BiLinearWork>(s);
  LineStream &st = w->stream;
  const uint64_t L = s->qwInLength / w->srcLine;
  const uint64_t t0 = st.T;
  // Cached horizontal lines are keyed by page line; block lines change each call.
  w->hlineOf[0] = w->hlineOf[1] = UINT64_MAX;

  if (p->blUseYRateFraction) {
    uint64_t c;
    if (!StageCheck(s, MulDiv(L, p->dwYRateFraction[0], p->dwYRateFraction[1], &c))) return;
    if (!StageOutputLines(s, c, w->dstLine)) return;
    std::vector<Tap> rows;
    if (L == 0) {
      s->qwOutLength = 0;
      return;
    }
    w->phase = BuildRow(L, c, double(p->dwYRateFraction[1]) / double(p->dwYRateFraction[0]), w->phase, &rows);
    st.T = t0 + L;
    for (uint64_t k = 0; k < c; ++k) {
      const Tap &t = rows[k];
      // Negative positions refer to the previous block's last line.
      auto line = [&](int64_t i) {
        const uint64_t g = i < 0 ? (t0 > 0 ? t0 - 1 : 0) : t0 + static_cast<uint64_t>(std::min<int64_t>(i, L - 1));
        return HLine(w, g, st.Line(s->pIn, t0, g, w->srcLine));
      };
      const int64_t *a = line(t.i0);
      const int64_t *b = t.w1 ? line(t.i1) : a;
      EmitLine(w, s->pOut + k * w->dstLine, a, t.w0, b, t.w1);
    }
    st.Keep(s->pIn, t0, st.T - 1, w->srcLine, 1);
    return;
  }

  uint64_t cap;
  if (!StageCheck(s, PageOutputLines(p, t0 + L, L > 0, &cap))) return;
  st.T = t0 + L;
  if (!StageOutputLines(s, cap > st.U ? cap - st.U : 0, w->dstLine)) return;
  const uint64_t S = p->dwSrcLength, D = p->dwDestLength;
  // Source position of output line j: j * (S - 1) / (D - 1), exactly.
  auto position = [&](uint64_t j, uint64_t *g0, uint64_t *rem) {
    if (S == 1 || D == 1) {
      *g0 = *rem = 0;
      return true;
    }
    return MulDiv(j, S - 1, D - 1, g0, rem);
  };
  uint64_t produced = 0;
  uint64_t g0 = 0, rem = 0;
  for (; st.U < cap; ++st.U, ++produced) {
    if (!StageCheck(s, position(st.U, &g0, &rem))) return;
    if ((rem ? g0 + 1 : g0) >= st.T) break;  // waits for the next block
    const int64_t w1 = rem ? static_cast<int64_t>(rem * uint64_t(kOne) / (D - 1)) : 0;
    const int64_t w0 = rem ? static_cast<int64_t>((D - 1 - rem) * uint64_t(kOne) / (D - 1)) : kOne;
    const int64_t *a = HLine(w, g0, st.Line(s->pIn, t0, g0, w->srcLine));
    const int64_t *b = w1 ? HLine(w, g0 + 1, st.Line(s->pIn, t0, g0 + 1, w->srcLine)) : a;
    EmitLine(w, s->pOut + produced * w->dstLine, a, w0, b, w1);
  }
  s->qwOutLength = produced * w->dstLine;
  if (!StageCheck(s, position(st.U, &g0, &rem))) return;
  st.Keep(s->pIn, t0, g0, w->srcLine, S / D + 3);
}

void InitNearestScale(CImageProcess_StageInformation *s) {
  if (!CheckScale(s, true)) return;
  auto *p = StageParam<CImageProcess_ScaleParameter>(s);
  const uint64_t perPixel = p->dwBitsPerPixel == 24 ? 3 : 1;
  if (uint64_t(p->dwSrcWidth) * perPixel > UINT32_MAX || !StageFits(s, uint64_t(p->dwDestWidth) * perPixel, 4)) {
    s->lStatus = IP_ERR_MEMORY;
    return;
  }
  if (!StageNewWork<NearestWork>(s, IP_ERR_MEMORY)) return;
  auto *w = Work<NearestWork>(s);
  w->bits = p->dwBitsPerPixel;
  w->srcLine = BytesPerLine(p->dwSrcWidth, w->bits);
  w->dstLine = BytesPerLine(p->dwDestWidth, w->bits);
  const float r = static_cast<float>(p->dwSrcWidth) / static_cast<float>(p->dwDestWidth);
  const uint64_t per = w->bits == 24 ? 3 : 1;
  w->index.resize(uint64_t(p->dwDestWidth) * per);
  for (uint64_t i = 0; i < p->dwDestWidth; ++i) {
    uint64_t sp = static_cast<uint64_t>(std::floor(static_cast<float>(i) * r + 0.5f));
    sp = std::min<uint64_t>(sp, p->dwSrcWidth - 1);
    for (uint64_t b = 0; b < per; ++b) w->index[i * per + b] = static_cast<uint32_t>(w->bits == 1 ? sp : sp * per + b);
  }
}
void ResetNearestScale(CImageProcess_StageInformation *s) { Work<NearestWork>(s)->stream.Reset(); }
void TerminateNearestScale(CImageProcess_StageInformation *) {}
void DoNearestScale(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_ScaleParameter>(s);
  auto *w = Work<NearestWork>(s);
  LineStream &st = w->stream;
  const uint64_t L = s->qwInLength / w->srcLine;
  const uint64_t t0 = st.T;

  if (p->blUseYRateFraction) {
    const uint64_t num = p->dwYRateFraction[0], den = p->dwYRateFraction[1];
    uint64_t c;
    if (!StageCheck(s, MulDiv(L, num, den, &c))) return;
    if (!StageOutputLines(s, c, w->dstLine)) return;
    for (uint64_t k = 0; k < c; ++k) {
      // Enlarging: floor(k L / c); else k den / num rounded half up.
      const uint64_t src0 = L < c ? k * L / c : (2 * k * den + num) / (2 * num);
      uint64_t src = src0;
      src = std::min(src, L - 1);
      NearestLine(w, s->pIn + src * w->srcLine, s->pOut + k * w->dstLine);
    }
    st.T = t0 + L;
    return;
  }

  uint64_t cap;
  if (!StageCheck(s, PageOutputLines(p, t0 + L, L > 0, &cap))) return;
  st.T = t0 + L;
  if (!StageOutputLines(s, cap > st.U ? cap - st.U : 0, w->dstLine)) return;
  const uint64_t S = p->dwSrcLength, D = p->dwDestLength;
  // Source line of output line j: floor(j S / D) enlarging, else rounded half up.
  auto source = [&](uint64_t j, uint64_t *g) {
    if (D > S) return MulDiv(j, S, D, g);
    uint64_t twice;
    if (!MulDiv(2 * j, S, 1, &twice) || twice > std::numeric_limits<uint64_t>::max() - D) return false;
    *g = (twice + D) / (2 * D);
    return true;
  };
  uint64_t produced = 0;
  uint64_t g = 0;
  for (; st.U < cap; ++st.U, ++produced) {
    if (!StageCheck(s, source(st.U, &g))) return;
    if (g >= st.T) break;  // waits for the next block
    NearestLine(w, st.Line(s->pIn, t0, g, w->srcLine), s->pOut + produced * w->dstLine);
  }
  s->qwOutLength = produced * w->dstLine;
  if (!StageCheck(s, source(st.U, &g))) return;
  st.Keep(s->pIn, t0, g, w->srcLine, S / D + 3);
}

void InitHighQualityScaleUp(CImageProcess_StageInformation *s) { CheckScale(s, false); }
void ResetHighQualityScaleUp(CImageProcess_StageInformation *) {}
void DoHighQualityScaleUp(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_ScaleParameter>(s);
  const uint64_t bp = p->dwBitsPerPixel / 8;
  const uint64_t srcLine = uint64_t(p->dwSrcWidth) * bp, dstLine = uint64_t(p->dwDestWidth) * bp;
  const uint64_t L = s->qwInLength / srcLine;
  uint64_t c;
  if (!StageCheck(s, MulDiv(L, p->dwDestLength, p->dwSrcLength, &c))) return;
  if (!StageOutputLines(s, c, dstLine)) return;
  const double ry = double(p->dwSrcLength) / double(p->dwDestLength);
  const double rx = double(p->dwSrcWidth) / double(p->dwDestWidth);
  for (uint64_t k = 0; k < c; ++k) {
    const uint64_t sy = std::min<uint64_t>(static_cast<uint64_t>(double(k) * ry), L - 1);
    const BYTE *in = s->pIn + sy * srcLine;
    BYTE *out = s->pOut + k * dstLine;
    for (uint64_t j = 0; j < p->dwDestWidth; ++j) {
      const uint64_t sx = std::min<uint64_t>(static_cast<uint64_t>(double(j) * rx), p->dwSrcWidth - 1);
      memcpy(out + j * bp, in + sx * bp, static_cast<size_t>(bp));
    }
  }
}
