// The device model answers the command tables byte for byte.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "page.h"
#include "records.h"
#include "test_host.h"
#include "support/RunTool.h"
#include "support/Sha256.h"
#include "support/TestFiles.h"

namespace qvemu {
namespace {

Scenario scenario(const std::string& text) {
  Scenario s;
  std::string err;
  EXPECT_TRUE(parse_scenario(text, &s, &err)) << err;
  return s;
}

Bytes inquiry_cdb(uint16_t len, uint8_t selector = 0) {
  Bytes c = cdb(kOpInquiry);
  c[4] = selector;
  put16(&c[9], len);
  return c;
}

std::string text_at(const Bytes& b, size_t off) { return std::string(reinterpret_cast<const char*>(&b[off])); }

TEST(Inquiry, HeadThenBodyWithTextsAndExtendedTable) {
  Device d(scenario("vendor ACME\nmodel Z9\nfirmware 2.5\ninquiry 91 0x01\n"));
  Exchange head = exchange_in(d, inquiry_cdb(5), 5);
  ASSERT_EQ(head.data.size(), 5u);
  EXPECT_EQ(head.data, (Bytes{0, 0, 2, 0x01, 0x50}));
  EXPECT_EQ(head.ctrl(), 0x1234);
  EXPECT_EQ(head.status[2], 0);

  uint16_t len = be16(&head.data[3]);
  Exchange body = exchange_in(d, inquiry_cdb(len), len);
  const Bytes& q = body.data;
  ASSERT_EQ(q.size(), kInquiryLength);
  EXPECT_EQ(text_at(q, be16(&q[8])), "ACME");
  EXPECT_EQ(text_at(q, be16(&q[10])), "Z9");
  EXPECT_EQ(text_at(q, be16(&q[12])), "2.5");
  EXPECT_EQ(q[91], 0x01);                 // scenario override
  EXPECT_EQ(be16(&q[54]), 0x0014);        // feeder and duplex
  EXPECT_EQ(be16(&q[56]), 0x0050);        // scan methods: feeder front and duplex
  EXPECT_EQ(q[89] & 0x1E, 0x1E);          // NVM tag and record access
  ASSERT_TRUE(q[125] & 0x80);             // extended ability table present
  size_t off = be16(&q[126]);
  ASSERT_LT(off + 7, q.size());
  EXPECT_EQ(q[off] + 256 * q[off + 1], 7);  // length, low byte first
  EXPECT_EQ(be16(&q[off + 2]), 600);
  // Long-page table: count, then 6-byte entries.
  size_t lp = be16(&q[48]);
  EXPECT_EQ(q[lp], 2);
  EXPECT_EQ(be32(&q[lp + 3]), 0x8A00u);
}

TEST(Inquiry, SelectorMakesTheDataEchoTheControlId) {
  Device d(scenario(""));
  Exchange plain = exchange_in(d, inquiry_cdb(5, 0), 5);
  EXPECT_EQ(be16(&plain.data[0]), 0);
  Exchange sel = exchange_in(d, inquiry_cdb(5, 1), 5);
  EXPECT_EQ(be16(&sel.data[0]), 0x1234);
}

TEST(Nvm, HeadThenWholeRecordInBothVersions) {
  struct Case {
    const char* text;
    int version;
    size_t size;
    size_t sn;
  } cases[] = {{"nvm-version 1\nserial AB12\n", 1, 132, 50}, {"nvm-version 2\nserial AB12\n", 2, 262, 51}};
  for (auto& c : cases) {
    Device d(scenario(c.text));
    Exchange head = exchange_in(d, read_cdb(105, 5), 5);
    ASSERT_EQ(head.status[2], 0);
    EXPECT_EQ(be16(&head.data[0]), 0x1234);  // the control id is echoed
    EXPECT_EQ(head.data[2], c.version);
    size_t size = c.version == 1 ? head.data[3] : be16(&head.data[3]);
    EXPECT_EQ(size, c.size);
    Exchange rec = exchange_in(d, read_cdb(105, uint32_t(size)), size);
    ASSERT_EQ(rec.data.size(), c.size);
    EXPECT_EQ(text_at(rec.data, c.sn), "AB12");
    EXPECT_EQ(be32(&rec.data[nvm_offset(c.version, 4)]), 1234u);  // pad scan counter
  }
}

TEST(Nvm, WholeRecordWriteIsKeptUnlessReadOnly) {
  for (bool readonly : {false, true}) {
    Device d(scenario(readonly ? "nvm-readonly\n" : ""));
    Bytes block(263, 0);
    block[2] = 2;
    put16(&block[3], 263);
    put16(&block[5], 20);                   // DTQ
    Bytes rec = d.nvm();
    std::memcpy(&block[7], &rec[5], 256);
    put16(&block[7 + 33 - 5], 12);          // born month
    Exchange w = exchange_out(d, send_cdb(133, 263), block);
    EXPECT_EQ(w.status[2], 0);
    Exchange r = exchange_in(d, read_cdb(105, 262), 262);
    EXPECT_EQ(be16(&r.data[33]), readonly ? 3 : 12);
  }
}

TEST(Nvm, WrongWholeRecordLengthIsRefused) {
  Device d(scenario(""));
  Exchange w = exchange_out(d, send_cdb(133, 262), Bytes(262, 0));
  EXPECT_EQ(w.status[2], 2);
  Bytes s = request_sense(d);
  EXPECT_EQ(sense_code(s), 0x1A00);
  EXPECT_EQ(s[5], 5);
}

TEST(Nvm, TagReadAndWrite) {
  Device d(scenario(""));
  Exchange r = exchange_in(d, read_cdb(259, 8), 8);  // tag 4: pad scan counter
  EXPECT_EQ(r.data, (Bytes{0x12, 0x34, 1, 4, 0, 0, 0x04, 0xD2}));
  Exchange w = exchange_out(d, send_cdb(259, 8), Bytes{0, 0, 1, 4, 0, 0, 0, 0});
  EXPECT_EQ(w.status[2], 0);
  r = exchange_in(d, read_cdb(259, 8), 8);
  EXPECT_EQ(be32(&r.data[4]), 0u);
  Exchange date = exchange_in(d, read_cdb(258, 10), 10);  // tag 3: first-scan date
  EXPECT_EQ(date.data, (Bytes{0x12, 0x34, 1, 6, 0, 4, 0, 1, 0x07, 0xE8}));
}

TEST(Nvm, VersionTwoTagsAreRefusedByVersionOneDevices) {
  Device d(scenario("nvm-version 1\n"));
  Exchange r = exchange_in(d, read_cdb(266, 8), 8);  // tag 11
  EXPECT_EQ(r.data.size(), 8u);                       // the data phase still has its length
  EXPECT_EQ(r.status[2], 2);
  EXPECT_EQ(sense_code(request_sense(d)), 0x2600);
}

TEST(Sense, NoConditionWhenNothingIsWaiting) {
  Device d(scenario(""));
  Bytes s = request_sense(d);
  ASSERT_EQ(s.size(), kSenseLength);
  EXPECT_EQ(s[4], 0x70);
  EXPECT_EQ(s[5], 0);
  EXPECT_EQ(sense_code(s), 0);
}

class Paging : public ::testing::Test {
 protected:
  void open(const std::string& text, const WindowSetup& w) {
    dev_ = std::make_unique<Device>(scenario(text));
    Bytes block = window_block(w);
    Exchange e = exchange_out(*dev_, window_cdb(96), block);
    ASSERT_EQ(e.status[2], 0);
    Bytes r = cdb(kOpReserveUnit);
    Exchange res = exchange_out(*dev_, r, Bytes());
    ASSERT_EQ(res.status[2], 0);
  }
  Exchange read(uint32_t n) { return exchange_in(*dev_, read_cdb(0, n), n); }
  std::unique_ptr<Device> dev_;
};

TEST_F(Paging, PageEndCarriesResidualCountAndImageFields) {
  struct Case {
    const char* end;
    uint16_t code;
  } cases[] = {{"eop", 0x8004}, {"eof", 0x8022}, {"eos", 0x8026}, {"blank", 0x8021}};
  for (auto& c : cases) {
    open(std::string("sheet front=flat:200 end=") + c.end + "\n", WindowSetup{});
    Exchange a = read(4096);
    ASSERT_EQ(a.status[2], 0);
    EXPECT_EQ(a.data[0], 200);
    Exchange b = read(4096);
    ASSERT_EQ(b.data.size(), 4096u);
    EXPECT_EQ(b.status[2], 2);
    EXPECT_EQ(b.data[903], 200);
    EXPECT_EQ(b.data[904], 0);  // past the page: padding
    Bytes s = request_sense(*dev_);
    EXPECT_EQ(sense_code(s), c.code);
    EXPECT_EQ(be32(&s[9]), 904u);    // valid bytes of this block
    EXPECT_EQ(be32(&s[19]), 100u);   // width
    EXPECT_EQ(be32(&s[23]), 50u);    // height
    EXPECT_EQ(be32(&s[27]), 5000u);  // size
    EXPECT_EQ(be32(&s[33]), 100u);   // bytes per line
    EXPECT_EQ(be32(&s[37]), 2u);     // scan mode: gray
    EXPECT_EQ(sense_code(request_sense(*dev_)), 0);  // taken once
  }
}

TEST_F(Paging, ShortPageEndsEarly) {
  WindowSetup w;
  w.lines = 300;
  open("sheet front=flat:10 height=0.1\n", w);  // 30 lines of 300
  Exchange a = read(30000);
  EXPECT_EQ(a.status[2], 2);
  EXPECT_EQ(be32(&request_sense(*dev_)[9]), 3000u);
}

// Infrared/ultraviolet windows (bits 24-25): a sheet read under a colour window leaves its
// planes image (3-byte pixels: filler, infrared, ultraviolet) for the next reservation under a
// composition 0x400 window; each plane equals the gray page of its source.
TEST_F(Paging, PlanesWindowServesTheLastSheetsPlanes) {
  WindowSetup w;
  w.composition = 0x03000080;
  w.bits = 24;
  open("sheet front=flat:9 ir=pattern:3 uv=gradient\n", w);
  const uint32_t page = 3 * w.pixels * w.lines;
  Exchange normal = read(page + 3);
  EXPECT_EQ(normal.status[2], 2);
  EXPECT_EQ(normal.data[0], 9);
  request_sense(*dev_);
  ASSERT_EQ(exchange_out(*dev_, cdb(kOpReleaseUnit), Bytes()).status[2], 0);
  WindowSetup planes = w;
  planes.composition = 0x02000400;
  ASSERT_EQ(exchange_out(*dev_, window_cdb(96), window_block(planes)).status[2], 0);
  ASSERT_EQ(exchange_out(*dev_, cdb(kOpReserveUnit), Bytes()).status[2], 0);
  Exchange both = read(page + 3);
  EXPECT_EQ(both.status[2], 2);
  EXPECT_EQ(be32(&request_sense(*dev_)[9]), page);
  Geometry g;
  g.pixels = w.pixels;
  g.lines = w.lines;
  const uint8_t* none[3] = {nullptr, nullptr, nullptr};
  Bytes ir, uv;
  std::string err;
  ASSERT_TRUE(render_page(PageSource{"pattern:3"}, g, none, &ir, &err));
  ASSERT_TRUE(render_page(PageSource{"gradient"}, g, none, &uv, &err));
  for (size_t i = 0; i < ir.size(); ++i) {
    ASSERT_EQ(both.data[3 * i + 1], ir[i]) << i;
    ASSERT_EQ(both.data[3 * i + 2], uv[i]) << i;
  }
  const auto& m = dev_->manifest();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1].side, "ir");
  EXPECT_EQ(m[2].side, "uv");
  // Taken once: another reservation under the planes window has nothing to serve.
  ASSERT_EQ(exchange_out(*dev_, cdb(kOpReleaseUnit), Bytes()).status[2], 0);
  EXPECT_EQ(exchange_out(*dev_, cdb(kOpReserveUnit), Bytes()).status[2], 2);
  EXPECT_EQ(sense_code(request_sense(*dev_)), 0x2C00);
  // A planes composition needs the planes bits.
  planes.composition = 0x400;
  EXPECT_EQ(exchange_out(*dev_, window_cdb(96), window_block(planes)).status[2], 2);
}

