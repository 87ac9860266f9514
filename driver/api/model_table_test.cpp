// Every model class reached through a device table entry, as a further
// product would be.
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "device/DeviceDescription.h"
#include "job/QvModelFactory.h"
#include "api/testing/DriverFixture.h"
#include "job/ScannerModels.h"

namespace {

// The entries stand in the same order as kQvModelClasses, because the test pairs the two lists by
// index. A class added to one list needs its factory at the same position here.
const ScannerFactory kFactories[] = {
    CreateModelScanner<CJuniper>, CreateModelScanner<CSpruce>, CreateModelScanner<CRowan>,
    CreateModelScanner<CJuniper_HalvernColorDrop>, CreateModelScanner<CMaple_OneStackOfPaperPerJob>,
    CreateModelScanner<COak>, CreateModelScanner<COak_DPI200with300X200>, CreateModelScanner<CAlder>,
    CreateModelScanner<CLarch>, CreateModelScanner<CLarch_DPI200with300X300>,
    CreateModelScanner<COak_DPI300with300X200>, CreateModelScanner<CIlex>, CreateModelScanner<CHazel>,
    CreateModelScanner<CPine>, CreateModelScanner<CTeak>, CreateModelScanner<CWillow>, CreateModelScanner<CYew>,
    CreateModelScanner<CYew_DPI300with200X200>, CreateModelScanner<CPoplar>, CreateModelScanner<CBirch>,
    CreateModelScanner<CCedar>, CreateModelScanner<CSumac>,
};

class ModelTableTest : public qvtest::DriverTest {
protected:
  void TearDown() override {
    // The base stops the driver first, so the table is not exchanged under a running driver. This
    // also cleans up when a failed ASSERT leaves the loop early.
    qvtest::DriverTest::TearDown();
    SetDeviceTable(nullptr);
  }
};

TEST_F(ModelTableTest, EveryClassOpensThroughItsTableEntry) {
  ASSERT_EQ(sizeof(kFactories) / sizeof(kFactories[0]), kQvModelClassCount);
  for (size_t i = 0; i < kQvModelClassCount; ++i) {
    // The fake scanner reports this vendor and product by default, so it matches the one real
    // entry. The default entry closes the table.
    const CDeviceDescription table[] = {
        CDeviceDescription(QV_LINK_USB, kQvModelClasses[i].pszName, kFactories[i], QV_USB_VENDOR_ID,
                           QV_USB_PRODUCT_ID),
        CDeviceDescription(),
    };
    SetDeviceTable(table);
    Add();
    HDevice h = Open();
    CScannerManagerScannerItem *item = Item(h);
    ASSERT_NE(nullptr, item) << kQvModelClasses[i].pszName;
    // typeid on the dereferenced objects compares their dynamic types, so a factory in the wrong
    // slot fails here.
    std::unique_ptr<CScanner> reference(kQvModelClasses[i].pfnCreate());
    EXPECT_EQ(typeid(*reference), typeid(*item->pScanner)) << kQvModelClasses[i].pszName;
    // The driver goes first, as its transport calls back into the fake. Then the list of raw
    // pointers is emptied before their owners.
    QVTerminateDriver(kAPID);
    qvtest::FakeScanners().clear();
    scanners.clear();
  }
}

}  // namespace
