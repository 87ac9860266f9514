// The model object: device data, IO derivation, model questions and the
// set-window block.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/CScannerManager.h"
#include "job/CScanner.h"
#include "job/testing/ScannerSupport.h"

namespace {

// Pre-filling with 0xEE makes each byte that the descriptor call leaves unwritten stand out from a
// real zero. The item is null because the static form takes the scan values from p.
std::vector<BYTE> Window(const SCANPARAMETER_UNION &p) {
  QV_WindowDataSet_VER2 block;
  memset(&block, 0xEE, sizeof(block));
  CScanner::GetWindowDescriptor(nullptr, &block, &p);
  return std::vector<BYTE>(block.abyData, block.abyData + 96);
}

// Copies the half-open range from..from+count; the caller keeps from+count within b.size(), since
// the iterators are not checked.
std::vector<BYTE> Slice(const std::vector<BYTE> &b, size_t from, size_t count) {
  return std::vector<BYTE>(b.begin() + from, b.begin() + from + count);
}

}  // namespace

TEST(CScanner, FeatureList) {
  const Device_Features list[] = {QV_FEATURE_RESET_BACKGROUND_LINES, QV_FEATURE_CALIBRATE_EACH_SHEET,
                                  QV_FEATURE_LIST_END};
  CScanner s(list);
  EXPECT_TRUE(s.GetFeature(QV_FEATURE_RESET_BACKGROUND_LINES));
  EXPECT_TRUE(s.GetFeature(QV_FEATURE_CALIBRATE_EACH_SHEET));
  // These are the edges of the bitmap: 0 is the list's terminator and no feature, 9 is a valid
  // code missing from this list, 71 is the last code that fits, and 72 and 1000 lie beyond it. The
  // last two must answer false without reading past the stored bits.
  const Device_Features absent[] = {QV_FEATURE_LIST_END, QV_FEATURE_LISTED_9, QV_FEATURE_COUNT - 1, QV_FEATURE_COUNT,
                                    1000u};
  for (Device_Features f : absent) EXPECT_FALSE(s.GetFeature(f)) << f;
  CScanner none(nullptr);
  EXPECT_FALSE(none.GetFeature(QV_FEATURE_RESET_BACKGROUND_LINES));
}

TEST(CScanner, DeviceData) {
  CScanner s(nullptr);
  std::vector<BYTE> q(2100, 0x5A);
  // Byte 2 is the version that decides acceptance: 2 is stored, while the 3 written further down
  // is refused.
  q[2] = 2;
  // The length field claims 2000 bytes, more than the model keeps, yet the call succeeds: an
  // oversized record is cut to the limit, not refused.
  QvWriteBE16(q.data() + 3, 2000);
  const BYTE eat[7] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(s.SetInquiryData(q.data(), eat));
  QV_InquiryData_UNION stored;
  s.GetInquiryData(&stored);
  EXPECT_EQ(0, memcmp(stored.abyData, q.data(), QV_INQUIRY_SIZE));
  QV_InquiryData_VER2_EAT e;
  s.GetInquiryDataEAT(&e);
  EXPECT_EQ(0, memcmp(e.abyData, eat, 7));
  q[2] = 3;
  // Byte 10 changes together with the version so that a partial store would show. Reading 0x5A
  // back afterwards proves that a refused call leaves the earlier inquiry data untouched.
  q[10] = 0;
  EXPECT_FALSE(s.SetInquiryData(q.data(), eat));
  s.GetInquiryData(&stored);
  EXPECT_EQ(0x5A, stored.abyData[10]);

  std::vector<BYTE> nvm(300);
  // Rising values, which repeat only after 256 bytes, make a record copied from a shifted position
  // fail the comparison.
  for (size_t i = 0; i < nvm.size(); ++i) nvm[i] = BYTE(i + 1);
  EXPECT_TRUE(s.SetNVMData(nvm.data(), 200, 262));
  EXPECT_EQ(2, s.GetNVMVersion());
  EXPECT_EQ(0, memcmp(s.NVMBytes200(), nvm.data(), 261));
  // Whole hundreds select the layout: 200 gives 2, 150 still gives 1, and 30 gives 0.
  EXPECT_TRUE(s.SetNVMData(nvm.data(), 150, 262));
  EXPECT_EQ(1, s.GetNVMVersion());
  EXPECT_EQ(0, memcmp(s.NVMBytes100(), nvm.data(), 132));
  // A refused version also resets the stored one, so GetNVMVersion falls from 1 to 0 and no longer
  // announces the record of the previous call.
  EXPECT_FALSE(s.SetNVMData(nvm.data(), 30, 262));
  EXPECT_EQ(0, s.GetNVMVersion());

  HWIMAGEPROCPARAMETER_UNION p, r;
  memset(&p, 0x33, sizeof(p));
  // The setter and the getter number the sides differently. Side 0 here means both, so the rear
  // copy, index 1 in the getter, must equal what was set; side 1 in the setter would be the front
  // only.
  s.SetAPHWImageProcParm(&p, 0);
  s.GetAPHWImageProcParm(&r, 1);
  EXPECT_EQ(0, memcmp(&p, &r, sizeof(p)));
}

