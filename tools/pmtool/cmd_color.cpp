// Gray tone corrections on PNM pages: the gray document correction, the photo
// gray correction and the photo gray steps (working size, histogram peaks,
// word, edge and corner checks).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "color/FCleanup.h"
#include "toolkit/FFilter.h"
#include "color/GDGrayDocument.h"
#include "color/PGPhotoGray.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "api/PMLibrary.h"

namespace {

using pmtool::Load;
using pmtool::Option;
using pmtool::Text;

// log=DIR/ writes the correction's log lines (debug level 9) into DIR.
void Logging(const std::vector<std::string> &args) {
  const std::string dir = Text(args, "log");
  // The folder must end in a slash, so log=/tmp/run is passed on as /tmp/run/. An absent or empty
  // log= leaves debug logging as it was, and the emptiness test also guards dir.back(), which
  // needs at least one character.
  if (!dir.empty()) DebugVarInitilize(9, (dir.back() == '/' ? dir : dir + "/").c_str());
  // The variant is set on every call, even without halvern=, in which case it goes back to 0. It
  // therefore has to happen before the correction runs, which is why the commands call Logging
  // first.
  PMSetFirmVariant(int(Option(args, "halvern", 0)));
}

const char kGrayDocUsage[] =
    "graydocument IN.pgm|IN.ppm OUT.pgm [percent=100 gamma=100 autocontrast=0 filter=0 background=0 log=DIR]";

// Exit code 2 means the page could not be loaded, 1 that the correction or the write failed, and 0
// success. The output is one gray channel of the input's size, also for a colour page.
int GrayDocumentCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 2, kGrayDocUsage, &img, false)) return 2;
  Logging(args);
  NIDATA ni;
  // Zeroing the whole record first means that each field not set below reaches the library as 0.
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = img.channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  // A gray page gives 8 bits and 1 sample, an RGB page 24 bits and 3 samples. ScanMode is chosen
  // from the same channel count, so the three fields agree.
  ni.InImage.BitsPerPixel = uint8_t(8 * img.channels);
  ni.InImage.SamplePerPixel = uint8_t(img.channels);
  ni.InImage.Pixel = uint32_t(img.width);
  ni.InImage.Line = uint32_t(img.height);
  // The cast keeps the low 8 bits only, so filter=256 arrives as 0. The same holds for the
  // background level.
  ni.OutImage.Gray.ColorFilter = uint8_t(Option(args, "filter", 0));
  ni.OutImage.Gray.BackgroundLevel = uint8_t(Option(args, "background", 0));
  qvpnm::Image out = qvpnm::Make(img.width, img.height, 1);
  // The two literal 100s between percent and gamma are fixed and cannot be set from the command
  // line.
  const long r = GrayDocument(img.data.data(), out.data.data(), &ni, Option(args, "percent", 100), 100, 100,
                              Option(args, "gamma", 100), Option(args, "autocontrast", 0));
  std::printf("result=%ld\n", r);
  // The short circuit keeps a failed correction from writing OUT. The result line has been printed
  // by then, so the code is visible either way.
  return r == 0 && qvpnm::Write(args[1], out) ? 0 : 1;
}

const char kPhotoUsage[] = "photogray IN.pgm OUT.pgm [halvern=0 log=DIR]";

int PhotoGrayCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 2, kPhotoUsage, &img, true)) return 2;
  Logging(args);
  qvpnm::Image out = qvpnm::Make(img.width, img.height, 1);
  // PhotoGray takes the destination before the source, the reverse of GrayDocument. Both are plain
  // byte buffers, so swapping them would still compile.
  const long r = PhotoGray(out.data.data(), img.data.data(), img.width, img.height);
  std::printf("result=%ld\n", r);
  return r == 0 && qvpnm::Write(args[1], out) ? 0 : 1;
}

const char kStepsUsage[] = "pgsteps IN.pgm [halvern=0 level=-1]";

