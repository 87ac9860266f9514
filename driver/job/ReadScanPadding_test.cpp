// Padding after a page end: its layout per pixel format, and its values from
// the background plate or the gamma tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "device/CScannerManagerScannerItem.h"
#include "job/ReadScanPadding.h"
#include "job/ScannerModels.h"
#include "job/testing/ScannerSupport.h"

namespace {

const Device_Features kPlain[] = {QV_FEATURE_LIST_END};
const Device_Features kInvertBilevel[] = {QV_FEATURE_INVERT_BILEVEL_PADDING, QV_FEATURE_LIST_END};

TEST(Padding, Layouts) {
  const BYTE values[3] = {0x11, 0x22, 0x33};
  const uint16_t s0 = 0x11, s1 = 0x22, s2 = 0x33;
  BYTE w0[2], w1[2], w2[2];
  memcpy(w0, &s0, 2);
  memcpy(w1, &s1, 2);
  memcpy(w2, &s2, 2);
  struct Case {
    DWORD mode, bits;
    std::vector<BYTE> pattern;
  } cases[] = {
      {2, 8, {0x11}},
      {2, 16, {w0[0], w0[1]}},
      {4, 24, {0x11, 0x22, 0x33}},
      {4, 48, {w0[0], w0[1], w1[0], w1[1], w2[0], w2[1]}},
      {0, 1, {0x11}},
      {4, 8, {0x11}},
      {6, 24, {0x11}},
  };
  for (const Case &c : cases) {
    for (size_t length : {size_t(0), size_t(1), size_t(5), size_t(6000), size_t(6001)}) {
      std::vector<BYTE> buf(length + 1, 0xEE);
      QvFillPadding(c.mode, c.bits, buf.data(), length, values);
      for (size_t i = 0; i < length; ++i)
        ASSERT_EQ(buf[i], c.pattern[i % c.pattern.size()]) << c.mode << "/" << c.bits << " at " << i;
      EXPECT_EQ(buf[length], 0xEE) << "written past the length";
    }
  }
}

TEST(Padding, PlateMeanOfTheMiddleHalf) {
  // 2000 pixels: the mean of pixels 500 to 1499.
  std::vector<BYTE> plate(2000 * 3);
  for (size_t c = 0; c < 3; ++c)
    for (size_t x = 0; x < 2000; ++x)
      plate[c * 2000 + x] = (x < 500 || x >= 1500) ? 0 : BYTE(x % 2 ? 100 + 10 * c : 102 + 10 * c);
  BYTE out[3] = {};
  ASSERT_TRUE(QvPaddingFromPlate(plate.data(), plate.size(), 2000, 3, out));
  EXPECT_EQ(out[0], 101);
  EXPECT_EQ(out[1], 111);
  EXPECT_EQ(out[2], 121);

  // A width that is no multiple of 4 still gives a byte mean, never a wrap
  // nor a division by zero.
  std::vector<BYTE> bright(5, 255);
  for (DWORD w : {1u, 2u, 3u, 5u}) {
    ASSERT_TRUE(QvPaddingFromPlate(bright.data(), bright.size(), w, 1, out)) << w;
    EXPECT_EQ(out[0], 255) << w;
  }

  // Refusals: too small for the runs, an empty middle, no plate.
  BYTE keep[3] = {7, 7, 7};
  EXPECT_FALSE(QvPaddingFromPlate(plate.data(), 2000 * 3 - 1, 2000, 3, keep));
  EXPECT_FALSE(QvPaddingFromPlate(plate.data(), plate.size(), 0, 1, keep));
  EXPECT_FALSE(QvPaddingFromPlate(nullptr, 0, 2000, 1, keep));
  EXPECT_EQ(keep[0], 7);
}

// Table n holds n * 40 + 30 at the index padding reads, other entries 0.
std::vector<BYTE> GammaStore(DWORD entries) {
  std::vector<BYTE> g(8 * entries, 0);
  const DWORD at = entries == 512 ? 440 : 220;
  for (DWORD n = 0; n < 8; ++n) g[n * entries + at] = BYTE(n * 40 + 30);
  return g;
}

TEST(Padding, GammaValues) {
  // Entries at 220 (440): red 70, green 110, blue 150; mix (70+330+300)/6 = 116.
  struct Case {
    DWORD mode, filter;
    bool invert;
    BYTE expect[3];
  } cases[] = {
      {2, 0, false, {116, 116, 116}},
      {2, 2, false, {110, 110, 110}},
      {4, 0, false, {70, 110, 150}},
      {0x1000004, 0, false, {70, 110, 150}},
      {6, 0, false, {116, 128, 128}},
      {0, 0, false, {0xFF, 0xFF, 0xFF}},  // gray below 129
      {0, 0, true, {0, 0, 0}},
      {1, 3, false, {0, 0, 0}},  // blue 150: not below 129
      {1, 3, true, {0xFF, 0xFF, 0xFF}},
      {7, 0, false, {0, 0, 0}},
      {9, 0, true, {0, 0, 0}},
  };
  for (DWORD entries : {256u, 512u}) {
    const std::vector<BYTE> g = GammaStore(entries);
    for (const Case &c : cases) {
      BYTE out[3] = {1, 1, 1};
      QvPaddingFromGamma(g.data(), entries, c.mode, c.filter, c.invert, out);
      EXPECT_EQ(std::vector<BYTE>(out, out + 3), std::vector<BYTE>(c.expect, c.expect + 3))
          << entries << " mode " << c.mode << " filter " << c.filter;
    }
  }
}

// A model whose device-side scan method the test sets, as the job start does.
struct TestModel : CJuniper {
  using CJuniper::CJuniper;
  void SetDeviceMethod(WORD method) { NewScanParameter.Ver200.ScanMethod = method; }
};

struct Rig {
  std::unique_ptr<TestModel> model;
  CScannerManagerScannerItem item;
  std::vector<BYTE> gamma = GammaStore(256);
  std::vector<BYTE> plate;

