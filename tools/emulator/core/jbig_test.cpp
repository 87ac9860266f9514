// JBIG windows: the served page is the coded page without its header, and
// JBIG-KIT decodes the stream kept beside the log to the raw page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "page.h"
#include "test_host.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"

namespace qvemu {
namespace {

Scenario jbigScenario(const std::string& text) {
  Scenario s;
  std::string err;
  EXPECT_TRUE(parse_scenario(text, &s, &err)) << err;
  return s;
}

// The page under a window, read whole; the page-end sense in *sense.
Bytes read_page(Device& d, const WindowSetup& w, Bytes* sense) {
  EXPECT_EQ(exchange_out(d, window_cdb(96), window_block(w)).status[2], 0);
  EXPECT_EQ(exchange_out(d, cdb(kOpReserveUnit), Bytes()).status[2], 0);
  Exchange e = exchange_in(d, read_cdb(0, 1 << 20), 1 << 20);
  EXPECT_EQ(e.status[2], 2);
  *sense = request_sense(d);
  e.data.resize(be32(&(*sense)[9]));
  return e.data;
}

TEST(JbigWindow, ServedPageDecodesToTheRawPage) {
  if (!qvtest::haveTool("jbgtopbm")) GTEST_SKIP() << "jbigkit-bin missing";
  struct Case {
    uint32_t composition;
    uint8_t compression;
    uint32_t mode;
  } cases[] = {{0x1, 5, 0x7000000u}, {0x2, 6, 0x7000001u}, {0x4, 5, 0x7000005u}};
  for (const Case& c : cases) {
    qvtest::TempDir dir;
    const std::string log = dir.file("LOG");
    // 304 pixels: a width not a multiple of the coder's 16-pixel blocks; 300 lines: three stripes.
    const std::string text = "inquiry 52 0xF1\nsheet front=pattern:5\n";
    WindowSetup w;
    w.pixels = 304;
    w.lines = 300;
    w.composition = c.composition;
    w.bits = 1;
    Bytes sense;
    Device raw_dev(jbigScenario(text));
    const Bytes raw = read_page(raw_dev, w, &sense);
    ASSERT_EQ(raw.size(), 38u * 300);
    ASSERT_GT(std::count(raw.begin(), raw.end(), uint8_t(0)), 0);  // white and black both present
    ASSERT_LT(std::count(raw.begin(), raw.end(), uint8_t(0)), long(raw.size()));
    w.compression = c.compression;
    Device dev(jbigScenario("log " + log + "\n" + text));
    const Bytes served = read_page(dev, w, &sense);
    EXPECT_EQ(be32(&sense[27]), served.size());
    EXPECT_EQ(be32(&sense[37]), c.mode);
    EXPECT_EQ(be32(&sense[23]), 300u);
    // The host writes the header: the stream kept beside the log is the header and the served bytes.
    const std::string kept = qvtest::ReadFile(log + ".sheet1-front.jbg");
    ASSERT_EQ(kept.size(), served.size() + 20) << c.composition;
    EXPECT_EQ(kept.substr(20), std::string(served.begin(), served.end()));
    const unsigned char bih[20] = {0, 0, 1, 0, 0, 0, 0x01, 0x30, 0, 0, 0x01, 0x2C, 0, 0, 0, 128, 16, 0, 0, 0x40};
    EXPECT_EQ(kept.substr(0, 20), std::string(reinterpret_cast<const char*>(bih), 20));
    qvtest::ToolResult r = qvtest::runTool({"jbgtopbm", log + ".sheet1-front.jbg"});
    ASSERT_EQ(r.status, 0) << r.err;
    // jbgtopbm pads the numbers of its header.
    unsigned width = 0, height = 0;
    int body = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "P4 %u %u%n", &width, &height, &body), 2);
    EXPECT_EQ(width, 304u);
    EXPECT_EQ(height, 300u);
    EXPECT_TRUE(r.out.substr(size_t(body) + 1) == std::string(raw.begin(), raw.end())) << c.composition;
  }
}

// A JBIG window is taken only for 1-bit kinds the inquiry advertises.
TEST(JbigWindow, RefusedWithoutTheInquiryBitOrForDeepPages) {
  struct Case {
    const char* inquiry52;
    uint32_t composition;
    int bits;
    uint8_t status;
  } cases[] = {{"0x11", 0x1, 1, 2}, {"0x31", 0x1, 1, 0}, {"0x31", 0x2, 1, 2},
               {"0x31", 0x4, 1, 2}, {"0xF1", 0x10, 8, 2}, {"0xF1", 0x4, 1, 0}};
  for (const Case& c : cases) {
    Device d(jbigScenario(std::string("inquiry 52 ") + c.inquiry52 + "\n"));
    WindowSetup w;
    w.composition = c.composition;
    w.bits = c.bits;
    w.compression = 5;
    EXPECT_EQ(exchange_out(d, window_cdb(96), window_block(w)).status[2], c.status)
        << c.inquiry52 << " " << c.composition;
  }
}

}  // namespace
}  // namespace qvemu
