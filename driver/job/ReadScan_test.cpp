// Block delivery from a Read pipe: image bytes, page ends, padding, statuses
// and messages, with packets written by the test as the pipeline would.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "device/CScannerManagerScannerItem.h"
#include "job/CExtPipe.h"
#include "job/PipePacket.h"
#include "job/ReadScan.h"
#include "job/ScannerModels.h"
#include "job/testing/PipeSupport.h"
#include "job/testing/ScannerSupport.h"

namespace {

const Device_Features kReadPlain[] = {QV_FEATURE_LIST_END};

struct ReadRig {
  CJuniper model{kReadPlain};
  CExtPipe pipe{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  CScannerManagerScannerItem item;

  explicit ReadRig(DWORD mode = 4, BYTE bpp = 24, WORD method = 1) {
    memset(static_cast<void *>(&item), 0, sizeof(item));
    item.pScanner = &model;
    SCANPARAMETER_UNION p = TestScan(mode, bpp, 300, 300, 300);
    p.Ver200.ScanMethod = method;
    model.SetAPScanParameter(&p);
    item.pFrontReadPipe = &pipe;
    const BYTE pad[6] = {1, 2, 3, 4, 5, 6};
    memcpy(item.bPaddingValue, pad, 6);
    item.dwAPReadSize = 9000;
    StartPage();
  }
  // The state a page start leaves.
  void StartPage() {
    item.dwReadStage = item.dwReadPacketSize = item.dwReadRemain = 0;
    item.blReadEOP = item.blReadHasMessage = item.blReadNoData = 0;
    item.lReadMessage = 0;
    item.dwReadPrevType = PACKET_EOP;
    item.bReadADFStatus = 1;
    item.pReadPipe = item.pFrontReadPipe;
  }
  void Image(const std::vector<BYTE> &bytes) {
    PIPE_PACKET_HEADER h = MakePacketHeader(PACKET_IMAGE, 1);
    h.dwSize = h.dwEffectiveSize = DWORD(bytes.size());
    ASSERT_TRUE(WritePacket(&pipe, h, bytes.data()));
  }
  void End(DWORD type, int32_t status = 0, int32_t message = 0) {
    PIPE_PACKET_HEADER h = MakePacketHeader(type, 1);
    h.lStatusLong = status;
    h.lMessageStatusLong = message;
    pipe.IncreasePageCount();
    ASSERT_TRUE(WritePacket(&pipe, h, nullptr));
  }
  void Status(int32_t status, int32_t message) {
    PIPE_PACKET_HEADER h = MakePacketHeader(PACKET_IMAGE, 1);
    h.lStatusLong = status;
    h.lMessageStatusLong = message;
    ASSERT_TRUE(WritePacket(&pipe, h, nullptr));
  }
};

std::vector<BYTE> PacketRamp(size_t n, BYTE seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = BYTE(seed + i * 7);
  return v;
}

struct ReadBlock {
  std::vector<BYTE> data;
  READSCAN_PARAM param;
  bool result;
};

ReadBlock Read(ReadRig &r, size_t size, BlockRest rest = BlockRest::kFill) {
  ReadBlock b;
  b.data.assign(size + 1, 0xEE);
  memset(&b.param, 0, sizeof(b.param));
  b.param.pBuffer = b.data.data();
  b.param.dwBufferSize = DWORD(size);
  b.result = rest == BlockRest::kFill ? ReadScanInternal(&r.item, &b.param) : ReadScanBlock(&r.item, &b.param, rest);
  EXPECT_EQ(b.data[size], 0xEE) << "written past the block";
  b.data.resize(size);
  return b;
}

TEST(ReadScan, PageEndPadsWithTheFrontValues) {
  ReadRig r;
  const std::vector<BYTE> image = PacketRamp(3000, 5);
  r.Image(image);
  r.End(PACKET_EOP);
  ReadBlock b = Read(r, 9000);
  EXPECT_TRUE(b.result);
  EXPECT_EQ(b.param.dwEffectiveSize, 3000u);
  EXPECT_EQ(b.param.blEOP, 1);
  EXPECT_EQ(b.param.blEOF + b.param.blEOS, 0);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), b.data.begin()));
  for (size_t i = 3000; i < 9000; ++i) ASSERT_EQ(b.data[i], BYTE(1 + (i - 3000) % 3)) << i;
  EXPECT_EQ(r.pipe.GetPageCount(), 0u);

  // Past the end: stage 1 marks the page over and every later block is padding.
  ReadBlock after = Read(r, 30);
  EXPECT_TRUE(after.result);
  EXPECT_EQ(after.param.dwEffectiveSize, 0u);
  EXPECT_EQ(r.item.blReadEOP, 1);
  for (size_t i = 0; i < 30; ++i) ASSERT_EQ(after.data[i], BYTE(1 + i % 3));
}

