// A started driver over fake scanners, for the QV interface tests.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "api/QvDriver.h"
#include "api/testing/FakeScanner.h"

namespace qvtest {

class DriverTest : public ::testing::Test {
protected:
  static constexpr DWORD kAPID = 0x00001234;  // control identifier 0x1234

  void SetUp() override {
    FakeScanners().clear();
    SetTransportTable(FakeTransportTable());
  }
  void TearDown() override {
    QVTerminateDriver(kAPID);
    SetTransportTable(nullptr);
    FakeScanners().clear();
  }

  FakeScanner &Add(const std::string &serial = "SN0001", int nvmVersion = 2) {
    scanners.push_back(std::make_unique<FakeScanner>(serial, nvmVersion));
    FakeScanners().push_back(scanners.back().get());
    return *scanners.back();
  }
  void Start(DWORD apid = kAPID) { ASSERT_EQ(QVInitializeDriver(apid), 0); }
  // Starts the driver and opens the first scanner.
  HDevice Open(const char *id = nullptr) {
    if (!pManager.load()) Start();
    HDevice h = 0;
    EXPECT_EQ(QVInitializeDevice(kAPID, id, &h), 0);
    return h;
  }
  CScannerManagerScannerItem *Item(HDevice h) { return FindScannerItem(&h); }
  size_t Records() { return pMemManager.load() ? pMemManager.load()->GetUsedCount() : 0; }

  std::vector<std::unique_ptr<FakeScanner>> scanners;
};

}  // namespace qvtest
