#include "ExportHashes.h"

namespace exporthashes {

void ColourCases(Run &) {}

}  // namespace exporthashes
