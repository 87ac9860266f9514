// Background processing: automatic threshold, foreground masks and the
// histogram peak analysis on PNM pages.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "bgp/BGPCommon.h"

namespace {

using pmtool::Load;
using pmtool::Option;
using pmtool::Text;

const char kAutoUsage[] = "bgp-autothreshold IN.pgm|IN.ppm [dpi=300 ydpi=dpi bound=-1 (0..255 turns the test on)]";

// Prints the library's result code, the found flag and the threshold. Exits with 2 for bad
// arguments or an unreadable page, and 1 when the result is not BGP_OK.
int AutoThresholdCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 1, kAutoUsage, &img)) return 2;
  // ydpi falls back to the dpi just read, so giving dpi alone describes square pixels.
  const int32_t dpi = int32_t(Option(args, "dpi", 300)), ydpi = int32_t(Option(args, "ydpi", dpi));
  const int32_t bound = int32_t(Option(args, "bound", -1));
  // 127 is what gets printed if the call leaves threshold alone.
  int32_t found = 0, threshold = 127;
  // A negative bound switches the test off and is passed as 0; bound=0 is a real value and
  // switches it on.
  const int32_t rc = PMBGPAutoThreshold(
      BGPPageIn{img.data.data(), 8, img.channels, 1, img.width, img.height, int32_t(img.stride()), dpi, ydpi},
      bound >= 0, bound >= 0 ? bound : 0, &found, &threshold);
  std::printf("result=%d\nfound=%d\nthreshold=%d\n", rc, found, threshold);
  return rc == BGP_OK ? 0 : 1;
}

const char kMaskUsage[] =
    "bgp-mask IN.pgm|IN.ppm OUT.pgm [mode=fixed|dt dpi=300 ydpi=dpi maskdpi=dpi threshold=127 step=0 light=255 "
    "dark=0]";

// Makes an 8-bit mask at maskdpi from a page at dpi, by a fixed threshold or by the dt method. The
// result code is printed in either case, but OUT is written only after BGP_OK.
int MaskCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 2, kMaskUsage, &img)) return 2;
  const std::string mode = Text(args, "mode", "fixed");
  const int32_t dpi = int32_t(Option(args, "dpi", 300)), ydpi = int32_t(Option(args, "ydpi", dpi));
  const int32_t mdpi = int32_t(Option(args, "maskdpi", dpi));
  // The casts keep the low eight bits, so values should stay within 0..255: 256 would arrive as 0.
  const uint8_t light = uint8_t(Option(args, "light", 255)), dark = uint8_t(Option(args, "dark", 0));
  const uint8_t thr = uint8_t(Option(args, "threshold", 127));
  // The lower limit on dpi also keeps the divisions by it below valid.
  if ((mode != "fixed" && mode != "dt") || mdpi < 50 || mdpi > 2400 || dpi < 50 || ydpi < 50) {
    std::fprintf(stderr, "usage: %s\n", kMaskUsage);
    return 2;
  }
  // The mask's rows follow the page's vertical resolution scaled like its columns.
  const int64_t mw = int64_t(img.width) * mdpi / dpi, mh = int64_t(img.height) * mdpi / dpi;
  // Checked while still 64-bit, before the casts to int and the allocation. A page 2480 wide at
  // 300 dpi with maskdpi=150 gives 1240 columns; a tiny page can scale down to 0 and is refused.
  if (mw < 1 || mh < 1 || mw > 60000 || mh > 60000) {
    std::fprintf(stderr, "qv-pmtool: mask size out of range\n");
    return 2;
  }
  qvpnm::Image out = qvpnm::Make(int(mw), int(mh), 1);
  // Rows shrink by mdpi / dpi like the columns, so the vertical resolution does too: dpi 300, ydpi
  // 200 and maskdpi 150 give 100.
  const int32_t myres = int32_t(int64_t(ydpi) * mdpi / dpi);
  int32_t rc;
  // step is read in this mode only; the fixed mode ignores it.
  if (mode == "dt")
    rc = bgpExtractForegroundDT(
        BGPPageIn{img.data.data(), 8, img.channels, 1, img.width, img.height, int32_t(img.stride()), dpi, ydpi},
        out.data.data(), BGPMapGrid{int32_t(mw), int32_t(mh), int32_t(mw), mdpi, mdpi}, light, dark,
        uint8_t(Option(args, "step", 0)), thr);
  else
    rc = bgpThreshold(
        BGPPageIn{img.data.data(), 8, img.channels, 1, img.width, img.height, int32_t(img.stride()), dpi, ydpi},
        out.data.data(), BGPMapGrid{int32_t(mw), int32_t(mh), int32_t(mw), mdpi, myres}, light, dark, thr);
  std::printf("result=%d\n", rc);
  if (rc != BGP_OK) return 1;
  return qvpnm::Write(args[1], out) ? 0 : 1;
}

