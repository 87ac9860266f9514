// The steps every exported image operation shares: entry log, record and
// buffer checks with their codes, memory self-test, input and output dumps,
// status hand-back and exit log. An export runs PMFrameEnter (or
// PMFrameEnterChecks with its checks in the order it answers them), its own
// checks and module call, then PMFrameLeave.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "core/PMPageCheck.h"
#include "core/PMExportFailure.h"
#include "core/PMPageLayout.h"
#include "core/PMPixel.h"
#include "core/Pixmend.h"

namespace pmjpeg {
struct CropCall;
}

// An export's second input, in the field of its kind; the others stay NULL.
struct PMFrameSecond {
  const void *page = nullptr;  // a second page's pixels: the other side, the infrared plane, the lamp-off scan
  void **pageDes = nullptr;    // the second page's output (a card's other side)
  const MAGNIFICATIONPARAM *magnification = nullptr;  // the magnification correction's parameters
  const char *templatePath = nullptr;                 // the mark sheet's template file
  const unsigned long *jpegSize = nullptr;       // the JPEG stream's size, bytes (decoder: given; encoder: written)
  const pmjpeg::CropCall *cropCall = nullptr;    // the JPEG crop's call
  const BARCODEREGION *barcodeRegion = nullptr;  // the barcode's region on the page, px
  const CustomColorStructure *dropColours = nullptr;  // the colours AdvColorDrop3 drops
};

struct PMFrame {
  const char *func;  // export name for the log
  const char *tag;   // module tag of the dumps ("BGP"); NULL: no dumps
  const void *src;   // the page's pixels (pSrc)
  void **des;        // the output's pointer (pDes)
  NIDATA *ni;        // the page's and output's record (pNi)
  long msg = 0;      // the code the export answers
  long status = 0;   // the status word it hands back
  // The export's own answers at the entry: a NULL record's status, and
  // whether NULL buffers are answered before a NULL record.
  long noRecordStatus = SS_BADVALUE;
  bool buffersFirst = false;            // flag: NULL buffers are answered first
  PMFrameSecond second = {};  // a second input; PMFrameNeedsSecond asks for second.page
  bool window = true;         // the page starts x pixels and y rows into pSrc (else at its start)
  bool keepStatus = false;    // the hand-back leaves the caller's status word alone
  bool noProbe = false;       // the sources may be JPEG data, which the page does not measure: the self-test reads none
  long *statusWord = nullptr;   // the caller's status word, for an export whose checks refuse its absence
  const char *source = nullptr; // source name the log lines carry (an edition's own); NULL: the frame's file
};

inline PMFrame PMFrameOf(const char *func, const char *tag, const void *src, void **des, NIDATA *ni) {
  return PMFrame{.func = func, .tag = tag, .src = src, .des = des, .ni = ni};
}

// One entry check: true to go on; false with msg and status holding the
// refusal, whose log line names the field refused.
using PMFrameCheck = bool (*)(PMFrame &f);

// Entry log, NULL record (ERR_BADVALUE / noRecordStatus), memory self-test,
// input log and dump, NULL pSrc or pDes (ERR_ILLEGALINPUTBUFFER /
// SS_ILLEGALINPUTBUFFER; before the record when buffersFirst). false: msg
// and status hold the refusal.
bool PMFrameEnter(PMFrame &f);
// Entry log, then the checks in the export's order until one refuses, then the
// input dump. A check that reads the record follows PMFrameNeedsRecord.
bool PMFrameEnterChecks(PMFrame &f, std::initializer_list<PMFrameCheck> checks);
// NULL record: ERR_BADVALUE / noRecordStatus. Else the memory self-test (over
// the page as `window` places it) and the record's log.
bool PMFrameNeedsRecord(PMFrame &f);
// NULL pSrc, pDes, either of them, or the second input:
// ERR_ILLEGALINPUTBUFFER / SS_ILLEGALINPUTBUFFER.
bool PMFrameNeedsSource(PMFrame &f);
bool PMFrameNeedsOutput(PMFrame &f);
bool PMFrameNeedsBuffers(PMFrame &f);
bool PMFrameNeedsSecond(PMFrame &f);
// No status word (statusWord) for an export that requires one: ERR_BADVALUE,
// nothing written.
bool PMFrameNeedsStatusWord(PMFrame &f);
// An export's own buffer refusal: ERR_ILLEGALINPUTBUFFER / SS_ILLEGALINPUTBUFFER,
// the log line naming the buffer ("pDes2"). Returns false, as a check does.
bool PMFrameRefuseBuffer(PMFrame &f, const char *field, const void *given);
// An export's own refusal: msg and status, and a log line naming the field
// ("pNi->InImage.XRes=200"). Returns false, as a check does.
bool PMFrameRefuse(PMFrame &f, long msg, long status, const char *field, long value);
// The call's working memory in bytes is past kPMWorkMaxBytes: ERR_LOWMEMORY /
// SS_LOWMEMORY before anything is taken. false: refused.
bool PMFrameNeedsWorkWithin(PMFrame &f, uint64_t workBytes);
// Image mode above bilevel, else ERR_BADVALUE / SS_BADMODE. false: refused.
bool PMFrameNeedsGrayOrColor(PMFrame &f);
// The page has a mode of the set and its depth, pixels, and fits the
// library's limit (strided: rows at the larger of BytesPerLine and the
// packed row, from x and y when `window`; else BytesPerLine must hold the row), else
// SS_BITSUNSUPPORTED for a mode or depth, SS_ILLEGALDATA otherwise, both with
// ERR_BADVALUE; the log line names the refused field. false: refused.
bool PMFrameNeedsPage(PMFrame &f, unsigned modes, bool strided);
// PMFrameNeedsPage for a gray or colour page of the mode's depth whose
// BytesPerLine holds the row: for modules that size pixels by the mode.
bool PMFrameNeedsGrayOrColorPage(PMFrame &f);
// PMFrameNeedsPage for a packed 24-bit RGB page, and for a page of any colour mode.
inline bool PMFrameNeedsRgbPage(PMFrame &f) { return PMFrameNeedsPage(f, NI_MODE_RGB, false); }
inline bool PMFrameNeedsColourPage(PMFrame &f) { return PMFrameNeedsPage(f, PM_PAGE_COLOUR, false); }
// A refusal before any frame: status through pStatus when given; returns msg.
inline long PMRefuseCall(long *pStatus, long status, long msg) {
  if (pStatus) *pStatus = status;
  return msg;
}
// Output log and dump (when msg >= 0 and *des is set), status through pStatus
// when given (unless keepStatus), exit log; returns msg.
long PMFrameLeave(PMFrame &f, long *pStatus);
