// Strip-wise crop of a stored page: the content window is found once over
// the whole page, then every call hands out the next strip of it, as one JFIF
// stream or as raw lines, decoding only the strip record it reads.
#include <climits>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "jpeg/JPGCropCore.h"

using namespace jpgcrop;

namespace {

// The parts carry the images' own pMemory pointers, so the images must not be resized or freed
// while the parts are in use. Each part gets the record's line step, since the strips of a page
// share it.
std::vector<Part> partsOf(const jpgCropRecord &r) {
  std::vector<Part> parts;
  for (const jpgCropImage *p = r.pFirst; p; p = p->pNext)
    parts.push_back(Part{.data = p->pMemory,
                         .size = static_cast<uint64_t>(p->nImageSize),
                         .lines = p->nLines,
                         .pitch = r.nImageWidthStep});
  return parts;
}

// Inverse of storeLayout. The layout lives in the record between calls, so a field added to one of
// the two has to be added to the other.
Layout layoutOf(const jpgCropRecord &r) {
  return Layout{.top = r.nTop,
                .left = r.nLeft,
                .right = r.nRight,
                .bottom = r.nBottom,
                .desTop = r.nDesImageTop,
                .desLeft = r.nDesImageLeft,
                .desRight = r.nDesImageRight,
                .desBottom = r.nDesImageBottom,
                .desWidth = r.nDesWidth,
                .desHeight = r.nDesHeight,
                .desBytesPerLine = r.nDesBytesPerLine};
}

void storeLayout(jpgCropRecord &r, const Layout &L) {
  r.nTop = L.top, r.nLeft = L.left, r.nRight = L.right, r.nBottom = L.bottom;
  r.nDesImageTop = L.desTop, r.nDesImageLeft = L.desLeft, r.nDesImageRight = L.desRight;
  r.nDesImageBottom = L.desBottom;
  r.nDesWidth = L.desWidth, r.nDesHeight = L.desHeight, r.nDesBytesPerLine = L.desBytesPerLine;
}

// The next output strip: where it starts on the page, its image and pad
// lines, and whether the page is complete.
struct StripPlan {
  int32_t start = 0;         // page line of the strip's first image line
  int32_t image = 0;         // image lines the strip takes from the page
  int32_t topPad = 0;        // pad lines above them (fixed-size placement)
  int32_t stripLines = 0;    // lines of the output strip
  bool complete = false;     // nothing left to hand out
  bool rawAllocated = false; // raw output buffer allocated by this call
};

// The strip record that holds the next line; records above the window are
// passed over. False (with the refusal in `res`) when no record holds it.
bool planNextStrip(const jpgCropRecord &r, const std::vector<Part> &parts, const Layout &L, bool fixed,
                   long maxStrip, StripPlan &p, Result &res) {
  // On the first call the read position is 0, so the strip starts at the window's top.
  p.start = r.nNowPosOfImage > L.top ? r.nNowPosOfImage : L.top;
  int32_t base = 0, recLines = 0;
  bool found = false;
  for (const Part &part : parts) {
    // base is the page line where this part begins. With two parts of 100 lines, start 120 falls
    // in the second, at base 100.
    if (p.start < base + part.lines) {
      recLines = part.lines;
      found = true;
      break;
    }
    base += part.lines;
  }
  // With fixed-size placement the output can go on below the page's last line as padding;
  // otherwise a line that no record holds is refused.
  if (!found && !(fixed && p.start >= r.nImageHeight)) {
    fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
    return false;
  }
  // The output position less desTop is the number of image lines already handed out. Once that
  // covers the window only bottom padding is left, and it goes out in one strip.
  const bool padOnly = !found || r.nNowPosOfPage - L.desTop >= L.bottom - L.top;
  if (padOnly) {
    p.stripLines = L.desHeight - r.nNowPosOfPage;
    return true;
  }
  const int32_t offset = p.start - base;
  // A strip ends with its record, so one call decodes one record. In the example above 80 lines
  // remain after offset 20, and a limit of 50 cuts them to 50.
  int32_t take = recLines - offset;
  if (maxStrip && take > maxStrip) take = static_cast<int32_t>(maxStrip);
  // Both values are relative to the record, so the window's bottom is shifted by base before the
  // comparison.
  const int32_t end = offset + take < L.bottom - base ? offset + take : L.bottom - base;
  p.topPad = L.desTop - r.nNowPosOfPage > 0 ? L.desTop - r.nNowPosOfPage : 0;
  p.image = end - offset;
  if (r.nNowPosOfPage + p.topPad + p.image < L.desBottom) {
    p.stripLines = p.topPad + p.image;
  } else {
    // The strip reaches the end of the image area, so it also takes the bottom padding. With
    // desBottom 90, desHeight 100, position 60, no top padding and 50 lines available, the strip
    // has 40 lines, 30 of them image.
    p.stripLines = L.desHeight - r.nNowPosOfPage;
    const int32_t last = L.desBottom - r.nNowPosOfPage;
    p.image = last - p.topPad < p.image ? last - p.topPad : p.image;
    if (p.image < 0) p.image = 0;
  }
  return true;
}

// A JFIF strip stays within the edition's strip cut.
void capJpegStrip(StripPlan &p) {
  const int32_t cut = jpgCropEdition().nJpegStripCut;
  if (p.stripLines <= cut) return;
  PMLOG(0x80000001,
        "Warning!! Change output image size. Because the size is over the JPEG height limit!! nDesStripHeight "
        "Org=%d, Final=%d\n",
        p.stripLines, cut);
  p.stripLines = cut;
  // Image lines beyond the cut are given back, so the read position does not pass them and the
  // next call starts there.
  if (p.topPad + p.image > cut) p.image = cut - p.topPad;
}

// A raw strip stays below the edition's size and shrinks by 512 lines while
// its buffer cannot be had; the next call goes on from there.
void fitRawStrip(uint8_t **pDes, int64_t bpl, StripPlan &p, Result &res) {
  int32_t R = p.stripLines;
  for (;;) {
    // The 16 spare lines are part of the buffer's size; the clearing of a new buffer in
    // JPGZIZuziCropStrip uses the same formula and has to match.
    const uint64_t bytes = static_cast<uint64_t>(R + 16) * static_cast<uint64_t>(bpl);
    // Takes off 512 lines and rounds down to a multiple of 16: 5000 becomes 4480, then 3968.
    const int32_t shorter = ((R - 512) / 16) * 16;
    if (bytes < jpgCropEdition().ulRawStripBelow) {
      // A failed try goes into a throwaway result, so it does not fail the call while a shorter
      // strip may still fit.
      Result tryRes;
      if (rawOutput(pDes, bytes, &p.rawAllocated, tryRes)) break;
    }
    // Shrinking stops when the next size would leave no more than 2048 lines below the top
    // padding.
    if (shorter <= p.topPad + 2048) {
      rawOutput(pDes, bytes, &p.rawAllocated, res);  // the last attempt decides
      break;
    }
    R = shorter;
  }
  if (!res.failed() && R != p.stripLines) {
    PMLOG(0x80000001,
          "Warning!! Change output image size. Because of memory allocated failed!! nDesStripHeight "
          "Org=%d, Final=%d\n",
          p.stripLines, R);
    p.stripLines = R;
    if (p.topPad + p.image > R) p.image = R - p.topPad;
  }
}

}  // namespace

