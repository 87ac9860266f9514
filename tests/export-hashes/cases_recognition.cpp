#include "ExportHashes.h"

namespace exporthashes {

void RecognitionCases(Run &) {}

}  // namespace exporthashes
