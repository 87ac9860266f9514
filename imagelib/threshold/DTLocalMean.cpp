// Local mean of the N x N box around every page pixel (running integral) and
// the per-pixel decision of the second mode, with isolated dark pixels removed
// one row and one column behind.
#include <cstring>

#include "threshold/DTLog.h"
#include "threshold/DTVistrel2.h"

namespace dt {

// Scales each local mean v down to the darkness limit DecidePixel compares against; a larger c
// lowers the limits. With c = 149, v = 100 gives 50 in t299 and 46 in t287.
void BuildDecisionTables(int c, int32_t t299[256], int32_t t287[256]) {
  const float a299 = float((299.0 - c) / 300.0), a287 = float((287.0 - c) / 300.0);
  for (int v = 0; v < 256; v++) {
    const float p299 = float(v) * a299, p287 = float(v) * a287;
    t299[v] = int32_t(p299) & 255;
    t287[v] = int32_t(p287) & 255;
  }
}

// Integrals and means share pLong, which must hold N + rows + 1 rows of wp entries; src must
// supply N + rows rows.
void AroundPixelValue(const uint8_t *src, uint32_t *pLong, int64_t wp, int m, int64_t rows) {
  DTLOG("%s in - loopLine:%d\n", "AroundPixelValue", int(rows));
  const int64_t N = 2 * m;
  const uint32_t area = uint32_t(N * N);
  // Integral row k is stored one row down. Mean row k - N therefore overwrites integral k - N - 1,
  // which is no longer needed, while integral k - N is still being read.
  auto integral = [&](int64_t k) { return pLong + (k + 1) * wp; };
  auto fill = [&](int64_t k) {
    const uint8_t *s = src + k * wp;
    uint32_t *I = integral(k);
    const uint32_t *up = k ? integral(k - 1) : nullptr;
    uint32_t run = 0;
    for (int64_t x = 0; x < wp; x++) {
      run += s[x];
      I[x] = up ? up[x] + run : run;
    }
  };
  for (int64_t k = 0; k < N; k++) fill(k);
  for (int64_t k = N; k < N + rows; k++) {
    fill(k);
    const uint32_t *I = integral(k), *J = integral(k - N);
    uint32_t *mean = pLong + (k - N) * wp;
    for (int64_t x = N; x < wp; x++) {
      // The box covers source rows k - N + 1 to k and columns x - N + 1 to x, so its mean belongs
      // to source row k - N + m. Wrapped integrals do no harm: unsigned subtraction still yields
      // the true box sum.
      const uint32_t S = I[x] - I[x - N] - J[x] + J[x - N];
      mean[x - m] = S / area;
    }
  }
  DTLOG("%s out\n", "AroundPixelValue");
}

// Bit 0x80 of a decided value means light (129, 164, 255); 0, 32 and 64 are dark.
// ProcessThresholdFast tests that bit, so new codes must keep to it.
uint8_t DecidePixel(int g, int M, int E, int V, const int32_t *t299, const int32_t *t287) {
  if (V == 254 || V == 128) return uint8_t(g);
  // This branch also keeps M inside the 256-entry tables read below.
  if (E == 254 || M > 255) {
    if (V == 255) return 255;
    if (V == 127) return g <= 95 ? 64 : 164;
    return g < V ? 64 : 164;
  }
  // Class 77 uses the higher limit. With c = 0 and M = 200 the limits are 199 and 191, so g = 195
  // becomes 0 in class 77 but goes on to the V tests elsewhere.
  const int T = E == 77 ? t299[M] : t287[M];
  if (g < T) return 0;
  if (V == 255) return 255;
  if (V == 127) return g <= 95 ? 32 : 129;
  return g < V ? 32 : 129;
}

// work and gray are addressed by page row, means from y0. Bands must run top to bottom, because
// the clean-up looks back at two rows already decided.
void ProcessThresholdFast(const DecideIn &in, int64_t y0, int64_t rows) {
  DTLOG("%s in - length:%d\n", "ProcessThresholdFast", int(rows));
  const int64_t left = in.left, right = in.right < in.W ? in.right : in.W;
  // Places above or left of the page count as not light, so pixels in row 0 and column 0 are not
  // removed.
  auto light = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && (in.gray[y * in.W + x] & 0x80); };
  for (int64_t y = y0; y < y0 + rows; y++) {
    const uint8_t *g = in.work + (in.m + y) * in.wp + in.m;
    const uint32_t *M = in.means + (y - y0) * in.wp + in.m;
    uint8_t *o = in.gray + y * in.W;
    const int64_t ry = (in.m + y / in.s) * in.tw + in.m;
    const uint8_t *E = in.classMap + ry, *V = in.regionMap + ry;
    if (left > 0) memcpy(o, g, size_t(left < in.W ? left : in.W));
    if (left < in.W && left < right) {
      for (int64_t X = left; X < right; X++) {
        const int64_t rx = X / in.s;
        o[X] = DecidePixel(g[X], int(M[X]), E[rx], V[rx], in.t299, in.t287);
        // At the left limit, X - 1 would be a copied pixel outside the decided columns.
        if (X == left || y < 1) continue;
        const int64_t cx = X - 1, cy = y - 1;
        // Once o[X] is set, all eight neighbours of the pixel up and to the left are decided, so
        // it can be judged now.
        uint8_t &c = in.gray[cy * in.W + cx];
        if ((c & 0x80) || !(o[X] & 0x80)) continue;
        if (light(X - 2, y - 2) && light(X - 1, y - 2) && light(X, y - 2) && light(X - 2, y - 1) && light(X, y - 1) &&
            light(X - 2, y) && light(X - 1, y))
          c = 255;
      }
    }
    if (right < in.W) memcpy(o + right, g + right, size_t(in.W - right));
  }
  DTLOG("%s out\n", "ProcessThresholdFast");
}

long GraySubArea2BW(uint8_t *out, const uint8_t *in, int64_t lines, int64_t width, int64_t outbytes, uint8_t threshold,
                    uint8_t background, const Rect *, int m) {
  DTLOG("%s in: length=%d, inbytes=%d, outbytes=%d, threshold=%d, BackgroundColor=%d\n", "GraySubArea2BW", int(lines),
        int(width), int(outbytes), threshold, background);
  // k counts the bytes fully covered by pixels. Width 20 with 4 output bytes gives k = 2; the
  // second loop then writes 4 pixels with 4 one bits, and a byte of 255.
  const int64_t k = 8 * outbytes <= width ? outbytes : width / 8;
  const int64_t stride = width + 2 * int64_t(m);
  for (int64_t y = 0; y < lines; y++) {
    const uint8_t *p = in + (m + y) * stride + m;
    uint8_t *o = out + y * outbytes;
    for (int64_t j = 0; j < k; j++, p += 8) {
      uint8_t v = 0;
      // The first pixel ends up in the highest bit, and light is 1.
      for (int b = 0; b < 8; b++) v = uint8_t(v << 1 | (p[b] >= threshold));
      o[j] = v;
    }
    // The row's last pixels, then white pad bits and bytes.
    for (int64_t j = k; j < outbytes; j++, p += 8) {
      uint8_t v = 0;
      for (int64_t b = 0; b < 8; b++) v = uint8_t(v << 1 | (8 * j + b < width ? p[b] >= threshold : 1));
      o[j] = v;
    }
  }
  DTLOG("%s Out: Success\n", "GraySubArea2BW");
  return 0;
}

}  // namespace dt
