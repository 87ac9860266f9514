/*
 * Carries one export call through its shared entry and exit on a PMFrame, which holds the
 * arguments, the answer code and the status. An entry check returns true to go on, or stores
 * status and msg and returns false, so checks can be chained with && or passed as a list. Checks
 * that read the record dereference f.ni without testing it, so PMFrameNeedsRecord must run before
 * them. PMFrameLeave ends refused and completed calls alike.
 */
#include "api/PMExportFrame.h"
#include "core/PMPageCheck.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"

// Log lines carry the export's name, not this file's function.
#define FRAME_LOG(f, fmt, ...)                                                                              \
  MDBG(0x80000001, "", "", "[%s:%d] %s " fmt, (f).source ? (f).source : PM_SOURCE_FILE, __LINE__, (f).func, \
       ##__VA_ARGS__)

namespace {

// The export's own checks come later; a record that misstates its page must
// not have the dump or the self-test read past the caller's buffer first.
bool pageReadable(const NIINIMAGE &in, bool window) {
  return PMCheckStridedPage(in, PMPageRule{PM_PAGE_ANY_COLOUR | NI_MODE_BW, 0, 0}, window) == PMPageFault::None;
}

void dumpInput(const PMFrame &f) {
  if (!f.tag || !f.src) return;
  const NIINIMAGE &in = f.ni->InImage;
  // The debug flag is tested first, so the page check costs nothing unless image dumps are on.
  if (!(nDebugLevel & PM_DBG_IMAGES) || !pageReadable(in, f.window)) return;
  char name[64];
  if (!PMDumpName(name, sizeof name, f.tag, in.CurPages, "_pSrc.tif")) return;
  // A window's page starts x pixels and y rows into pSrc; another's at pSrc.
  const uint64_t width = uint64_t(in.Pixel) + (f.window ? uint64_t(in.x) : 0);
  // With Pixel=64, Line=16, x=40 and y=8, a window dumps 104 by 24 from pSrc, any other page 64 by
  // 16. Both sums are widened to 64 bits before adding.
  const uint64_t lines = uint64_t(in.Line) + (f.window ? uint64_t(in.y) : 0);
  PMDumpImage(f.src, width, lines, PMStride(in), in.ScanMode & NI_MODE_MASK, f.ni, name);
}

}  // namespace

// The constant false lets a check end in "condition || PMFrameRefuseBuffer(...)".
bool PMFrameRefuseBuffer(PMFrame &f, const char *field, const void *given) {
  f.status = SS_ILLEGALINPUTBUFFER;
  FRAME_LOG(f, "Error!!Illegal input buffer: %s=%p\n", field, given);
  f.msg = ERR_ILLEGALINPUTBUFFER;
  return false;
}

// Tests the address of the output pointer, not the pointer stored there: an export may start with
// *pDes NULL.
bool PMFrameNeedsBuffers(PMFrame &f) {
  if (f.src && f.des) return true;
  f.status = SS_ILLEGALINPUTBUFFER;
  FRAME_LOG(f, "Error!!Illegal input buffer: pSrc=%p, pDes=%p\n", f.src, static_cast<void *>(f.des));
  f.msg = ERR_ILLEGALINPUTBUFFER;
  return false;
}

bool PMFrameNeedsSource(PMFrame &f) { return f.src || PMFrameRefuseBuffer(f, "pSrc", f.src); }

bool PMFrameNeedsOutput(PMFrame &f) { return f.des || PMFrameRefuseBuffer(f, "pDes", static_cast<void *>(f.des)); }

bool PMFrameNeedsSecond(PMFrame &f) { return f.second.page || PMFrameRefuseBuffer(f, "second source", f.second.page); }

bool PMFrameNeedsStatusWord(PMFrame &f) {
  if (f.statusWord) return true;
  // Makes PMFrameLeave skip its write even if it is passed a pStatus.
  f.keepStatus = true;
  return PMFrameRefuse(f, ERR_BADVALUE, SS_BADVALUE, "pStatus", 0);
}

bool PMFrameRefuse(PMFrame &f, long msg, long status, const char *field, long value) {
  f.status = status;
  FRAME_LOG(f, "Error!!Refused: %s=%ld\n", field, value);
  f.msg = msg;
  return false;
}

bool PMFrameNeedsWorkWithin(PMFrame &f, uint64_t workBytes) {
  if (workBytes <= kPMWorkMaxBytes) return true;
  // The limit is compared in 64 bits; only the logged value is clamped, so a size too big for long
  // does not show as negative.
  return PMFrameRefuse(f, ERR_LOWMEMORY, SS_LOWMEMORY, "working bytes",
                       static_cast<long>(std::min<uint64_t>(workBytes, LONG_MAX)));
}

bool PMFrameNeedsRecord(PMFrame &f) {
  if (!f.ni) {
    FRAME_LOG(f, "In: pSrc=%p, pDes=%p, pNi=%p\n", f.src, static_cast<void *>(f.des), static_cast<void *>(f.ni));
    f.status = f.noRecordStatus;
    FRAME_LOG(f, "Error!!Bad value: pNi=%p\n", static_cast<void *>(f.ni));
    f.msg = ERR_BADVALUE;
    return false;
  }
  const NIINIMAGE &in = f.ni->InImage;
  // The self-test reads the region's last byte at high debug levels only.
  const int count = f.noProbe ? 0 : PMProbeBytes(in, f.window);
  // The self-test sets the status itself, and any nonzero answer ends the entry before the record
  // is logged.
  f.msg = MemoryAllocationTest(static_cast<const uint8_t *>(f.src), 1, count, &f.status);
  if (f.msg != 0) return false;
  FRAME_LOG(f, "In: pSrc=%p, pDes=%p, pNi=%p\n", f.src, static_cast<void *>(f.des), static_cast<void *>(f.ni));
  FRAME_LOG(f, "In: pNi->InImage.ScanType=%d, pNi->InImage.ScanMode=%d\n", in.ScanType, in.ScanMode);
  FRAME_LOG(f, "In: pNi->InImage.CurPages=%d, pNi->InImage.BackgroundColor=%d\n", in.CurPages, in.BackgroundColor);
  FRAME_LOG(f, "In: pNi->InImage.x=%d, pNi->InImage.y=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d\n", in.x, in.y,
            static_cast<int>(in.Pixel), static_cast<int>(in.Line));
  FRAME_LOG(f,
            "In: pNi->InImage.BitsPerPixel=%d, pNi->InImage.BytesPerLine=%d, pNi->InImage.XRes=%d, "
            "pNi->InImage.YRes=%d\n",
            in.BitsPerPixel, static_cast<int>(in.BytesPerLine), in.XRes, in.YRes);
  FRAME_LOG(f, "In: pNi->OutImage.OutMode=%d\n", f.ni->OutImage.OutMode);
  return true;
}

bool PMFrameEnter(PMFrame &f) {
  FRAME_LOG(f, "In\n");
  // When both the record and a buffer are NULL, this flag decides which refusal the caller gets.
  if (f.buffersFirst && !PMFrameNeedsBuffers(f)) return false;
  if (!PMFrameNeedsRecord(f)) return false;
  // Runs ahead of the buffer check, so a page with a NULL pDes is still dumped; a NULL pSrc makes
  // it return at once.
  dumpInput(f);
  return PMFrameNeedsBuffers(f);
}

bool PMFrameEnterChecks(PMFrame &f, std::initializer_list<PMFrameCheck> checks) {
  FRAME_LOG(f, "In\n");
  for (const PMFrameCheck check : checks)
    if (!check(f)) return false;
  // The list need not contain PMFrameNeedsRecord, so the record may still be NULL here.
  if (f.ni) dumpInput(f);
  return true;
}

bool PMFrameNeedsGrayOrColor(PMFrame &f) {
  const int mode = f.ni->InImage.ScanMode & NI_MODE_MASK;
  // Mode 0 is refused along with bilevel.
  if (mode > NI_MODE_BW) return true;
  f.status = SS_BADMODE;
  FRAME_LOG(f, "Error!!Bad value: pNi->InImage.ScanMode=0x%d\n", mode);
  f.msg = ERR_BADVALUE;
  return false;
}

long PMFrameLeave(PMFrame &f, long *pStatus) {
  // A refused call can arrive with either pointer NULL, and *f.des is read below.
  if (f.ni && f.des) {
    FRAME_LOG(f, "Out: *pDes=%p\n", *f.des);
    if (f.tag && f.msg >= 0 && *f.des) {
      const NIINIMAGE &in = f.ni->InImage;
      char name[64];
      if (PMDumpName(name, sizeof name, f.tag, in.CurPages, "_pDes.tif"))
        PMDumpImage(*f.des, f.ni->OutImage.ImageWidth, f.ni->OutImage.ImageHeight, PMStride(in),
                    in.ScanMode & NI_MODE_MASK, f.ni, name);
    }
  }
  if (pStatus && !f.keepStatus) *pStatus = f.status;
  FRAME_LOG(f, "Out: Msg=%d, Status=%d\n", static_cast<int>(f.msg), static_cast<int>(f.status));
  return f.msg;
}

#undef FRAME_LOG
