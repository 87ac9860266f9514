// Stand-in for the JPEG crop pipeline's reset, weak so that the pipeline's own
// definition replaces it once it is built.
#include "frame/PMJpegEntries.h"

extern "C" {

__attribute__((weak)) long jpgPMReset(uint8_t *, int) { return 0; }

}  // extern "C"
