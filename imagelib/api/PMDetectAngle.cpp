// Document boxes and skew angles as DETECTANGLEINFO records instead of cropped
// images: flatbed pages through the multi-document pipeline (one record per
// document), sheet-fed pages through the crop engine's analysis entry (one
// record). Contiguous image or bands.
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "api/PMCropInterface.h"
#include "api/PMExportFrame.h"
#include "api/PMFlatbedCrop.h"
#include "api/PMLibrary.h"
#include "api/PMMultiCropSet.h"
#include "api/QorloManager.h"
#include "blankpage/BlankPage.h"
#include "core/PMAngle.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMPageCheck.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"
#include "multicrop/MultiCrop.h"
#include "multicrop/MultiCropDeskewArgs.h"

// Both exports pack their arguments into a Call and hand it to Detect, which runs the checks in a
// fixed order and then picks Flatbed or SheetFed by ScanType. The chosen road writes into the
// caller's record array behind *pDes and leaves its outcome in the frame, which PMFrameLeave
// closes. Sheet-fed settings outlive the call: they sit in process-wide state until
// PMDetectAngleForgetSettings drops them. DA_LOG takes the export's name from a variable named
// call, so it compiles only where one is in scope.
#define DA_LOG(fmt, ...) \
  MDBG(0x80000001, "", "", "[%s:%d] %s " fmt, PM_SOURCE_FILE, __LINE__, call.name, ##__VA_ARGS__)

namespace {

// Sheet-fed settings, one copy per export, read on its first sheet-fed call.
struct DetectSettings {
  // Once true, later calls of the same export keep these values, whatever model their record
  // names.
  bool read = false;                    // flag: the keys were read
  int steps[5] = {0, 0, 0, 0, 0};       // background step keys, in kSteps order
  int enableLumDiff = 0, lumDiff = 0;   // flag CDCEnableBGLumDiff; CDCBGLumDiff, a luminance difference
  // Flags: IsDummyImage, CDCUserDefinedBGColor, CDCNonuniformBlackBG, CDCDetectBGOnBottomOnly
  int isDummyImage = 0, userDefinedBGColor = 0, nonuniformBlackBG = 0, detectBGOnBottomOnly = 0;
  // Both exports read these, but SheetFed applies them only to a page in one buffer.
  long extraTop = 0, extraLeft = 0, extraRight = 0, extraBottom = 0;  // ExtraAdjCrop keys, 300-dpi units
};

struct DetectState {
  // Separate copies: a first call of one export does not fill the settings of the other.
  DetectSettings contiguous, bands;     // settings of the one-page and of the band exports
};
DetectState &DetectAngleState() {
  static DetectState s;
  return s;
}

void ReadDetectSettings(DetectSettings &s, const NIDATA *ni) {
  char section[sizeof ni->Model + PM_DEVICE_TEXT_MAX + 1];
  PMSettingsSection(ni, section, sizeof section);
  const PMSettingsReader r{section};
  static const char *const kSteps[5] = {"BackgroundLumDiffStep", "BackgroundLumVDiffStep",
                                        "BlackBackgroundLumDiffStep", "BlackBackgroundLumVDiffStep",
                                        "BackgroundChrDiffStep"};
  for (int i = 0; i < 5; ++i) r.value(kSteps[i], &s.steps[i]);
  r.flag("CDCEnableBGLumDiff", &s.enableLumDiff);
  // The switch has to be read first. While it is off the key is not consulted, and lumDiff keeps
  // what SheetFed put there beforehand.
  if (s.enableLumDiff) r.value("CDCBGLumDiff", &s.lumDiff);
  r.flag("IsDummyImage", &s.isDummyImage);
  r.flag("CDCUserDefinedBGColor", &s.userDefinedBGColor);
  r.flag("CDCNonuniformBlackBG", &s.nonuniformBlackBG);
  r.flag("CDCDetectBGOnBottomOnly", &s.detectBGOnBottomOnly);
  r.value("ExtraAdjCrop_Top", &s.extraTop);
  r.value("ExtraAdjCrop_Left", &s.extraLeft);
  r.value("ExtraAdjCrop_Right", &s.extraRight);
  r.value("ExtraAdjCrop_Bottom", &s.extraBottom);
}

// The mb flag tells which of src and bands carries the page. Detect fills maxRecords and entry
// after the checks, because the capacity pointer may not be read before then.
struct Call {
  const char *name;             // the export's name
  bool mb;                      // the page comes in bands (the _MB export)
  long bandNum;                 // bands given (the _MB export)
  const MULTIBANDIMAGE *bands;  // the bands (the _MB export), else NULL
  void *src;                    // the page (the plain export), else NULL
  void **des;                   // the caller's output
  NIDATA *ni;                   // the page's record
  long maxRecords;              // room for page records the caller gives
  time_t entry;                 // the call's start, for the upload names
};

// The three upload names: the entry time with ':' and ' ' as '_', or the bare
// names when the time text is too long.
struct UploadNames {
  char log[80], ni[80], img[80];        // file names: log, record, image
};
// Midnight on 1 January 1970 gives "Thu_Jan__1_00_00_00_1970_PMDCODALOG.txt": the newline that
// asctime_r appends is cut, then colons and blanks are replaced. If either time call fails, the
// bare names are used.
UploadNames NamesOf(time_t entry) {
  UploadNames u;
  char stamp[64] = "";
  struct tm parts;
  if (localtime_r(&entry, &parts) && asctime_r(&parts, stamp)) {
    size_t n = strnlen(stamp, sizeof stamp - 1);
    if (n && stamp[n - 1] == '\n') stamp[--n] = 0;
    // The longest suffix has 15 characters, so a stamp of 49 makes 64 and fits the 80-byte fields
    // uncut.
    if (n >= 1 && n <= 49) {
      for (size_t i = 0; i < n; ++i)
        if (stamp[i] == ':' || stamp[i] == ' ') stamp[i] = '_';
      snprintf(u.log, sizeof u.log, "%s_PMDCODALOG.txt", stamp);
      snprintf(u.ni, sizeof u.ni, "%s_PMDCODANI.txt", stamp);
      snprintf(u.img, sizeof u.img, "%s_PMDCODAIMG", stamp);
      return u;
    }
  }
  snprintf(u.log, sizeof u.log, "PMDCODALOG.txt");
  snprintf(u.ni, sizeof u.ni, "PMDCODANI.txt");
  snprintf(u.img, sizeof u.img, "PMDCODAIMG");
  return u;
}

// Flatbed calls this once per record while it is still filling the array. The whole array goes out
// each time, with the later records still zero, and the names stay the same because they come from
// the entry time.
void Upload(const Call &call, const std::vector<DETECTANGLEINFO> &work) {
  static const char kLog[] = "PixmendDeskewCropOnlyDetectAngle";
  const UploadNames n = NamesOf(call.entry);
  const uint64_t recordBytes = uint64_t(work.size()) * sizeof(DETECTANGLEINFO);
  if (recordBytes <= INT32_MAX)
    Qorlo_UploadData(work.data(), int(recordBytes), kLog, n.log, nullptr, 0);
  Qorlo_UploadData(call.ni, int(sizeof *call.ni), kLog, n.ni, nullptr, 0);
  // Bands have no single buffer that could be sent as the image.
  if (call.mb || !call.src) return;
  // Line rows of the row length given.
  const NIINIMAGE &in = call.ni->InImage;
  // The product is formed in 64 bits because the upload takes an int length: 40000 lines of 60000
  // bytes make 2400000000, which is over the limit, so the image is left out.
  const uint64_t imageBytes = uint64_t(in.Line) * in.BytesPerLine;
  if (imageBytes <= INT32_MAX) Qorlo_UploadData(call.src, int(imageBytes), kLog, n.img, nullptr, 0);
}

// Runs the pipeline once and turns its result arrays into records. Finding more documents than the
// caller has room for still returns 0, and only the status tells the difference. No document at
// all is a success with status 0.
long Flatbed(const Call &call, long *status) {
  NIDATA *ni = call.ni;
  const NIINIMAGE &in = ni->InImage;
  const NIOUTIMAGE &out = ni->OutImage;
  // The pipeline sizes pixels by the mode: bits that disagree would send it past the page.
  if (PMMultiCropInputBytes(in) == 0) {
    DA_LOG("DeskewCropOnlyDetectAngle out(BITSUNSUPPORTED)\n");
    *status = SS_BITSUNSUPPORTED;
    return ERR_BADVALUE;
  }
  auto *records = static_cast<DETECTANGLEINFO *>(*call.des);
  int idCard = 0;
  // The first record is also an input: the caller sets its lIndex to 1 to ask for ID card
  // handling, so it must hold a defined value on entry. The mark is cleared at once so that it
  // does not stay behind as a result.
  if (records[0].lIndex == 1) {
    records[0].lIndex = 0;
    MDBG(0x80000001, "", "", "[Interface]\tline:%d: It is IDCard! \n", __LINE__);
    idCard = 1;
  }
  // Gives pBand an array of zeroed bands to point at when the page is one buffer; BandNum is then
  // 0.
  const MULTIBANDIMAGE none[3] = {};
  PMOwnMultiCropResult r;
  MultiCropDeskewArgs mcd;
  mcd.xsize = in.Pixel, mcd.ysize = in.Line, mcd.pInImage = call.mb ? nullptr : static_cast<uint8_t *>(call.src);
  mcd.mode = in.ScanMode, mcd.resolution_X = in.XRes, mcd.resolution_Y = in.YRes, mcd.option = 20;
  mcd.back_R = out.Color.BackgroundColorR, mcd.back_G = out.Color.BackgroundColorG;
  mcd.back_B = out.Color.BackgroundColorB, mcd.back_gray_out = out.Gray.BackgroundColor;
  // The mirror outputs and the plain outputs share the same variables in r, so either set leads to
  // the same arrays.
  mcd.pOutImageMirror = &r.images, mcd.pOutWidthMirror = &r.widths, mcd.pOutHeightMirror = &r.heights;
  mcd.IsAutoCrop = out.AutoCrop, mcd.background_in = in.BackgroundColor;
  mcd.nDebugWord = static_cast<int64_t>(nDebugLevel.load()), mcd.pOutImage = &r.images, mcd.pOutWidth = &r.widths;
  mcd.pOutHeight = &r.heights, mcd.DocOutNumber = &r.count, mcd.pAngle = &r.angles, mcd.AdjCrop_Top = out.AdjCrop.Top;
  mcd.AdjCrop_Bottom = out.AdjCrop.Bottom, mcd.AdjCrop_Left = out.AdjCrop.Left, mcd.AdjCrop_Right = out.AdjCrop.Right;
  mcd.pNi = ni, mcd.pInXpoint = &r.xPoints, mcd.pInYpoint = &r.yPoints, mcd.IsIDCard = idCard;
  mcd.pBand = call.mb ? call.bands : none, mcd.BandNum = call.mb ? call.bandNum : 0;
  const int rc = MultiCropDeskew(&mcd);
  if (rc == 2) {
    DA_LOG("DeskewCropOnlyDetectAngle out(Fail-Low Memory)\n");
    *status = SS_LOWMEMORY;
    return ERR_LOWMEMORY;
  }
  if (rc == 3) {
    DA_LOG("DeskewCropOnlyDetectAngle out(not support)\n");
    *status = SS_BADMODE;
    return ERR_NOTSUPPORT;
  }
  const int count = r.count > 0 ? r.count : 0;
  // The arrays are required only if there is a document to read from them. This test must come
  // before the loop that indexes them.
  if (rc != 0 || (count > 0 && (!r.widths || !r.heights || !r.xPoints || !r.yPoints || !r.angles))) {
    DA_LOG("DeskewCropOnlyDetectAngle out(unknow fail)\n");
    *status = SS_FAIL;
    return rc == ERR_NOTAVAILABLE ? ERR_NOTAVAILABLE : ERR_UNKNOWN;
  }
  std::vector<DETECTANGLEINFO> work(size_t(count), DETECTANGLEINFO{});
  const bool upload = (nDebugLevel.load() & PM_DBG_UPLOAD) != 0;
  long i = 0;
  // Stops at the smaller of the two limits. With 5 documents and room for 3, i ends at 3, three
  // records are copied and the status is SS_MOREDOCUMENTS; with 2 documents the status is 2.
  for (; i < count && i < call.maxRecords; ++i) {
    DETECTANGLEINFO &d = work[size_t(i)];
    d.lIndex = i;
    d.lDstWidth = long(r.widths[i]);
    d.lDstHeight = long(r.heights[i]);
    d.lOriginX = long(r.xPoints[i]);
    d.lOriginY = long(r.yPoints[i]);
    // The angle is stored as a whole number of 128ths, cut toward zero: 1.5 becomes 192 and -1.51
    // becomes -193.
    d.lSkewedAngle = long(std::trunc(double(r.angles[i]) * 128.0));
    if (upload) Upload(call, work);
  }
  // Skipped for zero records, since an empty vector may give a null pointer, which memcpy must not
  // receive.
  if (i) std::memcpy(records, work.data(), size_t(i) * sizeof(DETECTANGLEINFO));
  if (i == count) {
    *status = count;
    DA_LOG("DeskewCropOnlyDetectAngle out(Success)\n");
  } else {
    *status = SS_MOREDOCUMENTS;
  }
  return 0;
}

// Frees the row pointers on every way out of SheetFed, exceptions included.
struct RowTable {
  uint8_t **rows = nullptr;             // row pointers of the page
  ~RowTable() {
    if (rows) FreeMemory(rows);
  }
};

// Tests the page, settles background and margins, fills one request for the engine and turns its
// answer into a single record. Negative results go through fail, which also resets the engine.
long SheetFed(const Call &call, long *status) {
  // Comes first so that the engine is held for the whole road: the constructor calls cdcRun and
  // the destructor cdcStop, after the row table declared later is already gone.
  PMEngineHold hold(call.name);
  NIDATA *ni = call.ni;
  const NIINIMAGE &in = ni->InImage;
  const NIOUTIMAGE &out = ni->OutImage;
  auto fail = [&](long msg, long st) {
    *status = st;
    hold.reset();
    return msg;
  };
  const uint64_t rowBytes = (uint64_t(in.BitsPerPixel) * in.Pixel + 7) / 8;
  long msg;
  if (call.mb) {
    msg = MemoryAllocationTest(nullptr, 1, 0, status);
  } else {
    const uint64_t lines = uint64_t(in.Line) + in.y;
    const uint64_t extent =
        ((uint64_t(in.x) + in.Pixel) * in.BitsPerPixel + 7) / 8 + (lines ? lines - 1 : 0) * in.BytesPerLine;
    msg = MemoryAllocationTest(static_cast<const uint8_t *>(call.src), 1, extent <= INT32_MAX ? int(extent) : 0,
                               status);
  }
  if (msg < 0) return fail(msg, *status);

  RowTable table;
  if (call.mb) {
    // The offsets have to lie inside the page before row pointers are built from them; x equal to
    // Pixel is already refused.
    if (in.x >= in.Pixel || in.y >= in.Line) {
      DA_LOG("Error!! Wrong offset value. pNi->InImage.x=%d, pNi->InImage.y=%d\n", in.x, in.y);
      return fail(ERR_BADVALUE, SS_ILLEGALDATA);
    }
    table.rows = ConvertMULTIBANDToImage2D_Offset(call.bandNum, call.bands, in.BitsPerPixel, in.x, in.y, in.Pixel,
                                                  in.Line, in.BytesPerLine);
    if (!table.rows) {
      DA_LOG("Error!!Convert MULTIBAND to Image2D failed!!\n");
      return fail(ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER);
    }
  } else {
    char name[64];
    if (PMDumpName(name, sizeof name, "CDC", in.CurPages, "_pSrc.tif"))
      PMDumpImage(call.src, uint64_t(in.x) + in.Pixel, uint64_t(in.y) + in.Line, in.BytesPerLine,
                  in.ScanMode & NI_MODE_MASK, ni, name);
    DA_LOG("In: pNi->InImage.ScanType=%d, pNi->InImage.ScanMode=%d\n", in.ScanType, in.ScanMode);
    DA_LOG("In: pNi->InImage.CurPages=%d, pNi->InImage.BackgroundColor=%d\n", in.CurPages, in.BackgroundColor);
    DA_LOG("In: pNi->InImage.x=%d, pNi->InImage.y=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d\n", in.x, in.y,
           int(in.Pixel), int(in.Line));
    DA_LOG("In: pNi->InImage.BitsPerPixel=%d, pNi->InImage.BytesPerLine=%d, pNi->InImage.XRes=%d, "
           "pNi->InImage.YRes=%d\n",
           in.BitsPerPixel, int(in.BytesPerLine), in.XRes, in.YRes);
    DA_LOG("In: pNi->OutImage.AutoCrop=0x%X, pNi->OutImage.BadPixelRemoval=0x%X\n", out.AutoCrop,
           out.BadPixelRemoval);
  }

  DetectSettings &s = call.mb ? DetectAngleState().bands : DetectAngleState().contiguous;
  const int bg = in.BackgroundColor;
  // Levels from 64 to 239 count as not given: 128 sends level 0 with the enable flag off, while 30
  // and 250 are passed on as they are.
  const int levelGiven = (bg < 64 || bg > 239) ? 1 : 0;
  const int level = levelGiven ? bg : 0;
  // The starting value goes in before the keys are read, so that CDCBGLumDiff can replace it. A
  // level of 20 gives 32, a level of 50 gives 24, and 250 leaves it alone. This happens only on
  // the export's first sheet-fed page.
  if (!s.read) {
    if (levelGiven && bg < 32)
      s.lumDiff = 32;
    else if (levelGiven && bg < 64)
      s.lumDiff = 24;
    ReadDetectSettings(s, ni);
    s.read = true;
  }
  // A setting can only switch these on; otherwise the record's bits decide. BackgroundType 5 gives
  // 1, 0 and 1 for the three.
  const int userBG = s.userDefinedBGColor ? 1 : (in.BackgroundType & 0x01);
  const int nonuniformBG = s.nonuniformBlackBG ? 1 : ((in.BackgroundType >> 1) & 0x01);
  const int bottomOnly = s.detectBGOnBottomOnly ? 1 : ((in.BackgroundType >> 2) & 0x01);

  long top = 0, bottom = 0, left = 0, right = 0;
  if (!call.mb) {
    top = s.extraTop, bottom = s.extraBottom, left = s.extraLeft, right = s.extraRight;
    // Margins are brought to 300 dpi, so 20 at 200 dpi becomes 30. A resolution of zero would
    // divide by zero, so then only the ini margin counts.
    if (in.YRes) {
      top += std::lround(double(out.AdjCrop.Top) / in.YRes * 300.0);
      bottom += std::lround(double(out.AdjCrop.Bottom) / in.YRes * 300.0);
    }
    if (in.XRes) {
      left += std::lround(double(out.AdjCrop.Left) / in.XRes * 300.0);
      right += std::lround(double(out.AdjCrop.Right) / in.XRes * 300.0);
    }
  }

  long seq;
  switch (in.ScanMode & NI_MODE_MASK) {
    case NI_MODE_GRAY: seq = 0; break;
    case NI_MODE_RGB: seq = 1; break;
    case 8: seq = 2; break;
    case 16: seq = 5; break;
    default: return fail(ERR_NOTSUPPORT, SS_BITSUNSUPPORTED);
  }
  // The steps are cleared only if the luminance difference is both enabled and above zero. An
  // enabled difference of 0 still uses the steps.
  for (int side = 0; side < 2; ++side) {
    if (s.lumDiff > 0 && s.enableLumDiff) cdcClearBgAdjustSteps(side);
    else
      cdcAdjustBgSettings(side, s.steps[0], s.steps[1], s.steps[2], s.steps[3], s.steps[4]);
  }
  // A row is taken to be at least its packed length: 2480 pixels at 24 bits need 7440 bytes, so a
  // BytesPerLine of 0 yields 7440.
  const uint64_t bpl = rowBytes > uint64_t(in.BytesPerLine) ? rowBytes : uint64_t(in.BytesPerLine);

  long badPixels = 0;
  CDCInfoResult found{};
  CDCInfoRequest req{};
  // The bit works in reverse: 0x10 set in AutoCrop turns the request's carrier sheet field off.
  req.lCarrierSheet = (out.AutoCrop & 0x10) ? 0 : 1;
  req.lIsDummyImage = s.isDummyImage;
  req.lEnableBGColor = levelGiven;
  req.lBGColor = level;
  req.lEnableBGLumDiff = s.enableLumDiff;
  req.lBGLumDiff = s.lumDiff;
  req.lUserDefinedBGColor = userBG;
  req.lNonuniformBlackBG = nonuniformBG;
  req.lDoDetectBGOnBottomOnly = bottomOnly;
  req.lDoFillBadPixels = out.BadPixelRemoval & 0x01;
  req.lDepth = 8;
  req.nChannels = (in.BitsPerPixel + 7) / 8;
  req.lChannelSeq = seq;
  req.lSrcWidth = in.Pixel;
  req.lSrcHeight = in.Line;
  req.lSrcBytesPerLine = long(bpl);
  req.lSrcResolutionX = in.XRes;
  req.lSrcResolutionY = in.YRes;
  if (call.mb) {
    msg = cdcCropDeskewInfo_2D(&req, table.rows, &badPixels, &found, status);
  } else {
    // The offset is applied to the pointer, because the request has no field set for it. At 24
    // bits an x of 10 moves the start by 30 bytes.
    const uint8_t *start = static_cast<const uint8_t *>(call.src) + uint64_t(in.y) * bpl +
                           (uint64_t(in.BitsPerPixel) * in.x + 7) / 8;
    msg = cdcCropDeskewInfo(&req, start, &badPixels, &found, status);
  }
  if (msg < 0) return fail(msg, *status);
  // A positive result passes through unchanged: no record is written and the engine is not reset.
  if (msg != 0) return msg;
  if (!call.mb) {
    // Margins grow with the skew by division with the cosine, then are rounded: 30 at 20 degrees
    // is 31.9 and becomes 32.
    const double c = std::cos(kTruncatedRadiansPerDegree * double(found.fSkewedAngle));
    const long t = long(top / c + 0.5), b = long(bottom / c + 0.5);
    const long l = long(left / c + 0.5), rr = long(right / c + 0.5);
    // The origin moves out by one margin and the size grows by both, so the far edge moves too.
    // Origin 100 and height 500 with margins 10 and 20 become 90 and 530, and the bottom goes from
    // 600 to 620.
    found.lOriginY -= t, found.lDstHeight += t + b;
    found.lOriginX -= l, found.lDstWidth += l + rr;
  }
  auto *record = static_cast<DETECTANGLEINFO *>(*call.des);
  record->lIndex = 0;
  record->lDstWidth = found.lDstWidth;
  record->lDstHeight = found.lDstHeight;
  // The engine saw the page from x and y onward, so the offsets are added back to give positions
  // on the full page.
  record->lOriginX = found.lOriginX + in.x;
  record->lOriginY = found.lOriginY + in.y;
  // The sign is turned here, unlike on the flatbed road: 1.5 is stored as -192.
  record->lSkewedAngle = -long(std::trunc(double(found.fSkewedAngle) * 128.0));
  DA_LOG("Out: SkewedAngle=%f\n", double(found.fSkewedAngle));
  DA_LOG("Out: lOriginX=%d, lOriginY=%d\n", int(record->lOriginX), int(record->lOriginY));
  DA_LOG("Out: lDstWidth=%d, lDstHeight=%d\n", int(found.lDstWidth), int(found.lDstHeight));
  *status = 1;
  return 0;
}

// The detection's frame: the export's call and its record capacity.
struct DetectFrame : PMFrame {
  // Holds a reference to the Call, not a copy, so the Call must outlive the frame. The capacity
  // stays an unread pointer until needCapacity has tested it.
  DetectFrame(Call &call, const long *capacity)
      : PMFrame(PMFrameOf(call.name, nullptr, call.src, call.des, call.ni)), call(call), capacity(capacity) {}
  Call &call;                           // the export's arguments
  const long *capacity;  // plMaxPagesBufferIn
};

// The cast is valid only for a frame built as a DetectFrame, so the checks that use it cannot
// serve a plain PMFrame.
const Call &callOf(PMFrame &f) { return static_cast<DetectFrame &>(f).call; }

// The detection's checks in the order it answers them.

// The capacity is needed before anything else.
bool needCapacity(PMFrame &f) {
  const long *capacity = static_cast<DetectFrame &>(f).capacity;
  if (!capacity) return PMFrameRefuseBuffer(f, "plMaxPagesBufferIn", capacity);
  return *capacity > 0 || PMFrameRefuse(f, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, "*plMaxPagesBufferIn",
                                        *capacity);
}

// The image (bands are checked last), pDes and the records it points to.
bool needImageAndRecords(PMFrame &f) {
  if (!callOf(f).mb && !f.src) return PMFrameRefuseBuffer(f, "pSrc", f.src);
  if (!f.des) return PMFrameRefuseBuffer(f, "pDes", static_cast<void *>(f.des));
  // The record array must already exist, because both roads write into it and neither allocates
  // it.
  return *f.des || PMFrameRefuseBuffer(f, "*pDes", *f.des);
}

// Pixels are sized by the depth, rows lie at the larger of BytesPerLine and
// the packed row (one buffer: from x and y; bands: each band's own rows, so
// the library's page limit does not apply). Modes of no known depth go on
// to each road's own answer.
bool needDetectPage(PMFrame &f) {
  const bool mb = callOf(f).mb;
  const NIINIMAGE &in = f.ni->InImage;
  const PMPageRule rule{PM_PAGE_ANY_COLOUR, 0, 0};
  const PMPageFault fault = PMCheckStridedPage(in, rule, !mb);
  const bool bandsPastLimit = mb && fault == PMPageFault::Size;
  if (fault == PMPageFault::None || fault == PMPageFault::Mode || bandsPastLimit) return true;
  PMLogPageRefusal(f.func, in, rule, fault);
  f.status = PMPageFaultStatus(fault);
  f.msg = ERR_BADVALUE;
  return false;
}

bool needBands(PMFrame &f) {
  const Call &call = callOf(f);
  if (!call.mb) return true;
  if (!call.bands) return PMFrameRefuseBuffer(f, "pSrc", call.bands);
  return call.bandNum > 0 || PMFrameRefuse(f, ERR_ILLEGALINPUTBUFFER, SS_ILLEGALINPUTBUFFER, "lBandNum", call.bandNum);
}

// The flatbed road runs the page through the multi-document pipeline, the
// sheet-fed road through the crop engine.
bool needRoadWork(PMFrame &f) {
  if (f.ni->InImage.ScanType != 0) return PMCropFrameNeedsEngineWork(f);
  // Bands may hold more than one block's page: their work is bounded whatever their size.
  return callOf(f).mb ? PMFrameNeedsWorkWithin(f, PMFlatbedWorkBytes(f.ni->InImage)) : PMFlatbedFrameNeedsWork(f);
}

long Detect(Call &call, long *plMaxPagesBufferIn, long *pStatus) {
  DetectFrame f(call, plMaxPagesBufferIn);
  // The page is read by each road: the flatbed pipeline, or the sheet-fed
  // road's self-test under the engine's hold.
  f.noProbe = true;
  // The order matters: the first two checks do not touch the record, and those after
  // PMFrameNeedsRecord read f.ni without testing it.
  if (PMFrameEnterChecks(f, {needCapacity, needImageAndRecords, PMFrameNeedsRecord, PMFrameNeedsGrayOrColor,
                             needDetectPage, needBands, needRoadWork})) {
    call.maxRecords = *plMaxPagesBufferIn;
    call.entry = time(nullptr);
    f.msg = call.ni->InImage.ScanType == 0 ? Flatbed(call, &f.status) : SheetFed(call, &f.status);
  }
  return PMFrameLeave(f, pStatus);
}

}  // namespace

// Clears both copies, so the next sheet-fed call of each export reads the ini again and picks a
// new starting lumDiff.
void PMDetectAngleForgetSettings() { DetectAngleState() = DetectState{}; }

// The function-level try keeps exceptions from crossing the C boundary. Parameters are still alive
// in the handler, so pStatus can be passed on there.
extern "C" PM_EXPORT long DeskewCropOnlyDetectAngle(void *pSrc, void **pDes, pLNIDATA pNi, long *plMaxPagesBufferIn,
                                                    long *pStatus) try {
  Call call{.name = "DeskewCropOnlyDetectAngle",
            .mb = false,
            .bandNum = 0,
            .bands = nullptr,
            .src = pSrc,
            .des = pDes,
            .ni = pNi,
            .maxRecords = 0,
            .entry = 0};
  return Detect(call, plMaxPagesBufferIn, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long DeskewCropOnlyDetectAngle_MB(long lBandNum, MULTIBANDIMAGE *pSrc, void **pDes,
                                                       pLNIDATA pNi, long *plMaxPagesBufferIn, long *pStatus) try {
  // With src null and mb true, the image check is skipped and needBands tests the band array
  // instead.
  Call call{.name = "DeskewCropOnlyDetectAngle_MB",
            .mb = true,
            .bandNum = lBandNum,
            .bands = pSrc,
            .src = nullptr,
            .des = pDes,
            .ni = pNi,
            .maxRecords = 0,
            .entry = 0};
  return Detect(call, plMaxPagesBufferIn, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

#undef DA_LOG
