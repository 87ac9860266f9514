#include "ExportHashes.h"

namespace exporthashes {

void StructureCases(Run &) {}

}  // namespace exporthashes