TEST_F(Paging, DuplexModeZeroAlternatesSides) {
  WindowSetup w;
  w.method = 4;
  open("sheet front=flat:0 rear=flat:255\n", w);
  Exchange f = read(1000), r = read(1000);
  EXPECT_EQ(f.data[0], 0);
  EXPECT_EQ(r.data[0], 255);
  EXPECT_EQ(f.status[2], 0);
}

TEST_F(Paging, InterleavedDuplexSendsBlocksOfLines) {
  WindowSetup w;
  w.method = 4;
  open("duplex-mode 1 demux-lines 2\nsheet front=flat:0 rear=flat:255\n", w);
  Exchange a = read(400);
  EXPECT_EQ(a.data[199], 0);
  EXPECT_EQ(a.data[200], 255);
}

TEST_F(Paging, SideAfterSideDuplexModes) {
  WindowSetup w;
  w.method = 4;
  // Mode 6: each side ends with end of file within one reservation.
  open("duplex-mode 6\nsheet front=flat:0 rear=flat:255\n", w);
  Exchange f = read(5000);
  EXPECT_EQ(f.data[0], 0);
  EXPECT_EQ(sense_code(request_sense(*dev_)), 0x8022);
  Exchange r = read(5000);
  EXPECT_EQ(r.data[0], 255);
  EXPECT_EQ(sense_code(request_sense(*dev_)), 0x8022);
  // The transfer mode is the duplex window's: a simplex page ends with end of page.
  open("duplex-mode 6\nsheet front=flat:0 rear=flat:255\n", WindowSetup{});
  read(5000);
  EXPECT_EQ(sense_code(request_sense(*dev_)), 0x8004);
  // Mode 4: the front goes out in one reservation, the rear after its release.
  open("duplex-mode 4\nsheet front=flat:0 rear=flat:255\nsheet\n", w);
  read(5000);
  EXPECT_EQ(sense_code(request_sense(*dev_)), 0x8004);
  exchange_out(*dev_, cdb(kOpReleaseUnit), Bytes());
  EXPECT_EQ(read(5000).data[0], 255);
  EXPECT_EQ(sense_code(request_sense(*dev_)), 0x8004);
  exchange_out(*dev_, cdb(kOpReleaseUnit), Bytes());
  EXPECT_EQ(dev_->sheets_left(), 1);
}

// Modes 4 and 5 send the sides one after the other. Mode 4: the front in the reservation of
// the odd sheet number, the rear after its release without a reservation of its own. Mode 5:
// both sides in one reservation. Steps the rules forbid are refused (or, for a release after
// the front in mode 5, eject the sheet), so a host that breaks them sees it.
TEST_F(Paging, SideBySideDuplexReservationRules) {
  enum Step { Front, Rear, Release, Reserve };
  struct Case {
    int mode;
    std::vector<Step> steps;
    std::vector<uint16_t> want;  // sense code of each step (0: good)
  } cases[] = {
      {4, {Front, Release, Rear, Release, Reserve, Front}, {0x8004, 0, 0x8004, 0, 0, 0x8004}},
      {4, {Front, Rear}, {0x8004, 0x2C00}},
      {4, {Front, Release, Reserve}, {0x8004, 0, 0x2C00}},
      {5, {Front, Rear, Release, Reserve, Front}, {0x8004, 0x8004, 0, 0, 0x8004}},
      {5, {Front, Reserve}, {0x8004, 0x2C00}},
      // The rear is lost; the next reservation feeds the next sheet (its front is black).
      {5, {Front, Release, Rear, Reserve, Front}, {0x8004, 0, 0x2C00, 0, 0x8004}},
  };
  for (auto& c : cases) {
    WindowSetup w;
    w.method = 4;
    open("duplex-mode " + std::to_string(c.mode) + "\nsheet front=flat:1 rear=flat:2\nsheet front=flat:3 rear=flat:4\n",
         w);
    int sheet = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      Exchange e;
      switch (c.steps[i]) {
        case Front:
        case Rear:
          e = read(6000);
          break;
        case Release:
          e = exchange_out(*dev_, cdb(kOpReleaseUnit), Bytes());
          break;
        case Reserve:
          e = exchange_out(*dev_, cdb(kOpReserveUnit), Bytes());
          if (e.status[2] == 0) ++sheet;
          break;
      }
      uint16_t code = e.status[2] == 2 ? sense_code(request_sense(*dev_)) : 0;
      EXPECT_EQ(code, c.want[i]) << "mode " << c.mode << " step " << i;
      if ((c.steps[i] == Front || c.steps[i] == Rear) && code == 0x8004) {
        EXPECT_EQ(e.data[0], 2 * sheet + (c.steps[i] == Front ? 1 : 2)) << "mode " << c.mode << " step " << i;
      }
    }
  }
}

