// The multi-crop deskew run: checks, working images, marking, boundary
// following, conversion to input pixels and the hand-out by option.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "multicrop/MCDDetect.h"
#include "multicrop/MCDDetectDocuments.h"
#include "multicrop/MCDEdgeReach.h"
#include "multicrop/MCDFrameBox.h"
#include "multicrop/MCDGlassAroundDocuments.h"
#include "multicrop/MCDHiddenPaper.h"
#include "multicrop/MCDLidModel.h"
#include "multicrop/MCDPipeline.h"
#include "multicrop/MCDSingleFrame.h"
#include "multicrop/MCDTurn.h"
#include "multicrop/MCDUnits.h"
#include "multicrop/MultiCropDeskewArgs.h"
#include "toolkit/PMScaling.h"
#include "orientation/Orientation.h"

namespace {

constexpr int kMaxBands = 30;
// A page in one buffer is worked at its own resolution from above the test
// area's 100 dpi to 600 dpi, and at 300 dpi above that and at 100 dpi and
// below (scaled up): the detection's measures (the working page read against
// its 100-dpi test area, the edge windows and angle search, the reach) need a
// working page finer than the test area; at 150 dpi a coarse page's blurred
// edges still turned a card 0.3 degree.
constexpr uint16_t kTestAreaDpi = 100;
constexpr double kWorkingDpi = 300;

// OutImage.AutoCrop bits the run reads: crop, the page from the flatbed, and
// several documents on one page (under option 20 an ID card).
constexpr uint32_t kAutoCropCrop = 0x01, kAutoCropFlatbed = 0x20, kAutoCropSeveral = 0x80;

// The single crop: the crop word alone or with the flatbed bit asks for one
// frame a page, and only the first document is handed out.
bool IsSingleCrop(uint32_t autoCrop) {
  return autoCrop == kAutoCropCrop || autoCrop == (kAutoCropCrop | kAutoCropFlatbed);
}

// The caller's adjustments that widen a frame: the detection applies them, so
// the glass checks see the frame the caller asked for. Those that narrow it
// are taken off after the checks (CallerTrim), or the checks would find the
// strip the caller cut off left outside and grow the frame back over it.
MCDCropAdjust OutwardAdjust(const MultiCropDeskewArgs &args) {
  return MCDCropAdjust{.top = std::max(args.AdjCrop_Top, 0),
                       .bottom = std::max(args.AdjCrop_Bottom, 0),
                       .left = std::max(args.AdjCrop_Left, 0),
                       .right = std::max(args.AdjCrop_Right, 0)};
}
MCDFrameTrim CallerTrim(const MultiCropDeskewArgs &args) {
  return MCDFrameTrim{.top = std::max(-args.AdjCrop_Top, 0),
                      .bottom = std::max(-args.AdjCrop_Bottom, 0),
                      .left = std::max(-args.AdjCrop_Left, 0),
                      .right = std::max(-args.AdjCrop_Right, 0)};
}

// Caller's result arrays.
struct Out {
  uint8_t ***image;                        // the caller's list of cut-out images
  uint64_t **width, **height;              // their sizes, pixels
  int *count;                              // number of documents handed out
  float **angle;                           // per-document angle, degrees
  int64_t **inX, **inY;                    // per-document first corner in the page, pixels
  uint8_t ***imageMirror;                  // mirror of image for the caller's second slot
  uint64_t **widthMirror, **heightMirror;  // mirrors of width and height, pixels

  void Mirror() const {
    *imageMirror = *image;
    *widthMirror = *width;
    *heightMirror = *height;
  }
  // Failure release: the caller finds NULL pointers.
  void Release() const {
    MCDFreeImageArray(image, *count);
    MCDFreeSizeArray(width);
    MCDFreeSizeArray(height);
    MCDFreePointArray(inX);
    MCDFreePointArray(inY);
    MCDFreeAngleArray(angle);
    *imageMirror = nullptr;
    *widthMirror = nullptr;
    *heightMirror = nullptr;
  }
};

// Working buffers of one run, released at every exit.
struct Work {
  uint8_t *gray = nullptr;        // working gray page, workW x workH, one byte a pixel
  bool ownGray = false;           // gray was allocated here and is freed with the record
  uint8_t *color300 = nullptr;    // colour page scaled to 300 dpi, three bytes a pixel
  uint8_t *band[kMaxBands] = {};  // each band scaled to the working resolution

  void ReleaseImages() {
    if (ownGray) MCDFreeAndClear(&gray);
    gray = nullptr;
    MCDFreeAndClear(&color300);
    for (uint8_t *&b : band) MCDFreeAndClear(&b);
  }
  ~Work() { ReleaseImages(); }
};

template <class T>
T *Alloc(uint64_t count) {
  return static_cast<T *>(AllocateMemory64(nullptr, count * sizeof(T), PM_ALLOC_ZERO));
}

// The bands are the page: each band that holds some of its lines needs data,
// and together they need every line of it.
bool BandsCoverThePage(const MULTIBANDIMAGE *pBand, int64_t BandNum, uint64_t ysize) {
  if (!pBand) return false;
  uint64_t covered = 0;
  for (int64_t k = 0; k < BandNum && covered < ysize; ++k) {
    if (pBand[k].unLines && !pBand[k].pData) return false;
    covered += pBand[k].unLines;
  }
  return covered >= ysize;
}

// The pixel layouts and sizes of one run, fixed by the request's checks.
struct Layout {
  int isFlatbed = 0;                    // 1 on the flatbed or without an auto-crop word, else the word's 0x20 bit
  int idCardMode = 0;                   // option 20 with auto-crop on or an ID card
  bool banded = false;                  // the page comes in bands
  int isScale = 0;                      // 1 when the working page is scaled to 300 dpi (down or up)
  bool upscaled = false;                // a coarse page scaled up
  double f300X = 0, f300Y = 0;          // page pixels a working pixel (0 unless isScale)
  int workBpp = 0;                      // bytes a pixel of the working colour page: 1 or 3
  int outMode = 0, inMode = 0;          // output and input image modes without the 0x80 bit
  int inBpp = 0;                        // bytes a pixel of the page
  int cutBpp = 0;                       // bytes a pixel of cut-outs and page copies (4 for 32-bit pages)
  uint64_t workW = 0, workH = 0;        // working page, pixels
  uint16_t workResX = 0, workResY = 0;  // working page, dpi
  int isFixSize = 0;                    // the fixed-size stage runs at the end
  int lidLevel = 0;                     // the lid's level on the working page (MCDWorkingLidLevel)
  bool hueOnWhite = false;              // a colour page on a neutral white lid: its hues can be read farther
  std::optional<MCDColourRule> colourRule;  // a colour page's rule against its lid, measured once
};

// One turned output: cut-outs by box (crop) or along the rotated rectangle,
// then one turn per option. orient: 0 the table's turn, 1 the
// quarter-rounded orientation of the cut-out, 4 the whole-degree orientation
// of the crop corrected by the skew.
struct Turned {
  int option;        // the run's option this row serves
  bool crop;         // true: cut by the axis-parallel box; false: along the rotated rectangle
  MCDTurnKind turn;  // turn of each output
  int orient = 0;    // 0, 1 or 4 as above
};

// ID-card size: under four by three inches either way.
constexpr double kIdCardLongInches = 4.0;
constexpr double kIdCardShortInches = 3.0000000000000004;

class McdRun {
 public:
  explicit McdRun(const MultiCropDeskewArgs &request) : args(request) {}
  int Execute();

 private:
  const MultiCropDeskewArgs &args;      // the caller's request
  uint64_t start = 0;                   // tick at the run's start, ms
  Out out{};                            // the caller's result arrays
  Layout layout;                        // sizes, modes and resolutions of the run
  Work buffers;                         // working buffers
  uint64_t memory = 0, max_memory = 0;  // working memory counters, bytes
  // Lines of each band on the page and at the working resolution.
  uint64_t bandLines[kMaxBands] = {}, bandScaled[kMaxBands] = {};
  MCDDetection detection;  // the detection's results
  // The lid, measured once a page where the glass is first at hand (a colour
  // page's rule, else the working gray's edge band) and read by every pass.
  MCDLidModel lid{};
  // The working gray page as every glass check reads it, its cells averaged
  // once a page: set once the page is final (after the hue's second reading).
  MCDGlassImage glass{};
  // A white lid as the glass's cells show it (level and noise), read from
  // the lid model once the glass is final: every glass check of both crops reads it.
  MCDLid whiteLidCells{};
  int handedOut = 0;  // documents handed out

