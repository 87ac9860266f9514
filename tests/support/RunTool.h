// The tests run outside programs with the tools' runner (tools/common).
#pragma once

#include "common/RunTool.h"

namespace qvtest {
using qvtool::haveTool;
using qvtool::runTool;
using qvtool::ToolResult;
}  // namespace qvtest
