// Magnification correction on block data the chart measurement would not
// produce: sizes far beyond the page.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/TestFiles.h"
#include "geometry/Geometry.h"
#include "geometry/IMMagnification.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"

namespace {

void writeText(const std::string &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

// Four blocks of 300 x 300 lines, copied unchanged, and a standard block size of
// a billion lines: only the lines inside the page may be worked on.
TEST(MagnificationData, BlockSizesBeyondThePageStayWithinThePage) {
  qvtest::TempDir dir("magnify_huge");
  ASSERT_FALSE(dir.path().empty());
  writeText(dir.file("KelmorIMPD.ini"),
            "[IMP300]\nXpositionCnt300=2\nYpositionCnt300=2\nStdBlockChartWidth300=1000000000\n"
            "StdBlockChartHeight300=1000000000\nVariationDataCnt300=4\n");
  const char *tables[6][4] = {{"0", "300", "0", "300"}, {"0", "0", "300", "300"}, {"300", "300", "300", "300"},
                              {"300", "300", "300", "300"}, {"0", "0", "0", "0"}, {"0", "0", "0", "0"}};
  const char *names[6] = {"BIX", "BIY", "BWX", "BHY", "HVD", "VVD"};
  std::string block;
  for (int k = 0; k < 6; ++k) {
    block += std::string("[") + names[k] + "300G]\n";
    for (int i = 0; i < 4; ++i) block += std::to_string(i) + "=" + tables[k][i] + "\n";
  }
  writeText(dir.file("KelmorIMPD300.ini"), block);
  SetPixmendINIPath(dir.path().c_str());
  const long w = 600, h = 600;
  std::vector<uint8_t> page(static_cast<size_t>(w * h)), out(page.size(), 7);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(1 + i % 251);
  uint32_t ow = 0, oh = 0;
  const IMRequest request{page.data(), w, h, 2, 300, 1, 0, 0};
  const long rc = IM_ImageMagnification(&request, out.data(), &ow, &oh);
  SetPixmendINIPath("");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(ow, static_cast<uint32_t>(w));
  EXPECT_EQ(oh, static_cast<uint32_t>(h));
  EXPECT_TRUE(out == page);
}

// The scan mode says how many planes are read and written: an 8-bit page
// called RGB would be read and written three times over.
TEST(MagnificationData, ScanModeMustAgreeWithTheBitsPerPixel) {
  const long w = 64, h = 48;
  const struct {
    uint8_t bits, mode;
  } rows[] = {{8, NI_MODE_RGB}, {24, NI_MODE_GRAY}};
  for (const auto &r : rows) {
    std::vector<uint8_t> page(static_cast<size_t>(w * h * (r.bits / 8)), 100);
    NIDATA ni;
    std::memset(&ni, 0, sizeof ni);
    ni.InImage.Pixel = w;
    ni.InImage.Line = h;
    ni.InImage.BitsPerPixel = r.bits;
    ni.InImage.ScanMode = r.mode;
    ni.InImage.BytesPerLine = static_cast<uint32_t>(w * (r.bits / 8));
    MAGNIFICATIONPARAM param;
    std::memset(&param, 0, sizeof param);
    param.AlgorithmID = 3;  // passes the page through
    param.Resolution = 300;
    void *des = nullptr;
    long status = 0;
    EXPECT_EQ(ImageMagnification(page.data(), &des, &ni, &param, nullptr, &status), ERR_NOTSUPPORT) << int(r.bits);
    EXPECT_EQ(status, SS_BITSUNSUPPORTED);  // the export's page check answers before the module
    EXPECT_EQ(des, nullptr);
  }
}

// The lowest free descriptor: it moves up when one is left open.
int lowestFree() {
  const int fd = dup(2);
  if (fd >= 0) close(fd);
  return fd;
}

// A block file that cannot be written whole (file size limit) reports the
// failure, leaves no temporary file and no open descriptor behind.
TEST(MagnificationData, AFailedWriteKeepsNoDescriptor) {
  qvtest::TempDir dir("magnify_write");
  ASSERT_FALSE(dir.path().empty());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{64, 64};
    setrlimit(RLIMIT_FSIZE, &lim);
    im::BlockData data;
    data.varCnt = 100;
    for (auto &t : data.t) t.assign(100, 12345);
    const int before = lowestFree();
    const long rc = im::WriteBlockData((dir.path() + "/").c_str(), 300, data);
    _exit(rc == ERR_FILEACCESS && lowestFree() == before ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  DIR *d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  int entries = 0;
  while (dirent *e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(entries, 0);
}

}  // namespace
