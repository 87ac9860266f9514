/*
 * Changes the tones of 8-bit samples in place through 256-entry tables, and builds such tables.
 * DoColorMatch either maps a page through a fixed curve or hands a curve to the colour library and
 * converts line by line. MapBytes uses one table for all bytes; MapTriples uses one per channel
 * and leaves to the scalar loop what the vector code did not take. BuildAPIGammaTable chains three
 * tables that start out from BuildGammaTable.
 */
#include "NorvexTone.h"

#include <cmath>
#include <cstring>

#include "NorvexDebug.h"
#include "NorvexGlobals.h"

long DoColorMatch(const char *iccFilePath, int colorMatchMode, unsigned char *pData, const Image_Info *pInfo,
                  unsigned char *, unsigned char *, unsigned char *) {
  const uint64_t h = pInfo->Height, stride = pInfo->BytesPerLine;
  if (colorMatchMode == 1) {
    DBG(5, "Document Mode");
    // Only a 24-bit page is changed; any other depth is left as it is and still returns 0.
    if (pInfo->BitsPerPixel == 24) MapBytes(pData, h * stride, g_DocumentCurve);
    return 0;
  }
  // A mode other than 1, 2 or 3 keeps these values: the document curve, absolute intent and text
  // space.
  const unsigned char *curve = g_DocumentCurve;
  int intent = ICC_INTENT_ABSOLUTE, space = ICC_SPACE_TEXT;
  if (colorMatchMode == 2) {
    DBG(5, "Photo Mode");
    curve = g_PhotoCurve, intent = ICC_INTENT_PERCEPTUAL, space = ICC_SPACE_PHOTO;
  } else if (colorMatchMode == 3) {
    DBG(5, "MIX Mode");
    curve = g_MixCurve, intent = ICC_INTENT_ABSOLUTE, space = ICC_SPACE_MIX;
  }
  const auto setProfile = reinterpret_cast<QvIccSetProfileFn>(g_Cm.QV_Icc_SetProfile);
  const auto setIntent = reinterpret_cast<QvIccSetIntentFn>(g_Cm.QV_Icc_SetIntent);
  const auto adjust = reinterpret_cast<QvIccAdjustFn>(g_Cm.QV_Icc_Adjust);
  const auto convert = reinterpret_cast<QvIccConvert2Fn>(g_Cm.QV_Icc_Convert2);
  // Without the library (or a part of it) the profile cannot be used.
  if (!setProfile || !setIntent || !adjust || !convert) return -1;
  const int ret = setProfile(iccFilePath, nullptr, intent, ICC_SPACE_RGB, space);
  DBG(5, "<=QV_Icc_SetProfile(), ret = %d", ret);
  if (ret == ICC_SPACE_UNKNOWN) return -1;
  setIntent(intent, ICC_SPACE_RGB, space);
  // The library takes writable tables; it gets copies of the constant curve.
  constexpr int kCurveEntries = 256;  // entries of a tone table, one per 8-bit level
  constexpr double kNoAdjust = 0.0;   // each of the library's three adjustments left off
  unsigned char r[kCurveEntries], g[kCurveEntries], b[kCurveEntries];
  std::memcpy(r, curve, kCurveEntries), std::memcpy(g, curve, kCurveEntries), std::memcpy(b, curve, kCurveEntries);
  adjust(kNoAdjust, kNoAdjust, kNoAdjust, r, g, b, kCurveEntries);
  // Each line is converted onto itself; stepping by the stride passes over any padding at its end.
  for (uint64_t y = 0; y < h; ++y) convert(pData + y * stride, pData + y * stride, int(pInfo->Width));
  return 0;
}

// The table loops read a step's bytes before they write any: a byte written could be
// the next one read as far as the compiler knows, and would hold that read up.
void MapBytes(unsigned char *data, uint64_t bytes, const unsigned char *table) {
  const unsigned char *t = table;
  uint64_t i = 0;
  for (unsigned char *p = data; i + 8 <= bytes; i += 8, p += 8) {
    const unsigned char a0 = p[0], a1 = p[1], a2 = p[2], a3 = p[3], a4 = p[4], a5 = p[5], a6 = p[6], a7 = p[7];
    p[0] = t[a0], p[1] = t[a1], p[2] = t[a2], p[3] = t[a3], p[4] = t[a4], p[5] = t[a5], p[6] = t[a6], p[7] = t[a7];
  }
  // The last 0 to 7 bytes, which do not fill a step of eight.
  for (; i < bytes; ++i) data[i] = t[data[i]];
}

// data must start on the first byte of a triple. One or two bytes left at the end stay unmapped:
// of 14 bytes, 12 are changed.
void MapTriplesScalar(unsigned char *data, uint64_t bytes, const unsigned char *const tables[3]) {
  const unsigned char *r = tables[0], *g = tables[1], *b = tables[2];
  uint64_t i = 0;
  for (unsigned char *p = data; i + 12 <= bytes; i += 12, p += 12) {  // four triples a step
    const unsigned char a0 = p[0], a1 = p[1], a2 = p[2], a3 = p[3], a4 = p[4], a5 = p[5];
    const unsigned char a6 = p[6], a7 = p[7], a8 = p[8], a9 = p[9], a10 = p[10], a11 = p[11];
    p[0] = r[a0], p[1] = g[a1], p[2] = b[a2], p[3] = r[a3], p[4] = g[a4], p[5] = b[a5];
    p[6] = r[a6], p[7] = g[a7], p[8] = b[a8], p[9] = r[a9], p[10] = g[a10], p[11] = b[a11];
  }
  for (; i + 3 <= bytes; i += 3) {
    data[i] = r[data[i]];
    data[i + 1] = g[data[i + 1]];
    data[i + 2] = b[data[i + 2]];
  }
}

