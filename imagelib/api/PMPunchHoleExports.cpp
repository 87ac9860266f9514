// Punch-hole exports: detection into the caller's hole-box buffer, repair of
// the holes it lists, or both in one call. Each export keeps its own
// background colour between calls.
#include <climits>
#include <cstring>
#include <mutex>

#include "api/PMExportFrame.h"
#include "api/PMLibrary.h"
#include "core/PMPageCheck.h"
#include "blankpage/BlankPage.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"
#include "api/PMPackedPage.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"
#include "punchhole/PunchHole.h"

namespace {

constexpr int32_t kSensitivity = 50;

// Background colour of one export; read from the settings once while the
// record asks for white.
struct HoleColour {
  std::mutex lock;                      // guards read and rgb
  bool read = false;                    // flag: the settings were read
  uint8_t rgb[3] = {255, 255, 255};     // PHRBackgroundColor R, G, B, levels 0-255

  void settle(const NIDATA &ni, uint8_t out[3]) {
    std::lock_guard<std::mutex> hold(lock);
    const uint8_t level = ni.InImage.BackgroundColor;
    if (level != 255) {
      rgb[0] = rgb[1] = rgb[2] = level;
    } else if (!read) {
      rgb[0] = rgb[1] = rgb[2] = 255;
      char model[sizeof ni.Model + 1];
      PMModelText(&ni, model, sizeof model);
      static const char *const kKeys[3] = {"PHRBackgroundColorR", "PHRBackgroundColorG", "PHRBackgroundColorB"};
      for (int c = 0; c < 3; ++c) {
        int32_t value = 0;
        int size = sizeof value;
        if (ReadScannerSettings(PM_INI_DEFAULT_NAME, model, kKeys[c], &value, &size, 'i') == 0)
          rgb[c] = static_cast<uint8_t>(value);
      }
      read = true;
    }
    out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2];
  }
};

HoleColour g_repairColour, g_detectionColour, g_removalColour;

enum class Op { Repair, Detection, Removal };

// The frame of one call, with the export and the colour it settled.
struct HoleFrame : PMFrame {
  Op op;                                // the export
  uint8_t bg[3];                        // background colour, R G B levels 0-255
};

// The export's colour is settled once the mode is known, before the page is
// checked: a call refused for its page has read the settings all the same.
bool holeColour(PMFrame &f) {
  HoleFrame &h = static_cast<HoleFrame &>(f);
  (h.op == Op::Repair ? g_repairColour : h.op == Op::Detection ? g_detectionColour : g_removalColour)
      .settle(*f.ni, h.bg);
  return true;
}

// The detection works on planes of the page at 200 dpi: a page whose size and
// resolution ask for more than the library's working memory is refused before
// any is taken. The repair alone works on its output.
bool holeWorkFits(PMFrame &f) {
  const HoleFrame &h = static_cast<const HoleFrame &>(f);
  if (h.op == Op::Repair) return true;
  const NIINIMAGE &in = f.ni->InImage;
  return PMFrameNeedsWorkWithin(
      f, PHRDetectionWorkBytes(in.Pixel, in.Line, in.XRes, static_cast<uint8_t>(in.ScanMode & NI_MODE_MASK)));
}

