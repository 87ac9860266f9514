// The model classes: feature lists, defaults, IO derivations and gamma reshaping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "base/QvDbg.h"
#include "job/ScannerModels.h"
#include "job/testing/ScannerSupport.h"

namespace {

// Hands ownership of a fresh object to the test. An unknown name yields null, which only
// ClassTable checks; the other tests dereference the result directly.
std::unique_ptr<CScanner> Make(const char *name) {
  for (size_t i = 0; i < kQvModelClassCount; ++i)
    if (strcmp(kQvModelClasses[i].pszName, name) == 0) return std::unique_ptr<CScanner>(kQvModelClasses[i].pfnCreate());
  return nullptr;
}

// Holds plain copies, so the values remain usable after the scanner derives again or is destroyed.
struct Derived {
  SCANPARAMETER_VER200 io;
  bool rescale;
  DWORD cutLeft, cutRight;
};

// Runs the calls in the order the derivation needs: inquiry data first, since JPEG depends on its
// bits, then the requested parameters, then the derivation itself. EXPECT is used because the
// ASSERT macros only work in functions returning void.
Derived Derive(CScanner &s, const SCANPARAMETER_UNION &ap, const std::vector<BYTE> &q = TestInquiry()) {
  EXPECT_TRUE(s.SetInquiryData(q.data(), nullptr));
  s.SetAPScanParameter(&ap);
  s.InitializeNewScanParameter();
  SCANPARAMETER_UNION io;
  s.GetNewScanParameter(&io);
  return Derived{io.Ver200, s.Rescale(), s.CutLeft(), s.CutRight()};
}

// A private debug settings file that the driver reads for its switches.
class DebugSettings {
public:
  DebugSettings() {
    // mkdtemp fills in the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qv-models-XXXXXX";
    dir = mkdtemp(tmpl);
    conf = dir + "/Debug.conf";
  }
  ~DebugSettings() {
    // The debug layer is shut down before its file goes, and the file is removed before the
    // directory, because rmdir fails on a directory that is not empty.
    TerminateDbg();
    unlink(conf.c_str());
    rmdir(dir.c_str());
  }
  // Replaces the settings and makes the driver read them again. The ASSERT macros return from this
  // method only, not from the calling test.
  void Write(const std::string &text) {
    // O_EXCL refuses an existing file, so the one from an earlier Write has to go first.
    unlink(conf.c_str());
    int fd = open(conf.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ssize_t(text.size()), write(fd, text.data(), text.size()));
    close(fd);
    // Ending the debug layer before starting it again makes the new text count for the next
    // derivation.
    TerminateDbg();
    InitializeDbgFrom(conf.c_str(), (dir + "/").c_str());
  }

private:
  std::string dir, conf;
};

}  // namespace