TEST(ReadScan, EndKinds) {
  struct Case {
    DWORD type;
    int eop, eof, eos;
    bool wholePage;
  } cases[] = {
      {PACKET_EOP, 1, 0, 0, false}, {PACKET_EOF, 0, 1, 0, false}, {PACKET_EOS, 0, 0, 1, false},
      {PACKET_EOP, 1, 0, 0, true},
  };
  for (const Case &c : cases) {
    ReadRig r(2, 8);
    r.item.blReadWholePage = c.wholePage;
    r.Image(PacketRamp(10, 1));
    r.End(c.type);
    ReadBlock b = Read(r, 16);
    EXPECT_TRUE(b.result);
    EXPECT_EQ(b.param.dwEffectiveSize, 10u);
    EXPECT_EQ(b.param.blEOP, c.eop) << c.type;
    EXPECT_EQ(b.param.blEOF, c.eof) << c.type;
    EXPECT_EQ(b.param.blEOS, c.eos) << c.type;
    for (size_t i = 10; i < 16; ++i) ASSERT_EQ(b.data[i], c.wholePage ? 0 : 1) << c.type;
  }
}

TEST(ReadScan, BlocksSpanPackets) {
  // Block sizes 1, 7 and one larger than the page: the bytes arrive in order.
  for (size_t block : {size_t(1), size_t(7), size_t(5000)}) {
    ReadRig r(2, 8);
    r.item.dwAPReadSize = DWORD(block);
    const std::vector<BYTE> a = PacketRamp(1000, 3), c = PacketRamp(2001, 9);
    r.Image(a);
    r.Image(c);
    r.End(PACKET_EOP);
    std::vector<BYTE> got;
    for (int guard = 0; guard < 4000; ++guard) {
      ReadBlock b = Read(r, block);
      ASSERT_TRUE(b.result);
      got.insert(got.end(), b.data.begin(), b.data.begin() + b.param.dwEffectiveSize);
      if (b.param.blEOP) break;
    }
    std::vector<BYTE> want = a;
    want.insert(want.end(), c.begin(), c.end());
    EXPECT_EQ(got, want) << block;
  }
}

TEST(ReadScan, WholePageReadDoesNotWaitForASecondHeader) {
  ReadRig r(2, 8);
  r.item.dwAPReadSize = 0;
  r.Image(PacketRamp(100, 1));
  ReadBlock b = Read(r, 300);  // no further packet is in the pipe
  EXPECT_TRUE(b.result);
  EXPECT_EQ(b.param.dwEffectiveSize, 100u);
  EXPECT_EQ(b.param.blEOP, 0);
  for (size_t i = 100; i < 300; ++i) ASSERT_EQ(b.data[i], 0);
  EXPECT_EQ(r.item.blReadNoData, 0);
  // The page goes on where it stopped.
  r.Image(PacketRamp(50, 101));
  r.End(PACKET_EOP);
  ReadBlock next = Read(r, 300);
  EXPECT_EQ(next.param.dwEffectiveSize, 50u);
  EXPECT_EQ(next.param.blEOP, 1);
}

