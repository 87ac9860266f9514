// The hardware image-process block: its layout and which records the job start
// sends for each scan method, over the in-memory transport.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "device/CScannerManagerScannerItem.h"
#include "transport/testing/MemoryTransport.h"
#include "job/CScanner.h"
#include "job/HWProcessBlock.h"

namespace {

using qvtest::Block;
using qvtest::MemoryTransport;
using qvtest::Reply;

// A record with a different value in every field the block carries.
HWIMAGEPROCPARAMETER_VER200 Numbered(BYTE base) {
  HWIMAGEPROCPARAMETER_VER200 r;
  memset(&r, 0, sizeof(r));
  r.Version = 200;
  r.Size = sizeof(r);
  BYTE *raw = reinterpret_cast<BYTE *>(&r);
  // Bytes 4 to 14 are filled by offset, so each holds its own position plus the base: with base
  // 0x20 they run from 0x24 to 0x2E, and a byte copied from the wrong offset shows.
  for (int i = 4; i <= 14; ++i) raw[i] = BYTE(base + i);
  r.CropDeskewMarginBottom = WORD(0x0102 + base);
  r.CropDeskewMarginRight = WORD(0x0304 + base);
  // The high bit is set on purpose: base 0x20 gives 0x8025, which fails the comparison if the sign
  // bit is lost on the way.
  r.CropDeskewMarginTop = WORD(0x8005 + base);
  r.CropDeskewMarginLeft = WORD(0x0607 + base);
  r.Rotate = BYTE(base + 3);
  r.ImageWidthResize = 0x11223344u + base;
  r.ImageHeightResize = 0x55667788u + base;
  for (int i = 32; i <= 37; ++i) raw[i] = BYTE(base + i);
  r.CropCarrierSheetMode = 0x5A;  // not part of the block
  // Filler that must not reach the block: a copy running into the reserved bytes would put 0xEE
  // where Expected has zeros.
  memset(r.Reserved, 0xEE, sizeof(r.Reserved));
  return r;
}

// The block as the device reads it, written out field by field.
std::vector<BYTE> Expected(const HWIMAGEPROCPARAMETER_VER200 &r, WORD side) {
  // Starts as zeros, so the bytes nothing below writes, 0, 1 and 40 to 67, are expected to be
  // zero.
  std::vector<BYTE> b(68, 0);
  b[2] = 100;
  b[3] = 68;
  // The side code is copied in the host's byte order, unlike the margins and sizes below, which
  // are written high byte first.
  memcpy(&b[4], &side, 2);
  const BYTE *raw = reinterpret_cast<const BYTE *>(&r);
  // Record bytes 4 to 14 land two places further on, at 6 to 16.
  for (int i = 0; i < 11; ++i) b[size_t(6 + i)] = raw[4 + i];
  const WORD margins[4] = {r.CropDeskewMarginBottom, r.CropDeskewMarginRight, r.CropDeskewMarginTop,
                           r.CropDeskewMarginLeft};
  for (int i = 0; i < 4; ++i) {
    b[size_t(17 + 2 * i)] = BYTE(margins[i] >> 8);
    b[size_t(18 + 2 * i)] = BYTE(margins[i]);
  }
  b[25] = r.Rotate;
  for (int i = 0; i < 4; ++i) {
    // The shift goes 24, 16, 8, 0, so 0x11223364 becomes 11 22 33 64 at 26 to 29; the height
    // follows the same way at 30 to 33.
    b[size_t(26 + i)] = BYTE(r.ImageWidthResize >> (24 - 8 * i));
    b[size_t(30 + i)] = BYTE(r.ImageHeightResize >> (24 - 8 * i));
  }
  for (int i = 0; i < 6; ++i) b[size_t(34 + i)] = raw[32 + i];
  return b;
}

TEST(HWProcessBlock, LayoutFollowsTheDeviceFormat) {
  const HWIMAGEPROCPARAMETER_VER200 r = Numbered(0x20);
  for (WORD side : {kHWProcessBothOrFront, kHWProcessRear}) {
    BYTE block[kHWProcessBlockSize];
    // Filled with a nonzero pattern first, so a byte the builder leaves unwritten stays 0xCC and
    // fails against Expected.
    memset(block, 0xCC, sizeof(block));
    BuildHWProcessBlock(r, side, block);
    EXPECT_EQ(std::vector<BYTE>(block, block + sizeof(block)), Expected(r, side)) << "side " << side;
  }
  // Spot checks against the byte positions themselves.
  BYTE block[kHWProcessBlockSize];
  BuildHWProcessBlock(r, kHWProcessRear, block);
  EXPECT_EQ(block[6], 0x24);   // AutoColor
  EXPECT_EQ(block[16], 0x2E);  // CropDeskew
  EXPECT_EQ(block[17], 0x01);  // bottom margin, high byte first
  EXPECT_EQ(block[18], 0x22);
  EXPECT_EQ(block[21], 0x80);  // top margin keeps its sign bit
  EXPECT_EQ(block[26], 0x11);
  EXPECT_EQ(block[29], 0x64);
  EXPECT_EQ(block[39], 0x45);  // ColorMatrix; CropCarrierSheetMode stays out
  for (int i = 40; i < 68; ++i) EXPECT_EQ(block[i], 0) << i;
}

// Version and Size are zero here too, yet 100 and 68 are still expected: the block's header does
// not come from the record.
TEST(HWProcessBlock, ZeroRecordIsTheResetBlock) {
  HWIMAGEPROCPARAMETER_VER200 zero;
  memset(&zero, 0, sizeof(zero));
  BYTE block[kHWProcessBlockSize];
  BuildHWProcessBlock(zero, kHWProcessBothOrFront, block);
  std::vector<BYTE> reset(68, 0);
  reset[2] = 100;
  reset[3] = 68;
  EXPECT_EQ(std::vector<BYTE>(block, block + sizeof(block)), reset);
}

// Runs SendHWProcessBlocks without a device: the item points at the rig's own transport and model,
// and the blocks sent are kept in order. The received callback holds the rig's address, so a rig
// must stay where it was built.
struct ProcessRig {
  MemoryTransport io;
  CScanner model{nullptr};
  CScannerManagerScannerItem item;
  std::vector<std::vector<BYTE>> blocks;  // data of each send of the block's type

