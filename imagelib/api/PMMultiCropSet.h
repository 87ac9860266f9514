// The flatbed crops' result set: the multi-crop pipeline's process-wide
// record, filled through the addresses the crops pass and handed out one
// document per call. Every use holds PMMultiCropLock.
#pragma once
#include <mutex>

#include "core/Pixmend.h"
#include "multicrop/MCDPipeline.h"

class PMMultiCropLock {
 public:
  PMMultiCropLock();
  MultiCropResult &set() { return g_MultiCropResult; }

 private:
  std::lock_guard<std::mutex> lock_;    // holds the set's lock for the object's life
};

// Frees every array of the set; count and position 0.
void PMMultiCropRelease(MultiCropResult &r);

// Moves the document at the hand-out position into *pDes (an earlier library
// block there is released, any other buffer left to its caller), writes its
// size and angle, advances the position and answers the documents still
// waiting; with none waiting the set is released. func names the log lines.
long PMMultiCropHandOut(MultiCropResult &r, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, const char *func);

// Bytes of one output pixel of the pipeline for a record (OutMode, else ScanMode).
int PMMultiCropPixelBytes(const NIDATA &ni);

// Bytes of one input pixel the pipeline reads for a page: 1 for 8-bit gray, 3
// for 24-bit colour, 0 when the mode and the bits do not agree (the pipeline
// sizes packed rows by the mode alone).
int PMMultiCropInputBytes(const NIINIMAGE &in);

// Result arrays of one pipeline call that an export keeps to itself (the
// process-wide set and a hand-out waiting in it stay untouched); released on
// every exit.
struct PMOwnMultiCropResult {
  uint8_t **images = nullptr;           // image of document i
  uint64_t *widths = nullptr, *heights = nullptr;  // px, lines of document i
  float *angles = nullptr;              // skew of document i, degrees
  int64_t *xPoints = nullptr, *yPoints = nullptr;  // origin of document i on the page, px
  int count = 0, position = 0;          // documents in the arrays; position never read
  PMOwnMultiCropResult() = default;
  PMOwnMultiCropResult(const PMOwnMultiCropResult &) = delete;
  PMOwnMultiCropResult &operator=(const PMOwnMultiCropResult &) = delete;
  ~PMOwnMultiCropResult() {
    MCDFreeImageArray(&images, count);
    MCDFreeSizeArray(&widths);
    MCDFreeSizeArray(&heights);
    MCDFreeAngleArray(&angles);
    MCDFreePointArray(&xPoints);
    MCDFreePointArray(&yPoints);
  }
};
