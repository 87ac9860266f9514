// Log lines of the contour tracing, all tagged "SCSketchContour": errors at
// level 0x80000001, warnings at 0x80000002.
#pragma once
#include "core/PMDebug.h"

#define SC_ERROR(fmt, ...) MDBG(0x80000001, "", "", "[%s:%d] " fmt, "SCSketchContour", __LINE__, ##__VA_ARGS__)
#define SC_WARN(fmt, ...) MDBG(0x80000002, "", "", "[%s:%d] " fmt, "SCSketchContour", __LINE__, ##__VA_ARGS__)
