/*
 * Drives the driver's NVM calls against a fake scanner: whole-record and single-tag reads and
 * writes, the self-test and the initialization. A typical test seeds the fake's NVM through the
 * fixture, opens a handle, makes one call, then checks what the caller got as well as the commands
 * and data the fake logged. The device side is big-endian and the caller's side is host order, so
 * many expected values are byte swaps of the seeded ones. Tests that need a second device rebuild
 * the fixture by hand in between.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "job/QvNvm.h"
#include "api/testing/DriverFixture.h"
#include "job/CScanner.h"

namespace {

using namespace qvtest;

class Nvm : public DriverTest {
protected:
  // Seeds recognizable values at the offsets of either layout. Version 2 has a two-byte length
  // field where version 1 has one byte, so later fields move up by one: BornYear sits at 36 in
  // version 1 and at 37 in version 2.
  FakeScanner &Scanner(int version) {
    FakeScanner &s = Add("SN0001", version);
    const size_t shift = version == 2 ? 1 : 0;
    s.PutNvm32(4 + shift, 0x01020304);    // PadScanCount
    s.PutNvm16(20 + shift, 0x1111);       // LeadingEdgeFlatbed
    s.PutNvm16(30 + shift, 0x6666);       // SideEdgeADFRearPage
    s.PutNvm16(32 + shift, 7);            // BornMonth
    s.PutNvm16(36 + shift, 2019);         // BornYear
    memcpy(&s.nvm[50 + shift], "SERIAL-1", 8);
    s.PutNvm32(77 + shift, 4242);         // RollerCount
    s.PutNvm16(126 + shift, 30);          // PowerOffTime
    // This counter is seeded for version 2 alone, so its offset is written out without the shift.
    if (version == 2) s.PutNvm32(137, 77);  // PickupRollerCount
    return s;
  }
  static void Today(WORD *m, WORD *d, WORD *y) {
    time_t now = time(nullptr);
    struct tm t;
    // The C library counts months from 0 and years from 1900, so both are adjusted below: a
    // tm_year of 125 becomes 2025.
    localtime_r(&now, &t);
    *m = WORD(t.tm_mon + 1);
    *d = WORD(t.tm_mday);
    *y = WORD(t.tm_year + 1900);
  }
};

TEST_F(Nvm, WholeRecordArrivesInHostOrderForBothVersions) {
  {
    Scanner(1);
    HDevice h = Open();
    // A null record pointer asks the call to supply the record itself; the version 2 half below
    // passes its own.
    void *p = nullptr;
    ASSERT_EQ(QVReadNVMData(kAPID, &h, &p, 0, nullptr), 0);
    const auto *r = static_cast<NVMDATA_VER100 *>(p);
    // The unary plus yields a copy. EXPECT_EQ takes its arguments by reference, and a reference
    // cannot bind to a packed field.
    EXPECT_EQ(+r->Version, 100);
    EXPECT_EQ(+r->CtrlID, 0x1234);
    EXPECT_EQ(+r->PadScanCount, 0x01020304u);
    EXPECT_EQ(+r->LeadingEdgeFlatbed, 0x1111);
    EXPECT_EQ(+r->BornYear, 2019);
    EXPECT_EQ(+r->RollerCount, 4242u);
    EXPECT_EQ(+r->PowerOffTime, 30);
    EXPECT_EQ(memcmp(r->SN, "SERIAL-1", 8), 0);
  }
  // Rebuilding the fixture gives the version 2 device a fresh start instead of adding it beside
  // the first one.
  TearDown();
  SetUp();
  Scanner(2);
  HDevice h = Open();
  NVMDATA_VER200 r;
  void *p = &r;
  ASSERT_EQ(QVReadNVMData(kAPID, &h, &p, 0, nullptr), 0);
  EXPECT_EQ(+r.Version, 200);
  EXPECT_EQ(+r.Size, 262);
  EXPECT_EQ(+r.PadScanCount, 0x01020304u);
  EXPECT_EQ(+r.SideEdgeADFRearPage, 0x6666);
  EXPECT_EQ(+r.PickupRollerCount, 77u);
  EXPECT_EQ(Item(h)->pScanner->GetNVMVersion(), 2);
}

TEST_F(Nvm, DeviceSizeBeyondTheBufferIsBounded) {
  FakeScanner &s = Scanner(2);
  s.PutNvm16(3, 4000);  // claims far more than the driver's buffer
  HDevice h = Open();
  const size_t reads = s.commands.size();
  NVMDATA_VER200 r;
  void *p = &r;
  ASSERT_EQ(QVReadNVMData(kAPID, &h, &p, 0, nullptr), 0);
  // Proves that the last command belongs to this read and was not left over from Open.
  ASSERT_GT(s.commands.size(), reads);
  const Block &last = s.commands.back();
  // Bytes 7 to 10 of the command hold the requested length, high byte first: the claimed 4000 must
  // have been cut to 512.
  EXPECT_EQ(DWORD((last[7] << 24) | (last[8] << 16) | (last[9] << 8) | last[10]), 512u);
  EXPECT_EQ(+r.PadScanCount, 0x01020304u);
}

TEST_F(Nvm, UnknownTagsAndMissingAbilitiesAreRefusedWithoutACommand) {
  FakeScanner &s = Scanner(1);
  HDevice h = Open();
  // Counted after Open, so any growth would come from a call that should have been refused before
  // reaching the device.
  const size_t before = s.commands.size();
  BYTE buffer[512] = {};
  void *p = buffer;
  EXPECT_EQ(QVReadNVMData(kAPID, &h, &p, 23, nullptr), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVReadNVMData(kAPID, &h, &p, -1, nullptr), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVWriteNVMData(kAPID, &h, 23, 3, buffer, 1), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVWriteNVMData(kAPID, &h, 11, 3, buffer, 1), -VORL_PARAMETER_CHECK_ERROR);  // version 2 tag
  EXPECT_EQ(QVWriteNVMData(kAPID, &h, 4, 7, buffer, 1), -VORL_PARAMETER_CHECK_ERROR);   // no such type
  NVMDATA_VER200 v2 = {};
  v2.Version = 200;
  EXPECT_EQ(QVWriteNVMData(kAPID, &h, 0, 0, &v2, 1), -VORL_PARAMETER_CHECK_ERROR);  // version mismatch
  EXPECT_EQ(s.commands.size(), before);
  EXPECT_EQ(QVWriteNVMData(kAPID, &h, 10, 3, buffer, 1), 0);  // a version 1 tag goes through

  CScannerManagerScannerItem *item = Item(h);
  // Each row names one ability bit and the call that depends on it: 0x10 reading the record, 0x08
  // reading a tag, 0x04 writing the record, 0x02 writing a tag.
  const struct {
    BYTE ability;
    long tag;
    bool write;
  } cases[] = {{0x10, 0, false}, {0x08, 3, false}, {0x04, 0, true}, {0x02, 4, true}};
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    FakeScanner &t = Scanner(2);
    // 0x1E is all four bits together; taking out 0x08, for example, leaves 0x16, so just the
    // ability under test is absent.
    t.inquiry[89] = BYTE(0x1E & ~c.ability);
    h = Open();
    item = Item(h);
    const size_t n = t.commands.size();
    NVMDATA_VER200 record = {};
    record.Version = 200;
    void *out = &record;
    const long ret = c.write ? QVWriteNVMData(kAPID, &h, c.tag, 3, &record, 1)
                             : QVReadNVMData(kAPID, &h, &out, c.tag, nullptr);
    EXPECT_EQ(ret, -VORL_PARAMETER_CHECK_ERROR) << int(c.ability);
    EXPECT_EQ(t.commands.size(), n);
  }
  (void)item;
}

TEST_F(Nvm, WholeRecordWritesHaveTheirExactSizes) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    TearDown();
    SetUp();
    FakeScanner &s = Scanner(version);
    HDevice h = Open();
    BYTE record[262];
    void *p = record;
    ASSERT_EQ(QVReadNVMData(kAPID, &h, &p, 0, nullptr), 0);
    const size_t shift = version == 2 ? 1 : 0;
    DWORD pad = 99;
    memcpy(record + 4 + shift, &pad, 4);
    // Record byte k travels at k + 2, so with version 2 the 263 sent bytes end at record byte 260,
    // and with version 1 the 134 bytes end at 131.
    record[261] = 0xEE;  // never sent
    ASSERT_EQ(QVWriteNVMData(kAPID, &h, 0, 0, record, 1), 0);
    const auto writes = s.SentOf(133);
    ASSERT_EQ(writes.size(), 1u);
    const std::vector<BYTE> &w = writes[0];
    ASSERT_EQ(w.size(), version == 1 ? 134u : 263u);
    EXPECT_EQ(w[0], 0x12);
    EXPECT_EQ(w[1], 0x34);
    EXPECT_EQ(w[2], version);
    // The length field counts the whole transfer, its header included: one byte for 134, two bytes
    // for 263.
    if (version == 1) {
      EXPECT_EQ(w[3], 134);
      EXPECT_EQ((w[4] << 8) | w[5], 20);
    } else {
      EXPECT_EQ((w[3] << 8) | w[4], 263);
      EXPECT_EQ((w[5] << 8) | w[6], 20);
      EXPECT_EQ(w[262], 0);  // the record's byte 260
    }
    const size_t body = version == 1 ? 6 : 7;
    EXPECT_EQ(std::vector<BYTE>(w.begin() + long(body), w.begin() + long(body) + 4),
              std::vector<BYTE>({0, 0, 0, 99}));
    EXPECT_EQ(s.Nvm16(36 + shift), 2019);  // stored back unchanged
  }
}

TEST_F(Nvm, TagWritesCarryTheValueBigEndian) {
  FakeScanner &s = Scanner(2);
  HDevice h = Open();
  // Each data type is 255 plus the tag, so tag 4 goes out as 259. The sent bytes are a four-byte
  // header ending in the value's length, then the value with each word or double word swapped on
  // its own, as in the three words of tag 3. An empty expectation checks the size alone: 4 + 16 =
  // 20.
  const struct {
    long tag, type;
    std::vector<BYTE> value;  // host order
    WORD dataType;
    std::vector<BYTE> sent;
  } cases[] = {
      {4, 3, {0, 0, 0, 0}, 259, {0, 0, 1, 4, 0, 0, 0, 0}},
      {5, 3, {0x78, 0x56, 0x34, 0x12}, 260, {0, 0, 1, 4, 0x12, 0x34, 0x56, 0x78}},
      {3, 6, {12, 0, 31, 0, 0xE8, 0x07}, 258, {0, 0, 1, 6, 0, 12, 0, 31, 0x07, 0xE8}},
      {7, 2, {0xF0, 0x00}, 262, {0, 0, 1, 2, 0x00, 0xF0}},
      {8, 1, {1}, 263, {0, 0, 1, 1, 1}},
      {16, 2, {0x01, 0x02}, 271, {0, 0, 1, 2, 0x02, 0x01}},
      {1, 4, std::vector<BYTE>(16, 0xAB), 256, {}},
  };
  for (const auto &c : cases) {
    // Cleared for each case so that entry 0 is this case's write.
    s.sent.clear();
    std::vector<BYTE> value = c.value;
    ASSERT_EQ(QVWriteNVMData(kAPID, &h, c.tag, c.type, value.data(), 0), 0) << c.tag;
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(+s.sent[0].type, c.dataType);
    if (!c.sent.empty()) EXPECT_EQ(s.sent[0].data, c.sent) << c.tag;
    else EXPECT_EQ(s.sent[0].data.size(), 20u);
  }
}

TEST_F(Nvm, TagReadHandsTheValueInHostOrder) {
  FakeScanner &s = Scanner(2);
  // The same four-byte header comes first on reads; 0x07E9 is the year 2025.
  s.records[258] = {0, 0, 1, 6, 0, 3, 0, 9, 0x07, 0xE9};
  s.records[259] = {0, 0, 1, 4, 0, 0, 1, 0};
  HDevice h = Open();
  void *p = nullptr;
  ASSERT_EQ(QVReadNVMData(kAPID, &h, &p, 3, nullptr), 0);
  const WORD *date = static_cast<WORD *>(p);
  EXPECT_EQ(date[0], 3);
  EXPECT_EQ(date[1], 9);
  EXPECT_EQ(date[2], 2025);
  DWORD pad = 0;
  void *q = &pad;
  ASSERT_EQ(QVReadNVMData(kAPID, &h, &q, 4, nullptr), 0);
  EXPECT_EQ(pad, 256u);
  EXPECT_EQ(s.CountCommands(QV_OP_READ, 259), 1u);
}

TEST_F(Nvm, TestKeepsTheRecordAndCatchesAnIgnoringDevice) {
  FakeScanner &s = Scanner(2);
  HDevice h = Open();
  const std::vector<BYTE> before = s.nvm;
  EXPECT_EQ(QVTestNVM(kAPID, &h), 0);
  EXPECT_EQ(s.nvm, before);
  EXPECT_EQ(s.SentOf(133).size(), 2u);  // the test dates, then the record as read

  s.sent.clear();
  // The fake now takes writes but keeps its old bytes, so reading back cannot find the test dates.
  s.nvmReadOnly = true;
  EXPECT_EQ(QVTestNVM(kAPID, &h), -VORL_UNKNOW_ERROR);
  EXPECT_EQ(s.SentOf(133).size(), 2u);  // the restoring write is still sent
}

TEST_F(Nvm, TestFailsWhenTheRecordCannotBeRestored) {
  FakeScanner &s = Scanner(2);
  HDevice h = Open();
  s.sense[7] = 0x44;
  s.sense[8] = 0x03;
  // The dates are written and read back; the restoring write fails.
  auto *t = s.transport;
  int writes = 0;
  t->device = [&](const Block &b) {
    Reply r = s.Answer(b);
    // Type 133 is the whole record. The first such send carries the test dates and the second
    // restores the old record, so only the second is made to fail.
    if (b[0] == QV_OP_SEND && ((b[3] << 8) | b[4]) == 133 && ++writes == 2) {
      r.status = 2;
      s.nvmReadOnly = true;  // a failed write stores nothing
    }
    return r;
  };
  EXPECT_EQ(QVTestNVM(kAPID, &h), -VORL_WRITE_NVM_ERROR);
  WORD m, d, y;
  Today(&m, &d, &y);
  // In version 2 the month is at 33 and the day at 35.
  EXPECT_EQ(s.Nvm16(33), m);
  EXPECT_EQ(s.Nvm16(35), d);  // the device kept the test's date: it is reported
}

TEST_F(Nvm, InitializeWritesFreshCountersAndTheImprinterBlock) {
  FakeScanner &s = Scanner(2);
  s.inquiry[89] |= 0x40;
  s.EnableImprinter(200);
  HDevice h = Open();
  NVMINITPARAMETER_VER200 init = {};
  init.Version = 200;
  memcpy(init.SN, "NEW-SERIAL", 10);
  init.CCDType = 3;
  init.FunctionIndex = 5;
  ASSERT_EQ(QVInitializeNVM(kAPID, &h, &init), 0);
  const auto writes = s.SentOf(133);
  ASSERT_EQ(writes.size(), 1u);
  const std::vector<BYTE> &w = writes[0];  // record byte k at w[k + 2]
  // Reads a big-endian word by its record offset: at16(127) combines w[129] and w[130].
  auto at16 = [&](size_t k) { return (w[k + 2] << 8) | w[k + 3]; };
  EXPECT_EQ(at16(127), 240);  // PowerOffTime
  EXPECT_EQ(at16(75), 15);    // PowerSavingTime
  // Both halves ORed together are zero only if all four bytes are; the seeded count was
  // 0x01020304.
  EXPECT_EQ(at16(5) | at16(7), 0);  // PadScanCount
  EXPECT_EQ(at16(21), 0x1111);      // the edge calibrations stay
  EXPECT_EQ(w[49 + 2], 3);
  EXPECT_EQ(w[126 + 2], 5);
  EXPECT_EQ(memcmp(&w[51 + 2], "NEW-SERIAL", 10), 0);
  const auto blocks = s.SentOf(523);
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<BYTE> &b = blocks[0];
  ASSERT_EQ(b.size(), 207u);
  EXPECT_EQ((b[25] << 24) | (b[26] << 16) | (b[27] << 8) | b[28], 112500000);
  EXPECT_EQ(memcmp(&b[89], "NEW-SERIAL", 10), 0);
  EXPECT_EQ(b[55], 0);
  EXPECT_EQ(b[200], 0x55);  // the rest as the device sent it
}

TEST_F(Nvm, ImprinterBlockLargerThanTheBufferIsBounded) {
  FakeScanner &s = Scanner(2);
  s.EnableImprinter(60000);
  HDevice h = Open();
  NVMINITPARAMETER_VER200 init = {};
  init.Version = 200;
  ASSERT_EQ(QVInitializeNVM(kAPID, &h, &init), 0);
  const auto blocks = s.SentOf(523);
  ASSERT_EQ(blocks.size(), 1u);
  // The device announces 60000, yet the block sent back stays at this fixed size.
  EXPECT_EQ(blocks[0].size(), 521u);
}

}  // namespace