// A block that waits for a header takes the image data behind it straight
// from the writer (no copy through the pipe); the rest of a larger packet
// comes through the pipe in the next blocks.
TEST(ReadScan, WaitingBlockTakesTheImageDataStraight) {
  struct Case {
    const char *name;
    size_t packet, block;
    int32_t message;
  } cases[] = {
      {"the packet fits the block", 3000, 9000, 0},
      {"the block takes part of the packet", 12000, 5000, 0},
      {"blocks of one byte", 700, 1, 0},
      {"a packet with a message", 3000, 9000, 77},
  };
  for (const Case &c : cases) {
    ReadRig r(2, 8);
    r.item.dwAPReadSize = DWORD(c.block);
    const std::vector<BYTE> image = PacketRamp(c.packet, 3);
    ReadBlock first;
    std::thread delivery([&] { first = Read(r, c.block); });
    ASSERT_TRUE(ReaderWaits(r.pipe)) << c.name;
    PIPE_PACKET_HEADER h = MakePacketHeader(PACKET_IMAGE, 1);
    h.dwSize = h.dwEffectiveSize = DWORD(image.size());
    h.lMessageStatusLong = c.message;
    ASSERT_TRUE(WritePacket(&r.pipe, h, image.data())) << c.name;
    r.End(PACKET_EOP);
    delivery.join();
    const size_t lent = std::min(c.packet, c.block);
    EXPECT_EQ(r.pipe.GetCounters().followHandedOver, int64_t(lent)) << c.name;
    EXPECT_EQ(first.param.dwEffectiveSize, lent) << c.name;
    EXPECT_EQ(first.param.lMessageLong, c.message) << c.name;
    std::vector<BYTE> got(first.data.begin(), first.data.begin() + lent);
    for (int guard = 0; guard < 20000 && !first.param.blEOP; ++guard) {
      ReadBlock b = Read(r, c.block);
      ASSERT_TRUE(b.result) << c.name;
      got.insert(got.end(), b.data.begin(), b.data.begin() + b.param.dwEffectiveSize);
      if (b.param.blEOP) break;
    }
    EXPECT_EQ(got, image) << c.name;
    EXPECT_EQ(r.pipe.GetCounters().data, 0) << c.name;
  }
}

TEST(ReadScan, NoPaperIsAZeroBlock) {
  ReadRig r(4, 24, 1);
  r.item.bReadADFStatus = 0;
  ReadBlock b = Read(r, 64);
  EXPECT_TRUE(b.result);
  EXPECT_EQ(b.param.dwEffectiveSize, 0u);
  for (BYTE v : b.data) ASSERT_EQ(v, 0);
}

TEST(ReadScan, StatusesAndMessages) {
  {
    ReadRig r(2, 8);  // a status ends the block with false and stays for the caller
    r.Image(PacketRamp(20, 1));
    r.Status(-2022 - 11, 0);
    ReadBlock b = Read(r, 64);
    EXPECT_FALSE(b.result);
    EXPECT_EQ(r.item.lLastStatus, -2033);
    EXPECT_EQ(b.param.dwEffectiveSize, 20u);
    for (size_t i = 20; i < 64; ++i) ASSERT_EQ(b.data[i], 0);
    ReadBlock again = Read(r, 8);  // nothing more is read once a status is set
    EXPECT_FALSE(again.result);
    EXPECT_EQ(again.param.dwEffectiveSize, 0u);
  }
  {
    ReadRig r(2, 8);  // a message goes with the block and to lLastMessage
    r.Status(0, -3101);
    r.Image(PacketRamp(8, 1));
    r.End(PACKET_EOP);
    ReadBlock b = Read(r, 8);
    EXPECT_FALSE(b.result);
    EXPECT_EQ(b.param.lMessageLong, -3101);
    EXPECT_EQ(r.item.lLastMessage, -3101);
    EXPECT_EQ(r.item.lLastStatus, 0);
    EXPECT_EQ(b.param.dwEffectiveSize, 8u);
  }
  {
    ReadRig r(2, 8);  // a shut-down pipe ends the block instead of waiting
    r.pipe.Shutdown();
    ReadBlock b = Read(r, 8);
    EXPECT_FALSE(b.result);
    EXPECT_NE(r.item.lLastStatus, 0);
  }
}