// The working copy's size and the page checks and peaks on it.
int PhotoStepsCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 1, kStepsUsage, &img, true)) return 2;
  // Only the variant is set here; log= is not read by this command. It comes before the first step
  // so that all steps run under the same setting.
  PMSetFirmVariant(int(Option(args, "halvern", 0)));
  const PGWorkSize ws = PGWorkingSize(uint64_t(img.width), uint64_t(img.height));
  std::printf("times=%ld\nnew_w=%lu\nnew_h=%lu\nr=%d\nresolution_option=%d\n", long(ws.times),
              (unsigned long)ws.newW, (unsigned long)ws.newH, ws.r, ws.resolutionOption);
  // With a zero working size there are no pixels to check, so the command stops after printing the
  // sizes and still counts as a success.
  if (ws.newW == 0 || ws.newH == 0) return 0;
  // The working copy holds one byte per pixel with no row padding.
  std::vector<uint8_t> work(ws.newW * ws.newH);
  // ReduceEnlarge and Initial take width before height, while CutCorner, CutCornerBlack and
  // CheckEdge take height before width. Keep the argument order in mind when adding a step.
  ReduceEnlarge(img.data.data(), work.data(), uint64_t(img.width), uint64_t(img.height), ws.newW, ws.newH, ws.times);
  // Both corner checks receive this array, but its contents are not printed; only their return
  // values are.
  uint64_t corner[8];
  std::printf("cutcorner=%d\ncutcornerblack=%d\n", CutCorner(work.data(), corner, ws.newH, ws.newW),
              CutCornerBlack(work.data(), corner, ws.newH, ws.newW));
  PGEdges e;
  CheckEdge(work.data(), ws.newH, ws.newW, &e);
  std::printf("shift_top=%lu\nshift_down=%lu\nshift_left=%lu\nshift_right=%lu\nmain_color=%d\nmarked_color=%d\n",
              (unsigned long)e.top, (unsigned long)e.down, (unsigned long)e.left, (unsigned long)e.right,
              e.mainColor, e.markedColor);
  uint8_t table[256];
  PGHist H;
  PGPeaks pk;
  // Initial has to run before CheckWord, because pk.insertH and pk.topHighlight are inputs to that
  // check.
  Initial(table, H, work.data(), ws.newW, ws.newH, &pk, 0);
  std::printf("top=%d\ntop_highlight=%d\nlevel_beg=%d\nlevel_end=%d\ninsert_h=%lu\n", pk.top, pk.topHighlight,
              pk.levelBeg, pk.levelEnd, (unsigned long)pk.insertH);
  // A negative level, including the default of -1, selects the detected pk.topHighlight. level=0
  // is a real level and is passed on as it is.
  const long level = Option(args, "level", -1);
  std::printf("checkword=%d\n", CheckWord(work.data(), ws.newW, ws.newH, pk.insertH,
                                          int(level < 0 ? pk.topHighlight : level), ws.resolutionOption));
  return 0;
}

const char kFilterUsage[] = "filter IN.pgm|IN.ppm OUT [kind=blur|sharpen|unsharp strength=4 dpi=300]";

