// The page end on the application's thread, fed packets written by the test as
// the pipeline would.
#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
