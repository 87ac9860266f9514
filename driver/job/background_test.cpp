// The background plate's hand-over between the device thread and a request
// waiting for it: woken by the plate, by a cancel, or by its own bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/TestFiles.h"
#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "base/QvOs.h"
#include "job/BackgroundPlate.h"
#include "job/ScannerModels.h"
#include "job/testing/FakeDevice.h"
#include "job/testing/ScannerSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

struct BackgroundRig {
  CJuniper model;
  CScannerManagerScannerItem item;
  BackgroundRig() {
    memset(static_cast<void *>(&item), 0, sizeof(item));
    item.pScanner = &model;
    CreateQvCriticalSection(&item.csCancel);
    CreateQvMutex(&item.mtxBackground);
    CreateQvCondition(&item.condBackground);
  }
  ~BackgroundRig() {
    DestroyQvCondition(&item.condBackground);
    DestroyQvMutex(&item.mtxBackground);
    DestroyQvCriticalSection(&item.csCancel);
  }
};

// Bounds of the waits, in milliseconds: a short one that runs out, and one far
// above any wake-up on a loaded machine (a wait still running at a minute was
// not woken).
constexpr unsigned long kShortBoundMs = 300;
constexpr unsigned long kLongBoundMs = 600000;
constexpr long long kWokenWithinMs = 60000;

long long MsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

TEST(BackgroundEvent, WaitEndsByThePlateACancelOrItsBound) {
  enum class By { ReadyBefore, ReadyLater, Cancel, Nothing, ResetAfterReady };
  const struct {
    const char *name;
    By by;
    bool ready;
  } cases[] = {
      {"ready before the wait", By::ReadyBefore, true},
      {"ready while waiting", By::ReadyLater, true},
      {"cancelled while waiting", By::Cancel, false},
      {"nothing comes", By::Nothing, false},
      {"a new job's reset", By::ResetAfterReady, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundRig r;
    if (c.by == By::ReadyBefore || c.by == By::ResetAfterReady) SignalBackgroundReady(&r.item);
    if (c.by == By::ResetAfterReady) ResetBackgroundEvent(&r.item);
    std::thread other;
    if (c.by == By::ReadyLater || c.by == By::Cancel) {
      other = std::thread([&r, &c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (c.by == By::ReadyLater) {
          SignalBackgroundReady(&r.item);
        } else {
          EnterQvCriticalSection(&r.item.csCancel);
          r.item.blCancel = 1;
          LeaveQvCriticalSection(&r.item.csCancel);
        }
      });
    }
    const auto t0 = Clock::now();
    const unsigned long bound = c.by == By::Nothing || c.by == By::ResetAfterReady ? kShortBoundMs : kLongBoundMs;
    EXPECT_EQ(c.ready, WaitBackgroundReady(&r.item, bound));
    const long long took = MsSince(t0);
    if (other.joinable()) other.join();
    // Woken, not timed out: the long bound is a hang limit the wait never
    // reaches when the plate or the cancel wakes it; the short one is kept.
    if (bound == kLongBoundMs) EXPECT_LT(took, kWokenWithinMs);
    else EXPECT_GE(took, kShortBoundMs - 10);
    // A plate marked ready leaves no request standing.
    if (c.ready) {
      EXPECT_EQ(r.item.blBackgroundRequest, 0);
    }
  }
}

// Every plate step ends with the plate marked ready, also when the job keeps
// no plate (a bilevel scan pads from the gamma tables).
TEST(BackgroundEvent, PlateStepMarksReady) {
  BackgroundRig r;
  SCANPARAMETER_UNION p = TestScan(0, 1, 300, 300, 300);
  r.model.SetAPScanParameter(&p);
  r.model.InitializeNewScanParameter();
  ResetBackgroundEvent(&r.item);
  EXPECT_TRUE(GetBackgroundToBuffer(&r.item));
  EXPECT_EQ(r.item.blBackgroundReady, 1);
  EXPECT_TRUE(WaitBackgroundReady(&r.item, 0));
}

// Above debug level 2 the plate as read and as stored is copied to the save
// directory; below it nothing is written.
TEST(BackgroundEvent, PlateDumpsAboveLevelTwo) {
  char tmpl[] = "/tmp/qv-plate-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, save = dir + "/save/", conf = dir + "/Debug.conf";
  ASSERT_TRUE(std::filesystem::create_directory(save));
  std::filesystem::permissions(save, std::filesystem::perms::owner_all);
  for (unsigned level : {2u, 3u}) {
    SCOPED_TRACE(level);
    FILE *f = fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "DebugLevel %u\n", level);
    fclose(f);
    std::filesystem::permissions(conf, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TerminateDbg();
    InitializeDbgFrom(conf.c_str(), save.c_str());

    BackgroundRig r;
    FakeDevice device;
    r.item.pIoObject = &device;
    SCANPARAMETER_UNION p = TestScan(2, 8, 300, 300, 300);
    p.Ver200.byBackgroundLines = 4;
    r.model.SetAPScanParameter(&p);
    r.model.InitializeNewScanParameter();
    SCANPARAMETER_UNION io;
    r.model.GetNewScanParameter(&io);
    uint64_t width = 0;
    ASSERT_TRUE(r.model.BackgroundPlateWidth(&width));
    const uint64_t side = io.Ver200.byBackgroundLines * width * io.Ver200.BitsPerPixel / 8;
    ASSERT_GT(side, 0u);
    std::vector<BYTE> plate(side);
    for (size_t i = 0; i < plate.size(); ++i) plate[i] = BYTE(40 + i % 50);
    device.answers[155] = plate;
    ASSERT_TRUE(GetBackgroundToBuffer(&r.item));
    TerminateDbg();
    ASSERT_NE(r.item.pBackgroundBuffer, nullptr);
    const std::string stored(r.item.pBackgroundBuffer, r.item.pBackgroundBuffer + r.item.dwBackgroundSize);
    free(r.item.pBackgroundBuffer);
    r.item.pBackgroundBuffer = nullptr;

    const bool dumps = level > 2;
    EXPECT_EQ(dumps ? std::string(plate.begin(), plate.end()) : "", qvtest::ReadFile(save + "ReadBackground_Front.raw"));
    EXPECT_EQ(dumps ? std::string(plate.begin(), plate.end()) : "", qvtest::ReadFile(save + "ReadBackgroundDe_Front.raw"));
    EXPECT_EQ(dumps ? stored : "", qvtest::ReadFile(save + "ReadBackgroundOut_Front.raw"));
    const std::string size = std::to_string(side / io.Ver200.byBackgroundLines) + " x " +
                             std::to_string(unsigned(io.Ver200.byBackgroundLines));
    EXPECT_EQ(dumps ? size : "", qvtest::ReadFile(save + "ReadBackground.txt"));
    EXPECT_EQ(dumps, std::filesystem::exists(save + "ReadBackgroundOut.txt"));
    // A simplex job has no rear plate.
    EXPECT_FALSE(std::filesystem::exists(save + "ReadBackground_Rear.raw"));
    EXPECT_FALSE(std::filesystem::exists(save + "ReadBackgroundOut_Rear.raw"));
  }
  qvtest::RemoveTree(dir);
}

}  // namespace