TEST_F(Paging, ManifestMatchesWhatIsServed) {
  // Reads of 700 bytes: the valid part of a page-ending read is the sense count.
  auto take = [&](Bytes* page) {
    Exchange e = read(700);
    if (e.status[2] != 2) {
      page->insert(page->end(), e.data.begin(), e.data.end());
      return false;
    }
    uint32_t valid = be32(&request_sense(*dev_)[9]);
    page->insert(page->end(), e.data.begin(), e.data.begin() + valid);
    return true;
  };
  auto hash = [](const Bytes& b) {
    qvtest::Sha256 sha;
    sha.Update(b.data(), b.size());
    return sha.HexDigest();
  };
  {
    open("sheet front=gradient\n", WindowSetup{});
    Bytes page;
    for (int guard = 0; guard < 100 && !take(&page); ++guard) {
    }
    ASSERT_EQ(dev_->manifest().size(), 1u);
    const ManifestEntry& m = dev_->manifest()[0];
    EXPECT_EQ(m.sheet, 1);
    EXPECT_FALSE(m.rear);
    EXPECT_EQ(m.bytes, page.size());
    EXPECT_EQ(m.sha256, hash(page));
  }
  {
    WindowSetup w;
    w.method = 4;
    open("duplex-mode 7\nsheet front=gradient rear=gradient:v\n", w);
    Bytes side[2];
    bool ended[2] = {false, false};
    for (int i = 0, guard = 0; guard < 100 && !(ended[0] && ended[1]); ++guard) {
      if (!ended[i]) ended[i] = take(&side[i]);
      if (!ended[1 - i]) i = 1 - i;
    }
    ASSERT_EQ(dev_->manifest().size(), 2u);
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(dev_->manifest()[s].rear, s == 1);
      EXPECT_EQ(dev_->manifest()[s].bytes, side[s].size());
      EXPECT_EQ(dev_->manifest()[s].sha256, hash(side[s])) << s;
    }
    EXPECT_NE(side[0], side[1]);
  }
}

long resident_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A 40-inch page of unknown length is made as it is read: the device never holds it whole.
TEST_F(Paging, LongPatternPageIsMadeBlockByBlock) {
  WindowSetup w;
  w.pixels = 2000;
  w.lines = 0xFFFFFFFFu;  // unknown length: the sheet's height decides
  long before = resident_kib();
  open("sheet front=pattern:3 height=40\n", w);
  const uint64_t page = 2000ull * 12000;
  ASSERT_EQ(dev_->manifest().size(), 1u);
  EXPECT_EQ(dev_->manifest()[0].bytes, page);
  if (before > 0) {
    EXPECT_LT(resident_kib() - before, long(page / 1024 / 4));
  }
  qvtest::Sha256 sha;
  uint64_t total = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    Exchange e = read(1u << 20);
    uint64_t valid = e.data.size();
    if (e.status[2] == 2) {
      Bytes s = request_sense(*dev_);
      ASSERT_EQ(sense_code(s), 0x8004);
      valid = be32(&s[9]);
      EXPECT_EQ(be32(&s[23]), 12000u);
      EXPECT_EQ(be32(&s[27]), uint32_t(page));
    }
    sha.Update(e.data.data(), size_t(valid));
    total += valid;
    if (e.status[2] == 2) break;
  }
  EXPECT_EQ(total, page);
  EXPECT_EQ(sha.HexDigest(), dev_->manifest()[0].sha256);
}

TEST_F(Paging, AlternatingDuplexFinishesTheLongerSide) {
  WindowSetup w;
  w.method = 4;
  open("duplex-mode 7\nsheet front=flat:0 rear=flat:255\n", w);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read(2000).data[0], i % 2 ? 255 : 0);
  // Both sides have 1000 bytes left; each read now ends one page.
  EXPECT_EQ(read(2000).status[2], 2);
  EXPECT_EQ(sense_code(request_sense(*dev_)), 0x8004);
  EXPECT_EQ(read(2000).data[0], 255);
  EXPECT_EQ(sense_code(request_sense(*dev_)), 0x8004);
}

TEST_F(Paging, GammaTablesShapeTheData) {
  dev_ = std::make_unique<Device>(scenario("sheet front=flat:100\n"));
  Bytes g(264, 0);
  g[2] = 1;
  put16(&g[3], 264);
  g[7] = 8;
  for (int ch = 0; ch < 3; ++ch) {
    g[6] = uint8_t(ch);
    for (int i = 0; i < 256; ++i) g[size_t(8 + i)] = uint8_t(255 - i);
    ASSERT_EQ(exchange_out(*dev_, send_cdb(129, 264), g).status[2], 0);
  }
  ASSERT_EQ(exchange_out(*dev_, window_cdb(96), window_block(WindowSetup{})).status[2], 0);
  ASSERT_EQ(exchange_out(*dev_, cdb(kOpReserveUnit), Bytes()).status[2], 0);
  EXPECT_EQ(read(100).data[0], 155);
}

// A sheet showing the same page again is served from the page kept for it; a file
// replaced or a gamma table sent between the sheets makes the next page anew.
TEST_F(Paging, RepeatedSheetsFollowTheirSource) {
  enum Change { None, NewFile, Gamma };
  struct Case {
    const char* what;
    Change change;
    uint8_t second;  // every byte of the second sheet's page
  } cases[] = {{"nothing changed", None, 50}, {"file replaced", NewFile, 200}, {"gamma sent", Gamma, 205}};
  qvtest::TempDir dir;
  const std::string file = dir.file("sheet.pgm");
  auto write_sheet = [&](uint8_t v) {  // a new file in place of the old one, as a test writes it
    const std::string tmp = dir.file("next.pgm");
    std::ofstream(tmp, std::ios::binary) << "P5\n4 2\n255\n" << std::string(8, char(v));
    return std::rename(tmp.c_str(), file.c_str()) == 0;
  };
  auto page = [&] {
    Bytes out;
    for (int guard = 0; guard < 100; ++guard) {
      Exchange e = read(4096);
      const size_t valid = e.status[2] == 2 ? be32(&request_sense(*dev_)[9]) : e.data.size();
      out.insert(out.end(), e.data.begin(), e.data.begin() + long(valid));
      if (e.status[2] == 2) break;
    }
    return out;
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_sheet(50));
    open("sheet front=file:" + file + " repeat=2\n", WindowSetup{});
    const Bytes first = page();
    ASSERT_EQ(exchange_out(*dev_, cdb(kOpReleaseUnit), Bytes()).status[2], 0);
    if (c.change == NewFile) {
      ASSERT_TRUE(write_sheet(200));
    }
    if (c.change == Gamma) {
      Bytes g(264, 0);
      g[2] = 1;
      put16(&g[3], 264);
      g[7] = 8;
      for (int i = 0; i < 256; ++i) g[size_t(8 + i)] = uint8_t(255 - i);
      for (int ch = 0; ch < 3; ++ch) {
        g[6] = uint8_t(ch);
        ASSERT_EQ(exchange_out(*dev_, send_cdb(129, 264), g).status[2], 0);
      }
    }
    ASSERT_EQ(exchange_out(*dev_, cdb(kOpReserveUnit), Bytes()).status[2], 0);
    const Bytes second = page();
    EXPECT_EQ(first, Bytes(100 * 50, 50)) << c.what;
    EXPECT_EQ(second, Bytes(100 * 50, c.second)) << c.what;
    ASSERT_EQ(dev_->manifest().size(), 2u) << c.what;
    qvtest::Sha256 sha;
    sha.Update(second.data(), second.size());
    EXPECT_EQ(dev_->manifest()[1].sha256, sha.HexDigest()) << c.what;
  }
}

TEST_F(Paging, NoPaperAfterTheLastSheet) {
  open("sheet front=flat:1\n", WindowSetup{});
  read(5000);
  request_sense(*dev_);
  exchange_out(*dev_, cdb(kOpReleaseUnit), Bytes());
  Bytes m = cdb(kOpMediaCheck);
  m[10] = 5;
  EXPECT_EQ(exchange_in(*dev_, m, 5).data[4], 0);
  EXPECT_EQ(exchange_out(*dev_, cdb(kOpReserveUnit), Bytes()).status[2], 2);
  EXPECT_EQ(sense_code(request_sense(*dev_)), 0x8003);
}

