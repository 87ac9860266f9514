// Stage plans of the model object, alone and run through a chain.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <memory>
#include <vector>

#include "support/RunTool.h"
#include "job/CImageProcess.h"
#include "job/ScannerModels.h"
#include "job/testing/ScannerSupport.h"

namespace {

std::unique_ptr<CScanner> MakePlanScanner(const char *name) {
  for (size_t i = 0; i < kQvModelClassCount; ++i)
    if (strcmp(kQvModelClasses[i].pszName, name) == 0) return std::unique_ptr<CScanner>(kQvModelClasses[i].pfnCreate());
  return nullptr;
}

std::vector<DWORD> Types(const QvStageList &list) {
  std::vector<DWORD> t;
  for (DWORD i = 0; i < list.dwCount; ++i) t.push_back(list.Entries[i].dwType);
  return t;
}

template <typename T> const T &Record(const QvStageList &list, DWORD i) {
  return *static_cast<const T *>(list.Entries[i].pParameter);
}

void Plan(CScanner &s, const SCANPARAMETER_UNION &ap, const std::vector<BYTE> &q = TestInquiry()) {
  ASSERT_TRUE(s.SetInquiryData(q.data(), nullptr));
  s.SetAPScanParameter(&ap);
  s.TransformScanParameter(nullptr);
}

}  // namespace

TEST(StagePlans, HalftoneMadeByTheDriver) {
  SCANPARAMETER_UNION ap = TestScan(1, 1, 300, 2552);
  ap.Ver200.DitherIndex = 3;
  std::unique_ptr<CScanner> s = MakePlanScanner("CHazel");
  Plan(*s, ap);
  ASSERT_EQ(std::vector<DWORD>({IP_G8ToHalftone}), Types(s->FrontStageList()));
  EXPECT_EQ(2, Record<CImageProcess_HalftoneParameter>(s->FrontStageList(), 0).bTableIndex);
  EXPECT_EQ(2552u, Record<CImageProcess_HalftoneParameter>(s->FrontStageList(), 0).Pixel);

  // 150 dpi on a model scanning 200: the gray IO lines are scaled first
  // (interpolated, the IO is gray), at 8 bits.
  ap = TestScan(1, 1, 150, 2560);
  ap.Ver200.DitherIndex = 1;
  Plan(*s, ap);
  ASSERT_EQ(std::vector<DWORD>({IP_BiLinearScale, IP_G8ToHalftone}), Types(s->FrontStageList()));
  s->SetQualityMode(false);
  Plan(*s, ap);
  ASSERT_EQ(std::vector<DWORD>({IP_NearestScale, IP_G8ToHalftone}), Types(s->FrontStageList()));
  const auto &scale = Record<CImageProcess_ScaleParameter>(s->FrontStageList(), 0);
  EXPECT_EQ(8u, scale.dwBitsPerPixel);
  EXPECT_EQ(1280u, scale.dwDestWidth);
  EXPECT_EQ(1650u, scale.dwDestLength);
  EXPECT_EQ(2200u, scale.dwSrcLength);
  EXPECT_EQ(0, Record<CImageProcess_HalftoneParameter>(s->FrontStageList(), 1).bTableIndex);

  // DitherIndex 0 and an index beyond the five patterns plan no halftone.
  for (BYTE index : {0, 6}) {
    ap = TestScan(1, 1, 300, 2552);
    ap.Ver200.DitherIndex = index;
    Plan(*s, ap);
    EXPECT_EQ(std::vector<DWORD>(), Types(s->FrontStageList())) << int(index);
  }
}