TEST(ScannerModels, ClassTable) {
  struct Case {
    const char *name;
    std::vector<Device_Features> features;
    DWORD duplex, jpegBoundary, ccd;
  } cases[] = {
      {"CJuniper", {8, 10, 12, 19, 36, 37, 48, 59, 60}, 0, 16, 3},
      {"CSpruce", {8, 9, 10, 12, 19, 36, 37, 48, 59, 60, 61, 62}, 0, 16, 3},
      {"CRowan", {8, 9, 10, 12, 19, 36, 37, 48, 60, 61}, 0, 16, 3},
      {"CJuniper_HalvernColorDrop", {8, 9, 10, 12, 19, 27, 36, 37, 48, 59, 60}, 0, 16, 3},
      {"CMaple_OneStackOfPaperPerJob", {8, 10, 12, 19, 36, 37, 48, 59, 60, 69}, 0, 16, 3},
      {"COak", {8, 9, 10, 12, 15, 19, 25, 28, 29, 60, 61, 64, 65, 67}, 7, 32, 0},
      {"COak_DPI200with300X200", {8, 9, 10, 12, 15, 19, 25, 28, 29, 60, 61, 64, 65, 67}, 7, 32, 0},
      {"CAlder", {8, 9, 10, 12, 15, 19, 25, 28, 29, 60, 61, 64, 67}, 7, 32, 0},
      {"CLarch", {8, 9, 10, 12, 15, 19, 25, 28, 29, 60, 61, 64, 65, 67}, 7, 32, 0},
      {"CLarch_DPI200with300X300", {8, 9, 10, 12, 15, 19, 25, 28, 29, 60, 61, 64, 65, 67}, 7, 32, 0},
      {"COak_DPI300with300X200", {8, 9, 10, 12, 15, 19, 25, 28, 29, 60, 61, 64, 65, 67}, 7, 32, 0},
      {"CIlex", {8, 9, 10, 12, 15, 19, 25, 28, 29, 38, 60, 61, 63, 67}, 7, 32, 0},
      {"CHazel", {8, 9, 10, 12, 15, 19, 25, 28, 29, 30, 59, 60, 61, 64, 65, 67}, 7, 32, 0},
      {"CPine", {8, 9, 10, 12, 15, 19, 25, 28, 29, 38, 60, 61, 63, 67}, 7, 32, 0},
      {"CTeak", {8, 9, 10, 12, 15, 19, 25, 28, 29, 30, 60, 61, 64, 65, 67}, 7, 32, 0},
      {"CWillow", {8, 9, 10, 12, 15, 19, 25, 28, 29, 60, 61, 64, 65, 67}, 7, 32, 0},
      {"CYew", {8, 9, 10, 12, 15, 19, 25, 28, 29, 60, 61, 64, 65, 67}, 7, 32, 0},
      {"CYew_DPI300with200X200", {8, 9, 10, 12, 15, 19, 25, 28, 29, 60, 61, 64, 65, 67}, 7, 32, 0},
      {"CPoplar", {8, 9, 10, 12, 15, 19, 25, 28, 29, 60, 61, 64, 65, 67}, 7, 32, 0},
      {"CBirch", {8, 9, 10, 12, 15, 19, 25, 28, 29, 60, 61, 64, 65, 67}, 7, 32, 0},
      {"CCedar", {8, 9, 10, 12, 19, 36, 37, 48, 59, 60, 61, 67, 68}, 0, 16, 3},
      {"CSumac", {8, 9, 10, 12, 19, 36, 37, 48, 59, 60, 61, 67, 68}, 0, 16, 3},
  };
  // Catches a class added to the driver table without a row here.
  ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), kQvModelClassCount);
  for (const Case &c : cases) {
    std::unique_ptr<CScanner> s = Make(c.name);
    ASSERT_TRUE(s) << c.name;
    // Walks every feature code and not just the expected ones, so a surplus feature fails as
    // clearly as a missing one.
    for (Device_Features f = 0; f < QV_FEATURE_COUNT; ++f) {
      const bool listed = std::find(c.features.begin(), c.features.end(), f) != c.features.end();
      EXPECT_EQ(listed, s->GetFeature(f)) << c.name << " feature " << f;
    }
    EXPECT_EQ(0x40000u, s->DefaultTransferSize()) << c.name;
    EXPECT_EQ(c.duplex, s->GetDuplexMode()) << c.name;
    EXPECT_EQ(c.jpegBoundary, s->GetJPEGSizeBoundary()) << c.name;
    EXPECT_EQ(c.ccd, s->GetFlashRAMCCDType()) << c.name;
    // Sets a recognisable value so that the size read back shows it comes from the stored setting.
    s->SetDeMuxDuplex(40);
    BYTE unit = 0;
    DWORD size = 0;
    s->GetDeMuxDuplexInformation(&unit, &size);
    EXPECT_EQ(1, unit) << c.name;
    EXPECT_EQ(40u, size) << c.name;
  }
}