  void Message(const char *text) const {
    MDBG(1, "", "", "\n[%s:%d]\n%s\n", PM_SOURCE_FILE, __LINE__, text);
  }
  void Leave(bool time) const {
    MDBG(1, "", "", "\n<=Out %s <MultiCropDeskew>\n[%s:%d]  \n", "MultiCropDeskew", PM_SOURCE_FILE, __LINE__);
    if (time) {
      uint64_t end = 0;
      MGetTickCount(&end);
      MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] Time=%ld ms\n", PM_SOURCE_FILE, __LINE__, long(end - start));
    }
  }
  int Fail(int code, const char *text) const {
    if (text) Message(text);
    Leave(true);
    out.Release();
    return code;
  }
  int Refuse(const char *text, bool time) const {
    Message(text);
    Leave(time);
    return 3;
  }

  void LogRequest() const;
  std::optional<int> CheckRequest();
  void ReleaseEarlierResults();
  void PlanBands();
  int32_t ScaleBand(const uint8_t *src, uint64_t lines, uint64_t scaledLines, int dstMode, uint8_t **dst) const;
  std::optional<int> GrayFromColour(bool readHues);
  std::optional<int> GrayFromGray();
  std::optional<int> MakeWorkingGray();
  void MeasureLid();
  std::optional<int> ShiftedLidToGray();
  int WholePage(const char *text, bool mirror);
  void FrameLog(int i, int count, const MCDCutBox &box, double angle, uint64_t width, uint64_t height) const;
  int HandOut();
  void DocLog(int i, uint64_t width, uint64_t height) const;
  int SuccessExit();
  void FillBackground(uint8_t *image, uint64_t pixels) const;
  bool OneEntryArrays() const;
  int64_t Orientation(const uint8_t *image, uint64_t width, uint64_t height, long angleType, long aoMode) const;
  int DocumentsInPlace();
  int SingleDocumentPage();
  int TurnWholePage(const Turned &turned);
  int TurnedCutOuts(const Turned &turned);
  std::optional<int> TurnedCutOut(const Turned &turned, int i);
  int SizesAndCorners();
  std::optional<int> KeepGlassCovered(const MCDDetectRequest &req);
  std::optional<int> FindByHue(MCDDetectRequest *req);
  std::optional<int> HandOutLooseMarks(const MCDDetectRequest &req, bool whiteLid, bool oneFrame);
  std::optional<int> AfterHandOut(const MCDGlassGrowth &g, const char *lid);
  std::optional<int> FrameMarksOnEmptyGlass(const MCDDetectRequest &req, bool whiteLid, bool oneFrame);
  MCDPageScale PageScale() const;
  MCDCropAdjust WorkingAdjust() const;
  MCDUpscaleSource UpscaleSource() const;
  MCDScaledSize WorkingSize() const;
  void ReachDocumentEdges();
  bool SingleFrameLeavesGlass();
  void TrimAsAsked();
};

void McdRun::LogRequest() const {
  MDBG(1, "", "", "\n=>In %s <MultiCropDeskew>\n[%s:%d]  \n", "MultiCropDeskew", PM_SOURCE_FILE, __LINE__);
  MDBG(1, "", "", "\nnDebugLevel= %d\n", int(args.nDebugWord));
  MDBG(1, "", "",
       "\n[%s:%d] \n%s\nxsize: %d\nysize: %d\nmode: %d\nresolution_X: %d\nresolution_Y: %d\noption: %d\nback_R: "
       "%d\nback_G: %d\nback_B: %d\nback_gray_out: %d\nIsAutoCrop: %d\nbackground_in: %d\nup_reduce_mm: "
       "%f\ndown_reduce_mm: %f\nleft_reduce_mm: %f\nright_reduce_mm: %f\nbetween_two_doc_dist_mm: %f\n "
       "AdjCrop_Top=%d \n AdjCrop_Bottom=%d \n AdjCrop_Left=%d \n AdjCrop_Right=%d \n%s\n",
       PM_SOURCE_FILE, __LINE__, "<Iuput variable (start)>", int(args.xsize), int(args.ysize), args.mode,
       args.resolution_X, args.resolution_Y, args.option, args.back_R, args.back_G, args.back_B, args.back_gray_out,
       int(args.IsAutoCrop), args.background_in, args.up_reduce_mm, args.down_reduce_mm, args.left_reduce_mm,
       args.right_reduce_mm, args.between_two_doc_dist_mm, args.AdjCrop_Top, args.AdjCrop_Bottom, args.AdjCrop_Left,
       args.AdjCrop_Right, "<Iuput variable (end)>");
  MDBG(1, "", "", "\n IsIDCard= %d\n", args.IsIDCard);
  MDBG(1, "", "", "\nBandNum= %d\n", int(args.BandNum));
}

// Flags, layouts and refusals: a refusal allocates nothing and leaves the
// caller's pointers untouched.
std::optional<int> McdRun::CheckRequest() {
  NIDATA *pNi = args.pNi;
  layout.isFlatbed = (args.IsAutoCrop & kAutoCropSeveral) ? int(args.IsAutoCrop & kAutoCropFlatbed) : 1;
  layout.idCardMode = args.option == 20 && ((args.IsAutoCrop & kAutoCropSeveral) || args.IsIDCard == 1);
  if (pNi->OutImage.OutMode == 0) pNi->OutImage.OutMode = pNi->InImage.ScanMode;

  if (pNi->InImage.XRes == 0 || pNi->InImage.YRes == 0) return 3;
  layout.banded = args.BandNum >= 1;
  layout.upscaled = !layout.banded && (args.resolution_X <= kTestAreaDpi || args.resolution_Y <= kTestAreaDpi);
  layout.isScale = layout.upscaled || (args.resolution_X > 300 && args.BandNum >= 1) ||
                   (args.resolution_X > 600 && args.BandNum <= 0);
  layout.f300X = layout.isScale ? args.resolution_X / kWorkingDpi : 0,
  layout.f300Y = layout.isScale ? args.resolution_Y / kWorkingDpi : 0;
  if (pNi->OutImage.OutMode != pNi->InImage.ScanMode) return 3;
  if (args.BandNum > kMaxBands) return Refuse("(Not support) error!(BandNum>30)", false);
  // Band input has no page to cut documents from: only option 20 works on it.
  if (args.ysize == 0 || args.xsize == 0 || (args.BandNum < 2 && !args.pInImage) ||
      (!args.pInImage && args.option != 20) ||
      (layout.banded && !BandsCoverThePage(args.pBand, args.BandNum, args.ysize)))
    return Refuse("Input variable error!", true);
  if (args.mode == 2) layout.workBpp = 1;
  else if (args.mode == 4 || args.mode == 8 || args.mode == 16) layout.workBpp = 3;
  else return Refuse("This mode not support!", true);
  layout.outMode = pNi->OutImage.OutMode & 0x7f;
  const int outBpp = layout.outMode == 2                             ? 1
                     : layout.outMode == 4                           ? 3
                     : (layout.outMode == 8 || layout.outMode == 16) ? 4
                                                                     : 0;
  layout.inMode = pNi->InImage.ScanMode & 0x7f;
  layout.inBpp = layout.inMode == 2 ? 1 : layout.inMode == 4 ? 3 : (layout.inMode == 8 || layout.inMode == 16) ? 4 : 0;
  layout.cutBpp = outBpp > layout.workBpp ? outBpp : layout.workBpp;
  layout.lidLevel = MCDWorkingLidLevel(args.background_in);
  layout.workW = layout.isScale ? uint64_t(ceil(double(args.xsize) / layout.f300X)) : args.xsize;
  layout.workH = layout.isScale ? uint64_t(ceil(double(args.ysize) / layout.f300Y)) : args.ysize;
  layout.workResX = layout.isScale ? uint16_t(kWorkingDpi) : args.resolution_X,
  layout.workResY = layout.isScale ? uint16_t(kWorkingDpi) : args.resolution_Y;
  // The test area must keep rows and columns; known before anything is allocated.
  const double rx = layout.workResX <= 100 ? 1.0 : layout.workResX / 100.0,
               ry = layout.workResY <= 100 ? 1.0 : layout.workResY / 100.0;
  const uint64_t sw = uint64_t(int64_t(ceil(double(layout.workW) / rx))),
                 sh = uint64_t(int64_t(ceil(double(layout.workH) / ry)));
  uint64_t cut[4];
  if (layout.workW > 0x7fffffff || layout.workH > 0x7fffffff ||
      MCDTestAreaCuts(sw, sh, args.up_reduce_mm / ry, args.down_reduce_mm / ry, args.left_reduce_mm / rx,
                      args.right_reduce_mm / rx, layout.workResX, layout.workResY, cut) != 0)
    return Refuse("Input variable error!", true);
  layout.isFixSize = (pNi->OutImage.AutoCrop & 0x04) && args.option != 20;
  return std::nullopt;
}

// Arrays of an undrained earlier run are released, never written into unsized.
void McdRun::ReleaseEarlierResults() {
  const int earlier = *args.DocOutNumber;
  MCDFreeImageArray(args.pOutImage, earlier);
  MCDFreeSizeArray(args.pOutWidth);
  MCDFreeSizeArray(args.pOutHeight);
  MCDFreePointArray(args.pInXpoint);
  MCDFreePointArray(args.pInYpoint);
  MCDFreeAngleArray(args.pAngle);
  *args.DocOutNumber = 0;
}

