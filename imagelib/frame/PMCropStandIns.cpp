// Neighbours of the crop interface that are not built yet: the orientation
// export answers "not available". Its module's own definition replaces it.
#include "frame/PMCropInterface.h"

extern "C" {

__attribute__((weak)) long AutoOrientation(void *, void **, NIDATA *, void *, long *pStatus) {
  if (pStatus) *pStatus = SS_FAIL;
  return ERR_NOTAVAILABLE;
}
}