TEST_F(Paging, SheetFaults) {
  struct Case {
    const char* text;
    uint8_t feed;
    uint16_t code;
    uint8_t key;
  } cases[] = {
      {"fault jam sheet=1 at=100\n", 0, 0x8001, 0},
      {"fault abort sheet=1 at=100\n", 0, 0x0000, 11},
      {"fault multifeed sheet=1 at=100\n", 0x1C, 0x8005, 0},   // detection, stop
      {"fault skew sheet=1\n", 0xA0, 0x801C, 0},
  };
  for (auto& c : cases) {
    WindowSetup w;
    w.feed = c.feed;
    open(std::string("sheet\n") + c.text, w);
    Exchange a = read(1000);
    EXPECT_EQ(a.status[2], 2) << c.text;
    Bytes s = request_sense(*dev_);
    EXPECT_EQ(sense_code(s), c.code) << c.text;
    EXPECT_EQ(s[5], c.key) << c.text;
  }
}

TEST_F(Paging, MultiFeedWithContinuationEndsThePageWithMultiFeed) {
  WindowSetup w;
  w.feed = 0x10;  // detection on, continue
  open("sheet\nfault multifeed sheet=1\n", w);
  read(4096);
  EXPECT_EQ(read(4096).status[2], 2);
  EXPECT_EQ(sense_code(request_sense(*dev_)), 0x8016);
}

// The background plate (data type 155): a pattern per side, pixel after pixel,
// read in the layout of the duplex mode.
TEST(BackgroundPlate, PatternPerSideInTheReadLayouts) {
  const std::string sides = "plate-side front=framed:40 rear=flat:200\n";
  auto plate = [&](const std::string& extra, uint16_t method, int reads, uint32_t length) {
    Device d(scenario(sides + extra));
    WindowSetup w;
    w.method = method;
    EXPECT_EQ(exchange_out(d, window_cdb(96), window_block(w)).status[2], 0);
    std::vector<Bytes> out;
    for (int i = 0; i < reads; ++i) {
      Exchange e = exchange_in(d, read_cdb(155, length), length);
      EXPECT_EQ(e.status[2], 0);
      out.push_back(e.data);
    }
    return out;
  };
  // The framed front: the middle half of each 100-pixel line holds 40, the quarters 215.
  Bytes line(100, 215);
  std::fill(line.begin() + 25, line.begin() + 75, 40);
  Bytes front2 = line, rear2(200, 200);
  front2.insert(front2.end(), line.begin(), line.end());
  EXPECT_EQ(plate("", 1, 1, 200)[0], front2);                       // simplex front
  EXPECT_EQ(plate("", 5, 1, 200)[0], rear2);                        // rear channel
  for (const char* mode : {"duplex-mode 0\n", "duplex-mode 4\n", "duplex-mode 6\n", "duplex-mode 7\n"}) {
    auto two = plate(mode, 4, 3, 200);  // front, rear, then front again
    EXPECT_EQ(two[0], front2) << mode;
    EXPECT_EQ(two[1], rear2) << mode;
    EXPECT_EQ(two[2], front2) << mode;
  }
  for (const char* mode : {"duplex-mode 2\n", "duplex-mode 3\n", "duplex-mode 5\n"}) {
    Bytes both = front2;
    both.insert(both.end(), rear2.begin(), rear2.end());
    EXPECT_EQ(plate(mode, 4, 1, 400)[0], both) << mode;
  }
  Bytes alt = line;  // mode 1, blocks of one line: front, rear, front, rear
  alt.insert(alt.end(), 100, 200);
  alt.insert(alt.end(), line.begin(), line.end());
  alt.insert(alt.end(), 100, 200);
  EXPECT_EQ(plate("duplex-mode 1 demux-lines 1\n", 4, 1, 400)[0], alt);
  // Colour: pixels of three samples; a gradient runs across the line.
  Device d(scenario("plate-side front=flat:10,20,30\n"));
  WindowSetup w;
  w.composition = 0x80;
  w.bits = 24;
  ASSERT_EQ(exchange_out(d, window_cdb(96), window_block(w)).status[2], 0);
  Bytes c = exchange_in(d, read_cdb(155, 300), 300).data;
  EXPECT_EQ(c[0], 10);
  EXPECT_EQ(c[1], 20);
  EXPECT_EQ(c[2], 30);
  EXPECT_EQ(c[297], 10);
  EXPECT_EQ(c[299], 30);
  Device g(scenario("plate-side front=gradient\n"));
  ASSERT_EQ(exchange_out(g, window_cdb(96), window_block(WindowSetup{})).status[2], 0);
  Bytes gr = exchange_in(g, read_cdb(155, 100), 100).data;
  EXPECT_EQ(gr[0], 0);
  EXPECT_EQ(gr[99], 255);
  // Without plate-side every byte is the plate level.
  Device flat(scenario("plate 0x44\n"));
  EXPECT_EQ(exchange_in(flat, read_cdb(155, 8), 8).data, Bytes(8, 0x44));
}

// Continuous scanning (window byte 62 bit 0): the sheets follow each other in one reservation
// and the block behind a page end carries the next page's first bytes. The pages put back
// together the host's way (valid count, then the rest of the block) match the manifest.
TEST(Continuous, BlockBehindAPageEndCarriesTheNextPage) {
  struct Case {
    const char* text;
    uint16_t method;
    uint8_t feed;
    bool carry;         // the rest of a page-ending block is the next page's
    bool release;       // release, media check and reserve between pages
    size_t pages;
  } cases[] = {
      {"sheet front=pattern:1\nsheet front=pattern:2 height=0.3\nsheet front=pattern:3\n", 1, 0x01, true, false, 3},
      {"sheet front=pattern:1\nsheet front=pattern:2\n", 1, 0x01, true, true, 2},  // releases between pages
      {"page-carry never\nsheet front=pattern:1\nsheet front=pattern:2\n", 1, 0x01, false, false, 2},
      {"page-carry always\nsheet front=pattern:1\nsheet front=pattern:2\n", 1, 0x00, true, true, 2},
      {"duplex-mode 6\nsheet front=pattern:1 rear=pattern:2\nsheet front=pattern:3 rear=pattern:4\n", 4, 0x01,
       true, false, 4},
      {"duplex-mode 2\nsheet front=pattern:1 rear=pattern:2\nsheet front=pattern:3 rear=pattern:4\n", 4, 0x01,
       true, false, 2},  // the end-mark style
      {"duplex-mode 3\nsheet front=pattern:1 rear=pattern:2\nsheet front=pattern:3 rear=pattern:4\n", 4, 0x01,
       false, false, 2},  // interleaved pages with filler: no carry
  };
  Bytes media = cdb(kOpMediaCheck);
  media[10] = 5;
  for (auto& c : cases) {
    Device d(scenario(c.text));
    WindowSetup w;
    w.method = c.method;
    w.feed = c.feed;
    w.lines = 200;  // 20000 bytes a page
    ASSERT_EQ(exchange_out(d, window_cdb(96), window_block(w)).status[2], 0);
    ASSERT_EQ(exchange_out(d, cdb(kOpReserveUnit), Bytes()).status[2], 0);
    std::vector<Bytes> pages;
    Bytes cur;
    for (int guard = 0; guard < 100; ++guard) {
      Exchange e = exchange_in(d, read_cdb(0, 4096), 4096);
      if (e.status[2] == 0) {
        cur.insert(cur.end(), e.data.begin(), e.data.end());
        continue;
      }
      Bytes s = request_sense(d);
      if (sense_code(s) == 0x2C00) break;  // nothing left to read
      ASSERT_EQ(s[7], 0x80) << c.text;
      uint32_t valid = be32(&s[9]);
      cur.insert(cur.end(), e.data.begin(), e.data.begin() + valid);
      pages.push_back(cur);
      cur.clear();
      if (c.carry) {
        cur.assign(e.data.begin() + valid, e.data.end());
      } else {
        EXPECT_EQ(e.data[4095], 0) << c.text;
      }
      if (c.release) {
        ASSERT_EQ(exchange_out(d, cdb(kOpReleaseUnit), Bytes()).status[2], 0);
        if (exchange_in(d, media, 5).data[4] == 0) break;
        ASSERT_EQ(exchange_out(d, cdb(kOpReserveUnit), Bytes()).status[2], 0);
      }
    }
    ASSERT_EQ(pages.size(), c.pages) << c.text;
    ASSERT_EQ(d.manifest().size(), c.method == 4 ? 4u : c.pages) << c.text;
    if (c.pages != d.manifest().size()) continue;  // interleaved: two sides a page
    for (size_t i = 0; i < pages.size(); ++i) {
      qvtest::Sha256 sha;
      sha.Update(pages[i].data(), pages[i].size());
      EXPECT_EQ(sha.HexDigest(), d.manifest()[i].sha256) << c.text << " page " << i;
    }
  }
}

