// The raster read through a counting source, so that the end of the raster can
// be told from a page header that does not parse: libcups answers both with 0.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>

// The file libcups reads, and what it asked of it while a page header was read.
struct RasterSource {
  int fd = -1;
  unsigned char sync[4] = {};  // the stream's first four bytes
  uint64_t delivered = 0;      // bytes handed to libcups
  bool watching = false;       // a page header is being read
  int headerReads = 0;         // reads asked while it was
  size_t headerFirstAsk = 0;   // bytes the first of them asked for
  uint64_t headerDelivered = 0;
  bool readFailed = false;     // a read of the input failed (not an end of file)
};

enum class HeaderRead {
  Page,     // a page header
  End,      // the raster ended after its last page
  Damaged,  // bytes follow that are no page header (cut short or unparseable)
};

// Opens the raster of fd for reading through source, which must outlive it;
// null when it does not start as a raster.
cups_raster_t* OpenRasterSource(RasterSource* source, int fd);

// The next page header of raster (opened by OpenRasterSource on source).
HeaderRead ReadPageHeader(cups_raster_t* raster, RasterSource* source, cups_page_header2_t* header);
