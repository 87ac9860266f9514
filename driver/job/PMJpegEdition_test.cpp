/*
 * Exercises the edition's start and stop count, version text, debug folder, document operations
 * and crop entries, and also the scanner model class. The start count, debug level, debug path and
 * crop sizes are process-wide, so tests share them: those that count starts expect to begin at
 * zero and stop as often as they start, and those that change the debug mode put level 0 and /tmp/
 * back. The document operation tests call the crop functions directly on small synthetic pages and
 * check the output bytes by position.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "api/PMCropInterface.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "base/QvDbg.h"
#include "job/CPixmend.h"
#include "job/CScanner.h"
#include "job/PMJpegEdition.h"
#include "jpeg/JPGCrop.h"
#include "support/TestFiles.h"

namespace {

TEST(Edition, StartsAndStopsAreCounted) {
  // The count belongs to the process, so this fails if an earlier test left a start unmatched.
  ASSERT_EQ(GetInitializeStatus(), 0);
  EXPECT_EQ(InitializeLib(nullptr), 0);
  unsigned int functions = 0;
  EXPECT_EQ(InitializeLibEx(nullptr, &functions), 0);
  EXPECT_EQ(functions, 0x60000u);
  functions = 0;
  EXPECT_EQ(InitializeLibEx2(nullptr, nullptr, nullptr, nullptr, &functions), 0);
  EXPECT_EQ(functions, 0x60000u);
  // The extended starts pass through InitializeLib once each, so three calls count as three.
  EXPECT_EQ(GetInitializeStatus(), 3);
  EXPECT_TRUE(PMEditionDebugModeSet());
#ifdef QV_TEST_LIBJPEG
  EXPECT_TRUE(PMEditionUsesLibJpeg());  // through the link beside the program
#endif
  // The fourth stop finds the count at zero already and must leave it there instead of going
  // negative.
  for (int left : {2, 1, 0, 0}) {
    EXPECT_EQ(TerminateLib(), 0);
    EXPECT_EQ(GetInitializeStatus(), left);
  }
}

// Two devices start and stop the driver at once: no count is lost (a plain
// read-modify-write loses some; ThreadSanitizer reports the race).
TEST(Edition, StartsAndStopsFromTwoThreadsBalance) {
  ASSERT_EQ(GetInitializeStatus(), 0);
  ASSERT_EQ(InitializeLib(nullptr), 0);  // the driver's own start keeps the library up
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([] {
      // Each thread adds at most one start to the outer one, so the count moves between 1 and 3.
      // It does not reach 0 inside the loop, and the full reset and unload wait for the last stop.
      for (int i = 0; i < 200; ++i) {
        InitializeLib(nullptr);
        TerminateLib();
      }
    });
  for (auto &t : threads) t.join();
  // What remains is the outer start; a lost update would leave another number.
  EXPECT_EQ(GetInitializeStatus(), 1);
  EXPECT_EQ(TerminateLib(), 0);
  EXPECT_EQ(GetInitializeStatus(), 0);
}

// The version has nine characters. Length 4 cuts it, 9 fits exactly with no terminator, and 16
// leaves seven bytes to be zeroed.
TEST(Edition, VersionText) {
  const struct {
    long len;
    const char *text;
    long ret;
  } cases[] = {{4, "1.2.", 4}, {16, "1.2.174.2", 9}, {9, "1.2.174.2", 9}, {1, "1", 1}};
  for (const auto &c : cases) {
    char buf[32];
    // The filler makes untouched bytes visible: buf[len] must still be x after the call, which
    // shows that nothing is written past the given length.
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(GetPixmendVersion(c.len, buf), c.ret) << c.len;
    // The string is built from the returned count because the text has no terminator when it fills
    // the buffer.
    EXPECT_EQ(std::string(buf, size_t(c.ret)), c.text);
    for (long i = c.ret; i < c.len; ++i) EXPECT_EQ(buf[i], 0);  // zero-filled to len
    EXPECT_EQ(buf[c.len], 'x');
  }
  char one;
  // With length 0 the call returns before it touches the buffer, so a single uninitialised char is
  // enough.
  EXPECT_EQ(GetPixmendVersion(0, &one), 0);
  EXPECT_EQ(GetPixmendVersion(8, nullptr), 0);
}

TEST(Edition, DebugModeFolder) {
  char dir[] = "/tmp/qvdrv-edition-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = std::string(dir) + "/debug";
  EXPECT_EQ(SetDebugMode(0, folder.c_str()), 0);
  // The folder is stored with a slash added even though level 0 leaves it uncreated.
  EXPECT_EQ(std::string(DebugPath), folder + "/");
  struct stat st;
  EXPECT_NE(stat(folder.c_str(), &st), 0);  // level 0 creates nothing
  // The same folder with its slash already present must not gain a second one; the nonzero level
  // now creates it.
  EXPECT_EQ(SetDebugMode(1, (folder + "/").c_str()), 0);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(nDebugLevel, 1u);
  EXPECT_EQ(SetDebugMode(0, ""), 0);
  EXPECT_EQ(std::string(DebugPath), "/tmp/");  // never the working directory
  // Only the folder is refused here: the call still succeeds and the level still becomes 1.
  EXPECT_EQ(SetDebugMode(1, "relative/folder"), 0);
  EXPECT_EQ(std::string(DebugPath), "/tmp/");  // nor one below it
  EXPECT_NE(stat("relative", &st), 0);
  // Puts the level back to 0 for the tests that follow, and does so before the folder is removed.
  SetDebugMode(0, "/tmp/");
  // Logging at level 1 may have left this file behind, and rmdir needs an empty folder.
  unlink((folder + "/PMJPGDebugLog.Log").c_str());
  rmdir(folder.c_str());
  rmdir(dir);
}

TEST(Edition, AdapterStartsAndStopsTheLibrary) {
  {
    // The inner scope makes the destructor run before the last count check.
    CPixmend adapter;
    ASSERT_TRUE(adapter.Initialize());
    EXPECT_EQ(GetInitializeStatus(), 1);
    adapter.Terminate();
    EXPECT_EQ(GetInitializeStatus(), 0);
  }  // the destructor's extra stop is absorbed
  EXPECT_EQ(GetInitializeStatus(), 0);
  // Starts nonzero so that the 0 checked below must have been written by the call.
  long status = 5;
  EXPECT_EQ(IdentifyProductSetting(nullptr, nullptr, &status), 0);
  EXPECT_EQ(status, 0);
}

// The library writes files into the driver's save directory; one the driver's
// checks refuse (here writable by others) must not reach it.
TEST(Edition, AdapterHandsOnlyASafeSaveDirectory) {
  char dir[] = "/tmp/qvdrv-savedir-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir, conf = root + "/Debug.conf";
  // The two cases differ only in the directory's mode; handed says whether the library should end
  // up using it.
  struct Case {
    const char *name;
    mode_t mode;
    bool handed;
  } const cases[] = {{"owner only", 0700, true}, {"writable by others", 0777, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string save = root + "/save/";
    ASSERT_EQ(mkdir(save.c_str(), 0700), 0);
    // The mode given to mkdir is reduced by the umask, so 0777 could arrive as 0755. chmod sets
    // the exact bits the case needs.
    ASSERT_EQ(chmod(save.c_str(), c.mode), 0);
    FILE *f = fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "DebugLevel 3\nSavePath %s\n", save.c_str());
    fclose(f);
    ASSERT_EQ(chmod(conf.c_str(), 0600), 0);
    // Gives the library a known path and level 0 first; a refused directory must leave both as
    // they are.
    SetDebugMode(0, "/tmp/");
    // The driver's debug state is taken down before it is set up again from this case's file, so
    // nothing carries over from the previous case.
    TerminateDbg();
    InitializeDbgFrom(conf.c_str(), save.c_str());
    {
      CPixmend adapter;
      ASSERT_TRUE(adapter.Initialize());
      // Path and level are checked separately: a refused directory must neither become the
      // library's folder nor switch its logging on.
      EXPECT_EQ(std::string(DebugPath) == save, c.handed);
      EXPECT_EQ(nDebugLevel != 0, c.handed);
      adapter.Terminate();
    }
    TerminateDbg();
    // The library is pointed away from the directory before the tree is deleted.
    SetDebugMode(0, "/tmp/");
    qvtest::RemoveTree(save);
  }
  unlink(conf.c_str());
  rmdir(dir);
}

// Without detection a fixed output size keeps the horizontal centre and the
// top of the page, padded with the background.
TEST(EditionDocumentOps, FixedSizeCutsAroundTheCentreAndPads) {
  // The output is narrower but taller than the page, so one run covers both the horizontal cut and
  // the padding below.
  const uint32_t inW = 1200, inH = 400, outW = 1000, outH = 500;
  std::vector<uint8_t> page(size_t(inW) * inH);
  for (uint32_t y = 0; y < inH; ++y)
    for (uint32_t x = 0; x < inW; ++x) page[size_t(y) * inW + x] = uint8_t((x * 3 + y) % 251);
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.Pixel = inW;
  ni.InImage.Line = inH;
  ni.InImage.BytesPerLine = inW;
  ni.OutImage.AutoCrop = 0x04;
  ni.OutImage.ImageWidth = outW;
  ni.OutImage.ImageHeight = outH;
  ni.OutImage.Gray.BackgroundColor = 0xEE;
  void *des = nullptr;
  long status = 1;
  // Calls the second half on its own, which relies on it settling the size itself.
  ASSERT_EQ(INT_GetDeskewCropContImage(page.data(), &des, &ni, nullptr, &status, 0), 0);
  EXPECT_EQ(status, 0);
  ASSERT_NE(des, nullptr);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), outW);
  EXPECT_EQ(uint32_t(ni.OutImage.ImageHeight), outH);
  const auto *out = static_cast<const uint8_t *>(des);
  size_t wrong = 0;
  for (uint32_t y = 0; y < outH; ++y)
    for (uint32_t x = 0; x < outW; ++x) {
      const uint8_t want = y < inH ? page[size_t(y) * inW + x + 100] : 0xEE;
      wrong += out[size_t(y) * outW + x] != want;
    }
  EXPECT_EQ(wrong, 0u);
  FreeMemory(des);

  // A fixed size without a size, and no record at all, are refused.
  ni.OutImage.ImageWidth = 0;
  // A null pointer here also shows that the refusal comes before any block is allocated.
  des = nullptr;
  EXPECT_EQ(INT_GetDeskewCropContImage(page.data(), &des, &ni, nullptr, &status, 0), ERR_BADVALUE);
  EXPECT_EQ(status, SS_ILLEGALDATA);
  EXPECT_EQ(des, nullptr);
  EXPECT_EQ(INT_DeskewCrop(page.data(), &des, nullptr, nullptr, &status), ERR_BADVALUE);

  // Colour, narrower than the output: centred, the fourth byte of the pad 0.
  const uint8_t rgb[2 * 3] = {1, 2, 3, 4, 5, 6};
  NIDATA c{};
  c.InImage.ScanMode = NI_MODE_RGBA;
  c.InImage.BitsPerPixel = 32;
  // One 32-bit pixel uses the first four bytes of the array; the last two are not part of the
  // image.
  c.InImage.Pixel = 1;
  c.InImage.Line = 1;
  c.InImage.BytesPerLine = 4;
  c.OutImage.AutoCrop = 0x04;
  c.OutImage.ImageWidth = 3;
  c.OutImage.ImageHeight = 1;
  c.OutImage.Color.BackgroundColorR = 10;
  c.OutImage.Color.BackgroundColorG = 20;
  c.OutImage.Color.BackgroundColorB = 30;
  des = nullptr;
  // This goes through both halves, unlike the direct call above.
  ASSERT_EQ(INT_DeskewCrop(const_cast<uint8_t *>(rgb), &des, &c, nullptr, &status), 0);
  const std::vector<uint8_t> got(static_cast<uint8_t *>(des), static_cast<uint8_t *>(des) + 12);
  // The left pad is (3 - 1) / 2 = 1 pixel, so the page's pixel lands at byte 4 of the 12.
  EXPECT_EQ(got, (std::vector<uint8_t>{10, 20, 30, 0, 1, 2, 3, 4, 10, 20, 30, 0}));
  FreeMemory(des);
}

// A block of the library's own in *pDes (an earlier, smaller page's) is grown
// to the output, never written past.
TEST(EditionDocumentOps, LibraryOutputBlockIsGrownToTheOutput) {
  const uint32_t inW = 64, inH = 32, outW = 96, outH = 48;
  std::vector<uint8_t> page(size_t(inW) * inH, 0x33);
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanMode = NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.Pixel = inW;
  ni.InImage.Line = inH;
  ni.InImage.BytesPerLine = inW;
  ni.OutImage.AutoCrop = 0x04;
  ni.OutImage.ImageWidth = outW;
  ni.OutImage.ImageHeight = outH;
  ni.OutImage.Gray.BackgroundColor = 0xEE;
  // The block has 16 bytes and the output needs 96 x 48 = 4608, so writing into it without growing
  // it would overrun the heap.
  void *des = AllocateMemory(nullptr, 16, 0);
  ASSERT_NE(des, nullptr);
  long status = 1;
  ASSERT_EQ(INT_GetDeskewCropContImage(page.data(), &des, &ni, nullptr, &status, 0), 0);
  ASSERT_NE(des, nullptr);
  EXPECT_TRUE(PMIsLibraryBlock(des));
  // Asks the allocator for the block's real capacity, which may exceed the size requested, hence
  // the comparison with at least.
  EXPECT_GE(malloc_usable_size(des), size_t(outW) * outH);
  const auto *out = static_cast<const uint8_t *>(des);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(out[16], 0x33);
  EXPECT_EQ(out[size_t(outW) * outH - 1], 0xEE);
  FreeMemory(des);
}

// The crop store is the image library's object, which starts with the
// library's sizes; the edition's crop entries give it the driver's.
TEST(Edition, CropsUseTheDriverSizes) {
  // Without this, driver sizes set by an earlier crop in the same process could make the test pass
  // by themselves.
  jpgCropSetDefaultEdition(nullptr);  // as in a fresh process: the library's sizes
  const uint32_t w = 64, h = 32;
  std::vector<uint8_t> page(size_t(w) * h);
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 7 % 251);
  NIDATA ni{};
  ni.Size = sizeof ni;
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.SamplePerPixel = 1;
  ni.InImage.Pixel = w;
  ni.InImage.Line = h;
  ni.InImage.BytesPerLine = w;
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = uint16_t(NI_MODE_GRAY | 0x2000);
  ni.OutImage.Gray.Compression = 2;
  ni.OutImage.Gray.JPEGQuality = 1 * 16 + 10;  // as the driver asks: 4:4:4, quality 10
  long status = 0, lines = 0;
  // The page goes in with this call, which asks for no output. The next call passes no source and
  // collects the JPEG, so the two depend on what the crop store keeps between them.
  ASSERT_EQ(JpegCrop(page.data(), nullptr, &ni, nullptr, &status, 0, nullptr), 0);
  void *jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(JpegCrop(nullptr, &jpeg, &ni, &size, &status, 0, &lines), 0);
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(lines, long(h));
  // Read after the crops, because the crop entry itself is what replaces the sizes set at the top
  // of the test.
  const JpgCropEdition &e = jpgCropEdition();
  EXPECT_EQ(e.nRecordLinesMax, kJpgCropDriver.nRecordLinesMax);
  EXPECT_EQ(e.nJpegStripCut, kJpgCropDriver.nJpegStripCut);
  EXPECT_EQ(e.ulJfifOutExtra, kJpgCropDriver.ulJfifOutExtra);
  FreeMemory(jpeg);
  JpegCrop(nullptr, nullptr, &ni, nullptr, &status, 0, nullptr);
}

TEST(ScannerModel, FeaturesInquiryAndStoredRecords) {
  // The highest valid code, to check the upper edge of the feature range.
  constexpr Device_Features kLastCode = QV_FEATURE_COUNT - 1;
  const Device_Features list[] = {QV_FEATURE_RESET_BACKGROUND_LINES, QV_FEATURE_CALIBRATE_EACH_SHEET, kLastCode,
                                  QV_FEATURE_LIST_END};
  CScanner model(list);
  EXPECT_TRUE(model.GetFeature(QV_FEATURE_RESET_BACKGROUND_LINES));
  EXPECT_TRUE(model.GetFeature(QV_FEATURE_CALIBRATE_EACH_SHEET));
  EXPECT_TRUE(model.GetFeature(kLastCode));
  // The end marker closes the list and must not count as a listed feature; the code equal to the
  // feature count lies just past the range and must be refused too.
  EXPECT_FALSE(model.GetFeature(QV_FEATURE_LIST_END));
  EXPECT_FALSE(model.GetFeature(QV_FEATURE_LISTED_9));
  EXPECT_FALSE(model.GetFeature(QV_FEATURE_COUNT));
  // A model without a list has no features and must cope with the null pointer.
  CScanner bare(nullptr);
  EXPECT_FALSE(bare.GetFeature(QV_FEATURE_RESET_BACKGROUND_LINES));

  std::vector<BYTE> inquiry(2000, 0xAB);
  inquiry[2] = 3;
  // The same data is refused with 3 in byte 2 and accepted with 2 once the length and the second
  // block are supplied.
  EXPECT_FALSE(model.SetInquiryData(inquiry.data(), nullptr));
  inquiry[2] = 2;
  inquiry[3] = 0x07;
  // The length is stored high byte first: 0x07D0 is 7 x 256 + 208 = 2000, the size of the vector.
  inquiry[4] = 0xD0;  // claims 2000 bytes
  const BYTE eat[7] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(model.SetInquiryData(inquiry.data(), eat));
  QV_InquiryData_UNION copy;
  model.GetInquiryData(&copy);
  // The unary plus gives the macro a plain value instead of a reference to the member.
  EXPECT_EQ(+copy.abyData[1156], 0xAB);
  QV_InquiryData_VER2_EAT e;
  model.GetInquiryDataEAT(&e);
  EXPECT_EQ(+e.abyData[6], 7);

  BYTE nvm[262] = {};
  EXPECT_TRUE(model.SetNVMData(nvm, 150, 262));
  EXPECT_EQ(model.GetNVMVersion(), 1);
  // A refused record also clears the version stored by the successful call before it, from 1 back
  // to 0.
  EXPECT_FALSE(model.SetNVMData(nvm, 30, 262));
  EXPECT_EQ(model.GetNVMVersion(), 0);

  HWIMAGEPROCPARAMETER_UNION p = {}, q = {};
  p.Ver200.Rotate = 3;
  model.SetAPHWImageProcParm(&p, 0);
  // Stored with 0 as the last argument and read with 1: the value must come back all the same.
  model.GetAPHWImageProcParm(&q, 1);
  EXPECT_EQ(+q.Ver200.Rotate, 3);

  CScanner *juniper = CJuniper::Create();
  EXPECT_TRUE(juniper->GetFeature(QV_FEATURE_PAGE_MODE_WAIT));
  EXPECT_FALSE(juniper->GetFeature(QV_FEATURE_HIDE_JPEG));
  // Create hands ownership to the caller, who deletes the model through the base class pointer.
  delete juniper;
}

}  // namespace
