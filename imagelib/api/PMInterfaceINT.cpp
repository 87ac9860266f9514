// Translation of NIDATA into the arguments of the binarization, background
// processing and gray tone correction modules.
#include "api/PMInterfaceINT.h"

#include <algorithm>

#include "api/PMExportFrame.h"
#include "core/PMPageCheck.h"
#include "api/PMLibrary.h"
#include "bgp/BGP.h"
#include "blankpage/BlankPage.h"
#include "color/Color.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMPixel.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"
#include "threshold/Threshold.h"

namespace {

// Limits a sensitivity to 0 to 20. In the removal tables below the upper bound matters: a mask of
// 7 gives 4 * 7 - 5 = 23, which becomes 20.
long clamp20(long v) { return std::min(20L, std::max(0L, v)); }

// Only logs. A mask of 0 is reported as automatic whatever the type bits say, matching the type
// choice in PMBackgroundArguments; 0x30 reaches the last branch.
void logDocumentType(uint8_t type, uint8_t mask) {
  if (mask == 0 || type == 0x00)
    PMLOG(0x80000001, "In: Document Type = Auto Detect Fix Threshold.\n");
  else if (type == 0x10)
    PMLOG(0x80000001, "In: Document Type = BGPDOCTYPETEXT, Quality.\n");
  else if (type == 0x20)
    PMLOG(0x80000001, "In: Document Type = BGPDOCTYPEPHOTO, Quality.\n");
  else
    PMLOG(0x80000001, "In: Document Type = BGPDOCTYPEMIXED, Quality.\n");
}

}  // namespace

// Splits the smooth byte into independent bit groups: 0xC2 selects the kind of removal, 0x30 the
// document type, 0x04 colour correction and 0x01 hatch handling. The mask sets the strength. Both
// sensitivities are first laid out for all four document types, then one column is picked.
PMBackgroundArgs PMBackgroundArguments(uint8_t smooth, uint8_t mask) {
  const int k = smooth & 0xC2;
  const int type = smooth & 0x30;
  const long m = mask;
  PMBackgroundArgs a{};
  a.hasColorCorrection = (smooth & 0x04) ? 1 : 0;
  a.threshold = (smooth & 0x04) ? 92 : 80;
  // Foreground, background sensitivity and performance mode by document type:
  // text, photo, mixed, automatic.
  long fg[4], bg[4];
  const long perf[4] = {0, 0, 0, 2};
  // Only these three combinations count as removal. Other values of the group, such as 0x80 or
  // 0x42, take the first branch like 0.
  const bool removal = k == 0x40 || k == 0xC0 || k == 0xC2;
  if (!removal) {
    a.mode = m >= 2 ? 0 : 1;
    a.doRemoveAll = m >= 2 ? 0 : 1;
    a.padWithBG = m >= 2 ? 0 : 1;
    // Set only from mask 2 upwards with bit 0x01 clear; the removal branch ignores that bit.
    a.disableHatchRemoval = (m >= 2 && !(smooth & 0x01)) ? 1 : 0;
    if (m >= 2) {
      // Background sensitivity grows by 4 per mask step until the cap. Mask 2 gives 8, 12, 9 and
      // 9; mask 5 gives 20 in all four columns.
      const long f[4] = {16, 12, 14, 14}, b[4] = {std::min(4 * m, 20L), std::min(4 * m + 4, 20L),
                                                   std::min(4 * m + 1, 20L), std::min(4 * m + 1, 20L)};
      std::copy(f, f + 4, fg);
      std::copy(b, b + 4, bg);
    } else if (m == 1) {
      const long f[4] = {12, 8, 10, 10}, b[4] = {0, 3, 0, 0};
      std::copy(f, f + 4, fg);
      std::copy(b, b + 4, bg);
    } else {
      std::fill(fg, fg + 4, 10);
      std::fill(bg, bg + 4, 0);
    }
  } else {
    a.mode = 1;
    a.disableHatchRemoval = 0;
    a.padWithBG = k == 0xC2 ? 1 : 0;
    // 0x40 alone leaves this at 0; 0xC0 and 0xC2 set 1, which mask 4 raises to 2 further down.
    a.doRemoveAll = k == 0x40 ? 0 : 1;
    if (m >= 2) {
      // Starts lower than the table without removal: mask 2 gives 3, 7, 4 and 4 here.
      const long f[4] = {16, 12, 14, 14},
                 b[4] = {clamp20(4 * m - 5), clamp20(4 * m - 1), clamp20(4 * m - 4), clamp20(4 * m - 4)};
      std::copy(f, f + 4, fg);
      std::copy(b, b + 4, bg);
    } else if (m == 1) {
      const long f[4] = {16, 12, 14, 14}, b[4] = {0, 3, 0, 0};
      std::copy(f, f + 4, fg);
      std::copy(b, b + 4, bg);
    } else {
      std::fill(fg, fg + 4, 14);
      std::fill(bg, bg + 4, 0);
    }
  }
  // Without a sensitivity every type runs as automatic.
  const int t = m == 0 ? 3 : type == 0x10 ? 0 : type == 0x20 ? 1 : type == 0x30 ? 2 : 3;
  // At mask 0 the four columns are equal, so the forced automatic type shows only in the
  // performance mode, which becomes 2.
  long foreground = fg[t];
  a.performanceMode = perf[t];
  // Exactly mask 4, not above it. For smooth 0xD0 (0xC0 with text) the foreground goes from 16 to
  // 18, while the background stays at 4 * 4 - 5 = 11.
  if ((k == 0xC0 || k == 0xC2) && m == 4) {
    foreground = std::min(foreground + 2, 20L);
    a.doRemoveAll = 2;
  }
  a.foreground = static_cast<uint8_t>(foreground);
  a.background = static_cast<uint8_t>(bg[t]);
  return a;
}