// The device's halftone table: a count byte at the position in inquiry
// bytes 66-67, then pattern numbers; used only inside the stored inquiry.
TEST(StagePlans, DeviceHalftoneTable) {
  struct Probe : CScanner {
    Probe() : CScanner(nullptr) {}
    using CScanner::HalftoneIndex;
  };
  struct Case {
    WORD pos;
    BYTE count, pattern, dither;
    bool countTest, planned;
    BYTE index;
  } cases[] = {
      {200, 3, 7, 2, true, true, 7},     {200, 3, 20, 2, true, true, 0},   {200, 1, 7, 2, true, false, 0},
      {200, 1, 7, 2, false, true, 7},    {200, 3, 7, 0, true, false, 0},   {1155, 3, 9, 1, true, true, 9},
      {1155, 3, 9, 2, true, false, 0},   {1156, 3, 0, 1, true, false, 0},  {0xFFFF, 3, 7, 1, true, false, 0},
  };
  for (const Case &c : cases) {
    std::vector<BYTE> q = TestInquiry();
    QvWriteBE16(q.data() + 66, c.pos);
    if (c.pos < q.size()) q[c.pos] = c.count;
    if (size_t(c.pos) + c.dither < q.size()) q[c.pos + c.dither] = c.pattern;
    Probe s;
    ASSERT_TRUE(s.SetInquiryData(q.data(), nullptr));
    SCANPARAMETER_UNION ap = TestScan(1, 1, 300, 2552);
    ap.Ver200.DitherIndex = c.dither;
    s.SetAPScanParameter(&ap);
    BYTE index = 0xEE;
    EXPECT_EQ(c.planned, s.HalftoneIndex(c.countTest, &index)) << c.pos << " " << int(c.dither);
    if (c.planned) {
      EXPECT_EQ(c.index, index) << c.pos;
    }
  }
}

TEST(StagePlans, FormatAndWidth) {
  // Gray with infrared on an infrared model: colour 24 to gray 8 with fixed weights.
  {
    std::unique_ptr<CScanner> s = MakePlanScanner("CIlex");
    Plan(*s, TestScan(0x8000002, 8, 300, 2552));
    ASSERT_EQ(std::vector<DWORD>({IP_C24ToG8}), Types(s->FrontStageList()));
    const auto &g = Record<CImageProcess_ColorToGrayParameter>(s->FrontStageList(), 0);
    EXPECT_DOUBLE_EQ(0.212671, g.CofficientR);
    EXPECT_DOUBLE_EQ(0.71516, g.CofficientG);
    EXPECT_DOUBLE_EQ(0.072169, g.CofficientB);
    EXPECT_EQ(2552u, g.Pixel);
  }
  // Padded lines: the list ends with ModifyWidth.
  {
    std::unique_ptr<CScanner> s = MakePlanScanner("CJuniper");
    SCANPARAMETER_UNION ap = TestScan(4, 24, 300);
    ap.Ver200.BytesPerLine = 7652;
    Plan(*s, ap);
    ASSERT_EQ(std::vector<DWORD>({IP_ModifyWidth}), Types(s->FrontStageList()));
    const auto &w = Record<CImageProcess_ModifyWidthParameter>(s->FrontStageList(), 0);
    EXPECT_EQ(7650u, w.dwSrcBytesPerLine);
    EXPECT_EQ(7652u, w.dwDstBytesPerLine);
  }
  // Nothing to do: an empty list.
  {
    std::unique_ptr<CScanner> s = MakePlanScanner("CJuniper");
    Plan(*s, TestScan(4, 24, 300));
    EXPECT_EQ(0u, s->FrontStageList().dwCount);
  }
  // JPEG colour transfer decoded before the chain: no stage for the variant.
  {
    std::vector<BYTE> q = TestInquiry();
    q[52] = 0x10;
    std::unique_ptr<CScanner> s = MakePlanScanner("COak");
    Plan(*s, TestScan(4, 24, 300), q);
    EXPECT_EQ(std::vector<DWORD>(), Types(s->FrontStageList()));
  }
  // Side lists.
  {
    std::unique_ptr<CScanner> s = MakePlanScanner("CJuniper");
    SCANPARAMETER_UNION ap = TestScan(4, 24, 300);
    ap.Ver200.BytesPerLine = 7652;
    Plan(*s, ap);
    DWORD count = 9;
    CImageProcess_InitializeParameter *list = nullptr;
    for (DWORD side : {0u, 1u}) {
      s->GetImageProcessVariable(side, &count, &list);
      EXPECT_EQ(1u, count);
      EXPECT_EQ(s->FrontStageList().Entries, list);
    }
    s->GetImageProcessVariable(3, &count, &list);
    EXPECT_EQ(s->BackgroundStageList().Entries, list);
    s->GetImageProcessVariable(5, &count, &list);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(nullptr, list);
  }
}