TEST(CScanner, Defaults) {
  CScanner base(nullptr);
  EXPECT_EQ(0x10000u, base.DefaultTransferSize());
  EXPECT_TRUE(base.GetQualityMode());
  EXPECT_EQ(16u, base.GetJPEGSizeBoundary());
  EXPECT_EQ(0u, base.GetFlashRAMCCDType());
  base.SetDeMuxDuplex(12);
  // Both outputs start at 9, so the zeros expected below can only come from the call. The base
  // class answers 0 and 0 even after SetDeMuxDuplex(12), whereas CJuniper reports unit 1 and the
  // stored 12.
  BYTE unit = 9;
  DWORD size = 9;
  base.GetDeMuxDuplexInformation(&unit, &size);
  EXPECT_EQ(0, unit);
  EXPECT_EQ(0u, size);
  CJuniper j;
  EXPECT_EQ(0x40000u, j.DefaultTransferSize());
  EXPECT_EQ(3u, j.GetFlashRAMCCDType());
  EXPECT_EQ(0u, j.GetDuplexMode());
  j.SetDeMuxDuplex(12);
  j.GetDeMuxDuplexInformation(&unit, &size);
  EXPECT_EQ(1, unit);
  EXPECT_EQ(12u, size);
}

TEST(CScanner, R2EndOfPageStyle) {
  const Device_Features always[] = {QV_FEATURE_R2EOP_ALWAYS, QV_FEATURE_LIST_END},
                        byFlag[] = {QV_FEATURE_R2EOP_BY_FLAG, QV_FEATURE_LIST_END};
  // The three models separate the sources of the answer: one feature forces the style, the other
  // makes it follow SetR2EOPFlag, and without either feature the flag is stored but has no effect.
  CScanner a(always), f(byFlag), none(nullptr);
  EXPECT_TRUE(a.IsR2EOPStyle());
  EXPECT_FALSE(f.IsR2EOPStyle());
  f.SetR2EOPFlag(1);
  EXPECT_TRUE(f.IsR2EOPStyle());
  none.SetR2EOPFlag(1);
  EXPECT_FALSE(none.IsR2EOPStyle());
}

TEST(CScanner, BaseDerivationLineBoundary) {
  CScanner s(nullptr);
  std::vector<BYTE> q = TestInquiry();
  // Byte 113 is the line boundary for 8-bit gray. With 8, the 1001 lines round up to 126 * 8 =
  // 1008, which adds 7 padded lines, while Length keeps the application's 3300.
  q[113] = 8;
  ASSERT_TRUE(s.SetInquiryData(q.data(), nullptr));
  SCANPARAMETER_UNION p = TestScan(2, 8, 300);
  p.Ver200.LineNum = 1001;
  s.SetAPScanParameter(&p);
  s.InitializeNewScanParameter();
  SCANPARAMETER_UNION io;
  s.GetNewScanParameter(&io);
  EXPECT_EQ(1008u, io.Ver200.LineNum);
  EXPECT_EQ(7u, s.PaddedLines());
  EXPECT_EQ(3300u, io.Ver200.Length);

  // Unknown length: both fields stay.
  p.Ver200.LineNum = p.Ver200.Length = 0xFFFFFFFF;
  s.SetAPScanParameter(&p);
  s.InitializeNewScanParameter();
  s.GetNewScanParameter(&io);
  EXPECT_EQ(0xFFFFFFFFu, io.Ver200.LineNum);
  EXPECT_EQ(0xFFFFFFFFu, io.Ver200.Length);
  // The working count stays unknown: rounding it would wrap to 0 lines.
  EXPECT_EQ(0xFFFFFFFFu, s.LineCount());
  // An unknown length has nothing to pad, so the 7 lines left from the previous derivation on the
  // same object must be cleared.
  EXPECT_EQ(0u, s.PaddedLines());

  // A boundary byte of 0 counts as 1.
  q[113] = 0;
  ASSERT_TRUE(s.SetInquiryData(q.data(), nullptr));
  p = TestScan(2, 8, 300);
  p.Ver200.LineNum = 1001;
  s.SetAPScanParameter(&p);
  s.InitializeNewScanParameter();
  EXPECT_EQ(1u, s.GetLineBoundary());
  s.GetNewScanParameter(&io);
  EXPECT_EQ(1001u, io.Ver200.LineNum);
}