// The filter entries; a colour page is filtered on its luminance.
int FilterCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 2, kFilterUsage, &img, false)) return 2;
  // A missing kind and an empty one, as in kind=, both mean blur.
  const std::string kind = Text(args, "kind").empty() ? "blur" : Text(args, "kind");
  const long strength = Option(args, "strength", 4), dpi = Option(args, "dpi", 300);
  // The range is checked here because strength is cast to uint8_t below, where 256 would turn into
  // 0. The word is checked because the choice of entry below would take any unknown kind as
  // unsharp.
  if (strength < 0 || strength > 255 || (kind != "blur" && kind != "sharpen" && kind != "unsharp")) {
    std::fprintf(stderr, "usage: %s\n", kFilterUsage);
    return 2;
  }
  // The copy serves as a destination of the right size and format. Write reads out and not dst, so
  // the entry has to leave its result in this buffer.
  qvpnm::Image out = img;
  uint8_t *dst = out.data.data();
  long status = 0;
  // A colour page is described as 24 bits with seq 1, a gray one as 8 bits with seq 0. bpl is the
  // image's real stride, so the entry need not work out row lengths itself.
  const long bits = 8 * img.channels, seq = img.channels == 3 ? 1 : 0, bpl = long(img.stride());
  const FilterPage page{img.data.data(), bits, seq, img.width, img.height, bpl, dpi, dpi};
  // The three entries share one signature, so a single call site can serve all kinds.
  auto entry = kind == "blur" ? fBlur : kind == "sharpen" ? fSharpen : fUnsharpMask;
  const long r = entry(&page, &dst, uint8_t(strength), &status);
  std::printf("result=%ld status=%ld\n", r, status);
  return r == 0 && qvpnm::Write(args[1], out) ? 0 : 1;
}

const char kDespeckleUsage[] = "despeckle IN.pbm OUT.pbm [r=1 dots=2]";

int DespeckleCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  std::string err;
  // This command reads its page without Load, so it checks the argument count itself before
  // touching args[0] and args[1].
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: %s\n", kDespeckleUsage);
    return 2;
  }
  // Two failures share this branch. A read error fills err, while a page that was read but is not
  // bilevel leaves it empty, and the message below tells them apart by that.
  if (!qvpnm::Read(args[0], &img, &err) || img.bits != 1) {
    std::fprintf(stderr, "qv-pmtool: %s: %s\n", args[0].c_str(), err.empty() ? "not a bilevel page" : err.c_str());
    return 2;
  }
  // PBM's set bit is black: the worker reads it so without the zero-black flag
  // and answers with clear bits black, which are inverted back for the file.
  uint8_t *out = nullptr;
  // out starts as null and its address is passed, so the worker supplies the result block. It has
  // to be released with FreeMemory, not with delete or free.
  const int r = DoDespeckleBW(img.data.data(), &out, uint32_t(img.width), uint32_t(img.height),
                              uint32_t(Option(args, "r", 1)), uint8_t(Option(args, "dots", 2)), 'b', 0);
  std::printf("result=%d\n", r);
  if (r != 0) return 1;
  // The copy only provides size and format, since the loop below overwrites each row byte. The
  // result is indexed with the input's stride, so both must have the same row layout.
  qvpnm::Image res = img;
  const size_t stride = img.stride();
  for (int y = 0; y < img.height; ++y)
    for (size_t i = 0; i < stride; ++i) res.row(y)[i] = uint8_t(~out[size_t(y) * stride + i]);
  // The block can be released only after the loop has copied the inverted rows into res.
  FreeMemory(out);
  return qvpnm::Write(args[1], res) ? 0 : 1;
}

const char kRegistrationUsage[] = "colorreg IN.ppm OUT.ppm";

int RegistrationCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!Load(args, 2, kRegistrationUsage, &img, false)) return 2;
  // The record below is filled with fixed RGB values of 24 bits and 3 samples, so a gray page has
  // to be turned away first.
  if (img.channels != 3) {
    std::fprintf(stderr, "qv-pmtool: %s: not a colour page\n", args[0].c_str());
    return 2;
  }
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.SamplePerPixel = 3;
  ni.InImage.Pixel = uint32_t(img.width);
  ni.InImage.Line = uint32_t(img.height);
  ni.InImage.BytesPerLine = uint32_t(img.stride());
  qvpnm::Image out = img;
  // The address of dst is passed, but the file is written from out, so the result has to end up in
  // this buffer.
  uint8_t *dst = out.data.data();
  long status = 0;
  const long r = DoColorRegistration(img.data.data(), &dst, &ni, 0, &status);
  std::printf("result=%ld status=%ld\n", r, status);
  return r == 0 && qvpnm::Write(args[1], out) ? 0 : 1;
}