// The delivery reads a whole page into one block: a call cut short because
// the next header was not there yet leaves the rest for the next call, and a
// caller that takes only the image bytes gets no padding written either.
TEST(ReadScan, BlockRestIsFilledOnlyWhereTheCallerUsesIt) {
  struct Case {
    BlockRest rest;
    bool shortRestZeroed, endPadded;
  } cases[] = {{BlockRest::kFill, true, true}, {BlockRest::kReadOn, false, true}, {BlockRest::kImageOnly, false, false}};
  std::vector<BYTE> padded;
  for (const Case &c : cases) {
    ReadRig r(2, 8);
    r.item.dwAPReadSize = 0;
    r.Image(PacketRamp(100, 1));
    ReadBlock b = Read(r, 300, c.rest);  // no further packet is in the pipe
    EXPECT_TRUE(b.result);
    EXPECT_EQ(b.param.dwEffectiveSize, 100u);
    EXPECT_EQ(0, memcmp(b.data.data(), PacketRamp(100, 1).data(), 100));
    for (size_t i = 100; i < 300; ++i) ASSERT_EQ(b.data[i], c.shortRestZeroed ? 0 : 0xEE) << int(c.rest);
    r.Image(PacketRamp(50, 101));
    r.End(PACKET_EOP);
    ReadBlock end = Read(r, 300, c.rest);
    EXPECT_EQ(end.param.dwEffectiveSize, 50u);
    EXPECT_EQ(end.param.blEOP, 1);
    EXPECT_EQ(0, memcmp(end.data.data(), PacketRamp(50, 101).data(), 50));
    if (c.rest == BlockRest::kFill) padded = end.data;
    if (c.endPadded)
      EXPECT_EQ(end.data, padded) << int(c.rest);
    else
      for (size_t i = 50; i < 300; ++i) ASSERT_EQ(end.data[i], 0xEE) << int(c.rest);
  }
  ASSERT_EQ(padded.size(), 300u);
  EXPECT_NE(padded[50], 0xEE);
}

TEST(ReadScan, ContinuousPagesFollowEachOther) {
  // No release unit between the pages: a page the application read to its
  // size leaves its end packet behind, which the page end skips; the end
  // packet's feeder state decides on the next page, and a short page is
  // filled with zeros, not with the padding values.
  ReadRig r(2, 8);
  r.item.blContinuousScan = 1;
  const std::vector<BYTE> one = PacketRamp(24, 1), two = PacketRamp(8, 50);
  r.Image(one);
  r.End(PACKET_EOP);
  r.Image(two);
  PIPE_PACKET_HEADER last = MakePacketHeader(PACKET_EOP, 0);
  r.pipe.IncreasePageCount();
  ASSERT_TRUE(WritePacket(&r.pipe, last, nullptr));
  ReadBlock a = Read(r, 24);
  EXPECT_TRUE(a.result);
  EXPECT_EQ(0, memcmp(a.data.data(), one.data(), 24));
  EXPECT_EQ(a.param.blEOP, 0);
  EXPECT_TRUE(SkipToPageEnd(&r.item));
  EXPECT_EQ(r.item.bReadADFStatus, 1);
  r.StartPage();
  ReadBlock b = Read(r, 16);
  EXPECT_EQ(b.param.dwEffectiveSize, 8u);
  EXPECT_EQ(b.param.blEOP, 1);
  EXPECT_EQ(0, memcmp(b.data.data(), two.data(), 8));
  EXPECT_EQ(std::vector<BYTE>(b.data.begin() + 8, b.data.begin() + 16), std::vector<BYTE>(8, 0));
  EXPECT_TRUE(SkipToPageEnd(&r.item));  // the end was seen: nothing more is read
  EXPECT_EQ(r.item.bReadADFStatus, 0);
  EXPECT_EQ(r.pipe.GetPageCount(), 0u);
}