  ProcessRig() {
    // Clears the whole item, so it has to come before the two pointers are set.
    memset(static_cast<void *>(&item), 0, sizeof(item));
    item.pIoObject = &io;
    item.pScanner = &model;
    io.device = [](const Block &b) {
      Reply r;
      r.statusId = WORD((b[1] << 8) | b[2]);
      return r;
    };
    io.received = [this](const Block &b, const std::vector<BYTE> &data) {
      // The data type sits in command bytes 3 and 4, high byte first; sends of other types are not
      // recorded.
      if (b[0] == QV_OP_SEND && ((b[3] << 8) | b[4]) == kHWProcessDataType) blocks.push_back(data);
    };
  }
  void Records(const HWIMAGEPROCPARAMETER_VER200 &front, const HWIMAGEPROCPARAMETER_VER200 &rear) {
    HWIMAGEPROCPARAMETER_UNION u;
    u.Ver200 = front;
    model.SetAPHWImageProcParm(&u, 1);
    u.Ver200 = rear;
    model.SetAPHWImageProcParm(&u, 2);
    // Set by hand along with the records; the rig that never calls Records expects no command at
    // all.
    model.blHWProcessSet = 1;
  }
};

struct MethodCase {
  const char *name;
  DWORD method;
  bool sidesDiffer;
  // Blocks expected: record (0 front, 1 rear) and side code of each.
  std::vector<std::pair<int, WORD>> blocks;
};

TEST(HWProcessBlock, JobStartSendsTheRecordsOfItsSides) {
  const HWIMAGEPROCPARAMETER_VER200 records[2] = {Numbered(0x10), Numbered(0x40)};
  const MethodCase cases[] = {
      {"flatbed", 0, false, {{0, 0}}},
      {"front feeder", 1, false, {{0, 0}}},
      {"front feeder, sides differ: the front only", 1, true, {{0, 0}}},
      {"duplex, equal sides: one block for both", 4, false, {{0, 0}}},
      {"duplex, sides differ: front then rear", 4, true, {{0, 0}, {1, 1}}},
      {"rear feeder: the rear record", 5, true, {{1, 1}}},
      {"rear feeder, equal sides", 5, false, {{1, 1}}},
  };
  for (const MethodCase &c : cases) {
    // A new rig for each case, so blocks holds only that case's sends.
    ProcessRig rig;
    rig.Records(records[0], c.sidesDiffer ? records[1] : records[0]);
    ASSERT_TRUE(SendHWProcessBlocks(&rig.item, c.method)) << c.name;
    // Stops here on a wrong count, since the loop below indexes both lists.
    ASSERT_EQ(rig.blocks.size(), c.blocks.size()) << c.name;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      // With equal sides both slots were given records[0], so the rear feeder case expects that
      // record's bytes but still side code 1.
      const HWIMAGEPROCPARAMETER_VER200 &r = c.sidesDiffer ? records[c.blocks[i].first] : records[0];
      EXPECT_EQ(rig.blocks[i], Expected(r, c.blocks[i].second)) << c.name << " block " << i;
    }
  }
}

TEST(HWProcessBlock, NothingWithoutRecordsAndAFailedSendFails) {
  ProcessRig quiet;
  EXPECT_TRUE(SendHWProcessBlocks(&quiet.item, 4));
  EXPECT_TRUE(quiet.io.commands.empty());

  ProcessRig broken;
  broken.Records(Numbered(1), Numbered(2));
  // Replaces the rig's normal answer with one whose data phase fails. Method 4 with differing
  // records would otherwise send two blocks.
  broken.io.device = [](const Block &) {
    Reply r;
    r.failData = true;
    return r;
  };
  EXPECT_FALSE(SendHWProcessBlocks(&broken.item, 4));
  EXPECT_EQ(broken.io.commands.size(), 1u);  // no second block after a failed first
}

}  // namespace
