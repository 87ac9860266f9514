// The exported entry points under failing allocations: a failure is answered
// with a status, never thrown into the front-end's C code.
#include <gtest/gtest.h>

#include <string>

#include "NorvexEntry.h"
#include "NorvexGlobals.h"
#include "NorvexOptions.h"
#include "support/FailingNew.h"
#include "testing/SaneSupport.h"

extern "C" {
SANE_Status sane_norvex_qz58_open(SANE_String_Const name, SANE_Handle *handle);
void sane_norvex_qz58_close(SANE_Handle handle);
// The action as the integer a C caller may pass, whatever its value.
SANE_Status sane_norvex_qz58_control_option(SANE_Handle handle, SANE_Int option, SANE_Int action, void *value,
                                            SANE_Int *info);
SANE_Status sane_norvex_qz58_get_parameters(SANE_Handle handle, SANE_Parameters *params);
SANE_Status sane_norvex_qz58_get_devices(const SANE_Device ***device_list, SANE_Bool local_only);
}

namespace {

namespace fs = std::filesystem;

class SaneExports : public sanetest::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (!useLibraryWithQvDouble()) GTEST_SKIP() << "no image library in this build";
    writeQvScenario(
        "ability DeviceType 0x14\nability ScanMethod 0x50\nability HalftoneNum 2\nability ADFMaxWidth 2550\n"
        "ability ADFMaxLength 4200\npages 1\n");
    ensureXrl();
  }
};

// Each allocation of an open, an option change and the parameters fails in
// turn: every call returns, and what failed says so with a status.
TEST_F(SaneExports, FailedAllocationIsAStatusNotAnException) {
  long total = 0;
  {
    qvtest::FailingNew count(-1);
    SANE_Handle h = nullptr;
    ASSERT_EQ(sane_norvex_qz58_open("netscan:3A5C:2ECD", &h), SANE_STATUS_GOOD);
    SANE_Int dpi = 150;
    sane_norvex_qz58_control_option(h, OPT_RESOLUTION, SANE_ACTION_SET_VALUE, &dpi, nullptr);
    SANE_Parameters p;
    sane_norvex_qz58_get_parameters(h, &p);
    sane_norvex_qz58_close(h);
    total = count.count();
  }
  ASSERT_GT(total, 0);
  // A spread of failure points over the whole sequence, the first ones included.
  const long step = total > 60 ? total / 60 : 1;
  for (long n = 0; n < total; n += (n < 20 ? 1 : step)) {
    SCOPED_TRACE(n);
    SANE_Handle h = nullptr;
    SANE_Status open = SANE_STATUS_GOOD;
    {
      qvtest::FailingNew fail(n);
      EXPECT_NO_THROW(open = sane_norvex_qz58_open("netscan:3A5C:2ECD", &h));
      if (open == SANE_STATUS_GOOD) {
        SANE_Int dpi = 150;
        EXPECT_NO_THROW(sane_norvex_qz58_control_option(h, OPT_RESOLUTION, SANE_ACTION_SET_VALUE, &dpi, nullptr));
        SANE_Parameters p;
        EXPECT_NO_THROW(sane_norvex_qz58_get_parameters(h, &p));
      }
    }
    if (open == SANE_STATUS_GOOD) EXPECT_NO_THROW(sane_norvex_qz58_close(h));
    else EXPECT_EQ(g_pCurrentScanner, nullptr) << open;
  }
}

// An action outside SANE_Action is refused as the integer it is (a sanitizer build
// stops where it is read as the enumeration); the handle stays usable.
TEST_F(SaneExports, ActionOutsideTheEnumerationIsRefused) {
  SANE_Handle h = nullptr;
  ASSERT_EQ(sane_norvex_qz58_open("netscan:3A5C:2ECD", &h), SANE_STATUS_GOOD);
  for (SANE_Int action : {3, 7, -1, 0x7FFFFFFF, int(0x80000000u)}) {
    SCOPED_TRACE(action);
    SANE_Int dpi = 150, info = -1;
    EXPECT_EQ(sane_norvex_qz58_control_option(h, OPT_RESOLUTION, action, &dpi, &info), SANE_STATUS_INVAL);
    EXPECT_EQ(info, 0);
  }
  SANE_Int dpi = 0;
  EXPECT_EQ(sane_norvex_qz58_control_option(h, OPT_RESOLUTION, SANE_ACTION_GET_VALUE, &dpi, nullptr), SANE_STATUS_GOOD);
  EXPECT_EQ(dpi, 300);
  sane_norvex_qz58_close(h);
}

}  // namespace
