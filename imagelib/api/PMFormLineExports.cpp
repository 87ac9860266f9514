// Form-line removal export: the bilevel page and the record's line settings
// handed to the form-lines module.
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>

#include "api/PMExportFrame.h"
#include "api/PMLibrary.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMPageCheck.h"
#include "core/Pixmend.h"
#include "formlines/FormLines.h"

#define FLR_LOG(fmt, ...) MDBG(0x80000001, "", "", "[FLR] (%d): " fmt, __LINE__, ##__VA_ARGS__)

namespace {

// Page number of the debug images; a pause of 5 s of processor time restarts it.
std::atomic<int> g_page{0};

// The dumps are forced on for this module alone: the process-wide word stays as it is.
constexpr uint32_t kDumpWord = 0x41111111u;

void removeOldFormLineDumps() {
  char folder[256];
  CopyDebugFolder(folder, sizeof folder);
  for (int n = 1; n < INT_MAX; ++n) {
    char in[300], out[300];
    snprintf(in, sizeof in, "%sFLR_%.4d_IN.tif", folder, n);
    snprintf(out, sizeof out, "%sFLR_%.4d_OUT.tif", folder, n);
    const bool goneIn = unlink(in) == 0;
    const bool goneOut = unlink(out) == 0;
    if (!goneIn && !goneOut) break;
  }
}

uint8_t moduleLineType(uint8_t byteLineTypeBeRemoved) {
  switch (byteLineTypeBeRemoved) {
    case 1: return 3;
    case 2: return 1;
    default: return 2;
  }
}

// This call's page number, taken once the record is known (refused pages
// count too): thread-local, so the check and the export read the same one.
thread_local int t_page = 0;

bool countFormLinePage(PMFrame &) {
  t_page = ClockIntervalElapsed(1, 5000) ? (g_page = 1, 1) : ++g_page;
  FLR_LOG("nDebugLevel= %d  siCurrentPage=%d\n", static_cast<int>(nDebugLevel.load()), t_page);
  return true;
}

bool formLineMode(PMFrame &f) {
  const NIINIMAGE &in = f.ni->InImage;
  return in.ScanMode == NI_MODE_BW ||
         PMFrameRefuse(f, ERR_BADVALUE, SS_BITSUNSUPPORTED, "pNi->InImage.ScanMode", in.ScanMode);
}

// The module reads 1-bit rows BytesPerLine apart; a layout it does not serve
// is unsupported, other misstatements are illegal data.
bool bilevelPage(PMFrame &f) {
  const NIINIMAGE &in = f.ni->InImage;
  const PMPageRule rule{NI_MODE_BW, 0, 0};
  const PMPageFault fault = PMCheckPage(in, rule);
  if (fault == PMPageFault::None) return true;
  PMLogPageRefusal(f.func, in, rule, fault);
  const bool layout = PMPageFaultIsLayout(fault);
  f.status = layout ? SS_BITSUNSUPPORTED : SS_ILLEGALDATA;
  f.msg = layout ? ERR_BADVALUE : ERR_NOTAVAILABLE;
  return false;
}

bool lineSettings(PMFrame &f) {
  const NIFORMLINEREMOVAL &fl = f.ni->OutImage.FormLineRemoval;
  FLR_LOG("LineTypeBeRemoved = %d(1:form, 2:hor, 3:ver)\n", fl.byteLineTypeBeRemoved);
  FLR_LOG("LinePixelLengthIn300dpi = %d\n", fl.sLinePixelLengthIn300Dpi);
  if (fl.byteLineTypeBeRemoved < 1 || fl.byteLineTypeBeRemoved > 3)
    return PMFrameRefuse(f, ERR_NOTAVAILABLE, SS_ILLEGALDATA, "pNi->OutImage.FormLineRemoval.byteLineTypeBeRemoved",
                         fl.byteLineTypeBeRemoved);
  return fl.sLinePixelLengthIn300Dpi >= -1 ||
         PMFrameRefuse(f, ERR_NOTAVAILABLE, SS_ILLEGALDATA,
                       "pNi->OutImage.FormLineRemoval.sLinePixelLengthIn300Dpi", fl.sLinePixelLengthIn300Dpi);
}

// The module's answers as the export's codes.
void answerModule(PMFrame &f, long r) {
  if (r == -2) {
    f.msg = ERR_LOWMEMORY, f.status = SS_LOWMEMORY;
  } else if (r == -4) {
    f.msg = ERR_NOTAVAILABLE, f.status = SS_ILLEGALDATA;
  } else if (r == ERR_NOTAVAILABLE) {
    f.msg = r, f.status = SS_FAIL;
  } else if (r < 0) {
    f.msg = r, f.status = r;
  } else {
    f.msg = 0, f.status = 0;
  }
}

}  // namespace

