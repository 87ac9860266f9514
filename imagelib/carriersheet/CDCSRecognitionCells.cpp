// One pass of the band-and-cells recognisers: band edge, gap level, two lines
// of cell codes, template match, pattern ends.
#include <algorithm>
#include <climits>
#include <cstring>

#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSRecognition.h"

namespace cdcs {

// Looks for one family of sheet pattern in the sample image of one side and reports it in r and
// through o. Control runs down one ladder: frame, band edge, gap level, cell codes of two lines,
// template match, ends. A step that fails after the buffer is allocated leaves the ladder with
// code 0, and the common tail still frees the buffer and writes the outputs. The family record
// supplies depths, limits and templates. The return value tells about memory, not about
// recognition, which is r->code.
int CellPass(const Family &fam, int pass, int side, int code, int firstCell, double endOffset, const Outputs &o,
             PassResult *r) {
  const char *name = fam.name;
  Frame F;
  *r = PassResult{};
  if (!InitFrame(side, &F)) {
    CDCSLOG(CDCS_LOG_ERROR, "%s Error!! No sample image.", name);
    return CDCS_OK;
  }
  const CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
  const int sd = side ? 1 : 0;
  const bool blackBed = bg->nDoGetBackground[sd] && bg->backgroundVal[sd] <= 24;
  // Eighth-inch cells across the sample, stretched by the skew: 2550 columns at 300 per inch and c
  // = 1 give 8.5 * 8 = 68.
  const int E = cdcsRound((double(F.W) / F.R) / F.c * 8);
  // Rows hold E + extra cells (never fewer than one); sizes in 64 bits, as a
  // steep angle makes E large.
  const int64_t rowCap = std::max<int64_t>(1, int64_t(E) + fam.rowExtra);
  const uint64_t ints = 12 + 2 * uint64_t(rowCap) + uint64_t(F.W);
  const uint64_t bytes = ints * sizeof(int32_t);
  int *mem = bytes <= 0xFFFFFFFFull ? static_cast<int *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
  if (!mem) {
    CDCSLOG(CDCS_LOG_ERROR, "%s Error!! - Memory allocated. AllocatedSize=%u", name, unsigned(bytes));
    ZeroOutputs(o);
    return CDCS_ERR_MEMORY;
  }
  // Zero is also the code of a cell that SampleLine skips, so the rows must start cleared.
  std::memset(mem, 0, size_t(bytes));
  CellRow rows[2];
  rows[0].cells = mem + 12;
  rows[1].cells = mem + 12 + rowCap;
  FillOffsets(&F, mem + 12 + 2 * rowCap);
  r->ran = true;
  const double R = F.R, c = F.c, s = F.s;
  const double k = 0.835 / c, m = k / 2;
  do {
    // A skew near a quarter turn holds no band across the sample, and the
    // band window would span millions of rows.
    if (!(c > 0.1)) break;
    // Pass 0 looks around the nominal depth of 0.835 inch, pass 1 around the top itself. At 400
    // per inch without skew that is rows 167 to 500 below Yref, or 167 above to 266 below.
    const int y0 = F.Yref + (pass == 0 ? cdcsRound((0.835 - m) / c * R) : cdcsRound(-m / c * R));
    const int y1 = F.Yref + (pass == 0 ? cdcsRound((0.835 + m) / c * R) : cdcsRound(0.668 / c * R));
    if (y1 <= y0) break;
    const int edgeMin = cdcsRound(fam.edgeInches * R);
    int edge = INT_MIN;
    for (int y = y0; y < y1 && edge == INT_MIN; y++)
      if (F.EdgeCount(y) > edgeMin) edge = y;
    double h = 1;
    int rowY = F.Yref;
    if (edge != INT_MIN) {
      r->bandFound = true;
      if (pass == 0) {
        // Measured depth over nominal depth, which scales the later depths: at 200 per inch
        // without skew the nominal is 167 rows, so an edge 180 rows down gives h = 1.078.
        h = (edge - F.Yref) / (k * R);
        rowY = edge - cdcsRound(h * 0.835 / c * R);
      } else {
        rowY = edge;
      }
    }
    r->h = h, r->rowY = rowY;
    CDCSLOG(CDCS_LOG_STEP, "%s Band: edge found %d, rowY %d, h %f", name, r->bandFound ? 1 : 0, rowY, h);
    // Gap level between the two lines of marks.
    const int margin = cdcsRound(0.2 * R);
    bool retried = false;
    int thr = 0;
    bool ok = true;
    for (;;) {
      const double d = fam.gapDepth * h;
      const int x = F.xc - cdcsRound(d * s * R), gy = cdcsRound(d * c * R) + rowY;
      const int xa = std::max(0, x - margin), xb = std::min(F.W, x + margin);
      const int ya = std::max(0, gy), yb = std::min(gy + cdcsRound(h * 0.08 * R), F.H);
      if (xb <= xa || yb <= ya) {
        ok = false;
        break;
      }
      int64_t sum = 0;
      for (int y = ya; y < yb; y++)
        for (int xx = xa; xx < xb; xx++) sum += F.lum[int64_t(y) * F.lumStep + xx];
      const int mean = int(sum / (int64_t(xb - xa) * (yb - ya)));
      CDCSLOG(CDCS_LOG_STEP, "%s Gap level: %d", name, mean);
      if (blackBed && r->bandFound && pass == 0 && !retried && mean <= 24) {
        // Keeps the edge but drops the scale: the top moves until the edge lies at the nominal
        // depth. With the edge 180 rows below Yref and 167 nominal, rowY goes from Yref to Yref +
        // 13. The flag allows this once, so the loop ends.
        rowY += cdcsRound(h * 0.835 / c * R) - cdcsRound(k * R);
        h = 1;
        retried = true;
        r->h = h, r->rowY = rowY;
        continue;
      }
      if (fam.blackSheet && mean > 95) {
        r->black = 1;
        F.invert = true;
        thr = 283 - mean;
      } else {
        thr = mean + fam.thrAdd;
        // With thrAdd 28 and thrMax 180, a gap mean above 152 ends the pass.
        if (thr > fam.thrMax) ok = false;
      }
      break;
    }
    if (!ok) break;
    // Cell codes of both lines.
    const int64_t pitch = cdcsRound64(R * c * 0.125 * 4096);
    if (pitch <= 0) break;
    const int64_t nCells = (int64_t(F.W) * 4096 - pitch - 1) / pitch;
    rows[0].n = rows[1].n = int(std::max<int64_t>(0, std::min<int64_t>(nCells, rowCap)));
    LineCounts counts;
    for (int line = 0; line < 2; line++)
      SampleLine(F, &rows[line], pitch, fam.depth[line], h, rowY, thr, fam.neighbours, &counts);
    CDCSLOG(CDCS_LOG_STEP, "%s Marks %d, transitions %d", name, counts.marks, counts.transitions);
    if (!Plausible(fam, counts)) break;
    if (E < -7) break;
    const Match mt = MatchTemplate(fam, rows, E, firstCell, !r->black);
    CDCSLOG(CDCS_LOG_STEP, "%s Best %d, total %d, shift %d, mirrored %d", name, mt.best, mt.bestTotal, mt.shift,
            mt.inverted);
    if (!SheetFound(fam, mt.best, firstCell)) break;
    const int inverted = fam.forwardIsInvert ? 1 - mt.inverted : mt.inverted;
    // Ends: a type-2 offset lies on the left, or on the right when mirrored.
    const double dl = mt.inverted ? 0 : -c * endOffset, dr = mt.inverted ? c * endOffset : 0;
    Ends &e = r->ends;
    // Shift 2 at 300 per inch without skew or offset gives 2.5 * 0.125 * 300 = 93.75, so column
    // 94.
    e.lx = cdcsRound(((mt.shift + 0.5) * c * 0.125 + dl) * R);
    e.ly = cdcsRound((e.lx - F.xc) * F.t) + rowY;
    e.rx = cdcsRound((((mt.shift + fam.cells) * 0.125 + fam.rightAdd) * c + dr) * R);
    e.ry = cdcsRound((e.rx - F.xc) * F.t) + rowY;
    if (fam.snap) EndSnap(F, thr, h, mt.inverted, &e);
    r->code = code;
    r->invert = inverted;
  } while (false);
  // A failed pass reports zeros, but bandFound, h and rowY stay: the callers test bandFound and
  // the height is still written.
  if (r->code == 0) r->invert = 0, r->black = 0, r->ends = Ends{};
  CDCSLOG(CDCS_LOG_MEMORY, "%s In: Free memory-pTemplateMemory=%p", name, (void *)mem);
  // F.offset points into this buffer, so nothing after this line may use the row offsets; EndSteps
  // needs just xc and t.
  FreeMemoryInternal(mem);
  EndSteps(name, F, *r, r->h * 0.835, o);
  return CDCS_OK;
}

}  // namespace cdcs
