// Writes CUPS raster files for the page path tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <cups/raster.h>

namespace pagetest {

// Zeroes the header first, so fields not set here are 0. From 24 bits a pixel upwards the colour
// space is RGB and the space argument is ignored.
inline cups_page_header2_t GrayHeader(unsigned w, unsigned h, unsigned res, unsigned bpp = 8,
                                      cups_cspace_t space = CUPS_CSPACE_W) {
  cups_page_header2_t hd;
  memset(&hd, 0, sizeof hd);
  hd.cupsWidth = w;
  hd.cupsHeight = h;
  hd.HWResolution[0] = hd.HWResolution[1] = res;
  hd.cupsBitsPerPixel = bpp;
  hd.cupsBitsPerColor = 8;
  // Rows are rounded up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
  hd.cupsBytesPerLine = (w * bpp + 7) / 8;
  hd.cupsColorSpace = bpp >= 24 ? CUPS_CSPACE_RGB : space;
  hd.cupsColorOrder = CUPS_ORDER_CHUNKED;
  // Pixels become points of 1/72 inch; the 1 added makes up for the division's rounding down: 4960
  // pixels at 600 dpi give 595 + 1 = 596. Resolution 0 takes a fixed size and avoids dividing by
  // zero.
  hd.PageSize[0] = res ? w * 72 / res + 1 : 100;
  hd.PageSize[1] = res ? h * 72 / res + 1 : 100;
  hd.ImagingBoundingBox[2] = hd.PageSize[0];
  hd.ImagingBoundingBox[3] = hd.PageSize[1];
  hd.NumCopies = 1;
  return hd;
}

struct RasterPage {
  cups_page_header2_t header;
  std::vector<unsigned char> pixels;  // cupsHeight rows of cupsBytesPerLine bytes
};

inline bool WriteRaster(const std::string& path, const std::vector<RasterPage>& pages,
                        cups_mode_t mode = CUPS_RASTER_WRITE) {
  // O_NOFOLLOW makes the open fail if the path's last part is a symbolic link.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  cups_raster_t* r = cupsRasterOpen(fd, mode);
  bool ok = r != nullptr;
  for (const RasterPage& p : pages) {
    if (!ok) break;
    // The write call takes a non-const pointer, so it gets a copy.
    cups_page_header2_t h = p.header;
    ok = cupsRasterWriteHeader2(r, &h) &&
         cupsRasterWritePixels(r, const_cast<unsigned char*>(p.pixels.data()),
                               static_cast<unsigned>(p.pixels.size())) == p.pixels.size();
  }
  // Closing the raster stream does not close the descriptor, so that is done separately and after
  // it.
  if (r) cupsRasterClose(r);
  close(fd);
  return ok;
}

}  // namespace pagetest