const char kEdgeCleanupUsage[] =
    "edgecleanup IN OUT [left=0 top=0 right=0 bottom=0 fill=255 (gray, or r,g,b for colour)]";

int EdgeCleanupCmd(const std::vector<std::string> &args) {
  qvpnm::Image img;
  std::string err;
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: %s\n", kEdgeCleanupUsage);
    return 2;
  }
  // Bilevel, gray and colour pages are all accepted here, so the record below has to describe
  // three layouts.
  if (!qvpnm::Read(args[0], &img, &err)) {
    std::fprintf(stderr, "qv-pmtool: %s: %s\n", args[0].c_str(), err.c_str());
    return 2;
  }
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  // A bilevel page is described as 1 bit and 1 sample. The others get 8 bits per channel, so 8 for
  // gray and 24 for colour.
  ni.InImage.BitsPerPixel = uint8_t(img.bits == 1 ? 1 : 8 * img.channels);
  ni.InImage.SamplePerPixel = uint8_t(img.bits == 1 ? 1 : img.channels);
  ni.InImage.ScanMode = img.bits == 1 ? NI_MODE_BW : img.channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.InImage.Pixel = uint32_t(img.width);
  ni.InImage.Line = uint32_t(img.height);
  ni.InImage.BytesPerLine = uint32_t(img.stride());
  // Margins are clamped to what 16 bits can hold, so left=-5 becomes 0 and left=70000 becomes
  // 65535. A bare cast would wrap 70000 to 4464.
  auto margin = [&](const char *key) { return uint16_t(std::min<long>(std::max<long>(Option(args, key, 0), 0), 65535)); };
  // The order here is left, top, right, bottom and must match the Edge fields.
  ni.OutImage.Edge = {margin("left"), margin("top"), margin("right"), margin("bottom")};
  int r = 255, g = 255, b = 255;
  const std::string fill = Text(args, "fill");
  // sscanf returns how many numbers it read. fill=128 yields one, which is copied to g and b;
  // fill=10,20,30 sets all three. Text that does not start with a number leaves the defaults of
  // 255, which is white.
  if (!fill.empty() && std::sscanf(fill.c_str(), "%d,%d,%d", &r, &g, &b) == 1) g = b = r;
  // PBM's set bit is black, the worker's white: white fill is 128 and up.
  ni.OutImage.BW.BackgroundColor = uint8_t(img.bits == 1 ? (r >= 128 ? 0 : 255) : r);
  // The fill is stored in the bilevel, gray and colour settings alike, so no branch on the page
  // type is needed here. The casts keep the low 8 bits, so 256 would become 0.
  ni.OutImage.Gray.BackgroundColor = uint8_t(r);
  ni.OutImage.Color.BackgroundColorR = uint8_t(r);
  ni.OutImage.Color.BackgroundColorG = uint8_t(g);
  ni.OutImage.Color.BackgroundColorB = uint8_t(b);
  qvpnm::Image out = img;
  long status = 0;
  const long rc = DoEdgeCleanup(img.data.data(), out.data.data(), &ni, &status);
  std::printf("result=%ld\n", rc);
  return rc == 0 && qvpnm::Write(args[1], out) ? 0 : 1;
}

QV_PMTOOL_COMMAND("graydocument", kGrayDocUsage, GrayDocumentCmd);
QV_PMTOOL_COMMAND("photogray", kPhotoUsage, PhotoGrayCmd);
QV_PMTOOL_COMMAND("pgsteps", kStepsUsage, PhotoStepsCmd);
QV_PMTOOL_COMMAND("filter", kFilterUsage, FilterCmd);
QV_PMTOOL_COMMAND("despeckle", kDespeckleUsage, DespeckleCmd);
QV_PMTOOL_COMMAND("colorreg", kRegistrationUsage, RegistrationCmd);
QV_PMTOOL_COMMAND("edgecleanup", kEdgeCleanupUsage, EdgeCleanupCmd);

}  // namespace
