// The steps every exported image operation shares: entry log, record and
// buffer checks with their codes, memory self-test, input and output dumps,
// status hand-back and exit log. An export runs PMFrameEnter, its own checks
// and module call, then PMFrameLeave.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/PMExportFailure.h"
#include "core/PMPageLayout.h"
#include "core/PMPixel.h"
#include "core/Pixmend.h"

struct PMFrame {
  const char *func;  // export name for the log
  const char *tag;   // module tag of the dumps ("BGP"); NULL: no dumps
  const void *src;
  void **des;
  NIDATA *ni;
  long msg;
  long status;
};

inline PMFrame PMFrameOf(const char *func, const char *tag, const void *src, void **des, NIDATA *ni) {
  return PMFrame{func, tag, src, des, ni, 0, 0};
}

// Entry log, NULL record (-4003 / -1013), memory self-test, input log and dump,
// NULL pSrc or pDes (-4007 / -1018). false: msg and status hold the refusal.
bool PMFrameEnter(PMFrame &f);
// Image mode above bilevel, else -4003 / -1006. false: refused.
bool PMFrameNeedsGrayOrColor(PMFrame &f);
// The page has a mode of the set and its depth, pixels, and fits the
// library's limit (strided: rows at the larger of BytesPerLine and the
// packed row, from x and y; else BytesPerLine must hold the row), else -1008
// for a mode or depth, -1007 otherwise, both with -4003. false: refused.
bool PMFrameNeedsPage(PMFrame &f, unsigned modes, bool strided);
// Output log and dump (when msg >= 0 and *des is set), status through pStatus
// when given, exit log; returns msg.
long PMFrameLeave(PMFrame &f, long *pStatus);