TEST(CScanner, LineBoundaryByMode) {
  std::vector<BYTE> q = TestInquiry();
  // Bytes 112 to 119 get the values 12 to 19, so an expected boundary tells which byte was read:
  // 17 for 4-bit gray means byte 117.
  for (int i = 112; i <= 119; ++i) q[i] = BYTE(i - 100);
  // The high byte of the mode is the transfer variant and can override the choice by colour kind:
  // plain 24-bit colour reads byte 114, variants 3 and 5 read byte 119, and variant 1 uses no byte
  // and gets 1. Gray with variant 6 reads byte 118 instead of 113.
  struct Case {
    DWORD mode;
    BYTE bpp;
    DWORD boundary;
  } cases[] = {{0, 1, 12}, {3, 1, 12}, {1, 1, 15}, {2, 4, 17}, {2, 8, 13}, {6, 8, 13}, {7, 16, 1},
               {4, 24, 14}, {5, 1, 16}, {0x3000004, 24, 19}, {0x5000004, 24, 19}, {0x6000002, 8, 18},
               {0x1000004, 24, 1}};
  for (const Case &c : cases) {
    CScanner s(nullptr);
    ASSERT_TRUE(s.SetInquiryData(q.data(), nullptr));
    SCANPARAMETER_UNION p = TestScan(c.mode, c.bpp, 300);
    s.SetAPScanParameter(&p);
    s.InitializeNewScanParameter();
    EXPECT_EQ(c.boundary, s.GetLineBoundary()) << std::hex << c.mode;
  }
}

TEST(CScanner, BaseDerivationPixelBoundaryAndBackgroundLines) {
  const Device_Features list[] = {QV_FEATURE_RESET_BACKGROUND_LINES, QV_FEATURE_FIXED_PIXEL_BOUND, QV_FEATURE_LIST_END};
  CScanner s(list);
  std::vector<BYTE> q = TestInquiry();
  // Byte 72 is the pixel boundary for colour. The 666 pixels round up to 42 * 16 = 672, and the
  // line size must follow the new width: 672 * 3 = 2016 bytes.
  q[72] = 16;
  ASSERT_TRUE(s.SetInquiryData(q.data(), nullptr));
  SCANPARAMETER_UNION p = TestScan(4, 24, 200, 1000);  // 666 pixels
  s.SetAPScanParameter(&p);
  s.InitializeNewScanParameter();
  SCANPARAMETER_UNION io;
  s.GetNewScanParameter(&io);
  EXPECT_EQ(672u, io.Ver200.PixelNum);
  EXPECT_EQ(2016u, io.Ver200.BytesPerLine);
  EXPECT_EQ(1, io.Ver200.byBackgroundLines);  // transfer variant 0

  // An incoming count of 0 is replaced by a default that depends on the transfer variant: 1 for
  // variants 0 and 8, 2 for variants 1 and 2, and 0 for variant 4. A count the application gave is
  // kept, as 7 is, but capped at 100, so 101 becomes 100.
  struct Case {
    DWORD mode;
    BYTE in, out;
  } cases[] = {{0x1000004, 0, 2}, {0x2000004, 0, 2}, {0x4000004, 0, 0}, {0x8000004, 0, 1}, {4, 101, 100}, {4, 7, 7}};
  for (const Case &c : cases) {
    p = TestScan(c.mode, 24, 300);
    p.Ver200.byBackgroundLines = c.in;
    s.SetAPScanParameter(&p);
    s.InitializeNewScanParameter();
    s.GetNewScanParameter(&io);
    EXPECT_EQ(c.out, io.Ver200.byBackgroundLines) << std::hex << c.mode;
  }
}

