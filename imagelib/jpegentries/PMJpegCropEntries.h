// Bodies of the JPEG crop exports past their entry checks, shared by the image
// library and the driver's edition of it (which switches the document
// operations off around them); their entries (api/PMJpegEntries.h) check each
// call through the export frame first.
#pragma once
#include <cstdint>

#include "core/PMPageCheck.h"
#include "core/Pixmend.h"

namespace pmjpeg {

// One call of a JPEG crop export, as the export received it.
struct JpegCropRequest {
  void *pSrc;                          // this block of the page: JFIF bytes or raw lines
  unsigned long ulSrcJFIFSize;         // bytes of JFIF input (0 for raw lines)
  void *pSrcRequest;                   // the next page's first lines (continuous scan only)
  unsigned long ulSrcRequestJFIFSize;  // ... their JFIF bytes
  long lSrcRequestLines;               // ... their raw lines
  void **pDes;                         // the output, allocated here when *pDes is NULL
  unsigned long *pulDesJFIFSize;       // bytes of JFIF output
  long *plDesStripHeight;              // lines of the strip handed out
  pLNIDATA pNi;                        // the job's settings; NULL resets every slot
  pLDOCUMENTINFO pDocInfo;             // the crop's document record, or NULL
  long *pStatus;                       // the status the export answers
};

// One call of JpegCropEx or JpegCropContEx and how its lines are logged.
struct CropCall {
  const char *source;  // the source name the log lines carry
  const char *name;    // the export's name
  bool strips;         // continuous scan (JpegCropContEx): the page's strips in turn
  const JpegCropRequest &request;       // the caller's arguments
};

// Bytes of input the record says a block holds: the JFIF size, or rawLines
// rows of raw pixels (0 for raw pixels the record misstates).
uint64_t CropInputBytes(const NIINIMAGE &in, unsigned long jfifSize, long rawLines);
// How the record misstates the input at src: raw pixels by their mode, depth,
// samples and rows; a stream by a mode off its depth, which an unset depth
// takes from the stream's header first.
PMPageFault CropInputFault(NIINIMAGE &in, const void *src, unsigned long jfifSize);
// No record: every slot and the call counters of the call's kind are forgotten.
void ResetCrops(const CropCall &call);
// A refused call: the page's slot and its counters are released.
void ReleaseCropSlot(const CropCall &call);
// The crop past its entry checks: the page's slot, its input stored, finished,
// cropped and handed out. Returns the answer, its status in *status.
long Crop(const CropCall &call, long *status);

}  // namespace pmjpeg
