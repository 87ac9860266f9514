// The device's own image processing: the blocks it keeps and the pages it serves
// after crop and deskew, margins and quarter turns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "page.h"
#include "test_host.h"

namespace qvemu {
namespace {

Scenario processScenario(const std::string& text) {
  Scenario s;
  std::string err;
  EXPECT_TRUE(parse_scenario(text, &s, &err)) << err;
  return s;
}

// A 68-byte block as the host lays it out; side in the host's order.
Bytes process_block(uint16_t side, bool crop, uint16_t margin, uint8_t rotate) {
  Bytes b(68, 0);
  b[2] = 100;
  b[3] = 68;
  std::memcpy(&b[4], &side, 2);
  b[16] = crop ? 3 : 0;
  for (int i = 0; i < 4; ++i) put16(&b[size_t(17 + 2 * i)], margin);
  b[25] = rotate;
  return b;
}

struct Served {
  uint32_t width = 0, height = 0, bpl = 0, valid = 0;
  Bytes data;
  uint8_t at(uint32_t x, uint32_t y) const { return data[size_t(y) * bpl + x]; }
};

// One gray page of 150 dpi, 8.5 x 11 inches, read whole from a fresh reservation.
Served serve(Device& d, uint16_t method) {
  WindowSetup w;
  w.xres = w.yres = 150;
  w.pixels = 1275;
  w.lines = 1650;
  w.method = method;
  Served s;
  EXPECT_EQ(exchange_out(d, window_cdb(96), window_block(w)).status[2], 0);
  EXPECT_EQ(exchange_out(d, cdb(kOpReserveUnit), Bytes()).status[2], 0);
  Exchange e = exchange_in(d, read_cdb(0, 4u << 20), 4u << 20);
  EXPECT_EQ(e.status[2], 2);  // the page ends inside the read
  Bytes sense = request_sense(d);
  s.valid = be32(&sense[9]);
  s.width = be32(&sense[19]);
  s.height = be32(&sense[23]);
  s.bpl = be32(&sense[33]);
  s.data.assign(e.data.begin(), e.data.begin() + std::min<size_t>(s.valid, e.data.size()));
  return s;
}

// Paper (light) or background (dark) at the four corners, and the text bars' direction:
// an upright document has its bars along its lines, so a row through a bar is dark across.
struct Look {
  bool corners_paper;
  bool bars_across;
};

Look look(const Served& s) {
  Look l{};
  const uint32_t x1 = s.width - 1, y1 = s.height - 1;
  l.corners_paper = s.at(0, 0) > 128 && s.at(x1, 0) > 128 && s.at(0, y1) > 128 && s.at(x1, y1) > 128;
  // Some row inside the text block that is dark from a fifth to four fifths across.
  for (uint32_t y = s.height / 5; y < s.height * 4 / 5 && !l.bars_across; ++y) {
    bool dark = true;
    for (uint32_t x = s.width / 5; x < s.width * 4 / 5 && dark; ++x) dark = s.at(x, y) < 128;
    l.bars_across = dark;
  }
  return l;
}

TEST(DeviceProcess, ServesTheDocumentItWasAskedFor) {
  // The document of skew:DEG: 0.7 of 1275 x 1650 = 892 x 1155 at 150 dpi (the width rounds down).
  struct Case {
    const char* name;
    const char* source;
    uint16_t method;
    Bytes block;
    uint32_t width, height;
    Look look;
  } cases[] = {
      {"no block: the whole window", "skew:6", 1, Bytes(), 1275, 1650, {false, false}},
      {"crop and deskew", "skew:6", 1, process_block(0, true, 0, 0), 892, 1155, {true, true}},
      {"crop of a document turned the other way", "skew:-9", 1, process_block(0, true, 0, 0), 892, 1155,
       {true, true}},
      {"crop with 4-pixel margins outward", "skew:6", 1, process_block(0, true, 4, 0), 900, 1163, {false, true}},
      {"crop with margins inward", "skew:6", 1, process_block(0, true, 0x8004, 0), 884, 1147, {true, true}},
      {"crop, a quarter turn", "skew:6", 1, process_block(0, true, 0, 1), 1155, 892, {true, false}},
      {"crop, half a turn", "skew:6", 1, process_block(0, true, 0, 2), 892, 1155, {true, true}},
      {"a source without a document stays whole", "flat:200", 1, process_block(0, true, 0, 0), 1275, 1650,
       {true, false}},
      {"turn alone", "flat:200", 1, process_block(0, false, 0, 3), 1650, 1275, {true, false}},
      {"a rear block leaves the front alone", "skew:6", 1, process_block(1, true, 0, 0), 1275, 1650,
       {false, false}},
      {"a rear block for a rear-side job", "skew:6", 5, process_block(1, true, 0, 0), 892, 1155, {true, true}},
      {"the reset block ends the processing", "skew:6", 1, process_block(0, false, 0, 0), 1275, 1650,
       {false, false}},
  };
  for (const Case& c : cases) {
    const std::string side = c.method == 5 ? "rear" : "front";
    Device d(processScenario("sheet " + side + "=" + c.source + "\n"));
    if (c.name == std::string("the reset block ends the processing")) {
      const Bytes crop = process_block(0, true, 0, 0);
      ASSERT_EQ(exchange_out(d, send_cdb(152, 68), crop).status[2], 0);
    }
    if (!c.block.empty()) {
      ASSERT_EQ(exchange_out(d, send_cdb(152, 68), c.block).status[2], 0) << c.name;
    }
    const Served s = serve(d, c.method);
    EXPECT_EQ(s.width, c.width) << c.name;
    EXPECT_EQ(s.height, c.height) << c.name;
    EXPECT_EQ(s.bpl, c.width) << c.name;
    ASSERT_EQ(s.valid, uint64_t(c.width) * c.height) << c.name;
    const Look l = look(s);
    EXPECT_EQ(l.corners_paper, c.look.corners_paper) << c.name;
    EXPECT_EQ(l.bars_across, c.look.bars_across) << c.name;
  }
}

TEST(DeviceProcess, KeepsEveryBlockInItsLog) {
  Device d(processScenario("sheet front=skew:6\n"));
  const Bytes first = process_block(0, true, 0, 0), second = process_block(1, false, 0, 2);
  ASSERT_EQ(exchange_out(d, send_cdb(152, 68), first).status[2], 0);
  ASSERT_EQ(exchange_out(d, send_cdb(152, 68), second).status[2], 0);
  std::vector<Bytes> kept;
  for (const auto& b : d.set_up_blocks())
    if (b.first == 152) kept.push_back(b.second);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], first);
  EXPECT_EQ(kept[1], second);
  int logged = 0;
  for (const LogEntry& e : d.log())
    if (e.type == 152 && e.out.size() == 68) ++logged;
  EXPECT_EQ(logged, 2);
  EXPECT_TRUE(d.process(0).crop);
  EXPECT_EQ(d.process(0).quarter_turns, 0);
  EXPECT_FALSE(d.process(1).crop);
  EXPECT_EQ(d.process(1).quarter_turns, 2);
}

}  // namespace
}  // namespace qvemu