// Where document i of count was cut from: its frame's corners on the page
// (pixel edges) and the turn the cut took (radians), with the size handed out.
// One line, so that a maintainer or a test can lay the frame on the scan.
void McdRun::FrameLog(int i, int count, const MCDCutBox &box, double angle, uint64_t width, uint64_t height) const {
  double c[8];
  MCDCutCorners(box, angle, c);
  MDBG(1, "", "",
       "\n[%s:%d] frame %d of %d on the page: corners %.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f (pixels: top left, top "
       "right, bottom right, bottom left), angle %.3f degrees, handed out %llux%llu pixels\n",
       PM_SOURCE_FILE, __LINE__, i + 1, count, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], angle * 180.0 / M_PI,
       static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
}

// Lines per band at the working resolution, bounded by what is left.
void McdRun::PlanBands() {
  if (!layout.banded) return;
  uint64_t left = args.ysize, scaledLeft = layout.workH;
  for (int k = 0; k < args.BandNum; ++k) {
    bandLines[k] = args.pBand[k].unLines < left ? args.pBand[k].unLines : left;
    left -= bandLines[k];
    uint64_t s = layout.isScale ? uint64_t(ceil(bandLines[k] / layout.f300Y)) : bandLines[k];
    if (layout.isScale && k == args.BandNum - 1) s = scaledLeft;
    if (s > scaledLeft) s = scaledLeft;
    bandScaled[k] = bandLines[k] ? s : 0;
    scaledLeft -= bandScaled[k];
  }
}

int32_t McdRun::ScaleBand(const uint8_t *src, uint64_t lines, uint64_t scaledLines, int dstMode, uint8_t **dst) const {
  PMScalePlane band{}, work{};
  band.width = int32_t(args.xsize);
  band.height = int32_t(lines);
  band.stride = int32_t(args.xsize * layout.inBpp);
  band.mode = args.pNi->InImage.ScanMode;
  work.width = int32_t(layout.workW);
  work.height = int32_t(scaledLines);
  work.stride = int32_t(layout.workW * (dstMode == 2 ? 1 : layout.inBpp > 3 ? 3 : layout.inBpp));
  work.mode = dstMode;
  return PMScaling(src, &band, dst, &work, 8 * layout.inBpp, PM_SCALE_BILINEAR);
}

// A colour page: its gray from one buffer or band by band, scaled to 300 dpi first when large;
// hues read farther from a neutral white lid when asked.
std::optional<int> McdRun::GrayFromColour(bool readHues) {
  const uint64_t grayBytes = layout.workW * layout.workH;
  buffers.gray = Alloc<uint8_t>(grayBytes);
  buffers.ownGray = true;
  if (!buffers.gray) return Fail(2, "Memory allocate fail (gray_image) !");
  // The lid's colour from the page as it came, before any scaling: measured
  // once a page (the hue's second reading keeps it).
  if (!layout.colourRule) {
    MCDColourRows parts[kMaxBands];
    int partCount = 0;
    if (!layout.banded) parts[partCount++] = MCDColourRows{.pixels = args.pInImage, .rows = args.ysize};
    for (int k = 0; layout.banded && k < args.BandNum; ++k)
      if (bandLines[k]) parts[partCount++] = MCDColourRows{.pixels = args.pBand[k].pData, .rows = bandLines[k]};
    layout.colourRule = MCDColourRuleOf(*args.pNi, args.xsize, parts, partCount);
    layout.hueOnWhite = layout.colourRule->hueOnWhite;
  }
  MCDColourRule rule = *layout.colourRule;
  rule.hueOnWhite = rule.hueOnWhite && readHues;
  if (rule.fromLid)
    MDBG(1, "", "", "\n[%s:%d] \nworking gray: each pixel's channel farthest from the lid's colour %d,%d,%d%s\n",
         PM_SOURCE_FILE, __LINE__, rule.lid[0], rule.lid[1], rule.lid[2],
         rule.hueOnWhite ? ", a hue read farther" : "");
  if (!layout.isScale && !layout.banded) {
    MCDRGBToGray(args.pInImage, args.xsize, args.ysize, buffers.gray, args.pNi, nullptr, 0, rule);
  } else if (!layout.isScale) {
    // Band by band with the line counts bounded by the page height.
    uint64_t row = 0;
    for (int k = 0; k < args.BandNum; ++k) {
      if (!bandLines[k]) continue;
      MCDRGBToGray(args.pBand[k].pData, args.xsize, bandLines[k], buffers.gray + row * args.xsize, args.pNi, nullptr, 0,
                   rule);
      row += bandLines[k];
    }
  } else if (!layout.banded) {
    buffers.color300 = Alloc<uint8_t>(grayBytes * 3);
    if (!buffers.color300) return Fail(2, "Memory allocate fail (color_image_300dpi) !");
    const int32_t rc = layout.upscaled ? (MCDScaleUp(UpscaleSource(), 3, WorkingSize(), buffers.color300), 0)
                                       : ScaleBand(args.pInImage, args.ysize, layout.workH, 4, &buffers.color300);
    if (rc != 0) return Fail(rc, nullptr);
    NIDATA rgb = *args.pNi;
    rgb.InImage.ScanMode = 4;  // the scaled copy is 24-bit
    MCDRGBToGray(buffers.color300, layout.workW, layout.workH, buffers.gray, &rgb, nullptr, 0, rule);
    MCDFreeAndClear(&buffers.color300);
  } else {
    uint64_t row = 0;
    NIDATA rgb = *args.pNi;
    rgb.InImage.ScanMode = 4;
    for (int k = 0; k < args.BandNum; ++k) {
      const uint8_t *src = args.pBand[k].pData;
      if (!bandScaled[k]) continue;
      buffers.band[k] = Alloc<uint8_t>(bandScaled[k] * layout.workW * 3);
      if (!buffers.band[k]) {
        char text[64];
        snprintf(text, sizeof text, "Memory allocate fail (pBand_300dpi[%d].pBand) !", k);
        return Fail(2, text);
      }
      const int32_t rc = ScaleBand(src, bandLines[k], bandScaled[k], 4, &buffers.band[k]);
      if (rc != 0) return Fail(rc, nullptr);
      MCDRGBToGray(buffers.band[k], layout.workW, bandScaled[k], buffers.gray + row * layout.workW, &rgb, nullptr, 0,
                   rule);
      row += bandScaled[k];
      MCDFreeAndClear(&buffers.band[k]);
    }
    MDBG_IMG(0, buffers.gray, int(layout.workW), int(layout.workH), int(layout.workW), 2, 300, 300,
             "MCD_color_image_300dpi_Scale.tif");
  }
  return std::nullopt;
}

// A gray page that is scaled or banded: its working copy.
std::optional<int> McdRun::GrayFromGray() {
  buffers.gray = Alloc<uint8_t>(layout.workW * layout.workH);
  buffers.ownGray = true;
  if (!buffers.gray) return Fail(2, "Memory allocate fail (gray_image) !");
  if (layout.upscaled) {
    MCDScaleUp(UpscaleSource(), 1, WorkingSize(), buffers.gray);
    return std::nullopt;
  }
  if (layout.isScale && !layout.banded) {
    if (MCDScaleImage_300dpi(MCDGrayPage{args.pInImage, args.xsize, args.ysize},
                             MCDScaledSize{layout.workW, layout.workH, layout.f300X, layout.f300Y}, &buffers.gray,
                             &memory) != 0)
      return Fail(2, "Memory allocate fail (gray_image) !");
    return std::nullopt;
  }
  uint64_t row = 0;
  for (int k = 0; k < args.BandNum; ++k) {
    if (!bandScaled[k]) continue;
    if (layout.isScale) {
      const int32_t rc = ScaleBand(args.pBand[k].pData, bandLines[k], bandScaled[k], 2, &buffers.band[k]);
      if (rc != 0) return Fail(rc, nullptr);
      memcpy(buffers.gray + row * layout.workW, buffers.band[k], bandScaled[k] * layout.workW);
      MCDFreeAndClear(&buffers.band[k]);
    } else {
      memcpy(buffers.gray + row * layout.workW, args.pBand[k].pData, bandScaled[k] * layout.workW);
    }
    row += bandScaled[k];
  }
  MDBG_IMG(0, buffers.gray, int(layout.workW), int(layout.workH), int(layout.workW), 2, layout.workResX,
           layout.workResY, layout.isScale ? "MCD_gray_image_300dpi_Scale.tif" : "MCD_gray_image_MB.tif");
  return std::nullopt;
}