// A sheet fed behind a job's last page end never starts the next job halfway: the job's
// release (mode 2) or the next job's reservation ejects it.
TEST(Continuous, CarriedSheetIsEjectedAtTheJobsEnd) {
  for (uint8_t how : {2, 0}) {
    Device d(scenario("sheet front=pattern:1\nsheet front=pattern:2\n"));
    WindowSetup w;
    w.feed = 0x01;
    ASSERT_EQ(exchange_out(d, window_cdb(96), window_block(w)).status[2], 0);
    ASSERT_EQ(exchange_out(d, cdb(kOpReserveUnit), Bytes()).status[2], 0);
    exchange_in(d, read_cdb(0, 4096), 4096);
    ASSERT_EQ(exchange_in(d, read_cdb(0, 4096), 4096).status[2], 2);  // page end, sheet 2 carried
    request_sense(d);
    Bytes release = cdb(kOpReleaseUnit), job = cdb(kOpReserveUnit);
    release[11] = how;
    job[11] = 2;
    EXPECT_EQ(exchange_out(d, release, Bytes()).status[2], 0);
    EXPECT_EQ(exchange_out(d, job, Bytes()).status[2], 0);
    EXPECT_EQ(exchange_out(d, cdb(kOpReserveUnit), Bytes()).status[2], 2) << int(how);
    EXPECT_EQ(sense_code(request_sense(d)), 0x8003) << int(how);
  }
}

// Multi-feed and skew at the release of a sheet or at the media check after it, and a media
// check that fails: each is reported once, where the scenario puts it.
TEST(SheetConditions, AtReleaseAndMediaCheck) {
  struct Case {
    const char* fault;
    uint8_t feed;
    uint16_t release, media, media_key;  // sense codes after sheet 1 (0: good)
  } cases[] = {
      {"fault multifeed sheet=1 on=release", 0x1C, 0x8005, 0, 0},
      {"fault skew sheet=1 on=release", 0xA0, 0x801C, 0, 0},
      {"fault multifeed sheet=1 on=release", 0x00, 0, 0, 0},  // detection off: nothing reported
      {"fault multifeed sheet=1 on=media", 0x10, 0, 0x8005, 0},
      {"fault skew sheet=1 on=media", 0xE0, 0, 0x801C, 0},
      {"fault media-fail sheet=1", 0, 0, 0x8001, 0},
      {"fault media-fail sheet=1 key=4 code=0x4401", 0, 0, 0x4401, 4},
      {"fault multifeed sheet=2 on=media", 0x1C, 0, 0, 0},  // a later sheet
  };
  Bytes media = cdb(kOpMediaCheck);
  media[10] = 5;
  auto code = [](Device& d, const Exchange& e) { return e.status[2] == 2 ? sense_code(request_sense(d)) : 0; };
  for (auto& c : cases) {
    Device d(scenario(std::string("sheet\nsheet\n") + c.fault + "\n"));
    WindowSetup w;
    w.feed = c.feed;
    ASSERT_EQ(exchange_out(d, window_cdb(96), window_block(w)).status[2], 0);
    ASSERT_EQ(exchange_out(d, cdb(kOpReserveUnit), Bytes()).status[2], 0);
    EXPECT_EQ(code(d, exchange_in(d, read_cdb(0, 6000), 6000)), 0x8004) << c.fault;
    EXPECT_EQ(code(d, exchange_out(d, cdb(kOpReleaseUnit), Bytes())), c.release) << c.fault;
    Exchange m = exchange_in(d, media, 5);
    Bytes s = m.status[2] == 2 ? request_sense(d) : Bytes(44, 0);
    EXPECT_EQ(m.status[2] == 2 ? sense_code(s) : 0, c.media) << c.fault;
    EXPECT_EQ(s[5], c.media_key) << c.fault;
    // Once only: the next check finds the second sheet, and it feeds.
    EXPECT_EQ(exchange_in(d, media, 5).data[4], 1) << c.fault;
    EXPECT_EQ(exchange_out(d, cdb(kOpReserveUnit), Bytes()).status[2], 0) << c.fault;
  }
  // Sheet 0: the media check before the first sheet.
  Device d(scenario("sheet\nfault media-fail sheet=0 code=0x8003\n"));
  EXPECT_EQ(code(d, exchange_in(d, media, 5)), 0x8003);
  EXPECT_EQ(exchange_in(d, media, 5).data[4], 1);
}

TEST_F(Paging, StallIsHandedToTheFrontDoor) {
  open("sheet\nfault stall sheet=1 at=10 ms=250\n", WindowSetup{});
  dev_->command(read_cdb(0, 100).data(), 12);
  Stall s = dev_->take_stall();
  EXPECT_EQ(s.ms, 250);
  EXPECT_FALSE(s.drop);
  EXPECT_EQ(dev_->take_stall().ms, 0);
}

// end=none: a read that ends on the page's last byte is a plain good read; a read past it
// still reports the end of page.
TEST_F(Paging, SheetWithoutPageEndWhenTheLengthIsReadExactly) {
  open("sheet front=flat:9 end=none\nsheet front=flat:9 end=none\n", WindowSetup{});
  EXPECT_EQ(read(4000).status[2], 0);
  Exchange last = read(1000);
  EXPECT_EQ(last.status[2], 0);
  EXPECT_EQ(last.data[999], 9);
  EXPECT_EQ(sense_code(request_sense(*dev_)), 0);
  exchange_out(*dev_, cdb(kOpReleaseUnit), Bytes());
  ASSERT_EQ(exchange_out(*dev_, cdb(kOpReserveUnit), Bytes()).status[2], 0);
  EXPECT_EQ(read(4000).status[2], 0);
  EXPECT_EQ(read(4000).status[2], 2);
  Bytes s = request_sense(*dev_);
  EXPECT_EQ(sense_code(s), 0x8004);
  EXPECT_EQ(be32(&s[9]), 1000u);
}

// A slow device: every image read is held back at the front door, other reads are not.
TEST_F(Paging, ReadDelayStallsEveryImageRead) {
  open("read-delay 40\nsheet\n", WindowSetup{});
  for (int i = 0; i < 2; ++i) {
    dev_->command(read_cdb(0, 100).data(), 12);
    EXPECT_EQ(dev_->take_stall().ms, 40);
    EXPECT_EQ(dev_->take_stall().ms, 0);
  }
  dev_->command(read_cdb(160, 5).data(), 12);
  EXPECT_EQ(dev_->take_stall().ms, 0);
}

