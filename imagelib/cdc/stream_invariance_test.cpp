// A stream of documents fed window by window through the continuous exports,
// the caller handing over the lines a feed asks for and skipping them at the
// next window: each document comes out once, as it does fed alone in page
// mode. The windows end as a scanner's pages do, shortly after a document
// (the engine's end-of-page gap), except for a skewed lowest corner below the
// end and the top corner of the next document in the last lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/CdcExportSupport.h"
#include "core/PMMemory.h"
#include "jpeg/JPGJpeg.h"

namespace {
using namespace cdctest;

constexpr int kDpi = 200;
const char *const kInvarianceDocs[] = {"3.37:2.13:2:0.5", "3.37:2.13:-3:0.4", "2.5:3:1:0.3"};

pagegen::Page Stream(const std::string &docs) {
  pagegen::Page p;
  std::string err;
  EXPECT_TRUE(pagegen::Generate("cdc_stream", pagegen::Args({{"dpi", std::to_string(kDpi)}, {"docs", docs}}), &p,
                                &err))
      << err;
  return p;
}

// Rows of the stream that a document's corners span.
void Span(const pagegen::Page &p, int doc, double *top, double *bottom) {
  double x[4], y[4];
  ASSERT_EQ(std::sscanf(p.truth.at("doc" + std::to_string(doc) + "_corners").c_str(),
                        "%lf,%lf %lf,%lf %lf,%lf %lf,%lf", &x[0], &y[0], &x[1], &y[1], &x[2], &y[2], &x[3], &y[3]),
            8);
  *top = std::min(std::min(y[0], y[1]), std::min(y[2], y[3]));
  *bottom = std::max(std::max(y[0], y[1]), std::max(y[2], y[3]));
}

// The three documents' stream and where its windows end: the first window
// ends above the first document's lowest corner; the second holds the third
// document's top corner in its last lines.
struct Windows {
  pagegen::Page whole;
  Packed s;
  double top[3], bottom[3];
  long ends[3];
};

void MakeWindows(Windows *w) {
  std::string all;
  for (const char *d : kInvarianceDocs) all += std::string(all.empty() ? "" : ";") + d;
  w->whole = Stream(all);
  for (int k = 0; k < 3; k++) Span(w->whole, k, &w->top[k], &w->bottom[k]);
  w->s = Pack(w->whole.image, 1, 0);
  w->ends[0] = long(w->bottom[0]) - 4;
  w->ends[1] = long(w->top[2]) + 5;
  w->ends[2] = long(w->s.height);
  ASSERT_GT(w->ends[1] - long(w->top[2]), 2);
  ASSERT_GT(long(std::ceil(w->bottom[0])), w->ends[0]);
}

// The raw road: each window fed and read, the lines a feed asks for handed
// over from below the window and skipped at the next one.
void FeedRaw(const Windows &w, std::vector<CropOutput> *got, std::vector<long> *asked) {
  const Packed &s = w.s;
  long status = 0, request = 0;
  DeskewCropCont(nullptr, nullptr, nullptr, nullptr, &status, &request);
  long y = 0;
  for (int k = 0; k < 3; k++) {
    const long end = w.ends[k];
    ASSERT_LT(y, end);
    NIDATA ni = PageRecord(s, kDpi, 1, uint16_t(k + 1));
    ni.InImage.y = uint32_t(y);
    ni.InImage.Line = uint32_t(end - y);
    DOCUMENTINFO info{};
    void *des = nullptr;
    uint8_t *src = const_cast<uint8_t *>(s.data.data());
    CropOutput o;
    ASSERT_EQ(DeskewCropCont(src, &des, &ni, &info, &status, &request), 0) << "window " << k;
    o.angle = info.fSkewedAngle;
    const long give = std::min(request, long(s.height) - end);
    o.msg = GetDeskewCropContImage(src, &des, &ni, give ? src + size_t(end) * size_t(s.stride) : nullptr,
                                   &o.status, give);
    ASSERT_EQ(o.msg, 0) << "window " << k;
    TakeImage(des, ni, 1, &o);
    got->push_back(o);
    asked->push_back(request);
    y = end + give;
  }
}

std::vector<uint8_t> Jfif(const Packed &s, long y0, long y1) {
  uint8_t *out = nullptr;
  unsigned long size = 0;
  long st = 0;
  const JpgEncodeRequest request{0, 0x0E, 8, 0, s.width, y1 - y0, s.stride, kDpi, kDpi};
  EXPECT_EQ(jpgEncoder(s.data.data() + size_t(y0) * size_t(s.stride), &request, &out, &size, &st), 0);
  std::vector<uint8_t> j(out, out + size);
  FreeMemory(out);
  return j;
}

// The JPEG road: every window whole as JFIF, the next window as the request
// block; the crop pipeline skips the lines a previous window took.
void FeedJfif(const Windows &w, std::vector<CropOutput> *got) {
  const Packed &s = w.s;
  JpegCropContEx(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, nullptr);
  for (int k = 0; k < 3; k++) {
    const long y0 = k ? w.ends[k - 1] : 0, end = w.ends[k];
    std::vector<uint8_t> page = Jfif(s, y0, end), next;
    if (k < 2) next = Jfif(s, end, w.ends[k + 1]);
    NIDATA ni = PageRecord(s, kDpi, 1, uint16_t(k + 1));
    ni.InImage.ScanMode |= 0x80;
    ni.InImage.Line = uint32_t(end - y0);
    DOCUMENTINFO info{};
    void *des = nullptr;
    unsigned long size = 0;
    long lines = 0;
    CropOutput o;
    o.msg = JpegCropContEx(page.data(), &des, &ni, &info, &size, &o.status, page.size(), next.empty() ? nullptr : next.data(),
                           next.size(), k < 2 ? w.ends[k + 1] - end : 0, &lines);
    ASSERT_EQ(o.msg, 0) << "window " << k;
    o.angle = info.fSkewedAngle;
    TakeImage(des, ni, 1, &o);
    got->push_back(o);
  }
}

// Document k fed alone: its own rows of the stream, from the plate below the
// document before it to the plate above the next, as a scanner gives them
// (the full width, the plate rows scanned area), so that the page holds the
// same pixels as the windows. With 0.3 inch of plate above the document the
// page's full-line background search takes document rows: the stream's top
// plate leads in there.
qvpnm::Image Alone(const Windows &w, int k) {
  const qvpnm::Image &s = w.whole.image;
  const int y0 = k ? int(std::ceil(w.bottom[k - 1])) + 2 : 0;
  const int y1 = k < 2 ? int(std::floor(w.top[k + 1])) - 2 : s.height;
  const int lead = w.top[k] - y0 < 0.35 * kDpi ? int(std::floor(w.top[0])) - 2 : 0;
  qvpnm::Image a = qvpnm::Make(s.width, lead + y1 - y0, 1);
  for (int y = 0; y < a.height; y++)
    std::memcpy(a.row(y), s.row(y < lead ? y : y - lead + y0), size_t(s.width));
  a.row(0)[0] ^= 0x80;
  a.row(a.height - 1)[0] ^= 0x80;
  return a;
}

Packed AsPacked(const CropOutput &o) {
  Packed r;
  r.data = o.pixels;
  r.width = int(o.width);
  r.height = int(o.height);
  r.stride = int(o.width);
  return r;
}

class StreamInvarianceTest : public EngineTest {};

TEST_F(StreamInvarianceTest, WindowsGiveEachDocumentAsAlone) {
  Windows w;
  ASSERT_NO_FATAL_FAILURE(MakeWindows(&w));
  std::vector<CropOutput> got;
  std::vector<long> asked;
  ASSERT_NO_FATAL_FAILURE(FeedRaw(w, &got, &asked));
  const long cuts[] = {w.ends[0], w.ends[1]};
  const double *bottom = w.bottom;
  // The skewed corner below the first window is asked for; the straight-ish
  // bottoms of the others need nothing.
  EXPECT_GE(asked[0], long(std::ceil(bottom[0])) - cuts[0]);

  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(kInvarianceDocs[k]);
    const CropOutput ref = WholePage(Pack(Alone(w, k), 1, 0), kDpi, 1);
    ASSERT_EQ(ref.msg, 0);
    const CropOutput &o = got[size_t(k)];
    // A side's column is found along a tilt anchored at the strip's last
    // sample row and each side's derotated column is truncated in its own
    // strip's frame, so a window ending a few rows lower than the page can
    // move a side by one working pixel (2 pixels here).
    EXPECT_NEAR(o.width, ref.width, kDpi / 100);
    EXPECT_NEAR(o.height, ref.height, kDpi / 100);
    EXPECT_FLOAT_EQ(o.angle, ref.angle);
    const double psnr = BestPsnr(o.pixels, o.width, o.height, 1, AsPacked(ref), 0, 0, std::lround(0.05 * kDpi), 2);
    EXPECT_GE(psnr, 35.0);
  }
}

