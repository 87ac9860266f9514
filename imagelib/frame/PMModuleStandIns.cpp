// Stand-ins for module entries, weak so that each module's own definition
// replaces its stand-in in the shared library. In the static archive the first
// member that defines a name wins, so a module that lands removes its
// stand-ins here.
#include "frame/PMDebug.h"
#include "frame/PMJpegEntries.h"
#include "frame/PMModuleEntries.h"

namespace {
long notAvailable(const char *entry, long *pStatus) {
  PMLOG(0x80000001, "%s is not part of this build.\n", entry);
  if (pStatus) *pStatus = SS_FAIL;
  return ERR_NOTAVAILABLE;
}
}  // namespace

extern "C" {

__attribute__((weak)) AOGlyphTemplate *AOGetTemplates(int) { return nullptr; }
__attribute__((weak)) long DetectAngle(const uint8_t *, long *pAngle, long, long, long, long, long, long *, long *,
                                       long, long, long, long, long, long) {
  if (pAngle) *pAngle = -1;
  return notAvailable("DetectAngle", nullptr);
}

}  // extern "C"
