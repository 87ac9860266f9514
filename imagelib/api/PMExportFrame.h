// The steps every exported image operation shares: entry log, record and
// buffer checks with their codes, memory self-test, input and output dumps,
// status hand-back and exit log. An export runs PMFrameEnter, its own checks
// and module call, then PMFrameLeave.
#pragma once
#include <cstddef>
#include <cstdint>

#include "api/PMPageCheck.h"
#include "core/PMExportFailure.h"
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
  // The export's own answers at the entry: a NULL record's status, and
  // whether NULL buffers are answered before a NULL record.
  long noRecordStatus;
  bool buffersFirst;
};

inline PMFrame PMFrameOf(const char *func, const char *tag, const void *src, void **des, NIDATA *ni) {
  return PMFrame{func, tag, src, des, ni, 0, 0, SS_BADVALUE, false};
}

// Entry log, NULL record (ERR_BADVALUE / noRecordStatus), memory self-test,
// input log and dump, NULL pSrc or pDes (ERR_ILLEGALINPUTBUFFER /
// SS_ILLEGALINPUTBUFFER; before the record when buffersFirst). false: msg
// and status hold the refusal.
bool PMFrameEnter(PMFrame &f);
// Image mode above bilevel, else ERR_BADVALUE / SS_BADMODE. false: refused.
bool PMFrameNeedsGrayOrColor(PMFrame &f);
// The page has a mode of the set and its depth, pixels, and fits the
// library's limit (strided: rows at the larger of BytesPerLine and the
// packed row, from x and y; else BytesPerLine must hold the row), else
// SS_BITSUNSUPPORTED for a mode or depth, SS_ILLEGALDATA otherwise, both with
// ERR_BADVALUE; the log line names the refused field. false: refused.
bool PMFrameNeedsPage(PMFrame &f, unsigned modes, bool strided);
// The refusal's log line of a page check, naming the refused field.
void PMLogPageRefusal(const char *func, const NIINIMAGE &in, const PMPageRule &rule, PMPageFault fault);
// Output log and dump (when msg >= 0 and *des is set), status through pStatus
// when given, exit log; returns msg.
long PMFrameLeave(PMFrame &f, long *pStatus);


// A module that answers "not available" without a status of its own failed.
inline long PMNotAvailableStatus(long msg, long status) {
  return (msg == ERR_NOTAVAILABLE && status == 0) ? SS_FAIL : status;
}

// Input geometry, all from InImage.
uint64_t PMRegionByteCount(const NIINIMAGE &in);
uint64_t PMStride(const NIINIMAGE &in);
uint64_t PMRegionOffset(const NIINIMAGE &in);
// "PM" + tag + "_" + page (4 digits) + suffix; false when it does not fit.
bool PMDumpName(char *out, size_t size, const char *tag, uint16_t page, const char *suffix);
// Dump of an image in the image mode of a record (1, 2 or 4; others are not dumped).
void PMDumpImage(const void *data, uint64_t width, uint64_t lines, uint64_t bytesPerLine, int mode,
                 const NIDATA *ni, const char *name);