extern "C" long JPGZIZuziCropStrip(const JpgCropRun *pRun, jpgCropRecord *pJPGCrop, long lMaxStripHeight,
                                   const JpgCropAnswers *pOut, long *plDesStripHeight) {
  const JpgCropRun &run = *pRun;
  const JpgCropAnswers &out = *pOut;
  Result res;
  // The code further down writes through out.pStatus without a test, so a null one has to end the
  // call here.
  if (!pJPGCrop || !out.pStatus) {
    fail(res, ERR_BADVALUE, SS_BADVALUE);
    if (plDesStripHeight) *plDesStripHeight = 0;
    if (out.pStatus && pJPGCrop == nullptr) *out.pStatus = SS_BADVALUE;
    return res.msg;
  }
  jpgCropRecord &r = *pJPGCrop;
  PMLOG(0x80000003, "In: pJPGCrop->nNowPosOfImage=%d, nNowPosOfPage=%d, Crop=%d, Fixed=%d, InJpeg=%d, OutJpeg=%d\n",
        r.nNowPosOfImage, r.nNowPosOfPage, static_cast<int>(run.lDoCrop), static_cast<int>(run.lDoFixedSizeCrop),
        static_cast<int>(run.lDoInputJpeg), static_cast<int>(run.lDoOutputJpeg));
  // Kept so that a failed call can put the read position back.
  const int32_t entryPos = r.nNowPosOfImage;
  unsigned long jfifSize = 0;
  const int bitsIn = r.nChannels * r.nDepth;
  // The order matters: r.pFirst is tested before its pMemory is read. The depth and line step
  // rules apply to raw input only; 100 pixels of 24 bits need a step of at least 300.
  if (run.lNumThreads < 1) {
    fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
  } else if (!out.pDes || !r.pFirst || !out.plDesWidth || !plDesStripHeight || !out.plDesHeight ||
             (run.lDoFixedSizeCrop && !run.plDesImagePadVal) || !r.pFirst->pMemory) {
    fail(res, ERR_BADVALUE, SS_BADVALUE);
  } else if (!run.lDoInputJpeg && bitsIn != 8 && bitsIn != 24 && bitsIn != 32) {
    fail(res, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED, "Error!!Norvex Jpeg unsupported");
  } else if (!run.lDoInputJpeg && (r.nImageHeight < 1 || r.nImageWidth < 1 ||
                                   r.nImageWidthStep < static_cast<int64_t>(r.nImageWidth) * bitsIn / 8)) {
    fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
  } else if (run.lDoOutputJpeg && !out.pulJpegSizeDes) {
    fail(res, ERR_BADVALUE, SS_BADVALUE);
  } else if (run.lDoOutputJpeg && (run.lQuality & 0x40)) {
    fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
  } else if (!run.lDoOutputJpeg && !out.plDesBytesPerLine) {
    fail(res, ERR_BADVALUE, SS_BADVALUE);
  } else if (r.nChannels != 1 && r.nChannels != 3 && r.nChannels != 4) {
    fail(res, ERR_BADVALUE, SS_ILLEGALDATA);
  }
  if (res.failed()) {
    if (plDesStripHeight) *plDesStripHeight = 0;
    *out.pStatus = res.status;
    return res.msg;
  }
  long maxStrip = lMaxStripHeight;
  // For JFIF output a limit outside 1 to 65520 becomes 65520, a multiple of 16 within JPEG's
  // 16-bit height. For raw output 0 means no limit, and negative values count as 0.
  if (run.lDoOutputJpeg) maxStrip = (maxStrip >= 1 && maxStrip <= 65520) ? maxStrip : 65520;
  else
    maxStrip = maxStrip < 0 ? 0 : (maxStrip > 65520 ? 65520 : maxStrip);

  const int outBpp = outBytesPerPixel(r.nChannels, run.lDesRGBChannelSeq);
  bool fixed = run.lDoFixedSizeCrop != 0;
  // Unusable target sizes do not fail the call; it goes on as a crop without fixed placement.
  if (fixed && (*out.plDesWidth < 1 || *out.plDesHeight < 1 || !out.plDesBytesPerLine || *out.plDesBytesPerLine < 1 ||
                *out.plDesWidth > INT32_MAX / 4 || *out.plDesHeight > INT32_MAX)) {
    PMLOG(0x80000001,
          "Warning!!Wrong arugments. Disable FixedSizeCrop mode. plDesWidth[0]=%d, plDesHeight[0]=%d, "
          "plDesBytesPerLine[0]=%d\n",
          static_cast<int>(*out.plDesWidth), static_cast<int>(*out.plDesHeight),
          out.plDesBytesPerLine ? static_cast<int>(*out.plDesBytesPerLine) : 0);
    fixed = false;
  }
  PageInfo page{.jpeg = run.lDoInputJpeg != 0,
                .width = r.nImageWidth,
                .height = r.nImageHeight,
                .channels = r.nChannels,
                .seq = r.nChannelSeq,
                .xres = r.nResolutionX,
                .yres = r.nResolutionY,
                .pitch = r.nImageWidthStep};
  const std::vector<Part> parts = partsOf(r);
  Layout L{};
  // No output line has been handed out yet, so the window is worked out now and stored. Later
  // calls skip this, which keeps all strips of the page on one window.
  if (r.nNowPosOfPage < 1) {
    layoutWholePage(page, outBpp, L);
    // Starts from the whole-page layout and narrows it. A failure returns before storeLayout, so
    // the next call searches again.
    if (run.lDoCrop && !detectWindow(page, parts, outBpp, L, res)) {
      *plDesStripHeight = 0;
      *out.pStatus = res.status;
      return res.msg;
    }
    // Comes after the detection, because it places the window that was found.
    if (fixed) placeFixed(static_cast<int32_t>(*out.plDesWidth), static_cast<int32_t>(*out.plDesHeight), outBpp, L);
    storeLayout(r, L);
  }
  L = layoutOf(r);
  PMLOG(0x80000003, "Get the output image range, T=%d, L=%d, R=%d, B=%d\n", L.top, L.left, L.right, L.bottom);

  StripPlan plan;
  // Without fixed placement the page is done at the window's bottom; with it, padding may still be
  // due, so only the output position counts.
  plan.complete = (!fixed && r.nNowPosOfImage >= L.bottom) || r.nNowPosOfPage >= L.desHeight;
  if (!plan.complete && planNextStrip(r, parts, L, fixed, maxStrip, plan, res)) {
    if (run.lDoOutputJpeg) capJpegStrip(plan);
    if (!run.lDoOutputJpeg && plan.stripLines >= 1) fitRawStrip(out.pDes, L.desBytesPerLine, plan, res);
    // A strip without lines counts as the end, so the caller is not told to come back for more.
    if (plan.stripLines < 1) plan.complete = true;
  }
  if (!res.failed() && !plan.complete) {
    PMLOG(0x80000003, "Processing range Y, nPosYNow=%d, nDesStripHeight=%d\n", plan.start, plan.stripLines);
    RowBuilder rb;
    if (rb.init(page, L, outBpp, run.lDesRGBChannelSeq, run.plDesImagePadVal, res)) {
      if (run.lDoOutputJpeg) {
        JfifSink sink;
        // Each step runs only if the one before it succeeded, so jfifSize stays 0 unless the
        // stream was also delivered.
        if (sink.init(page, L, outBpp, run.lDesRGBChannelSeq, run.lQuality, plan.stripLines, res) &&
            produceRows(page, parts, rb, {plan.start, plan.topPad, plan.image, plan.stripLines},
                        {&sink, nullptr, 0, false}, res) &&
            sink.finish(res) && deliverJfif(sink.data(), sink.size(), out.pDes, res))
          jfifSize = static_cast<unsigned long>(sink.size());
      } else {
        const uint64_t bytes = static_cast<uint64_t>(plan.stripLines + 16) * static_cast<uint64_t>(L.desBytesPerLine);
        // Clears only a buffer allocated by this call; one the caller brought keeps its bytes
        // outside the written rows.
        if (plan.rawAllocated && outBpp == 4) std::memset(*out.pDes, 0, static_cast<size_t>(bytes));
        produceRows(page, parts, rb, {plan.start, plan.topPad, plan.image, plan.stripLines},
                    {nullptr, *out.pDes, L.desBytesPerLine, fixed}, res);
      }
    }
    if (!res.failed()) {
      // The two positions advance by different amounts: 40 padding lines and 100 image lines move
      // the image position by 100 and the page position by 140.
      r.nNowPosOfImage = plan.start + plan.image;
      r.nNowPosOfPage += plan.stripLines;
      PMLOG(0x80000003, "Send output image finished...\n");
    }
  }
  // A buffer the caller passed in is not freed, only one obtained in fitRawStrip.
  if (res.failed() && plan.rawAllocated) {
    FreeMemory(*out.pDes);
    *out.pDes = nullptr;
  }
  if (!res.failed()) {
    if (plan.complete) plan.stripLines = 0;
    // The last strip already returns status 0. Both positions go to their ends, so a further call
    // finds the page complete and returns 0 lines.
    if (plan.complete || r.nNowPosOfPage >= L.desHeight) {
      r.nNowPosOfImage = r.nImageHeight;
      r.nNowPosOfPage = L.desHeight;
      res.status = 0;
    } else {
      res.status = SS_MORESTRIPS;
    }
  } else {
    // The page position was not advanced either, so after a failure the same strip can be asked
    // for again.
    r.nNowPosOfImage = entryPos;
    plan.stripLines = 0;
  }
  *plDesStripHeight = plan.stripLines;
  *out.plDesWidth = r.nDesWidth;
  *out.plDesHeight = r.nDesHeight;
  // The caller gets either the JFIF size or the line step; the one that does not apply is set to 0
  // if its pointer was given.
  if (run.lDoOutputJpeg) {
    *out.pulJpegSizeDes = res.failed() ? 0 : jfifSize;
    if (out.plDesBytesPerLine) *out.plDesBytesPerLine = 0;
  } else {
    if (out.pulJpegSizeDes) *out.pulJpegSizeDes = 0;
    *out.plDesBytesPerLine = r.nDesBytesPerLine;
  }
  *out.pStatus = res.status;
  PMLOG(0x80000004, "Out: plDesStripHeight[0]=%d\n", plan.stripLines);
  PMLOG(0x80000004, "MSGOut: %d\n", static_cast<int>(res.msg));
  return res.msg;
}
