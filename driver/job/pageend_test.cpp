// The page end on the application's thread, fed packets written by the test as
// the pipeline would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include "device/CScannerManagerScannerItem.h"
#include "job/CExtPipe.h"
#include "job/PipePacket.h"
#include "job/ScanJob.h"
#include "job/ScannerModels.h"
#include "job/testing/ScannerSupport.h"

namespace {

const Device_Features kPageEndPlain[] = {QV_FEATURE_LIST_END};

// A simplex page whose data is read; the page end waits for the release unit.
struct PageEndRig {
  CJuniper model{kPageEndPlain};
  CExtPipe pipe{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  CScannerManagerScannerItem item;

  PageEndRig() {
    memset(static_cast<void *>(&item), 0, sizeof(item));
    item.pScanner = &model;
    SCANPARAMETER_UNION p = TestScan(2, 8, 300, 300, 300);
    model.SetAPScanParameter(&p);
    item.pFrontReadPipe = item.pReadPipe = &pipe;
    item.blMorePages = 1;
    item.blJobRunning = 1;
    item.dwJobPageCount = 1;
  }
  void Put(DWORD type, const std::vector<BYTE> &data = {}, DWORD size = DWORD(-1)) {
    PIPE_PACKET_HEADER h = MakePacketHeader(type, 1);
    h.dwSize = size == DWORD(-1) ? DWORD(data.size()) : size;
    ASSERT_TRUE(WritePacket(&pipe, h, data.empty() ? nullptr : data.data()));
  }
  void Release(bool finished) {
    PIPE_PACKET_HEADER h = MakePacketHeader(PACKET_RELEASE_UNIT, 0);
    h.blJobFinished = finished ? 1 : 0;
    ASSERT_TRUE(WritePacket(&pipe, h, nullptr));
  }
};

std::vector<BYTE> MicrPacket(int32_t record, int32_t font, size_t extra = 0) {
  std::vector<BYTE> v(sizeof(MICR_PACKET_RECORD) + kMicrDataSize + extra, 0);
  const MICR_PACKET_RECORD head = {record, font, 9};
  memcpy(v.data(), &head, sizeof(head));
  for (size_t i = 0; i < kMicrDataSize; ++i) v[sizeof(head) + i] = BYTE('0' + i % 10);
  return v;
}

// The MICR packet ahead of the release unit: its record lands in the item and
// the release unit behind it is still found, whatever the packet's length.
TEST(PageEnd, MicrPacketBeforeTheReleaseUnit) {
  const struct {
    const char *name;
    size_t extra;    // bytes behind the record
    DWORD size;      // the header's size; -1: the data's
    bool recorded;
  } cases[] = {
      {"exact", 0, DWORD(-1), true},
      {"longer", 7, DWORD(-1), true},
      {"too short for a record", 0, 20, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PageEndRig r;
    std::vector<BYTE> micr = MicrPacket(42, 3, c.extra);
    if (c.size != DWORD(-1)) micr.resize(c.size);
    r.Put(PACKET_MICR, micr, c.size);
    r.Put(PACKET_IMAGE, {1, 2, 3});
    r.Release(true);
    EXPECT_EQ(EndPage(&r.item), 1);
    EXPECT_EQ(r.item.lLastStatus, 0);
    EXPECT_EQ(r.item.blMorePages, 0);
    EXPECT_EQ(r.item.MicrRecordNo, c.recorded ? 42 : 0);
    EXPECT_EQ(r.item.MicrFontType, c.recorded ? 3 : 0);
    EXPECT_EQ(r.item.MicrData[11], c.recorded ? BYTE('1') : 0);
    // Everything up to the release unit was taken, nothing behind it.
    r.pipe.SetNoWait(true);
    BYTE b = 0;
    EXPECT_FALSE(r.pipe.Read(1, &b));
  }
}

// A bound that only catches a hang: a page end that is fine ends at once.
constexpr auto kHangBound = std::chrono::seconds(60);

// Duplex with each side in its own packets (modes 6 and 7), cancelled on the
// rear page: the image-processing thread passes a sheet's front up to its
// release unit, then its rear. Behind the rear's release unit it writes the
// next sheet's front, more than that pipe holds, and only then the job's last
// release units. The page end waits on the rear for the last one.
struct CancelledRearRig {
  static constexpr DWORD kPieceBytes = 1 << 20;  // bytes of one image packet
  // The next sheet's front: past the front pipe's room, whatever it rounds its size up to.
  static constexpr int kFrontPieces = int(8 * CExtPipe::kBlockSize / kPieceBytes);

  CJuniper model{kPageEndPlain};
  CExtPipe front{CExtPipeLimits(), 0, CExtPipe::kBlockSize};
  CExtPipe rear{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  CScannerManagerScannerItem item;

  explicit CancelledRearRig(bool gl310) {
    memset(static_cast<void *>(&item), 0, sizeof(item));
    item.pScanner = &model;
    SCANPARAMETER_UNION p = TestScan(2, 8, 300, 300, 300);
    model.SetAPScanParameter(&p);
    item.pFrontReadPipe = &front;
    item.pRearReadPipe = item.pReadPipe = &rear;
    item.blDuplex = 1;
    (gl310 ? item.blGL310DuplexMode : item.blEOFDuplexMode) = 1;
    item.blRearPage = 1;
    item.bRearADFStatus = 1;
    item.blMorePages = 1;
    item.blJobRunning = 1;
    item.blCancel = 1;
    item.dwJobPageCount = 2;
  }

  // What the image-processing thread writes from the rear's release unit on,
  // in its order; false when a pipe was shut down.
  bool Produce() {
    if (!Release(&rear, false)) return false;
    const std::vector<BYTE> piece(kPieceBytes, 0x5A);
    for (int i = 0; i < kFrontPieces; ++i) {
      PIPE_PACKET_HEADER h = MakePacketHeader(PACKET_IMAGE, 1);
      h.dwSize = kPieceBytes;
      if (!WritePacket(&front, h, piece.data())) return false;
    }
    if (!WritePacket(&front, MakePacketHeader(PACKET_EOP, 1), nullptr)) return false;
    return Release(&front, true) && Release(&rear, true);
  }
  static bool Release(CExtPipe *pipe, bool finished) {
    PIPE_PACKET_HEADER h = MakePacketHeader(PACKET_RELEASE_UNIT, 0);
    h.blJobFinished = finished ? 1 : 0;
    return WritePacket(pipe, h, nullptr);
  }
  static bool Empty(CExtPipe *pipe) {
    pipe->SetNoWait(true);
    BYTE b = 0;
    return !pipe->Read(1, &b);
  }
};

// The page end drops the other side's packets while it waits for the job's
// last release unit, so the writer behind a full pipe goes on and both end.
TEST(PageEnd, CancelledRearPageDrainsTheFrontWhileItWaits) {
  for (const bool gl310 : {false, true}) {
    SCOPED_TRACE(gl310 ? "duplex mode 7" : "duplex mode 6");
    CancelledRearRig r(gl310);
    std::future<bool> produced = std::async(std::launch::async, [&r] { return r.Produce(); });
    std::future<int> ended = std::async(std::launch::async, [&r] { return EndPage(&r.item); });
    const bool hung = ended.wait_for(kHangBound) != std::future_status::ready;
    if (hung) {
      // Free both threads so the program ends.
      r.front.Shutdown();
      r.rear.Shutdown();
    }
    const int ret = ended.get();
    const bool wrote = produced.get();
    ASSERT_FALSE(hung) << "the page end hung on the rear pipe";
    EXPECT_TRUE(wrote);
    EXPECT_EQ(ret, 1);
    EXPECT_EQ(r.item.lLastStatus, 0);
    EXPECT_EQ(r.item.blMorePages, 0);
    EXPECT_EQ(r.item.blRearPage, 0);
    EXPECT_EQ(r.item.blJobRunning, 0);
    EXPECT_TRUE(CancelledRearRig::Empty(&r.front));
    EXPECT_TRUE(CancelledRearRig::Empty(&r.rear));
  }
}

}  // namespace
