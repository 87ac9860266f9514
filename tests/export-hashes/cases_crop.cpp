#include "ExportHashes.h"

namespace exporthashes {

void CropCases(Run &) {}

}  // namespace exporthashes
