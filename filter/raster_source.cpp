#include "raster_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

ssize_t ReadSource(void* context, unsigned char* buffer, size_t length) {
  auto* source = static_cast<RasterSource*>(context);
  ssize_t n;
  do {
    n = read(source->fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) source->readFailed = true;
  if (n > 0) {
    for (uint64_t i = source->delivered; i < sizeof source->sync && i - source->delivered < uint64_t(n); ++i)
      source->sync[i] = buffer[i - source->delivered];
    source->delivered += uint64_t(n);
  }
  if (source->watching) {
    if (source->headerReads++ == 0) source->headerFirstAsk = length;
    if (n > 0) source->headerDelivered += uint64_t(n);
  }
  return n;
}

// Bytes of a page header in a stream that starts with sync: version 1 streams
// carry the shorter record.
size_t HeaderBytes(const unsigned char sync[4]) {
  const bool v1 = memcmp(sync, "RaSt", 4) == 0 || memcmp(sync, "tSaR", 4) == 0;
  return v1 ? sizeof(cups_page_header_t) : sizeof(cups_page_header2_t);
}

}  // namespace

cups_raster_t* OpenRasterSource(RasterSource* source, int fd) {
  *source = RasterSource();
  source->fd = fd;
  return cupsRasterOpenIO(ReadSource, source, CUPS_RASTER_READ);
}

HeaderRead ReadPageHeader(cups_raster_t* raster, RasterSource* source, cups_page_header2_t* header) {
  source->watching = true;
  source->headerReads = 0;
  source->headerFirstAsk = 0;
  source->headerDelivered = 0;
  const bool parsed = cupsRasterReadHeader2(raster, header) != 0;
  source->watching = false;
  if (parsed) return HeaderRead::Page;
  // The raster ended cleanly when libcups held none of its bytes, asked the
  // source for a whole header and got nothing. Held bytes show as no read at
  // all (a whole header held) or a first read asking for less (part of one).
  // A failed read is no end: the job was cut.
  const bool end = !source->readFailed && source->headerReads > 0 &&
                   source->headerFirstAsk >= HeaderBytes(source->sync) && source->headerDelivered == 0;
  return end ? HeaderRead::End : HeaderRead::Damaged;
}