const char kPeaksUsage[] = "bgp-peaks IN.pgm|IN.ppm [level=8 peak=300 base=50 area=2000]";

// Gray histogram of the whole page ((R + 2G + B) / 4 for colour), blurred, and
// its largest peak.
int PeaksCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 1, kPeaksUsage, &img)) return 2;
  // 256 bins with 32 spare entries on either side, so that h[-32] to h[287] are valid while h[0]
  // is gray level 0.
  std::vector<int32_t> slot(256 + 64, 0);
  int32_t *h = slot.data() + 32;
  for (int y = 0; y < img.height; ++y) {
    const uint8_t *r = img.row(y);
    for (int x = 0; x < img.width; ++x) {
      const uint8_t *p = r + size_t(x) * img.channels;
      // The weights add up to 4, so the level stays within 0..255: the pixel 200, 100, 40 gives
      // 440 >> 2 = 110.
      ++h[img.channels == 1 ? p[0] : (p[0] + 2 * p[1] + p[2]) >> 2];
    }
  }
  // Source and target are the same array, so the analysis and the printed histogram both see the
  // blurred counts.
  int32_t rc = bgpGaussianBlur(h, h, 256, 32, int32_t(Option(args, "level", 8)), 1, 0);
  // first and last start just outside the bins 0..255 and are passed by address. If the blur fails
  // the analysis is skipped, and these starting values are what gets printed.
  int32_t first = -1, last = 256, found = 0, peaks = 0, linked = 0, pos = 0, lw = 0, rw = 0, vsum = 0, links = 0,
          second = 0, secondPos = 0, secondPct = 0;
  if (rc == BGP_OK)
    rc = bgpGetCOIInfo(
        h, 256,
        BGPPeakQuery{int32_t(Option(args, "peak", 300)), int32_t(Option(args, "base", 50)),
                     int32_t(Option(args, "area", 2000)), kBgpPeakLinkPct, 0, 0, 1, &first, &last},
        BGPPeakOutputs{&found, &peaks, &linked, &pos, &lw, &rw, &vsum, &links, &second, &secondPos, &secondPct});
  std::printf("result=%d\nfound=%d\npeaks=%d\nlinked=%d\nposition=%d\nleft=%d\nright=%d\nfirst=%d\nlast=%d\n", rc,
              found, peaks, linked, pos, lw, rw, first, last);
  // The second peak's lines appear only when one was reported, so a reader of the output must
  // treat them as optional.
  if (second) std::printf("second=%d\nsecond_percent=%d\n", secondPos, secondPct);
  std::printf("histogram=");
  for (int i = 0; i < 256; ++i) std::printf("%s%d", i ? "," : "", h[i]);
  std::printf("\n");
  return rc == BGP_OK ? 0 : 1;
}

const char kColorsUsage[] =
    "bgp-colors IN.pgm|IN.ppm [dpi=300 ydpi=dpi detect=50 max=16 mode=0 foreground=0 perf=2 threshold=0 "
    "sensitivity=0 range=0 erosion=0 roi=OUT.pgm]";

