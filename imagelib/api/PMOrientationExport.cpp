// Automatic orientation export: the detector installed at start finds the
// text direction, the page is turned upright (OutImage.Rotate 6: found only).
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "api/PMCropInterface.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "api/PMLibrary.h"
#include "core/PMMemory.h"
#include "core/PMPageCheck.h"
#include "core/PMPixel.h"
#include "api/PMExportFrame.h"

namespace {

long statusOfAngle(long angle) {
  switch (angle) {
    case 0: return SS_ROTATE0;
    case PM_ANGLE_90: return SS_ROTATE90;
    case PM_ANGLE_180: return SS_ROTATE180;
    case PM_ANGLE_270: return SS_ROTATE270;
    default: return SS_NOTFOUND;
  }
}

int dumpMode(int bits) { return bits == 1 ? NI_MODE_BW : bits == 8 ? NI_MODE_GRAY : bits == 24 ? NI_MODE_RGB : 0; }

void removeOldOrientationDumps() {
  char folder[256];
  CopyDebugFolder(folder, sizeof folder);
  for (int n = 1; n < INT_MAX; ++n) {
    char in[300], out[300];
    snprintf(in, sizeof in, "%sAutoOri%.4d.tif", folder, n);
    snprintf(out, sizeof out, "%sAutoOri%.4d_Out.tif", folder, n);
    const bool goneIn = unlink(in) == 0;
    const bool goneOut = unlink(out) == 0;
    if (!goneIn && !goneOut) break;
  }
}

// The orientation is found by the detector installed at start.
bool detectorInstalled(PMFrame &f) {
  if (PMGetOrientationDetector()) return true;
  return PMFrameRefuse(f, ERR_NOTSUPPORT, SS_NOTSUPPORT, "orientation detector", 0);
}

// The detector and the rotation size pixels by the depth and read rows
// BytesPerLine apart; the mode must say the same depth.
bool turnablePage(PMFrame &f) { return PMFrameNeedsPage(f, PM_PAGE_ANY_COLOUR | NI_MODE_BW, false); }

// The detector's block table grows with the page's tiles (a 1-pixel-wide
// page still has one every 600 rows): refused before it runs.
bool orientationWorkFits(PMFrame &f) {
  return PMFrameNeedsWorkWithin(f, AOWorkBytes(f.ni->InImage.Pixel, f.ni->InImage.Line, f.ni->InImage.XRes));
}

}  // namespace

extern "C" PM_EXPORT long AutoOrientation(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus) try {
  if (const auto d = AutoOrientationDouble().get()) return d(pSrc, pDes, pNi, pReserved, pStatus);
  PMFrame f = PMFrameOf(__func__, nullptr, pSrc, pDes, pNi);
  f.window = false;  // the page starts at pSrc
  if (!PMFrameEnterChecks(f, {PMFrameNeedsSource, detectorInstalled, PMFrameNeedsRecord, PMFrameNeedsOutput,
                              turnablePage, orientationWorkFits}))
    return PMFrameLeave(f, pStatus);
  const PMDetectAngleFunc detect = PMGetOrientationDetector();
  const NIINIMAGE &in = pNi->InImage;
  NIOUTIMAGE &out = pNi->OutImage;
  const bool dumps = (nDebugLevel.load() & PM_DBG_IMAGES) != 0;
  const int mode = dumpMode(in.BitsPerPixel);
  char name[48];
  if (dumps) {
    if (in.CurPages == 1) removeOldOrientationDumps();
    snprintf(name, sizeof name, "AutoOri%.4d.tif", in.CurPages);
    if (mode)
      MDBG_IMG(1, pSrc, static_cast<int>(in.Pixel), static_cast<int>(in.Line), static_cast<int>(in.BytesPerLine),
               mode, in.XRes, in.YRes, name);
  }
  long angle = -1;
  const AODetectRequest req = PMDetectRequestOf(pSrc, *pNi, 0);
  f.msg = detect(&req, &angle, nullptr, nullptr);
  f.status = 0;
  if (f.msg == 0) {
    f.status = statusOfAngle(angle);
    if (out.Rotate != 6) {
      MDBG(0x80000001, "", "", "[%s:%d] Auto Orientation Rotate Image Start.\n", PM_SOURCE_FILE, __LINE__);
      // A caller's own buffer is left alone: its size is unknown here.
      if (*pDes && *pDes != pSrc && !PMIsLibraryBlock(*pDes)) {
        MDBG(0x80000001, "", "", "[%s:%d] Warning!!*pDes=%p is not an output of this library; left to the caller.\n",
             PM_SOURCE_FILE, __LINE__, *pDes);
        *pDes = nullptr;
      }
      // A page the rotation does not serve (32 bits) comes back unturned, at its own size.
      long outBpl = in.BytesPerLine, outW = in.Pixel, outH = in.Line;
      const int turn = f.status == SS_NOTFOUND ? 0 : static_cast<int>(angle);
      const long r = RotateImageByAngle(static_cast<const uint8_t *>(pSrc), reinterpret_cast<uint8_t **>(pDes),
                                        in.BitsPerPixel, in.Pixel, in.Line, in.BytesPerLine, &outBpl, &outW, &outH,
                                        turn);
      if (r != 0) {
        f.status = r == SS_LOWMEMORY ? SS_LOWMEMORY : SS_FAIL;
        f.msg = r == SS_LOWMEMORY ? ERR_LOWMEMORY : r;
        return PMFrameLeave(f, pStatus);
      }
      out.ImageWidth = static_cast<uint32_t>(outW);
      out.ImageHeight = static_cast<uint32_t>(outH);
      if (in.BitsPerPixel == 1) out.BW.BytesPerLine = static_cast<uint16_t>(outBpl);
      MDBG(0x80000001, "", "", "[%s:%d] Auto Orientation Rotate Image End.\n", PM_SOURCE_FILE, __LINE__);
      if (dumps && mode) {
        snprintf(name, sizeof name, "AutoOri%.4d_Out.tif", in.CurPages);
        MDBG_IMG(1, *pDes, static_cast<int>(outW), static_cast<int>(outH), static_cast<int>(outBpl), mode, in.XRes,
                 in.YRes, name);
      }
    }
  } else if (f.msg == ERR_NOTAVAILABLE) {
    f.status = SS_AOFAIL;
  } else if (f.msg == ERR_BADVALUE) {
    f.status = SS_BITSUNSUPPORTED;
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}
