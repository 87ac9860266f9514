// Init, exit, close and the tear-down of the bound libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "NorvexBackendPath.h"
#include "NorvexBinding.h"
#include "NorvexDriver.h"
#include "testing/SaneSupport.h"

namespace {

using sanetest::BackendTest;
using sanetest::readFile;

const InitStatusStuff kClear{};

TEST(SaneBackendPath, FolderOfTheFileHoldingTheBackend) {
  char exe[PATH_MAX];
  ASSERT_TRUE(realpath("/proc/self/exe", exe));
  std::string want = exe;
  want.resize(want.rfind('/') + 1);
  char path[256];
  ASSERT_EQ(GetBackendCurrentPath(sizeof path, path), long(want.size()));
  EXPECT_EQ(std::string(path), want);
  // A folder that does not fit is no folder; no buffer, no result.
  char small[4] = "xyz";
  EXPECT_EQ(GetBackendCurrentPath(sizeof small, small), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(GetBackendCurrentPath(0, small), 0);
  EXPECT_EQ(GetBackendCurrentPath(sizeof path, nullptr), 0);
}

TEST(SaneLifecycle, InitWithoutVersionPointerAndExitTwice) {
  ASSERT_EQ(NorvexInit(nullptr, nullptr), SANE_STATUS_GOOD);
  ASSERT_NE(g_pInitStatus, nullptr);
  EXPECT_EQ(memcmp(g_pInitStatus, &kClear, sizeof(InitStatusStuff)), 0);
  EXPECT_NE(g_szBackendCurrentPath[0], '\0');
  SANE_Int version = 0;
  ASSERT_EQ(NorvexInit(&version, nullptr), SANE_STATUS_GOOD);  // a second init keeps its record
  EXPECT_EQ(version, 0x100012C);
  EXPECT_EQ(SANE_VERSION_MAJOR(version), 1);
  NorvexExit();
  EXPECT_EQ(g_pInitStatus, nullptr);
  EXPECT_EQ(g_pDeviceList, nullptr);
  NorvexExit();
  CloseDriver();  // without a status record nothing happens
}

// Every name of both driver generations binds from the test drivers, and the older
// stand-in has no QVInitializeDriver (which is how the backend tells them apart).
class SaneBindings : public BackendTest {};

TEST_F(SaneBindings, BothGenerationsBindByName) {
  void *qv = dlopen(NORVEX_QV_DOUBLE, RTLD_LAZY | RTLD_LOCAL);
  void *legacy = dlopen(NORVEX_LEGACY_DRIVER, RTLD_LAZY | RTLD_LOCAL);
  ASSERT_TRUE(qv && legacy);
  QvDriverFns q;
  BindQvDriver(qv, &q);
  // The double has every name but the push-button read, so each of its opens shows that
  // a driver without it opens.
  int qvBound = 0;
#define CHECK_QV(name)                                             \
  if (strcmp(#name, "QVReadPushButton") != 0) {                    \
    EXPECT_NE(reinterpret_cast<void *>(q.name), nullptr) << #name; \
  }                                                                \
  qvBound += q.name != nullptr;
  NORVEX_QV_FUNCTIONS(CHECK_QV)
#undef CHECK_QV
  EXPECT_EQ(qvBound, 24);
  EXPECT_EQ(q.QVReadPushButton, nullptr);
  LegacyDriverFns l;
  BindLegacyDriver(legacy, &l);
  int bound = 0;
#define CHECK_LEGACY(result, name, params) \
  EXPECT_NE(reinterpret_cast<void *>(l.name), nullptr) << #name; \
  bound += l.name != nullptr;
  NORVEX_LEGACY_FUNCTIONS(CHECK_LEGACY)
#undef CHECK_LEGACY
  EXPECT_EQ(bound, 38);
  EXPECT_EQ(dlsym(legacy, "QVInitializeDriver"), nullptr);
  BindQvDriver(nullptr, &q);
  EXPECT_EQ(q.QVInitializeDriver, nullptr);
  dlclose(qv);
  dlclose(legacy);
}

// The library's own names choose the generation; the other set stays unbound, so no
// call of the other generation can reach the library.
TEST_F(SaneBindings, EachLibraryChoosesItsGeneration) {
  void *qv = dlopen(NORVEX_QV_DOUBLE, RTLD_LAZY | RTLD_LOCAL);
  void *legacy = dlopen(NORVEX_LEGACY_DRIVER, RTLD_LAZY | RTLD_LOCAL);
  ASSERT_TRUE(qv && legacy);
  const DriverGeneration saved = BoundGeneration();
  BindDriver(qv);
  EXPECT_EQ(BoundGeneration(), DriverGeneration::Qv);
  EXPECT_EQ(&Driver(), &QvDriver());
  EXPECT_NE(g_Qv.QVInitializeDriver, nullptr);
  EXPECT_EQ(g_Legacy.InitializeDriver, nullptr);
  BindDriver(legacy);
  EXPECT_EQ(BoundGeneration(), DriverGeneration::Legacy);
  EXPECT_EQ(&Driver(), &LegacyDriver());
  EXPECT_EQ(g_Qv.QVInitializeDriver, nullptr);
  EXPECT_NE(g_Legacy.InitializeDriver, nullptr);
  BindDriver(nullptr);
  EXPECT_EQ(g_Legacy.InitializeDriver, nullptr);
  SelectDriverGeneration(saved);
  dlclose(qv);
  dlclose(legacy);
}

class SaneTeardown : public BackendTest {
 protected:
  // Binds the scripted driver as the open sequence does and marks every step done.
  Norvex_Scanner *openWithDouble() {
    std::string lib = backend_ + "norvex_qz58/" + sanetest::kQvModel + "_x64.so.1.0";
    g_hDLL = dlopen(lib.c_str(), RTLD_LAZY | RTLD_LOCAL);
    EXPECT_NE(g_hDLL, nullptr);
    BindDriver(g_hDLL);
    EXPECT_EQ(g_Qv.QVInitializeDriver(APID), 0);
    EXPECT_EQ(g_Qv.QVInitializeDevice(APID, nullptr, &g_HDevice), 0);
    g_pInitStatus->loadLLD_success = SANE_TRUE;
    g_pInitStatus->init_driver_success = SANE_TRUE;
    g_pInitStatus->init_device_success = SANE_TRUE;
    auto *s = static_cast<Norvex_Scanner *>(calloc(1, sizeof(Norvex_Scanner)));
    s->hw = static_cast<Norvex_Device *>(calloc(1, sizeof(Norvex_Device)));
    s->hw->color_list[0] = strdup("Lineart");
    s->hw->source_list[0] = strdup("ADF Front");
    s->driver_buffer.pBuffer = static_cast<unsigned char *>(malloc(64));
    s->ip_buffer.pBuffer = static_cast<unsigned char *>(malloc(64));
    g_ScanTransferBuffer[0].pBuffer = static_cast<unsigned char *>(malloc(64));
    s->pLongPageIndex = static_cast<LONGPAGELENGTHINDEX *>(calloc(2, sizeof(LONGPAGELENGTHINDEX)));
    s->pLCDItems = static_cast<LCDItem *>(calloc(2, sizeof(LCDItem)));
    g_pCurrentScanner = s;
    return s;
  }
  size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(SaneTeardown, CloseThenExitUndoesEachStepOnce) {
  Norvex_Scanner *s = openWithDouble();
  g_bAPSetGamma = g_bAPSetRGBGamma = 1;  // the front-end set its own vectors
  NorvexClose(s);
  EXPECT_EQ(g_pCurrentScanner, nullptr);
  EXPECT_EQ(g_bAPSetGamma, 0);  // the next handle starts with the default tone
  EXPECT_EQ(g_bAPSetRGBGamma, 0);
  EXPECT_EQ(g_hDLL, nullptr);
  EXPECT_EQ(g_Qv.QVTerminateDriver, nullptr);
  EXPECT_EQ(g_ScanTransferBuffer[0].pBuffer, nullptr);
  EXPECT_EQ(memcmp(g_pInitStatus, &kClear, sizeof(InitStatusStuff)), 0);
  NorvexExit();  // the second tear-down finds every flag clear
  const std::string log = readFile(qvLog());
  EXPECT_EQ(count(log, "QVTerminateDevice"), 1u);
  EXPECT_EQ(count(log, "QVTerminateDriver"), 1u);
}

TEST_F(SaneTeardown, ExitClosesAHandleStillOpen) {
  openWithDouble();
  NorvexExit();
  EXPECT_EQ(g_pCurrentScanner, nullptr);
  EXPECT_EQ(g_hDLL, nullptr);
  EXPECT_EQ(g_pInitStatus, nullptr);
  EXPECT_EQ(count(readFile(qvLog()), "QVTerminateDriver"), 1u);
}

TEST_F(SaneTeardown, UnknownHandleIsLeftAlone) {
  Norvex_Scanner other{};
  NorvexClose(&other);
  NorvexClose(nullptr);
  EXPECT_EQ(g_pCurrentScanner, nullptr);
}

TEST_F(SaneTeardown, DriverWithoutTerminateStaysLoaded) {
  openWithDouble();
  g_Qv.QVTerminateDriver = nullptr;  // as a driver lacking the name
  NorvexClose(g_pCurrentScanner);
  EXPECT_NE(g_hDLL, nullptr);  // a started driver may still run threads in its code
  EXPECT_TRUE(g_pInitStatus->init_driver_success);
  // Clean up for the next test: stop the driver and unload it.
  auto terminate = reinterpret_cast<decltype(&QVTerminateDriver)>(dlsym(g_hDLL, "QVTerminateDriver"));
  terminate(APID);
  dlclose(g_hDLL);
  g_hDLL = nullptr;
  g_pInitStatus->init_driver_success = SANE_FALSE;
}

}  // namespace