// The page's lid model, once a page: a colour page judged against its lid
// has it from its rule (measured on the page as it came); a gray page, or a
// colour page on the dark bed, from the working gray's edge band.
void McdRun::MeasureLid() {
  if (layout.colourRule && layout.colourRule->fromLid) {
    lid = MCDColourLidModel(*layout.colourRule, int(args.background_in));
  } else {
    lid = MCDGrayLidModel(buffers.gray, layout.workW, layout.workH, layout.workResX, layout.workResY,
                          int(args.background_in));
  }
  MDBG(1, "", "", "\n[%s:%d] \nthe lid: level %d on the working page (%s, shown at %d; colour %d,%d,%d)\n",
       PM_SOURCE_FILE, __LINE__, lid.level,
       lid.source == MCDLidSource::EdgeBand     ? "the glass's edge band"
       : lid.source == MCDLidSource::PageColour ? "the page's colours"
                                                : "the report",
       lid.shownLevel, lid.rgb[0], lid.rgb[1], lid.rgb[2]);
}

// A gray page on a shifted lid (a pale or dark gray one): every level moved
// by the step that lays the lid (as the model shows it) at its working level.
std::optional<int> McdRun::ShiftedLidToGray() {
  const uint64_t bytes = layout.workW * layout.workH;
  if (!buffers.ownGray) {
    uint8_t *copy = Alloc<uint8_t>(bytes);
    if (!copy) return Fail(2, "Memory allocate fail (gray_image) !");
    memcpy(copy, buffers.gray, bytes);
    buffers.gray = copy;
    buffers.ownGray = true;
  }
  const int step = layout.lidLevel - lid.shownLevel;
  for (uint64_t i = 0; i < bytes; ++i) buffers.gray[i] = uint8_t(std::clamp(int(buffers.gray[i]) + step, 0, 255));
  lid = MCDMovedLidModel(lid, layout.lidLevel);
  MDBG(1, "", "", "\n[%s:%d] \nworking gray: the lid (level %d) moved to %d\n", PM_SOURCE_FILE, __LINE__,
       layout.lidLevel - step, layout.lidLevel);
  return std::nullopt;
}

// Working gray image.
std::optional<int> McdRun::MakeWorkingGray() {
  if (layout.workBpp == 3) {
    if (const auto code = GrayFromColour(false)) return code;
  } else if (layout.isScale || layout.banded) {
    if (const auto code = GrayFromGray()) return code;
  } else {
    buffers.gray = args.pInImage;  // the caller's page, never released here
  }
  MeasureLid();
  if (layout.workBpp == 1 && MCDIsShiftedLid(args.background_in))
    if (const auto code = ShiftedLidToGray()) return code;
  MDBG(1, "", "", "\n[%s:%d] \ngray_width =  %d\ngray_height =  %d\n", PM_SOURCE_FILE, __LINE__, int(args.xsize),
       int(args.ysize));
  MDBG_IMG(0, buffers.gray, int(layout.workW), int(layout.workH), int(layout.workW), 2, layout.workResX,
           layout.workResY, layout.isScale ? "MCD_gray_image_300dpi.tif" : "MCD_gray_image.tif");
  return std::nullopt;
}

// The caller's page as the scale-up reads it: a 32-bit pixel's colours from
// its second byte on in ARGB order.
MCDUpscaleSource McdRun::UpscaleSource() const {
  return MCDUpscaleSource{.pixels = args.pInImage,
                          .width = args.xsize,
                          .height = args.ysize,
                          .bytesPerPixel = layout.inBpp,
                          .firstChannel = layout.inMode == NI_MODE_ARGB ? 1 : 0};
}

MCDScaledSize McdRun::WorkingSize() const {
  return MCDScaledSize{.width = layout.workW, .height = layout.workH, .ratioX = layout.f300X, .ratioY = layout.f300Y};
}

// The caller's outward crop adjustments (page pixels) on the working page: a
// page scaled up or down is adjusted by as much of the page as asked, once
// its boxes come back to page pixels. Sides moved in wait for TrimAsAsked.
MCDCropAdjust McdRun::WorkingAdjust() const {
  const MCDCropAdjust out = OutwardAdjust(args);
  if (!layout.isScale) return out;
  const auto across = [&](int px) { return int(std::lround(px / layout.f300X)); };
  const auto down = [&](int px) { return int(std::lround(px / layout.f300Y)); };
  return MCDCropAdjust{
      .top = down(out.top), .bottom = down(out.bottom), .left = across(out.left), .right = across(out.right)};
}

// Whole-page exit: the page itself is the only result.
int McdRun::WholePage(const char *text, bool mirror) {
  NIDATA *pNi = args.pNi;
  *args.DocOutNumber = 1;
  if (!*args.pOutImage && !(*args.pOutImage = Alloc<uint8_t *>(1)))
    return Fail(2, "Memory allocate fail (pOutImage) !");
  if (!*args.pOutWidth && !(*args.pOutWidth = Alloc<uint64_t>(1))) return Fail(2, "Memory allocate fail (pOutWidth) !");
  if (!*args.pOutHeight && !(*args.pOutHeight = Alloc<uint64_t>(1)))
    return Fail(2, "Memory allocate fail (pOutHeight) !");
  (*args.pOutImage)[0] = nullptr;
  (*args.pOutWidth)[0] = args.xsize;
  (*args.pOutHeight)[0] = args.ysize;
  if (args.option != 20)
    FrameLog(0, 1, MCDCutBox{0, 0, long(args.xsize), long(args.ysize)}, 0.0, args.xsize, args.ysize);
  if (args.option == 20) {
    if (!*args.pInXpoint && !(*args.pInXpoint = Alloc<int64_t>(1)))
      return Fail(2, "Memory allocate fail (pInXpoint) !");
    if (!*args.pInYpoint && !(*args.pInYpoint = Alloc<int64_t>(1)))
      return Fail(2, "Memory allocate fail (pInYpoint) !");
    if (!*args.pAngle && !(*args.pAngle = Alloc<float>(1))) return Fail(2, nullptr);
  } else {
    const uint64_t bytes = args.xsize * args.ysize * uint64_t(layout.cutBpp);
    uint8_t *copy = Alloc<uint8_t>(bytes);
    if (!copy) return Fail(2, "Memory allocate fail (*(*pOutImage)) !");
    memcpy(copy, args.pInImage, bytes);
    (*args.pOutImage)[0] = copy;
    MDBG_IMG(0, copy, int(args.xsize), int(args.ysize), int(args.xsize * layout.cutBpp), layout.cutBpp == 1 ? 2 : 4,
             args.resolution_X, args.resolution_Y, "MCD_out_0.tif");
  }
  if (mirror) out.Mirror();
  Message(text);
  if (layout.isFixSize &&
      MCDFixSize(args.pOutImage, args.pOutWidth, args.pOutHeight, 1, layout.cutBpp, pNi, nullptr) != 0)
    return Fail(2, nullptr);
  if (layout.isFixSize) out.Mirror();
  if (args.option != 20) {
    MCDFreePointArray(args.pInXpoint);
    MCDFreePointArray(args.pInYpoint);
  }
  Leave(true);
  return 0;
}

void McdRun::DocLog(int i, uint64_t width, uint64_t height) const {
  char name[32];
  snprintf(name, sizeof name, "out%d.raw", i + 1);
  MDBG(1, "", "", "\n[%s:%d] \n%s width: %d \n%s height: %d \n", PM_SOURCE_FILE, __LINE__, name, int(width), name,
       int(height));
  char dump[48];
  snprintf(dump, sizeof dump, "MCD_out_%d.tif", i);
  if (layout.workBpp == layout.cutBpp)
    MDBG_IMG(0, (*args.pOutImage)[i], int(width), int(height), int(width * 8 * layout.workBpp / 8), layout.workBpp + 1,
             args.resolution_X, args.resolution_Y, dump);
}

int McdRun::SuccessExit() {
  MDBG(1, "", "", "\n[%s:%d] \nmax_memory_size: %d bytes\n", PM_SOURCE_FILE, __LINE__, int(max_memory));
  if (layout.isFixSize) {
    if (MCDFixSize(args.pOutImage, args.pOutWidth, args.pOutHeight, *args.DocOutNumber, layout.cutBpp, args.pNi,
                   nullptr) != 0)
      return Fail(2, nullptr);
    out.Mirror();
  }
  Message("Success!");
  Leave(true);
  return 0;
}

// Background fill of a result by the output layout (pixels of cutBpp bytes).
void McdRun::FillBackground(uint8_t *image, uint64_t pixels) const {
  const int outMode = layout.outMode;
  if (layout.workBpp == 1) {
    memset(image, args.back_gray_out, pixels * uint64_t(layout.cutBpp));
  } else if (args.back_R == args.back_G && args.back_G == args.back_B) {
    if (outMode == 4 || outMode == 8 || outMode == 16) memset(image, args.back_R, pixels * uint64_t(layout.cutBpp));
  } else if (outMode == 4 || outMode == 8 || outMode == 16) {
    uint8_t px[4] = {args.back_R, args.back_G, args.back_B, 0};
    if (outMode == 16) px[0] = 0, px[1] = args.back_R, px[2] = args.back_G, px[3] = args.back_B;
    for (uint64_t k = 0; k < pixels; ++k) memcpy(image + k * uint64_t(layout.cutBpp), px, size_t(layout.cutBpp));
  }
}

