/*
 * Checks the order and contents of the table of transports, and how time limits get from
 * configuration text to the values in force. Each text is written to a temporary file, read
 * through ReadDbgConfig and compared in milliseconds. The process-wide limits are then set
 * directly, and go back to their defaults at the end because other tests in the process share
 * them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "transport/CUsbIO.h"
#include "transport/CXRIO_DIRECTLINK.h"
#include "transport/IoObjectTable.h"
#include "base/QvDbgConfig.h"
#include "base/QvIoSettings.h"

namespace {

TEST(TransportTable, ListsUsbThenTheDirectLink) {
  EXPECT_EQ(IoObjects[0].pfnGetDeviceList, &CUsbIO::GetDeviceList);
  EXPECT_EQ(IoObjects[0].pfnCreate, &CUsbIO::Create);
  EXPECT_EQ(IoObjects[1].pfnGetDeviceList, &CXRIO_DIRECTLINK::GetDeviceList);
  EXPECT_EQ(IoObjects[1].pfnCreate, &CXRIO_DIRECTLINK::Create);
  EXPECT_EQ(IoObjects[0].pfnHoldLinks, nullptr);
  EXPECT_EQ(IoObjects[1].pfnHoldLinks, &CXRIO_DIRECTLINK::HoldDiscoveredLinks);
  // An entry of null functions follows the last transport, so a walk over the table can stop
  // there.
  EXPECT_EQ(IoObjects[2].pfnGetDeviceList, nullptr);
  EXPECT_EQ(IoObjects[2].pfnCreate, nullptr);
}

// The time limits come from the driver's configuration file, in seconds.
TEST(TransportTimeouts, ComeFromTheConfiguration) {
  char tmpl[] = "/tmp/qvconfXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string conf = dir + "/Debug.conf";
  // 600 seconds become 600000 ms. A missing line, a negative number, trailing letters and 100000
  // all give 0.
  struct Case {
    const char *text;
    DWORD usbMs, linkMs;
  } cases[] = {
      {"UsbIoTimeout 600\nLinkIoTimeout 90\n", 600000, 90000},
      {"LinkIoTimeout 5\n", 0, 5000},
      {"UsbIoTimeout 0\nLinkIoTimeout -3\n", 0, 0},
      {"UsbIoTimeout 100000\nLinkIoTimeout 12x\n", 0, 0},
      {"", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(conf) << c.text;
    // Made anew for each case, so no value carries over.
    DbgConfig cfg;
    ReadDbgConfig(conf.c_str(), (dir + "/").c_str(), geteuid(), &cfg);
    EXPECT_EQ(cfg.dwUsbIoTimeoutMs, c.usbMs);
    EXPECT_EQ(cfg.dwLinkIoTimeoutMs, c.linkMs);
  }
  unlink(conf.c_str());
  rmdir(dir.c_str());

  QvSetIoTimeouts(1000, 2000);
  EXPECT_EQ(QvGetUsbIoTimeout(), 1000u);
  EXPECT_EQ(QvGetLinkIoTimeout(), 2000u);
  QvSetIoTimeouts(0, 0);  // the defaults again
  EXPECT_EQ(QvGetUsbIoTimeout(), QV_USB_IO_TIMEOUT_DEFAULT_MS);
  EXPECT_EQ(QvGetLinkIoTimeout(), QV_LINK_IO_TIMEOUT_DEFAULT_MS);
}

}  // namespace
