// blank_page2 and blank_page_IR: the small-page test, the G4 size stage and
// the hand-over to the gray-level test.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "blankpage/BPDecisionSteps.h"
#include "blankpage/BPGrayTest.h"
#include "blankpage/BPModule.h"
#include "blankpage/BPThreshold.h"
#include "core/PMArray2D.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "toolkit/COMUnpack.h"

// Logs the milliseconds from t0 to this call. The decision steps call it on their way out, next to
// bpDecisionExit.
void BPTimeLine::operator()() const {
  uint64_t now = 0;
  MGetTickCount(&now);
  MDBG(0x80000000, "", kBPLogIndentEntry, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, static_cast<long>(now - t0));
}

// Bytes of one packed row, 0 for a bits value whose rows we cannot size.
uint64_t bpPackedRowBytes(int32_t bits, uint64_t pixel) {
  // One-bit rows round up to whole bytes: 1001 pixels take (1001 + 7) / 8 = 126 bytes. Callers
  // must treat 0 as unknown and not as an empty row.
  switch (bits) {
    case 1: return (pixel + 7) / 8;
    case 8: return pixel;
    case 24: return pixel * 3;
    case 32: return pixel * 4;
    default: return 0;
  }
}

// Turns the page into a cell array of two levels and calls it blank when the rarer level has at
// most rthreshold pixels. An almost black page is therefore blank just like an almost white one.
// The page must be packed, since no stride is passed on.
int32_t bpSmallPageTest(const char *name, const uint8_t *page, int32_t pixel, int32_t line, int32_t bits,
                        uint64_t rthreshold, int32_t xRes, int32_t pageNo, const BPTimeLine &timeLine) {
  const uint64_t area = static_cast<uint64_t>(pixel) * static_cast<uint64_t>(line);
  MDBG(8, "", kBPLogIndentEntry, "[%s:%d] SmallSize: rthreshold=%d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(rthreshold));
  uint8_t **a = nullptr;
  int ok;
  // Each converter allocates the array a, which is released below once it has been counted. 32-bit
  // pages have no converter here and end as a mode error.
  switch (bits) {
    case 1: ok = BitsToBinaryArray2D(page, 0, &a, pixel, line, 1, 1); break;
    case 8: ok = GrayToBinaryArray2D(page, &a, pixel, line, 128, 1, 1); break;
    case 24: ok = RGBToBinaryArray2D(page, &a, pixel, line, 128, 1, 1); break;
    default:
      bpDecisionExit(name, BPExit::ModeErr);
      timeLine();
      return BP_MODE_ERR;
  }
  if (!ok) {
    bpDecisionExit(name, BPExit::OutOfMemory);
    timeLine();
    return BP_LOWMEMORY;
  }
  char dumpName[64];
  snprintf(dumpName, sizeof dumpName, "%s_%d.tif", "BPBWGray2", pageNo);
  MDBG_IMG_2D(0, a, pixel, line, pixel, 2, xRes, xRes, dumpName);
  uint64_t t0 = 0, t1 = 0;
  MGetTickCount(&t0);
  // Summing the cells gives the number of ones, and area - count the number of zeros, because the
  // cells hold 0 or 1.
  uint64_t count = 0;
  for (int32_t y = 0; y < line; ++y)
    for (int32_t x = 0; x < pixel; ++x) count += a[y][x];
  MGetTickCount(&t1);
  MDBG(0x80000000, "", kBPLogIndentEntry, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, static_cast<long>(t1 - t0));
  MDBG(8, "", kBPLogIndentEntry, "[%s:%d] count=%d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(count));
  FreeByteArray2D(&a);
  const uint64_t zeros = area - count;
  // On a page of 150 x 90 = 13500 pixels with 13480 ones, the minority is the 20 zeros: blank for
  // a threshold of 20, not blank for 19.
  const uint64_t minority = zeros < count ? zeros : count;
  const bool blank = minority <= rthreshold;
  bpDecisionExit(name, blank ? BPExit::Blank : BPExit::NotBlank);
  timeLine();
  return blank ? BP_BLANK : BP_NOT_BLANK;
}

// Runs the optional crop and then statistics2, whose result decides. The early returns go through
// the same exit log and time line as the normal end.
int32_t bpG4SizeStage(const char *name, const BPPackedPage &page, int32_t pageNo, int64_t areaValue,
                      const BPTimeLine &timeLine) {
  const uint8_t *const src = page.src;
  auto outOfMemory = [&] {
    bpDecisionExit(name, BPExit::OutOfMemory);
    timeLine();
    return BP_LOWMEMORY;
  };
  char dumpName[64];
  BPBlock grayCopy;
  // A one-bit page gets a copy with one byte a pixel for the dump and for crop; statistics2 below
  // still reads the packed bits.
  if (page.bits == 1) {
    uint8_t *g = nullptr;
    if (!BitsToGrayInv(src, page.ni->InImage.BytesPerLine, &g, page.pixel, page.line)) return outOfMemory();
    // The block takes ownership at once, so the later early returns release the copy.
    grayCopy.reset(g);
    snprintf(dumpName, sizeof dumpName, "%s_%d.tif", "BPBW2Gray", pageNo);
    MDBG_IMG(0, g, page.pixel, page.line, page.pixel, 2, page.xRes, page.xRes, dumpName);
  }
  // Crop runs only after BackgroundColor has set something other than 255. Running out of memory
  // is the one crop result that ends the stage.
  if (BackgroundValue.load() != 255) {
    BPContentArea area;
    const int32_t r = page.bits == 1
                          ? crop(grayCopy.get(), page.pixel, page.line, page.xRes, 8, 30, &area)
                          : crop(src, page.pixel, page.line, page.xRes, static_cast<int16_t>(page.bits), 30, &area);
    if (r == BP_LOWMEMORY) return outOfMemory();
  }
  MDBG(8, "", kBPLogIndentEntry, "[%s:%d] area=%d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(areaValue));
  const long w = page.pixel, h = page.line;
  int32_t r;
  if (page.bits == 24) {
    uint8_t *g = nullptr;
    if (!RGBToGray(src, &g, page.pixel, page.line)) return outOfMemory();
    // Owns the gray copy until the end of this branch, after statistics2 has read it. The depth
    // argument stays 24 although the buffer has one byte a pixel.
    BPBlock copy(g);
    snprintf(dumpName, sizeof dumpName, "%s_%d.tif", "BPColor2Gray", pageNo);
    MDBG_IMG(0, g, page.pixel, page.line, page.pixel, 2, page.xRes, page.xRes, dumpName);
    r = statistics2(g, &w, &h, page.xRes, 24, page.ni);
    MDBG(8, "", kBPLogIndentEntry, "[%s:%d] statistics: ISblank=%d\n", PM_SOURCE_FILE, __LINE__, r);
  } else {
    r = statistics2(src, &w, &h, page.xRes, static_cast<int16_t>(page.bits), page.ni);
  }
  grayCopy.reset();
  // statistics2 reports its own failures; only its 1 is a blank page.
  if (r == BP_LOWMEMORY) return outOfMemory();
  // A result other than blank, not blank or low memory is returned as ERR_UNKNOWN, so a
  // statistics2 failure cannot be taken for a verdict.
  if (r != BP_BLANK && r != BP_NOT_BLANK) {
    bpDecisionExit(name, BPExit::Plain);
    timeLine();
    return ERR_UNKNOWN;
  }
  if (r == BP_BLANK)
    bpBlankResultDump(page.original, page.pixel, page.line, static_cast<uint16_t>(page.xRes), page.bits, pageNo);
  bpDecisionExit(name, BPExit::Plain);
  timeLine();
  return r;
}

namespace {

// The common input of blank_page2 and blank_page_IR, so that both run through decide. The pointers
// are borrowed and must stay valid for the call.
struct DecisionArgs {
  const char *name;               // the decision's name for the log
  std::atomic<int32_t> *counter;  // its page counter
  const uint8_t *src;             // page rows
  int32_t bytesPerLine;           // bytes from one page row to the next
  int32_t pixel, line;            // page width, pixels; height, rows
  int32_t xRes;                   // dpi
  long bits;                      // bits a pixel: 1, 8, 24 or 32
  double threshold;               // the sensitivity, percent (BPThreshold.h)
  NIDATA *ni;                     // the page's record
  const uint8_t *ir;              // infrared rows, packed (null: none)
  int32_t irPixel, irLine;        // infrared width, pixels; height, rows
};

// Runs the entry step, packs the page if its rows are padded, then takes one of three ways: the
// gray-level test when RefBlankSize is 0, the pixel count for small pages, or the G4 size stage.
int32_t decide(const DecisionArgs &d) {
  const BPTimeLine timeLine{};
  // Checked first because the entry step and the choice of test both need the record.
  if (!d.ni) return ERR_ILLEGALINPUTBUFFER;
  // Only the low byte counts: 0x118 is handled as 0x18, that is 24 bits.
  const int32_t bits = static_cast<int32_t>(d.bits & 0xFF);
  int32_t pageNo = 0;
  // Negative sizes become 0 here; a plain conversion to unsigned would turn them into huge ones.
  const uint32_t pixel = d.pixel > 0 ? static_cast<uint32_t>(d.pixel) : 0;
  const uint32_t line = d.line > 0 ? static_cast<uint32_t>(d.line) : 0;
  // A resolution that does not fit 16 bits becomes 0 instead of wrapping, as 70000 would to 4464.
  // The tests below still get the original d.xRes.
  const uint16_t xRes = d.xRes > 0 && d.xRes <= 65535 ? static_cast<uint16_t>(d.xRes) : 0;
  // The input dump of the entry reads packed rows; a padded page is dumped
  // after packing below.
  const long entry = bpDecisionEntry(
      *d.counter, {.src = nullptr, .pixel = pixel, .line = line, .xRes = xRes, .bits = bits}, d.ni, &pageNo);
  if (entry != 0) return static_cast<int32_t>(entry);
  // Comes after the entry step on purpose, so a null page still passes through it and its error
  // codes take precedence.
  if (!d.src) return ERR_ILLEGALINPUTBUFFER;

  // Every step reads packed rows: a padded page is packed once here. A stride
  // shorter than a row describes no page we can read.
  const bool grayTest = d.ni->OutImage.RefBlankSize == 0;
  uint64_t rowBytes = bpPackedRowBytes(bits, pixel);
  // For an unknown depth, a page bound for statistics2 is taken as one byte a pixel. On the other
  // two ways 0 skips the packing and leaves the depth to the test itself.
  if (rowBytes == 0) rowBytes = grayTest || line < 100 || pixel < 200 ? 0 : pixel;  // statistics2 reads bytes
  const uint8_t *page = d.src;
  // Holds the packed copy until decide returns, since page may point into it.
  BPBlock packed;
  if (rowBytes != 0) {
    // The sign is tested before the cast, which would make a negative stride look large. For 1000
    // gray pixels a stride of 1000 is used as it is, 1004 is packed and 996 is refused.
    if (d.bytesPerLine < 0 || static_cast<uint64_t>(d.bytesPerLine) < rowBytes) return ERR_ILLEGALINPUTBUFFER;
    if (static_cast<uint64_t>(d.bytesPerLine) != rowBytes) {
      packed.reset(static_cast<uint8_t *>(AllocateMemory64(nullptr, rowBytes * line, 0)));
      // The two ways have different codes for low memory, so the one returned must fit the test
      // that would have run.
      if (!packed) return grayTest ? ERR_LOWMEMORY : BP_LOWMEMORY;
      for (uint32_t y = 0; y < line; ++y)
        memcpy(packed.get() + rowBytes * y, d.src + static_cast<uint64_t>(d.bytesPerLine) * y, rowBytes);
      page = packed.get();
    }
  }
  bpDecisionEntryDump(page, pixel, line, xRes, bits, pageNo);
  // Works on a copy of the record, so the stride and ScanMode set for the packed page do not reach
  // the caller's record.
  NIDATA view = *d.ni;
  view.InImage.BytesPerLine = static_cast<uint32_t>(rowBytes);
  // The colour reduction reads its pixel layout from ScanMode: keep it to what bits says.
  if (bits == 24)
    view.InImage.ScanMode = 4;
  else if (bits == 32 && view.InImage.ScanMode != 8 && view.InImage.ScanMode != 16)
    view.InImage.ScanMode = 8;

  if (grayTest) {
    BPGrayTestInput in;
    in.src = page;
    in.pixel = d.pixel;
    in.line = d.line;
    in.xRes = d.xRes;
    in.bits = bits;
    in.threshold = d.threshold;
    in.ni = &view;
    in.pageNo = pageNo;
    // Without infrared rows the infrared fields of the input keep their defaults.
    if (d.ir) {
      in.ir = d.ir;
      in.irPixel = d.irPixel;
      in.irLine = d.irLine;
      in.irNoneCropped = (d.ni->OutImage.BlankPageDetect & 0x80) != 0;
    }
    return bpGrayLevelTest(in);
  }
  MDBG(8, "", kBPLogIndentEntry, "[%s:%d] Do transitionCount\n", PM_SOURCE_FILE, __LINE__);
  // A threshold of exactly 1.0 allows the whole area, and as the minority is at most half of it,
  // such a small page comes out blank. Other thresholds go through bpSmallPageAllowance.
  if (d.line < 100 || d.pixel < 200)
    return bpSmallPageTest(d.name, page, d.pixel, d.line, bits,
                           d.threshold == 1.0 ? static_cast<uint64_t>(d.pixel) * static_cast<uint64_t>(d.line)
                                              : bpSmallPageAllowance(d.threshold, d.pixel, d.line),
                           d.xRes, pageNo, timeLine);
  // Scales a 64 x 128 area from 300 dpi to the page's resolution, each side rounded down first:
  // 8192 at 300 dpi, and 42 * 85 = 3570 at 200 dpi.
  const int64_t a = static_cast<int64_t>(d.xRes) * 64 / 300, b = static_cast<int64_t>(d.xRes) * 128 / 300;
  return bpG4SizeStage(
      d.name,
      {.src = page, .original = page, .pixel = d.pixel, .line = d.line, .xRes = d.xRes, .bits = bits, .ni = &view},
      pageNo, a * b, timeLine);
}

}  // namespace

int32_t blank_page2(const uint8_t *src, int32_t BytesPerLine, int32_t Pixel, int32_t Line, int32_t XRes, long bits,
                    double threshold, double unused, NIDATA *pNi) {
  // An installed double takes over before any counting or logging; it also gets the unused
  // argument, which decide does not.
  if (const auto d = blank_page2Double().get())
    return d(src, BytesPerLine, Pixel, Line, XRes, bits, threshold, unused, pNi);
  return decide({.name = "blank_page2",
                 .counter = &PageCount2,
                 .src = src,
                 .bytesPerLine = BytesPerLine,
                 .pixel = Pixel,
                 .line = Line,
                 .xRes = XRes,
                 .bits = bits,
                 .threshold = threshold,
                 .ni = pNi,
                 .ir = nullptr,
                 .irPixel = 0,
                 .irLine = 0});
}

int32_t blank_page_IR(const BPInfraredPage &page, NIDATA *pNi) {
  if (const auto d = blank_page_IRDouble().get()) return d(page, pNi);
  // This applies to the gray-level way alone, as decide reads the infrared rows nowhere else. A
  // null record falls through to decide, which refuses it.
  if (!page.ir && pNi && pNi->OutImage.RefBlankSize == 0) {
    // Without an infrared image there is nothing to mask with; the entry still runs.
    int32_t no = 0;
    // An empty page is enough for the entry step, which runs with the infrared counter and the
    // caller's record.
    constexpr BPEntryPage kNoPage{.src = nullptr, .pixel = 0, .line = 0, .xRes = 0, .bits = 8};
    const long e = bpDecisionEntry(PageCountIR, kNoPage, pNi, &no);
    // An error from the entry step wins over the missing infrared image.
    return static_cast<int32_t>(e ? e : ERR_ILLEGALINPUTBUFFER);
  }
  return decide({.name = "blank_page_IR",
                 .counter = &PageCountIR,
                 .src = page.src,
                 .bytesPerLine = page.bytesPerLine,
                 .pixel = page.pixel,
                 .line = page.line,
                 .xRes = page.xRes,
                 .bits = page.bits,
                 .threshold = page.threshold,
                 .ni = pNi,
                 .ir = page.ir,
                 .irPixel = page.irPixel,
                 .irLine = page.irLine});
}