bool McdRun::OneEntryArrays() const {
  if (!*args.pOutImage && !(*args.pOutImage = Alloc<uint8_t *>(1))) return false;
  if (!*args.pOutWidth && !(*args.pOutWidth = Alloc<uint64_t>(1))) return false;
  if (!*args.pOutHeight && !(*args.pOutHeight = Alloc<uint64_t>(1))) return false;
  (*args.pOutImage)[0] = nullptr;
  return true;
}

// Orientation of an image by the installed detector; none installed, or a
// failed detection, leaves 0 (no turn).
int64_t McdRun::Orientation(const uint8_t *image, uint64_t width, uint64_t height, long angleType, long aoMode) const {
  long v = 0;
  const AODetectAngleFunc f = AOInstalledDetector().load();
  if (!f || width > 0x7fffffff || height > 0x7fffffff) {
    MDBG(1, "", "", "\n => Warning! Not found DetectAngle(). Not support AutoOrientation.\n");
    return 0;
  }
  const long bpp = long(layout.cutBpp) * 8, bpl = long(width) * layout.cutBpp;
  MDBG(1, "", "",
       "\n => start Detect Angle\n  bitsPerPixel=%d\n  iWidth=%d  iHeight=%d\n  BytesPerLine=%d\n  XRes=%d\n", int(bpp),
       int(width), int(height), int(bpl), int(args.resolution_X));
  const auto &ao = args.pNi->OutImage.AO;
  const AODetectRequest req{.pixels = image,
                            .bitsPerPixel = bpp,
                            .width = long(width),
                            .height = long(height),
                            .bytesPerLine = bpl,
                            .xResolution = long(args.resolution_X),
                            .angleType = angleType,
                            .aoMode = aoMode,
                            .areaLeft = ao.AreaLeft,
                            .areaTop = ao.AreaTop,
                            .areaRight = ao.AreaRight,
                            .areaBottom = ao.AreaBottom};
  f(&req, &v, nullptr, nullptr);
  MDBG(1, "", "", "\n => stop Detect Angle(success)  Ouput Angle=%f\n", double(v) * 0.0078125);
  return int64_t(v);
}

// Option 1: every document in place on a page of the new background.
int McdRun::DocumentsInPlace() {
  if (!OneEntryArrays()) return Fail(2, "Memory allocate fail");
  (*args.pOutWidth)[0] = args.xsize;
  (*args.pOutHeight)[0] = args.ysize;
  if (!((*args.pOutImage)[0] = Alloc<uint8_t>(args.xsize * args.ysize * uint64_t(layout.cutBpp))))
    return Fail(2, "Memory allocate fail");
  FillBackground((*args.pOutImage)[0], args.xsize * args.ysize);
  const MCDSourcePage page{args.pInImage, args.xsize, args.ysize, layout.cutBpp};
  for (int i = 0; i < handedOut; ++i)
    MCDChangeBackground(page, MCDCutBox{detection.str_x[i], detection.str_y[i], detection.end_x[i], detection.end_y[i]},
                        detection.theta[i], (*args.pOutImage)[0]);
  *args.DocOutNumber = 1;
  DocLog(0, args.xsize, args.ysize);
  out.Mirror();
  return SuccessExit();
}

// One document of options 3, 6, 10, 14 and 18: the whole page straightened
// in its enlarged box, then turned. A straight page is copied at full size.
int McdRun::SingleDocumentPage() {
  NIDATA *pNi = args.pNi;
  MCDTurnKind turn = args.option == 10   ? MCDTurnKind::Anticlockwise
                     : args.option == 14 ? MCDTurnKind::Clockwise
                     : args.option == 18 ? MCDTurnKind::Half
                                         : MCDTurnKind::Copy;
  const double theta = detection.theta[0];
  if (theta == 0.0 && args.option == 3) {
    if (!OneEntryArrays()) return Fail(2, "Memory allocate fail");
    (*args.pOutWidth)[0] = args.xsize;
    (*args.pOutHeight)[0] = args.ysize;
    if (!((*args.pOutImage)[0] = Alloc<uint8_t>(args.xsize * args.ysize * uint64_t(layout.cutBpp))))
      return Fail(2, "Memory allocate fail");
    memcpy((*args.pOutImage)[0], args.pInImage, args.xsize * args.ysize * uint64_t(layout.cutBpp));
    if (layout.isFixSize) {
      if (MCDFixSize(args.pOutImage, args.pOutWidth, args.pOutHeight, 1, layout.cutBpp, pNi, nullptr) != 0)
        return Fail(2, nullptr);
      out.Mirror();
    }
    Message("Success (Single doc. deskew only & angle=0) ! ");
    Leave(true);
    MCDFreePointArray(args.pInXpoint);
    MCDFreePointArray(args.pInYpoint);
    return 0;
  }
  uint64_t pw = args.xsize, ph = args.ysize;
  long xOffset = 0, yOffset = 0;
  if (theta != 0.0 && MCDDeskewedPageBox(args.xsize, args.ysize, theta, &pw, &ph, &xOffset, &yOffset) != 0)
    return Fail(3, "Input variable error!");
  if (!OneEntryArrays()) return Fail(2, "Memory allocate fail");
  const uint64_t bytes = pw * ph * uint64_t(layout.cutBpp);
  if (!((*args.pOutImage)[0] = Alloc<uint8_t>(bytes ? bytes : 1))) return Fail(2, "Memory allocate fail");
  (*args.pOutWidth)[0] = pw;
  (*args.pOutHeight)[0] = ph;
  if (theta != 0.0) {
    FillBackground((*args.pOutImage)[0], pw * ph);
    const MCDSourcePage page{args.pInImage, args.xsize, args.ysize, layout.cutBpp};
    MCDDeskewOnly(page, MCDCutBox{0, 0, long(pw), long(ph)}, theta, xOffset, yOffset, (*args.pOutImage)[0], pNi);
  } else {
    memcpy((*args.pOutImage)[0], args.pInImage, bytes);
  }
  DocLog(0, pw, ph);
  if (args.option == 6)
    turn = MCDTurnOfOrientation(Orientation((*args.pOutImage)[0], pw, ph, 0, pNi->OutImage.AO.AOMode));
  if (turn != MCDTurnKind::Copy) {
    uint8_t *turnedImage = Alloc<uint8_t>(bytes ? bytes : 1);
    if (!turnedImage) return Fail(2, "Memory allocate fail");
    MCDTurn((*args.pOutImage)[0], pw, ph, layout.cutBpp, turn, turnedImage);
    MCDFreeAndClear(&(*args.pOutImage)[0]);
    (*args.pOutImage)[0] = turnedImage;
    if (turn != MCDTurnKind::Half) std::swap((*args.pOutWidth)[0], (*args.pOutHeight)[0]);
  }
  out.Mirror();
  return SuccessExit();
}

// One-document bodies of 7, 11, 15 and 19: the page turned.
int McdRun::TurnWholePage(const Turned &turned) {
  const MCDTurnKind turn =
      args.option == 7
          ? MCDTurnOfOrientation(Orientation(args.pInImage, args.xsize, args.ysize, 0, args.pNi->OutImage.AO.AOMode))
          : turned.turn;
  const bool swap = turn == MCDTurnKind::Anticlockwise || turn == MCDTurnKind::Clockwise;
  if (!*args.pOutImage && !(*args.pOutImage = Alloc<uint8_t *>(1))) return Fail(2, "Memory allocate fail");
  if (!*args.pOutWidth && !(*args.pOutWidth = Alloc<uint64_t>(1))) return Fail(2, "Memory allocate fail");
  if (!*args.pOutHeight && !(*args.pOutHeight = Alloc<uint64_t>(1))) return Fail(2, "Memory allocate fail");
  (*args.pOutImage)[0] = Alloc<uint8_t>(args.xsize * args.ysize * uint64_t(layout.cutBpp));
  if (!(*args.pOutImage)[0]) return Fail(2, "Memory allocate fail");
  MCDTurn(args.pInImage, args.xsize, args.ysize, layout.cutBpp, turn, (*args.pOutImage)[0]);
  (*args.pOutWidth)[0] = swap ? args.ysize : args.xsize;
  (*args.pOutHeight)[0] = swap ? args.xsize : args.ysize;
  FrameLog(0, 1, MCDCutBox{0, 0, long(args.xsize), long(args.ysize)}, 0.0, (*args.pOutWidth)[0], (*args.pOutHeight)[0]);
  DocLog(0, (*args.pOutWidth)[0], (*args.pOutHeight)[0]);
  out.Mirror();
  return SuccessExit();
}

