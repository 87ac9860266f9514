/*
 * Checks that the end of a raster is told from damage and from a failed read. Good streams are
 * written through the raster helpers, then changed as plain bytes: cut short, patched or
 * lengthened. ReadAll opens each result through a RasterSource and turns every header and its rows
 * into one word, so that a case is a stream and the words expected of it. The failed read is
 * tested directly on the reader, since it needs the descriptor changed between two pages.
 */
#include "raster_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/PageSupport.h"
#include "testing/RasterSupport.h"

namespace {

using Bytes = std::vector<char>;

Bytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The old content must be cut off: the cases reuse one file name, and a shorter stream would
// otherwise keep the tail of a longer one.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What reading the stream met, one word a step: "page" (a header and all its
// rows), "short" (a header whose rows ran out), "end", "damaged".
std::string ReadAll(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "no file";
  RasterSource source;
  cups_raster_t* raster = OpenRasterSource(&source, fd);
  std::string steps;
  // Three pages need four rounds, the last for the end. A reader that never reports an end stops
  // after ten, and the missing last word then fails the comparison.
  for (int guard = 0; raster && guard < 10; ++guard) {
    cups_page_header2_t h;
    const HeaderRead next = ReadPageHeader(raster, &source, &h);
    if (next != HeaderRead::Page) {
      steps += next == HeaderRead::End ? "end" : "damaged";
      break;
    }
    // One buffer serves all rows of the page. Each row must be read in full, because the next
    // header is looked for right where the rows stop.
    std::vector<unsigned char> row(h.cupsBytesPerLine);
    bool whole = true;
    for (unsigned y = 0; y < h.cupsHeight && whole; ++y)
      whole = cupsRasterReadPixels(raster, row.data(), h.cupsBytesPerLine) == h.cupsBytesPerLine;
    steps += whole ? "page " : "short ";
    // After a short page the stream no longer stands at a header, so no end or damage word follows
    // and the result keeps its trailing blank: "page short ".
    if (!whole) break;
  }
  // cupsRasterClose leaves the descriptor open, so fd is closed separately, also when the stream
  // was not a raster.
  if (raster) cupsRasterClose(raster);
  close(fd);
  return raster ? steps : "not a raster";
}

// The end of a raster told from damage at its second page or after its last,
// in streams as libcups writes them, plain and compressed.
TEST(RasterSource, EndIsToldFromDamage) {
  pagetest::TempDir dir;
  pagetest::RasterPage page{pagetest::GrayHeader(203, 50, 300), {}};
  page.pixels.resize(size_t(203) * 50);
  // Every seventh byte is the low byte of its index (0, 7, 14, up to 252, then 259 gives 3) and
  // the rest are 255, so the rows hold both runs and single values for the compressed mode.
  for (size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = static_cast<unsigned char>(i % 7 ? 255 : i);
  const cups_mode_t modes[] = {CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED};
  for (cups_mode_t mode : modes) {
    const std::string kind = mode == CUPS_RASTER_WRITE ? "plain" : "compressed";
    ASSERT_TRUE(pagetest::WriteRaster(dir.File("one.ras"), {page}, mode));
    ASSERT_TRUE(pagetest::WriteRaster(dir.File("three.ras"), {page, page, page}, mode));
    ASSERT_TRUE(pagetest::WriteRaster(dir.File("none.ras"), {}, mode));
    const Bytes three = ReadBytes(dir.File("three.ras"));
    // The second header starts where a one-page stream ends.
    const size_t second = ReadBytes(dir.File("one.ras")).size();
    Bytes zeroBits = three;
    const unsigned zero = 0;
    // The field is patched by its offset within the header. Zero has the same bytes in either byte
    // order, so this holds for both modes.
    memcpy(zeroBits.data() + second + offsetof(cups_page_header2_t, cupsBitsPerPixel), &zero, sizeof zero);
    Bytes trailing = three;
    for (char c : std::string("not a page header")) trailing.push_back(c);
    // The cuts are counted from the second header: 100 bytes end inside it, while its full size
    // plus 40 ends inside the first row, in the plain stream after 40 of 203 bytes.
    const struct {
      const char* name;
      Bytes bytes;
      const char* steps;
    } cases[] = {
        {"three pages", three, "page page page end"},
        {"no page", ReadBytes(dir.File("none.ras")), "end"},
        {"ends after the first page", Bytes(three.begin(), three.begin() + long(second)), "page end"},
        {"second header says 0 bits", zeroBits, "page damaged"},
        {"cut inside the second header", Bytes(three.begin(), three.begin() + long(second) + 100), "page damaged"},
        {"cut inside the second page's rows",
         Bytes(three.begin(), three.begin() + long(second + sizeof(cups_page_header2_t)) + 40), "page short "},
        {"bytes after the last page", trailing, "page page page damaged"},
    };
    for (const auto& c : cases) {
      WriteBytes(dir.File("case.ras"), c.bytes);
      EXPECT_EQ(ReadAll(dir.File("case.ras")), c.steps) << kind << ": " << c.name;
    }
  }
}

// A read that fails after the first page (here a folder read in place of the
// stream) is damage, not the raster's end: the job was cut.
TEST(RasterSource, FailedReadIsNoEnd) {
  pagetest::TempDir dir;
  pagetest::RasterPage page{pagetest::GrayHeader(64, 8, 300), {}};
  page.pixels.assign(size_t(64) * 8, 200);
  ASSERT_TRUE(pagetest::WriteRaster(dir.File("two.ras"), {page, page}, CUPS_RASTER_WRITE));
  int fd = open(dir.File("two.ras").c_str(), O_RDONLY | O_CLOEXEC);
  // Reading a directory descriptor fails with an error instead of returning 0, which is what sets
  // this case apart from an end of file.
  int folder = open(dir.File("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(folder, 0);
  RasterSource source;
  cups_raster_t* raster = OpenRasterSource(&source, fd);
  ASSERT_NE(raster, nullptr);
  cups_page_header2_t h;
  ASSERT_EQ(ReadPageHeader(raster, &source, &h), HeaderRead::Page);
  std::vector<unsigned char> row(h.cupsBytesPerLine);
  // The first page's rows must be used up, or the next call would not start at a header.
  for (unsigned y = 0; y < h.cupsHeight; ++y)
    ASSERT_EQ(cupsRasterReadPixels(raster, row.data(), h.cupsBytesPerLine), h.cupsBytesPerLine);
  // The test relies on later reads taking the descriptor from source, so the swap takes effect
  // without reopening the raster.
  source.fd = folder;
  EXPECT_EQ(ReadPageHeader(raster, &source, &h), HeaderRead::Damaged);
  cupsRasterClose(raster);
  close(folder);
  close(fd);
}

}  // namespace