TEST(CScanner, TransferSize) {
  // The expectations cover several rules. JPEG at 1200 dpi asks for 512 KiB even from the 64 KiB
  // base model, but at 600 dpi keeps the model's block. In a continuous batch one inch of lines is
  // used when it is smaller: 850 pixels give 106 whole bytes, times 100 lines is 10600. In colour
  // an inch is 2550 * 3 * 300 = 2295000 bytes, so the 262144 of the model wins. The flatbed value
  // 21845 is a third of 65536, rounded down.
  struct Case {
    const char *name;
    DWORD mode;
    BYTE bpp;
    WORD res;
    WORD method;
    WORD ctrl;
    bool model;  // CJuniper (256 KiB) or the base class (64 KiB)
    DWORD expect;
  } cases[] = {
      {"jpeg 1200", 0x4000004, 24, 1200, 0, 0, false, 0x80000},
      {"jpeg 600", 0x4000004, 24, 600, 0, 0, true, 0x40000},
      {"adf continuous batch", 4, 24, 300, 1, 4, true, 262144},
      {"adf continuous batch, small inch", 0, 1, 100, 1, 4, true, 850u / 8 * 100},
      {"adf continuous page mode", 4, 24, 300, 1, 5, true, 262144},
      {"flatbed gray", 2, 8, 300, 0, 0, false, 21845},
  };
  for (const Case &c : cases) {
    std::unique_ptr<CScanner> s(c.model ? new CJuniper() : new CScanner(nullptr));
    std::vector<BYTE> q = TestInquiry();
    ASSERT_TRUE(s->SetInquiryData(q.data(), nullptr));
    SCANPARAMETER_UNION p = TestScan(c.mode, c.bpp, c.res, 2550);
    p.Ver200.ScanMethod = c.method;
    p.Ver200.CtrlMode = c.ctrl;
    s->SetAPScanParameter(&p);
    s->InitializeNewScanParameter();
    EXPECT_EQ(c.expect, s->GetTransferSize()) << c.name;
  }
}

TEST(CScanner, PixelBoundaries) {
  CScannerManagerScannerItem item;
  // Everything but pScanner stays zero, so the boundaries have to come from the model object's own
  // inquiry data. The cast to void * marks the byte-wise clearing of a class object as intended.
  memset(static_cast<void *>(&item), 0, sizeof(item));
  std::vector<BYTE> q = TestInquiry();
  // Bytes 70 to 75 hold 10 to 15, so the expected value names the byte read. The 16 of the two
  // JPEG cases is not among them; it equals the base class's GetJPEGSizeBoundary.
  for (int i = 70; i <= 75; ++i) q[i] = BYTE(i - 60);
  const Device_Features fixed[] = {QV_FEATURE_FIXED_PIXEL_BOUND, QV_FEATURE_LIST_END};
  CScanner plain(nullptr), withFixed(fixed);
  ASSERT_TRUE(plain.SetInquiryData(q.data(), nullptr));
  ASSERT_TRUE(withFixed.SetInquiryData(q.data(), nullptr));
  struct Case {
    DWORD mode;
    BYTE bpp;
    // fw is the device's boundary, which the application also sees on the plain model. ap is what
    // the fixed-bound feature offers instead: the fewest pixels that fill whole bytes, so 8 at 1
    // bit, 2 at 4 bits and 1 from 8 bits up.
    DWORD fw, ap;
  } cases[] = {{0, 1, 10, 8}, {3, 1, 10, 8}, {1, 1, 13, 8}, {4, 24, 12, 1}, {5, 1, 14, 8},
               {2, 4, 15, 2}, {2, 8, 11, 1}, {7, 8, 11, 1}, {0x6000002, 8, 16, 1}, {0x4000004, 24, 16, 1}};
  for (const Case &c : cases) {
    SCANPARAMETER_UNION p = TestScan(c.mode, c.bpp, 300);
    item.pScanner = &plain;
    EXPECT_EQ(c.fw, CScanner::GetPixelBoundaryFWSide(&item, &p)) << std::hex << c.mode;
    EXPECT_EQ(c.fw, CScanner::GetPixelBoundaryAPSide(&item, &p)) << std::hex << c.mode;
    item.pScanner = &withFixed;
    EXPECT_EQ(c.ap, CScanner::GetPixelBoundaryAPSide(&item, &p)) << std::hex << c.mode;
  }
}

// ---- set-window block