// Document i cut out (by box or along its rotated rectangle) and turned.
std::optional<int> McdRun::TurnedCutOut(const Turned &turned, int i) {
  NIDATA *pNi = args.pNi;
  const bool crop = turned.crop;
  const MCDSourcePage page{args.pInImage, args.xsize, args.ysize, layout.cutBpp};
  (*args.pOutImage)[i] = nullptr;
  MCDTurnKind turn = turned.turn;
  if (turned.orient == 4) {
    // Orientation on the document's axis-parallel crop, before the deskew.
    const int64_t longSide = int64_t(kIdCardLongInches * args.resolution_X);
    const int64_t shortSide = int64_t(kIdCardShortInches * args.resolution_X);
    const int64_t x0 = std::max(detection.min_x[i], 0), y0 = std::max(detection.min_y[i], 0);
    const int64_t x1 = std::min<int64_t>(detection.max_x[i], int64_t(args.xsize) - 1) + 1;
    const int64_t y1 = std::min<int64_t>(detection.max_y[i], int64_t(args.ysize) - 1) + 1;
    int64_t orientation = 0;
    if (x1 > x0 && y1 > y0) {
      const uint64_t cw = uint64_t(x1 - x0), ch = uint64_t(y1 - y0);
      uint8_t *cropImage = Alloc<uint8_t>(cw * ch * uint64_t(layout.cutBpp));
      if (!cropImage) return Fail(2, "Memory allocate fail");
      MCDCropOnly(page, MCDCutBox{long(x0), long(y0), long(x1), long(y1)}, cropImage);
      const int64_t w = std::llabs(int64_t(detection.end_x[i]) - detection.str_x[i]),
                    h = std::llabs(int64_t(detection.end_y[i]) - detection.str_y[i]);
      const bool idCard = (w < longSide && h < shortSide) || (w < shortSide && h < longSide);
      orientation = Orientation(cropImage, cw, ch, 1, idCard ? 6 : pNi->OutImage.AO.AOMode);
      MCDFreeAndClear(&cropImage);
    }
    turn = MCDTurnOfDegrees(orientation, detection.theta[i], nullptr);
  }
  if (crop) {
    // The copy has no clipping of its own: keep the box on the page.
    detection.min_x[i] = std::max(detection.min_x[i], 0), detection.min_y[i] = std::max(detection.min_y[i], 0);
    detection.max_x[i] = int(std::min<int64_t>(detection.max_x[i], int64_t(args.xsize) - 1));
    detection.max_y[i] = int(std::min<int64_t>(detection.max_y[i], int64_t(args.ysize) - 1));
  }
  const int64_t dw =
      crop ? int64_t(detection.max_x[i]) + 1 - detection.min_x[i] : int64_t(detection.end_x[i]) - detection.str_x[i];
  const int64_t dh =
      crop ? int64_t(detection.max_y[i]) + 1 - detection.min_y[i] : int64_t(detection.end_y[i]) - detection.str_y[i];
  uint64_t &width = (*args.pOutWidth)[i], &height = (*args.pOutHeight)[i];
  width = uint64_t(dw > 0 ? dw : 0);
  height = uint64_t(dh > 0 ? dh : 0);
  const uint64_t bytes = width * height * uint64_t(layout.cutBpp);
  (*args.pOutImage)[i] = Alloc<uint8_t>(bytes ? bytes : 1);
  if (!(*args.pOutImage)[i]) return Fail(2, "Memory allocate fail (*(*pOutImage+i)) !");
  const MCDCutBox box = crop
                            ? MCDCutBox{detection.min_x[i], detection.min_y[i], long(detection.max_x[i]) + 1,
                                        long(detection.max_y[i]) + 1}
                            : MCDCutBox{detection.str_x[i], detection.str_y[i], detection.end_x[i], detection.end_y[i]};
  const double frameAngle = crop ? 0.0 : detection.theta[i];
  if (crop) {
    MCDCropOnly(page, box, (*args.pOutImage)[i]);
  } else {
    const MCDFill fill{args.back_R, args.back_G, args.back_B, args.back_gray_out};
    const int rc = MCDDeskew(page, box, frameAngle, fill, (*args.pOutImage)[i], pNi);
    if (rc != 0) return Fail(rc, nullptr);
  }
  DocLog(i, width, height);
  if (turned.orient == 1)
    turn = MCDTurnOfOrientation(Orientation((*args.pOutImage)[i], width, height, 0, pNi->OutImage.AO.AOMode));
  if (turn != MCDTurnKind::Copy) {
    uint8_t *turnedImage = Alloc<uint8_t>(bytes ? bytes : 1);
    if (!turnedImage) return Fail(2, "Memory allocate fail");
    MCDTurn((*args.pOutImage)[i], width, height, layout.cutBpp, turn, turnedImage);
    MCDFreeAndClear(&(*args.pOutImage)[i]);
    (*args.pOutImage)[i] = turnedImage;
    if (turn != MCDTurnKind::Half) std::swap(width, height);
  }
  FrameLog(i, handedOut, box, frameAngle, width, height);
  return std::nullopt;
}

int McdRun::TurnedCutOuts(const Turned &turned) {
  const bool crop = turned.crop;
  if (!*args.pOutImage && !(*args.pOutImage = Alloc<uint8_t *>(uint64_t(handedOut))))
    return Fail(2, crop ? "Memory allocate fail (pOutImage) !" : "Memory allocate fail (*pOutImage) !");
  if (!*args.pOutWidth && !(*args.pOutWidth = Alloc<uint64_t>(uint64_t(handedOut))))
    return Fail(2, "Memory allocate fail (pOutWidth) !");
  if (!*args.pOutHeight && !(*args.pOutHeight = Alloc<uint64_t>(uint64_t(handedOut))))
    return Fail(2, "Memory allocate fail (pOutHeight) !");
  for (int i = 0; i < handedOut; ++i)
    if (const auto code = TurnedCutOut(turned, i)) return *code;
  out.Mirror();
  return SuccessExit();
}

// Option 20: sizes, first corners and angles only.
int McdRun::SizesAndCorners() {
  MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] option=20 in\n", PM_SOURCE_FILE, __LINE__);
  if (!*args.pOutWidth && !(*args.pOutWidth = Alloc<uint64_t>(uint64_t(handedOut))))
    return Fail(2, "Memory allocate fail (pOutWidth) !");
  if (!*args.pOutHeight && !(*args.pOutHeight = Alloc<uint64_t>(uint64_t(handedOut))))
    return Fail(2, "Memory allocate fail (pOutHeight) !");
  if (!*args.pInXpoint && !(*args.pInXpoint = Alloc<int64_t>(uint64_t(handedOut))))
    return Fail(2, "Memory allocate fail (pInXpoint) !");
  if (!*args.pInYpoint && !(*args.pInYpoint = Alloc<int64_t>(uint64_t(handedOut))))
    return Fail(2, "Memory allocate fail (pInYpoint) !");
  MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] Allocate memory end!\n", PM_SOURCE_FILE, __LINE__);
  MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] (*DocOutNumber)=%d\n", PM_SOURCE_FILE, __LINE__, handedOut);
  for (int i = 0; i < handedOut; ++i) {
    (*args.pOutWidth)[i] = uint64_t(int64_t(int32_t(uint32_t(detection.end_x[i]) - uint32_t(detection.str_x[i]))));
    (*args.pOutHeight)[i] = uint64_t(int64_t(int32_t(uint32_t(detection.end_y[i]) - uint32_t(detection.str_y[i]))));
    (*args.pInXpoint)[i] = int64_t(detection.point_x[4 * i]);
    (*args.pInYpoint)[i] = int64_t(detection.point_y[4 * i]);
    MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] *(*pOutWidth+%d)=%d\n", PM_SOURCE_FILE, __LINE__, i,
         int((*args.pOutWidth)[i]));
    MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] *(*pOutHeight+%d)=%d\n", PM_SOURCE_FILE, __LINE__, i,
         int((*args.pOutHeight)[i]));
    MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] *(*pInXpoint+%d)=%d\n", PM_SOURCE_FILE, __LINE__, i,
         int((*args.pInXpoint)[i]));
    MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] *(*pInYpoint+%d)=%d\n", PM_SOURCE_FILE, __LINE__, i,
         int((*args.pInYpoint)[i]));
  }
  MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] Free memory end!\n", PM_SOURCE_FILE, __LINE__);
  // The library log, never standard output: front-ends write images there.
  MDBG(PM_DBG_ALWAYS, "", "", "\n%s\n", "MultiCropDeskew inter out");
  MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] print!\n", PM_SOURCE_FILE, __LINE__);
  return SuccessExit();
}

