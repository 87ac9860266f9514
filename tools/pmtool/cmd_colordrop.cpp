// Colour dropout pieces on PNM pages: the paper level of each channel, the
// multi-stream images of a page (fetched as the frame's fetch does) and the
// colour measures of one colour.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "color/ACDHelpers.h"
#include "color/ADHsv.h"
#include "color/Color.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

using pmtool::Option;
using pmtool::Load;

const char kLevelsUsage[] = "channellevels IN.ppm [xstart=0 xend=WIDTH]";

int ChannelLevels(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 1, kLevelsUsage, &img)) return 2;
  if (img.channels != 3) {
    std::fprintf(stderr, "qv-pmtool: %s: not a colour page\n", args[0].c_str());
    return 2;
  }
  int32_t r = 0, g = 0, b = 0;
  // Without options the columns run from 0 to the page width, which covers the whole page.
  acd::GetMaxChannelLevels(img.data.data(), img.width, img.height, &r, &g, &b, int32_t(Option(args, "xstart", 0)),
                           int32_t(Option(args, "xend", img.width)), nullptr, 0);
  std::printf("levelR=%d\nlevelG=%d\nlevelB=%d\n", r, g, b);
  return 0;
}

const char kStreamUsage[] =
    "multistream IN.ppm|IN.pgm OUTPREFIX [outmode=3 graymode=2 bwmode=0 threshold=128]  "
    "(writes OUTPREFIX-N.pgm / .pbm in fetch order)";

// The page goes in with one call, and the resulting images are then fetched one at a time. Files
// are numbered from 1 in the order in which they are served.
int MultiStream(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 2, kStreamUsage, &img)) return 2;
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = img.channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = uint8_t(8 * img.channels);
  ni.InImage.SamplePerPixel = uint8_t(img.channels);
  ni.InImage.Pixel = uint32_t(img.width);
  ni.InImage.Line = uint32_t(img.height);
  // Rows are described as tightly packed: a colour page 100 pixels wide has 300 bytes per line.
  ni.InImage.BytesPerLine = uint32_t(img.width * img.channels);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = uint16_t(Option(args, "outmode", 3));
  ni.OutImage.Gray.Mode = uint8_t(Option(args, "graymode", 2));
  ni.OutImage.BW.Mode = uint8_t(Option(args, "bwmode", 0));
  ni.OutImage.BW.BWThreshold = uint8_t(Option(args, "threshold", 128));
  ni.OutImage.BW.BackgroundColor = 255;
  long status = 0;
  // No destination is given because the images are collected through MultiStreamFetch below.
  const long msg = DoMultiStream(img.data.data(), nullptr, &ni, &status);
  std::printf("result=%ld\nstatus=%ld\n", msg, status);
  if (msg != 0) return 1;
  // The loop has no count of its own. It ends when a fetch fails or reports nothing served, and
  // both count as the normal end.
  for (int k = 1;; ++k) {
    // Each fetch works on a fresh copy, so values written for one image do not carry over to the
    // next. OutMode is cleared first and read back afterwards to tell a bilevel image from a gray
    // one.
    NIDATA f = ni;
    f.OutImage.OutMode = 0;
    void *des = nullptr;
    int served = 0;
    if (MultiStreamFetch(&des, &f, &status, &served) != 0 || !served) break;
    const bool bw = f.OutImage.OutMode == NI_MODE_BW;
    qvpnm::Image out = qvpnm::Make(int(f.OutImage.ImageWidth), int(f.OutImage.ImageHeight), 1, bw ? 1 : 8);
    const uint8_t *p = static_cast<const uint8_t *>(des);
    // The copy is flat and covers the whole buffer, so the served image must use the same row
    // layout that Make gives an image of this size and depth.
    for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = bw ? uint8_t(~p[i]) : p[i];  // PBM: 1 is black
    // Each fetched block belongs to this loop and is released once copied, before the write can
    // fail.
    FreeMemory(des);
    const std::string path = args[1] + "-" + std::to_string(k) + (bw ? ".pbm" : ".pgm");
    if (!qvpnm::Write(path, out)) {
      std::fprintf(stderr, "qv-pmtool: cannot write %s\n", path.c_str());
      // This exit leaves the loop before the fetch has run dry, so the multi-stream state is reset
      // here.
      MultiStreamReset();
      return 1;
    }
    std::printf("image%d=%s\n", k, path.c_str());
  }
  return 0;
}

const char kHsvUsage[] = "colourmeasures R G B";

int ColourMeasures(const std::vector<std::string> &args) {
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: %s\n", kHsvUsage);
    return 2;
  }
  // Only the low 8 bits are kept, so 300 becomes 44 and -1 becomes 255. A word that is not a
  // number gives 0.
  const int r = atoi(args[0].c_str()) & 255, g = atoi(args[1].c_str()) & 255, b = atoi(args[2].c_str()) & 255;
  long h = 0, s = 0, v = 0;
  RGB2HSVPercent(r, g, b, &h, &s, &v);
  int h2, s2, v2;
  // The same colour goes through a second conversion with other scales, so the two can be compared
  // in one output line group.
  adrop::RGB2HSV(r, g, b, &h2, &s2, &v2);
  std::printf("hue=%ld\nsaturation=%ld\nvalue=%ld\nhue1536=%d\nsaturation255=%d\nvalue255=%d\n", h, s, v, h2, s2, v2);
  return 0;
}

QV_PMTOOL_COMMAND("channellevels", kLevelsUsage, ChannelLevels);
QV_PMTOOL_COMMAND("multistream", kStreamUsage, MultiStream);
QV_PMTOOL_COMMAND("colourmeasures", kHsvUsage, ColourMeasures);

}  // namespace
