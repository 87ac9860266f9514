// Photo gray tone correction: one page through its working copy, the case the
// histogram's shape selects, and one or two level stretches.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "color/PGLog.h"
#include "color/PGPhotoGray.h"
#include "core/PMDebugImage.h"
#include "core/PMProductSettings.h"
#include "core/PMMemory.h"

namespace {

// Corrects a gray page in three stages: PhotoGray copies the source to the destination, builds a
// reduced or enlarged working copy, and lets a Flow analyse that copy. Flow::Run picks a case from
// the two histogram peaks, the case shapes table_ through auto_level or highlight_up, and Map
// applies the table to the page. Cases with two stretches call Reanalyse between the two Map calls
// to start from a fresh table and histogram. Word checks come before the first Map, so a failed
// one leaves the plain copy.
std::atomic<int> g_page{0};  // numbers the debug dumps

void dump(const uint8_t *p, uint64_t w, uint64_t h, const char *name, int page) {
  // The image writer takes int sizes, so a page with a longer side is not dumped.
  if (!(nDebugLevel & PM_DBG_IMAGES) || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return;
  char file[64];
  snprintf(file, sizeof file, "%s_%d.tif", name, page);
  MDBG_IMG(1, p, int(w), int(h), int(w), 2, 200, 200, file);
}

// One correction call: the page in dst, the working copy and the analysis state.
class Flow {
 public:
  Flow(uint8_t *page, uint64_t size, uint8_t *work, const PGWorkSize &ws)
      : page_(page), size_(size), work_(work), ws_(ws), newSize_(ws.newW * ws.newH) {}

  // 0 done, -1 when a page check ran out of memory (no mapping has run then).
  int Run();

 private:
  void AL(int option) {
    auto_level(newSize_, table_, H_, pk_.oriTop, pk_.oriTopHigh, pk_.top, pk_.topHighlight, option, ws_.r);
  }
  void Map() { FinalColor(page_, page_, work_, table_, size_, newSize_, int(ws_.times)); }
  // Option 1 leaves the working copy and insertH alone and sets the table back to identity, so
  // nothing of the first curve remains in the second. ScaleSum has to follow, because it reads the
  // new histogram.
  void Reanalyse() {
    Initial(table_, H_, work_, ws_.newW, ws_.newH, &pk_, 1);
    ScaleSum(H_, &dark_, &total_);
  }
  int Words(int level) {
    return CheckWord(work_, ws_.newW, ws_.newH, pk_.insertH, level, ws_.resolutionOption);
  }
  int CaseB();
  int CaseB22();
  void CaseC();
  void CaseA();

  uint8_t *page_;                       // the page, 8-bit gray
  uint64_t size_;                       // bytes of the page
  uint8_t *work_;                       // working copy
  PGWorkSize ws_;                       // working copy's size and scale
  uint64_t newSize_;                    // px of the working copy
  uint8_t table_[256];                  // level map applied to the page, 0-255
  PGHist H_ = {};                       // histogram of the working copy, px per level
  PGPeaks pk_;                          // peaks of that histogram
  uint64_t dark_ = 0, total_ = 0;       // px at or below the highlight floor, px counted
  int markLow_ = 0, markTop_ = 0, whiteMark_ = 0;  // flags from MarkOnIt: dark mark, top mark, white mark
};

int Flow::Run() {
  // Option 0 has to come first: it measures insertH, which Words passes on later.
  Initial(table_, H_, work_, ws_.newW, ws_.newH, &pk_, 0);
  PGLOG(3, "top=%d,top_highlight=%d,LevelBeg=%d,LevelEnd=%d,OriTopHigh=%d,OriTop=%d\n", pk_.top, pk_.topHighlight,
        pk_.levelBeg, pk_.levelEnd, pk_.oriTopHigh, pk_.oriTop);
  const uint8_t t = pk_.top, th = pk_.topHighlight;
  // One level serving as both peaks means a single hill. Otherwise the highlight peak's height, at
  // least a quarter of the main peak or less, decides between C and A.
  if (t == th) return CaseB();
  if (H_[th] >= H_[t] / 4)
    CaseC();
  else
    CaseA();
  return 0;
}

int Flow::CaseB() {
  const uint8_t t = pk_.top;
  if (H_[255] > H_[t] / 2) {  // B1
    const int w = Words(t);
    if (w == -1) return -1;
    // With no words found the table is still the identity from Initial, and Map runs with that.
    if (w != 0) {
      ScaleSum(H_, &dark_, &total_);
      // Of 1000 counted pixels, 101 dark ones give option 2, 31 give 1, 20 give 0, and none at all
      // gives 1 again.
      const int option = 10 * dark_ > total_ ? 2 : 100 * dark_ > 3 * total_ ? 1 : dark_ == 0 ? 1 : 0;
      AL(option);
    }
    Map();
    PGLOG(3, "Case B1\n");
    return 0;
  }
  // The hill around t.
  int right = t >= 254 ? 254 : t;
  // Walks towards white until both next levels are higher, which is a valley, or until the next
  // one falls below an eighth of the peak: under 100 for a peak of 800. The limit of 254 keeps
  // right + 2 inside the histogram.
  for (;;) {
    if (right >= 254) break;
    if (H_[right] < H_[right + 1] && H_[right] < H_[right + 2]) break;
    if (H_[right + 1] < H_[t] / 8 || right + 1 == 254) {
      ++right;
      break;
    }
    ++right;
  }
  int left = t <= 1 ? 1 : t;
  // The same walk towards black, with 1 as its last level.
  for (;;) {
    if (left <= 1) break;
    if (left >= 2 && H_[left] < H_[left - 1] && H_[left] < H_[left - 2]) break;
    if (H_[left - 1] < H_[t] / 8 || left - 1 == 1) {
      --left;
      break;
    }
    --left;
  }
  PGLOG(3, "LeftofHill=%d RightofHill=%d\n", left, right);
  const uint64_t hill = uint64_t(int64_t(right) - int64_t(left));
  const uint64_t levels = uint64_t(int64_t(pk_.levelEnd) - int64_t(pk_.levelBeg));
  // A hill narrower than half the used range goes to B22: with levels 60 to 220 in use it needs a
  // width of 80 to stay here. So does a range of fewer than 128 levels.
  if (hill < levels / 2 || levels + 1 < 128) return CaseB22();
  // B21
  AL(0);
  Map();
  Reanalyse();
  AL(double(dark_) > 0.03 * double(total_) ? 2 : 0);
  Map();
  PGLOG(3, "Case B21\n");
  return 0;
}

int Flow::CaseB22() {
  const uint8_t t = pk_.top;
  // A reference, so that new values from FindMax or the shift below reach AL through pk_. t is a
  // copy and keeps the first peak.
  uint8_t &th = pk_.topHighlight;
  const int D = int(pk_.levelEnd) - int(pk_.levelBeg);
  int point = MarkOnIt(H_, &markLow_, &markTop_, &whiteMark_, th, t);
  PGLOG(3, "MarkLow=%d,MarkTop=%d,WhiteMark=%d,Point=%d\n", markLow_, markTop_, whiteMark_, point);
  if (point != 0) {  // B221
    // When level 255 holds more than a third of the marked level's count, the point moves halfway
    // to white: 231 becomes 243.
    if (3 * H_[255] > H_[point]) point = (point + 255) / 2;
    highlight_up(table_, H_, point % 256, 0);
    // highlight_up may change the histogram, so the peaks are looked up again before the word
    // check uses one as its level.
    FindMax(H_, &pk_.top, &th);
    const int w = Words(th);
    if (w == -1) return -1;
    if (w == 0) {
      Map();
      PGLOG(3, "Case B221a\n");
      return 0;
    }
    AL(1);
    Map();
    Reanalyse();
    // Unlike case B1, a page without dark pixels gets option 0 here.
    AL(10 * dark_ > total_ ? 2 : 100 * dark_ > 3 * total_ ? 1 : 0);
    Map();
    PGLOG(3, "Case B221b\n");
    return 0;
  }
  if (10 * H_[255] > H_[t]) {  // B222A
    const int w = Words(th);
    if (w == -1) return -1;
    if (w == 0)
      highlight_up(table_, H_, th, 0);
    else
      AL(D <= 127 ? 1 : 0);
    Map();
    PGLOG(3, "Case B222A\n");
    return 0;
  }
  // B222B
  int idx = 0;
  // Finds the strongest level at least ten above the peak. If there is none, idx stays 0 and the
  // test for th + 15 below fails.
  if (th + 10 <= 254)
    for (int i = th + 10; i <= 254; ++i)
      if (H_[i] > 0 && (idx == 0 || H_[i] > H_[idx])) idx = i;
  // The counts are unsigned, so the smaller is taken from the larger.
  const uint64_t diff = H_[idx] > H_[th] ? H_[idx] - H_[th] : H_[th] - H_[idx];
  PGLOG(3, "diff=%d (%d)\n", int(diff), idx);
  // A second hill counts when its height differs by less than a fifth of the peak, the page uses
  // more than 190 levels and the hill lies at least 15 above the peak.
  if (5 * diff < H_[t] && uint64_t(int64_t(pk_.levelEnd) + 1 - int64_t(pk_.levelBeg)) > 190 && idx >= th + 15) {
    AL(0);
    Map();
    PGLOG(3, "Case B222B1\n");
    return 0;
  }
  // The limits keep the shifted level within a byte: at most 200 for variant 1 and 225 otherwise.
  if (PMFirmVariant() == 1) {
    if (th <= 170) th = uint8_t(th + 30);
  } else if (th <= 200) {
    th = uint8_t(th + 25);
  }
  highlight_up(table_, H_, th, 0);
  FindMax(H_, &pk_.top, &th);
  const int w = Words(th);
  PGLOG(3, "Return of CheckWord=%d,top=%d,top_highlight=%d\n", w, pk_.top, th);
  if (w == -1) return -1;
  if (w != 0) {
    AL(1);
    Map();
    Initial(table_, H_, work_, ws_.newW, ws_.newH, &pk_, 1);
    uint64_t n = 0;
    for (uint64_t i = 0; i < newSize_; ++i) n += work_[i] < 50;
    if (ws_.newH > 10 && ws_.newW > 10 && work_[10 * ws_.newW + 10] < 50) --n;  // the pixel at row 10, column 10
    PGLOG(3, "option before ScaleSum=%d\n", -int(n));
    ScaleSum(H_, &dark_, &total_);
    // Over a tenth dark gives 2 and over 3 in 100 gives 1. Below that, the number of working
    // pixels darker than 50 is passed on, negated.
    const int option = double(dark_) > 0.1 * double(total_) ? 2 : double(dark_) > 0.03 * double(total_) ? 1 : -int(n);
    PGLOG(3, "option after ScaleSum=%d\n", option);
    AL(option);
  }
  Map();
  PGLOG(3, "Case B222B2\n");
  return 0;
}

void Flow::CaseC() {
  // Copies of the first peaks: FindMax overwrites pk_ further down while the tests go on using
  // these.
  const uint8_t t = pk_.top, th = pk_.topHighlight;
  const int D = int(pk_.levelEnd) - int(pk_.levelBeg);
  const int point = MarkOnIt(H_, &markLow_, &markTop_, &whiteMark_, th, t);
  PGLOG(3, "MarkLow=%d,MarkTop=%d,WhiteMark=%d\n", markLow_, markTop_, whiteMark_);
  // Peaks at most 9 levels apart within a range of at most 126 are mapped with the identity table.
  if (!(int(th) - int(t) > 9 || D > 126)) {
    Map();
    PGLOG(3, "Case C1\n");
    return;
  }
  if (H_[255] > H_[t] / 2) {
    if (D >= 190) AL(2);
    Map();
    PGLOG(3, "Case C1\n");
    return;
  }
  // MarkOnIt raises at most one of the two marks, so the order of these branches does not matter.
  if (markLow_ == 1) {
    highlight_up(table_, H_, point % 256, 1);
    FindMax(H_, &pk_.top, &pk_.topHighlight);
    AL(0);
    Map();
    PGLOG(3, "Case C2\n");
  } else if (markTop_ == 1) {
    highlight_up(table_, H_, point % 256, 0);
    pk_.top = uint8_t(t - th - 1);
    FindMax(H_, &pk_.top, &pk_.topHighlight);
    AL(1);
    Map();
    Reanalyse();
    AL(double(dark_) > 0.05 * double(total_) ? 2 : 0);
    Map();
    PGLOG(3, "Case C3\n");
  } else if (D > 170 && th > 200) {
    highlight_up(table_, H_, th, 0);
    FindMax(H_, &pk_.top, &pk_.topHighlight);
    AL(0);
    Map();
    PGLOG(3, "Case C4\n");
  } else {
    AL(0);
    Map();
    PGLOG(3, "Case C5\n");
  }
}

void Flow::CaseA() {
  const uint8_t t = pk_.top, th = pk_.topHighlight;
  const int D = int(pk_.levelEnd) - int(pk_.levelBeg);
  // Looks for a mark when white is weak and the highlight peak reaches a sixteenth of the main
  // one, or when that peak is at 200 or above.
  if ((H_[255] <= H_[t] / 2 && H_[th] >= H_[t] / 16) || th > 199) {
    const int point = MarkOnIt(H_, &markLow_, &markTop_, &whiteMark_, th, t);
    PGLOG(3, "MarkLow=%d,MarkTop=%d,WhiteMark=%d,Point=%d\n", markLow_, markTop_, whiteMark_, point);
    if (point == 0) {
      AL(0);
      Map();
      PGLOG(3, "Case A22\n");
    } else {
      highlight_up(table_, H_, point, 0);
      FindMax(H_, &pk_.top, &pk_.topHighlight);
      AL(0);
      Map();
      PGLOG(3, "Case A21\n");
    }
    return;
  }
  // Only wide ranges are stretched; below 158 levels the table stays the identity.
  if (D >= 190)
    AL(2);
  else if (D >= 158)
    AL(0);
  Map();
  PGLOG(3, "Case A1\n");
}

}  // namespace

// Holds a replacement for the whole correction; while one is set, PhotoGray hands its arguments
// straight to it. The local static is built on first use, whatever the order of other globals.
PMDouble<PGPhotoGrayFunc> &PGPhotoGrayDouble() {
  static PMDouble<PGPhotoGrayFunc> d;
  return d;
}

// Returns 0 when the page is done or empty and 1 when memory ran out. pDst may be pSrc, in which
// case the page is corrected in place.
extern "C" long PhotoGray(uint8_t *pDst, const uint8_t *pSrc, long width, long height) {
  if (const PGPhotoGrayFunc d = PGPhotoGrayDouble().get()) return d(pDst, pSrc, width, height);
  uint64_t t0 = 0;
  MGetTickCount(&t0);
  const int page = ++g_page;
  PGLOG(3, "Page: %d \n", page);
  PGLOG(3, "->%s in\n", __func__);
  PGLOG(3, "IsHalvern=%d \n", PMFirmVariant());
  // Has to precede the unsigned casts, where a negative side would turn into a huge one.
  if (!pDst || !pSrc || width <= 0 || height <= 0) return 0;  // an empty page: nothing to do
  const uint64_t w = uint64_t(width), h = uint64_t(height), size = w * h;
  dump(pSrc, w, h, "PGInput", page);
  const PGWorkSize ws = PGWorkingSize(w, h);
  const uint64_t newSize = ws.newW * ws.newH;
  PGLOG(3, "resolution_option=%d,times=%d\n", ws.resolutionOption, int(ws.times));
  PGLOG(3, "times=%d,new_w=%d,new_h=%d,new_size=%d\n", int(ws.times), int(ws.newW), int(ws.newH), int(newSize));
  // The correction works in dst; the caller's page is never written.
  if (pDst != pSrc) memmove(pDst, pSrc, size);
  auto leave = [&](long result) {
    uint64_t t1 = 0;
    MGetTickCount(&t1);
    PGLOG(3, "<=%s out(return value=%ld)\n", __func__, result);
    PGLOG(0x80000000, "Time= %ld ms\n", long(t1 - t0));
    return result;
  };
  // A page of 5000 by 3 is reduced by 5 and keeps no line, so there is nothing to analyse.
  if (newSize == 0) return leave(0);  // a side shorter than the reduction step: left as it is
  uint8_t *work = static_cast<uint8_t *>(AllocateMemory64(nullptr, newSize, PM_ALLOC_ZERO));
  if (!work) return leave(1);
  ReduceEnlarge(pDst, work, w, h, ws.newW, ws.newH, ws.times);
  dump(work, ws.newW, ws.newH, "PGReduceEnlarge", page);
  uint64_t corner[8];
  // corner starts uninitialised, so the second step runs only after CutCorner has reported
  // success.
  if (CutCorner(work, corner, ws.newH, ws.newW) == 0) CutCornerBlack(work, corner, ws.newH, ws.newW);
  // Bright levels just below white in the top and bottom tenth count as one level.
  const uint64_t band = ws.newH / 10;
  for (uint64_t y = 0; y < ws.newH; ++y) {
    if (y >= band && y < ws.newH - band) continue;
    uint8_t *row = work + y * ws.newW;
    for (uint64_t x = 0; x < ws.newW; ++x)
      if (row[x] >= 250 && row[x] <= 254) row[x] = 250;
  }
  // Flow borrows both buffers, so the working copy is freed only after Run has returned.
  Flow flow(pDst, size, work, ws);
  const int r = flow.Run();
  // On -1 no mapping has run: dst still holds the unchanged copy.
  dump(pDst, w, h, "PGOutput", page);
  FreeMemory(work);
  return leave(r == -1 ? 1 : 0);
}