// Rows cover native, raised and lowered resolutions, and unequal X and Y. CHazel at 200 expects a
// rescale although the figures stay the same, because 200 is not native in map 5. CJuniper has no
// resolution map and keeps 150.
TEST(ScannerModels, ResolutionMaps) {
  struct Case {
    const char *name;
    WORD ap;
    WORD x, y;
    bool rescale;
  } cases[] = {
      {"COak", 150, 200, 200, true},   {"COak", 200, 200, 200, false},  {"COak", 250, 300, 300, true},
      {"COak", 400, 600, 600, true},   {"COak", 600, 600, 600, false},  {"COak_DPI200with300X200", 200, 300, 200, true},
      {"COak_DPI200with300X200", 250, 300, 300, true}, {"COak_DPI200with300X200", 700, 1200, 1200, true},
      {"COak_DPI300with300X200", 300, 300, 200, true}, {"COak_DPI300with300X200", 200, 200, 200, false},
      {"CLarch_DPI200with300X300", 200, 300, 300, true}, {"CHazel", 200, 200, 200, true},
      {"CHazel", 300, 300, 300, false}, {"CYew_DPI300with200X200", 300, 200, 200, true},
      {"CYew_DPI300with200X200", 400, 600, 600, true}, {"CPoplar", 1200, 1200, 1200, false},
      {"CIlex", 200, 300, 300, true},  {"CCedar", 400, 600, 600, true}, {"CJuniper", 150, 150, 150, false},
  };
  for (const Case &c : cases) {
    std::unique_ptr<CScanner> s = Make(c.name);
    Derived d = Derive(*s, TestScan(2, 8, c.ap, 850));
    EXPECT_EQ(c.x, d.io.XRes) << c.name << " " << c.ap;
    EXPECT_EQ(c.y, d.io.YRes) << c.name << " " << c.ap;
    EXPECT_EQ(c.rescale, d.rescale) << c.name << " " << c.ap;
  }
}

TEST(ScannerModels, HazelRecomputesWidthAtItsOwnResolution) {
  std::unique_ptr<CScanner> s = Make("CHazel");
  std::vector<BYTE> q = TestInquiry();
  q[71] = 8;
  SCANPARAMETER_UNION ap = TestScan(2, 8, 200, 1000);
  // The true width at 200 dpi is 200 * 1000 / 300 = 666, so an expected 672 can only come from
  // Width and not from this 600.
  ap.Ver200.PixelNum = 600;  // not the page width: the derivation recomputes it
  Derived d = Derive(*s, ap, q);
  EXPECT_EQ(672u, d.io.PixelNum);  // 8 × ceil(666 / 8)
  EXPECT_EQ(672u, d.io.BytesPerLine);
  EXPECT_EQ(2200u, d.io.LineNum);
}

TEST(ScannerModels, JpegTransfer) {
  std::vector<BYTE> q = TestInquiry();
  q[52] = 0x10;  // JPEG colour
  q[51] = 0x01;  // JPEG gray
  struct Case {
    const char *name;
    DWORD mode;
    BYTE bpp;
    DWORD ioMode;
  } cases[] = {{"COak", 4, 24, 0x4000004},   {"COak", 2, 8, 0x6000002},  {"CLarch", 4, 24, 0x5000004},
               {"CLarch_DPI200with300X300", 4, 24, 0x5000004}, {"CAlder", 4, 24, 4}, {"CAlder", 2, 8, 2},
               {"CCedar", 4, 24, 4},          {"CJuniper", 4, 24, 4},     {"COak", 0, 1, 0}};
  // 300 dpi is native for the models with a map here, so a changed mode stems from JPEG alone.
  // CAlder lacks QV_FEATURE_HIDE_JPEG, CCedar forbids JPEG in its derivation, and mode 0 has no
  // JPEG counterpart.
  for (const Case &c : cases) {
    std::unique_ptr<CScanner> s = Make(c.name);
    Derived d = Derive(*s, TestScan(c.mode, c.bpp, 300), q);
    EXPECT_EQ(c.ioMode, d.io.ScanMode) << c.name << " " << c.mode;
    // Compression is set only together with a JPEG mode, so the unchanged rows skip this check.
    if (c.ioMode != c.mode) {
      EXPECT_EQ(0x84, d.io.Compression) << c.name;
    }
  }
  // Without the device's capability bits nothing changes.
  std::unique_ptr<CScanner> s = Make("COak");
  EXPECT_EQ(4u, Derive(*s, TestScan(4, 24, 300)).io.ScanMode);
}

