#include "ExportHashes.h"

namespace exporthashes {

void JpegCases(Run &) {}

}  // namespace exporthashes