// Colours of a page as the other modules see them; with roi= and foreground=1
// the labelled mask is written too.
int ColorsCmd(const std::vector<std::string> &args) {
  // Fills the page and settings structures from the options, runs the detection and prints one
  // line per colour. The structures hold bare pointers into img and roi, so both must outlive the
  // call.
  qvpnm::Image img;
  if (!Load(args, 1, kColorsUsage, &img)) return 2;
  const long dpi = Option(args, "dpi", 300), ydpi = Option(args, "ydpi", dpi);
  const long maxCount = Option(args, "max", 16);
  // max sizes the record array below, hence the fixed range.
  if (maxCount < 0 || maxCount > 64) {
    std::fprintf(stderr, "qv-pmtool: max is 0..64\n");
    return 2;
  }
  const std::string roiPath = Text(args, "roi", "");
  qvpnm::Image roi = qvpnm::Make(img.width, img.height, 1);
  // With max=0 one record is still allocated, so the call gets a real address, while maxCount
  // stays 0.
  std::vector<BGPColorRecord> recs(size_t(maxCount > 0 ? maxCount : 1));
  long count = 0, status = 0;
  BGPEntryPage page;
  page.src = img.data.data(), page.bitsPerPixel = 8 * img.channels, page.width = img.width, page.height = img.height;
  page.bytesPerLine = long(img.stride()), page.xResolution = dpi, page.yResolution = ydpi;
  BGPDetectSettings detect;
  detect.detectResolution = int(Option(args, "detect", 50)), detect.mode = Option(args, "mode", 0);
  detect.detectForegroundOnly = Option(args, "foreground", 0), detect.performanceMode = Option(args, "perf", 2);
  detect.threshold = uint8_t(Option(args, "threshold", 0));
  detect.foregroundSensitivity = uint8_t(Option(args, "sensitivity", 0));
  detect.colorDetectRange = Option(args, "range", 0), detect.erosionIterations = Option(args, "erosion", 0);
  // The mask is handed over only when roi= names a file; otherwise the pointer is null and the row
  // length 0.
  detect.maskROI = roiPath.empty() ? nullptr : roi.data.data(),
  detect.roiBytesPerLine = roiPath.empty() ? 0 : img.width;
  const long msg = bgpColorDetection(&count, maxCount, recs.data(), &page, &detect, &status);
  std::printf("message=%ld\nstatus=%ld\ncount=%ld\n", msg, status, count);
  // Bounded by maxCount as well, because recs has no entries past it should count be larger.
  for (long i = 0; i < count && i < maxCount; ++i) {
    const BGPColorRecord &r = recs[size_t(i)];
    std::printf("colour%ld=index %ld group %ld type %ld share %ld ratio %ld rgb %d,%d,%d lcc %ld,%ld,%ld "
                "range %ld-%ld,%ld-%ld,%ld-%ld\n",
                i, r.lIndex, r.lColorIndex, r.lFeatureType, r.lRegionSizeRatio, r.lC1C2Ratio, r.RGB[0], r.RGB[1],
                r.RGB[2], r.LCC[0], r.LCC[1], r.LCC[2], r.lLCCRangeL[0], r.lLCCRangeH[0], r.lLCCRangeL[1],
                r.lLCCRangeH[1], r.lLCCRangeL[2], r.lLCCRangeH[2]);
  }
  // The mask is written only after a message of 0; a failed write turns the exit code into 1.
  if (!roiPath.empty() && msg == 0 && !qvpnm::Write(roiPath, roi)) {
    std::fprintf(stderr, "qv-pmtool: cannot write %s\n", roiPath.c_str());
    return 1;
  }
  return msg == 0 ? 0 : 1;
}

// Each line defines a static whose initializer registers the command, so nothing here has to be
// called by name elsewhere.
QV_PMTOOL_COMMAND("bgp-colors", kColorsUsage, ColorsCmd);
QV_PMTOOL_COMMAND("bgp-autothreshold", kAutoUsage, AutoThresholdCmd);
QV_PMTOOL_COMMAND("bgp-mask", kMaskUsage, MaskCmd);
QV_PMTOOL_COMMAND("bgp-peaks", kPeaksUsage, PeaksCmd);

}  // namespace
