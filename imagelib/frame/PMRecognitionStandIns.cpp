// Stand-ins for the recognition and page-geometry entries, weak so that each
// module's own definition replaces its stand-in in the shared library. In the
// static archive the first member that defines a name wins, so a module that
// lands removes its block here.
#include "frame/PMDebug.h"
#include "frame/PMRecognitionEntries.h"

namespace {
long notAvailable(const char *entry, long *pStatus) {
  PMLOG(0x80000001, "%s is not part of this build.\n", entry);
  if (pStatus) *pStatus = SS_FAIL;
  return ERR_NOTAVAILABLE;
}
}  // namespace

extern "C" {

// Continuous-form paper.
__attribute__((weak)) long cfpContFormPaper(long, long, long, long, const uint8_t *, uint8_t **, long, long, long,
                                            long, long, long, long, long, long *, long *, long *, long *, float,
                                            long, float, float, long *pStatus) {
  return notAvailable("cfpContFormPaper", pStatus);
}

}  // extern "C"
