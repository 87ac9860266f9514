// qv-merge merge and sheet: two scanned sides through the two-side merge, or
// one side through the carrier-sheet feed and read of the continuous crop.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PnmImage.h"

namespace qvpnm {
// Carries out the merge and sheet subcommands on 8-bit gray or colour pages. MergeSides() needs a
// single call for both sides, while FeedSheet() feeds one side to learn the sleeve type and size
// and then reads the pixels in a second call. Both set the sheet types after cdcRun() and ahead of
// those calls, and reset the merge state before cdcStop(). The image arrives in a buffer that goes
// through WriteOut() and is then released with FreeMemory(). Exit status is 2 for missing file
// arguments and 1 for a failure.
inline uint8_t *RowOf(Image &i, int y) { return i.row(y); }
inline long StrideOf(const Image &i) { return long(i.stride()); }
// Channels equal bytes per pixel only while a sample is one byte, which LoadPage() ensures by
// turning away other depths.
inline int BppOf(const Image &i) { return i.channels; }
}  // namespace qvpnm

#include "carriersheet/M2SCarrierSheetArgs.h"
#include "carriersheet/M2SMergeArgs.h"
#include "cdc/CDCEngine.h"
#include "core/PMMemory.h"

namespace {

// The first matching key counts: dpi=200 dpi=300 gives 200. Text that is not a number gives 0, not
// the fallback.
long Opt(const std::vector<std::string> &args, const char *key, long fallback) {
  const std::string k = std::string(key) + "=";
  for (const std::string &a : args)
    if (a.compare(0, k.size(), k) == 0) return std::strtol(a.c_str() + k.size(), nullptr, 10);
  return fallback;
}

bool LoadPage(const std::string &path, qvpnm::Image *img) {
  std::string err;
  if (!qvpnm::Read(path, img, &err) || img->bits != 8) {
    // An empty err here means the page was read but its samples are not 8 bits.
    std::fprintf(stderr, "qv-merge: %s: %s\n", path.c_str(), err.empty() ? "not a gray or colour page" : err.c_str());
    return false;
  }
  return true;
}

bool WriteOut(const std::string &path, const uint8_t *data, long w, long h, long bpl) {
  // The pixel size follows from the line length, so w must not be 0: 180 bytes for 60 pixels gives
  // 3, while 240 gives 4 and is refused, as a page holds one or three samples.
  const int bpp = int(bpl / w);
  if (bpp != 1 && bpp != 3) {
    std::fprintf(stderr, "qv-merge: write needs order 0, 1 or 3\n");
    return false;
  }
  qvpnm::Image img = qvpnm::Make(int(w), int(h), bpp);
  // Source lines lie bpl apart but only w * bpp bytes are taken, so padding at a line's end stays
  // behind.
  for (long y = 0; y < h; y++) std::copy(data + y * bpl, data + y * bpl + w * bpp, img.row(int(y)));
  if (!qvpnm::Write(path, img)) {
    std::fprintf(stderr, "qv-merge: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int MergeSides(const std::vector<std::string> &args) {
  if (args.size() < 3) {
    std::fprintf(stderr,
                 "usage: qv-merge merge FRONT.pnm REAR.pnm OUT [dpi=200] [crop=1] [deskew=1] [sheet=0 (type mask)] "
                 "[vertical=0] [front=0] [rear=0] [rotate=0] [noflip=0] [width=0 height=0 (fixed size)] [order]\n");
    return 2;
  }
  qvpnm::Image a, b;
  if (!LoadPage(args[0], &a) || !LoadPage(args[1], &b)) return 1;
  if (a.width != b.width || a.height != b.height || a.channels != b.channels) {
    std::fprintf(stderr, "qv-merge: both sides need one size and kind\n");
    return 1;
  }
  m2sargs::MergeArgs m;
  m.Sides(a, b);
  const long dpi = Opt(args, "dpi", 200);
  m.lXResolution = m.lYResolution = dpi;
  m.nDoCrop = int(Opt(args, "crop", 1)), m.nDoDeskew = int(Opt(args, "deskew", 1));
  const long sheet = Opt(args, "sheet", 0);
  m.nCheckCarrierSheet = sheet != 0;
  m.nDoVerticalMerge = int(Opt(args, "vertical", 0));
  m.nFrontRotateAngle = int(Opt(args, "front", 0)), m.nRearRotateAngle = int(Opt(args, "rear", 0));
  m.nRotateAngle = int(Opt(args, "rotate", 0));
  m.nFrontVerticalNoFlip = int(Opt(args, "noflip", 0));
  m.lDstChannelSeq = Opt(args, "order", a.channels == 1 ? 0 : 1);
  // w and h work both ways: they carry the wanted size into the call and the size of the result
  // out of it.
  m.w = Opt(args, "width", 0), m.h = Opt(args, "height", 0);
  // One dimension above 0 is enough to turn the fixed size on.
  m.nDoFixedSizeCrop = m.w > 0 || m.h > 0;
  cdcRun();
  // The mask is 0 unless sheet= is given, and the carrier-sheet check above is then off too.
  m2sSetCarrierSheetType(1, unsigned(sheet));
  const long msg = m.Call();
  m2sResetM2S();
  cdcStop();
  // The outcome is held in m, so it can still be printed and written after the engine has stopped.
  std::printf("message=%ld status=%ld width=%ld height=%ld\n", msg, m.status, m.w, m.h);
  if (msg != 0) return 1;
  if (!m.dst) return 0;  // no image (status says why)
  const bool ok = WriteOut(args[2], m.dst, m.w, m.h, m.bpl);
  // Freed whether or not the write succeeded.
  FreeMemory(m.dst);
  return ok ? 0 : 1;
}

int FeedSheet(const std::vector<std::string> &args) {
  if (args.size() < 2) {
    std::fprintf(stderr,
                 "usage: qv-merge sheet SIDE.pnm OUT [dpi=200] [crop=1] [deskew=1] [types=63] [rear=0] [duplex=0] "
                 "[a5=0] [order]\n");
    return 2;
  }
  qvpnm::Image s;
  if (!LoadPage(args[0], &s)) return 1;
  const long dpi = Opt(args, "dpi", 200);
  const int crop = int(Opt(args, "crop", 1)), deskew = int(Opt(args, "deskew", 1));
  const long order = Opt(args, "order", s.channels == 1 ? 0 : 1);
  long bad = 0, req = 0, w = 0, h = 0, status = 0, type = 0;
  float angle = 0;
  cdcRun();
  // Here the mask defaults to 63, whereas merge starts from 0: a sheet run looks for sleeves
  // without being asked.
  m2sSetCarrierSheetType(1, unsigned(Opt(args, "types", 63)));
  M2SCarrierSheetArgs feed;
  feed.pSrc = s.data.data(), feed.nIsDuplex = int(Opt(args, "duplex", 0)), feed.nIsRearSide = int(Opt(args, "rear", 0));
  feed.nDoInternalSettings = 1, feed.nIsFirstDoc = 1, feed.nDoCropping = crop, feed.nDoDeskewing = deskew;
  feed.nIsPageMode = 1, feed.nDoUseBackgroundChr = 1, feed.nIsA5Sheet = int(Opt(args, "a5", 0));
  feed.lSrcBitsPerPixel = s.channels * 8, feed.lSrcChannelSeq = s.channels == 1 ? 0 : 1, feed.lSrcWidth = s.width;
  feed.lSrcHeight = s.height, feed.lSrcBytesPerLine = long(s.stride()), feed.lXResolution = dpi;
  feed.lYResolution = dpi, feed.plBadPixelsCount = &bad, feed.pfSkewedAngle = &angle, feed.plSrcRequestLines = &req;
  // The call reports through these pointers, so the locals behind them have to outlive it.
  feed.plDstWidth = &w, feed.plDstHeight = &h, feed.plStatus = &status;
  long msg = m2sCarrierSheet(&feed);
  // Asked before m2sResetM2S() below, while the state left by the feed still stands.
  const int sleeve = m2sIsCarrierSheet();
  std::printf("feed message=%ld status=%ld type=%d width=%ld height=%ld angle=%.3f\n", msg, status, sleeve, w, h,
              double(angle));
  uint8_t *dst = nullptr;
  // The read runs only after a feed that succeeded and gave a real size; otherwise dst stays null
  // and nothing is written.
  if (msg == 0 && w > 0 && h > 0) {
    M2SReadImageArgs read;
    read.pDst = &dst, read.lSrcBitsPerPixel = s.channels * 8, read.lSrcChannelSeq = s.channels == 1 ? 0 : 1;
    read.lDstChannelSeq = order, read.lSrcWidth = s.width, read.lSrcHeight = s.height;
    read.lSrcBytesPerLine = long(s.stride()), read.lXResolution = dpi, read.lYResolution = dpi;
    // The read gets the same w and h, so its sizes replace those of the feed and are the ones
    // written out.
    read.plDetectedDocType = &type, read.plDstWidth = &w, read.plDstHeight = &h, read.plStatus = &status;
    msg = m2sCSReadImage(s.data.data(), nullptr, &read);
    std::printf("read message=%ld status=%ld width=%ld height=%ld\n", msg, status, w, h);
  }
  m2sResetM2S();
  cdcStop();
  // msg is the read's result if there was a read, else the feed's. A feed that succeeds with an
  // empty size therefore ends in status 0 without a file.
  bool ok = msg == 0;
  // Orders 2, 4 and 5 read out four bytes a pixel.
  const long bytes = order == 0 ? 1 : (order == 1 || order == 3) ? 3 : 4;
  // The line length is worked out from the order: 60 pixels in order 1 make 180 bytes, in order 2
  // they make 240, which WriteOut() refuses.
  if (ok && dst) ok = WriteOut(args[1], dst, w, h, w * bytes);
  FreeMemory(dst);
  return ok ? 0 : 1;
}
