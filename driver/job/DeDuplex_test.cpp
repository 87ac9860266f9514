// Interleaved duplex streams: the split of one packet, and the thread that
// splits a front IO pipe into its two sides.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvStatus.h"
#include "job/CExtPipe.h"
#include "job/DeDuplex.h"
#include "job/PipePacket.h"
#include "job/ScanJob.h"

namespace {

// Since each expected value is also the byte's offset in the packet, one list checks both the
// place and the order of the pieces.
struct SplitCase {
  const char *name;
  size_t size, effective, chunk;
  int mode;
  bool last;
  std::vector<int> front, rear;  // byte values (= offsets) each side gets
};

std::vector<int> Range(int from, int to) {
  std::vector<int> v(size_t(to - from));
  std::iota(v.begin(), v.end(), from);
  return v;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DeDuplexSplit, PiecesOfEachSide) {
  // In "mode 3 pair after whole pairs", 12 effective bytes give 6 per side. The first pair takes 4
  // each and moves to offset 8; the last takes 2 each with a gap of 2, so front gets 8 and 9, rear
  // 12 and 13. In "filler past the packet", 5 bytes less a gap of 2 leave 3, halved to one byte
  // per side at offsets 0 and 3.
  const SplitCase cases[] = {
      {"whole pairs", 16, 16, 4, 1, false, Join(Range(0, 4), Range(8, 12)), Join(Range(4, 8), Range(12, 16))},
      {"mode 2 short last pair", 8, 4, 4, 2, true, Range(0, 2), Range(2, 4)},
      {"mode 3 short last pair skips the filler", 8, 4, 4, 3, true, Range(0, 2), Range(4, 6)},
      {"mode 3 pair after whole pairs", 16, 12, 4, 3, true, Join(Range(0, 4), Range(8, 10)),
       Join(Range(4, 8), Range(12, 14))},
      {"mode 3 short pair not at a page end", 8, 4, 4, 3, false, Range(0, 2), Range(2, 4)},
      {"mode 1 short pair", 10, 10, 4, 1, true, Join(Range(0, 4), Range(8, 9)), Join(Range(4, 8), Range(9, 10))},
      {"effective past the packet", 8, 40, 4, 1, false, Range(0, 4), Range(4, 8)},
      {"chunk larger than the packet", 6, 6, 4, 1, false, Range(0, 3), Range(3, 6)},
      {"filler past the packet", 5, 4, 4, 3, true, Range(0, 1), Range(3, 4)},
      {"odd effective size", 9, 9, 4, 1, false, Range(0, 4), Range(4, 8)},
      {"empty", 8, 0, 4, 1, true, {}, {}},
  };
  for (const SplitCase &c : cases) {
    std::vector<int> front, rear;
    // Builds a callback that records every offset of a piece and checks that the piece ends inside
    // the packet. It returns true so that the split runs to its end.
    auto take = [](std::vector<int> *side, size_t size) {
      return [side, size](const DeDuplexPiece &p) {
        EXPECT_LE(p.offset + p.size, size);
        for (size_t i = 0; i < p.size; ++i) side->push_back(int(p.offset + i));
        return true;
      };
    };
    const InterleavedPacket packet{
        .size = c.size, .effective = c.effective, .chunk = c.chunk, .mode = c.mode, .lastOfPage = c.last};
    EXPECT_TRUE(SplitDuplexPacket(packet, take(&front, c.size), take(&rear, c.size)))
        << c.name;
    EXPECT_EQ(front, c.front) << c.name;
    EXPECT_EQ(rear, c.rear) << c.name;
  }
  // A zero chunk must be reported as a failure, unlike an empty packet, which succeeds without any
  // pieces.
  const InterleavedPacket noChunk{.size = 8, .effective = 8, .chunk = 0, .mode = 1, .lastOfPage = false};
  EXPECT_FALSE(SplitDuplexPacket(noChunk, [](const DeDuplexPiece &) { return true; },
                                 [](const DeDuplexPiece &) { return true; }));
}

// The thread between a front IO pipe and its two outputs, fed by the test.
struct DeMuxRig {
  CExtPipe in{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  CExtPipe front{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  CExtPipe rear{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  // The thread takes its work area to be kIOBufferTransferSizes times dwTransferSize, so this
  // buffer must be at least that large.
  std::vector<BYTE> work = std::vector<BYTE>(4 * 4096);
  CScannerManagerScannerItem item;
  std::thread thread;

  explicit DeMuxRig(int mode, DWORD chunk) {
    // Must come before the lock is created, which it would otherwise wipe. It also leaves blCancel
    // at 0, so a job starts uncancelled.
    memset(static_cast<void *>(&item), 0, sizeof(item));
    InitialInvalidQvCriticalSection(&item.csCancel);
    CreateQvCriticalSection(&item.csCancel);
    item.pFrontIOPipe = &in;
    item.pDeDuplexOutFront = &front;
    item.pDeDuplexOutRear = &rear;
    item.pIOBuffer[1] = work.data();
    item.dwTransferSize = 4096;
    item.dwDeMuxBlockSize = chunk;
    item.dwDuplexTransferMode = mode;
    // Started last, because the thread reads the item's pipes, buffer and sizes as soon as it
    // runs.
    thread = std::thread([this] { DeDuplexThread(&item); });
  }
  // The pipes are shut down before the join so that a thread blocked on one of them can return.
  // The lock goes last, when the thread can no longer need it.
  ~DeMuxRig() {
    in.Shutdown();
    front.Shutdown();
    rear.Shutdown();
    thread.join();
    DestroyQvCriticalSection(&item.csCancel);
  }
  // An effective size of ~0u stands for the size of the data; any other value is sent as given,
  // which lets a packet carry filler.
  void Put(DWORD type, const std::vector<BYTE> &data = {}, DWORD effective = ~0u, bool last = false,
           bool finished = false) {
    PIPE_PACKET_HEADER h = MakePacketHeader(type, 1);
    h.dwSize = DWORD(data.size());
    h.dwEffectiveSize = effective == ~0u ? h.dwSize : effective;
    h.blLastImagePacket = last;
    h.blJobFinished = finished;
    // Counted before the packet is written, so the thread's matching decrease cannot come first.
    if (type == PACKET_EOP) in.IncreasePageCount();
    ASSERT_TRUE(WritePacket(&in, h, data.data()));
  }
  // Takes one packet from the front output only; rear bytes stay in their pipe until a test reads
  // them.
  PIPE_PACKET_HEADER Take(std::vector<BYTE> *data) {
    PIPE_PACKET_HEADER h{};
    EXPECT_TRUE(ReadPacketHeader(&front, &h));
    data->assign(h.dwSize, 0);
    if (h.dwSize) {
      EXPECT_TRUE(front.Read(h.dwSize, data->data()));
    }
    return h;
  }
};

std::vector<BYTE> ByteRun(int from, int to) {
  std::vector<BYTE> v;
  for (int i = from; i < to; ++i) v.push_back(BYTE(i));
  return v;
}

// Mode 3 with chunks of 4. The second packet has 4 effective bytes of 8: front gets 16 and 17, the
// filler runs from 18 to 19, and rear gets 20 and 21.
TEST(DeDuplexThread, SplitsPacketsAndPassesTheRestOn) {
  DeMuxRig rig(3, 4);
  rig.Put(PACKET_IMAGE, ByteRun(0, 16));
  rig.Put(PACKET_IMAGE, ByteRun(16, 24), 4, true);  // short last pair behind a filler
  rig.Put(PACKET_EOP);
  rig.Put(PACKET_RELEASE_UNIT, {}, ~0u, false, true);
  std::vector<BYTE> data, rear(10);
  PIPE_PACKET_HEADER h = rig.Take(&data);
  EXPECT_EQ(h.type, PACKET_IMAGE);
  EXPECT_EQ(data, (std::vector<BYTE>{0, 1, 2, 3, 8, 9, 10, 11}));
  h = rig.Take(&data);
  EXPECT_EQ(h.dwSize, 2u);
  EXPECT_EQ(h.dwEffectiveSize, 2u);
  EXPECT_EQ(data, (std::vector<BYTE>{16, 17}));
  // The rear output carries no headers, so the 8 bytes of the first packet and the 2 of the second
  // are read in one go.
  ASSERT_TRUE(rig.rear.Read(10, rear.data()));
  EXPECT_EQ(rear, (std::vector<BYTE>{4, 5, 6, 7, 12, 13, 14, 15, 20, 21}));
  EXPECT_EQ(rig.Take(&data).type, PACKET_EOP);
  EXPECT_EQ(rig.Take(&data).type, PACKET_RELEASE_UNIT);
  // Returns only if the finished release unit ended the thread, and it settles the counters
  // checked below. The empty thread put in its place gives the destructor something to join, as
  // joining twice would throw.
  rig.thread.join();
  rig.thread = std::thread([] {});
  // The page moved with its end packet.
  EXPECT_EQ(rig.in.GetPageCount(), 0u);
  EXPECT_EQ(rig.front.GetPageCount(), 1u);
  EXPECT_EQ(rig.rear.GetCounters().data, 0);
}

// The thread looks for a cancel only at a release unit, so one is sent ahead of the image. After
// it, images with data are dropped, while packets without data, such as the abort status, still
// pass.
TEST(DeDuplexThread, CancelledJobDropsImagesAndPassesPackets) {
  DeMuxRig rig(1, 4);
  // Set before any packet is put, so the first release unit is sure to find it.
  EnterQvCriticalSection(&rig.item.csCancel);
  rig.item.blCancel = 1;
  LeaveQvCriticalSection(&rig.item.csCancel);
  rig.Put(PACKET_RELEASE_UNIT);
  rig.Put(PACKET_IMAGE, ByteRun(0, 8));
  PIPE_PACKET_HEADER status = MakePacketHeader(PACKET_IMAGE, 1);
  status.lStatusLong = -VORL_READ_ABORT;
  ASSERT_TRUE(WritePacket(&rig.in, status, nullptr));
  rig.Put(PACKET_RELEASE_UNIT, {}, ~0u, false, true);
  std::vector<BYTE> data;
  EXPECT_EQ(rig.Take(&data).type, PACKET_RELEASE_UNIT);
  PIPE_PACKET_HEADER h = rig.Take(&data);
  EXPECT_EQ(h.type, PACKET_IMAGE);
  EXPECT_EQ(h.lStatusLong, -VORL_READ_ABORT);
  EXPECT_EQ(rig.Take(&data).type, PACKET_RELEASE_UNIT);
  EXPECT_EQ(rig.rear.GetCounters().data, 0);
}

TEST(DeDuplexThread, PacketLargerThanTheWorkBufferBecomesAnError) {
  DeMuxRig rig(1, 4);
  // 16392 bytes, 8 more than the work buffer holds. The thread skips the data and sends a
  // header-only image packet with the error status instead.
  rig.Put(PACKET_IMAGE, std::vector<BYTE>(4 * 4096 + 8, 7));
  std::vector<BYTE> data;
  PIPE_PACKET_HEADER h = rig.Take(&data);
  EXPECT_EQ(h.dwSize, 0u);
  EXPECT_EQ(h.lStatusLong, -VORL_SYSTEM_ERROR);
}

}  // namespace
