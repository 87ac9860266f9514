// The page check as a step of the export frame (kept apart from the frame,
// which the driver builds in as well).
#include "api/PMExportFrame.h"
#include "core/PMPageCheck.h"
#include "core/PMDebug.h"

bool PMFrameNeedsPage(PMFrame &f, unsigned modes, bool strided) {
  const NIINIMAGE &in = f.ni->InImage;
  const PMPageRule rule{modes, 0, 0};
  const PMPageFault fault = strided ? PMCheckStridedPage(in, rule, true) : PMCheckPage(in, rule);
  if (fault == PMPageFault::None) return true;
  f.status = PMPageFaultStatus(fault);
  MDBG(0x80000001, "", "",
       "[%s:%d] %s Error!!Bad value: pNi->InImage.ScanMode=0x%d, BitsPerPixel=%d, Pixel=%u, Line=%u, "
       "BytesPerLine=%u\n",
       PM_SOURCE_FILE, __LINE__, f.func, in.ScanMode, in.BitsPerPixel, static_cast<unsigned>(in.Pixel),
       static_cast<unsigned>(in.Line), static_cast<unsigned>(in.BytesPerLine));
  f.msg = ERR_BADVALUE;
  return false;
}
