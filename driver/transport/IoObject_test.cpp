/*
 * Exercises the transport base class against an in-memory transport that answers each command from
 * a script of replies and records the command blocks and data phases it was given. A test queues
 * replies in the order the commands will ask for them, runs one operation, then compares the
 * recorded traffic, the last status and the returned sizes. Most failures are scripted as a check
 * condition followed by sense data, since the status a caller sees is derived from that second
 * reply. The cases build up from single command blocks through sense decoding to two-sided image
 * reads, inquiry and reopening, and end with the string helpers. An empty script at the end of a
 * case shows that the expected commands were sent and no reply was left over.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "transport/IoObject.h"
#include "base/QvStatus.h"
#include "transport/testing/MemoryTransport.h"

namespace {

using namespace qvtest;

// Builds a 44-byte sense reply in which the sense fields start at byte 4, behind four bytes left
// at zero. The information value goes high byte first into bytes 9 to 12, so 0x1000 becomes 00 00
// 10 00. Bytes from 19 on hold the page values and stay zero unless a test fills them.
std::vector<BYTE> Sense(BYTE key, BYTE asc, BYTE ascq, DWORD info = 0, BYTE code = 0x70) {
  std::vector<BYTE> s(44, 0);
  s[4] = code;
  s[5] = key;
  s[7] = asc;
  s[8] = ascq;
  s[9] = BYTE(info >> 24);
  s[10] = BYTE(info >> 16);
  s[11] = BYTE(info >> 8);
  s[12] = BYTE(info);
  return s;
}

// The status byte decides what the transport does next: 0 ends the exchange, 2 makes it request
// sense and so take one more reply from the script.
Reply Data(std::vector<BYTE> d, BYTE status = 0) {
  Reply r;
  r.data = std::move(d);
  r.status = status;
  return r;
}

// A command that fails with a check condition, and the sense reply that follows.
void PushCondition(MemoryTransport &t, std::vector<BYTE> data, BYTE asc, BYTE ascq,
                   DWORD info = 0) {
  // The order matters: the failing reply must come first, because the sense request it triggers
  // takes whatever is next in the script.
  t.script.push_back(Data(std::move(data), 2));
  t.script.push_back(Data(Sense(0, asc, ascq, info)));
}

class IoObjectTest : public ::testing::Test {
protected:
  // Sets multi-feed continuation through the same SetWindow call a caller would use. Bit 0x08 of
  // window byte 62 turns it off and a clear bit turns it on. The recorded traffic is cleared
  // afterwards, so a test counts just its own commands.
  void SetContinuation(MemoryTransport &t, bool on) {
    std::vector<BYTE> window(64, 0);
    window[62] = on ? 0x00 : 0x08;
    t.script.push_back(Reply());
    ASSERT_TRUE(t.SetWindow(window.data(), DWORD(window.size())));
    t.commands.clear();
    t.dataOut.clear();
  }
};

// Takes ints so that a case can list plain numbers without narrowing errors; bytes not listed stay
// zero. The list must not be longer than the block, as the index is not checked.
Block B(std::initializer_list<int> bytes) {
  Block b{};
  int i = 0;
  for (int v : bytes) b[size_t(i++)] = BYTE(v);
  return b;
}

// One command and the exact block and data phases it must produce. The in size also sets the
// length of the scripted reply.
struct FramingCase {
  const char *name;
  std::function<bool(MemoryTransport &, std::vector<BYTE> &)> run;
  Block block;
  DWORD inSize;   // data phase from the device
  DWORD outSize;  // data phase to the device
};

// Pins the block layout: operation code in byte 0, control identifier in bytes 1 and 2, data type
// in 3 and 4, length high byte first in 8 to 10, and a per-command byte in 11. A length of
// 0x012345 thus gives 01 23 45. MediaCheck differs: its last argument takes byte 9, so a length of
// 300 (0x012C) shows as 2C alone while the data phase still moves 300 bytes.
TEST_F(IoObjectTest, EveryCommandIsFramedAsTwelveBytes) {
  const FramingCase cases[] = {
      {"RequestSense", [](MemoryTransport &t, std::vector<BYTE> &) { return t.RequestSense(0x5A); },
       B({0xE3, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 44, 0x5A}), 44, 0},
      {"MediaCheck to device, long",
       [](MemoryTransport &t, std::vector<BYTE> &buf) { return t.MediaCheck(buf.data(), 300, 2); },
       B({0xE8, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 2, 0x2C, 0}), 0, 300},
      {"MediaCheck from device",
       [](MemoryTransport &t, std::vector<BYTE> &buf) { return t.MediaCheck(buf.data(), 16, 1); },
       B({0xE8, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 1, 16, 0}), 16, 0},
      {"ReserveUnit", [](MemoryTransport &t, std::vector<BYTE> &) { return t.ReserveUnit(7); },
       B({0xE6, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 7}), 0, 0},
      {"ReleaseUnit", [](MemoryTransport &t, std::vector<BYTE> &) { return t.ReleaseUnit(3); },
       B({0xE7, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 3}), 0, 0},
      {"SetWindow",
       [](MemoryTransport &t, std::vector<BYTE> &buf) { return t.SetWindow(buf.data(), 0x012345); },
       B({0xE4, 0x12, 0x34, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0}), 0, 0x012345},
      {"Read of an image block",
       [](MemoryTransport &t, std::vector<BYTE> &buf) { return t.Read(buf.data(), 0x012345, 0); },
       B({0xA8, 0x12, 0x34, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0}), 0x012345, 0},
      {"Read of a typed record",
       [](MemoryTransport &t, std::vector<BYTE> &buf) { return t.Read(buf.data(), 40, 0x0182); },
       B({0xA8, 0x12, 0x34, 0x01, 0x82, 0, 0, 0, 0, 0, 40, 0}), 40, 0},
      {"ReadWithControlLink",
       [](MemoryTransport &t, std::vector<BYTE> &buf) {
         return t.ReadWithControlLink(buf.data(), 16, 155, 0x77);
       },
       B({0xA8, 0x12, 0x34, 0, 155, 0, 0, 0, 0, 0, 16, 0x77}), 16, 0},
      {"Send",
       [](MemoryTransport &t, std::vector<BYTE> &buf) { return t.Send(buf.data(), 20, 154); },
       B({0xAA, 0x12, 0x34, 0, 154, 0, 0, 0, 0, 0, 20, 0}), 0, 20},
  };
  for (const FramingCase &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTransport t(kCtrlId);
    // Sized for the largest case, 0x012345 (74565) bytes, so every case can share the one buffer.
    std::vector<BYTE> buf(0x012345, 0);
    Reply r;
    r.data.assign(c.inSize, 0xAB);
    if (c.inSize >= 2) {  // typed records echo the control identifier
      r.data[0] = 0x12;
      r.data[1] = 0x34;
    }
    // The sense reply is interpreted and not just copied, so the filler is replaced by well-formed
    // data that reports no condition.
    if (c.block[0] == 0xE3) r.data = Sense(0, 0, 0);
    t.script.push_back(r);
    EXPECT_TRUE(c.run(t, buf));
    ASSERT_EQ(t.commands.size(), 1u);
    EXPECT_EQ(t.commands[0], c.block);
    if (c.inSize) {
      ASSERT_EQ(t.dataIn.size(), 1u);
      EXPECT_EQ(t.dataIn[0], c.inSize);
    } else {
      // Commands without a data phase must not start one at all; a transfer of zero bytes would
      // still be recorded here.
      EXPECT_TRUE(t.dataIn.empty());
    }
    if (c.outSize) {
      ASSERT_EQ(t.dataOut.size(), 1u);
      EXPECT_EQ(t.dataOut[0].size(), c.outSize);
    } else {
      EXPECT_TRUE(t.dataOut.empty());
    }
    EXPECT_EQ(t.GetLastStatus(), 0);
  }
}

// Byte 11 belongs to a single command. The plain Read that follows must send 0 there, which fails
// if the transport keeps 0x77 as state between commands.
TEST_F(IoObjectTest, ControlLinkByteIsOnlyForOneRead) {
  MemoryTransport t(kCtrlId);
  BYTE buf[16];
  t.script.push_back(Data(std::vector<BYTE>(16)));
  t.script.push_back(Data(std::vector<BYTE>(16)));
  ASSERT_TRUE(t.ReadWithControlLink(buf, 16, 0, 0x77));
  ASSERT_TRUE(t.Read(buf, 16, 0));
  EXPECT_EQ(t.commands[0][11], 0x77);
  EXPECT_EQ(t.commands[1][11], 0);
}

// The identifier given at construction is written high byte first, 0x1234 as 12 34, and GetCtrlID
// must hand back the same value.
TEST_F(IoObjectTest, BlocksCarryTheControlIdentifierHandedOver) {
  MemoryTransport t(kCtrlId);
  t.script.push_back(Reply());
  EXPECT_TRUE(t.ReserveUnit(0));
  EXPECT_EQ(t.commands[0][1], 0x12);
  EXPECT_EQ(t.commands[0][2], 0x34);
  WORD id = 0;
  EXPECT_TRUE(t.GetCtrlID(&id));
  EXPECT_EQ(id, kCtrlId);
}

// One Read of 8 bytes with the given data type, and the result and last status it must leave.
struct StatusCase {
  const char *name;
  std::vector<Reply> replies;  // the command's reply, then any sense reply
  WORD type;
  bool ok;
  long status;
};

// Follows one read through its command, data and status phases. A failure in any phase gives the
// system error, while a check condition is settled by the sense data, which may also clear it. A
// nonzero data type requires the control identifier in the first two data bytes, except for types
// 154 and 155.
TEST_F(IoObjectTest, StatusPhaseDecidesTheExchange) {
  auto withId = [](std::vector<BYTE> d) {
    d[0] = 0x12;
    d[1] = 0x34;
    return d;
  };
  // The data carries the right identifier, so the wrong one in the status phase (0x1235 against
  // 0x1234) is the sole reason for this case to fail.
  Reply badStatusId = Data(withId(std::vector<BYTE>(8)));
  badStatusId.statusId = 0x1235;
  Reply failCmd, failData = Data(std::vector<BYTE>(8)), failStatus = Data(std::vector<BYTE>(8));
  failCmd.failCommand = true;
  failData.failData = true;
  failStatus.failStatus = true;
  const StatusCase cases[] = {
      {"good", {Data(withId(std::vector<BYTE>(8)))}, 1, true, 0},
      {"check condition, sense reports nothing", {Data(withId(std::vector<BYTE>(8)), 2), Data(Sense(0, 0, 0))}, 1, true, 0},
      {"check condition, paper jam", {Data(withId(std::vector<BYTE>(8)), 2), Data(Sense(0, 0x80, 0x01))}, 1, false, -VORL_PAPER_JAM},
      {"check condition, sense request fails", {Data(withId(std::vector<BYTE>(8)), 2), failStatus}, 1, false, -VORL_SYSTEM_ERROR},
      {"undefined status byte", {Data(withId(std::vector<BYTE>(8)), 5)}, 1, false, -VORL_SYSTEM_ERROR},
      {"status with another control id", {badStatusId}, 1, false, -VORL_SYSTEM_ERROR},
      {"command not sent", {failCmd}, 1, false, -VORL_SYSTEM_ERROR},
      {"data not received", {failData}, 1, false, -VORL_SYSTEM_ERROR},
      {"status not received", {failStatus}, 1, false, -VORL_SYSTEM_ERROR},
      {"typed data without the control id", {Data(std::vector<BYTE>(8, 0xEE))}, 1, false, -VORL_SYSTEM_ERROR},
      {"image data needs no control id", {Data(std::vector<BYTE>(8, 0xEE))}, 0, true, 0},
      {"type 154 needs no control id", {Data(std::vector<BYTE>(8, 0xEE))}, 154, true, 0},
      {"type 155 needs no control id", {Data(std::vector<BYTE>(8, 0xEE))}, 155, true, 0},
      {"device sends too little", {Data(std::vector<BYTE>(3))}, 0, false, -VORL_SYSTEM_ERROR},
  };
  for (const StatusCase &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTransport t(kCtrlId);
    for (const Reply &r : c.replies) t.script.push_back(r);
    BYTE buf[8];
    EXPECT_EQ(t.Read(buf, 8, c.type), c.ok);
    EXPECT_EQ(t.GetLastStatus(), c.status);
    // For the check condition rows this proves the sense request was made, since nothing else
    // would take the second reply.
    EXPECT_TRUE(t.script.empty());
  }
}

// A check condition on the sense request must not lead to another sense request, or the transport
// could keep asking without end. The sense data is used as it came, and exactly one command is
// sent.
TEST_F(IoObjectTest, CheckConditionOnTheSenseRequestItselfSucceeds) {
  MemoryTransport t(kCtrlId);
  t.script.push_back(Data(Sense(0, 0, 0), 2));
  EXPECT_TRUE(t.RequestSense(0));
  EXPECT_EQ(t.commands.size(), 1u);
}

// The identifier takes two bytes, so a typed read of one byte can't be verified and must fail,
// even though the byte that arrived matches the first half of 0x1234.
TEST_F(IoObjectTest, ShortTypedDataCannotCarryTheControlId) {
  MemoryTransport t(kCtrlId);
  t.script.push_back(Data({0x12}));
  BYTE b = 0;
  EXPECT_FALSE(t.Read(&b, 1, 7));
  EXPECT_EQ(t.GetLastStatus(), -VORL_SYSTEM_ERROR);
}

// Every sense key and ASC/ASCQ pair the device reports, and the status it gives.
TEST(SenseStatus, KeysAndPairsMapToDriverStatuses) {
  // Statuses decided by the sense key alone, which happens for the pairs 00/00 and 00/06.
  struct KeyCase {
    BYTE key;
    long status;
  } keys[] = {{0, 0}, {1, 0}, {2, -2009}, {3, -2003}, {4, -2003}, {5, -2005}, {6, -2003}, {7, 0},
              {8, 0}, {9, -2003}, {10, 0}, {11, -2010}, {12, 0}, {13, 0}, {14, 0}, {15, 0}};
  for (const KeyCase &k : keys) {
    SCOPED_TRACE(int(k.key));
    EXPECT_EQ(IoObject::SenseStatus(k.key, 0x00, 0x00), k.status);
    EXPECT_EQ(IoObject::SenseStatus(k.key, 0x00, 0x06), k.status);
    // Just the low four bits count: 0xF2 must give -2009, the same as key 2.
    EXPECT_EQ(IoObject::SenseStatus(BYTE(k.key | 0xF0), 0x00, 0x00), k.status);  // high bits ignored
  }
  // Statuses decided by the ASC/ASCQ pair, whatever the key says.
  struct PairCase {
    BYTE asc, ascq;
    long status;
  } pairs[] = {
      {0x15, 0x02, -3001}, {0x15, 0x04, -2008}, {0x15, 0x05, -2036}, {0x1A, 0x00, -2005},
      {0x20, 0x00, -2005}, {0x26, 0x00, -2005}, {0x26, 0x01, -2005}, {0x26, 0x02, -2005},
      {0x2C, 0x02, -2005}, {0x44, 0x01, -3003}, {0x44, 0x02, -3004}, {0x44, 0x03, -2024},
      {0x60, 0x01, -3005}, {0x60, 0x02, -3006}, {0x60, 0x03, -3010}, {0x62, 0x00, -2021},
      {0x80, 0x01, -2013}, {0x80, 0x09, -2013}, {0x80, 0x02, -2014}, {0x80, 0x03, -2015},
      {0x80, 0x04, -2022}, {0x80, 0x05, -3101}, {0x80, 0x07, -3007}, {0x80, 0x15, -3208},
      {0x80, 0x16, -60000}, {0x80, 0x1C, -2033}, {0x80, 0x1D, -3211}, {0x80, 0x21, -2039},
      {0x80, 0x22, -2038}, {0x80, 0x23, -2040}, {0x80, 0x24, -2042}, {0x80, 0x25, -2044},
      {0x80, 0x26, -2045}, {0x90, 0x00, -2001}, {0xA0, 0x01, -2001},
      // Pairs the table does not list, also where the key alone would give a status.
      {0x04, 0x00, -2999}, {0x80, 0x06, -2999}, {0x00, 0x01, -2999}, {0x15, 0x03, -2999},
  };
  for (const PairCase &p : pairs) {
    SCOPED_TRACE(testing::Message() << std::hex << int(p.asc) << "/" << int(p.ascq));
    EXPECT_EQ(IoObject::SenseStatus(0, p.asc, p.ascq), p.status);
    // Key 2 alone would give -2009, so repeating each pair with it proves that the pair wins. That
    // includes unlisted pairs, which give -2999 instead of falling back to the key.
    EXPECT_EQ(IoObject::SenseStatus(2, p.asc, p.ascq), p.status);
  }
}

// Checks how a sense reply combines with the status already held. Valid sense data replaces the
// earlier status, so a reply with no condition turns -2022 into 0. Data with an invalid response
// code leaves the earlier status standing and the request fails if that was an error.
TEST_F(IoObjectTest, SenseDataSetsStatusAndPageValues) {
  struct Case {
    const char *name;
    std::vector<BYTE> sense;
    long before;
    bool ok;
    long after;
  };
  std::vector<BYTE> eop = Sense(0, 0x80, 0x04, 0x1000);
  const BYTE tail[] = {0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 0x4E, 0x20, 0, 8, 0, 0, 1, 44, 0, 0, 0, 4};
  memcpy(&eop[19], tail, sizeof(tail));
  std::vector<BYTE> stale = eop;
  stale[4] = 0x00;  // not valid sense data
  const Case cases[] = {
      {"warm-up key", Sense(2, 0, 0), 0, false, -2009},
      {"warm-up key with an unlisted pair", Sense(2, 0x04, 0x00), 0, false, -2999},
      {"no condition", Sense(0, 0, 0), -2022, true, 0},
      {"response code with bit 7", Sense(0, 0x80, 0x04, 0, 0xF0), 0, false, -2022},
      {"response code 0x7F", Sense(0, 0x80, 0x05, 0, 0x7F), 0, false, -3101},
      {"page end", eop, 0, false, -2022},
      {"end of page with multi-feed", Sense(0, 0x80, 0x16), 0, false, -60000},
      {"invalid sense, nothing pending", stale, 0, true, 0},
      {"invalid sense keeps an earlier page end", stale, -2022, false, -2022},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTransport t(kCtrlId);
    // Sets the earlier status directly, as if a previous command had left it, before the sense
    // request runs.
    t.SetLastStatus(c.before);
    t.script.push_back(Data(c.sense));
    EXPECT_EQ(t.RequestSense(0), c.ok);
    EXPECT_EQ(t.GetLastStatus(), c.after);
    const IoPageValues &pv = t.GetPageValues();
    if (c.ok) {
      // When the request succeeds no page values may be left, even where the reply carried some,
      // as in the invalid reply with nothing pending.
      EXPECT_EQ(pv.dwSenseInfo, 0u);
      EXPECT_EQ(pv.dwImageSize, 0u);
    }
    if (c.sense == eop || c.sense == stale) {
      // Each case has a new transport, so in the invalid reply that follows a page end these
      // numbers can only come from that reply: its page values are taken although its response
      // code is not valid.
      if (!c.ok) {
        EXPECT_EQ(pv.dwSenseInfo, 4096u);
        EXPECT_EQ(pv.dwImageWidth, 100u);
        EXPECT_EQ(pv.dwImageHeight, 200u);
        EXPECT_EQ(pv.dwImageSize, 20000u);
        EXPECT_EQ(pv.wImageJPEGDRI, 8u);
        EXPECT_EQ(pv.dwImageBytesPerLine, 300u);
        EXPECT_EQ(pv.dwImageScanMode, 4u);
      }
    }
  }
}

// ---- image reads

enum class Side { Good, Eop, EopBig, Eof, EofAtEopCount, Eos, Blank, EopMultiFeed, MultiFeed, Jam };

// Queues what one side's read will consume: one reply for a good block, two for the others. The
// last number is the sense information, which ReadImage uses as the count of valid bytes at a page
// end. The end-of-file variant with 100 matches the plain page end's count, and the large one
// exceeds the block by 50.
void PushSide(MemoryTransport &t, Side s, DWORD size) {
  std::vector<BYTE> data(size, 0x55);
  switch (s) {
  case Side::Good: t.script.push_back(Data(data)); break;
  case Side::Eop: PushCondition(t, data, 0x80, 0x04, 100); break;
  case Side::EopBig: PushCondition(t, data, 0x80, 0x04, size + 50); break;
  case Side::Eof: PushCondition(t, data, 0x80, 0x22, 60); break;
  case Side::Eos: PushCondition(t, data, 0x80, 0x26, 70); break;
  case Side::EofAtEopCount: PushCondition(t, data, 0x80, 0x22, 100); break;
  case Side::Blank: PushCondition(t, data, 0x80, 0x21, 100); break;
  case Side::EopMultiFeed: PushCondition(t, data, 0x80, 0x16, 80); break;
  case Side::MultiFeed: PushCondition(t, data, 0x80, 0x05); break;
  case Side::Jam: PushCondition(t, data, 0x80, 0x01); break;
  }
}

// One ReadImage call: which sides are asked for, what the device answers for each, and the
// expected result, status, byte count and number of block reads.
struct ReadImageCase {
  const char *name;
  bool front, rear;
  Side f, r;
  bool continuation;
  bool ok;
  long status;
  DWORD out;
  size_t reads;  // sides read
};

// Covers how two sides become one result. A page end reports its sense count, cut to the block
// size, so 1050 becomes 1000. Two ending sides must agree on the count: 100 against 60 fails with
// -2023 and 0 bytes, while 100 against 100 gives the stronger status, such as end of file over
// page end. A multi-feed returns its bytes just when continuation is on.
TEST_F(IoObjectTest, ReadImageClassifiesPageEnds) {
  const DWORD kSize = 1000;
  const ReadImageCase cases[] = {
      {"front block", true, false, Side::Good, Side::Good, false, true, 0, kSize, 1},
      {"both blocks", true, true, Side::Good, Side::Good, false, true, 0, kSize, 2},
      {"rear only", false, true, Side::Good, Side::Eop, false, false, -2022, 100, 1},
      {"front page end", true, false, Side::Eop, Side::Good, false, false, -2022, 100, 1},
      {"page end larger than the block", true, false, Side::EopBig, Side::Good, false, false, -2022, kSize, 1},
      {"front end of file", true, false, Side::Eof, Side::Good, false, false, -2038, 60, 1},
      {"front end of scan", true, false, Side::Eos, Side::Good, false, false, -2045, 70, 1},
      {"front blank paper keeps its bytes", true, false, Side::Blank, Side::Good, false, false, -2039, 100, 1},
      {"rear blank paper", true, true, Side::Eop, Side::Blank, false, false, -2039, 100, 2},
      {"end of file wins over blank paper", true, true, Side::Blank, Side::EofAtEopCount, false, false, -2038, 100, 2},
      {"both sides end the scan", true, true, Side::Eos, Side::Eos, false, false, -2045, 70, 2},
      {"only the rear ends the scan", true, true, Side::Good, Side::Eos, false, false, -2023, 0, 2},
      {"page end with multi-feed, continuing", true, false, Side::EopMultiFeed, Side::Good, true, false, -60000, 80, 1},
      {"page end with multi-feed, not continuing", true, false, Side::EopMultiFeed, Side::Good, false, false, -60000, 0, 1},
      {"multi-feed, continuing", true, false, Side::MultiFeed, Side::Good, true, false, -3101, kSize, 1},
      {"multi-feed, not continuing", true, true, Side::MultiFeed, Side::Good, false, false, -3101, 0, 1},
      {"rear multi-feed, continuing", true, true, Side::Good, Side::MultiFeed, true, false, -3101, kSize, 2},
      {"both sides end the page", true, true, Side::Eop, Side::Eop, false, false, -2022, 100, 2},
      // The sides go on in step: a page that ends on one side only, or at another
      // count, fails the read (it would be cut on one side, made up on the other).
      {"only the front ends the page", true, true, Side::Eop, Side::Good, false, false, -2023, 0, 2},
      {"only the rear ends the page", true, true, Side::Good, Side::Eop, false, false, -2023, 0, 2},
      {"sides end at other counts", true, true, Side::Eop, Side::Eof, false, false, -2023, 0, 2},
      {"end of file wins over page end", true, true, Side::Eop, Side::EofAtEopCount, false, false, -2038, 100, 2},
      {"page end with a multi-feed side", true, true, Side::Eop, Side::MultiFeed, true, false, -60000, 100, 2},
      {"front jam", true, true, Side::Jam, Side::Good, false, false, -2013, 0, 1},
      {"rear jam", true, true, Side::Good, Side::Jam, false, false, -2013, 0, 2},
  };
  for (const ReadImageCase &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTransport t(kCtrlId);
    // Must come before the sides are queued, because SetWindow takes the next scripted reply
    // itself.
    SetContinuation(t, c.continuation);
    if (c.front) PushSide(t, c.f, kSize);
    // A jam or a multi-feed that stops the read on the front means the rear is never requested.
    // Its replies are then not queued, or the empty-script check below would fail. A rear-only
    // case also has one read but does need its replies.
    if (c.rear && (c.reads == 2 || !c.front)) PushSide(t, c.r, kSize);
    std::vector<BYTE> front(kSize), rear(kSize);
    // A value no case expects, so a result of 0 shows that ReadImage wrote the count itself.
    DWORD out = 12345;
    bool ok = t.ReadImage(nullptr, c.front ? front.data() : nullptr,
                          c.rear ? rear.data() : nullptr, kSize, 0, &out);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(t.GetLastStatus(), c.status);
    EXPECT_EQ(out, c.out);
    size_t reads = 0;
    // Counts just the 0xA8 reads; the sense requests between them are in the same list.
    for (const Block &b : t.commands) reads += b[0] == 0xA8;
    EXPECT_EQ(reads, c.reads);
    EXPECT_TRUE(t.script.empty());
  }
}

TEST_F(IoObjectTest, ShortWindowTurnsMultiFeedContinuationOff) {
  MemoryTransport t(kCtrlId);
  // A window of 62 bytes ends at index 61 and so has no byte 62. Its absence must count as off,
  // although a zero in that byte would mean on, so the multi-feed below returns 0 bytes.
  std::vector<BYTE> window(62, 0);
  t.script.push_back(Reply());
  ASSERT_TRUE(t.SetWindow(window.data(), 62));
  PushSide(t, Side::MultiFeed, 100);
  BYTE buf[100];
  DWORD out = 1;
  EXPECT_FALSE(t.ReadImage(nullptr, buf, nullptr, 100, 0, &out));
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(t.GetLastStatus(), -3101);
}

// A multi-feed seen before any image read has no block to belong to, so the filter clears it,
// marks it handled and keeps it for the next image read to report.
TEST_F(IoObjectTest, MultiFeedBeforeTheFirstReadIsReportedByIt) {
  MemoryTransport t(kCtrlId);
  SetContinuation(t, true);
  t.SetLastStatus(-VORL_MULTI_FEED);
  bool handled = false;
  t.FilterAfterIo(nullptr, nullptr, 0, 0, &handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(t.GetLastStatus(), 0);
  BYTE buf[16];
  t.script.push_back(Data(std::vector<BYTE>(16)));
  t.script.push_back(Data(std::vector<BYTE>(16)));
  // Fails although its reply is good: the status kept by the filter is reported here, and the
  // reply is still consumed. That is why two replies are queued for two reads.
  EXPECT_FALSE(t.Read(buf, 16, 0));
  EXPECT_EQ(t.GetLastStatus(), -VORL_MULTI_FEED);
  EXPECT_TRUE(t.Read(buf, 16, 0));  // reported once

  // After the first image read a multi-feed is no longer held back.
  t.SetLastStatus(-VORL_MULTI_FEED);
  // Reset so that the filter has to set the flag again; it must now leave both the flag and the
  // status as they are.
  handled = false;
  t.FilterAfterIo(nullptr, nullptr, 0, 0, &handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(t.GetLastStatus(), -VORL_MULTI_FEED);
}

// ---- inquiry

std::vector<BYTE> InquiryData(size_t length) {
  // Bytes 3 and 4 give the whole length, header included, high byte first: 300 is stored as 01 2C.
  // The other bytes count upwards, so a copy from the wrong offset shows up in a comparison.
  std::vector<BYTE> d(length, 0);
  d[2] = 2;
  d[3] = BYTE(length >> 8);
  d[4] = BYTE(length);
  for (size_t i = 5; i < length; ++i) d[i] = BYTE(i);
  return d;
}

// An inquiry takes two commands: 5 bytes to learn the length, then the whole data. Bit 0x80 of
// byte 125 announces an extended table, whose offset is in bytes 126 and 127, here 0x0100 or 256.
// The table begins with its own length, low byte first.
TEST_F(IoObjectTest, InquiryReadsHeaderThenWholeData) {
  MemoryTransport t(kCtrlId);
  std::vector<BYTE> inq = InquiryData(300);
  inq[125] = 0x80;
  inq[126] = 0x01;
  inq[127] = 0x00;  // table at 256
  inq[256] = 7;
  inq[257] = 0;
  t.script.push_back(Data(inq));
  // Queued twice because both commands are answered from the same inquiry data, the first one with
  // its leading 5 bytes.
  t.script.push_back(Data(inq));
  std::vector<BYTE> buf(1157, 0xCC);
  BYTE table[7] = {};
  ASSERT_TRUE(t.Inquiry(buf.data(), DWORD(buf.size()), table, 7));
  ASSERT_EQ(t.commands.size(), 2u);
  EXPECT_EQ(t.commands[0], B({0xE2, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 5, 0}));
  EXPECT_EQ(t.commands[1], B({0xE2, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0x01, 0x2C, 0}));
  EXPECT_EQ(t.dataIn, (std::vector<DWORD>{5, 300}));
  EXPECT_TRUE(std::equal(inq.begin(), inq.end(), buf.begin()));
  // The byte after the 300 received must keep its fill value, although the buffer has room for
  // 1157.
  EXPECT_EQ(buf[300], 0xCC);
  EXPECT_EQ(0, memcmp(table, &inq[256], 7));

  // A second inquiry asks for the header again. A selector makes the data type
  // nonzero, so the data then starts with the control identifier.
  inq[0] = 0x12;
  inq[1] = 0x34;
  t.script.push_back(Data(inq));
  t.script.push_back(Data(inq));
  ASSERT_TRUE(t.Inquiry(buf.data(), DWORD(buf.size()), table, 7, 0x10));
  EXPECT_EQ(t.commands[2], B({0xE2, 0x12, 0x34, 0, 0x10, 0, 0, 0, 0, 0, 5, 0}));
}

// The second command asks for the smaller of device length and buffer, so 600 against 400 asks for
// 400. The table copy is the smallest of its own length, 7, the caller's room and the bytes left:
// at offset 296 of 300 just 4 remain. At offset 299 the two-byte length does not fit, and at
// offset 450 the table lies beyond the 400 bytes read, so nothing is copied.
TEST_F(IoObjectTest, InquiryIsBoundedByWhatArrived) {
  struct Case {
    const char *name;
    size_t length;     // the device's inquiry length
    DWORD capacity;
    BYTE flag;         // byte 125
    WORD offset;       // of the extended table
    WORD count;        // its own length field (low byte first)
    DWORD tableCap;
    DWORD expectAsked;
    size_t expectTable;
  };
  const Case cases[] = {
      {"table of 7", 300, 1157, 0x80, 200, 7, 7, 300, 7},
      {"table longer than 7", 300, 1157, 0x80, 200, 0x0109, 7, 300, 7},
      {"small table buffer", 300, 1157, 0x80, 200, 7, 3, 300, 3},
      {"no table flag", 300, 1157, 0x00, 200, 7, 7, 300, 0},
      {"table past the data", 300, 1157, 0x80, 299, 7, 7, 300, 0},
      {"table cut by the data end", 300, 1157, 0x80, 296, 7, 7, 300, 4},
      {"device longer than the buffer", 600, 400, 0x80, 450, 7, 7, 400, 0},
      {"too short for a table", 127, 1157, 0x80, 0, 7, 7, 127, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTransport t(kCtrlId);
    std::vector<BYTE> inq = InquiryData(c.length);
    // Data of 127 bytes ends at index 126, so writing the offset's low byte would run past the
    // vector.
    if (c.length > 127) {
      inq[125] = c.flag;
      inq[126] = BYTE(c.offset >> 8);
      inq[127] = BYTE(c.offset);
    }
    // Skips the length field where it would not fit, as for offset 299 in 300 bytes.
    if (c.offset + 1u < c.length) {
      inq[c.offset] = BYTE(c.count);
      inq[c.offset + 1u] = BYTE(c.count >> 8);
    }
    t.script.push_back(Data(inq));
    t.script.push_back(Data(inq));
    std::vector<BYTE> buf(c.capacity);
    // One byte longer than the largest copy, so that an eighth byte written would be counted
    // below.
    BYTE table[8];
    memset(table, 0xEE, sizeof(table));
    ASSERT_TRUE(t.Inquiry(buf.data(), c.capacity, table, c.tableCap));
    EXPECT_EQ(t.dataIn[1], c.expectAsked);
    EXPECT_EQ(QvReadBE16(&t.commands[1][9]), c.expectAsked);
    size_t copied = 0;
    while (copied < sizeof(table) && table[copied] != 0xEE) ++copied;
    // Counting up to the first 0xEE works because the table bytes used in these cases do not
    // contain that value.
    EXPECT_EQ(copied, c.expectTable);
    if (c.expectTable) {
      EXPECT_EQ(0, memcmp(table, &inq[c.offset], c.expectTable));
    }
  }
}

// Four bytes can't hold the 5-byte header, so the call is refused before a command reaches the
// device.
TEST_F(IoObjectTest, InquiryNeedsRoomForTheHeader) {
  MemoryTransport t(kCtrlId);
  BYTE buf[4];
  EXPECT_FALSE(t.Inquiry(buf, 4, nullptr, 0));
  EXPECT_EQ(t.GetLastStatus(), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_TRUE(t.commands.empty());
}

// Taking the I/O lock also checks the device and, if the check fails, closes and opens it once
// before checking again. The open count is cumulative through the steps, so their order matters.
TEST_F(IoObjectTest, LockStartReopensAGoneDevice) {
  QvDrvDeviceInformation info{};
  info.LinkType = 1;
  info.Block.Usb.wVID = 0x1111;
  {
    MemoryTransport t(kCtrlId);
    ASSERT_TRUE(t.InitializeDevice(&info));
    // An error left by an earlier operation must be cleared by the lock, without a reopen while
    // the device still answers.
    t.SetLastStatus(-2013);
    EXPECT_TRUE(t.IoLockStart());
    EXPECT_EQ(t.GetLastStatus(), 0);
    EXPECT_EQ(t.opens, 1);
    t.checkFailures = 1;
    // One failed check costs one close and one open; the stored device information must survive
    // it, since the reopen depends on it.
    EXPECT_TRUE(t.IoLockStart());
    EXPECT_EQ(t.opens, 2);
    EXPECT_EQ(t.closes, 1);
    EXPECT_EQ(t.GetDeviceInformation().Block.Usb.wVID, 0x1111);
    // A device that stays gone is reopened once, not again and again.
    t.checkFailures = 1000;
    EXPECT_FALSE(t.IoLockStart());
    EXPECT_EQ(t.opens, 3);
    EXPECT_EQ(t.GetLastStatus(), -VORL_SYSTEM_ERROR);
    t.checkFailures = 1;
    t.openFails = true;
    EXPECT_FALSE(t.IoLockStart());
    // The failed attempt counts as an open too, which shows that it was tried once and not
    // repeated.
    EXPECT_EQ(t.opens, 4);
  }
}

TEST(IoObjectText, LockNameAndFixedStrings) {
  char out[64];
  // Punctuation is dropped from the device name, so "usb:0x3A5C-ab#1" becomes "usb0x3A5Cab1"
  // behind the fixed prefix.
  IoObject::GetLockName("usb:0x3A5C-ab#1", out, sizeof(out));
  EXPECT_STREQ(out, "Global\\QVDrv2006ACCESSusb0x3A5Cab1");
  char small[10];
  IoObject::GetLockName("abc", small, sizeof(small));
  // A name that does not fit is cut to 9 characters plus the terminator, so the 10-byte buffer is
  // not overrun.
  EXPECT_EQ(strlen(small), 9u);

  char unterminated[4] = {'a', 'b', 'c', 'd'};
  // With no terminator inside its size the whole field is zeroed rather than cut; a terminated one
  // is left as it is.
  IoObject::CheckAndFixString(unterminated, 4);
  EXPECT_EQ(0, memcmp(unterminated, "\0\0\0\0", 4));
  char fine[4] = {'a', 'b', 0, 'd'};
  IoObject::CheckAndFixString(fine, 4);
  EXPECT_EQ(fine[0], 'a');
  // Size 0 leaves no byte to look at, so the call just has to return.
  IoObject::CheckAndFixString(fine, 0);
}

}  // namespace