TEST(ScannerModels, RawTransferSwitch) {
  std::vector<BYTE> q = TestInquiry();
  q[52] = 0x10;
  DebugSettings settings;
  // One scanner serves all three settings, which shows that the switch is looked up at each
  // derivation and not remembered from construction.
  std::unique_ptr<CScanner> s = Make("COak");
  settings.Write("LLDScanRealRaw 1\n");
  EXPECT_EQ(4u, Derive(*s, TestScan(4, 24, 300), q).io.ScanMode);
  settings.Write("LLDScanRealRaw 0\n");
  EXPECT_EQ(0x4000004u, Derive(*s, TestScan(4, 24, 300), q).io.ScanMode);
  // A switch name without a value counts as off, and the 1 of the line before it must not carry
  // over.
  settings.Write("Other 1\nLLDScanRealRaw\n");
  EXPECT_EQ(0x4000004u, Derive(*s, TestScan(4, 24, 300), q).io.ScanMode);
}

// COak keeps mode 6 because it has no infrared/ultraviolet derivation. CHazel keeps mode 5 because
// its feature covers mode 1 only, while CIlex has the feature for mode 5.
TEST(ScannerModels, ModeSubstitutions) {
  struct Case {
    const char *name;
    DWORD mode;
    BYTE bpp;
    DWORD ioMode;
    BYTE ioBpp;
  } cases[] = {
      {"CIlex", 0x8000002, 8, 0x8000004, 24}, {"CPine", 6, 8, 0x8000004, 24},  {"CIlex", 0x8000007, 8, 0xA000004, 24},
      {"CIlex", 0x9000006, 8, 0xA000004, 24}, {"CIlex", 0xA000002, 8, 0xA000004, 24}, {"COak", 6, 8, 6, 8},
      {"CIlex", 5, 1, 2, 8},                  {"CHazel", 1, 1, 2, 8},            {"CTeak", 1, 1, 2, 8},
      {"COak", 1, 1, 1, 1},                   {"CHazel", 5, 1, 5, 1},
  };
  for (const Case &c : cases) {
    std::unique_ptr<CScanner> s = Make(c.name);
    SCANPARAMETER_UNION ap = TestScan(c.mode, c.bpp, 300);
    // A nonzero start value makes the clearing of DitherIndex visible.
    ap.Ver200.DitherIndex = 3;
    Derived d = Derive(*s, ap);
    EXPECT_EQ(c.ioMode, d.io.ScanMode) << c.name << " " << std::hex << c.mode;
    EXPECT_EQ(c.ioBpp, d.io.BitsPerPixel) << c.name << " " << std::hex << c.mode;
    // Looks only at rows that reached mode 2 by substitution; elsewhere the derivation leaves
    // DitherIndex alone.
    if (c.ioMode == 2 && c.mode != 2) {
      EXPECT_EQ(0, d.io.DitherIndex) << c.name;
    }
  }
}

