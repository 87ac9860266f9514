// Blank-page module entries on PNM pages: the G4 encoder, the G4 size test and
// the content area. PBM pages (1 black) are handed over as the library's
// bilevel pages (set bit white).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "blankpage/BPMeasure.h"
#include "blankpage/BPModule.h"
#include "blankpage/BlankPage.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

// key=value words after the positional ones.
std::map<std::string, std::string> textOptions(const std::vector<std::string> &args, size_t from) {
  std::map<std::string, std::string> o;
  for (size_t i = from; i < args.size(); ++i) {
    // Splits at the first '=', so a value may contain more of them. Words without one are skipped,
    // and of a repeated key the last counts, whereas pmtool::Option takes the first.
    const size_t eq = args[i].find('=');
    if (eq != std::string::npos) o[args[i].substr(0, eq)] = args[i].substr(eq + 1);
  }
  return o;
}

// The fallback serves only a missing key: a value that does not start with a number gives 0.
long number(const std::map<std::string, std::string> &o, const char *key, long fallback) {
  auto it = o.find(key);
  return it == o.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

// Flips whole bytes, the padding bits at row ends included, so zero padding becomes white.
std::vector<uint8_t> libraryBits(const qvpnm::Image &img) {
  std::vector<uint8_t> bits(img.data);
  for (uint8_t &b : bits) b = uint8_t(~b);
  return bits;
}

// Encodes a bilevel page through SaveBWToG4Tiff, writes the bytes to OUT and prints their count.
// Exits with 2 for missing arguments, and 1 for an unreadable or non-bilevel page or a failed
// encoding.
int g4Encode(const std::vector<std::string> &args) {
  if (args.size() < 2) {
    std::fprintf(stderr, "g4encode IN.pbm OUT [compression=1|2]\n");
    return 2;
  }
  qvpnm::Image img;
  if (!pmtool::ReadPage(args[0], &img)) return 1;
  if (img.bits != 1) {
    std::fprintf(stderr, "g4encode needs a PBM page\n");
    return 1;
  }
  const auto o = textOptions(args, 2);
  NIDATA ni{};
  ni.OutImage.BW.Compression = uint8_t(number(o, "compression", 1));
  // Copies, because the encoder takes the size by address.
  uint32_t w = uint32_t(img.width), h = uint32_t(img.height);
  const std::vector<uint8_t> bits = libraryBits(img);
  uint8_t *out = nullptr;
  const long rc = SaveBWToG4Tiff(bits.data(), &w, &h, long(img.stride()), number(o, "xres", 300),
                                 number(o, "yres", 300), &ni, &out);
  if (rc != 0) {
    std::fprintf(stderr, "SaveBWToG4Tiff: %ld\n", rc);
    return 1;
  }
  // The size comes back as three separate bytes, high to low: 1, 2, 3 mean 65536 + 512 + 3 =
  // 66051.
  const uint32_t size = uint32_t(ni.OutImage.BW.G4SizeHighByte) << 16 |
                        uint32_t(ni.OutImage.BW.G4SizeMedianByte) << 8 | ni.OutImage.BW.G4SizeLowByte;
  std::ofstream(args[1], std::ios::binary).write(reinterpret_cast<const char *>(out), size);
  // The buffer belongs to the library's allocator, so it is released with FreeMemory, and only
  // after the file has been written from it.
  FreeMemory(out);
  std::printf("size=%u\nsize_bytes=%u,%u,%u\n", size, ni.OutImage.BW.G4SizeHighByte,
              ni.OutImage.BW.G4SizeMedianByte, ni.OutImage.BW.G4SizeLowByte);
  return 0;
}

// Brings the page to one of two forms, library bits with mode 1 or gray levels with mode 8, and
// lets statistics2 compare against the ref size.
int g4SizeTest(const std::vector<std::string> &args) {
  if (args.empty()) {
    std::fprintf(stderr, "g4size IN.pnm ref=BYTES\n");
    return 2;
  }
  qvpnm::Image img;
  if (!pmtool::ReadPage(args[0], &img)) return 1;
  const auto o = textOptions(args, 1);
  NIDATA ni{};
  ni.OutImage.RefBlankSize = uint32_t(number(o, "ref", 5000));
  ni.InImage.BytesPerLine = uint32_t(img.stride());
  long w = img.width, h = img.height;
  std::vector<uint8_t> page;
  int16_t mode = 8;
  if (img.bits == 1) {
    page = libraryBits(img);
    mode = 1;
  } else if (img.channels == 3) {  // levels of a gray copy
    page.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < page.size(); ++i) {
      const uint8_t *p = &img.data[i * 3];
      // The weights add up to 65536, so the shift by 16 keeps white at exactly 255, and the sum
      // fits in 32 bits.
      page[i] = uint8_t((19595u * p[0] + 38470u * p[1] + 7471u * p[2]) >> 16);
    }
  } else {
    page = img.data;
  }
  // A bilevel page has no gray levels to take a histogram of, so this line is missing from its
  // output.
  if (img.bits != 1) std::printf("th_bin=%d\n", bpHistogramThreshold(page.data(), page.size()));
  const int32_t r = statistics2(page.data(), &w, &h, 300, mode, &ni);
  std::printf("result=%d\n", r);
  // 0 and 1 are both valid answers, not blank and blank, so either one counts as success; the
  // answer itself is in the printed result.
  return r == 0 || r == 1 ? 0 : 1;
}