void PMFormLinesResetState() { g_page = 0; }

extern "C" PM_EXPORT long FormLinesRemoval(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus) try {
  // The module's own dumps (FLR_nnnn), not the frame's.
  PMFrame f = PMFrameOf(__func__, nullptr, pSrc, pDes, pNi);
  f.window = false;  // the module reads the page from the source's start
  if (!PMFrameEnterChecks(f, {PMFrameNeedsSource, PMFrameNeedsRecord, countFormLinePage, formLineMode, bilevelPage,
                              lineSettings}))
    return PMFrameLeave(f, pStatus);
  const int page = t_page;
  const uint32_t word = nDebugLevel.load();
  NIINIMAGE &in = pNi->InImage;
  NIOUTIMAGE &out = pNi->OutImage;
  char name[48];
  if (word != 0) {
    if (page == 1) removeOldFormLineDumps();
    snprintf(name, sizeof name, "FLR_%.4d_IN.tif", page);
    MDBG_IMGWithWord(kDumpWord, 1, pSrc, static_cast<int>(in.Pixel), static_cast<int>(in.Line),
                     static_cast<int>(in.BytesPerLine), NI_MODE_BW, in.XRes, in.YRes, name);
  }
  FLR_LOG("pSrc = 0x%p\n", pSrc);
  FLR_LOG("InWidth = %d\n", static_cast<int>(in.Pixel));
  FLR_LOG("InHeight = %d\n", static_cast<int>(in.Line));
  FLR_LOG("InBytesPerLine = %d\n", static_cast<int>(in.BytesPerLine));
  FLR_LOG("Resolution = %d\n", in.XRes);
  const NIFORMLINEREMOVAL &fl = out.FormLineRemoval;
  // The record is packed: the row length goes through an aligned copy.
  uint16_t outBytesPerLine = out.BW.BytesPerLine;
  const long r =
      FLRmain(static_cast<const uint8_t *>(pSrc), static_cast<int32_t>(in.Pixel), static_cast<int32_t>(in.Line),
              static_cast<int32_t>(in.BytesPerLine), in.XRes, reinterpret_cast<uint8_t **>(pDes), &outBytesPerLine,
              moduleLineType(fl.byteLineTypeBeRemoved), fl.sLinePixelLengthIn300Dpi);
  out.BW.BytesPerLine = outBytesPerLine;
  out.ImageWidth = in.Pixel;
  out.ImageHeight = in.Line;
  FLR_LOG("OutWidth = %d\n", static_cast<int>(out.ImageWidth));
  FLR_LOG("OutHeight = %d\n", static_cast<int>(out.ImageHeight));
  FLR_LOG("OutBytesPerLine = %d\n", out.BW.BytesPerLine);
  answerModule(f, r);
  if (f.msg < 0) return PMFrameLeave(f, pStatus);
  if (word != 0 && pDes && *pDes) {
    snprintf(name, sizeof name, "FLR_%.4d_OUT.tif", page);
    MDBG_IMGWithWord(kDumpWord, 1, *pDes, static_cast<int>(in.Pixel), static_cast<int>(in.Line), out.BW.BytesPerLine,
                     NI_MODE_BW, in.XRes, in.YRes, name);
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

#undef FLR_LOG
