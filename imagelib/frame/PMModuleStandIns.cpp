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

__attribute__((weak)) void m2sResetM2S(void) {}
__attribute__((weak)) long cfpReset(long, long *pStatus) {
  if (pStatus) *pStatus = 0;
  return 0;
}

__attribute__((weak)) AOGlyphTemplate *AOGetTemplates(int) { return nullptr; }
__attribute__((weak)) long DetectAngle(const uint8_t *, long *pAngle, long, long, long, long, long, long *, long *,
                                       long, long, long, long, long, long) {
  if (pAngle) *pAngle = -1;
  return notAvailable("DetectAngle", nullptr);
}

// Colour dropout and keep.
__attribute__((weak)) long DoAdvColorKeep(const uint8_t *, uint8_t *, NIDATA *, long *pStatus) {
  return notAvailable("DoAdvColorKeep", pStatus);
}
__attribute__((weak)) long DoAdvColorDrop(const uint8_t *, uint8_t *, NIDATA *, long *pStatus) {
  return notAvailable("DoAdvColorDrop", pStatus);
}
__attribute__((weak)) long DoAdvColorDrop_CustomMode(const uint8_t *, uint8_t **, CustomColorStructure *, NIDATA *,
                                                     long *pStatus) {
  return notAvailable("DoAdvColorDrop_CustomMode", pStatus);
}
__attribute__((weak)) long AutoColorDropout(const uint8_t *, long, long, const uint8_t *, long, long, long, long, long,
                                            long, const uint8_t *, uint8_t **, uint32_t *, uint32_t *, NIDATA *,
                                            long *pStatus) {
  return notAvailable("AutoColorDropout", pStatus);
}

// Colour detection and multi-stream.
__attribute__((weak)) long AutoColor(const uint8_t *, uint8_t *, NIDATA *, long, long *pStatus) {
  return notAvailable("AutoColor", pStatus);
}
__attribute__((weak)) long DoMultiStream(const uint8_t *, void *, NIDATA *, long *pStatus) {
  return notAvailable("DoMultiStream", pStatus);
}
}  // extern "C"
