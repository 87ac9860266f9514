// A scan's job start ends what an earlier job left in the device before it
// reserves the scanner; a device that refuses that end gets no job.
#include <gtest/gtest.h>

#include "api/testing/DriverFixture.h"
#include "device/CScannerManagerScannerItem.h"

namespace {

using namespace qvtest;

long NoPage(DWORD, void *, void *, DWORD, long, long, void *) { return 0; }

class EarlierJob : public DriverTest {};

// The job start's first device command is the release of a job end (mode 2),
// and the job's reservation comes after it.
TEST_F(EarlierJob, EndedBeforeTheJobReserves) {
  FakeScanner &s = Add();
  HDevice h = Open();
  ASSERT_EQ(QVStartJob(kAPID, &h), 0);
  s.commands.clear();
  QVStartScan(kAPID, &h, NoPage, 0);  // the fake's job may fail later: only its start counts
  QVStopScan(kAPID, &h, 1);
  QVStopJob(kAPID, &h);
  ASSERT_FALSE(s.commands.empty());
  EXPECT_EQ(s.commands[0][0], QV_OP_RELEASE_UNIT);
  EXPECT_EQ(s.commands[0][11], 2);
  ASSERT_GE(s.commands.size(), 2u);
  EXPECT_EQ(s.commands[1][0], QV_OP_RESERVE_UNIT);
  EXPECT_EQ(s.commands[1][11], 2);
}

// The device answers the release busy: it may still hold the earlier page, so
// the scan fails with that status and the scanner is never reserved.
TEST_F(EarlierJob, RefusedEndFailsTheScan) {
  FakeScanner &s = Add();
  HDevice h = Open();
  s.sense[7] = 0x90;  // busy
  s.failOpcode[QV_OP_RELEASE_UNIT] = 1;
  ASSERT_EQ(QVStartJob(kAPID, &h), 0);
  s.commands.clear();
  EXPECT_EQ(QVStartScan(kAPID, &h, NoPage, 0), -VORL_SCANNER_BUSY);
  EXPECT_EQ(s.CountCommands(QV_OP_RESERVE_UNIT), 0u);
  EXPECT_FALSE(Item(h)->blUnitReserved);
  EXPECT_EQ(QVStopJob(kAPID, &h), 0);
}

}  // namespace
