#include "page_pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "job_state.h"
#include "testing/PageSupport.h"
#include "testing/RasterSupport.h"

namespace {

using pagetest::RasterPage;

DWORD PipelineLE32(const std::string& s, size_t at) {
  return static_cast<DWORD>(static_cast<BYTE>(s[at])) | static_cast<DWORD>(static_cast<BYTE>(s[at + 1])) << 8 |
         static_cast<DWORD>(static_cast<BYTE>(s[at + 2])) << 16 |
         static_cast<DWORD>(static_cast<BYTE>(s[at + 3])) << 24;
}

struct Record {
  DWORD width, height, compsize, dots;
};

// Splits a stream of page records (ESC "E", 32-byte header, compsize bytes).
bool SplitRecords(const std::string& s, std::vector<Record>* out) {
  size_t at = 0;
  while (at < s.size()) {
    if (s.size() - at < 34 || s[at] != 0x1B || s[at + 1] != 'E' || s.compare(at + 2, 4, std::string("GDI\0", 4)))
      return false;
    Record r{PipelineLE32(s, at + 6), PipelineLE32(s, at + 10), PipelineLE32(s, at + 18), PipelineLE32(s, at + 22)};
    out->push_back(r);
    at += 34 + r.compsize;
  }
  return true;
}

// Runs pages through the ring with the output thread writing to a file.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetJobState();
    slots_.reset(new JobInfo[kPageSlots]);
    InitPageSlots(slots_.get(), kPageSlots);
  }
  void TearDown() override { ResetJobState(); }

  std::string Run(const std::vector<RasterPage>& pages, int threads, std::vector<BOOL> removeBlank = {},
                  DWORD feature = 0) {
    const std::string ras = dir_.File("job.ras"), out = dir_.File("job.out");
    EXPECT_TRUE(pagetest::WriteRaster(ras, pages));
    gMAX_THREAD = threads;
    fflush(stdout);
    const int saved = dup(1);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    pthread_t output;
    EXPECT_EQ(pthread_create(&output, nullptr, JbigThread, slots_.get()), 0);

    const int in = open(ras.c_str(), O_RDONLY);
    cups_raster_t* r = cupsRasterOpen(in, CUPS_RASTER_READ);
    cups_page_header2_t h;
    PrinterCapability cap{};
    size_t n = 0;
    while (cupsRasterReadHeader2(r, &h)) {
      if (page_ == 0) ginheader_bak = h;
      const BOOL rb = n < removeBlank.size() ? removeBlank[n] : FALSE;
      EXPECT_TRUE(SendOnePage(slots_.get(), &page_, h, r, 2000, 2000, feature, cap, "7", FALSE, rb));
      ++n;
    }
    // Wait for the last page handed on, then stop the output thread.
    if (page_) {
      JobInfo& last = slots_[(page_ - 1) % static_cast<DWORD>(threads)];
      for (int i = 0; i < 3000 && last.flag != 0; ++i) usleep(10000);
    }
    gJbigThreadExit = 1;
    pthread_join(output, nullptr);
    ReleasePageSlots(slots_.get(), kPageSlots);
    cupsRasterClose(r);
    close(in);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return pagetest::ReadFile(out);
  }

  pagetest::TempDir dir_;
  std::unique_ptr<JobInfo[]> slots_;
  DWORD page_ = 0;
};

// Page i: 300 dpi pages take longer (scaled), heights tell the pages apart.
std::vector<RasterPage> TenPages() {
  std::vector<RasterPage> pages;
  for (unsigned i = 0; i < 10; ++i) {
    const unsigned res = i % 3 == 0 ? 300 : 600;
    // The first page is much larger, so later pages finish before it.
    const unsigned w = i == 0 ? 2000 : 640, h = i == 0 ? 2000 : 64 + 32 * i;
    RasterPage p{pagetest::GrayHeader(w, h, res), std::vector<unsigned char>(w * h, 255)};
    p.header.ImagingBoundingBox[0] = 1;
    p.header.PageSize[0] = 200;
    p.header.PageSize[1] = 40 + 8 * i;
    for (size_t k = 0; k < p.pixels.size(); k += 3) p.pixels[k] = static_cast<unsigned char>(k * i);
    pages.push_back(p);
  }
  return pages;
}

TEST_F(Pipeline, PagesLeaveInPageOrder) {
  const auto pages = TenPages();
  for (int threads : {5, 1}) {
    SetUp();
    page_ = 0;
    // An A3 printer lays every page onto its own paper size: heights tell them apart.
    const std::string stream = Run(pages, threads, {}, DF_A3);
    std::vector<Record> recs;
    ASSERT_TRUE(SplitRecords(stream, &recs)) << threads;
    ASSERT_EQ(recs.size(), 10u) << threads;
    EXPECT_EQ(page_, 10u);
    for (size_t i = 0; i < recs.size(); ++i) {
      const unsigned rows = (pages[i].header.PageSize[1] - 24) * 600 / 72;
      EXPECT_EQ(recs[i].height, (rows + 31) / 32 * 32) << "page " << i;
      EXPECT_GT(recs[i].dots, 0u);
    }
  }
}

TEST_F(Pipeline, BlankDuplexPageAfterInsertionIsDropped) {
  RasterPage white{pagetest::GrayHeader(64, 32, 600), std::vector<unsigned char>(64 * 32, 255)};
  white.header.Duplex = CUPS_TRUE;
  white.header.PageSize[0] = 200;
  white.header.PageSize[1] = 100;
  RasterPage ink = white;
  ink.pixels[10] = 0;
  const std::string stream = Run({ink, white, ink}, 3, {TRUE, TRUE, TRUE});
  std::vector<Record> recs;
  ASSERT_TRUE(SplitRecords(stream, &recs));
  EXPECT_EQ(recs.size(), 2u);
  EXPECT_EQ(page_, 2u);
}

}  // namespace