TEST(StagePlans, CutOfRoundedWidth) {
  std::vector<BYTE> q = TestInquiry();
  q[70] = 32;
  q[71] = 32;
  for (BYTE bpp : {BYTE(8), BYTE(1)}) {
    std::unique_ptr<CScanner> s = MakePlanScanner("COak");
    SCANPARAMETER_UNION ap = TestScan(bpp == 1 ? 0 : 2, bpp, 300, 2544);  // 2544 → 2560
    Plan(*s, ap, q);
    ASSERT_EQ(16u, s->CutRight());
    ASSERT_GE(s->FrontStageList().dwCount, 1u);
    EXPECT_EQ(DWORD(IP_CutImage), s->FrontStageList().Entries[0].dwType);
    const auto &cut = Record<CImageProcess_CutImageParameter>(s->FrontStageList(), 0);
    EXPECT_EQ(bpp == 1 ? 2u : 16u, cut.dwCutRight);
    EXPECT_EQ(bpp == 1 ? 320u : 2560u, cut.Pixel);
  }
}

TEST(StagePlans, Background) {
  std::vector<BYTE> q = TestInquiry();
  q[24] = 0;
  q[25] = 0x09;
  q[26] = 0xF6;  // 2550 (1/300 inch)
  struct Case {
    const char *name;
    DWORD mode;
    BYTE bpp;
    WORD res;
    std::vector<DWORD> types;
  } cases[] = {
      {"CJuniper", 4, 24, 300, {IP_BackgroundColorUnpack}},
      {"CJuniper", 4, 24, 150, {IP_BackgroundColorUnpack}},  // feature 19: the IO width
      {"COak", 4, 24, 300, {IP_BackgroundColorUnpack}},
      {"COak", 4, 24, 150, {IP_NearestScale, IP_BackgroundColorUnpack}},
      {"COak", 4, 48, 300, {}},
      {"CHazel", 1, 1, 300, {IP_G8ToHalftone}},
      {"CIlex", 5, 1, 300, {IP_G8ToErrorDiffusion}},
      {"CIlex", 0x8000002, 8, 300, {IP_NearestScale, IP_C24ToG8}},  // boundary 16 above mode 7
  };
  for (const Case &c : cases) {
    std::unique_ptr<CScanner> s = MakePlanScanner(c.name);
    SCANPARAMETER_UNION ap = TestScan(c.mode, c.bpp, c.res);
    ap.Ver200.DitherIndex = 1;
    Plan(*s, ap, q);
    EXPECT_EQ(c.types, Types(s->BackgroundStageList())) << c.name << " " << c.mode << " " << c.res;
  }
  // A maximum width too large for a stage fails the plan.
  q[24] = 0xFF;
  CScanner s(nullptr);
  s.SetLastStatus(0);
  Plan(s, TestScan(4, 24, 600), q);
  EXPECT_EQ(IP_ERR_PARAMETER, s.GetLastStatus());
  EXPECT_EQ(0u, s.BackgroundStageList().dwCount);
}

TEST(StagePlans, InfraredScaleCopy) {
  std::unique_ptr<CScanner> s = MakePlanScanner("CIlex");
  SCANPARAMETER_UNION ap = TestScan(0x8000004, 24, 200, 2550);
  ap.Ver200.CtrlMode = 4;
  Plan(*s, ap);
  ASSERT_EQ(std::vector<DWORD>({IP_BiLinearScale}), Types(s->FrontStageList()));
  ASSERT_EQ(std::vector<DWORD>({IP_BiLinearScale}), Types(s->IRUVStageList()));
  const auto &f = Record<CImageProcess_ScaleParameter>(s->FrontStageList(), 0);
  const auto &i = Record<CImageProcess_ScaleParameter>(s->IRUVStageList(), 0);
  EXPECT_EQ(24u, f.dwBitsPerPixel);
  EXPECT_EQ(8u, i.dwBitsPerPixel);
  EXPECT_EQ(1, f.blUseYRateFraction);
  EXPECT_EQ(200u, f.dwYRateFraction[0]);
  EXPECT_EQ(300u, f.dwYRateFraction[1]);
  EXPECT_EQ(f.dwDestWidth, i.dwDestWidth);
  DWORD count;
  CImageProcess_InitializeParameter *list;
  s->GetIRUVImageProcessVariable(&count, &list);
  EXPECT_EQ(1u, count);
}