// Runs crop on a gray or colour page and prints the four limits it returns. A bilevel page is
// first widened to one byte per pixel.
int contentArea(const std::vector<std::string> &args) {
  if (args.empty()) {
    std::fprintf(stderr, "bpcrop IN.pnm [step=30]\n");
    return 2;
  }
  qvpnm::Image img;
  if (!pmtool::ReadPage(args[0], &img)) return 1;
  if (img.bits == 1) {  // the gray copy of a bilevel page: a clear (black) bit is 255
    qvpnm::Image g = qvpnm::Make(img.width, img.height, 1);
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5. Ink,
    // a set PBM bit, becomes 255 and paper 0.
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) g.row(y)[x] = (img.row(y)[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    img = g;
  }
  const auto o = textOptions(args, 1);
  BPContentArea a;
  const int32_t r = crop(img.data.data(), uint64_t(img.width), uint64_t(img.height), 300,
                         int16_t(img.channels == 3 ? 24 : 8), int32_t(number(o, "step", 30)), &a);
  std::printf("result=%d\nistr=%ld\niend=%ld\njstr=%ld\njend=%ld\n", r, a.istr, a.iend, a.jstr, a.jend);
  // Unlike the other calls here, crop counts as successful only with 1.
  return r == 1 ? 0 : 1;
}

// blankpage IN.pnm [ir=IR.pgm] [...]: blank_page2, or blank_page_IR with an
// infrared page; halvern=1 takes the Halvern side (blank_page after
// BackgroundColor, threshold as the firm exports pass it).
int blankDecision(const std::vector<std::string> &args) {
  // Describes the page in ni, then takes one of three library entries. halvern is tested first, so
  // an ir= given along with it is not even opened.
  if (args.empty()) {
    std::fprintf(stderr, "blankpage IN.pnm [ir=IR.pgm threshold=10 ref=0 xres=300 background=255 nonecropped=0 halvern=0]\n");
    return 2;
  }
  qvpnm::Image img;
  if (!pmtool::ReadPage(args[0], &img)) return 1;
  const auto o = textOptions(args, 1);
  // Bits per pixel as passed to the library: 1, 24 for colour or 8 for gray. ScanMode below
  // follows from it as 1, 4 or 2.
  const int bits = img.bits == 1 ? 1 : img.channels == 3 ? 24 : 8;
  std::vector<uint8_t> page = bits == 1 ? libraryBits(img) : img.data;
  const int32_t stride = int32_t(img.stride());
  NIDATA ni{};
  ni.InImage.ScanMode = bits == 1 ? 1 : bits == 8 ? 2 : 4;
  ni.InImage.Pixel = uint32_t(img.width), ni.InImage.Line = uint32_t(img.height);
  ni.InImage.BytesPerLine = uint32_t(stride);
  const int32_t xres = int32_t(number(o, "xres", 300));
  ni.InImage.XRes = ni.InImage.YRes = uint16_t(xres);
  ni.InImage.BackgroundColor = uint8_t(number(o, "background", 255));
  ni.OutImage.RefBlankSize = uint32_t(number(o, "ref", 0));
  ni.OutImage.BlankPageDetect = number(o, "nonecropped", 0) ? 0x80 : 0;
  const double threshold = double(number(o, "threshold", 10));
  int32_t r;
  auto irPath = o.find("ir");
  if (number(o, "halvern", 0)) {
    // The background level is set by a call of its own, outside ni, so it would outlast this
    // decision; it is put back to 255 afterwards.
    BackgroundColor(ni.InImage.BackgroundColor);
    // The threshold is rescaled for this entry: 0 becomes 0.5, the default 10 becomes 0.45 and 100
    // becomes 0, so a larger option means a smaller argument.
    r = blank_page(page.data(), uint64_t(stride), uint64_t(img.width), uint64_t(img.height), uint16_t(xres),
                   uint8_t(bits), 0.5 - threshold / 200, 1.0, &ni);
    BackgroundColor(255);
  } else if (irPath != o.end()) {
    qvpnm::Image ir;
    if (!pmtool::ReadPage(irPath->second, &ir)) return 1;
    if (ir.bits != 8 || ir.channels != 1) {
      std::fprintf(stderr, "the infrared page must be a PGM\n");
      return 1;
    }
    // The structure only points at the pixels of page and ir, so both must stay alive until
    // blank_page_IR returns.
    BPInfraredPage in;
    in.src = page.data(), in.bytesPerLine = stride, in.pixel = img.width, in.line = img.height, in.xRes = xres;
    in.bits = bits, in.threshold = threshold, in.unused = 1.0;
    in.ir = ir.data.data(), in.irBytesPerLine = stride, in.irPixel = ir.width, in.irLine = ir.height;
    r = blank_page_IR(in, &ni);
  } else {
    r = blank_page2(page.data(), stride, img.width, img.height, xres, bits, threshold, 1.0, &ni);
  }
  std::printf("result=%d\n", r);
  // As in g4SizeTest, both answers exit with 0, and any other result with 1.
  return r == 0 || r == 1 ? 0 : 1;
}

// bpground IN.pgm|IN.ppm: background level of the Halvern-side measures.
int groundLevel(const std::vector<std::string> &args) {
  if (args.empty()) {
    std::fprintf(stderr, "bpground IN.pgm|IN.ppm\n");
    return 2;
  }
  qvpnm::Image img;
  if (!pmtool::ReadPage(args[0], &img)) return 1;
  // find_ground gets 8 or 24 bits per pixel, chosen by the channel count alone, so a bilevel page
  // has to be turned away here.
  if (img.bits != 8) {
    std::fprintf(stderr, "the page must be a PGM or PPM\n");
    return 1;
  }
  uint64_t newHigh = 0;
  // 0xFF marks a spread that was not measured and is printed as -1.
  uint8_t spread = 0xFF;
  const int g = find_ground(img.data.data(), uint64_t(img.width), uint64_t(img.height),
                            uint16_t(img.channels == 3 ? 24 : 8), &newHigh, &spread);
  std::printf("level=%d\nnew_high=%lu\nspread=%d\n", g, static_cast<unsigned long>(newHigh),
              spread == 0xFF ? -1 : int(spread));
  return 0;
}

// The second string is the command's usage text in the registry; unlike in the bgp commands it is
// separate from the line a command prints when arguments are missing, so a new option has to be
// added in both places.
QV_PMTOOL_COMMAND("g4encode", "IN.pbm OUT [compression=1|2 xres= yres=]: G4 TIFF (1) or raw T.6 (2)", g4Encode);
QV_PMTOOL_COMMAND("g4size", "IN.pnm [ref=BYTES]: G4 size test, result 1 blank", g4SizeTest);
QV_PMTOOL_COMMAND("blankpage",
                  "IN.pnm [ir=IR.pgm threshold= ref= xres= background= nonecropped= halvern=0|1]: blank-page "
                  "decision, "
                  "result 1 blank",
                  blankDecision);
QV_PMTOOL_COMMAND("bpground", "IN.pgm|IN.ppm: background level, rows measured and peak spread", groundLevel);
QV_PMTOOL_COMMAND("bpcrop", "IN.pnm [step=30]: content area of the blank-page module", contentArea);

}  // namespace
