// Recognition entries on PNM pages: patch codes, identity-card sides and the
// bitmap the barcode engine receives.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PmTool.h"
#include "PmToolArgs.h"
#include "PnmImage.h"
#include "core/PMMemory.h"
#include "recognition/Barcode.h"
#include "recognition/DetectChinaIDCard.h"
#include "recognition/PCRPatchCode.h"

namespace {

// The library's layout of a PNM page: 1-bit rows with 1 = white.
std::vector<uint8_t> libraryBytes(const qvpnm::Image &img) {
  // Works on a copy, so the caller's image keeps PBM polarity. A 1-bit byte 0x80, leftmost pixel
  // black, becomes 0x7F; the padding bits at a row's end flip too. 8-bit samples pass unchanged.
  std::vector<uint8_t> b = img.data;
  if (img.bits == 1)
    for (uint8_t &v : b) v = static_cast<uint8_t>(~v);
  return b;
}

// patch-read IN.pnm [dpi=200]: status=<type status, 0 none, -1024 too small>
int patchRead(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (args.empty() || !pmtool::ReadPage(args[0], &img)) return 2;
  // Depth is per pixel, not per sample: 1 for a PBM page, 8 for gray and 24 for RGB.
  const long dpi = pmtool::Option(args, "dpi", 200), bits = img.bits == 1 ? 1 : 8L * img.channels;
  const std::vector<uint8_t> page = libraryBytes(img);
  long status = 0;
  const long msg = pcrPatchCodeReader(page.data(), bits, img.channels == 3 ? 1 : 0, img.width, img.height,
                                      static_cast<long>(img.stride()), dpi, dpi, &status);
  // Statuses below -1024 carry the code number: -1027 prints code=3. Both 0 and -1024 print
  // code=0, so the status line is what tells them apart.
  std::printf("result=%ld\nstatus=%ld\ncode=%ld\n", msg, status, status < -1024 ? -1024 - status : 0);
  return msg == 0 ? 0 : 1;
}

// patch-draw OUT.pnm code=1..10 [width= height= dpi=200 bits=8]: a separator sheet.
int patchDraw(const std::vector<std::string> &args) {
  if (args.empty()) return 2;
  const long dpi = pmtool::Option(args, "dpi", 200), code = pmtool::Option(args, "code", 1);
  // The default sheet is 8.5 by 11 inches. Multiplying before halving keeps the half inch in
  // integers: 200 * 17 / 2 = 1700 wide and 200 * 11 = 2200 high.
  const long w = pmtool::Option(args, "width", dpi * 17 / 2), h = pmtool::Option(args, "height", dpi * 11);
  const long bits = pmtool::Option(args, "bits", 8);
  // These are the depths that the Make call below can turn into a P4, P5 or P6 page.
  if (bits != 1 && bits != 8 && bits != 24) return 2;
  uint8_t *buf = nullptr;
  long bpl = 0, status = 0;
  // The code is passed as a status value, the inverse of the arithmetic in patchRead: code=3 is
  // sent as -1027.
  const long msg = pcrPatchCodeCreator(-1024 - code, &buf, &bpl, bits, bits == 24 ? 1 : 0, w, h, dpi, dpi, &status);
  std::printf("result=%ld\nstatus=%ld\n", msg, status);
  if (msg != 0 || !buf) return 1;
  qvpnm::Image out = qvpnm::Make(static_cast<int>(w), static_cast<int>(h), bits == 24 ? 3 : 1, bits == 1 ? 1 : 8);
  // 1-bit bytes are inverted back to PBM's 1 = black; gray and colour are copied as they are.
  for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = bits == 1 ? static_cast<uint8_t>(~buf[i]) : buf[i];
  // The page now has its own copy of the pixels, so the creator's buffer can go before the file is
  // written.
  FreeMemory(buf);
  return qvpnm::Write(args[0], out) ? 0 : 1;
}

// idcard IN.pnm: card=1 when the image shows an identity-card side.
int idCard(const std::vector<std::string> &args) {
  qvpnm::Image img;
  // 1-bit pages are refused because ScanMode below is set only to gray or RGB.
  if (args.size() != 1 || !pmtool::ReadPage(args[0], &img) || img.bits != 8) return 2;
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = img.channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  long status = 0;
  const long r = DetectChinaIDCardMain(img.data.data(), img.width, img.height, 200, &status, &ni);
  std::printf("card=%ld\n", r);
  // Finding no card still exits with 0; a script has to read the card= line, since only a negative
  // result gives exit status 1.
  return r < 0 ? 1 : 0;
}

// barcode-bitmap IN.pnm OUT.bmp: the bitmap the barcode engine receives, as a BMP file.
int barcodeBitmap(const std::vector<std::string> &args) {
  qvpnm::Image img;
  if (args.size() != 2 || !pmtool::ReadPage(args[0], &img)) return 2;
  const std::vector<uint8_t> page = libraryBytes(img);
  // The record is cleared first so that fields not set below reach the engine as zero.
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.BitsPerPixel = static_cast<uint8_t>(img.bits == 1 ? 1 : 8 * img.channels);
  ni.InImage.SamplePerPixel = static_cast<uint8_t>(img.bits == 1 ? 1 : img.channels);
  ni.InImage.ScanMode = img.bits == 1 ? NI_MODE_BW : img.channels == 3 ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.InImage.Pixel = static_cast<uint32_t>(img.width);
  ni.InImage.Line = static_cast<uint32_t>(img.height);
  ni.InImage.BytesPerLine = static_cast<uint32_t>(img.stride());
  ni.InImage.XRes = ni.InImage.YRes = 200;
  uint64_t size = 0;
  uint8_t *dib = BarcodeBuildBitmap(page.data(), &ni, &size);
  if (!dib) return 1;
  // Number of palette entries between the bitmap header and the pixels; a 24-bit bitmap has none.
  const uint32_t colours = img.bits == 1 ? 2 : img.channels == 1 ? 256 : 0;
  // A BMP file header takes 14 bytes, the info header 40 and each palette entry 4. The pixels
  // therefore start at 62 for 1-bit, 1078 for gray and 54 for colour.
  const uint32_t total = static_cast<uint32_t>(14 + size), offset = 14 + 40 + 4 * colours;
  uint8_t header[14] = {'B', 'M'};
  // File size goes at byte 2 and pixel offset at byte 10; the reserved bytes between them stay
  // zero from the initializer. Copying bytewise avoids unaligned 32-bit stores.
  std::memcpy(header + 2, &total, 4);
  std::memcpy(header + 10, &offset, 4);
  FILE *f = std::fopen(args[1].c_str(), "wb");
  // The && chain skips the writes when the file did not open, and control still reaches FreeMemory
  // below.
  const bool ok = f && std::fwrite(header, 1, 14, f) == 14 && std::fwrite(dib, 1, size, f) == size;
  if (f) std::fclose(f);
  FreeMemory(dib);
  return ok ? 0 : 1;
}

}  // namespace

QV_PMTOOL_COMMAND("patch-read", "IN.pnm [dpi=200]: patch code of a page (status -1025..-1034, 0 none)", patchRead);
QV_PMTOOL_COMMAND("patch-draw", "OUT.pnm code=1..10 [width= height= dpi=200 bits=1|8|24]: separator sheet",
                  patchDraw);
QV_PMTOOL_COMMAND("idcard", "IN.pnm: 1 when the image is an identity-card side", idCard);
QV_PMTOOL_COMMAND("barcode-bitmap", "IN.pnm OUT.bmp: the barcode engine's bitmap of a page", barcodeBitmap);