long INT_lThreshold(void *pSrc, void **pDes, NIDATA *pNi, void *, long *pStatus) {
  PMLOG(0x80000001, "In\n");
  long status = 0;
  long msg = DTThresholdPage(pSrc, pDes, pNi, &status);
  // A failed binarization counts as uncompressed, so its output is never handed to the encoder.
  const uint8_t compression = msg == 0 ? pNi->OutImage.BW.Compression : 0;
  if (compression == 1 || compression == 2) {
    uint32_t width = pNi->OutImage.ImageWidth, height = pNi->OutImage.ImageHeight;
    // The binarized page is the encoder's input and pDes also receives its result, so *pDes may
    // differ from the pointer the binarization left there. Width and height go through locals and
    // are written back even when encoding fails.
    msg = SaveBWToG4Tiff(static_cast<const uint8_t *>(*pDes), &width, &height, pNi->OutImage.BW.BytesPerLine,
                         pNi->InImage.XRes, pNi->InImage.YRes, pNi, reinterpret_cast<uint8_t **>(pDes));
    pNi->OutImage.ImageWidth = width;
    pNi->OutImage.ImageHeight = height;
    // The status in hand came from the binarization, so it is worked out again with the encoder's
    // message code.
    status = PMNotAvailableStatus(msg, status);
  }
  if (pStatus) *pStatus = status;
  PMLOG(0x80000001, "Out=%d\n", static_cast<int>(msg));
  return msg;
}

long INT_BackgroundProcess(void *pSrc, void **pDes, NIDATA *pNi, void *, long *pStatus) {
  bgpSetRunning();
  PMFrame f = PMFrameOf("INT_BackgroundProcess", "BGP", pSrc, pDes, pNi);
  // The order matters: the later checks read the record, so they run only once the frame has been
  // entered.
  if (PMFrameEnter(f) && PMFrameNeedsGrayOrColor(f) && PMFrameNeedsPage(f, PM_PAGE_ANY_COLOUR, true)) {
    NIINIMAGE &in = pNi->InImage;
    const NIOUTIMAGE &out = pNi->OutImage;
    const PMBackgroundArgs a = PMBackgroundArguments(out.BackgroundSmooth, out.Mask);
    logDocumentType(out.BackgroundSmooth & 0x30, out.Mask);
    const uint64_t stride = PMStride(in);
    BGPEntryPage page;
    // The source pointer is moved to the start of the region, while the stride remains that of the
    // whole row.
    page.src = static_cast<const uint8_t *>(pSrc) + PMRegionOffset(in), page.bitsPerPixel = in.BitsPerPixel;
    page.channelSeq = PMChannelSeqOfMode(in.ScanMode & NI_MODE_MASK), page.width = in.Pixel, page.height = in.Line;
    page.bytesPerLine = static_cast<long>(stride), page.xResolution = in.XRes, page.yResolution = in.YRes;
    page.hasColorCorrection = a.hasColorCorrection;
    BGPRemovalSettings removal;
    removal.mode = a.mode, removal.doRemoveAll = a.doRemoveAll, removal.padWithBG = a.padWithBG;
    removal.disableHatchRemoval = a.disableHatchRemoval, removal.performanceMode = a.performanceMode;
    removal.threshold = a.threshold, removal.regionSize100In2 = 100;
    removal.foregroundSensitivity = a.foreground, removal.backgroundSensitivity = a.background;
    // A gray page fills with its gray background in all three.
    const bool gray = in.BitsPerPixel == 8;
    removal.fillR = gray ? out.Gray.BackgroundColor : out.Color.BackgroundColorR;
    removal.fillG = gray ? out.Gray.BackgroundColor : out.Color.BackgroundColorG;
    removal.fillB = gray ? out.Gray.BackgroundColor : out.Color.BackgroundColorB;
    // The removal holds planes of the page: a page whose size alone asks for
    // more than the library's working memory is refused before it runs.
    const bool inPlace = *pDes == page.src;
    // The estimate depends on the page, the removal settings and whether output overwrites input,
    // so all three must be final here. In place means *pDes equals the region's start, which
    // differs from pSrc when the region has an offset.
    if (PMFrameNeedsWorkWithin(f, bgpBackgroundWorkBytes(page, removal, inPlace))) {
      f.msg = bgpBackgroundProcess(&page, reinterpret_cast<uint8_t **>(pDes), &removal, &f.status);
      // Set whatever the removal answers, but left untouched when a check refuses the page.
      pNi->OutImage.ImageWidth = in.Pixel;
      pNi->OutImage.ImageHeight = in.Line;
    }
  }
  // Refusals fall through to this point instead of returning early, so the running mark set at the
  // top is cleared for them too.
  const long msg = PMFrameLeave(f, pStatus);
  bgpClearRunning();
  return msg;
}
