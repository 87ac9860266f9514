// Camera-document crop on a PNM page, with a fixed orientation answer in place
// of the text-orientation analysis (or the analysis itself with orient=auto).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "geometry/CDFCCamera.h"
#include "orientation/AOModule.h"

namespace {

// Runs CDFCFindArea on one PNM page, prints the geometry it reports and writes the cropped page.
// The command line fills an NIDATA record and picks the orientation callback. That callback has no
// argument for a fixed angle, so it reads this variable, which camcrop must set before the call.
// The result buffer comes back from the library, is copied into a PNM image and is then released
// with FreeMemory.
double gOrientation = 0;

int32_t fixedOrientation(const AOPRequest *, double *degree) {
  *degree = gOrientation;
  return 0;
}

constexpr const char *kCamcropUsage =
    "camcrop IN.pnm OUT.pnm [gen=2] [orient=0|90|180|270|-1|auto] [dpi=300] [autocrop=1] [rotate=0] [debug=DIR]";

int camcrop(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!pmtool::Load(args, 2, kCamcropUsage, &img)) return 2;
  CDFCOrientationFn orient = fixedOrientation;
  // Only the exact text orient=auto selects AOP_Main; otherwise the callback stays
  // fixedOrientation and answers with gOrientation.
  for (const std::string &a : args)
    if (a == "orient=auto") orient = AOP_Main;
  gOrientation = double(pmtool::Option(args, "orient", 0));
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.Pixel = uint32_t(img.width);
  ni.InImage.Line = uint32_t(img.height);
  // Counts the whole pixel, not one sample: 8 for a gray page, 24 for a colour page.
  ni.InImage.BitsPerPixel = uint8_t(8 * img.channels);
  ni.InImage.SamplePerPixel = uint8_t(img.channels);
  ni.InImage.ScanMode = img.channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.InImage.BytesPerLine = uint32_t(img.stride());
  ni.OutImage.AutoCrop = uint8_t(pmtool::Option(args, "autocrop", 1));
  ni.OutImage.Rotate = uint8_t(pmtool::Option(args, "rotate", 0));
  const uint16_t dpi = uint16_t(pmtool::Option(args, "dpi", 300));
  for (const std::string &a : args)
    if (a.compare(0, 6, "debug=") == 0) SetDebugState(PM_DBG_IMAGES | 7, a.c_str() + 6);
  uint8_t *out = nullptr;
  int32_t w = 0, h = 0;
  CDFCCropGeometry g;
  std::memset(&g, 0, sizeof g);
  const long r = CDFCFindArea(int(pmtool::Option(args, "gen", 2)), {img.data.data(), img.width, img.height}, dpi, &out,
                              &w, &h, &ni, orient, &g);
  // Comes before the result check, so the debug state is reset after a failed crop too.
  SetDebugState(0, "");
  std::printf("result=%ld\nwidth=%d\nheight=%d\nout_mode=%d\norientation=%.1f\nskew=%.3f\nscale=%d\n"
              "shift_x=%d\nshift_y=%d\ntrim_left=%d\ntrim_top=%d\n",
              r, w, h, int(ni.OutImage.OutMode), g.orientationDeg, g.skewDeg, g.scaleRatio, g.shiftX, g.shiftY,
              g.trimLeft, g.trimTop);
  if (r != 0) return 1;
  // The channel count follows the mode found in ni after the call, not the input page, because it
  // sets the copy size: 100 by 50 pixels in RGB copy 15000 bytes.
  const int channels = ni.OutImage.OutMode == NI_MODE_RGB ? 3 : 1;
  qvpnm::Image res = qvpnm::Make(w, h, channels);
  std::memcpy(res.data.data(), out, size_t(w) * size_t(h) * size_t(channels));
  FreeMemory(out);
  return qvpnm::Write(args[1], res) ? 0 : 1;
}

}  // namespace

QV_PMTOOL_COMMAND("camcrop", "IN.pnm OUT.pnm [gen=1|2] [orient=DEG|auto] [dpi=] [autocrop=] [rotate=]: camera-document crop",
                  camcrop);