TEST(ScannerModels, WidthRules) {
  std::vector<BYTE> q = TestInquiry();
  q[71] = 8;
  q[72] = 8;
  // 250 dpi on a model of 300 and 600: 1001 pixels at 300 dpi.
  SCANPARAMETER_UNION ap = TestScan(2, 8, 250, 1001);
  // 300 * 1001 / 300 is 1001 pixels. Rounding down to a multiple of 8 gives 1000, rounding up
  // gives 1008. Neither model records a cut, since the page is rescaled anyway.
  for (auto [name, pixels] : {std::pair<const char *, DWORD>{"CCedar", 1000}, {"CSumac", 1008}}) {
    std::unique_ptr<CScanner> s = Make(name);
    Derived d = Derive(*s, ap, q);
    EXPECT_EQ(300, d.io.XRes) << name;
    EXPECT_EQ(pixels, d.io.PixelNum) << name;
    EXPECT_TRUE(d.rescale) << name;
    EXPECT_EQ(0u, d.cutLeft + d.cutRight) << name;
  }
  // A native resolution whose width is not on the boundary: the extra pixels
  // are cut again on the right (COak) or on the side of the feed (CBirch).
  ap = TestScan(2, 8, 300, 1001);
  {
    // 1001 is off the boundary, so the width is recomputed without any substitution: 1008 - 1001
    // leaves 7 pixels to cut.
    std::unique_ptr<CScanner> s = Make("COak");
    Derived d = Derive(*s, ap, q);
    EXPECT_EQ(1008u, d.io.PixelNum);
    EXPECT_FALSE(d.rescale);
    EXPECT_EQ(7u, d.cutRight);
  }
  // ScanMethod 0 stands for the flatbed and puts the 7 surplus pixels on the right; a nonzero one
  // puts them on the left.
  for (WORD method : {WORD(0), WORD(1)}) {
    std::unique_ptr<CScanner> s = Make("CBirch");
    ap.Ver200.ScanMethod = method;
    Derived d = Derive(*s, ap, q);
    EXPECT_EQ(1008u, d.io.PixelNum);
    EXPECT_EQ(method ? 7u : 0u, d.cutLeft);
    EXPECT_EQ(method ? 0u : 7u, d.cutRight);
  }
  // CBirch with a substituted resolution still cuts the rounding.
  {
    std::unique_ptr<CScanner> s = Make("CBirch");
    ap = TestScan(2, 8, 200, 1001);  // map 2: X 300, Y 200
    ap.Ver200.ScanMethod = 1;
    // 200 dpi maps to X 300, so the exact width is 1001 and the surplus of 7 is taken from that
    // figure and not from the pixel count at 200 dpi.
    Derived d = Derive(*s, ap, q);
    EXPECT_TRUE(d.rescale);
    EXPECT_EQ(1008u, d.io.PixelNum);
    EXPECT_EQ(7u, d.cutLeft);
  }
  // An AP width already narrower than the boundary rounding would give is rescaled.
  {
    std::unique_ptr<CScanner> s = Make("COak");
    ap = TestScan(2, 8, 300, 1001);
    // 1020 is 4 past a multiple of 8, which triggers the recomputation. The 1008 derived from
    // Width is below 1020, so the page is marked for rescaling and nothing is cut.
    ap.Ver200.PixelNum = 1020;
    Derived d = Derive(*s, ap, q);
    EXPECT_EQ(1008u, d.io.PixelNum);
    EXPECT_TRUE(d.rescale);
  }
}

// 150 dpi becomes 200 on COak, so the block that recomputes the line count is entered. Without its
// guard, 0xFFFFFFFF would be scaled to 2863311530.
TEST(ScannerModels, UnknownLengthStaysUnknown) {
  std::unique_ptr<CScanner> s = Make("COak");
  std::vector<BYTE> q = TestInquiry();
  q[113] = 8;
  SCANPARAMETER_UNION ap = TestScan(2, 8, 150);
  ap.Ver200.LineNum = ap.Ver200.Length = 0xFFFFFFFF;
  Derived d = Derive(*s, ap, q);
  EXPECT_EQ(0xFFFFFFFFu, s->LineCount());
  EXPECT_EQ(0xFFFFFFFFu, d.io.LineNum);
  EXPECT_EQ(0xFFFFFFFFu, d.io.Length);
}

TEST(ScannerModels, SumacInquiryClearsJpegBits) {
  // Uses the concrete class, because the one-argument SetInquiryData is declared in CSumac.
  CSumac s;
  std::vector<BYTE> q = TestInquiry();
  q[51] = 0xFF;
  q[52] = 0xFF;
  ASSERT_TRUE(s.SetInquiryData(q.data()));
  EXPECT_EQ(0xFE, q[51]);
  EXPECT_EQ(0xEF, q[52]);
  // The stored inquiry must agree with the edited buffer, so the bits have to be cleared before
  // the base class takes the data.
  EXPECT_EQ(0xFE, s.InquiryBytes()[kInqJpegGray.byte]);
  EXPECT_EQ(0xEF, s.InquiryBytes()[kInqJpegColour.byte]);
}

// ---- gamma reshaping

