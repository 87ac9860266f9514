// Second mode on whole generator pages: truth, restored records, strips, threads.
#include <gtest/gtest.h>

#include <thread>

#include "threshold/DTVistrel2.h"
#include "threshold_test_support.h"

namespace {

// Runs the second mode, chosen by Mode 10, through the entry that takes hooks. The output starts
// as 0xA5, a mix of black and white bits, so bytes left unwritten do not pass for white paper.
dttest::Result Run2(const qvpnm::Image &page, uint16_t dpi, const dt::Vistrel2Hooks &hooks = dt::Vistrel2Hooks()) {
  dttest::Result r;
  r.ni = dttest::Record(uint32_t(page.width), uint32_t(page.height), page.channels, dpi);
  r.ni.OutImage.BW.Mode = 10;
  r.bits.assign(size_t(r.ni.OutImage.BW.BytesPerLine) * page.height, 0xA5);
  r.msg = dt::DoVistrel2Hooked(r.bits.data(), page.data.data(), &r.ni, &r.status, 0, hooks);
  return r;
}

qvpnm::Image Text(const char *paper, int channels, int dpi, int w, int h, bool mask = false, const char *ink = "80",
                  const char *blur = "0") {
  std::map<std::string, std::string> args = {{"width", std::to_string(w)},     {"height", std::to_string(h)},
                                             {"channels", std::to_string(channels)}, {"dpi", std::to_string(dpi)},
                                             {"paper", paper},                        {"ink", ink},
                                             {"seed", "7"},          {"blur", blur}};
  // The mask is made from the same arguments and seed as the page, so its letters lie exactly
  // where the page has them.
  if (mask) args["output"] = "mask";
  return dttest::Generate("text", args);
}

struct PageCase {
  const char *paper;
  int channels, dpi, width, height;
};

TEST(DoVistrel2, TextPagesAgainstTheirTruth) {
  const PageCase cases[] = {
      {"white", 1, 150, 600, 700},    {"white", 1, 200, 696, 900},     {"gradient", 1, 300, 800, 900},
      {"colour", 3, 300, 800, 900},   {"white", 3, 400, 896, 1000},    {"gradient", 1, 600, 1000, 1000},
      {"white", 1, 800, 1200, 1200},
  };
  for (const PageCase &c : cases) {
    SCOPED_TRACE(std::string(c.paper) + " " + std::to_string(c.channels) + "ch " + std::to_string(c.dpi) + " dpi");
    const qvpnm::Image page = Text(c.paper, c.channels, c.dpi, c.width, c.height);
    const qvpnm::Image mask = Text(c.paper, c.channels, c.dpi, c.width, c.height, true);
    // Run2 takes its sizes from the page, so an empty one from the generator has to stop the test
    // here.
    ASSERT_GT(page.width, 0);
    const dttest::Result r = Run2(page, uint16_t(c.dpi));
    ASSERT_EQ(r.msg, 0);
    const dttest::Score s = dttest::Judge(r.bits, r.ni.OutImage.BW.BytesPerLine, mask);
    EXPECT_GE(s.f, 0.90);
    // The score has some room, as letter edges may differ a little from the mask, but the farBlack
    // count has to be zero on each kind of paper.
    EXPECT_EQ(s.farBlack, 0);
  }
}

}  // namespace
