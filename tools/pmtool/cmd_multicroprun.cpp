// The multi-crop run on a PNM page: cut-outs as PNM files, or sizes, corners
// and angles, as a front-end would receive them.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PnmImage.h"
#include "core/PMDebug.h"
#include "multicrop/MCDPipeline.h"

namespace {

// Runs MultiCropDeskew on one PNM page and reports each document it returns. The page goes in as
// one buffer or as separately allocated bands, and the options become fields of an argument record
// whose output fields point at locals of RunCmd. On success the sizes are printed, with corners,
// angles and cut-out files where the call supplied them. The returned arrays are released at the
// end, after a failure as well.
const char kRunUsage[] =
    "mcrun IN.pgm|IN.ppm OUTPREFIX [option=0..20 dpi=300 bands=0 bed=0 margin=2 between=12.7 autocrop=128 "
    "log=DIR]";

// The first argument with the key wins. Text that is not a number gives 0 from strtod, not the
// fallback, which applies only when the key is absent.
double Value(const std::vector<std::string> &args, const char *key, double fallback) {
  const std::string k = std::string(key) + "=";
  for (const std::string &a : args)
    if (a.compare(0, k.size(), k) == 0) return std::strtod(a.c_str() + k.size(), nullptr);
  return fallback;
}

int RunCmd(const std::vector<std::string> &args) {
  if (args.size() < 2) return std::fprintf(stderr, "usage: %s\n", kRunUsage), 2;
  qvpnm::Image img;
  std::string err;
  if (!qvpnm::Read(args[0], &img, &err) || img.bits != 8) {
    std::fprintf(stderr, "qv-pmtool: %s: %s\n", args[0].c_str(), err.empty() ? "not a gray or colour page" : err.c_str());
    return 2;
  }
  // log=DIR/ writes the run's log lines (debug level 9) into DIR.
  for (const std::string &a : args)
    if (a.compare(0, 4, "log=") == 0 && a.size() > 4)
      DebugVarInitilize(9, (a.back() == '/' ? a.substr(4) : a.substr(4) + "/").c_str());
  const int option = int(Value(args, "option", 0));
  const int dpi = int(Value(args, "dpi", 300));
  const long bandCount = long(Value(args, "bands", 0));
  const double margin = Value(args, "margin", 2);
  // The same mode value goes into the input, output and argument records, so cut-outs are
  // requested in the page's own format; the copy below relies on its channel count.
  const int mode = img.channels == 3 ? 4 : 2;
  // The upper limits match the storage used later: dpi must fit 16 bits, and bands has 30 entries.
  if (dpi < 1 || dpi > 65535 || bandCount < 0 || bandCount > 30) {
    std::fprintf(stderr, "qv-pmtool: dpi 1..65535, bands 0..30\n");
    return 2;
  }
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = uint8_t(mode);
  ni.OutImage.OutMode = uint16_t(mode);
  ni.InImage.XRes = ni.InImage.YRes = uint16_t(dpi);
  ni.InImage.BackgroundColor = uint8_t(Value(args, "bed", 0));
  // Bands of equal height (the last takes the rest), each a buffer of its own.
  std::vector<MULTIBANDIMAGE> bands(30);
  // Clears all 30 entries, so those beyond the last filled band keep a null pointer and no lines.
  std::memset(bands.data(), 0, bands.size() * sizeof(MULTIBANDIMAGE));
  std::vector<std::vector<uint8_t>> store;
  if (bandCount > 0) {
    // Rounds up so the bands cover the page: 100 rows in 3 bands give 34, 34 and 32. A short page
    // can run out early, as 5 rows in 4 bands fill only three (2, 2 and 1).
    const uint32_t per = uint32_t((img.height + bandCount - 1) / bandCount);
    uint32_t row = 0;
    for (long k = 0; k < bandCount && row < uint32_t(img.height); ++k) {
      const uint32_t lines = k + 1 == bandCount ? uint32_t(img.height) - row : std::min(per, uint32_t(img.height) - row);
      store.emplace_back(img.row(int(row)), img.row(int(row)) + size_t(lines) * img.stride());
      // The pointer stays valid while store grows, because moving the inner vectors keeps their
      // heap buffers in place.
      bands[size_t(k)].pData = store.back().data();
      bands[size_t(k)].unLines = lines;
      row += lines;
    }
  }
  uint8_t **images = nullptr;
  uint64_t *widths = nullptr, *heights = nullptr;
  float *angles = nullptr;
  int64_t *xs = nullptr, *ys = nullptr;
  int count = 0;
  MultiCropDeskewArgs mcd;
  mcd.xsize = uint64_t(img.width), mcd.ysize = uint64_t(img.height);
  // From two requested bands on, the page pointer is null and the pixels are supplied through the
  // bands alone.
  mcd.pInImage = bandCount > 1 ? nullptr : img.data.data(), mcd.mode = mode, mcd.resolution_X = uint16_t(dpi);
  mcd.resolution_Y = uint16_t(dpi), mcd.up_reduce_mm = margin, mcd.down_reduce_mm = margin, mcd.left_reduce_mm = margin;
  mcd.right_reduce_mm = margin, mcd.between_two_doc_dist_mm = Value(args, "between", 12.7), mcd.option = option;
  mcd.back_R = 255, mcd.back_G = 255, mcd.back_B = 255, mcd.back_gray_out = 255, mcd.pOutImageMirror = &images;
  mcd.pOutWidthMirror = &widths, mcd.pOutHeightMirror = &heights;
  mcd.IsAutoCrop = uint32_t(Value(args, "autocrop", 0x80)), mcd.background_in = ni.InImage.BackgroundColor;
  // These take the same addresses as the mirror fields, so there is one set of results to read and
  // to free.
  mcd.pOutImage = &images, mcd.pOutWidth = &widths, mcd.pOutHeight = &heights, mcd.DocOutNumber = &count;
  mcd.pAngle = &angles, mcd.pNi = &ni, mcd.pInXpoint = &xs, mcd.pInYpoint = &ys, mcd.pBand = bands.data();
  // Uses the number of bands really filled, which can be lower than the number asked for.
  mcd.BandNum = int64_t(store.size());
  const int rc = MultiCropDeskew(&mcd);
  std::printf("result=%d\ndocuments=%d\n", rc, rc == 0 ? count : 0);
  int status = rc == 0 ? 0 : 1;
  for (int i = 0; rc == 0 && i < count; ++i) {
    std::printf("doc%d size=%llux%llu", i, (unsigned long long)widths[i], (unsigned long long)heights[i]);
    if (xs && ys) std::printf(" corner=%lld,%lld", (long long)xs[i], (long long)ys[i]);
    if (angles) std::printf(" angle=%.3f", double(angles[i]));
    if (images && images[i]) {
      qvpnm::Image out = qvpnm::Make(int(widths[i]), int(heights[i]), img.channels, 8);
      // Copies the cut-out as one block, which requires rows without padding, in the page's
      // channel count.
      std::memcpy(out.data.data(), images[i], out.data.size());
      const std::string path = args[1] + std::to_string(i) + (img.channels == 3 ? ".ppm" : ".pgm");
      // A failed write changes the exit code but does not stop the remaining documents.
      if (!qvpnm::Write(path, out)) status = 1;
      std::printf(" image=%s", path.c_str());
    }
    std::printf("\n");
  }
  // Needs count because each image is a buffer of its own. After a failed call the pointers may
  // still be the nulls they started as.
  MCDFreeImageArray(&images, count);
  MCDFreeSizeArray(&widths);
  MCDFreeSizeArray(&heights);
  MCDFreeAngleArray(&angles);
  MCDFreePointArray(&xs);
  MCDFreePointArray(&ys);
  return status;
}

}  // namespace

QV_PMTOOL_COMMAND("mcrun", kRunUsage, RunCmd);