TEST(ScannerModels, SpecialGamma) {
  BYTE src[256], dst[256];
  // A falling ramp separates the looked-up value src[t[j]] from the index t[j], which an identity
  // table would not.
  for (int i = 0; i < 256; ++i) src[i] = BYTE(255 - i);
  MakeSpecialGamma(src, dst, 1, 0, 0, 220, 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(src[i < 220 ? i * 255 / 220 : 255], dst[i]) << i;
  // Shadow and highlight meeting: a step table, no division by zero.
  MakeSpecialGamma(src, dst, 1, 0, 0, 127, 128);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(src[i < 128 ? 0 : 255], dst[i]) << i;
  // High 0 makes h 255, so even level 0 counts as highlight and the whole table is white.
  MakeSpecialGamma(src, dst, 1, 0, 0, 0, 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(src[255], dst[i]) << i;
  // Brightness clamps.
  MakeSpecialGamma(src, dst, 1, 30, 0, 255, 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(src[std::min(255, i + 30)], dst[i]) << i;
}

TEST(ScannerModels, ColourDropGamma) {
  CJuniper_HalvernColorDrop s;
  std::vector<BYTE> table(512);
  // Even bytes hold the level and odd bytes a scrambled copy, so mixing up the two halves of an
  // entry would show.
  for (int i = 0; i < 512; ++i) table[i] = BYTE(i / 2 ^ (i & 1 ? 0x55 : 0));
  const std::vector<BYTE> original = table;
  SCANPARAMETER_UNION io = TestScan(2, 8, 300);
  io.Ver200.ColorFilter = 2;
  s.AdjustSendingGammaTable(table.data(), 0, 512, &io);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(original[2 * (i < 220 ? i * 255 / 220 : 255)], table[2 * i]) << i;
    EXPECT_EQ(original[2 * i + 1], table[2 * i + 1]) << i;
  }
  // Filter 1, a colour scan or another table size change nothing.
  for (auto [filter, mode, size] : {std::tuple<BYTE, DWORD, DWORD>{1, 2, 256}, {2, 4, 256}, {2, 2, 300}, {0, 2, 256}}) {
    // Starts each case from the untouched table, so that one failing case does not spoil the next.
    table = original;
    io.Ver200.ColorFilter = filter;
    io.Ver200.ScanMode = mode;
    s.AdjustSendingGammaTable(table.data(), 0, size, &io);
    EXPECT_EQ(original, table) << int(filter) << " " << mode << " " << size;
  }
  // Bilevel, drop blue: highlight 168 and brightness +30.
  std::vector<BYTE> t256(256);
  for (int i = 0; i < 256; ++i) t256[i] = BYTE(i);
  io.Ver200.ScanMode = 0;
  io.Ver200.ColorFilter = 3;
  s.AdjustSendingGammaTable(t256.data(), 0, 256, &io);
  // An identity input makes the output equal the computed level: entry 0 becomes 30, entry 84
  // becomes 127 + 30 = 157, and entries from 168 up are 255.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(std::min(255, (i < 168 ? i * 255 / 168 : 255) + 30), t256[i]) << i;
}

TEST(ScannerModels, TeakGamma) {
  CTeak s;
  std::vector<BYTE> table(512);
  // The constant in the even bytes shows whether the first byte of an entry is ever written; the
  // odd bytes carry the identity ramp.
  for (int i = 0; i < 512; ++i) table[i] = BYTE(i & 1 ? i / 2 : 0xAA);
  const std::vector<BYTE> original = table;
  SCANPARAMETER_UNION io = TestScan(0, 1, 300);
  // In mode 0 no filter may change anything, so the table needs no reset between rounds.
  for (BYTE filter : {1, 2, 3}) {
    io.Ver200.ColorFilter = filter;
    s.AdjustSendingGammaTable(table.data(), 0, 512, &io);
    EXPECT_EQ(original, table);
  }
  io.Ver200.ScanMode = 2;
  io.Ver200.ColorFilter = 2;  // highlight 71, brightness +21
  s.AdjustSendingGammaTable(table.data(), 0, 512, &io);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(0xAA, table[2 * i]);
    // Entry 35 becomes 125 + 21 = 146, and entries from 71 up stay at 255 because the added
    // brightness is clamped.
    EXPECT_EQ(std::min(255, (i < 71 ? i * 255 / 71 : 255) + 21), table[2 * i + 1]) << i;
  }
}
