/*
 * Exercises the library binding and the capability query against a substitute monitor library. A
 * test writes a scenario file, loads the library through the fixture, and then checks the global
 * function pointers, the printer list or the log of calls the library received. The paths of both
 * files reach the library through environment variables, so they are set before any load. The
 * fixture unloads the library after each test, because the binding is global.
 */
#include "monitor_binding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver_feature.h"
#include "filter_support/filter_run.h"
#include "settings.h"

namespace {

// Each test loads the stand-in monitor with its own scenario and call log.
class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VELMON_SCENARIO", dir_.File("scenario").c_str(), 1);
    setenv("VELMON_CALL_LOG", dir_.File("calls").c_str(), 1);
    printers_.reset(new PrinterAttribute[VELMON_MAX_PRINTERS]());
  }
  void TearDown() override {
    UnloadStatusMonitor();
    unsetenv("VELMON_SCENARIO");
    unsetenv("VELMON_CALL_LOG");
  }
  BOOL Load(const char* toolfd, const char* queue = "q") {
    return LoadStatusMonitor(printers_.get(), &count_, &select_, queue, toolfd);
  }
  std::string Calls() { return ReadFileText(dir_.File("calls")); }
  TempDir dir_;
  std::unique_ptr<PrinterAttribute[]> printers_;
  // The start values differ from the 0 and -1 of a failed load, so a test can tell that both
  // outputs were written.
  int count_ = -5;
  int select_ = -5;
};

// These records cross into a separately built library, so a changed field or packing would shift
// what the other side reads.
TEST_F(Monitor, RecordLayoutsAreFixed) {
  EXPECT_EQ(sizeof(PrinterAttribute), 1280u);
  EXPECT_EQ(sizeof(PrinterCapability), 1026u);
  EXPECT_EQ(sizeof(SMCancelJobStruc), 8300u);
  EXPECT_EQ(sizeof(SMMemDataEx), 10410u);
  EXPECT_EQ(sizeof(SuppliesInfo), 1068u);
  EXPECT_EQ(sizeof(pErrorInfo), 3084u);
}

TEST_F(Monitor, BindsEveryFunctionAndSelectsTheLastMatch) {
  WriteFileText(dir_.File("scenario"),
                "printer q usb://a\nprinter other socket://b\nprinter q socket://c\nlist_rc 3\n");
  ASSERT_TRUE(Load(QV_VELMON_DIR));
  EXPECT_TRUE(gMonitor.fnGetPrinterList_s && gMonitor.fnSendPrinterControl &&
              gMonitor.fnQueryPrinterStatus && gMonitor.fnWriteCancelPrinterJob &&
              gMonitor.fnReadWriteMemory && gMonitor.fnIsPSMRunning &&
              gMonitor.fnReadWriteMemoryEx && gMonitor.fnWeakupNetPrinter);
  EXPECT_EQ(count_, 3);
  EXPECT_EQ(select_, 2);
  PrinterAttribute chosen;
  SelectedPrinter(printers_.get(), count_, select_, "q", "ipp://x", &chosen);
  EXPECT_STREQ(chosen.PortName, "socket://c");
  EXPECT_NE(Calls().find("GetPrinterList_s max=70"), std::string::npos);
}

// With one record in the list, both -1 and 5 are out of range and must give a record made from the
// arguments.
TEST_F(Monitor, QueueMissingFromTheListUsesItsOwnRecord) {
  WriteFileText(dir_.File("scenario"), "printer other usb://a\n");
  ASSERT_TRUE(Load(QV_VELMON_DIR));
  EXPECT_EQ(select_, -1);
  PrinterAttribute chosen;
  SelectedPrinter(printers_.get(), count_, select_, "q", "ipp://host/q", &chosen);
  EXPECT_STREQ(chosen.PrinterName, "q");
  EXPECT_STREQ(chosen.PortName, "ipp://host/q");
  // An index outside the list is never used.
  SelectedPrinter(printers_.get(), count_, 5, "q", "", &chosen);
  EXPECT_STREQ(chosen.PrinterName, "q");
}

