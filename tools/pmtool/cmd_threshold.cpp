// Binarization module: the dynamic threshold on a PNM page, and the page-mean
// and paper-edge steps it starts with.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "core/Pixmend.h"
#include "threshold/DTThreshold.h"
#include "threshold/Threshold.h"

namespace {

using pmtool::Option;
using pmtool::Load;

// Builds the parameter record the three commands share, from the loaded page and the name=value
// options. It describes the input as 8 bits per sample, so a gray page gets 8 bits per pixel and
// an RGB page 24.
NIDATA ThresholdRecord(const qvpnm::Image &img, const std::vector<std::string> &args) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  // Must follow the memset, which would wipe it.
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = img.channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = uint8_t(8 * img.channels);
  ni.InImage.SamplePerPixel = uint8_t(img.channels);
  ni.InImage.Pixel = uint32_t(img.width);
  ni.InImage.Line = uint32_t(img.height);
  ni.InImage.BytesPerLine = uint32_t(img.stride());
  ni.InImage.XRes = ni.InImage.YRes = uint16_t(Option(args, "dpi", 300));
  ni.InImage.BackgroundColor = uint8_t(Option(args, "background", 0));
  ni.OutImage.OutMode = NI_MODE_BW;
  ni.OutImage.BW.ColorFilter = uint8_t(Option(args, "filter", 0));
  // An absent step leaves 0 here, while getmean and paperedge give their context 20 in the same
  // case. Changing one default does not change the other.
  ni.OutImage.BW.DyThreshold = uint8_t(Option(args, "step", 0));
  ni.OutImage.BW.Mode = decltype(ni.OutImage.BW.Mode)(Option(args, "mode", 0));
  // Packed output rows rounded up to whole bytes: 13 pixels take 2 bytes. This equals the stride
  // of the 1-bit page that DoVistrelCmd allocates.
  ni.OutImage.BW.BytesPerLine = uint16_t((img.width + 7) / 8);
  return ni;
}

const char kVistrelUsage[] =
    "dovistrel IN.pgm|IN.ppm OUT.pbm [dpi=300 step=0 filter=0 background=0 mode=0 (10: second mode)]";

int DoVistrelCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 2, kVistrelUsage, &img)) return 2;
  NIDATA ni = ThresholdRecord(img, args);
  qvpnm::Image out = qvpnm::Make(img.width, img.height, 1, 1);
  long status = 0;
  const long msg = DoVistrel(out.data.data(), img.data.data(), &ni, long(img.height), &status, 0);
  // The background is read from the record after the call, so a value the library stores there is
  // the one printed.
  std::printf("result=%ld\nstatus=%ld\nbackground=%d\n", msg, status, ni.InImage.BackgroundColor);
  if (msg != 0) return 1;
  for (uint8_t &b : out.data) b = uint8_t(~b);  // the library's 1 is white, PBM's is black
  // Clears the unused low bits of each row's last byte. For width 13 the remainder is 5 and 0xFF
  // << 3 cut to a byte is 0xF8, keeping five pixels. It has to come after the inversion, which
  // would turn cleared bits into ones. Widths divisible by 8 are skipped, as a shift by 8 would
  // erase eight real pixels.
  if (img.width % 8) {
    const uint8_t keep = uint8_t(0xFF << (8 - img.width % 8));
    for (int y = 0; y < img.height; y++) out.row(y)[out.stride() - 1] &= keep;
  }
  return qvpnm::Write(args[1], out) ? 0 : 1;
}

const char kMeanUsage[] = "getmean IN.pgm|IN.ppm [dpi=300 step=20 background=0]";

int GetMeanCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 1, kMeanUsage, &img)) return 2;
  NIDATA ni = ThresholdRecord(img, args);
  dt::Context ctx;
  // The step is set before the measurement because GetMean receives it through ctx; bkmax and
  // bkmin are read from the same context afterwards.
  dt::SetContrastStep(ctx, int(Option(args, "step", 20)));
  uint8_t mean = 0, flag = 0;
  const long r = dt::GetMean(img.data.data(), img.width, img.height, int(img.stride()), &mean, &flag, &ni, ctx);
  std::printf("result=%ld\nmean=%d\nflag=%d\nbackground=%d\nbkmax=%d\nbkmin=%d\n", r, mean, flag,
              ni.InImage.BackgroundColor, ctx.bkmax, ctx.bkmin);
  return r == 0 ? 0 : 1;
}

const char kPaperEdgeUsage[] = "paperedge IN.pgm|IN.ppm [dpi=300 step=20 background=0 margin=0]";

int PaperEdgeCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 1, kPaperEdgeUsage, &img)) return 2;
  NIDATA ni = ThresholdRecord(img, args);
  dt::Context ctx;
  dt::SetContrastStep(ctx, int(Option(args, "step", 20)));
  // The factor follows the dpi option through the record, and it both sizes the buffer and goes
  // into the call, so the two agree.
  const int k = dt::MeanFactor(ni.InImage.XRes);
  const int d = int(Option(args, "margin", 0));
  // Room for one sample per k by k cell, with + 1 for a partial cell at each edge, plus one full
  // row and 16 bytes. With k = 4, a 2480 by 3508 page needs 621 * 878 + 2480 + 16 = 547734 bytes.
  std::vector<uint8_t> samples(size_t(img.height / k + 1) * size_t(img.width / k + 1) + size_t(img.width) + 16);
  dt::Rect rc = {0, 0, 0, 0};
  int peaks[10] = {0}, levels[11] = {0};
  const long r = long(dt::DetectPaperEdge({img.data.data(), img.width, img.height, k}, samples.data(), &ni, &rc, d,
                                          peaks, levels, ctx));
  std::printf("result=%ld\nleft=%ld\ntop=%ld\nright=%ld\nbottom=%ld\nbackground=%d\nbkmax=%d\nbkmin=%d\npeaks=", r,
              long(rc.left), long(rc.top), long(rc.right), long(rc.bottom), ni.InImage.BackgroundColor, ctx.bkmax,
              ctx.bkmin);
  // The separator is empty for the first entry only, giving one comma-separated line.
  for (int i = 0; i < 10; i++) std::printf("%s%d", i ? "," : "", peaks[i]);
  std::printf("\nlevels=");
  for (int i = 0; i < 11; i++) std::printf("%s%d", i ? "," : "", levels[i]);
  std::printf("\n");
  return r == 0 ? 0 : 1;
}

QV_PMTOOL_COMMAND("dovistrel", kVistrelUsage, DoVistrelCmd);
QV_PMTOOL_COMMAND("getmean", kMeanUsage, GetMeanCmd);
QV_PMTOOL_COMMAND("paperedge", kPaperEdgeUsage, PaperEdgeCmd);

}  // namespace
