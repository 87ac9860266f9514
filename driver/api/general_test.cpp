/*
 * Checks the tagged reads and writes of QVGeneralOperation and the imprinter calls against a fake
 * scanner. A test plants inquiry bytes and records, opens the device, runs an operation and
 * compares either the caller's buffer or the bytes sent to the device. The bring-up reads the
 * inquiry data, so a later change to it counts only after another Start and Open. Buffers are
 * often filled with 0xCC first, which tells a written zero from an untouched byte.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "device/CImprinter.h"
#include "api/testing/DriverFixture.h"
#include "job/CScanner.h"
#include "support/RunTool.h"

namespace {

using namespace qvtest;

constexpr BYTE kRead = QV_GENERAL_READ, kWrite = QV_GENERAL_WRITE;
// These are data type codes, not sizes: 2 stands for one byte, 7 for two and 4 for four. The write
// tests below also pass 3 for a two-byte value.
constexpr DWORD kU8 = 2, kU16 = 7, kU32 = 4;

class General : public DriverTest {
protected:
  // The count is in units of the data type, so type kU16 with count 1 moves two bytes.
  long Op(HDevice &h, BYTE op, DWORD tag, DWORD type, DWORD count, void *data) {
    return QVGeneralOperation(kAPID, &h, op, tag, type, count, data);
  }
};

// The low part of each word is scaled by the two resolutions: 0x10 x 600 / 300 = 32. The top bits
// choose which values exist: 0x4010 fills tags 1 and 2, 0x0010 only tag 3, and 0x8010 leaves tags
// 5 and 6 at 0.
TEST_F(General, OverscanFromTheInquiryWords) {
  FakeScanner &s = Add();
  s.inquiry[91] = 0x03;
  s.SetWord(16, 300);
  s.SetWord(58, 600);
  s.SetWord(80, 0x4010);  // head: both values
  s.SetWord(82, 0x0010);  // tail: attach only
  s.SetWord(84, 0x8010);  // left: none
  HDevice h = Open();
  const struct {
    DWORD tag;
    WORD value;
  } cases[] = {{1, 32}, {2, 32}, {3, 32}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}};
  for (const auto &c : cases) {
    // The start value differs from each expected one, so a call that wrote nothing would be
    // noticed.
    WORD v = 0xFFFF;
    ASSERT_EQ(Op(h, kRead, c.tag, kU16, 1, &v), 0);
    EXPECT_EQ(v, c.value) << c.tag;
  }
  s.SetWord(16, 0);  // no base resolution: no division
  // The changed resolution is picked up only by a new start and open.
  Start();
  h = Open();
  WORD v = 1;
  ASSERT_EQ(Op(h, kRead, 1, kU16, 1, &v), 0);
  EXPECT_EQ(v, 0);
}

TEST_F(General, SizesFollowTheDataTypeAndUnknownTagsDoNothing) {
  FakeScanner &s = Add();
  HDevice h = Open();
  const size_t before = s.commands.size();
  BYTE buffer[512];
  memset(buffer, 0xCC, sizeof(buffer));
  // These types have no unit size, so 64 units make 0 bytes. Tag 9 is a table that exists, so only
  // the size can explain why the buffer stays as it was.
  for (DWORD type : {0u, 1u, 16u}) {
    ASSERT_EQ(Op(h, kRead, 9, type, 64, buffer), 0);
    EXPECT_EQ(buffer[0], 0xCC) << type;  // n = 0: nothing copied
  }
  ASSERT_EQ(Op(h, kRead, 39, kU8, 16, buffer), 0);
  EXPECT_EQ(buffer[0], 0);  // zeroed, nothing produced
  // An unknown write tag succeeds as well and sends nothing, so a result of 0 does not prove that
  // the device got a record.
  ASSERT_EQ(Op(h, kWrite, 0x4099, kU8, 16, buffer), 0);
  EXPECT_EQ(s.commands.size(), before);
  // The operation 3 is neither read nor write and is refused, unlike an unknown tag.
  EXPECT_EQ(Op(h, 3, 1, kU8, 1, buffer), -VORL_PARAMETER_CHECK_ERROR);
  // The size would be 0x10000000 x 4 bytes, or 1 GiB, and must be refused before the 512-byte
  // buffer is touched.
  EXPECT_EQ(Op(h, kRead, 9, kU32, 0x10000000, buffer), -VORL_PARAMETER_CHECK_ERROR);  // not a device value
}

TEST_F(General, JpegTablesMatchWhatCjpegWrites) {
  if (!haveTool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  Add();
  HDevice h = Open();
  // A baseline file at quality 50 carries the standard tables unscaled.
  char path[] = "/tmp/qvdrv-tables-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // A P6 image has three bytes per pixel, so 8 x 8 pixels need 192. It is a colour image, so the
  // file carries tables for both luminance and chrominance.
  const std::string ppm = "P6\n8 8\n255\n" + std::string(192, '\x80');
  ASSERT_EQ(write(fd, ppm.data(), ppm.size()), ssize_t(ppm.size()));
  close(fd);
  const ToolResult r = runTool({"cjpeg", "-quality", "50", "-baseline", "-sample", "2x2", path});
  unlink(path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string &jpeg = r.out;
  std::vector<std::vector<BYTE>> dqt, dht;
  // The walk starts behind the two-byte start marker. A segment's length includes its own two
  // bytes but not the marker, so the body begins at i + 4 and the next segment at i + 2 + length.
  for (size_t i = 2; i + 4 <= jpeg.size() && BYTE(jpeg[i]) == 0xFF;) {
    const BYTE marker = BYTE(jpeg[i + 1]);
    const size_t length = (BYTE(jpeg[i + 2]) << 8) | BYTE(jpeg[i + 3]);
    const std::vector<BYTE> body(jpeg.begin() + long(i) + 4, jpeg.begin() + long(i) + 2 + long(length));
    // One segment may hold several quantization tables, each with an id byte and 64 one-byte
    // entries. The id is skipped and the entries stay in the order of the file.
    for (size_t j = 0; marker == 0xDB && j + 65 <= body.size(); j += 65)
      dqt.emplace_back(body.begin() + long(j) + 1, body.begin() + long(j) + 65);
    // A Huffman table is a class/id byte, 16 counts and as many values as the counts add up to.
    // Its size is known only after the sum, so the step is worked out inside the loop.
    for (size_t j = 0; marker == 0xC4 && j + 17 <= body.size();) {
      size_t n = 0;
      for (size_t k = 0; k < 16; ++k) n += body[j + 1 + k];
      dht.emplace_back(body.begin() + long(j), body.begin() + long(j + 17 + n));
      j += 17 + n;
    }
    // Compressed data follows the scan header and has no segment lengths, so the walk must end
    // here.
    if (marker == 0xDA) break;
    i += 2 + length;
  }
  ASSERT_EQ(dqt.size(), 2u);
  ASSERT_EQ(dht.size(), 4u);
  for (DWORD tag : {9u, 10u}) {
    BYTE q[64];
    ASSERT_EQ(Op(h, kRead, tag, kU8, 64, q), 0);
    EXPECT_EQ(std::vector<BYTE>(q, q + 64), dqt[tag - 9]) << tag;
  }
  // Counts and values by tag pair; the segment's class/id byte picks the table.
  const struct {
    DWORD tag;
    BYTE classId;
  } tables[] = {{11, 0x10}, {13, 0x00}, {15, 0x11}, {17, 0x01}};
  // In the class/id byte the high half is 1 for AC and 0 for DC, and the low half is the table
  // number. Tag 11 thus gives the counts of AC table 0, and tag 12 its values.
  for (const auto &t : tables) {
    const std::vector<BYTE> *segment = nullptr;
    for (const auto &d : dht)
      if (d[0] == t.classId) segment = &d;
    ASSERT_NE(segment, nullptr);
    BYTE counts[16], values[256];
    ASSERT_EQ(Op(h, kRead, t.tag, kU8, 16, counts), 0);
    memset(values, 0xCC, sizeof(values));
    ASSERT_EQ(Op(h, kRead, t.tag + 1, kU8, 256, values), 0);
    EXPECT_EQ(std::vector<BYTE>(counts, counts + 16), std::vector<BYTE>(segment->begin() + 1, segment->begin() + 17));
    // The 17 bytes taken off are the class/id byte and the 16 counts. A DC table with 12 values
    // has a segment of 29 bytes here.
    const size_t n = segment->size() - 17;
    EXPECT_EQ(std::vector<BYTE>(values, values + n), std::vector<BYTE>(segment->begin() + 17, segment->end()));
    for (size_t k = n; k < 256; ++k) ASSERT_EQ(values[k], 0) << t.tag;  // exactly the sum of the counts
  }
}

// The device stores its numbers high byte first, and the reads must hand them over in host order.
// The bytes 0x01 0x02 in record 157 become 0x0102, while single bytes pass unchanged.
TEST_F(General, DeviceRecordsReadInHostOrder) {
  FakeScanner &s = Add();
  s.inquiry[96] = 0xF0;
  s.inquiry[97] = 0x0C;
  s.inquiry[120] = 0x0C;
  s.records[157] = {0, 0, 1, 7, 0x01, 0x02, 0x33};
  s.records[224] = {0, 0, 1, 20, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<BYTE> table(265, 0);
  table[5] = 0x0F;
  table[6] = 0xA1;  // identifier 4001
  table[7] = 1;     // 16-bit units
  table[8] = 4;     // two of them
  table[11] = 0x01;
  table[12] = 0x02;
  s.records[225] = table;
  s.records[240] = {0, 0, 1, 0, 0, 0, 16, 9, 0, 0, 0, 1, 0, 0, 0, 2, 0x12, 0x34, 0x56};
  s.records[528] = {0, 0, 1, 0, 0, 0, 11, 0xDE, 0xAD, 0xBE, 0xEF};
  HDevice h = Open();
  BYTE b[64] = {};
  ASSERT_EQ(Op(h, kRead, 20, kU8, 1, b), 0);
  EXPECT_EQ(b[0], 1);
  WORD w = 0;
  ASSERT_EQ(Op(h, kRead, 22, kU16, 1, &w), 0);
  EXPECT_EQ(w, 0x0102);
  ASSERT_EQ(Op(h, kRead, 24, kU8, 1, b), 0);
  EXPECT_EQ(b[0], 0x33);
  ASSERT_EQ(Op(h, kRead, 25, kU8, 16, b), 0);
  // The output is packed: four bytes, then two, then single bytes. The fields are copied out with
  // memcpy because they need not be aligned.
  DWORD d;
  memcpy(&d, b, 4);
  EXPECT_EQ(d, 0x11223344u);
  memcpy(&w, b + 4, 2);
  EXPECT_EQ(w, 0x5566);
  EXPECT_EQ(b[6], 7);
  BYTE entry[260];
  ASSERT_EQ(Op(h, kRead, 26, kU8, 260, entry), 0);
  memcpy(&w, entry, 2);
  EXPECT_EQ(w, 4001);
  memcpy(&w, entry + 6, 2);
  EXPECT_EQ(w, 0x0102);
  ASSERT_EQ(Op(h, kRead, 29, kU32, 1, &d), 0);
  EXPECT_EQ(d, 9u);
  ASSERT_EQ(Op(h, kRead, 30, kU8, 12, b), 0);
  // The first number starts at offset 1, right behind a single byte, and the two-byte value
  // follows at offset 9.
  memcpy(&d, b + 1, 4);
  EXPECT_EQ(d, 1u);
  memcpy(&w, b + 9, 2);
  EXPECT_EQ(w, 0x1234);
  ASSERT_EQ(Op(h, kRead, 34, kU32, 1, &d), 0);
  EXPECT_EQ(d, 0xDEADBEEFu);
  // Abilities missing: refused, or for tags 25-27 an empty success.
  s.inquiry[96] = s.inquiry[97] = s.inquiry[120] = 0;
  Start();
  h = Open();
  memset(b, 0xCC, sizeof(b));
  ASSERT_EQ(Op(h, kRead, 25, kU8, 16, b), 0);
  EXPECT_EQ(b[0], 0);
  for (DWORD tag : {29u, 30u, 31u, 32u, 34u, 35u, 36u, 37u, 38u})
    EXPECT_EQ(Op(h, kRead, tag, kU8, 4, b), -VORL_PARAMETER_CHECK_ERROR) << tag;
}

// The word at 48 holds the offset of the table, 1140, where a count comes first and six-byte
// entries follow. The count of 200 is a claim of the device, so the copy must also stop where the
// inquiry data ends.
TEST_F(General, LongPageTableIsBoundedByTheInquiryData) {
  FakeScanner &s = Add();
  s.SetWord(48, 1140);
  s.inquiry[1140] = 200;  // far more entries than fit
  s.inquiry[1141] = 7;
  s.inquiry[1142] = 30;
  s.inquiry[1146] = 0x10;  // Length 0x10 (big-endian at 1143)
  HDevice h = Open();
  BYTE out[6 * 200];
  memset(out, 0xCC, sizeof(out));
  ASSERT_EQ(Op(h, kRead, 28, kU8, sizeof(out), out), 0);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 30);
  DWORD length;
  memcpy(&length, out + 2, 4);
  EXPECT_EQ(length, 0x10u);
  // Output entries take six bytes as well, so offset 12 is the third one. It reads 0 and not 0xCC,
  // because the part of the buffer that was not filled is cleared.
  EXPECT_EQ(out[12], 0);   // two whole entries fit before the end of the data
  EXPECT_EQ(out[18], 0);   // nothing past them
}

// The pair count comes from the device and cannot be used as a size: 0x7FFFFFFF pairs of eight
// bytes would not even fit in 32 bits. The length in the record's header limits the copy.
TEST_F(General, NestedListsAreBoundedByTheRecord) {
  FakeScanner &s = Add();
  s.inquiry[125] = 0x80;
  s.SetWord(126, 1000);
  s.inquiry[1000] = 7;
  s.inquiry[1006] = 0x10;
  // One group of one group of 0x7FFFFFFF pairs, in a record of two pairs.
  std::vector<BYTE> r = {0, 0, 1, 0, 0, 0, 35, 0, 0, 0, 1, 0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF};
  // Two pairs are four numbers. With the three counts before them that makes seven numbers or 28
  // bytes, and the 7-byte header brings the record to the stated 35.
  for (int i = 1; i <= 4; ++i) r.insert(r.end(), {0, 0, 0, BYTE(i)});
  s.records[142] = r;
  HDevice h = Open();
  DWORD out[16];
  memset(out, 0xCC, sizeof(out));
  ASSERT_EQ(Op(h, kRead, 38, kU32, 16, out), 0);
  EXPECT_EQ(out[0], 1u);
  // The count is passed on as the device gave it, so a caller must not loop by it alone.
  EXPECT_EQ(out[2], 0x7FFFFFFFu);
  EXPECT_EQ(out[3], 1u);
  EXPECT_EQ(out[6], 4u);
  EXPECT_EQ(out[7], 0u);  // 28 bytes of payload; the rest stays zeroed
  DWORD total = 0;
  // Tag 37 gives the payload size, 35 - 7 = 28, from which a caller can size the buffer for tag
  // 38.
  ASSERT_EQ(Op(h, kRead, 37, kU32, 1, &total), 0);
  EXPECT_EQ(total, 28u);
}

// Short records have a 4-byte header with the length in byte 3, so a WORD makes 6; long ones have
// a 7-byte header with the length in byte 6, so two bytes make 9. Tag 0x4010 differs and puts its
// value in byte 3. The word 0xBEEF goes out high byte first, while tags 0x4016 and 0x4019 send the
// DWORD's low byte first.
TEST_F(General, WritesBuildTheirRecords) {
  FakeScanner &s = Add();
  s.inquiry[96] = 0xF0;
  s.inquiry[97] = 0x8D;
  s.inquiry[120] = 0x09;
  s.inquiry[125] = 0x80;
  s.SetWord(126, 1000);
  s.inquiry[1000] = 7;
  s.inquiry[1006] = 0x30;
  HDevice h = Open();
  DWORD value = 0x01020304;
  WORD w = 0xBEEF;
  BYTE bytes[16] = {9, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0};
  const struct {
    const char *name;
    DWORD tag, type, count;
    void *data;
    WORD dataType;
    std::vector<BYTE> sent;
  } cases[] = {
      {"0x400C", 0x400C, 3, 1, &w, 225, {0, 0, 1, 6, 0xBE, 0xEF}},
      {"0x4013", 0x4013, 3, 1, &w, 213, {0, 0, 1, 6, 0xBE, 0xEF}},
      {"0x4010", 0x4010, kU8, 1, bytes, 157, {0, 0, 1, 9}},
      {"0x4015", 0x4015, kU8, 2, bytes, 527, {0, 0, 1, 0, 0, 0, 9, 9, 2}},
      {"0x4016", 0x4016, kU32, 1, &value, 158, {0, 0, 1, 8, 4, 3, 2, 1}},
      {"0x4019", 0x4019, kU32, 1, &value, 143, {0, 0, 1, 8, 4, 3, 2, 1}},
      {"0x4011", 0x4011, kU8, 3, bytes, 240, {0, 0, 1, 0, 0, 0, 10, 2, 9, 0}},
      {"0x4012", 0x4012, kU8, 2, bytes, 142, {0, 0, 1, 6, 9, 2}},
  };
  for (const auto &c : cases) {
    s.sent.clear();
    ASSERT_EQ(Op(h, kWrite, c.tag, c.type, c.count, c.data), 0) << c.name;
    // Exactly one record may go out per write, otherwise the comparison below could miss a second
    // one.
    ASSERT_EQ(s.sent.size(), 1u) << c.name;
    EXPECT_EQ(+s.sent[0].type, c.dataType) << c.name;
    EXPECT_EQ(s.sent[0].data, c.sent) << c.name;
  }
  // 0x400E: N = 2 pairs need 18 bytes; the caller gave 10.
  EXPECT_EQ(Op(h, kWrite, 0x400E, kU8, 10, bytes), -VORL_PARAMETER_CHECK_ERROR);
  bytes[1] = 1;  // one pair: 8 x 1 + 2 = 10 bytes
  s.sent.clear();
  ASSERT_EQ(Op(h, kWrite, 0x400E, kU8, 10, bytes), 0);
  // The length is 7 + 10 = 17. The leading two bytes go out as given, and the bytes of each
  // four-byte number are reversed.
  EXPECT_EQ(s.sent[0].data, std::vector<BYTE>({0, 0, 1, 0, 0, 0, 17, 9, 1, 1, 0, 0, 0, 2, 0, 0, 0}));
  // Two words are given where the tag takes one, and the call refuses the excess instead of
  // cutting it off.
  EXPECT_EQ(Op(h, kWrite, 0x400C, 3, 2, &w), -VORL_PARAMETER_CHECK_ERROR);
  BYTE entry[260] = {};
  entry[0] = 0xA1;
  entry[1] = 0x0F;  // identifier 4001 in host order
  entry[2] = 1;
  entry[3] = 2;
  entry[6] = 0x34;
  entry[7] = 0x12;
  s.sent.clear();
  ASSERT_EQ(Op(h, kWrite, 0x400D, kU8, 260, entry), 0);
  const std::vector<BYTE> &t = s.sent[0].data;
  // The identifier decides the layout: 4001 gives a 512-byte record with 2 in byte 2, while
  // identifier 5 below gives the 265-byte form.
  ASSERT_EQ(t.size(), 512u);
  EXPECT_EQ(t[2], 2);
  EXPECT_EQ((t[5] << 8) | t[6], 4001);
  EXPECT_EQ((t[11] << 8) | t[12], 0x1234);
  EXPECT_EQ((t[281] << 8) | t[282], 1);
  entry[0] = 5;
  entry[1] = 0;
  s.sent.clear();
  ASSERT_EQ(Op(h, kWrite, 0x400D, kU8, 260, entry), 0);
  EXPECT_EQ(s.sent[0].data.size(), 265u);
}

// A level 1 reset needs the ability bit in inquiry byte 120. Without it the call is refused and
// the device sees no command; with it one record goes out with the level in byte 4.
TEST_F(General, ResetLevels) {
  FakeScanner &s = Add();
  HDevice h = Open();
  RESETPARAMETER reset = {1, {}};
  const size_t before = s.commands.size();
  EXPECT_EQ(Op(h, kWrite, TAG_SEND_RESET, 6, 8, &reset), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(s.commands.size(), before);
  s.inquiry[120] = 0x01;
  Start();
  h = Open();
  s.sent.clear();
  ASSERT_EQ(Op(h, kWrite, TAG_SEND_RESET, 6, 8, &reset), 0);
  ASSERT_EQ(s.SentOf(255).size(), 1u);
  EXPECT_EQ(s.SentOf(255)[0][4], 1);
  // An unknown level is not an error: the call returns 0 and sends nothing.
  reset.Level = 7;
  s.sent.clear();
  ASSERT_EQ(Op(h, kWrite, TAG_SEND_RESET, 6, 8, &reset), 0);
  EXPECT_TRUE(s.sent.empty());
}

// ---- imprinter

class Imprinter : public DriverTest {
protected:
  void SetUp() override {
    DriverTest::SetUp();
    // The imprinter must be enabled before the open, because the bring-up looks for it.
    Add().EnableImprinter();
    h = Open();
    // The open sends records too, so they are dropped and a test sees only its own.
    scanners[0]->sent.clear();
  }
  ImprinterParameter Plain() {
    ImprinterParameter p = {};
    return p;
  }
  FakeScanner &S() { return *scanners[0]; }
  HDevice h = 0;
};

// A stop while the motor rests and a second start while it runs both succeed without a record. In
// the record that is sent the last byte is 1 for start and 2 for stop.
TEST_F(Imprinter, MotorCommandsOnlyWhenTheStateChanges) {
  CImprinter *imp = Item(h)->pImprinter;
  EXPECT_TRUE(imp->StopImprinterMotor(true));
  EXPECT_TRUE(S().sent.empty());
  EXPECT_TRUE(imp->StartImprinterMotor(true));
  EXPECT_TRUE(imp->StartImprinterMotor(false));
  ASSERT_EQ(S().SentOf(525).size(), 1u);
  EXPECT_EQ(S().SentOf(525)[0], std::vector<BYTE>({0, 0, 1, 0, 0, 0, 8, 1}));
  EXPECT_TRUE(imp->StopImprinterMotor(true));
  EXPECT_EQ(S().SentOf(525).back()[7], 2);
}

TEST_F(Imprinter, AllItemsOffSendsOnlyTheMask) {
  ImprinterParameter p = Plain();
  ASSERT_EQ(QVSetImprinterParameter(kAPID, &h, &p, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(S().sent.size(), 1u);
  EXPECT_EQ(S().sent[0].type, 515);
  // Byte 6 is 1, the size of the payload alone. In the motor record the same byte is 8 and
  // includes the header.
  EXPECT_EQ(S().sent[0].data, std::vector<BYTE>({0, 0, 1, 0, 0, 0, 1, 0}));
}

TEST_F(Imprinter, SettingsAreSentInOrderWithTheirBlocks) {
  ImprinterParameter p = Plain();
  p.EnableCounter = 1;
  p.CounterLength = 6;
  p.dwCounterStartValue = 1000;
  p.CounterControl = 0x21;
  for (int i = 0; i < 10; ++i) p.CounterSymbolSize[i] = 4;  // 40 in all
  std::vector<BYTE> symbols(80, 0x77);
  ASSERT_EQ(QVSetImprinterParameter(kAPID, &h, &p, symbols.data(), nullptr, nullptr, nullptr), 0);
  std::vector<WORD> order;
  for (const Sent &s : S().sent) order.push_back(s.type);
  // The whole list is compared, so a wrong order, a missing record or an extra one fails the test.
  ASSERT_EQ(order, std::vector<WORD>({519, 515, 517, 514}));
  EXPECT_EQ(S().SentOf(517)[0].size(), 109u);
  EXPECT_EQ(S().SentOf(515)[0][7], 0x06);
  const std::vector<BYTE> param = S().SentOf(514)[0];
  ASSERT_EQ(param.size(), 39u);
  // The start value 1000 is stored high byte first in bytes 9 and 10.
  EXPECT_EQ((param[9] << 8) | param[10], 1000);
  EXPECT_EQ(param[14], 6);
  EXPECT_EQ(param[27], 0x21);
  EXPECT_TRUE(Item(h)->pImprinter->SettingsActive());
}

// Each page byte selects items for one page, and the settings must provide them. With DateTimeType
// 3 the byte 0x28 passes and 0x48 is refused; 0x01 needs the image and passes only when
// EnablePrintImage is set.
TEST_F(Imprinter, MultiPageBytesMustFitTheEnabledItems) {
  const struct {
    BYTE dateTimeType, enableImage;
    BYTE page;
    long result;
  } cases[] = {
      {3, 0, 0x28, 0},
      {3, 0, 0x48, -VORL_PARAMETER_CHECK_ERROR},
      {6, 0, 0x58, 0},
      {1, 0, 0x78, 0},
      {3, 0, 0x01, -VORL_PARAMETER_CHECK_ERROR},
      {3, 1, 0x01, 0},
      {3, 0, 0x88, -VORL_PARAMETER_CHECK_ERROR},
  };
  BYTE dateSymbols[64] = {};
  BYTE image[4] = {};
  for (const auto &c : cases) {
    ImprinterParameter p = Plain();
    p.DateTimeType = c.dateTimeType;
    p.EnablePrintImage = c.enableImage;
    // The size is filled in even where the image is off, so the enable byte alone decides whether
    // a page may use it.
    p.dwPrintImageSize = sizeof(image);
    p.EnableMultiPagesSetting = 1;
    p.dwMultiPagesSettingSize = 1;
    BYTE page = c.page;
    S().sent.clear();
    EXPECT_EQ(QVSetImprinterParameter(kAPID, &h, &p, nullptr, image, dateSymbols, &page), c.result)
        << std::hex << int(c.page);
    if (c.result != 0) {
      // The device is left with every item off.
      ASSERT_FALSE(S().sent.empty());
      EXPECT_EQ(S().sent.back().data, std::vector<BYTE>({0, 0, 1, 0, 0, 0, 1, 0}));
    } else {
      // The 7-byte header and one page byte make 8.
      EXPECT_EQ(S().SentOf(515)[0].size(), 8u);  // the multi-page block stands for the mask
    }
  }
}

TEST_F(Imprinter, AbilityFromInquiryAndInformation) {
  void *p = nullptr;
  ASSERT_EQ(QVGetImprinterAbility(kAPID, &h, &p), 0);
  const auto *a = static_cast<IMPRINTERABILITY_VER200 *>(p);
  EXPECT_EQ(+a->Version, 200);
  EXPECT_EQ(+a->Size, 121);
  EXPECT_EQ(+a->InquiryBytes[0], 18);
  EXPECT_EQ(+a->InquiryBytes2[0], 14);
  EXPECT_EQ(+a->InfoValues[0], 0x11u);
  EXPECT_EQ(+a->InfoValues[3], 0x14u);
}

TEST_F(Imprinter, DeviceWithoutImprinterObjectIsNotFound) {
  CImprinter *kept = Item(h)->pImprinter;
  // The pointer is taken out by hand and put back at the end. The checks in between use EXPECT,
  // because a failing ASSERT would return early and leave the item without its object.
  Item(h)->pImprinter = nullptr;  // as on a device without one
  void *p = nullptr;
  EXPECT_EQ(QVGetImprinterAbility(kAPID, &h, &p), -VORL_NOT_FOUND_SCANNER);
  ImprinterParameter q = Plain();
  EXPECT_EQ(QVSetImprinterParameter(kAPID, &h, &q, nullptr, nullptr, nullptr, nullptr), -VORL_NOT_FOUND_SCANNER);
  Item(h)->pImprinter = kept;
}

}  // namespace