// On a white lid a pale document is found by its dark parts only (a face
// photo, a code strip), the rest of it lies within the marking's contrast of
// the lid. Where the glass outside the frames is not lid, the documents are
// measured again against the lid's own noise, which grows such a frame to its
// document; the measure that leaves less outside is kept, and what it still
// leaves goes to the glass rule (HandOutLooseMarks).
std::optional<int> McdRun::KeepGlassCovered(const MCDDetectRequest &req) {
  const MCDGlassAround first = MCDCheckGlassAroundDocuments(req, glass, whiteLidCells, detection);
  if (first.left.cells == 0) {
    MDBG(1, "", "", "\n[%s:%d] \nglass outside the frames: lid only (level %d, noise %d)\n", PM_SOURCE_FILE, __LINE__,
         first.lid.level, first.lid.tolerance);
    return std::nullopt;
  }
  MDBG(1, "", "",
       "\n[%s:%d] \nglass outside the frames: %llu cells off the lid (level %d, noise %d) within %llu,%llu-%llu,%llu; "
       "documents measured again against the lid's noise\n",
       PM_SOURCE_FILE, __LINE__, static_cast<unsigned long long>(first.left.cells), first.lid.level,
       first.lid.tolerance, static_cast<unsigned long long>(first.left.x0), static_cast<unsigned long long>(first.left.y0),
       static_cast<unsigned long long>(first.left.x1), static_cast<unsigned long long>(first.left.y1));
  MCDDetectRequest fine = req;
  fine.mode.lightBedContrast = first.lid.tolerance, fine.mode.lightBedLid = first.lid.level;
  MCDDetection again;
  const MCDDetectStatus status = MCDDetectDocuments(fine, &again);
  if (status == MCDDetectStatus::NoMemory || again.boundaryResult == 2) return Fail(2, again.message);
  if (status != MCDDetectStatus::Traced || again.boundaryResult != 0 || again.found <= 0) return std::nullopt;
  const MCDGlassAround second = MCDCheckGlassAroundDocuments(fine, glass, whiteLidCells, again);
  MDBG(1, "", "", "\n[%s:%d] \nmeasured again: %d documents, %llu cells off the lid outside their frames%s\n",
       PM_SOURCE_FILE, __LINE__, again.found, static_cast<unsigned long long>(second.left.cells),
       second.left.cells < first.left.cells ? "; these frames kept" : "; the first frames kept");
  if (second.left.cells < first.left.cells) detection.Swap(again);
  return std::nullopt;
}

// A colour page on a neutral white lid whose documents the lid's level found
// none of (pastel papers alone: their channels lie within the marking's
// contrast of the lid) is worked again with each hue read farther from the
// lid. Only then: a picture's light sky fading into a border as white as the
// lid keeps its light part, by which the hidden border is known.
std::optional<int> McdRun::FindByHue(MCDDetectRequest *req) {
  if (!layout.hueOnWhite) return std::nullopt;
  buffers.ReleaseImages();
  if (const auto code = GrayFromColour(true)) return code;
  layout.hueOnWhite = false;
  req->work.gray = buffers.gray;
  MCDDetection again;
  const MCDDetectStatus status = MCDDetectDocuments(*req, &again);
  if (status == MCDDetectStatus::NoMemory || again.boundaryResult == 2) return Fail(2, again.message);
  if (status != MCDDetectStatus::Traced || again.boundaryResult != 0 || again.found <= 0) return std::nullopt;
  MDBG(1, "", "", "\n[%s:%d] \n%d document(s) found by their hue against the lid\n", PM_SOURCE_FILE, __LINE__,
       again.found);
  detection.Swap(again);
  return std::nullopt;
}

// What lies on the glass outside the frames, on every lid: each mark goes to
// the frame it belongs to, to a frame of its own, or stays as dust.
std::optional<int> McdRun::HandOutLooseMarks(const MCDDetectRequest &req, bool whiteLid, bool oneFrame) {
  if (detection.boundaryResult == 1 || detection.found <= 0) return FrameMarksOnEmptyGlass(req, whiteLid, oneFrame);
  const MCDGlassGrowth g = whiteLid ? MCDHandOutOnTheLid(req, glass, whiteLidCells, &detection, args.xsize, args.ysize)
                                    : MCDGrowFramesOverGlass(req, glass, &detection, args.xsize, args.ysize);
  return AfterHandOut(g, whiteLid ? "lid" : "bed");
}

// The log of a hand-out, and its end where it has no frames to give.
std::optional<int> McdRun::AfterHandOut(const MCDGlassGrowth &g, const char *lid) {
  if (g.specks)
    MDBG(1, "", "", "\n[%s:%d] \n%d speck(s) on the %s outside the frames, under %.0f mm and alone: dust, left out\n",
         PM_SOURCE_FILE, __LINE__, g.specks, lid, kMCDSpeckMm);
  switch (g.verdict) {
    case MCDGlassGrowth::Holds:
      MDBG(1, "", "", "\n[%s:%d] \nglass outside the frames: %s only (level %d, noise %d)\n", PM_SOURCE_FILE,
           __LINE__, lid, g.lid.level, g.lid.tolerance);
      return std::nullopt;
    case MCDGlassGrowth::Grown:
      MDBG(1, "", "",
           "\n[%s:%d] \nglass outside the frames: %llu cells off the %s (level %d, noise %d) handed to frames; %d "
           "frame(s) grown, %d group(s) of marks held by the frame reaching them, %d frame(s) of their own, %d frame(s) "
           "whose paper edge is not seen, %d whose content fades\n",
           PM_SOURCE_FILE, __LINE__, static_cast<unsigned long long>(g.cells), lid, g.lid.level, g.lid.tolerance,
           g.grownFrames, g.heldGroups, g.addedFrames, g.hiddenFrames, g.fadingFrames);
      return std::nullopt;
    case MCDGlassGrowth::NoMemory:
      return Fail(2, "Memory allocate fail (a frame for marks on the glass) !");
    case MCDGlassGrowth::WholeGlass:
      break;
  }
  MDBG(1, "", "", "\n[%s:%d] \nglass outside the frames: more groups of marks than frames a page can carry: whole glass\n",
       PM_SOURCE_FILE, __LINE__);
  return WholePage("Return original image(part of what lies on the glass is outside every frame)!", true);
}

// The caller's page against the working page the glass checks read.
MCDPageScale McdRun::PageScale() const {
  return MCDPageScaleOf(MCDPagePerGlass(layout.isScale, layout.f300X), MCDPagePerGlass(layout.isScale, layout.f300Y));
}

// A side placed a fraction of a millimetre inside its document, closer than
// the glass checks above can see, moves out to the document's edge.
void McdRun::ReachDocumentEdges() {
  const MCDEdgeReachPage page{.scale = PageScale(), .pageW = args.xsize, .pageH = args.ysize};
  const MCDEdgeReach reach = MCDReachDocumentEdges(glass, page, &detection);
  if (reach.sides)
    MDBG(1, "", "", "\n[%s:%d] \n%d frame side(s) moved out to their documents' edges, the farthest %.2f mm\n",
         PM_SOURCE_FILE, __LINE__, reach.sides, reach.farthestMm);
}

// A glass on which the detection found no document: its groups of marks get
// frames of their own (one frame for them all in the single crop), as the
// glass rule gives marks no frame reaches. A glass of lid and dust alone
// goes out whole.
std::optional<int> McdRun::FrameMarksOnEmptyGlass(const MCDDetectRequest &req, bool whiteLid, bool oneFrame) {
  MCDDetection marks;
  marks.markLevel = detection.markLevel;
  const MCDGlassGrowth g = MCDFrameMarksOnEmptyGlass(req, glass, whiteLid ? &whiteLidCells : nullptr, oneFrame, &marks,
                                                     args.xsize, args.ysize);
  if (g.verdict == MCDGlassGrowth::NoMemory) return Fail(2, "Memory allocate fail (a frame for marks on the glass) !");
  if (g.verdict == MCDGlassGrowth::WholeGlass || g.addedFrames == 0) {
    MDBG(1, "", "",
         "\n[%s:%d] \nno document found and the glass shows %s (level %d, noise %d, %d speck(s)): whole glass\n",
         PM_SOURCE_FILE, __LINE__, g.addedFrames ? "more groups of marks than frames" : "only the lid", g.lid.level,
         g.lid.tolerance, g.specks);
    return WholePage("Didn't find out any document !", true);
  }
  MDBG(1, "", "", "\n[%s:%d] \nno document found; %d group(s) of marks off the %s (level %d, noise %d) framed\n",
       PM_SOURCE_FILE, __LINE__, g.addedFrames, whiteLid ? "lid" : "bed", g.lid.level, g.lid.tolerance);
  detection.Swap(marks);
  return std::nullopt;
}

