// The page check as a step of the export frame (kept apart from the frame,
// which the driver builds in as well).
#include "api/PMExportFrame.h"
#include "core/PMPageCheck.h"
#include "core/PMDebug.h"

bool PMFrameNeedsPage(PMFrame &f, unsigned modes, bool strided) {
  const NIINIMAGE &in = f.ni->InImage;
  const PMPageRule rule{modes, 0, 0};
  const PMPageFault fault = strided ? PMCheckStridedPage(in, rule, f.window) : PMCheckPage(in, rule);
  if (fault == PMPageFault::None) return true;
  f.status = PMPageFaultStatus(fault);
  PMLogPageRefusal(f.func, in, rule, fault);
  f.msg = ERR_BADVALUE;
  return false;
}

bool PMFrameNeedsGrayOrColorPage(PMFrame &f) { return PMFrameNeedsPage(f, PM_PAGE_GRAY_OR_RGB, false); }
