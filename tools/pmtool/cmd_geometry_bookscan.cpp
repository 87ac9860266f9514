// Book-scan correction on PNM spreads: the binding line, and shadow removal
// and dewarping of the whole spread.
#include <cstdio>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "core/PMMemory.h"
#include "geometry/BookScan.h"
#include "toolkit/IMGConvert.h"

namespace {

// bookscan-line IN.pnm: the binding line on the page (read as a work image).
int bindingLine(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!pmtool::Load(args, 1, "bookscan-line IN.pnm", &img)) return 2;
  // The detector works on one byte per pixel with no row padding, so a colour page is first
  // reduced to gray and a gray page is copied.
  std::vector<uint8_t> gray(size_t(img.width) * img.height);
  for (size_t i = 0; i < gray.size(); ++i) {
    const uint8_t *p = img.data.data() + i * img.channels;
    gray[i] = img.channels == 3 ? imgGrayOf(p[0], p[1], p[2]) : p[0];
  }
  BscLine line{};
  int hs = 0, vs = 0;
  // The line comes back as the coefficients a, b and c, with steep printed as the vertical flag.
  // The support counts are printed even when the result is nonzero.
  const int r = bscDetectBindingLineSupport(gray.data(), img.width, img.height, &line, &hs, &vs);
  std::printf("result=%d\na=%d\nb=%d\nc=%d\nvertical=%d\nhorizontal_support=%d\nvertical_support=%d\n", r, line.a,
              line.b, line.c, line.steep, hs, vs);
  return r == 0 ? 0 : 1;
}

// bookscan IN.pnm OUT.pnm [dpi=300] [mode=1] [des=2|4|8|16]: corrected spread.
int bookScan(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (!pmtool::Load(args, 2, "bookscan IN.pnm OUT.pnm [dpi=300] [mode=1|2|3] [des=MODE]", &img)) return 2;
  // The source mode follows from the page: 4 for colour and 2 for gray. Without des= the corrected
  // page keeps that mode.
  const long src = img.channels == 3 ? 4 : 2, des = pmtool::Option(args, "des", src);
  uint8_t *out = nullptr;
  uint32_t w = 0, h = 0;
  const long r = BSCBookScanCorrection(img.data.data(), img.width, img.height, src, des,
                                       pmtool::Option(args, "dpi", 300), pmtool::Option(args, "mode", 1), &out, &w, &h);
  std::printf("result=%ld\nwidth=%u\nheight=%u\n", r, w, h);
  // Both conditions are needed, since the copy below reads out. The sizes are printed before this
  // test, so they show up on failure too.
  if (r != 0 || !out) return 1;
  // A pixel in out can take more bytes than the file has channels, so the two strides are kept
  // apart. Mode 2 gives a gray file, and the other modes give a colour file.
  const int bpp = bscBytesPerPixel(des), ch = des == 2 ? 1 : 3;
  qvpnm::Image o = qvpnm::Make(int(w), int(h), ch);
  // Samples start at byte i * bpp of the result, or one byte later when des is 16. If bpp is 4 in
  // that mode, pixel 2 is read from bytes 9 to 11 and byte 8 is skipped.
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (int c = 0; c < ch; ++c) o.data[i * ch + c] = out[i * bpp + (des == 16 ? 1 : 0) + c];
  // The corrected page is a library block, released once its samples have been copied into o.
  FreeMemory(out);
  return qvpnm::Write(args[1], o) ? 0 : 1;
}

}  // namespace

QV_PMTOOL_COMMAND("bookscan-line", "IN.pnm: binding line of a spread taken as the work image", bindingLine);
QV_PMTOOL_COMMAND("bookscan", "IN.pnm OUT.pnm [dpi=300] [mode=1|2|3] [des=2|4|8|16]: book-scan correction", bookScan);
