// Colour matching through the colour-matching library's stand-in, loaded like the real one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NorvexGlobals.h"
#include "NorvexTone.h"

namespace {

// Each test runs DoColorMatch with g_Cm pointing at functions looked up in a library that SetUp
// opens, then checks the result, the page bytes and the order of library calls. SetUp also makes a
// temporary folder with one usable and one unusable profile, and names the call log through
// NORVEX_QVCMS_LOG; calls() reads that log back. TearDown restores g_Cm before it closes the
// library, so no pointer into unloaded code stays behind.
class ColorMatchStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the first assertion, because TearDown also runs after a fatal failure in SetUp
    // and writes this copy back.
    saved = g_Cm;
    lib = dlopen(NORVEX_QVCMS_STANDIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    g_Cm.QV_Icc_SetProfile = dlsym(lib, "QV_Icc_SetProfile");
    g_Cm.QV_Icc_SetIntent = dlsym(lib, "QV_Icc_SetIntent");
    g_Cm.QV_Icc_Adjust = dlsym(lib, "QV_Icc_Adjust");
    g_Cm.QV_Icc_Convert2 = dlsym(lib, "QV_Icc_Convert2");
    char tmpl[] = "/tmp/qv-qvcms-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    logPath = dir + "/calls.log";
    setenv("NORVEX_QVCMS_LOG", logPath.c_str(), 1);
    // 40 zero bytes with "acsp" at offset 36, where an ICC header carries its signature;
    // notaprofile.icc has only 'x' there.
    std::string head(40, '\0');
    head.replace(36, 4, "acsp");
    std::ofstream(dir + "/model.icc", std::ios::binary) << head << "rest of the profile";
    std::ofstream(dir + "/notaprofile.icc", std::ios::binary) << std::string(64, 'x');
  }
  void TearDown() override {
    unsetenv("NORVEX_QVCMS_LOG");
    g_Cm = saved;
    if (lib) dlclose(lib);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string calls() {
    std::ifstream in(logPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  ColorMatchFns saved;
  void *lib = nullptr;
  std::string dir, logPath;
};

TEST_F(ColorMatchStandIn, PhotoAndMixCallOrderAndPixels) {
  struct Case { int mode; const unsigned char *curve; int intent, space; };
  for (const Case c : {Case{2, g_PhotoCurve, 0, 34}, Case{3, g_MixCurve, 3, 36}}) {
    std::remove(logPath.c_str());
    std::vector<unsigned char> page(3 * 10);  // 3 rows of 3 pixels, stride 10
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<unsigned char>(i * 11);
    auto expect = page;
    // Only the 9 pixel bytes of a row go through the curve. The tenth is padding and must come
    // back unchanged: page[9] stays 99.
    for (int y = 0; y < 3; ++y)
      for (int i = 0; i < 9; ++i) expect[size_t(y * 10 + i)] = c.curve[page[size_t(y * 10 + i)]];
    const Image_Info info{3, 3, 10, 24, 300};
    const std::string profile = dir + "/model.icc";
    ASSERT_EQ(DoColorMatch(profile.c_str(), c.mode, page.data(), &info, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(page, expect);
    const std::string sp = std::to_string(c.space), in = std::to_string(c.intent);
    EXPECT_EQ(calls(), "SetProfile " + profile + " (null) " + in + " 0 " + sp + " -> " + sp + "\nSetIntent " + in +
                           " 0 " + sp + "\nAdjust 0 0 0 256\nConvert2 3\nConvert2 3\nConvert2 3\n");
  }
}

TEST_F(ColorMatchStandIn, RejectedProfileLeavesThePageByteIdentical) {
  std::vector<unsigned char> page(30);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<unsigned char>(i * 7);
  const auto before = page;
  const Image_Info info{3, 3, 10, 24, 300};
  const std::string profile = dir + "/notaprofile.icc";
  EXPECT_EQ(DoColorMatch(profile.c_str(), 2, page.data(), &info, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(page, before);
  // SetProfile's 65535 is ICC_SPACE_UNKNOWN, and the log must end there, with no SetIntent, Adjust
  // or Convert2 after it.
  EXPECT_EQ(calls(), "SetProfile " + profile + " (null) 0 0 34 -> 65535\n");
}

}  // namespace