bool HasVbmiLookup() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#else
  return false;
#endif
}

// A page's triples take a tenth of its time byte by byte; whole groups of 64-byte
// vectors go through the vector lookup where the processor has one.
void MapTriples(unsigned char *data, uint64_t bytes, const unsigned char *const tables[3]) {
  static const bool vbmi = HasVbmiLookup();
  // done must be a multiple of 3, or the scalar loop would start inside a triple and use the wrong
  // tables.
  const uint64_t done = vbmi ? MapTriplesVbmi(data, bytes, tables) : 0;
  MapTriplesScalar(data + done, bytes - done, tables);
}

// Levels up to knee stay, levels from white on become 255, and those between are stretched
// linearly. Half the divisor is added to round: with knee 200 and white 240, level 220 gives 200 +
// (20 * 55 + 20) / 40 = 228.
void BuildHighlightTable(unsigned char *table, int knee, int white) {
  for (int i = 0; i < 256; ++i) {
    // The last branch needs knee < i < white, so its divisor is at least 2.
    if (i <= knee) table[i] = static_cast<unsigned char>(i);
    else if (i >= white) table[i] = 255;
    else
      table[i] = static_cast<unsigned char>(knee + ((i - knee) * (255 - knee) + (white - knee) / 2) / (white - knee));
  }
}

// The steps have a fixed order: K reshapes the range, B is added with clamping, then the power 100
// / G is applied. With B 0, K 0 and G 100 each level maps to itself.
void BuildGammaTable(unsigned char *T, int B, int K, int G) {
  int t[256], hcurve[256];
  for (int i = 0; i < 256; ++i) t[i] = i;
  int lo = 0, hi = 255;
  bool ramp = true;
  if (K < 0) {
    // A negative K narrows the output from both ends: -50 maps 0 to 50 and 255 to 205.
    for (int i = 0; i < 256; ++i) hcurve[i] = i * (2 * K + 255) / 255 - K;
  } else if (K > 0) {
    // A positive K cuts both ends and steepens the middle: with 50, levels below 50 become 0,
    // those from 205 on 255, and level 100 becomes 50 * 255 / 155 = 82. k is capped at 256 to keep
    // the loops inside the table.
    const int k = K > 256 ? 256 : K;
    for (int i = 0; i < k; ++i) t[i] = 0;
    lo = K, hi = 255 - K;
    // True from K 128 on: no span is left for a ramp, so the table is a plain step from 0 to 255
    // at K.
    if (hi <= K) {
      ramp = false;
      for (int i = k; i < 256; ++i) t[i] = 255;
    }
  }
  if (ramp) {
    for (int i = lo; i < hi; ++i) t[i] = (i - lo) * 255 / (hi - lo);
    for (int i = hi; i < 256; ++i) t[i] = 255;
  }
  if (K < 0)
    for (int i = 0; i < 256; ++i) t[i] = hcurve[t[i]];
  if (B != 0)
    for (int i = 0; i < 256; ++i) t[i] = t[i] + B < 0 ? 0 : t[i] + B > 255 ? 255 : t[i] + B;
  // Catches G 0 before it divides; the test sees only the low 16 bits, so 65536 gives an all-zero
  // table too.
  if (static_cast<uint16_t>(G) == 0) {
    std::memset(T, 0, 256);
    return;
  }
  // G above 100 gives an exponent below 1 and lifts the middle levels: G 180 takes 128 to 174.
  const float exponent = 100.0f / float(G);
  for (int i = 0; i < 256; ++i) {
    const float base = float(t[i]) / 255.0f;
    T[i] = static_cast<unsigned char>(std::floor(std::pow(double(base), double(exponent)) * 255.0 + 0.5));
  }
}

void BuildAPIGammaTable(unsigned char *out, int bUseDefaultGamma, const SANE_Word *V, const SANE_Word *Vc, int B,
                        int K) {
  auto clamp = [](SANE_Word v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
  unsigned char U[256], D[256], E[256];
  BuildGammaTable(U, 0, 0, 100);
  // V and Vc must each hold 256 words when used. Vc is applied second and overwrites U, so it wins
  // when both are set.
  if (g_bAPSetGamma && V)
    for (int i = 0; i < 256; ++i) U[i] = clamp(V[i]);
  if (g_bAPSetRGBGamma && Vc)
    for (int i = 0; i < 256; ++i) U[i] = clamp(Vc[i]);
  BuildGammaTable(D, 0, 0, bUseDefaultGamma ? 180 : 100);
  BuildGammaTable(E, B, K, 100);
  // Read from the inside out: B and K first, then the default gamma, then the caller's curve. With
  // only the default gamma on, 128 passes E unchanged, becomes 174 in D and stays 174 in U.
  for (int i = 0; i < 256; ++i) out[i] = U[D[E[i]]];
}
