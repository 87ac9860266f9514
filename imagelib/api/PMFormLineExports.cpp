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

void removeOldDumps() {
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

}  // namespace

void PMFormLinesResetState() { g_page = 0; }

extern "C" PM_EXPORT long FormLinesRemoval(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus) try {
  FLR_LOG("IN  ===> \n");
  long local = 0;
  long &status = pStatus ? *pStatus : local;
  status = 0;
  if (!pSrc) {
    status = SS_ILLEGALINPUTBUFFER;
    FLR_LOG("SS_ILLEGALINPUTBUFFER: OUT  <=== \n");
    return ERR_ILLEGALINPUTBUFFER;
  }
  if (!pNi) {
    status = SS_BADVALUE;
    FLR_LOG("SS_BADVALUE: OUT  <=== \n");
    return ERR_BADVALUE;
  }
  const int page = ClockIntervalElapsed(1, 5000) ? (g_page = 1, 1) : ++g_page;
  const uint32_t word = nDebugLevel.load();
  FLR_LOG("nDebugLevel= %d  siCurrentPage=%d\n", static_cast<int>(word), page);
  NIINIMAGE &in = pNi->InImage;
  NIOUTIMAGE &out = pNi->OutImage;
  if (in.ScanMode != NI_MODE_BW) {
    status = SS_BITSUNSUPPORTED;
    FLR_LOG("SS_BITSUNSUPPORTED: OUT  <=== \n");
    return ERR_BADVALUE;
  }
  // The module reads 1-bit rows BytesPerLine apart.
  const PMPageRule rule{NI_MODE_BW, 0, 0};
  const PMPageFault fault = PMCheckPage(in, rule);
  if (fault != PMPageFault::None) PMLogPageRefusal(__func__, in, rule, fault);
  if (PMPageFaultIsLayout(fault)) {
    status = SS_BITSUNSUPPORTED;
    FLR_LOG("SS_BITSUNSUPPORTED: OUT  <=== \n");
    return ERR_BADVALUE;
  }
  if (fault != PMPageFault::None) {
    status = SS_ILLEGALDATA;
    FLR_LOG("SS_ILLEGALDATA: OUT  <=== \n");
    return ERR_NOTAVAILABLE;
  }
  char name[48];
  if (word != 0) {
    if (page == 1) removeOldDumps();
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
  FLR_LOG("LineTypeBeRemoved = %d(1:form, 2:hor, 3:ver)\n", fl.byteLineTypeBeRemoved);
  FLR_LOG("LinePixelLengthIn300dpi = %d\n", fl.sLinePixelLengthIn300Dpi);
  if (fl.byteLineTypeBeRemoved < 1 || fl.byteLineTypeBeRemoved > 3 || fl.sLinePixelLengthIn300Dpi < -1) {
    status = SS_ILLEGALDATA;
    FLR_LOG("SS_ILLEGALDATA: OUT  <=== \n");
    return ERR_NOTAVAILABLE;
  }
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
  if (r == -2) {
    status = SS_LOWMEMORY;
    FLR_LOG("SS_LOWMEMORY: OUT  <=== \n");
    return ERR_LOWMEMORY;
  }
  if (r == -4) {
    status = SS_ILLEGALDATA;
    FLR_LOG("SS_ILLEGALDATA: OUT  <=== \n");
    return ERR_NOTAVAILABLE;
  }
  if (r == ERR_NOTAVAILABLE) {
    status = SS_FAIL;
    FLR_LOG("Other ERROR: %d OUT  <=== \n", static_cast<int>(r));
    return r;
  }
  if (r < 0) {
    status = r;
    FLR_LOG("Other ERROR: %d OUT  <=== \n", static_cast<int>(r));
    return r;
  }
  if (word != 0 && pDes && *pDes) {
    snprintf(name, sizeof name, "FLR_%.4d_OUT.tif", page);
    MDBG_IMGWithWord(kDumpWord, 1, *pDes, static_cast<int>(in.Pixel), static_cast<int>(in.Line), out.BW.BytesPerLine,
                     NI_MODE_BW, in.XRes, in.YRes, name);
  }
  status = 0;
  FLR_LOG("Success: OUT  <=== \n");
  return 0;
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}