// The one frame of a flatbed single crop checked against the glass: grown to
// hold all that is not lid, or true when only the glass holds it.
bool McdRun::SingleFrameLeavesGlass() {
  // Every hand-out keeps what the frame holds: the cut-outs, the page
  // filled around the documents (option 1) and the sizes and corners (20).
  if (!IsSingleCrop(args.IsAutoCrop) || !layout.isFlatbed) return false;
  const MCDSingleFrameRequest req{.glass = glass,
                                  .scale = PageScale(),
                                  .pageW = args.xsize,
                                  .pageH = args.ysize,
                                  .reportedLid = layout.lidLevel,
                                  .whiteLidCells = whiteLidCells,
                                  .lightBedMark = MCDIsLightBed(layout.lidLevel) ? detection.markLevel : 0,
                                  .outward = WorkingAdjust(),
                                  .groupGapMm = args.between_two_doc_dist_mm};
  return MCDGuardSingleFrame(req, &detection) == MCDSingleFrameVerdict::WholeGlass;
}

// The sides the caller asked to move in, once the glass checks have placed
// the frames: the strip they take off is the caller's choice.
void McdRun::TrimAsAsked() {
  const MCDFrameTrim trim = CallerTrim(args);
  if (!trim.top && !trim.bottom && !trim.left && !trim.right) return;
  const double leastW = args.resolution_X * MCDMmToInches(kMCDSmallestDocumentMm);
  const double leastH = args.resolution_Y * MCDMmToInches(kMCDSmallestDocumentMm);
  for (int i = 0; i < detection.found; ++i) {
    if (!MCDHasFrame(detection, i)) continue;
    const bool trimmed = MCDTrimFrameBox(&detection, i, trim, leastW, leastH, args.xsize, args.ysize);
    MDBG(1, "", "", "\n[%s:%d] \nframe %d %s by the caller's adjustment: top %d, bottom %d, left %d, right %d pixels\n",
         PM_SOURCE_FILE, __LINE__, i + 1, trimmed ? "moved in" : "kept (too small to move in)", trim.top, trim.bottom,
         trim.left, trim.right);
  }
}

// The hand-out by option of the documents found.
int McdRun::HandOut() {
  const int option = args.option;
  if (option == 1) return DocumentsInPlace();
  if (handedOut == 1 && (option == 3 || option == 6 || option == 10 || option == 14 || option == 18))
    return SingleDocumentPage();
  static const Turned kTurned[] = {
      {0, false, MCDTurnKind::Copy},           {2, true, MCDTurnKind::Copy},
      {3, false, MCDTurnKind::Copy},           {8, false, MCDTurnKind::Anticlockwise},
      {9, true, MCDTurnKind::Anticlockwise},   {10, false, MCDTurnKind::Anticlockwise},
      {11, true, MCDTurnKind::Anticlockwise},  {12, false, MCDTurnKind::Clockwise},
      {13, true, MCDTurnKind::Clockwise},      {14, false, MCDTurnKind::Clockwise},
      {15, true, MCDTurnKind::Clockwise},      {16, false, MCDTurnKind::Half},
      {17, true, MCDTurnKind::Half},           {18, false, MCDTurnKind::Half},
      {19, true, MCDTurnKind::Half},           {4, false, MCDTurnKind::Copy, 4},
      {5, true, MCDTurnKind::Copy, 1},         {6, false, MCDTurnKind::Copy, 4},
      {7, true, MCDTurnKind::Copy, 1},
  };
  const Turned *turned = nullptr;
  for (const Turned &t : kTurned)
    if (t.option == option) turned = &t;
  // 3, 10, 14 and 18 run the cut-out body only with two or more documents.
  if (turned && handedOut < 2 && (option == 3 || option == 6 || option == 10 || option == 14 || option == 18))
    turned = nullptr;
  if (turned && handedOut == 1 && (option == 7 || option == 11 || option == 15 || option == 19))
    return TurnWholePage(*turned);
  if (turned) return TurnedCutOuts(*turned);
  if (option == 20) return SizesAndCorners();
  // An option no stage above takes ends at the option-value error.
  return WholePage("Return original image(option value error)! ", false);
}

int McdRun::Execute() {
  MGetTickCount(&start);
  out = Out{.image = args.pOutImage,
            .width = args.pOutWidth,
            .height = args.pOutHeight,
            .count = args.DocOutNumber,
            .angle = args.pAngle,
            .inX = args.pInXpoint,
            .inY = args.pInYpoint,
            .imageMirror = args.pOutImageMirror,
            .widthMirror = args.pOutWidthMirror,
            .heightMirror = args.pOutHeightMirror};
  LogRequest();
  if (const auto refusal = CheckRequest()) return *refusal;
  ReleaseEarlierResults();
  if (args.pInImage)
    MDBG_IMG(0, args.pInImage, int(args.xsize), int(args.ysize), int(args.xsize * layout.workBpp),
             layout.workBpp == 1 ? 2 : 4, args.resolution_X, args.resolution_Y, "MCD_in_raw_image.tif");
  PlanBands();
  if (const auto code = MakeWorkingGray()) return *code;
  // The detection reads the lid's working level from its record.
  NIDATA detectNi = *args.pNi;
  detectNi.InImage.BackgroundColor = uint8_t(layout.lidLevel);

  MCDDetectRequest req{
      .work = {.gray = buffers.gray,
               .width = layout.workW,
               .height = layout.workH,
               .resX = layout.workResX,
               .resY = layout.workResY},
      .caller = {.resX = args.resolution_X,
                 .resY = args.resolution_Y,
                 .isScale = layout.isScale,
                 .f300X = layout.f300X,
                 .f300Y = layout.f300Y},
      .distances = {.upMm = args.up_reduce_mm,
                    .downMm = args.down_reduce_mm,
                    .leftMm = args.left_reduce_mm,
                    .rightMm = args.right_reduce_mm,
                    .betweenMm = args.between_two_doc_dist_mm},
      .adjust = WorkingAdjust(),
      .mode = {.option = args.option,
               .backgroundIn = uint8_t(layout.lidLevel),
               .isFlatbed = uint8_t(layout.isFlatbed),
               .idCardMode = layout.idCardMode,
               .isIDCard = args.IsIDCard,
               .lightBedContrast = 0,
               .lightBedLid = 0,
               .lid = &lid},
      .context = {.ni = &detectNi, .debugWord = args.nDebugWord, .memory = &memory, .maxMemory = &max_memory}};
  const MCDDetectStatus status = MCDDetectDocuments(req, &detection);
  if (status == MCDDetectStatus::NoMemory) return Fail(2, detection.message);
  if (status == MCDDetectStatus::InputError) return Fail(3, detection.message);
  if (status != MCDDetectStatus::Traced) return WholePage(detection.message, true);
  if (detection.boundaryResult == 2) return Fail(2, nullptr);
  const bool whiteLid = MCDIsLightBed(layout.lidLevel);
  if (whiteLid && (detection.boundaryResult == 1 || detection.found <= 0))
    if (const auto code = FindByHue(&req)) return *code;
  glass = MCDGlassOf(req);
  if (whiteLid) whiteLidCells = MCDWhiteLidOfGlass(glass, lid.found ? lid.level : 0, layout.lidLevel);
  // The single crop (one frame a page) has its own rule for the glass.
  const bool oneFrame = IsSingleCrop(args.IsAutoCrop);
  // The glass of any flatbed page: the backend's multi-crop word carries no
  // flatbed bit (it would turn the search into a one-document search).
  const bool onTheGlass = layout.isFlatbed || args.pNi->InImage.ScanType == 0;
  const bool nothingFound = detection.boundaryResult == 1 || detection.found <= 0;
  if (nothingFound && !onTheGlass) return WholePage("Didn't find out any document !", true);
  if (!nothingFound && whiteLid && !oneFrame)
    if (const auto code = KeepGlassCovered(req)) return *code;
  // Sides a little short reach their documents' edges first: the glass rule
  // and the single crop's guard grow by whole cells and a slack, far past an
  // edge they could have met.
  ReachDocumentEdges();
  // The single crop's guard holds what its one frame left (where something was found).
  if (nothingFound || (!oneFrame && (whiteLid || onTheGlass)))
    if (const auto code = HandOutLooseMarks(req, whiteLid, oneFrame)) return *code;
  if (SingleFrameLeavesGlass())
    return WholePage("Return original image(the one frame cannot hold all on the glass)!", true);
  TrimAsAsked();
  buffers.ReleaseImages();
  const int found = detection.found;

  // Angles in degrees.
  if (!*args.pAngle) {
    *args.pAngle = Alloc<float>(uint64_t(found));
    if (!*args.pAngle) return Fail(2, nullptr);
    for (int i = 0; i < found; ++i) (*args.pAngle)[i] = float(detection.theta[i] * 180.0 / M_PI);
  }
  handedOut = oneFrame ? 1 : found;
  *args.DocOutNumber = handedOut;
  return HandOut();
}

}  // namespace

int MultiCropDeskew(const MultiCropDeskewArgs *args) {
  if (const auto d = MultiCropDeskewDouble().get()) return d(args);
  if (!args) return 3;
  return McdRun(*args).Execute();
}
