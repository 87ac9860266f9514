// The detection flow: scaling to 200 dpi, the card-size rule, the form
// decision on drawn zones, and the export's handling of the caller's record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "PageGen.h"
#include "core/PMMemory.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"
#include "recognition/MRDBlock.h"
#include "recognition/MRDDatabase.h"
#include "recognition/MRDForms.h"

namespace {

// The record is packed: its fields are read by value.
template <class T>
T val(T v) {
  return v;
}

const std::string kDataDir = std::string(QV_SOURCE_DIR) + "/imagelib/recognition/data";

TEST(MrzScale, Rows) {
  // A gray ramp at 400 dpi: half the size, the ramp's values at the sample points.
  std::vector<uint8_t> ramp(40 * 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ramp[static_cast<size_t>(y) * 40 + x] = static_cast<uint8_t>(4 * x + y);
  uint8_t *out = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_EQ(MRDScaleImage(ramp.data(), 40, 20, 400, 2, &out, &w, &h), 0);
  ASSERT_EQ(w, 20);
  ASSERT_EQ(h, 10);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double sx = x * 39.0 / 19, sy = y * 19.0 / 9;
      EXPECT_NEAR(out[y * w + x], 4 * sx + sy, 1.0) << x << "," << y;
    }
  FreeMemory(out);

  // Colour at exactly 200 dpi: every pixel kept, the last row and column too.
  std::vector<uint8_t> rgb(7 * 5 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 % 251);
  ASSERT_EQ(MRDScaleImage(rgb.data(), 7, 5, 200, 4, &out, &w, &h), 0);
  ASSERT_EQ(w, 7);
  ASSERT_EQ(h, 5);
  EXPECT_EQ(std::vector<uint8_t>(out, out + rgb.size()), rgb);
  FreeMemory(out);
  ASSERT_EQ(MRDScaleImage(ramp.data(), 40, 20, 200, 2, &out, &w, &h), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + ramp.size()), ramp);
  FreeMemory(out);

  // Refused: other modes (the JPEG bit included), no resolution, sides that scale below 2.
  const struct {
    int32_t w, h, dpi, mode;
  } refused[] = {{40, 20, 200, 3}, {40, 20, 200, 0x82}, {40, 20, 0, 2}, {40, 20, 5000, 2}, {1, 20, 200, 2},
                 {40, 1, 200, 4}};
  for (const auto &r : refused) {
    out = reinterpret_cast<uint8_t *>(1);
    EXPECT_EQ(MRDScaleImage(ramp.data(), r.w, r.h, r.dpi, r.mode, &out, &w, &h), -4002) << r.dpi << " " << r.mode;
    EXPECT_EQ(out, nullptr);
  }
}

TEST(MrzFlow, CardSize) {
  const struct {
    int32_t w, h;
    bool card;
  } rows[] = {{700, 600, false}, {700, 450, true}, {749, 499, true}, {750, 400, false},
              {499, 749, true},  {499, 750, false}, {500, 700, false}};
  for (const auto &r : rows) EXPECT_EQ(MRDCardSized(r.w, r.h), r.card) << r.w << "x" << r.h;
}

class MrzFlowPages : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPixmendINIPath(kDataDir.c_str());
    ASSERT_EQ(0, MRTDReaderInitialize());
  }
  void TearDown() override {
    MRTDReaderTerminal();
    SetPixmendINIPath(nullptr);
  }

  static bool Draw(const std::string &kind, int dpi, pagegen::Page *page) {
    return pagegen::Generate("mrz_page", pagegen::Args({{"kind", kind}, {"dpi", std::to_string(dpi)}, {"seed", "7"}}),
                             page);
  }

  // The strips and lines of a page drawn at 200 dpi.
  struct Zone {
    std::unique_ptr<MRDWork> work = std::make_unique<MRDWork>();
    uint8_t *bilevel = nullptr, *gray = nullptr, *straight = nullptr;
    int32_t w = 0, h = 0;
    ~Zone() {
      for (uint8_t *p : {bilevel, gray, straight})
        if (p) FreeMemory(p);
      MRDReleaseWork(work.get());
    }
    void order() {
      for (MRDLine &l : work->lines)
        for (int i = 0; i < MRD_LINE_CHARS; ++i)
          l.ordered[i] = l.first >= 0 && l.first + i <= l.last ? &l.boxes[l.first + i] : nullptr;
    }
  };
  static bool Find(const pagegen::Page &page, bool card, Zone *z) {
    MRDClearWork(z->work.get());
    int32_t pw = 0, ph = 0, boxes[12];
    const int rc =
        MRDPreprocessImage({page.image.data.data(), page.image.width, page.image.height, 200, 2}, card, z->work.get(),
                           {&z->bilevel, &z->gray, &z->w, &z->h, &z->straight, &pw, &ph, boxes});
    z->order();
    return rc == 0 && z->gray;
  }
};