// Each colour variant samples as its mode says; the quantisation tables of
// data type 0x8B are in natural order, as libjpeg keeps them.
TEST_F(Paging, JpegTransferSendsAStreamAndItsSize) {
  struct Case {
    uint8_t variant;
    int h, v;
    uint32_t mode;
  } cases[] = {{1, 2, 2, 0x3000004u}, {2, 2, 1, 0x4000004u}, {3, 1, 1, 0x5000004u}};
  for (const Case& c : cases) {
    WindowSetup w;
    w.composition = 0x80;
    w.bits = 24;
    w.compression = 4;
    w.variant = c.variant;
    // The tables go down before the reservation starts the sheet.
    dev_ = std::make_unique<Device>(scenario("inquiry 96 0xF1\nsheet front=gradient\n"));
    ASSERT_EQ(exchange_out(*dev_, window_cdb(96), window_block(w)).status[2], 0);
    Bytes tables(132, 0);
    tables[2] = 1;
    tables[3] = 0x84;
    for (int k = 0; k < 64; ++k) {
      tables[4 + k] = uint8_t(1 + k);       // rises along the rows: not symmetric under zig-zag
      tables[68 + k] = uint8_t(100 + k % 8);
    }
    ASSERT_EQ(exchange_out(*dev_, send_cdb(0x8B, 132), tables).status[2], 0);
    Exchange back = exchange_in(*dev_, read_cdb(0x8B, 132), 132);
    EXPECT_EQ(Bytes(back.data.begin() + 2, back.data.end()), Bytes(tables.begin() + 2, tables.end()));
    ASSERT_EQ(exchange_out(*dev_, cdb(kOpReserveUnit), Bytes()).status[2], 0);
    Exchange a = read(1 << 20);
    ASSERT_EQ(a.status[2], 2);
    Bytes s = request_sense(*dev_);
    uint32_t size = be32(&s[9]);
    EXPECT_EQ(be32(&s[27]), size);
    EXPECT_EQ(be32(&s[37]), c.mode);
    ASSERT_GT(size, 4u);
    EXPECT_EQ(a.data[0], 0xFF);
    EXPECT_EQ(a.data[1], 0xD8);
    jpeg_decompress_struct ci;
    jpeg_error_mgr jerr;
    ci.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, a.data.data(), size);
    ASSERT_EQ(jpeg_read_header(&ci, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(ci.image_width, 100u);
    EXPECT_EQ(ci.image_height, 50u);
    EXPECT_EQ(ci.num_components, 3);
    EXPECT_EQ(ci.comp_info[0].h_samp_factor, c.h) << int(c.variant);
    EXPECT_EQ(ci.comp_info[0].v_samp_factor, c.v) << int(c.variant);
    ASSERT_NE(ci.quant_tbl_ptrs[0], nullptr);
    ASSERT_NE(ci.quant_tbl_ptrs[1], nullptr);
    for (int k = 0; k < 64; ++k) {
      EXPECT_EQ(ci.quant_tbl_ptrs[0]->quantval[k], 1 + k) << k;  // libjpeg's natural order
      EXPECT_EQ(ci.quant_tbl_ptrs[1]->quantval[k], 100 + k % 8) << k;
    }
    jpeg_destroy_decompress(&ci);
  }
}

// Without the complete-stream bit (inquiry byte 96 bits 0-1 = 1) a page is the
// bare entropy-coded data, a restart marker after each MCU row, the interval and
// the data's size in the page-end sense.
TEST_F(Paging, JpegTransferBareDataWithRestartMarkers) {
  struct Case {
    uint8_t variant, composition, bits;
    uint16_t interval;  // MCUs in a row of 100 pixels
    int rows;           // MCU rows of 50 lines
  } cases[] = {{1, 0x80, 24, 7, 4}, {3, 0x80, 24, 13, 7}, {4, 0x10, 8, 13, 7}};
  for (const Case& c : cases) {
    WindowSetup w;
    w.composition = c.composition;
    w.bits = c.bits;
    w.compression = 4;
    w.variant = c.variant;
    dev_ = std::make_unique<Device>(scenario("sheet front=pattern:3\n"));
    ASSERT_EQ(exchange_out(*dev_, window_cdb(96), window_block(w)).status[2], 0);
    ASSERT_EQ(exchange_out(*dev_, cdb(kOpReserveUnit), Bytes()).status[2], 0);
    Exchange a = read(1 << 20);
    ASSERT_EQ(a.status[2], 2);
    Bytes s = request_sense(*dev_);
    const uint32_t size = be32(&s[9]);
    EXPECT_EQ(be32(&s[27]), size);
    EXPECT_EQ(be16(&s[31]), c.interval) << int(c.variant);
    ASSERT_GT(size, 4u);
    EXPECT_FALSE(a.data[0] == 0xFF && a.data[1] == 0xD8);
    // Markers RST0, RST1, ... between the rows; no other marker.
    int next = 0;
    for (uint32_t i = 0; i + 1 < size; ++i) {
      if (a.data[i] != 0xFF || a.data[i + 1] == 0x00) continue;
      EXPECT_EQ(a.data[i + 1], 0xD0 + next % 8) << int(c.variant) << " at " << i;
      ++next;
      ++i;
    }
    EXPECT_EQ(next, c.rows - 1) << int(c.variant);
  }
}

// A zero-height page (fault empty-page): no data in any format; the first read
// ends the page with a valid count of 0 and image fields of 0 lines and 0 bytes,
// and the next sheet is whole again.
TEST_F(Paging, EmptyPageEndsAtTheFirstRead) {
  struct Case {
    const char* name;
    const char* device;
    uint32_t composition;
    int bits;
    uint8_t compression, variant;
    uint32_t mode;
  } cases[] = {{"raw gray", "", 0x10, 8, 0, 0, 2},
               {"bare jpeg gray", "", 0x10, 8, 4, 4, 0x6000002u},
               {"jpeg stream colour", "inquiry 96 0xF1\n", 0x80, 24, 4, 1, 0x3000004u}};
  for (const Case& c : cases) {
    WindowSetup w;
    w.composition = c.composition;
    w.bits = c.bits;
    w.compression = c.compression;
    w.variant = c.variant;
    open(std::string(c.device) + "fault empty-page sheet=1\nsheet front=pattern:4\nsheet front=pattern:4\n", w);
    Exchange a = read(4096);
    ASSERT_EQ(a.status[2], 2) << c.name;
    Bytes s = request_sense(*dev_);
    EXPECT_EQ(sense_code(s), 0x8004) << c.name;
    EXPECT_EQ(be32(&s[9]), 0u) << c.name;    // valid bytes
    EXPECT_EQ(be32(&s[19]), 100u) << c.name;  // width
    EXPECT_EQ(be32(&s[23]), 0u) << c.name;    // height
    EXPECT_EQ(be32(&s[27]), 0u) << c.name;    // size
    EXPECT_EQ(be32(&s[37]), c.mode) << c.name;
    ASSERT_EQ(exchange_out(*dev_, cdb(kOpReleaseUnit), Bytes()).status[2], 0);
    ASSERT_EQ(exchange_out(*dev_, cdb(kOpReserveUnit), Bytes()).status[2], 0);
    Exchange b = read(1 << 20);
    ASSERT_EQ(b.status[2], 2) << c.name;
    s = request_sense(*dev_);
    EXPECT_EQ(be32(&s[23]), 50u) << c.name;
    EXPECT_GT(be32(&s[9]), 0u) << c.name;
    ASSERT_EQ(dev_->manifest().size(), 2u) << c.name;
    EXPECT_EQ(dev_->manifest()[0].bytes, 0u) << c.name;
  }
}

// An empty page of one side (duplex mode 0, the sides read by turns): that side
// ends at its first read, the other is whole.
TEST_F(Paging, EmptyPageOfOneSide) {
  WindowSetup w;
  w.method = 4;
  for (const char* side : {"front", "rear"}) {
    SCOPED_TRACE(side);
    const bool rearEmpty = std::string(side) == "rear";
    open(std::string("fault empty-page sheet=1 side=") + side + "\nsheet front=pattern:4 rear=pattern:5\n", w);
    const uint8_t front = read(1000).status[2];
    if (front == 2) request_sense(*dev_);
    const uint8_t rear = read(1000).status[2];
    EXPECT_EQ(front, rearEmpty ? 0 : 2);
    EXPECT_EQ(rear, rearEmpty ? 2 : 0);
    ASSERT_EQ(dev_->manifest().size(), 2u);
    EXPECT_EQ(dev_->manifest()[0].bytes == 0, !rearEmpty);
    EXPECT_EQ(dev_->manifest()[1].bytes == 0, rearEmpty);
  }
}

// jpeg-cache: a repeated sheet is served from the kept page, byte for byte
// what a device without the cache codes; new tables code the page anew.
TEST_F(Paging, JpegCacheServesWhatACoderWould) {
  WindowSetup w;
  w.composition = 0x80;
  w.bits = 24;
  w.compression = 4;
  w.variant = 1;
  Bytes tables(132, 0);
  tables[2] = 1;
  tables[3] = 0x84;
  for (int k = 0; k < 64; ++k) tables[4 + k] = tables[68 + k] = uint8_t(2 + k % 5);
  // The pages of three sheets; the tables go down before the third.
  auto pages = [&](const char* inquiry, int cache) {
    Device d(scenario(std::string(inquiry) + "jpeg-cache " + std::to_string(cache) + "\nsheet front=pattern:3 repeat=3\n"));
    EXPECT_EQ(exchange_out(d, window_cdb(96), window_block(w)).status[2], 0);
    std::vector<Bytes> out;
    for (int sheet = 0; sheet < 3; ++sheet) {
      if (sheet == 2) {
        EXPECT_EQ(exchange_out(d, send_cdb(0x8B, 132), tables).status[2], 0);
      }
      EXPECT_EQ(exchange_out(d, cdb(kOpReserveUnit), Bytes()).status[2], 0);
      Exchange a = exchange_in(d, read_cdb(0, 1 << 20), 1 << 20);
      EXPECT_EQ(a.status[2], 2);
      Bytes s = request_sense(d);
      out.emplace_back(a.data.begin(), a.data.begin() + be32(&s[9]));
      out.back().push_back(uint8_t(be16(&s[31])));  // the restart interval served with it
      EXPECT_EQ(exchange_out(d, cdb(kOpReleaseUnit), Bytes()).status[2], 0);
    }
    return out;
  };
  for (const char* inquiry : {"", "inquiry 96 0xF1\n"}) {  // bare data, complete streams
    const std::vector<Bytes> coded = pages(inquiry, 0), kept = pages(inquiry, 1);
    EXPECT_EQ(kept, coded) << inquiry;
    EXPECT_EQ(kept[1], kept[0]) << inquiry;
    EXPECT_NE(kept[2], kept[1]) << inquiry;
  }
}

// The calibration description and samples come from the scenario; gain
// blocks are checked against that description and kept in order.
TEST(SetUp, CalibrationGainsGammaAndMatrixBlocks) {
  Device d(scenario("calibration-description width=4 sample=1 lines=3 flags=1 targets=1,2,3\n"
                    "calibration-samples pattern outliers=5\nlamp state 7\n"));
  EXPECT_EQ(exchange_in(d, read_cdb(160, 5), 5).data[4], 7);
  EXPECT_EQ(exchange_in(d, read_cdb(160, 5), 5).data[4], 7);
  Bytes desc = exchange_in(d, read_cdb(96, 36), 36).data;
  EXPECT_EQ(be16(&desc[4]), 4u);
  EXPECT_EQ(desc[6], 1);
  EXPECT_EQ(desc[7], 3);
  EXPECT_EQ(desc[9], 1);
  EXPECT_EQ(be16(&desc[17]), 3u);
  Exchange data = exchange_in(d, read_cdb(98, 5 + 12), 5 + 12);
  ASSERT_EQ(data.data.size(), 17u);
  const Bytes samples = d.calibration_samples();
  EXPECT_EQ(Bytes(data.data.begin() + 5, data.data.end()), samples);
  EXPECT_EQ(samples[4], 0x01);  // the fifth sample is an outlier
  EXPECT_EQ(samples[9], 0xFF);

  Bytes gains(7 + 8, 0);
  EXPECT_EQ(exchange_out(d, send_cdb(130, 15), gains).status[2], 0);
  Bytes wrong(7 + 2 * 256, 0);
  wrong[6] = 2;
  EXPECT_NE(exchange_out(d, send_cdb(130, uint32_t(wrong.size())), wrong).status[2], 0);
  Bytes gamma(8 + 512, 0x22);
  gamma[2] = 1;
  put16(&gamma[3], 520);
  gamma[5] = 0;
  gamma[6] = 1;
  gamma[7] = 8;
  EXPECT_EQ(exchange_out(d, send_cdb(129, 520), gamma).status[2], 0);
  Bytes matrix(18, 0x04);
  EXPECT_EQ(exchange_out(d, send_cdb(131, 18), matrix).status[2], 0);
  gains[7] = 0x40;
  EXPECT_EQ(exchange_out(d, send_cdb(130, 15), gains).status[2], 0);
  ASSERT_EQ(d.set_up_blocks().size(), 4u);
  EXPECT_EQ(d.set_up_blocks()[0].first, 130);
  EXPECT_EQ(d.set_up_blocks()[1].first, 129);
  EXPECT_EQ(d.set_up_blocks()[1].second, gamma);
  EXPECT_EQ(d.set_up_blocks()[2].first, 131);
  EXPECT_EQ(d.set_up_blocks()[3].second, gains);
}

// A simplex job as the job engine runs it: job reservation, paper and lamp checks, window,
// then per sheet a reservation, block reads up to the page end, release and media check.
TEST(JobFlow, TwoSheetsThenNoPaper) {
  Device d(scenario("sheet front=flat:1\nsheet front=flat:2 height=0.1\n"));
  Bytes media = cdb(kOpMediaCheck);
  media[10] = 5;
  Bytes job = cdb(kOpReserveUnit);
  job[11] = 2;
  ASSERT_EQ(exchange_out(d, job, Bytes()).status[2], 0);
  EXPECT_EQ(exchange_in(d, media, 5).data[4], 1);
  EXPECT_EQ(exchange_in(d, read_cdb(160, 5), 5).data[4], 1);  // lamp ready
  WindowSetup w;
  w.lines = 60;  // 6000 bytes a page
  ASSERT_EQ(exchange_out(d, window_cdb(96), window_block(w)).status[2], 0);
  uint32_t want[] = {6000, 3000};  // the second sheet is only 0.1 inch long
  for (int sheet = 0; sheet < 2; ++sheet) {
    ASSERT_EQ(exchange_out(d, cdb(kOpReserveUnit), Bytes()).status[2], 0);
    uint32_t total = 0;
    for (int i = 0; i < 10; ++i) {
      Exchange e = exchange_in(d, read_cdb(0, 4096), 4096);
      EXPECT_EQ(e.data[0], sheet + 1);
      if (e.status[2] == 0) {
        total += 4096;
        continue;
      }
      Bytes s = request_sense(d);
      EXPECT_EQ(sense_code(s), 0x8004);
      total += be32(&s[9]);
      break;
    }
    EXPECT_EQ(total, want[sheet]);
    ASSERT_EQ(exchange_out(d, cdb(kOpReleaseUnit), Bytes()).status[2], 0);
    EXPECT_EQ(exchange_in(d, media, 5).data[4], sheet == 0 ? 1 : 0);
  }
  Bytes end = cdb(kOpReleaseUnit);
  end[11] = 2;
  EXPECT_EQ(exchange_out(d, end, Bytes()).status[2], 0);
  std::string ops;
  for (auto& e : d.log()) ops += char(e.op == kOpRead && e.type == 0 ? 'R' : e.op == kOpRequestSense ? 'S' : 'o');
  EXPECT_EQ(ops, "oooooRRSoooRSooo");
}

// The device's gray JPEG page (complete streams) opens in djpeg with the window's size.
TEST(JpegOut, GrayPageOpensInDjpeg) {
  if (!qvtest::haveTool("djpeg")) GTEST_SKIP() << "djpeg is not installed";
  Device d(scenario("inquiry 96 0xF1\nsheet front=skew:4\n"));
  WindowSetup w;
  w.pixels = 120;
  w.lines = 80;
  w.compression = 3;
  w.variant = 4;
  ASSERT_EQ(exchange_out(d, window_cdb(96), window_block(w)).status[2], 0);
  ASSERT_EQ(exchange_out(d, cdb(kOpReserveUnit), Bytes()).status[2], 0);
  Exchange e = exchange_in(d, read_cdb(0, 1 << 20), 1 << 20);
  ASSERT_EQ(e.status[2], 2);
  Bytes s = request_sense(d);
  EXPECT_EQ(be32(&s[37]), 0x6000002u);
  char path[] = "/tmp/qvemu-jpeg-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, e.data.data(), be32(&s[9])), ssize_t(be32(&s[9])));
  close(fd);
  qvtest::ToolResult r = qvtest::runTool({"djpeg", "-pnm", path});
  std::remove(path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 14), "P5\n120 80\n255\n");
}

