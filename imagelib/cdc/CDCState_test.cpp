/*
 * Checks the lifetime of the engine's process-wide state: what a reset of one side, a full reset
 * and the per-strip deletes clear or keep, and how the busy flag holds back a second thread. The
 * record tests fill fields with values unlike the expected ones, make one call and read both the
 * cleared fields and the ones that must survive. The busy-flag tests use real threads and must
 * release the flag before joining, or the waiting thread would never finish. The channel table
 * stands apart and needs no records.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cdc/CDCEdges.h"
#include "cdc/CDCEngine.h"
#include "testing/CdcSupport.h"
#include "core/PMMemory.h"

namespace {

using cdctest::EngineTest;

TEST(CDCChannelSequence, Table) {
  struct Case {
    int count;
    long seq;
    int result;
    int off[4];
  } cases[] = {
      {3, 0, 1, {0, 1, 2, 0}}, {3, 1, 1, {0, 1, 2, 0}}, {4, 2, 1, {0, 1, 2, 3}}, {3, 3, 1, {2, 1, 0, 0}},
      {3, 4, 1, {2, 1, 0, 3}}, {4, 5, 1, {1, 2, 3, 0}},
      // One sample writes only its first entry.
      {1, 5, 1, {0, -7, -7, -7}},
      {2, 0, -2, {-7, -7, -7, -7}}, {3, 6, -2, {-7, -7, -7, -7}}, {3, -1, -2, {-7, -7, -7, -7}},
  };
  for (const Case &c : cases) {
    // The -7 marks entries the call did not write: a refused pair must leave all four, and a
    // single sample the last three.
    int off[4] = {-7, -7, -7, -7};
    EXPECT_EQ(cdcGetRGBChannelSequence(c.count, c.seq, off), c.result) << c.count << "/" << c.seq;
    for (int i = 0; i < 4; i++) EXPECT_EQ(off[i], c.off[i]) << c.count << "/" << c.seq << " entry " << i;
  }
  EXPECT_EQ(cdcGetRGBChannelSequence(3, 0, nullptr), -2);
}

// Both sides get the same kind of non-default values, so a reset that reaches across to the wrong
// side shows up. The front reset at the end then clears what the rear one had to leave.
TEST_F(EngineTest, RearResetLeavesTheFrontAlone) {
  CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
  CDCInputInfo *in = cdcGetInputInfo();
  CDCInfo *info = cdcGetCDCInfo();
  bg->nDoGetBackground[0] = bg->nDoGetBackground[1] = 1;
  bg->backgroundVal[0] = 40;
  bg->backgroundVal[1] = 41;
  bg->backgroundChrDiff[0] = bg->backgroundChrDiff[1] = 7;
  info->dAngleLast[0] = 1.5;
  info->dAngleLast[1] = -2.5;
  info->nRestartPage[0] = info->nRestartPage[1] = 1;
  info->nNoFrontReference = 0;
  in->pTopImageANext = static_cast<uint8_t *>(cdcAllocateRetry(nullptr, 64));
  in->pTopImageBNext = static_cast<uint8_t *>(cdcAllocateRetry(nullptr, 64));
  in->nTopImageNextLines[0] = in->nTopImageNextLines[1] = 2;
  bg->pBgLineA = static_cast<int *>(cdcAllocateRetry(nullptr, 64));
  bg->pBgLineB = static_cast<int *>(cdcAllocateRetry(nullptr, 64));
  // Points into the middle of pBgLineB's block, so the reset must clear both pointers but free
  // only one.
  bg->pBgLineB2 = bg->pBgLineB + 8;

  cdcResetInfo(1, bg, in, info, cdcGetDocInfo(), cdcGetOutputInfo());

  EXPECT_EQ(bg->nDoGetBackground[1], 0);
  EXPECT_EQ(bg->backgroundVal[1], 0);
  // A reset does not mean zero everywhere: the chrominance difference goes to 128 and both
  // luminance differences to 18.
  EXPECT_EQ(bg->backgroundChrDiff[1], 128);
  EXPECT_EQ(bg->backgroundLumDiff[1], 18);
  EXPECT_EQ(bg->backgroundLumVDiff[1], 18);
  EXPECT_EQ(bg->nDoDetectHorizontal[1], 1);
  EXPECT_EQ(bg->pBgLineB, nullptr);
  EXPECT_EQ(bg->pBgLineB2, nullptr);
  EXPECT_EQ(in->pTopImageBNext, nullptr);
  EXPECT_EQ(in->nTopImageNextLines[1], 0);
  EXPECT_EQ(in->nNewPage[1], 1);
  EXPECT_EQ(info->dAngleLast[1], 0.0);
  EXPECT_EQ(info->nRestartPage[1], 0);
  // The front is untouched, its kept lines and its angle included.
  EXPECT_EQ(bg->nDoGetBackground[0], 1);
  EXPECT_EQ(bg->backgroundVal[0], 40);
  EXPECT_EQ(bg->backgroundChrDiff[0], 7);
  EXPECT_NE(bg->pBgLineA, nullptr);
  EXPECT_NE(in->pTopImageANext, nullptr);
  EXPECT_EQ(in->nTopImageNextLines[0], 2);
  EXPECT_EQ(info->dAngleLast[0], 1.5);
  EXPECT_EQ(info->nRestartPage[0], 1);
  EXPECT_EQ(info->nNoFrontReference, 0);

  cdcResetInfo(0, bg, in, info, cdcGetDocInfo(), cdcGetOutputInfo());
  EXPECT_EQ(in->pTopImageANext, nullptr);
  EXPECT_EQ(bg->pBgLineA, nullptr);
  // Set to 0 above, this only returns to 1 with the front reset; the rear reset had to keep it, as
  // it concerns the front.
  EXPECT_EQ(info->nNoFrontReference, 1);
  EXPECT_EQ(info->nCSTerminateState, 1);
  EXPECT_EQ(info->nFrontAngleValid, 0);
}

// The stored default of 30 takes the place of 18, both across and down.
TEST_F(EngineTest, ResetUsesTheDefaultLuminanceDifference) {
  PMCDCSetDefaultBackgroundLumDiff(8, 1, 30);
  cdcResetInfo(0, cdcGetBackgroundInfo(), cdcGetInputInfo(), cdcGetCDCInfo(), cdcGetDocInfo(),
               cdcGetOutputInfo());
  EXPECT_EQ(cdcGetBackgroundInfo()->backgroundLumDiff[0], 30);
  EXPECT_EQ(cdcGetBackgroundInfo()->backgroundLumVDiff[0], 30);
}

// The reset works on the set selected at the call and only then goes back to the normal one, so
// the second PMResetCDC acts on the normal set. Pointers to both sets are held from before, since
// the getters follow the selector.
TEST_F(EngineTest, PMResetCDCSelectsTheNormalSet) {
  // Carrier-sheet set selected: it is the one reset, and the selector goes back to normal.
  CDCInputInfo *normal = cdcGetInputInfo();
  normal->dSzEOPGap = 0.5;
  normal->nIsPageMode = 1;
  cdcSelectCSInfo(1);
  CDCInputInfo *cs = cdcGetInputInfo();
  ASSERT_NE(cs, normal);
  cs->dSzEOPGap = 0.7;
  cs->nIsPageMode = 1;
  cdcGetOutputInfo()->nFrontFixedCropValid = 1;
  EXPECT_EQ(PMResetCDC(), 1);
  EXPECT_EQ(cdcGetSelectedCSInfo(), 0);
  EXPECT_EQ(cdcGetInputInfo(), normal);
  EXPECT_EQ(cs->dSzEOPGap, 0.04);
  EXPECT_EQ(cs->nIsPageMode, 0);
  EXPECT_EQ(normal->dSzEOPGap, 0.5);
  EXPECT_EQ(normal->nIsPageMode, 1);
  // Normal set selected: the carrier-sheet set stays as it was.
  cs->dSzEOPGap = 0.7;
  EXPECT_EQ(PMResetCDC(), 1);
  EXPECT_EQ(normal->dSzEOPGap, 0.04);
  EXPECT_EQ(cs->dSzEOPGap, 0.7);
  EXPECT_EQ(cdcGetBackgroundInfo()->nDoUseBackgroundLum, 1);
  EXPECT_EQ(cdcGetBackgroundInfo()->nDoUseBackgroundChr, 1);
}

// The deletes end a strip and not a page: buffers, positions and the strip's output go, while the
// last angle, the restart mark, the extra margin, the front's output width and the lines kept for
// the next strip stay.
TEST_F(EngineTest, DeletesSetDocPosToMinusOneAndReleaseStripBuffers) {
  CDCInfo *info = cdcGetCDCInfo();
  info->nDocPos_Top = 5;
  info->nDocPos_Left = 6;
  info->DoCrop = 1;
  info->fScaleX = 3;
  info->dAngleLast[0] = 2.0;
  info->nRestartPage[1] = 1;
  info->dExtraMargin[0] = 0.25;
  info->pEdge = static_cast<uint8_t *>(cdcAllocateRetry(nullptr, 32));
  info->pEdgeOrigin = info->pEdge + 4;
  cdcDeleteCDCInfo(info);
  // Positions go to -1 and not 0, since 0 is a real row or column.
  EXPECT_EQ(info->nDocPos_Top, -1);
  EXPECT_EQ(info->nDocPos_Left, -1);
  EXPECT_EQ(info->nDocPos_Right, -1);
  EXPECT_EQ(info->nDocPos_Bottom, -1);
  EXPECT_EQ(info->DoCrop, 0);
  EXPECT_EQ(info->fScaleX, 1.0f);
  EXPECT_EQ(info->pEdge, nullptr);
  EXPECT_EQ(info->pEdgeOrigin, nullptr);
  EXPECT_EQ(info->dAngleLast[0], 2.0);
  EXPECT_EQ(info->nRestartPage[1], 1);
  EXPECT_EQ(info->dExtraMargin[0], 0.25);

  CDCInputInfo *in = cdcGetInputInfo();
  in->nIsRearSide = 1;
  in->pPOI = static_cast<uint8_t *>(cdcAllocateRetry(nullptr, 32));
  // Both fields share one block, so the delete may free it once only and must clear both.
  in->pPOIMask = in->pPOI;
  in->nPOIWidth = 8;
  in->pTopExImageB = static_cast<uint8_t *>(cdcAllocateRetry(nullptr, 32));
  in->nTopExImageLines[1] = 3;
  in->pTopExImageBNext = static_cast<uint8_t *>(cdcAllocateRetry(nullptr, 32));
  cdcDeleteInputInfo(in);
  EXPECT_EQ(in->pPOI, nullptr);
  EXPECT_EQ(in->pPOIMask, nullptr);
  EXPECT_EQ(in->nPOIWidth, 0);
  EXPECT_EQ(in->pTopExImageB, nullptr);
  EXPECT_EQ(in->nTopExImageLines[1], 0);
  EXPECT_NE(in->pTopExImageBNext, nullptr);  // kept lines outlive the strip

  CDCOutputInfo *out = cdcGetOutputInfo();
  out->OutWidth = 9;
  out->nFrontOutWidth = 11;
  out->dOutAngle[1] = 3;
  out->pbyOutMaskROI = static_cast<uint8_t *>(cdcAllocateRetry(nullptr, 32));
  cdcDeleteOutputInfo(out);
  EXPECT_EQ(out->OutWidth, 0);
  EXPECT_EQ(out->dOutAngle[1], 0.0);
  EXPECT_EQ(out->pbyOutMaskROI, nullptr);
  EXPECT_EQ(out->nFrontOutWidth, 11);
}

TEST_F(EngineTest, ScalarsAndLastBackground) {
  int v = -1;
  EXPECT_EQ(cdcGetLastBackgroundVal(nullptr), 0);
  cdcSetLastBackgroundVal(1, 42);
  EXPECT_EQ(cdcGetLastBackgroundVal(nullptr), 1);
  EXPECT_EQ(cdcGetLastBackgroundVal(&v), 1);
  EXPECT_EQ(v, 42);
  cdcSetLastBackgroundWBStep(3, -4);
  int cb = 0, cr = 0;
  cdcGetLastBackgroundWBStep(&cb, nullptr);
  cdcGetLastBackgroundWBStep(nullptr, &cr);
  EXPECT_EQ(cb, 3);
  EXPECT_EQ(cr, -4);
  // Flags take any non-zero value as 1, and side 5 counts as the rear, which is why side 1 reads
  // the settings back below. The 0x81 must come back whole.
  cdcSetPageMode(7);
  cdcSetSwitchBgMode(2);
  cdcSetBadPixelsSettings(5, 9, 0x81);
  cdcSetImagePending(1);
  EXPECT_EQ(cdcGetPageMode(), 1);
  EXPECT_EQ(cdcGetSwitchBgMode(), 1);
  int adaptive = 0;
  uint8_t thr = 0;
  cdcGetBadPixelsSettings(1, &adaptive, &thr);
  EXPECT_EQ(adaptive, 1);
  EXPECT_EQ(thr, 0x81);
  // Five different non-zero steps, so that one missed by the reset would show. All must end at 0,
  // also the two dark-backing steps that CDCDefaults starts at 12 and 16.
  PMCDCAdjustBgSettings(0, 1, 2, 3, 4, 5);
  cdcResetCDC();
  EXPECT_EQ(cdcGetLastBackgroundVal(&v), 0);
  cdcGetLastBackgroundWBStep(&cb, &cr);
  EXPECT_EQ(cb, 0);
  EXPECT_EQ(cr, 0);
  EXPECT_EQ(cdcGetPageMode(), 0);
  EXPECT_EQ(cdcGetSwitchBgMode(), 0);
  cdcGetBadPixelsSettings(1, &adaptive, &thr);
  EXPECT_EQ(adaptive, 0);
  EXPECT_EQ(thr, 0);
  int steps[5];
  cdcGetBgAdjustSteps(0, steps);
  for (int s : steps) EXPECT_EQ(s, 0);
  // The engine reset leaves the pending marks to the entries.
  EXPECT_EQ(cdcGetImagePending(1), 1);
  cdcClearImagePending(1);
  EXPECT_EQ(cdcGetImagePending(1), 0);
}

TEST(CDCBusyFlag, TwoThreadsAreNeverInsideTogether) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto worker = [&] {
    for (int i = 0; i < 40; i++) {
      // Lives for one round, so its destructor has to release the flag each time; otherwise the
      // next round would wait for its own thread.
      CDCRunGuard guard;
      // fetch_add returns the count before the addition, so anything but 0 means the other thread
      // is inside. The yield then gives that thread a chance to get in wrongly.
      if (inside.fetch_add(1) != 0) overlap = true;
      std::this_thread::yield();
      inside.fetch_sub(1);
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_FALSE(overlap.load());
  // Released on every way out: a fresh run does not wait.
  cdcRun();
  cdcStop();
}

TEST(CDCBusyFlag, SecondRunWaitsForStop) {
  cdcRun();
  std::atomic<bool> entered{false};
  std::thread t([&] {
    cdcRun();
    entered = true;
    cdcStop();
  });
  // Longer than the 10 ms between two polls, so the waiter has tried more than once before the
  // check.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered.load());
  cdcStop();
  t.join();
  EXPECT_TRUE(entered.load());
}

// The angle query reads the records a feed is writing: it waits for the feed.
TEST(CDCBusyFlag, SkewedAngleWaitsForTheRunningEntry) {
  CDCInfo *info = cdcGetCDCInfo();
  // Picks the side of the current strip, whose angle the query is expected to return.
  const int side = cdcGetInputInfo()->nIsRearSide == 1 ? 1 : 0;
  // Saved and put back at the end, because this test runs without the fixture on state that other
  // tests share.
  const double saved = info->dAngleLast[side];
  cdcRun();
  info->dAngleLast[side] = 5;
  std::atomic<bool> answered{false};
  double seen = 0;
  std::thread t([&] {
    seen = PMGetSkewedAngle();
    answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(answered.load());
  // Changed from 5 to 7 while the flag is still held. An answer of 7 shows that the query read the
  // record after the release, not before waiting.
  info->dAngleLast[side] = 7;
  cdcStop();
  t.join();
  EXPECT_EQ(seen, 7.0);
  info->dAngleLast[side] = saved;
}

}  // namespace