TEST_F(MrzFlowPages, FormFromCodeAndLineLengths) {
  const struct {
    const char *kind;
    int form;
  } rows[] = {{"td3", MRD_FORM_PASSPORT}, {"mrva", MRD_FORM_VISA_LONG}, {"mrvb", MRD_FORM_VISA_SHORT}, {"td1", MRD_FORM_IDCARD}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.kind);
    pagegen::Page page;
    if (!Draw(r.kind, 200, &page)) GTEST_SKIP() << "no page drawing";
    Zone z;
    ASSERT_TRUE(Find(page, r.form == MRD_FORM_IDCARD, &z));
    MRDWork &w = *z.work;
    EXPECT_EQ(MRDFormDetect(z.gray, z.bilevel, z.w, z.h, &w), r.form);
    if (r.form == MRD_FORM_VISA_SHORT) {
      EXPECT_EQ(w.visa.lineLength, 36);
      EXPECT_EQ(w.visa.name.length, 31);
      EXPECT_EQ(w.visa.optionalLength, 8);
      // The short visa reads its optional data at 28-35 only.
      w.formCode = r.form;
      std::memset(w.lines[1].text, 0, sizeof w.lines[1].text);
      EXPECT_EQ(MRDDecodeVisa(z.gray, z.w, z.h, &w), 0);
      EXPECT_EQ(std::string(w.lines[1].text + 28, 8), page.truth["line2"].substr(28, 8));
      for (int p = 36; p < 44; ++p) EXPECT_EQ(w.lines[1].text[p], 0) << p;
      for (int p = 8; p < 16; ++p) EXPECT_EQ(w.visa.optional.chars[p].candCount, 0) << p;
    }
    if (r.form == MRD_FORM_PASSPORT) {
      // A line 2 one box short.
      --w.lines[1].last;
      EXPECT_EQ(MRDFormDetect(z.gray, z.bilevel, z.w, z.h, &w), -4002);
    }
    if (r.form == MRD_FORM_VISA_LONG) {
      // Lines of 44 and 36.
      w.lines[1].last = w.lines[1].first + 35;
      EXPECT_EQ(MRDFormDetect(z.gray, z.bilevel, z.w, z.h, &w), -4002);
    }
  }
}

// The export on a record of the caller's: the check-request byte is never
// written, whatever the outcome; without the database nothing else is either.
TEST_F(MrzFlowPages, ExportKeepsTheCallersByte) {
  pagegen::Page page;
  if (!Draw("td3", 300, &page)) GTEST_SKIP() << "no page drawing";
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.SamplePerPixel = 1;
  ni.InImage.Pixel = static_cast<uint32_t>(page.image.width);
  ni.InImage.Line = static_cast<uint32_t>(page.image.height);
  ni.InImage.BytesPerLine = ni.InImage.Pixel;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  uint8_t *src = page.image.data.data();
  for (const uint8_t request : {0, 1, 0x5A}) {
    MRDResult r;
    std::memset(&r, 0xEE, sizeof r);
    r.checkRequest = request;
    long status = 1;
    EXPECT_EQ(MachineReadableDetection(src, &r, &ni, nullptr, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(val(r.checkRequest), request);
    EXPECT_EQ(val(r.formCode), MRD_FORM_PASSPORT);
    EXPECT_GT(val(r.slots[0].count), 0);
    EXPECT_EQ(MachineReadableDetectionFreeMemory(&r), 0);
    EXPECT_EQ(MachineReadableDetectionFreeMemory(&r), 0);  // twice is harmless
    EXPECT_EQ(val(r.entries), nullptr);
    EXPECT_EQ(val(r.checkRequest), request);
  }

  MRTDReaderTerminal();
  MRDResult r;
  std::memset(&r, 0xEE, sizeof r);
  long status = 1;
  EXPECT_EQ(MachineReadableDetection(src, &r, &ni, nullptr, &status), -4005);
  EXPECT_EQ(status, -1015);
  const auto *bytes = reinterpret_cast<const uint8_t *>(&r);
  EXPECT_EQ(bytes[0], 0xEE);
  for (size_t i = 1; i < sizeof r; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(MachineReadableDetectionFreeMemory(&r), 0);

  // A page the scaling refuses (the JPEG bit) ends without lines.
  ASSERT_EQ(0, MRTDReaderInitialize());
  ni.InImage.ScanMode = NI_MODE_GRAY | 0x80;
  EXPECT_EQ(MachineReadableDetection(src, &r, &ni, nullptr, &status), -4002);
  EXPECT_EQ(status, -1015);
  EXPECT_EQ(val(r.entries), nullptr);
}

}  // namespace