TEST(Window, BadBlocksAreRefused) {
  struct Case {
    const char* what;
    size_t len;
    int field;
    uint8_t value;
    uint16_t code;
  } cases[] = {
      {"short block", 60, -1, 0, 0x1A00},
      {"wrong version", 96, 2, 1, 0x2600},
      {"bytes per line", 96, 38, 0x99, 0x2600},
      {"unknown composition", 96, 42, 0x40, 0x2600},
      {"scan method 2", 96, 44, 2, 0x2600},
  };
  for (auto& c : cases) {
    Device d(scenario(""));
    Bytes b = window_block(WindowSetup{});
    if (c.field >= 0) b[size_t(c.field)] = c.value;
    b.resize(c.len);
    put16(&b[3], uint32_t(c.len));
    if (c.field == 2) b[2] = c.value;
    Exchange e = exchange_out(d, window_cdb(uint32_t(c.len)), b);
    EXPECT_EQ(e.status[2], 2) << c.what;
    EXPECT_EQ(sense_code(request_sense(d)), c.code) << c.what;
  }
}

TEST(Records, SendsAreCheckedAgainstTheirLayout) {
  struct Case {
    const char* what;
    uint16_t type;
    Bytes data;
    uint8_t status;
  } cases[] = {
      {"clock", 0xA8, [] { Bytes b(32, 0); b[2] = 1; b[3] = 32; put16(&b[4], 126); put16(&b[6], 11);
                           put16(&b[8], 31); put16(&b[10], 23); return b; }(), 0},
      {"clock month 12", 0xA8, [] { Bytes b(32, 0); b[2] = 1; b[3] = 32; put16(&b[4], 126); put16(&b[6], 12);
                                    put16(&b[8], 1); return b; }(), 2},
      {"reset", 255, Bytes{0, 0, 1, 12, 1, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"reset short", 255, Bytes{0, 0, 1, 12, 1}, 2},
      {"head switch", 524, Bytes{0, 0, 1, 0, 0, 0, 8, 1}, 0},
      {"head switch bad length field", 524, Bytes{0, 0, 1, 0, 0, 0, 9, 1}, 2},
      {"item mask off", 515, Bytes{0, 0, 1, 0, 0, 0, 1, 0}, 0},
      {"table 225", 225, Bytes{0, 0, 1, 6, 0, 7}, 0},
      {"hardware block", 152, [] { Bytes b(68, 0); b[2] = 100; b[3] = 68; return b; }(), 0},
      {"unknown type", 999, Bytes(4, 0), 2},
  };
  for (auto& c : cases) {
    Device d(scenario(""));
    Exchange e = exchange_out(d, send_cdb(c.type, uint32_t(c.data.size())), c.data);
    EXPECT_EQ(e.status[2], c.status) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(d.sent().at(c.type), c.data) << c.what;
    }
  }
}

