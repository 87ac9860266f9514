// Feed and read across the two sides: a side's page start is refused only
// while that side waits for its read; the read takes the last feed's strip.
#include <gtest/gtest.h>

#include "cdc/CDCRead.h"
#include "testing/CdcFeedSupport.h"
#include "core/PMMemory.h"

namespace {
using namespace cdctest;

class DuplexProtocolTest : public EngineTest {};

long Read(const Packed &s, long *w, long *h, long *status) {
  uint8_t *dst = nullptr;
  long type = 0;
  const CDCReadRequest readReq = {8,       0,       0,       s.width, s.height, 0,     s.stride, 200, 200,
                                  nullptr, nullptr, nullptr, 0,       0,        &type, w,        h,   status};
  const long m = cdcReadImage_2D(s.rows.data(), nullptr, &dst, &readReq);
  if (dst) FreeMemory(dst);
  return m;
}

TEST_F(DuplexProtocolTest, FeedOfOneSideWhileTheOtherIsPending) {
  const Packed front = Pack(Doc({{"paper", "card"}, {"dpi", "200"}, {"plate", "black"}, {"angle", "2"}}).image, 1, 0);
  const Packed rear =
      Pack(Doc({{"paper", "other"}, {"doc_w_in", "4"}, {"doc_h_in", "2.6"}, {"dpi", "200"}, {"plate", "black"}, {"angle", "-3"}}).image, 1, 0);
  FeedCall f(front, 200);
  f.nIsFirstDoc = 1;
  ASSERT_EQ(f.Call(), 0);
  cdcSetImagePending(0);  // what the exports mark after a feed
  FeedCall r(rear, 200);
  r.nIsRearSide = 1;
  r.nIsFirstDoc = 1;
  ASSERT_EQ(r.Call(), 0);  // the rear's page start does not wait for the front
  EXPECT_EQ(r.status, 0);
  ASSERT_GT(r.width, f.width);
  EXPECT_EQ(cdcGetImagePending(0), 1);
  // The read makes the rear's strip, the last one fed, at its reported size.
  long w = 0, h = 0, status = 1;
  EXPECT_EQ(Read(rear, &w, &h, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(w, r.width);
  EXPECT_EQ(h, r.height);
  // The front's strip records went with the rear's feed: nothing is left to read.
  EXPECT_EQ(Read(front, &w, &h, &status), -4003);
  EXPECT_EQ(status, -1007);
  // And the front's next page start is refused while its mark stands.
  FeedCall again(front, 200);
  again.nIsFirstDoc = 1;
  EXPECT_EQ(again.Call(), -4000);
  EXPECT_EQ(again.status, -1007);
  cdcClearImagePending(0);
}

}  // namespace
