// The page check as a step of the export frame (kept apart from the frame,
// which the driver builds in as well).
#include "api/PMExportFrame.h"
#include "api/PMPageCheck.h"
#include "core/PMDebug.h"

void PMLogPageRefusal(const char *func, const NIINIMAGE &in, const PMPageRule &rule, PMPageFault fault) {
  char text[128];
  MDBG(0x80000001, "", "", "[%s:%d] %s Error!!Bad value: %s\n", PM_SOURCE_FILE, __LINE__, func,
       PMPageFaultText(in, rule, fault, text, sizeof text));
}

bool PMFrameNeedsPage(PMFrame &f, unsigned modes, bool strided) {
  const NIINIMAGE &in = f.ni->InImage;
  const PMPageRule rule{modes, 0, 0};
  const PMPageFault fault = strided ? PMCheckStridedPage(in, rule, true) : PMCheckPage(in, rule);
  if (fault == PMPageFault::None) return true;
  f.status = PMPageFaultStatus(fault);
  PMLogPageRefusal(f.func, in, rule, fault);
  f.msg = ERR_BADVALUE;
  return false;
}