// The same windows as JFIF through the JPEG crop export give the documents of
// the raw road.
TEST_F(StreamInvarianceTest, JfifWindowsGiveTheRawRoadsDocuments) {
  Windows w;
  ASSERT_NO_FATAL_FAILURE(MakeWindows(&w));
  std::vector<CropOutput> raw, jfif;
  std::vector<long> asked;
  ASSERT_NO_FATAL_FAILURE(FeedRaw(w, &raw, &asked));
  ASSERT_NO_FATAL_FAILURE(FeedJfif(w, &jfif));
  ASSERT_EQ(jfif.size(), 3u);
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE(kInvarianceDocs[k]);
    const CropOutput &o = jfif[size_t(k)], &r = raw[size_t(k)];
    EXPECT_NEAR(o.width, r.width, 2);
    EXPECT_NEAR(o.height, r.height, 2);
    // The JPEG noise may tip an angle that lies near the middle between two
    // 0.1-degree steps to the other one: then the documents differ by that
    // turn (under a pixel at their far edges).
    EXPECT_NEAR(o.angle, r.angle, 0.1 + 1e-4);
    const double floor = o.angle == r.angle ? 35.0 : 30.0;
    EXPECT_GE(BestPsnr(o.pixels, o.width, o.height, 1, AsPacked(r), 0, 0, 2, 2), floor);
  }
}

}  // namespace
