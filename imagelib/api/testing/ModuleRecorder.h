// Test support: recording doubles for every module entry the frame calls.
// Install() puts them in place as the modules' doubles; Restore() puts the
// modules' own entries back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bgp/BGP.h"
#include "blankpage/BlankPage.h"
#include "carriersheet/CarrierSheet.h"
#include "cdc/CDC.h"
#include "color/Color.h"
#include "core/Pixmend.h"
#include "geometry/Geometry.h"
#include "jpeg/Jpeg.h"
#include "orientation/Orientation.h"
#include "recognition/Recognition.h"
#include "threshold/Threshold.h"

namespace pmtest {

struct BgpCall {
  const uint8_t *src;
  uint8_t **dst;
  long bits, channelSeq, width, height, bytesPerLine, xRes, yRes;
  long hasColorCorrection, mode, doRemoveAll, padWithBG, disableHatchRemoval, performanceMode;
  uint8_t threshold;
  long regionSize;
  uint8_t foreground, background, fillR, fillG, fillB;
  bool runningDuringCall;
};

struct VistrelCall {
  uint8_t *des;
  const uint8_t *src;
  NIDATA *ni;
  long lines, reserved;
};

struct GrayDocumentCall {
  const uint8_t *src;
  uint8_t *dst;
  long percent, a, b, c, autoContrast;
};

struct PhotoGrayCall {
  uint8_t *dst;
  const uint8_t *src;
  long width, height;
  std::vector<uint8_t> srcCopy;  // the gray image handed over
};

struct FilterCall {
  std::string name;
  const uint8_t *src;
  uint8_t **dst;
  long bits, channelSeq, width, height, bytesPerLine, xRes, yRes;
  uint8_t strength;
};

struct DespeckleCall {
  uint8_t *src;
  uint8_t *out;  // *pOut on entry
  uint32_t width, height, window;
  uint8_t dots;
  char mode;
  int zeroBlack;
};

struct BlankCall {
  std::string name;
  const uint8_t *src;
  int64_t bytesPerLine, width, lines;
  const uint8_t *ir;
  int64_t irBytesPerLine, irWidth, irLines;
  long xRes, bits;
  double threshold, second;
  NIDATA *ni;
  unsigned irSum;  // sum of every infrared byte the detector was told about
};

struct AutoColorCall {
  const uint8_t *src;
  uint8_t *dst;
  NIDATA record;  // as the worker saw it
  long threshold;
};

struct DocTypeCall {
  std::string name;
  const uint8_t *src;
  long bits, channelSeq, width, height, bytesPerLine, xRes, yRes, photoThreshold;
};

struct DropCall {
  std::string name;
  const uint8_t *src;
  uint8_t *dst;  // the output buffer (or *pDes) on entry
  NIDATA record;
  std::vector<CustomColorEntry> colors;  // custom road: DropNum entries
  long colorFilter = 0, speed = -1;
  const uint8_t *ir = nullptr;
  std::vector<uint8_t> list;  // automatic roads: colours up to the end colour
};

struct Recorder {
  std::vector<std::string> calls;  // entry names in call order
  std::vector<std::string> loadPaths;
  bool libJpegLoaded = false;
  std::string loadablePath;  // a load of this path succeeds
  int runLibJpeg = 1;
  bool bgpRunning = false;
  std::vector<BgpCall> bgp;
  std::vector<VistrelCall> vistrel;
  std::vector<GrayDocumentCall> grayDocument;
  std::vector<PhotoGrayCall> photoGray;
  int g4Calls = 0;
  long vistrelResult = 0, vistrelStatus = 0, g4Result = 0, bgpResult = 0, grayDocumentResult = 0,
       photoGrayResult = 0;
  std::vector<FilterCall> filter;
  long filterResult = 0, filterStatus = 0;
  std::vector<DespeckleCall> despeckle;
  int despeckleResult = 0;
  uint8_t *despeckleNewBlock = nullptr;  // what the double puts into a NULL *pOut
  std::vector<BlankCall> blank;
  int32_t blankResult = 0;
  std::vector<int> backgroundColor;
  std::vector<uint64_t> g4Processing;
  std::vector<AutoColorCall> autoColor;
  long autoColorResult = 0, autoColorStatus = SS_ISCOLOR;
  bool autoColorRunsG4 = false;  // not colour: converts into pDst and runs the G4 step as the worker does
  std::vector<DocTypeCall> docType;
  long docTypeResult = 0, docTypeStatus = 0, docTypeType = 0;
  long multiStreamResult = 0, multiStreamStatus = 0;
  NIDATA *multiStreamNi = nullptr;
  long registrationResult = 0, registrationStatus = 0;
  uint8_t **registrationDes = nullptr;
  std::vector<DropCall> drop;
  long dropResult = 0, dropStatus = 0;
  int count(const std::string &name) const;
};

Recorder &Rec();
// Fresh recorder, doubles installed.
void Install();
void Restore();

}  // namespace pmtest
