// Continuous form paper measurements: profiles of paper pixels (light on the
// scanner's dark background), tractor-hole runs and edge counts, and the
// positions derived from them.
#include <cstdlib>
#include <vector>

#include "core/PMDebug.h"
#include "geometry/CFPContFormPaper.h"
#include "toolkit/COMCommon.h"

namespace {

// Luminances from 48 to 63 are neither paper nor hole, so blurred hole rims end a dark run without
// counting as hole.
constexpr int kPaper = 64;     // luminance from which a pixel is paper
constexpr int kHoleLum = 48;   // luminance below which a pixel may be a tractor hole
constexpr int kHoleTint = 12;  // largest channel distance from the luminance in a hole (holes are gray)
constexpr int kEdgeStep = 24;  // luminance or channel step that makes an edge pixel

long wrong(const char *func) {
  MDBG(0x80000001, "", "", "[%s:%d] %s Error!! Wrong parameters.\n", PM_SOURCE_FILE, __LINE__, func);
  return COM_BADPARAM;
}

// Rejects two-channel data and any stride shorter than a row, so negative strides fail as well.
// The pixel loops depend on this and do no bounds check against the stride.
bool layoutOk(const CFPImageView &v) {
  return v.data && v.depth == 8 && (v.channels == 1 || v.channels == 3 || v.channels == 4) && v.width > 0 &&
         v.rows > 0 && v.stride >= v.channels * v.width;
}

// A profile of n entries, or empty when it cannot be had.
bool profile(std::vector<int32_t> *v, long n) {
  // The zero fill matters: the histogram functions add to the profile they are given and never
  // clear it.
  try {
    v->assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

}  // namespace

// Must succeed before lum() or off is used. With one channel the offsets stay 0 and seq is not
// looked at; otherwise an unknown sequence makes the caller refuse the image.
bool CFPPixels::init(long ch, long seq) {
  channels = static_cast<int>(ch);
  for (int32_t &o : off) o = 0;
  if (ch == 1) return true;
  return comGetRGBChannelSequence(static_cast<int32_t>(ch), static_cast<uint32_t>(seq), off) == COM_OK;
}

// Counts paper pixels per column, per row or both in one pass. Either profile may be null, but not
// both; counts are added to what the arrays already hold.
extern "C" long cfpPositionHistogram(const uint8_t *img, long depth, long channels, long seq, long width, long rows,
                                     long stride, int32_t *colProfile, int32_t *rowProfile) {
  CFPPixels px;
  const CFPImageView view{
      .data = img, .depth = depth, .channels = channels, .seq = seq, .width = width, .rows = rows, .stride = stride};
  if (!layoutOk(view) || (!colProfile && !rowProfile) ||
      !px.init(channels, seq))
    return wrong(__func__);
  for (long y = 0; y < rows; ++y) {
    // The row index is widened before the multiplication because long may have only 32 bits.
    const uint8_t *p = img + static_cast<int64_t>(y) * stride;
    int32_t count = 0;
    for (long x = 0; x < width; ++x, p += channels)
      if (px.lum(p) >= kPaper) {
        ++count;
        if (colProfile) ++colProfile[x];
      }
    if (rowProfile) rowProfile[y] += count;
  }
  return COM_OK;
}

// Slides a window of 2w+1 entries over the profile and reports the first and last centre whose sum
// reaches threshold, as a half-open range; gaps in between are ignored. With w = 1, threshold 20
// and profile 0 0 10 10 10 0, the sums are 0 10 20 30 20 10, giving start 2 and end 5. The
// threshold applies to the sum, not the mean.
extern "C" long cfpGetPosition(const int32_t *prof, long n, long w, long threshold, long minExtent, long *found,
                               long *start, long *end) {
  if (!prof || n <= 0 || w < 0 || !found || !start || !end) return wrong(__func__);
  // Beyond either end the end values fade by halves.
  auto at = [&](long i) -> int64_t {
    // The first entry outside repeats the end value unshifted: prof[0] = 40 gives 40, 20, 10 going
    // outwards. The limit of 31 keeps the shift count valid for a 32-bit value.
    if (i < 0) return -i - 1 < 31 ? prof[0] >> (-i - 1) : 0;
    if (i >= n) return i - n < 31 ? prof[n - 1] >> (i - n) : 0;
    return prof[i];
  };
  int64_t sum = 0;
  for (long i = -w; i <= w; ++i) sum += at(i);
  long first = -1, last = -1;
  for (long k = 0; k < n; ++k) {
    // Adds the entry coming into the window and drops the one leaving it. This equals a fresh sum
    // because at() depends on the index alone, also outside the profile.
    if (k > 0) sum += at(k + w) - at(k - w - 1);
    if (sum >= threshold) {
      if (first < 0) first = k;
      last = k;
    }
  }
  *found = first >= 0;
  *start = first >= 0 ? first : 0;
  *end = first >= 0 ? last + 1 : n;
  // A minExtent of 0 turns this test off, as PaperRows does; PaperColumns asks for 1.6 inches.
  if (*found && minExtent > 0 && *end - *start < minExtent) {
    *found = 0;
    *start = 0;
  }
  return COM_OK;
}

// For each row, walks inwards from the outer side to the first paper pixel, then looks for the
// longest hole-like run within scanLength pixels. That length is added to rowProfile, so rows
// crossing a hole stand out for cfpSeekHolePos.
long cfpHolesHistogram(const CFPImageView &strip, const CFPHoleScan &scan, int32_t *rowProfile) {
  CFPPixels px;
  if (!layoutOk(strip) || !rowProfile || (scan.direction != 1 && scan.direction != -1) || scan.scanLength <= 0 ||
      !px.init(strip.channels, strip.seq))
    return wrong(__func__);
  // Dark alone is not enough in colour: each channel must also lie near the luminance. At
  // tolerance 12, a pixel of luminance 30 with a channel at 45 is 15 away and is no hole.
  auto isHole = [&](const uint8_t *p) {
    const int l = px.lum(p);
    if (l >= scan.holeThreshold) return false;
    if (strip.channels == 1) return true;
    for (int c = 0; c < 3; ++c)
      if (std::abs(l - p[px.off[c]]) >= scan.tolerance) return false;
    return true;
  };
  for (long y = 0; y < strip.rows; ++y) {
    const uint8_t *row = strip.data + static_cast<int64_t>(y) * strip.stride;
    const long outer = scan.direction > 0 ? 0 : strip.width - 1;
    long x = outer;
    while (x >= 0 && x < strip.width && px.lum(row + x * strip.channels) < scan.paperThreshold) x += scan.direction;
    // A row without paper is scanned from the outer edge. With the limits HolePosition passes, a
    // fully dark row gives a run of 0.6 inch, which the 0.32 inch maxRun rejects.
    if (x < 0 || x >= strip.width) x = outer;
    long best = 0, run = 0;
    for (long k = 0; k < scan.scanLength && x >= 0 && x < strip.width; ++k, x += scan.direction) {
      if (isHole(row + x * strip.channels)) {
        ++run;
        continue;
      }
      // The range is half-open: minRun counts, maxRun does not. A longer run outside the range
      // does not displace a shorter one inside it.
      if (run >= scan.minRun && run < scan.maxRun && run > best) best = run;
      run = 0;
    }
    // Closes a run that is still open when the scan length or the strip ends.
    if (run >= scan.minRun && run < scan.maxRun && run > best) best = run;
    if (best > 0) rowProfile[y] += static_cast<int32_t>(best);
  }
  return COM_OK;
}

// Groups consecutive rows at or above threshold into bands and follows those of plausible height
// as holes. When band number holes + 1 arrives, the position is the midpoint between it and the
// band before. For 5 holes with centres 50, 150 to 550, that is (550 + 450) / 2 = 500, five
// pitches down. Giving up still returns COM_OK, with *found at 0.
extern "C" long cfpSeekHolePos(const int32_t *prof, long n, long holes, long threshold, long minHeight,
                               long maxHeight, long *found, long *position, long *size) {
  if (!prof || n <= 0 || holes < 1 || !found || !position || !size) return wrong(__func__);
  *found = 0;
  long j = 0, pitch = 0, prevCentre = 0, prevHeight = 0;
  for (long y = 0; y < n;) {
    if (prof[y] < threshold) {
      ++y;
      continue;
    }
    const long first = y;
    while (y < n && prof[y] >= threshold) ++y;
    const long height = y - first;
    // A band of the wrong height is skipped without ending the search, so the next accepted hole
    // shows a longer gap.
    if (height < minHeight || height >= maxHeight) continue;
    const long centre = (first + y + 1) / 2;
    // Rounded running mean of the gaps, the newest included; j is the number of holes accepted
    // before this one. With j = 2, mean 100 and a gap of 103, it becomes (1 + 100 + 103) / 2 =
    // 102.
    if (j >= 1) pitch = (j / 2 + pitch * (j - 1) + centre - prevCentre) / j;
    // A pitch of 0 (two holes on one centre) is no tractor feed.
    if (j >= 1 && pitch <= 0) return COM_OK;
    // From the fourth hole on, a gap more than 50 percent off the mean ends the search. Three gaps
    // of 100 followed by one of 200 give a mean of 125 and a deviation of 60 percent. The division
    // relies on the pitch check just above.
    if (j >= 3 && (std::labs(centre - prevCentre - pitch) * 100 / pitch > 50 || pitch < maxHeight)) return COM_OK;
    if (j == holes) {
      *found = 1;
      *position = (centre + prevCentre) / 2;
      *size = (height + prevHeight + 1) / 2;
      return COM_OK;
    }
    prevCentre = centre;
    prevHeight = height;
    ++j;
  }
  return COM_OK;
}

// Adds to each row the number of pixels that differ clearly from the pixel `distance` to the left
// or right. Print gives high counts and blank paper low ones, which is what CutRow compares.
long cfpEdgeHistogram(const CFPImageView &band, const CFPEdgeScan &scan, int32_t *rowProfile) {
  CFPPixels px;
  if (!layoutOk(band) || !rowProfile || scan.distance < 1 || scan.margin < 0 || !px.init(band.channels, band.seq))
    return wrong(__func__);
  for (long y = 0; y < band.rows; ++y) {
    const uint8_t *row = band.data + static_cast<int64_t>(y) * band.stride;
    long first = 0, last = band.width - 1;
    while (first < band.width && px.lum(row + first * band.channels) < scan.paperThreshold) ++first;
    while (last >= 0 && px.lum(row + last * band.channels) < scan.paperThreshold) --last;
    // These limits keep both neighbours inside the row. Where paper is found they tighten, so that
    // neighbours stay at least margin inside the paper and its own border is not counted; a range
    // that becomes empty counts nothing.
    long from = scan.distance, to = band.width - 1 - scan.distance;
    if (first < band.width) {
      from = std::max(from, first + scan.margin + scan.distance);
      to = std::min(to, last - scan.margin - scan.distance);
    }
    int32_t edges = 0;
    for (long x = from; x <= to; ++x) {
      const uint8_t *p = row + x * band.channels, *l = p - scan.distance * band.channels,
                    *r = p + scan.distance * band.channels;
      const int lp = px.lum(p);
      bool edge = std::abs(lp - px.lum(l)) >= scan.lumThreshold || std::abs(lp - px.lum(r)) >= scan.lumThreshold;
      // Catches colour changes of equal lightness, which the luminance test misses.
      if (!edge && band.channels > 1)
        for (int c = 0; c < 3 && !edge; ++c) {
          const int o = px.off[c];
          edge = std::abs(p[o] - l[o]) >= scan.chThreshold || std::abs(p[o] - r[o]) >= scan.chThreshold;
        }
      edges += edge;
    }
    rowProfile[y] += edges;
  }
  return COM_OK;
}

namespace cfp {

// Finds the rows covered by paper. At 200 dpi with w = 4 the threshold is 384 over a window of 9
// rows, or about 43 paper pixels per row.
long PaperRows(const Band &b, long *found, long *start, long *end) {
  const long w = std::max(1L, Dist(0.02, b.resY));
  const long threshold = static_cast<long>(0.48 * b.resX * w + 0.5);
  std::vector<int32_t> rows;
  if (!profile(&rows, b.lines)) return COM_NOMEMORY;
  long rc = cfpPositionHistogram(b.data, 8, b.channels, b.seq, b.width, b.lines, b.stride, nullptr, rows.data());
  if (rc != COM_OK) return rc;
  return cfpGetPosition(rows.data(), b.lines, w, threshold, 0, found, start, end);
}

// Finds the left and right paper limits from the top rows of the band. paperLength is in lines.
// When nothing is found, cropStart and cropWidth are left untouched.
long PaperColumns(const Band &b, long paperLength, long *found, long *cropStart, long *cropWidth) {
  // Stops half an inch short of the nominal length but uses at least one inch: 2200 lines at 200
  // dpi give 10.5 inches.
  const double inches = std::max(1.0, static_cast<double>(paperLength) / b.resY - 0.5);
  const long rows = std::min(b.lines, Dist(inches, b.resY));
  const long w = std::max(1L, Dist(0.02, b.resX));
  const long threshold = static_cast<long>(0.48 * b.resY * w + 0.5);
  std::vector<int32_t> cols;
  if (!profile(&cols, b.width)) return COM_NOMEMORY;
  long rc = cfpPositionHistogram(b.data, 8, b.channels, b.seq, b.width, rows, b.stride, cols.data(), nullptr);
  if (rc != COM_OK) return rc;
  long start = 0, end = 0;
  rc = cfpGetPosition(cols.data(), b.width, w, threshold, Dist(1.6, b.resX), found, &start, &end);
  if (rc != COM_OK) return rc;
  if (*found) {
    *cropStart = start;
    *cropWidth = std::min(b.width, end) - start;
  }
  return COM_OK;
}

// Looks for tractor holes along both paper edges and keeps the better page-end position. *holesOff
// is only ever set to true here, when the sizes rule out detection, so the caller must initialise
// it. holes must be at least 1, since it divides paperLength.
long HolePosition(const Band &b, long paperLength, long holes, long cropStart, long cropEnd, long *found,
                  long *position, long *size, bool *holesOff) {
  *found = 0;
  const long e = Dist(0.12, b.resY);
  const long pitch = static_cast<long>(static_cast<double>(paperLength) / holes + 0.5);
  const long minRun = std::max(1L, Dist(0.08, b.resX)), minHeight = std::max(1L, Dist(0.08, b.resY));
  // The smallest hole plus 0.12 inch on either side must fit into one pitch; this also keeps
  // maxHeight below above minHeight. At 200 dpi that is 16 + 48 = 64 lines: 2200 lines with 22
  // holes pass at pitch 100, with 49 holes they fail at 45.
  if (minHeight + 2 * e >= pitch) {
    PMLOG(0x80000001, "Warning!!The value of hole number or paper length is unreasonable, disable hole detection!!\n");
    *holesOff = true;
    return COM_OK;
  }
  const long q = Dist(0.6, b.resX);
  // Each strip reaches up to 0.6 inch to both sides of its crop edge, since a row's real paper
  // edge may lie on either side. It stops 0.6 inch short of the opposite edge.
  const long l0 = std::max(0L, cropStart - q), l1 = std::min(cropStart + q, cropEnd - q);
  const long r0 = std::max(cropEnd - q, cropStart + q), r1 = std::min(b.width, cropEnd + q);
  if (l1 - l0 < q || r1 - r0 < q) {
    PMLOG(0x80000001, "Warning!!The width is too small, disable hole detection!!\n");
    *holesOff = true;
    return COM_OK;
  }
  const long maxRun = Dist(0.32, b.resX);
  const long maxHeight = std::min(Dist(0.32, b.resY), pitch - 2 * e);
  const long beyond = Dist(1.2 * paperLength, 1);
  long fl = 0, pl = 0, sl = 0, fr = 0, pr = 0, sr = 0;
  // Both sides scan from outside inwards, so the right strip runs with direction -1. Each side
  // needs its own zeroed profile.
  for (int side = 0; side < 2; ++side) {
    std::vector<int32_t> rows;
    if (!profile(&rows, b.lines)) return COM_NOMEMORY;
    const long x0 = side == 0 ? l0 : r0, x1 = side == 0 ? l1 : r1;
    const CFPImageView strip{.data = b.data + x0 * b.channels,
                             .depth = 8,
                             .channels = b.channels,
                             .seq = b.seq,
                             .width = x1 - x0,
                             .rows = b.lines,
                             .stride = b.stride};
    const CFPHoleScan scan{.direction = side == 0 ? 1 : -1,
                           .scanLength = q,
                           .paperThreshold = kPaper,
                           .holeThreshold = kHoleLum,
                           .tolerance = kHoleTint,
                           .minRun = minRun,
                           .maxRun = maxRun};
    long rc = cfpHolesHistogram(strip, scan, rows.data());
    if (rc != COM_OK) return rc;
    long *f = side == 0 ? &fl : &fr, *p = side == 0 ? &pl : &pr, *s = side == 0 ? &sl : &sr;
    rc = cfpSeekHolePos(rows.data(), b.lines, holes, 1, minHeight, maxHeight, f, p, s);
    if (rc != COM_OK) return rc;
    // A position of 1.2 paper lengths or more is discarded.
    if (*f && *p >= beyond) *f = 0;
  }
  if (fl) *found = 1, *position = pl, *size = sl;
  // The side nearer to the nominal length wins, the right one on a tie: for 2200 lines, 2195 on
  // the right beats 2210 on the left.
  if (fr && (!fl || std::labs(pr - paperLength) <= std::labs(pl - paperLength))) *found = 1, *position = pr, *size = sr;
  return COM_OK;
}

// Chooses the row in s..e-1 where a cut meets the least print, preferring rows near the middle.
// The middle, limited to paperEnd, is the answer whenever no search takes place.
long CutRow(const Band &b, long s, long e, long paperEnd, long cropStart, long cropEnd, bool disableCutting,
            long *cut) {
  const long mid = (s + e) / 2;
  *cut = std::min(paperEnd, mid);
  if (disableCutting || e + Dist(0.2, b.resY) >= paperEnd || s >= e) return COM_OK;
  const long h = Dist(0.5, b.resX), r = std::max(1L, Dist(0.01, b.resX));
  const long x0 = std::max(r, cropStart + h), x1 = std::min(cropEnd - h, b.width - r);
  // At least one inch must remain after half an inch is left out at each crop edge.
  if (x1 - x0 < b.resX) {
    PMLOG(0x80000001, "Warning!!The width is too small, disable cutting!!\n");
    return COM_OK;
  }
  const long n = e - s;
  std::vector<int32_t> edges;
  if (!profile(&edges, n)) return COM_NOMEMORY;
  const CFPImageView band{.data = b.data + s * b.stride + x0 * b.channels,
                          .depth = 8,
                          .channels = b.channels,
                          .seq = b.seq,
                          .width = x1 - x0,
                          .rows = n,
                          .stride = b.stride};
  const CFPEdgeScan scan{.paperThreshold = kPaper,
                         .margin = Dist(0.1, b.resX),
                         .distance = r,
                         .lumThreshold = kEdgeStep,
                         .chThreshold = kEdgeStep};
  const long rc = cfpEdgeHistogram(band, scan, edges.data());
  if (rc != COM_OK) return rc;
  const long w = std::min(Dist(2, b.resY), std::max(1L, Dist(0.02, b.resY)));
  const long quiet = Dist(0.08, b.resX);
  // Sums 2w-1 rows around k. Indices are clamped, so the end rows are repeated at the borders of
  // the range.
  auto sum = [&](long k) {
    int64_t t = 0;
    for (long i = k - (w - 1); i <= k + (w - 1); ++i) t += edges[static_cast<size_t>(std::min(n - 1, std::max(0L, i)))];
    return t;
  };
  const long m = mid - s;
  long best = m;
  int64_t bestSum = sum(m);
  // A middle that is already quiet ends the search at once; quiet means fewer edge pixels in the
  // window than 0.08 inch has pixels.
  if (bestSum < quiet) {
    *cut = s + m;
    return COM_OK;
  }
  // Moves outwards one row at a time, upwards first. As m is n / 2, every lower row has been
  // visited by the time m - k drops below 0.
  for (long k = 1;; ++k) {
    if (m - k < 0) break;
    for (long i : {m - k, m + k}) {
      if (i >= n) continue;
      const int64_t v = sum(i);
      if (v < quiet) {
        *cut = s + i;
        return COM_OK;
      }
      // The strict comparison keeps the candidate nearer the middle when sums are equal.
      if (v < bestSum) bestSum = v, best = i;
    }
  }
  *cut = s + best;
  return COM_OK;
}

}  // namespace cfp
