// Orientation detector: the angle of a PNM page, and the page turned upright
// as AutoOrientation turns it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PnmImage.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "core/Pixmend.h"
#include "orientation/AOModule.h"
#include "orientation/AOShape.h"
#include "orientation/Orientation.h"

namespace {

// Detects the text angle of a PNM page with DetectAngle and can write the page turned by it.
// Options are parsed before the page is loaded; detection is then timed and its angle printed. The
// match records live in global state left by the last run, so they can be listed only after
// detection. Rotation comes last and runs only when an output path was given.
const char kOrientUsage[] = "orient IN.pnm [--dpi N] [--mode N] [--rotate OUT.pnm] [--matches]";

int Orient(const std::vector<std::string> &args) {
  // The frame's weak stand-in would otherwise satisfy DetectAngle from the
  // static library; referring to the detector's own entry links the detector.
  if (AOReservedEntry() != 0) return 1;
  if (args.empty()) {
    std::fprintf(stderr, "usage: %s\n", kOrientUsage);
    return 2;
  }
  long dpi = 300, mode = 0;
  std::string rotateTo;
  bool matches = false;
  for (size_t i = 1; i < args.size(); ++i) {
    // An option that takes a value but stands last falls through to the usage branch. The
    // increment in each case skips the value, so it is not read as an option.
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--dpi" && hasValue) dpi = std::strtol(args[++i].c_str(), nullptr, 10);
    else if (args[i] == "--mode" && hasValue) mode = std::strtol(args[++i].c_str(), nullptr, 10);
    else if (args[i] == "--rotate" && hasValue) rotateTo = args[++i];
    else if (args[i] == "--matches") matches = true;
    else {
      std::fprintf(stderr, "usage: %s\n", kOrientUsage);
      return 2;
    }
  }
  qvpnm::Image img;
  std::string err;
  if (!qvpnm::Read(args[0], &img, &err)) {
    std::fprintf(stderr, "qv-pmtool: %s: %s\n", args[0].c_str(), err.c_str());
    return 1;
  }
  // A bilevel page has one bit per pixel; otherwise the samples are taken as 8 bits each, so 8 for
  // gray and 24 for colour.
  const int bpp = img.bits == 1 ? 1 : 8 * img.channels;
  long angle = -1;
  // Started after loading, so the time printed covers detection and not file reading.
  const auto t0 = std::chrono::steady_clock::now();
  const AODetectRequest req{img.data.data(), bpp, img.width, img.height, long(img.stride()), dpi, 0, mode, 0, 0, 0, 0};
  const long rc = DetectAngle(&req, &angle, nullptr, nullptr);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (rc != 0) {
    std::fprintf(stderr, "qv-pmtool: DetectAngle failed: %ld\n", rc);
    return 1;
  }
  std::printf("angle=%ld\ntime_ms=%.1f\n", angle, ms);
  // The shape analysis keeps the last run's match records: script group,
  // code point, template label and vote angle.
  for (int g = 0; matches && g < AO_SHAPE_GROUPS; ++g) {
    const AOShapeGroup &sg = AOShapeGlobalState()->group[g];
    for (int i = 0; i < sg.MatchCount; ++i)
      std::printf("match=%d U+%04X %s %d\n", g, unsigned(sg.MatchCodePoint[i]), sg.MatchLabel[i], sg.MatchAngle[i]);
  }
  if (rotateTo.empty()) return 0;
  uint8_t *out = nullptr;
  long outStride = 0, outW = 0, outH = 0;
  // A negative angle is replaced by 0, so the page is still written, without a turn.
  const long rr = RotateImageByAngle(img.data.data(), &out, bpp, img.width, img.height, long(img.stride()),
                                     &outStride, &outW, &outH, angle < 0 ? 0 : int(angle));
  if (rr != 0) {
    std::fprintf(stderr, "qv-pmtool: RotateImageByAngle failed: %ld\n", rr);
    FreeMemory(out);
    return 1;
  }
  qvpnm::Image turned = qvpnm::Make(int(outW), int(outH), img.channels, img.bits);
  // Copied row by row because the library's stride may differ from the PNM one. Only
  // turned.stride() bytes are taken from each row, which leaves padding out.
  for (long y = 0; y < outH; ++y)
    std::copy(out + y * outStride, out + y * outStride + turned.stride(), turned.row(int(y)));
  FreeMemory(out);
  return qvpnm::Write(rotateTo, turned) ? 0 : 1;
}

}  // namespace

QV_PMTOOL_COMMAND("orient", kOrientUsage, Orient);