long punchHole(Op op, const char *func, void *pSrc, void **pDes, NIDATA *pNi, long *pStatus, void *pHoles) {
  HoleFrame h{PMFrameOf(func, nullptr, pSrc, pDes, pNi), op, {}};
  h.statusWord = pStatus;
  if (!PMFrameEnterChecks(h, {PMFrameNeedsStatusWord, PMFrameNeedsRecord, PMFrameNeedsBuffers,
                              PMFrameNeedsGrayOrColor, holeColour, PMFrameNeedsGrayOrColorPage, holeWorkFits}))
    return PMFrameLeave(h, pStatus);
  const NIINIMAGE &in = pNi->InImage;
  const uint8_t mode = static_cast<uint8_t>(in.ScanMode & NI_MODE_MASK);
  const uint8_t *bg = h.bg;
  MDBG_IMG(1, pSrc, static_cast<int>(in.Pixel), static_cast<int>(in.Line), static_cast<int>(in.BytesPerLine), mode,
           in.XRes, in.YRes, op == Op::Repair ? "PunchHoleRepair_in.tif" : "PunchHole_in.tif");
  const uint64_t row = PMPageRowBytes(in);
  PMPackedPage packed;
  if (in.BytesPerLine != row && !packed.make(static_cast<const uint8_t *>(pSrc), row, in.BytesPerLine, in.Line)) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Out: Error!!Low memory\n", PM_SOURCE_FILE, __LINE__, func);
    *pStatus = SS_LOWMEMORY;
    return ERR_LOWMEMORY;
  }
  const uint8_t *src = packed.data ? packed.data : static_cast<const uint8_t *>(pSrc);
  PunchHoleBoxBuffer *holes = static_cast<PunchHoleBoxBuffer *>(pHoles);
  uint8_t **des = reinterpret_cast<uint8_t **>(pDes);
  long msg;
  switch (op) {
    case Op::Repair:
      msg = PHRPunchHoleRepair(src, in.Pixel, in.Line, in.XRes, mode, PHRFillColor{bg[0], bg[1], bg[2]}, kSensitivity,
                               holes, des);
      break;
    case Op::Detection:
      msg = PHRPunchHoleDetection(src, in.Pixel, in.Line, in.XRes, mode, bg[0], bg[1], bg[2], kSensitivity, holes);
      break;
    default:
      msg = PHRPunchHoleRemoval(src, in.Pixel, in.Line, in.XRes, mode, bg[0], bg[1], bg[2], kSensitivity, des);
      break;
  }
  NIOUTIMAGE &out = pNi->OutImage;
  if (msg != 0) {
    *pStatus = SS_FAIL;
    MDBG(0x80000001, "", "", "[%s:%d] %s Out: Msg=%d, Status=%d, OutImage.ImageWidth=%d, OutImage.ImageHeight=%d\n",
         PM_SOURCE_FILE, __LINE__, func, static_cast<int>(msg), static_cast<int>(*pStatus),
         static_cast<int>(out.ImageWidth), static_cast<int>(out.ImageHeight));
    return msg;
  }
  *pStatus = 0;
  if (op == Op::Detection) return 0;
  out.ImageWidth = in.Pixel;
  out.ImageHeight = in.Line;
  MDBG(0x80000001, "", "", "[%s:%d] %s Out: OutImage.ImageWidth=%d, OutImage.ImageHeight=%d\n", PM_SOURCE_FILE,
       __LINE__, func, static_cast<int>(out.ImageWidth), static_cast<int>(out.ImageHeight));
  MDBG(0x80000001, "", "", "[%s:%d] %s Out: *pDes=%p\n", PM_SOURCE_FILE, __LINE__, func, *pDes);
  // The module writes rows without padding.
  const int bytes = in.BitsPerPixel / 8;
  MDBG_IMG(1, *pDes, static_cast<int>(in.Pixel), static_cast<int>(in.Line), static_cast<int>(in.Pixel) * bytes,
           bytes == 3 ? NI_MODE_RGB : NI_MODE_GRAY, in.XRes, in.YRes,
           op == Op::Repair ? "PunchHoleRepair_out.tif" : "PunchHole_out.tif");
  MDBG(0x80000001, "", "", "[%s:%d] %s Out: Msg=%d, Status=%d\n", PM_SOURCE_FILE, __LINE__, func, 0, 0);
  return 0;
}

}  // namespace

extern "C" PM_EXPORT long PunchHoleRepair(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus,
                                          void *pHoles) try {
  return punchHole(Op::Repair, __func__, pSrc, pDes, pNi, pStatus, pHoles);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long PunchHoleDetection(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus,
                                             void *pHoles) try {
  return punchHole(Op::Detection, __func__, pSrc, pDes, pNi, pStatus, pHoles);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long PunchHoleRemoval(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus) try {
  return punchHole(Op::Removal, __func__, pSrc, pDes, pNi, pStatus, nullptr);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}
