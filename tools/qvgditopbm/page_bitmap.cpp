/*
 * Turns one parsed page into rows of packed dots and saves such rows as a PBM file. Decoding
 * checks the page size first, then either copies raw rows or passes the rebuilt JBIG entity to the
 * decoder. A bitmap is ready for writing only after decoding returned true, because its size is
 * set before the data is decoded.
 */
#include "page_bitmap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "jbig_header.h"
#include "page_compress.h"
#include "printer_page.h"

bool DecodeQvgdiPage(const QvgdiPage& page, bool encrypted, PageBitmap* out, std::string* error) {
  const QvgdiPageHeader& h = page.header;
  if (encrypted) {
    *error = "the page data is encrypted";
    return false;
  }
  // Multiplied in 64 bits: 0x80000000 pixels of 2 bits would wrap to 0 in 32.
  const uint64_t width = static_cast<uint64_t>(h.width) * h.bits;
  if (width == 0 || h.height == 0) {
    *error = "page of " + std::to_string(width) + " x " + std::to_string(h.height) + " dots";
    return false;
  }
  const std::string refusal = PrinterPageRefusal(width, h.height, h.colors);
  if (!refusal.empty()) {
    *error = refusal;
    return false;
  }
  out->width = static_cast<uint32_t>(width);
  out->height = h.height;
  // Rows are padded to whole bytes: 1201 dots take 151.
  const size_t size = static_cast<size_t>((width + 7) / 8) * h.height;
  const std::string entity = QvgdiJbigEntity(page);
  if (entity.empty()) {
    // Raw rows; the reader checked that they are exactly the page.
    out->rows = page.data;
    return true;
  }
  const auto* bih = reinterpret_cast<const uint8_t*>(entity.data());
  // The length test comes first, so the header fields are read only when they are there.
  if (entity.size() < kBihSize || GetBE32(bih + kBihWidthAt) != width || GetBE32(bih + kBihHeightAt) != h.height) {
    *error = "the JBIG image header does not match the page header";
    return false;
  }
  out->rows.assign(size, 0);
  const int rc = Tarvo_BIEDecoding(out->rows.data(), reinterpret_cast<const BYTE*>(entity.data()),
                                   static_cast<DWORD>(size), static_cast<DWORD>(entity.size()));
  if (rc != 0) {
    *error = "the JBIG data does not decode (status " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

bool WritePbm(const std::string& path, const PageBitmap& bitmap, std::string* error) {
  // O_NOFOLLOW makes the open fail when the path itself is a symbolic link.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    *error = path + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  fprintf(f, "P4\n%u %u\n", bitmap.width, bitmap.height);
  fwrite(bitmap.rows.data(), 1, bitmap.rows.size(), f);
  const bool ok = !ferror(f);
  // fclose flushes what is still buffered, so a full disk may show up only here.
  if (fclose(f) != 0 || !ok) {
    *error = path + ": not written";
    return false;
  }
  return true;
}