TEST(WindowBlock, ColourPage) {
  SCANPARAMETER_UNION p = TestScan(4, 24, 300);
  // Four different bytes expose the byte order: the block must carry them as 1, 2, 3, 4, most
  // significant first.
  p.Ver200.Left = 0x01020304;
  p.Ver200.Top = 5;
  p.Ver200.BytesPerLine = 1;  // not used
  const std::vector<BYTE> b = Window(p);
  const WORD id = CScannerManager::GetCtrlID();
  EXPECT_EQ(std::vector<BYTE>({BYTE(id >> 8), BYTE(id), 2, 0, 96, 0x01, 0x2C, 1, 2, 3, 4, 0, 0, 0, 5,
                               0, 0, 0x09, 0xF6, 0, 0, 0x0C, 0xE4, 0x01, 0x2C, 0x01, 0x2C}),
            Slice(b, 0, 27));
  // Width 2550 and height 3300 appear a second time here, followed by 0x1DE2 = 7650 bytes per
  // line. That is 2550 * 3, worked out from width and depth, which is why the BytesPerLine of 1
  // set above has no influence.
  EXPECT_EQ(std::vector<BYTE>({0, 0, 0x09, 0xF6, 0, 0, 0x0C, 0xE4, 0, 0, 0x1D, 0xE2, 0, 0, 0, 0x80, 0, 1}),
            Slice(b, 27, 18));
  EXPECT_EQ(std::vector<BYTE>({0x80, 0x80}), Slice(b, 50, 2));
  EXPECT_EQ(0x05, b[63]);  // batch without continuous scanning
  // The tail must be zeroed by the call itself, because Window filled the block with 0xEE
  // beforehand.
  for (size_t i = 71; i < 96; ++i) EXPECT_EQ(0, b[i]) << i;
}