TEST(Records, GeneralOperationReadsEchoTheControlId) {
  Device d(scenario(""));
  struct Case {
    uint16_t type;
    uint32_t len;
    size_t check;
    uint8_t value;
  } cases[] = {{157, 7, 6, 3}, {224, 20, 3, 20}, {213, 32, 5, 1}, {528, 11, 10, 0x0D}, {512, 71, 7, 0x03}};
  for (auto& c : cases) {
    Exchange e = exchange_in(d, read_cdb(c.type, c.len), c.len);
    ASSERT_EQ(e.status[2], 0) << c.type;
    EXPECT_EQ(be16(&e.data[0]), 0x1234) << c.type;
    EXPECT_EQ(e.data[c.check], c.value) << c.type;
  }
  // A long record read first for its total length.
  Exchange head = exchange_in(d, read_cdb(142, 8), 8);
  EXPECT_EQ(be32(&head.data[3]), 35u);
}

TEST(Exchange, FaultsOfOneCommand) {
  Device d(scenario("fault wrong-ctrl-id cmd=1\nfault bad-status cmd=2 value=7\nfault short-reply cmd=3\n"));
  Exchange a = exchange_in(d, inquiry_cdb(5), 5);
  EXPECT_NE(a.ctrl(), 0x1234);
  Exchange b = exchange_in(d, inquiry_cdb(5), 5);
  EXPECT_EQ(b.ctrl(), 0x1234);
  EXPECT_EQ(b.status[2], 7);
  d.command(inquiry_cdb(336).data(), 12);
  uint8_t buf[400];
  EXPECT_EQ(d.read(buf, sizeof buf), 168);
  EXPECT_EQ(d.read(buf, sizeof buf), -1);
  Exchange c = exchange_in(d, inquiry_cdb(5), 5);  // the next command is answered again
  EXPECT_EQ(c.status[2], 0);
}

TEST(Exchange, BusyRefusesReservations) {
  Device d(scenario("sheet\nfault busy count=2\n"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(exchange_out(d, cdb(kOpReserveUnit), Bytes()).status[2], 2);
    EXPECT_EQ(sense_code(request_sense(d)), 0x9000);
  }
  Bytes r = cdb(kOpReserveUnit);
  r[11] = 2;
  EXPECT_EQ(exchange_out(d, r, Bytes()).status[2], 0);
}

TEST(Log, EveryCommandIsRecordedWithItsData) {
  char path[] = "/tmp/qvemu-log-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    Device d(scenario(std::string("log ") + path + "\n"));
    exchange_in(d, inquiry_cdb(5), 5);
    exchange_out(d, send_cdb(259, 8), Bytes{0, 0, 1, 4, 0, 0, 0, 0});
    ASSERT_EQ(d.log().size(), 2u);
    EXPECT_EQ(d.log()[1].type, 259);
    EXPECT_EQ(d.log()[1].out, (Bytes{0, 0, 1, 4, 0, 0, 0, 0}));
  }
  {
    // A sheet's page sides go into the log as the manifest.
    Device d(scenario(std::string("log ") + path + "\nsheet front=flat:7\n"));
    exchange_out(d, window_cdb(96), window_block(WindowSetup{}));
    exchange_out(d, cdb(kOpReserveUnit), Bytes());
  }
  std::ifstream in(path);
  std::string l1, l2, line, pageLine;
  std::getline(in, l1);
  std::getline(in, l2);
  while (std::getline(in, line))
    if (line.rfind("page ", 0) == 0) pageLine = line;
  std::remove(path);
  qvtest::Sha256 sha;
  Bytes flat(5000, 7);
  sha.Update(flat.data(), flat.size());
  EXPECT_EQ(pageLine, "page sheet=1 side=front bytes=5000 sha256=" + sha.HexDigest());
  EXPECT_EQ(l1, "cmd=1 op=inquiry cdb=e21234000000000000000500 ctrl=1234 type=0 len=5 control=0 status=0 sense=-");
  EXPECT_EQ(l2, "cmd=2 op=send cdb=aa1234010300000000000800 ctrl=1234 type=259 len=8 control=0 status=0 sense=- "
                "out=0000010400000000");
}


// The calibration loop and the control exchange with its planar raw data.
TEST(Service, CalibrationLoopAndControlRecords) {
  Device d(scenario("calibration-loop passes=2 busy=1\nraw-data pixels=4\n"));
  EXPECT_EQ(exchange_in(d, read_cdb(109, 8), 8).status[2], 2);  // before the start command
  Bytes passes = exchange_in(d, read_cdb(111, 8), 8).data;
  EXPECT_EQ(be32(&passes[4]), 2u);
  Bytes start(8, 0);
  start[3] = 8;
  ASSERT_EQ(exchange_out(d, send_cdb(96, 8), start).status[2], 0);
  EXPECT_EQ(exchange_in(d, read_cdb(109, 8), 8).data[4], 1);  // busy once
  EXPECT_EQ(exchange_in(d, read_cdb(109, 8), 8).data[4], 0);

  EXPECT_EQ(exchange_in(d, read_cdb(153, 36), 36).status[2], 2);  // no request yet
  Bytes request(20, 0);
  request[2] = 1;
  request[3] = 20;
  request[4] = 0xAB;
  EXPECT_EQ(exchange_out(d, send_cdb(147, 19), Bytes(19, 0)).status[2], 2);
  ASSERT_EQ(exchange_out(d, send_cdb(147, 20), request).status[2], 0);
  Bytes answer = exchange_in(d, read_cdb(153, 36), 36).data;
  EXPECT_EQ(be16(&answer[4]), 4u);
  EXPECT_EQ(be16(&answer[6]), 0x8000u);
  EXPECT_EQ(answer[8], 0xAB);
  Bytes raw = exchange_in(d, read_cdb(154, 24), 24).data;
  ASSERT_EQ(raw.size(), 24u);
  EXPECT_EQ(raw[0], 0);       // line 0: red run
  EXPECT_EQ(raw[5], 83);      // green of pixel 1
  EXPECT_EQ(raw[12], 11);     // line 1 starts
}

}  // namespace
}  // namespace qvemu
