// The tests hash byte streams with the tools' SHA-256 (tools/common).
#pragma once

#include "common/Sha256.h"

namespace qvtest {
using qvtool::Sha256;
}  // namespace qvtest