TEST(WindowBlock, Fields) {
  // Each case changes a few fields of a plain colour page and names the first block byte to
  // compare. The lambdas capture nothing, which is what lets them convert to the plain function
  // pointer.
  struct Case {
    const char *name;
    void (*set)(SCANPARAMETER_VER200 &);
    size_t at;
    // Some worked values: contrast and brightness are stored with 128 added, so -128, 0 and 127
    // become 0x00, 0x80 and 0xFF. Duplex pages become sheets rounded up, 11 giving 6, while
    // 0xFFFFFFFF for all pages gives 0. The feed length is stored as the excess over Length, 3400
    // - 3300 = 100, and as 0 when detection is off. The skew code sits in bits 6 to 8 of
    // ExtParam0, so 0x1C0 is code 7.
    std::vector<BYTE> expect;
  } cases[] = {
      {"gray 12 bits", [](SCANPARAMETER_VER200 &p) { p.ScanMode = 2; p.BitsPerPixel = 12; }, 39, {0, 0, 0, 0}},
      {"gray 16 bits", [](SCANPARAMETER_VER200 &p) { p.ScanMode = 2; p.BitsPerPixel = 16; }, 39, {0, 0, 0, 0x20}},
      {"colour 48", [](SCANPARAMETER_VER200 &p) { p.BitsPerPixel = 48; }, 39, {0, 0, 2, 0}},
      {"infrared", [](SCANPARAMETER_VER200 &p) { p.ScanMode = 6; }, 39, {0, 0, 4, 0}},
      {"dynamic lineart", [](SCANPARAMETER_VER200 &p) { p.ScanMode = 3; p.BitsPerPixel = 1; }, 70, {1}},
      {"kind above 7", [](SCANPARAMETER_VER200 &p) { p.ScanMode = 9; }, 39, {0, 0, 0, 0}},
      {"contrast -128", [](SCANPARAMETER_VER200 &p) { p.Contrast = -128; }, 50, {0x00}},
      {"contrast 0", [](SCANPARAMETER_VER200 &p) { p.Contrast = 0; }, 50, {0x80}},
      {"contrast 127", [](SCANPARAMETER_VER200 &p) { p.Contrast = 127; }, 50, {0xFF}},
      {"brightness -1", [](SCANPARAMETER_VER200 &p) { p.Brightness = -1; }, 51, {0x7F}},
      {"duplex 11 pages", [](SCANPARAMETER_VER200 &p) { p.ScanMethod = 4; p.JobPages = 11; }, 57, {0, 6}},
      {"duplex 10 pages", [](SCANPARAMETER_VER200 &p) { p.ScanMethod = 4; p.JobPages = 10; }, 57, {0, 5}},
      {"duplex 0 pages", [](SCANPARAMETER_VER200 &p) { p.ScanMethod = 4; p.JobPages = 0; }, 57, {0, 0}},
      {"duplex all pages", [](SCANPARAMETER_VER200 &p) { p.ScanMethod = 4; p.JobPages = 0xFFFFFFFF; }, 57, {0, 0}},
      {"simplex 11 pages", [](SCANPARAMETER_VER200 &p) { p.JobPages = 11; }, 57, {0, 0x0B}},
      {"jpeg fixed length",
       [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x4000004; p.CtrlMode = 2; p.Compression = 0x84; }, 45,
       {4, 2, 0x84}},
      {"jpeg gray", [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x6000002; p.Compression = 0x104; }, 45, {3, 4, 4}},
      {"ycc 420 fixed", [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x2000004; p.CtrlMode = 2; }, 45, {2, 2, 0}},
      {"jbig", [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0x7000000; p.CtrlMode = 2; }, 45, {6, 0, 0}},
      {"variant 11", [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0xB000004; }, 45, {7, 0, 0}},
      {"variant 12 fixed", [](SCANPARAMETER_VER200 &p) { p.ScanMode = 0xC000004; p.CtrlMode = 2; }, 45, {10, 0, 0}},
      {"no feed length", [](SCANPARAMETER_VER200 &p) { p.DetectFeedLength = 0; p.Length = 1234; }, 60, {0, 0}},
      {"feed length", [](SCANPARAMETER_VER200 &p) { p.DetectFeedLength = 3400; p.Length = 3300; }, 60, {0, 100}},
      {"skew code 1", [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 0x40; }, 62, {0xA0}},
      {"skew code 1, continuous batch", [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 0x40; p.CtrlMode = 4; }, 62,
       {0xA1}},
      {"skew codes 2, 3, 4", [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 0x80; }, 62, {0xE0}},
      {"skew code 3", [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 0xC0; }, 62, {0xC0}},
      {"skew code 7", [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 0x1C0; }, 62, {0x80}},
      {"multi-feed stop", [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 0x10 | 0x8 | 0x10000; }, 62, {0x1E}},
      {"multi-feed 2", [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 0x20; }, 62, {0x08}},
      {"multi-feed 3", [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 0x30; }, 62, {0x00}},
      {"eject and long paper", [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 5 | 0x400 | 0x200; p.CtrlMode = 1; },
       63, {0xBC}},
      {"page mode", [](SCANPARAMETER_VER200 &p) { p.CtrlMode = 1; }, 63, {0x04}},
      {"options", [](SCANPARAMETER_VER200 &p) { p.ExtParam0 = 0x800 | 0x1000 | 0x2000 | 0x8000 | 0x20000; }, 64,
       {0xF8}},
      {"speed filter invert",
       [](SCANPARAMETER_VER200 &p) { p.SpeedMode = 0xFF; p.ColorFilter = 0x13; p.Invert = 2; }, 55, {0xE7}},
      {"thin paper and lcd",
       [](SCANPARAMETER_VER200 &p) { p.ThinPaperMode = 5; p.ShowSelectionsLCD = 0x1234; p.UltrasonicSensitivity = 9; },
       65, {0xA0, 0x12, 0x34, 9}},
  };
  for (const Case &c : cases) {
    // A fresh parameter set for each case keeps one setter's changes out of the next.
    SCANPARAMETER_UNION p = TestScan(4, 24, 300);
    c.set(p.Ver200);
    const std::vector<BYTE> b = Window(p);
    EXPECT_EQ(c.expect, Slice(b, c.at, c.expect.size())) << c.name;
    // Bit 2 of byte 63 must survive all these settings, including the cases that write other bits
    // of the same byte, such as 0xBC.
    EXPECT_TRUE(b[63] & 4) << c.name;
  }
}

TEST(WindowBlock, FromIoParameters) {
  CJuniper j;
  std::vector<BYTE> q = TestInquiry();
  q[113] = 8;
  ASSERT_TRUE(j.SetInquiryData(q.data(), nullptr));
  SCANPARAMETER_UNION p = TestScan(2, 8, 300);
  p.Ver200.LineNum = 1001;
  j.SetAPScanParameter(&p);
  // The derivation has to run before the block is built, since this form of GetWindowDescriptor
  // reads the derived parameters and not the application's.
  j.InitializeNewScanParameter();
  QV_WindowDataSet_VER2 block;
  j.GetWindowDescriptor(nullptr, &block);
  // Bytes 31 to 34 hold the line count, and the low two are enough for 1008. Finding 1008 rather
  // than 1001 shows that the padded count reaches the device.
  EXPECT_EQ(1008u, (DWORD(block.abyData[33]) << 8) | block.abyData[34]);
}
