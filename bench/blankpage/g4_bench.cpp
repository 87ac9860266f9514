// SaveBWToG4Tiff (raw T.6) against libtiff's G4 strip encoder on the same
// bits, one thread, both in process: an A4 300 dpi text page and a dithered
// page. Prints the median times and their ratio (ours / libtiff); the goal is
// at most 1.0 on the text page.
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PageGen.h"
#include "blankpage/BlankPage.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

// libtiff writing into memory.
struct MemFile {
  std::vector<uint8_t> data;
  // Offset of the next write. It can move back into data already written, so the file's length is
  // data.size(), not pos.
  toff_t pos = 0;
};
// Returns no bytes: a file opened with "w" starts from a fresh header, and nothing written is read
// back.
tsize_t memRead(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t memWrite(thandle_t h, tdata_t buf, tsize_t n) {
  auto *m = static_cast<MemFile *>(h);
  // Grows only when the write runs past the end; after a seek back, bytes are overwritten in
  // place. Rewriting 4 bytes at offset 4 of a 500-byte file leaves it at 500.
  if (m->pos + n > m->data.size()) m->data.resize(m->pos + n);
  memcpy(m->data.data() + m->pos, buf, size_t(n));
  m->pos += n;
  return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto *m = static_cast<MemFile *>(h);
  // For SEEK_END the offset counts from data.size(). A position past the end is accepted, and the
  // next memWrite fills the gap with zeros.
  m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->data.size() + off;
  return m->pos;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemFile *>(h)->data.size(); }
// 0 tells libtiff that the file can't be mapped.
int memMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

size_t libtiffEncode(std::vector<uint8_t> &pbm, int w, int h) {
  MemFile m;
  // Reserving 1 MiB up front keeps most regrowth copies out of the timed encode.
  m.data.reserve(1 << 20);
  TIFF *t = TIFFClientOpen("mem", "w", &m, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // One strip holds all h rows, so the page is coded as a single T.6 stream, as on the other side.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
  const tsize_t n = TIFFWriteEncodedStrip(t, 0, pbm.data(), tsize_t(pbm.size()));
  // Closing writes the directory through memWrite, so it must come before data.size() is read; the
  // size thus includes header and tags.
  TIFFClose(t);
  return n < 0 ? 0 : m.data.size();
}

size_t oursEncode(const std::vector<uint8_t> &page, int w, int h) {
  NIDATA ni{};
  ni.OutImage.BW.Compression = 2;
  uint32_t pw = uint32_t(w), ph = uint32_t(h);
  uint8_t *out = nullptr;
  // Rows are packed to whole bytes: 2480 pixels give 310 bytes.
  if (SaveBWToG4Tiff(page.data(), &pw, &ph, long((w + 7) / 8), 300, 300, &ni, &out) != 0) return 0;
  FreeMemory(out);
  // The stream's length comes back in ni as three bytes, high to low: 1, 2, 3 means 66051.
  return size_t(ni.OutImage.BW.G4SizeHighByte) << 16 | size_t(ni.OutImage.BW.G4SizeMedianByte) << 8 |
         ni.OutImage.BW.G4SizeLowByte;
}

template <class F>
double medianMs(int runs, F f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  // The middle element, the upper one for an even count; runs must be at least 1.
  return t[t.size() / 2];
}

// Returns ours / libtiff, or a negative value when the page could not be made.
double compare(const char *name, const std::string &gen, const pagegen::Args &args, int runs) {
  pagegen::Page page;
  std::string err;
  if (!pagegen::Generate(gen, args, &page, &err)) {
    std::fprintf(stderr, "%s: %s\n", name, err.c_str());
    return -1;
  }
  const int w = page.image.width, h = page.image.height;
  std::vector<uint8_t> pbm = page.image.data;  // 1 black: libtiff codes 0 as white
  std::vector<uint8_t> ours(pbm);
  // Done before timing, so the inversion isn't charged to either encoder.
  for (uint8_t &b : ours) b = uint8_t(~b);  // the library's pages: set bit white
  size_t ourSize = 0, tiffSize = 0;
  const double a = medianMs(runs, [&] { ourSize = oursEncode(ours, w, h); });
  const double b = medianMs(runs, [&] { tiffSize = libtiffEncode(pbm, w, h); });
  std::printf("%-12s %dx%d  SaveBWToG4Tiff %8.3f ms (%zu bytes)  libtiff %8.3f ms (%zu bytes file)  ratio %.2f\n",
              name, w, h, a, ourSize, b, tiffSize, a / b);
  return a / b;
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 21;
  TIFFSetWarningHandler(nullptr);
  const double text = compare("text A4", "bp_text", pagegen::Args({{"width", "2480"}, {"height", "3508"}, {"glyph", "30"}}), runs);
  // Informative only: its ratio doesn't affect the goal or the exit status. With the default 21
  // runs it takes 5.
  compare("dither A4", "bp_dither",
          pagegen::Args({{"width", "2480"}, {"height", "3508"}, {"percent", "50"}}), std::max(1, runs / 4));
  // Only a page that couldn't be made fails the program; a missed goal is just printed.
  if (text < 0) return 1;
  std::printf("goal on text: ratio <= 1.00: %s\n", text <= 1.0 ? "met" : "NOT met");
  return 0;
}