  explicit Rig(TestModel *m) : model(m) {
    memset(static_cast<void *>(&item), 0, sizeof(item));
    item.pScanner = model.get();
    item.pGammaTable = gamma.data();
    item.wGammaHeadSize = 1024;
  }
  void Scan(DWORD mode, BYTE bpp, WORD apMethod, WORD ioMethod, WORD compression = 0) {
    SCANPARAMETER_UNION p = TestScan(mode, bpp, 300, 300, 300);
    p.Ver200.ScanMethod = apMethod;
    p.Ver200.Compression = compression;
    model->SetAPScanParameter(&p);
    model->InitializeNewScanParameter();
    model->SetDeviceMethod(ioMethod);
  }
  // One side per value: each channel a run of width samples of that value.
  void Plate(DWORD width, std::vector<std::vector<BYTE>> sides) {
    const DWORD size = width * 3;
    plate.assign(size * sides.size(), 0);
    for (size_t s = 0; s < sides.size(); ++s)
      for (size_t c = 0; c < sides[s].size(); ++c) memset(&plate[s * size + c * width], sides[s][c], width);
    item.pBackgroundBuffer = plate.data();
    item.dwBackgroundSize = size;
    item.dwBackgroundWidth = width;
  }
  std::vector<BYTE> Values() {
    EXPECT_TRUE(CountingPaddingValues(&item));
    return std::vector<BYTE>(item.bPaddingValue, item.bPaddingValue + 6);
  }
};

TEST(Padding, ItemValues) {
  {
    Rig r(new TestModel(kPlain));  // no plate: gamma entries, rear copies front
    r.Scan(4, 24, 1, 1);
    EXPECT_EQ(r.Values(), (std::vector<BYTE>{70, 110, 150, 70, 110, 150}));
  }
  {
    Rig r(new TestModel(kPlain));  // a duplex plate gives each side its own values
    r.Scan(4, 24, 4, 4);
    r.Plate(400, {{10, 20, 30}, {40, 50, 60}});
    EXPECT_EQ(r.Values(), (std::vector<BYTE>{10, 20, 30, 40, 50, 60}));
  }
  {
    Rig r(new TestModel(kPlain));  // rear only from a duplex scan: both sides take the front slot
    r.Scan(4, 24, 5, 4);
    r.Plate(400, {{10, 20, 30}, {40, 50, 60}});
    EXPECT_EQ(r.Values(), (std::vector<BYTE>{10, 20, 30, 10, 20, 30}));
  }
  {
    Rig r(new TestModel(kPlain));  // gray: one channel
    r.Scan(2, 8, 1, 1);
    r.Plate(400, {{77, 1, 1}});
    EXPECT_EQ(r.Values(), (std::vector<BYTE>{77, 77, 77, 77, 77, 77}));
  }
  {
    Rig r(new TestModel(kPlain));  // compression and bilevel modes keep to the gamma rule
    r.Scan(4, 24, 1, 1, 1);
    r.Plate(400, {{10, 20, 30}});
    EXPECT_EQ(r.Values(), (std::vector<BYTE>{70, 110, 150, 70, 110, 150}));
    r.Scan(0, 1, 1, 1);
    EXPECT_EQ(r.Values(), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  }
  {
    Rig r(new TestModel(kInvertBilevel));  // feature 59 inverts bilevel padding
    r.Scan(0, 1, 1, 1);
    EXPECT_EQ(r.Values(), (std::vector<BYTE>{0, 0, 0, 0, 0, 0}));
  }
  {
    Rig r(new TestModel(kPlain));  // a plate too small for its width falls back
    r.Scan(4, 24, 1, 1);
    r.Plate(400, {{10, 20, 30}});
    r.item.dwBackgroundSize = 100;
    EXPECT_EQ(r.Values(), (std::vector<BYTE>{70, 110, 150, 70, 110, 150}));
  }
}

TEST(Padding, EOPPaddingUsesTheApplicationFormat) {
  Rig r(new TestModel(kPlain));
  r.Scan(4, 24, 1, 1);
  // The 9000-byte colour block with 3000 image bytes: 2000 padding pixels.
  std::vector<BYTE> block(9000, 0xAB);
  BYTE values[3] = {1, 2, 3};
  EOPPadding(&r.item, block.data() + 3000, 6000, values);
  for (size_t i = 0; i < 3000; ++i) ASSERT_EQ(block[i], 0xAB);
  for (size_t i = 3000; i < 9000; ++i) ASSERT_EQ(block[i], values[(i - 3000) % 3]);
}

}  // namespace