// Every class and a grid of AP records: the planned chain turns a page at the
// IO geometry into exactly the AP geometry.
TEST(StagePlans, ChainGivesTheApGeometry) {
  std::vector<BYTE> q = TestInquiry();
  for (int i = 70; i <= 75; ++i) q[i] = 8;
  for (int i = 112; i <= 119; ++i) q[i] = 4;
  q[24] = 0;
  q[25] = 0x04;
  q[26] = 0x00;
  struct Ap {
    DWORD mode;
    BYTE bpp;
  } aps[] = {{0, 1}, {1, 1}, {2, 8}, {4, 24}};
  for (size_t k = 0; k < kQvModelClassCount; ++k) {
    for (const Ap &apMode : aps) {
      for (WORD res : {150, 200, 300, 600}) {
        SCANPARAMETER_UNION ap = TestScan(apMode.mode, apMode.bpp, res, 250, 60);
        ap.Ver200.DitherIndex = 1;
        if (apMode.bpp == 1) ap.Ver200.PixelNum &= ~7u;  // the AP boundary of bilevel scans
        const DWORD packed = ap.Ver200.PixelNum * apMode.bpp / 8;
        ap.Ver200.BytesPerLine = (packed + 3) / 4 * 4 + 4;  // padded lines
        std::unique_ptr<CScanner> s(kQvModelClasses[k].pfnCreate());
        Plan(*s, ap, q);
        SCANPARAMETER_UNION io;
        s->GetNewScanParameter(&io);
        const SCANPARAMETER_VER200 &n = io.Ver200;
        const std::string what = std::string(kQvModelClasses[k].pszName) + " mode " +
                                 std::to_string(apMode.mode) + " at " + std::to_string(res);
        if (n.ScanMode >> 24) continue;  // JPEG and infrared transfers are not this chain's input
        const DWORD lines = s->LineCount() - s->PaddedLines();
        const uint64_t ioBytes = uint64_t(n.PixelNum) * n.BitsPerPixel / 8;
        std::vector<BYTE> page(ioBytes * lines);
        for (size_t i = 0; i < page.size(); ++i) page[i] = BYTE(i * 7 + i / ioBytes);
        CImageProcess chain;
        DWORD count;
        CImageProcess_InitializeParameter *list;
        s->GetImageProcessVariable(0, &count, &list);
        ASSERT_TRUE(chain.Initialize(count, list)) << what;
        unsigned char *out = nullptr;
        unsigned long outLength = 0;
        ASSERT_TRUE(chain.Process(page.data(), page.size(), &out, &outLength)) << what;
        EXPECT_EQ(uint64_t(ap.Ver200.BytesPerLine) * ap.Ver200.LineNum, outLength) << what;
      }
    }
  }
}