// A library lacking six of the eight functions still loads. The capability query must then report
// failure instead of calling a null pointer.
TEST_F(Monitor, MissingFunctionsStayUnbound) {
  WriteFileText(dir_.File("scenario"), "printer q usb://a\n");
  ASSERT_TRUE(Load(QV_VELMON_PARTIAL_DIR));
  EXPECT_TRUE(gMonitor.fnGetPrinterList_s);
  EXPECT_TRUE(gMonitor.fnIsPSMRunning);
  EXPECT_FALSE(gMonitor.fnSendPrinterControl || gMonitor.fnQueryPrinterStatus ||
               gMonitor.fnReadWriteMemory || gMonitor.fnReadWriteMemoryEx ||
               gMonitor.fnWeakupNetPrinter || gMonitor.fnWriteCancelPrinterJob);
  EXPECT_EQ(select_, 0);
  PrinterAttribute printer = {};
  PrinterCapability cap;
  EXPECT_NE(QueryCapability(&printer, PSM_USED, 0, &cap), 0);
}

// The temporary folder is absolute, so it is searched but holds no library. The test also relies
// on the fixed places having none.
TEST_F(Monitor, NoLibraryAndNoRelativeFolder) {
  EXPECT_FALSE(Load(dir_.path().c_str()));
  EXPECT_EQ(gMonitor.handle, nullptr);
  EXPECT_EQ(count_, 0);
  EXPECT_EQ(select_, -1);
  // A relative folder would be looked up from the working folder: never used.
  std::string cwd = std::string(QV_VELMON_DIR);
  std::string parent = cwd.substr(0, cwd.rfind('/'));
  ASSERT_EQ(chdir(parent.c_str()), 0);
  EXPECT_FALSE(Load("full"));
}

// Two failures leave one attempt, so the third query succeeds; three failures use up all attempts,
// giving -1 and zeroed feature bytes.
TEST_F(Monitor, CapabilityQueryRetriesThreeTimes) {
  struct Case {
    int failures;
    int rc;
    BYTE b0, b1;
  } cases[] = {{0, 0, 0x31, 0x05}, {2, 0, 0x31, 0x05}, {3, -1, 0, 0}};
  for (const Case& c : cases) {
    WriteFileText(dir_.File("scenario"), "printer q usb://a\ncapability 31 05\ncapability_fail " +
                                             std::to_string(c.failures) + "\n");
    // Emptied for each case, so the count below covers this case's queries alone.
    WriteFileText(dir_.File("calls"), "");
    ASSERT_TRUE(Load(QV_VELMON_DIR));
    PrinterAttribute printer;
    SelectedPrinter(printers_.get(), count_, select_, "q", "", &printer);
    PrinterCapability cap;
    EXPECT_EQ(QueryCapability(&printer, PSM_USED, 0, &cap), c.rc) << c.failures;
    EXPECT_EQ(cap.Feature[0], c.b0);
    EXPECT_EQ(cap.Feature[1], c.b1);
    std::string calls = Calls();
    size_t queries = 0;
    // Stepping one character past each match keeps the search from finding the same entry again.
    for (size_t at = 0; (at = calls.find("SendPrinterControl", at)) != std::string::npos; ++at)
      ++queries;
    EXPECT_EQ(queries, static_cast<size_t>(c.failures < 3 ? c.failures + 1 : 3));
    UnloadStatusMonitor();
  }
}

// The scenario has an answer ready, so -1 together with a log free of SendPrinterControl shows
// that the ignore value stopped the query before the library was reached.
TEST_F(Monitor, NoQueryWhenTheMonitorIsKeptOut) {
  WriteFileText(dir_.File("scenario"), "printer q usb://a\ncapability 31 05\n");
  ASSERT_TRUE(Load(QV_VELMON_DIR));
  PrinterAttribute printer = printers_[0];
  PrinterCapability cap;
  for (int ignore : {PSM_DISABLED, PSM_FILE_BACKEND})
    EXPECT_EQ(QueryCapability(&printer, ignore, 0, &cap), -1);
  EXPECT_EQ(Calls().find("SendPrinterControl"), std::string::npos);
}

}  // namespace