TEST(ReadScan, TwoChannelDuplexRearPage) {
  // Both channels at once: the rear pipe carries as many bare bytes as the
  // front's image packets; the rear page is those bytes, then its end.
  ReadRig r(2, 8, 4);
  CExtPipe rear{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  r.item.pRearReadPipe = &rear;
  r.item.blDuplex = 1;
  const std::vector<BYTE> front = PacketRamp(24, 1), back = PacketRamp(24, 99);
  r.Image(front);
  ASSERT_TRUE(rear.Write(DWORD(back.size()), back.data()));
  r.End(PACKET_EOP);
  ReadBlock f = Read(r, 24);
  EXPECT_TRUE(f.result);
  EXPECT_EQ(f.param.dwEffectiveSize, 24u);
  EXPECT_EQ(0, memcmp(f.data.data(), front.data(), 24));
  ReadBlock fe = Read(r, 8);
  EXPECT_EQ(fe.param.dwEffectiveSize, 0u);
  EXPECT_EQ(fe.param.blEOP, 1);
  EXPECT_EQ(r.item.qwReadRearBytes, 24u);

  // The rear page start.
  r.item.dwReadStage = 4;
  r.item.blReadEOP = 0;
  r.item.blRearPage = 1;
  ReadBlock b = Read(r, 16);
  EXPECT_EQ(b.param.dwEffectiveSize, 16u);
  EXPECT_EQ(0, memcmp(b.data.data(), back.data(), 16));
  ReadBlock rest = Read(r, 16);
  EXPECT_EQ(rest.param.dwEffectiveSize, 8u);
  EXPECT_EQ(0, memcmp(rest.data.data(), back.data() + 16, 8));
  EXPECT_EQ(rest.param.blEOP, 1);
  EXPECT_EQ(r.item.pReadPipe, &rear);
}

TEST(ReadScan, TwoChannelRearPagePast4GiB) {
  // The rear page's byte count is 64 bits wide and comes in pieces that fit
  // a packet's count (a count of 5 GiB once wrapped to 1 GiB).
  ReadRig r(2, 8, 4);
  CExtPipe rear{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  r.item.pRearReadPipe = &rear;
  r.item.blDuplex = 1;
  r.item.blRearPage = 1;
  r.item.dwReadStage = 4;
  r.item.qwReadRearBytes = 5ull << 30;
  uint64_t total = 0;
  int pieces = 0;
  for (; pieces < 10; ++pieces) {
    ASSERT_TRUE(GetImageToBufferPageScan(&r.item));
    if (r.item.dwReadStage == 5) break;
    total += r.item.dwReadRemain;
    r.item.dwReadRemain = 0;  // delivered
  }
  EXPECT_EQ(total, 5ull << 30);
  EXPECT_EQ(pieces, 5);
  EXPECT_EQ(r.item.dwReadPacketType, DWORD(PACKET_EOP));
}

TEST(ReadScan, JpegInfoAndWithdraw) {
  ReadRig r(4, 24);
  JPEG_INFO_PAYLOAD info;
  memset(&info, 0, sizeof(info));
  info.dwImageWidth = 640;
  info.dwImageHeight = 480;
  info.abyLumaTable[0] = 9;
  PIPE_PACKET_HEADER h = MakePacketHeader(PACKET_JPEG_INFO, 1);
  h.dwSize = sizeof(info);
  ASSERT_TRUE(WritePacket(&r.pipe, h, &info));
  r.Image(PacketRamp(100, 1));
  r.End(PACKET_EOP);
  ReadBlock b = Read(r, 30);
  EXPECT_TRUE(b.result);
  EXPECT_EQ(b.param.dwEffectiveSize, 30u);
  EXPECT_EQ(r.item.PageImage.dwWidth, 640u);
  EXPECT_EQ(r.item.PageImage.dwHeight, 480u);
  EXPECT_EQ(r.item.bDQT_Y[0], 9);
  // The page end throws away the undelivered 70 bytes; the end packet follows.
  ReadScanWithdrawBuffer(&r.item);
  EXPECT_EQ(r.item.dwReadRemain, 0u);
  PIPE_PACKET_HEADER next;
  ASSERT_TRUE(ReadPacketHeader(&r.pipe, &next));
  EXPECT_EQ(next.type, DWORD(PACKET_EOP));
}

}  // namespace