// A neutral gray gradient scanned at the model's resolution and scaled by the
// chain stays within two levels (on average) of the gradient at the AP's.
TEST(StagePlans, ScaledGradient) {
  std::vector<BYTE> q = TestInquiry();
  for (const char *name : {"COak", "COak_DPI200with300X200", "CYew_DPI300with200X200", "CPoplar"}) {
    SCANPARAMETER_UNION ap = TestScan(2, 8, 150, 600, 300);  // 300 × 150 pixels
    std::unique_ptr<CScanner> s = MakePlanScanner(name);
    Plan(*s, ap, q);
    SCANPARAMETER_UNION io;
    s->GetNewScanParameter(&io);
    const DWORD w = io.Ver200.PixelNum, h = s->LineCount() - s->PaddedLines();
    ASSERT_TRUE(s->Rescale()) << name;
    auto gradient = [](double x) { return 16 + 220 * x; };
    std::vector<BYTE> page(uint64_t(w) * h);
    for (DWORD y = 0; y < h; ++y)
      for (DWORD x = 0; x < w; ++x) page[y * w + x] = BYTE(std::lround(gradient((x + 0.5) / w)));
    CImageProcess chain;
    DWORD count;
    CImageProcess_InitializeParameter *list;
    s->GetImageProcessVariable(0, &count, &list);
    ASSERT_TRUE(chain.Initialize(count, list));
    unsigned char *out = nullptr;
    unsigned long n = 0;
    ASSERT_TRUE(chain.Process(page.data(), page.size(), &out, &n));
    const DWORD aw = ap.Ver200.PixelNum, ah = ap.Ver200.LineNum;
    ASSERT_EQ(uint64_t(aw) * ah, n) << name;
    double sum = 0;
    for (DWORD y = 0; y < ah; ++y)
      for (DWORD x = 0; x < aw; ++x) sum += std::fabs(out[y * aw + x] - gradient((x + 0.5) / aw));
    EXPECT_LT(sum / (double(aw) * ah), 2.0) << name;
  }
}

// A format-only plan (colour with infrared scanned for gray with infrared, lines
// padded by the application) equals a numpy computation of the weighted sum
// or the filter's channel, padded with zeros.
TEST(StagePlans, FormatOnlyPlanMatchesNumpy) {
  const DWORD w = 64, h = 9;  // on every boundary: no cut, no scale
  for (BYTE filter : {BYTE(0), BYTE(2)}) {
    std::unique_ptr<CScanner> s = MakePlanScanner("CIlex");
    SCANPARAMETER_UNION ap = TestScan(0x8000002, 8, 300, w * 300 / 300, h);
    ap.Ver200.ColorFilter = filter;
    ap.Ver200.BytesPerLine = w + 4;
    Plan(*s, ap);
    ASSERT_EQ(std::vector<DWORD>({IP_C24ToG8, IP_ModifyWidth}), Types(s->FrontStageList()));
    std::vector<BYTE> page(size_t(w) * h * 3);
    for (size_t i = 0; i < page.size(); ++i) page[i] = BYTE((i * 131 + i / 7) ^ (i >> 3));
    char path[] = "/tmp/qv-plan-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ssize_t(page.size()), write(fd, page.data(), page.size()));
    close(fd);
    const std::string script =
        "import sys, numpy as np\n"
        "w, h, f, pad = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])\n"
        "px = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(h, w, 3).astype(np.int64)\n"
        "if f == 0:\n"
        "    wr, wg, wb = int(0.212671 * 10000), int(0.71516 * 10000), int(0.072169 * 10000)\n"
        "    g = (px[:, :, 0] * wr + px[:, :, 1] * wg + px[:, :, 2] * wb) // 10000\n"
        "else:\n"
        "    g = px[:, :, f - 1]\n"
        "out = np.zeros((h, w + pad), dtype=np.uint8)\n"
        "out[:, :w] = g & 255\n"
        "sys.stdout.buffer.write(out.tobytes())\n";
    auto r = qvtest::runTool({"/usr/bin/python3", "-c", script, path, std::to_string(w), std::to_string(h),
                              std::to_string(filter), "4"});
    unlink(path);
    ASSERT_EQ(0, r.status) << r.err;
    CImageProcess chain;
    DWORD count;
    CImageProcess_InitializeParameter *list;
    s->GetImageProcessVariable(0, &count, &list);
    ASSERT_TRUE(chain.Initialize(count, list));
    unsigned char *out = nullptr;
    unsigned long n = 0;
    ASSERT_TRUE(chain.Process(page.data(), page.size(), &out, &n));
    EXPECT_EQ(std::string(r.out), std::string(reinterpret_cast<char *>(out), n)) << int(filter);
  }
}
