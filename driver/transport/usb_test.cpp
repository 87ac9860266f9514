// The USB transport over an in-memory stand-in for libusb-0.1: bus listing,
// interface choice, serial matching, transfers and their faults.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/testing/ScannerIds.h"
#include "transport/CUsbIO.h"
#include "base/QvIoSettings.h"
#include "base/QvStatus.h"

namespace {

// Answer() puts the same id, high byte first, into its data and status.
const WORD kUsbCtrlId = 0x1234;
const WORD kVid = QV_USB_VENDOR_ID, kPid = QV_USB_PRODUCT_ID;

struct Iface {
  // 0xFF is the USB class for vendor-specific interfaces.
  int cls = 0xFF;
  std::vector<std::pair<BYTE, BYTE>> endpoints;  // address, attributes
};

// The top bit of an endpoint address means towards the host, and attribute 2 is bulk, 3 interrupt.
// So this is bulk-in 0x81, bulk-out 0x02 and, if wanted, interrupt-in 0x83.
Iface Scanner(bool interrupt = true) {
  Iface i;
  i.endpoints = {{0x81, 2}, {0x02, 2}};
  if (interrupt) i.endpoints.push_back({0x83, 3});
  return i;
}

// Class 7 is the USB printer class. It has a bulk pipe each way just like the scanner, so the
// pipes alone cannot tell the two apart.
Iface Printer() {
  Iface i;
  i.cls = 7;
  i.endpoints = {{0x84, 2}, {0x05, 2}};
  return i;
}

// One stand-in device: descriptors, strings and a byte queue towards the host.
struct FakeDevice {
  // The libusb structures point into the vectors, so each loop completes one vector before the
  // next takes addresses in it; growing one later would leave dangling pointers. For the same
  // reason a device must stay where it was built, and FakeUsb holds each one through a unique_ptr.
  FakeDevice(WORD vid, WORD pid, std::string serial, std::vector<Iface> ifs = {Scanner()},
             int configValue = 1)
      : serial(std::move(serial)), ifaces(std::move(ifs)) {
    dev.descriptor.idVendor = vid;
    dev.descriptor.idProduct = pid;
    dev.descriptor.bNumConfigurations = 1;
    // These three numbers are the string indexes that FakeString answers.
    dev.descriptor.iManufacturer = 1;
    dev.descriptor.iProduct = 2;
    dev.descriptor.iSerialNumber = 3;
    for (size_t i = 0; i < ifaces.size(); ++i) {
      auto &eps = endpoints.emplace_back();
      for (auto &e : ifaces[i].endpoints) {
        usb_endpoint_descriptor d{};
        d.bEndpointAddress = e.first;
        d.bmAttributes = e.second;
        eps.push_back(d);
      }
    }
    for (size_t i = 0; i < ifaces.size(); ++i) {
      usb_interface_descriptor a{};
      a.bInterfaceNumber = BYTE(i);
      a.bInterfaceClass = BYTE(ifaces[i].cls);
      a.bNumEndpoints = BYTE(endpoints[i].size());
      a.endpoint = endpoints[i].data();
      alts.push_back(a);
    }
    for (size_t i = 0; i < ifaces.size(); ++i) {
      usb_interface u{};
      u.altsetting = &alts[i];
      u.num_altsetting = 1;
      intfs.push_back(u);
    }
    // The value 0 plays a device that has not been configured yet.
    config.bConfigurationValue = BYTE(configValue);
    config.bNumInterfaces = BYTE(ifaces.size());
    config.interface = intfs.data();
    dev.config = &config;
  }
  struct usb_device dev{};
  usb_config_descriptor config{};
  std::vector<usb_interface> intfs;
  std::vector<usb_interface_descriptor> alts;
  std::vector<std::vector<usb_endpoint_descriptor>> endpoints;
  std::string serial;
  std::vector<Iface> ifaces;

  bool claimFails = false, stringsFail = false;
  // claimedInterface stays -1 until a claim succeeds, which is how a test sees that no interface
  // was taken.
  int opens = 0, closes = 0, claims = 0, releases = 0, setConfig = 0, claimedInterface = -1;

  // Exchanges: the responder sees each command and fills `toHost`.
  std::function<void(FakeDevice &, const BYTE *)> onCommand;
  std::deque<BYTE> toHost;
  std::vector<std::array<BYTE, 12>> commands;
  std::vector<BYTE> fromHost;
  // Bulk-in replies to take before data flows: a byte count (served from
  // toHost) or a negative error; once empty, reads serve toHost or time out.
  std::deque<int> readScript;
  // In effect no limit by default. A small value splits the data: with 7, an answer of 44 bytes
  // needs at least seven reads.
  int maxPiece = 1 << 30;
  // 12 is the full length of a command block. With any other value the command is recorded but the
  // device does not act on it.
  int commandResult = 12;
  std::deque<std::vector<BYTE>> reports;
  // What an interrupt read returns when no report is queued: a timeout by default, 0 for an empty
  // report, or another error.
  int interruptResult = -ETIMEDOUT;
  // Runs at the start of every bulk read, which lets a test cancel in the middle of an exchange.
  std::function<void()> onRead;
};

// The stand-in library's state.
struct FakeUsb {
  std::vector<std::unique_ptr<FakeDevice>> present;
  usb_bus bus{};
  // Setting this back to false makes the next open scan again and find a changed set of devices.
  bool scanned = false;
  int finds = 0;
} *gFake = nullptr;

FakeDevice *Of(usb_dev_handle *h) { return reinterpret_cast<FakeDevice *>(h); }

void FakeInit() {}
int FakeFindBusses() { return 1; }
// Links the devices anew in the order they were added. One added after the scan is in no list
// until the next scan.
int FakeFindDevices() {
  ++gFake->finds;
  gFake->scanned = true;
  struct usb_device *prev = nullptr;
  gFake->bus.devices = nullptr;
  for (auto &d : gFake->present) {
    d->dev.next = nullptr;
    d->dev.prev = prev;
    if (prev) prev->next = &d->dev; else gFake->bus.devices = &d->dev;
    prev = &d->dev;
  }
  return int(gFake->present.size());
}
// Null before the first scan, which is how the transport can tell that it still has to search the
// buses.
usb_bus *FakeGetBusses() { return gFake->scanned ? &gFake->bus : nullptr; }
usb_dev_handle *FakeOpen(struct usb_device *dev) {
  for (auto &d : gFake->present)
    if (&d->dev == dev) {
      ++d->opens;
      return reinterpret_cast<usb_dev_handle *>(d.get());
    }
  return nullptr;
}
int FakeClose(usb_dev_handle *h) {
  ++Of(h)->closes;
  return 0;
}
// Accepts configuration 1 only, and counts refused calls too.
int FakeSetConfiguration(usb_dev_handle *h, int c) {
  ++Of(h)->setConfig;
  return c == 1 ? 0 : -EINVAL;
}
int FakeClaim(usb_dev_handle *h, int i) {
  // A refused claim is not counted, so claims and releases can be compared directly.
  if (Of(h)->claimFails) return -EBUSY;
  ++Of(h)->claims;
  Of(h)->claimedInterface = i;
  return 0;
}
int FakeRelease(usb_dev_handle *h, int) {
  ++Of(h)->releases;
  return 0;
}
// Returns the length that fitted into the buffer, as libusb does. Any index other than 1 or 2
// gives the serial number.
int FakeString(usb_dev_handle *h, int index, char *buf, size_t len) {
  FakeDevice *d = Of(h);
  if (d->stringsFail) return -EPIPE;
  std::string s = index == 1 ? "Norvex" : index == 2 ? "QZ58" : d->serial;
  snprintf(buf, len, "%s", s.c_str());
  return int(strlen(buf));
}
// Type 0x40 is a vendor request from host to device. The command is recorded before the result is
// chosen, so refused commands are in the list as well.
int FakeControl(usb_dev_handle *h, int type, int request, int value, int index, char *bytes,
                int size, int) {
  FakeDevice *d = Of(h);
  EXPECT_EQ(type, 0x40);
  EXPECT_EQ(request, 4);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(size, 12);
  std::array<BYTE, 12> cmd;
  memcpy(cmd.data(), bytes, 12);
  d->commands.push_back(cmd);
  if (d->commandResult != 12) return d->commandResult;
  if (d->onCommand) d->onCommand(*d, cmd.data());
  return 12;
}
int FakeBulkWrite(usb_dev_handle *h, int ep, const char *bytes, int size, int) {
  EXPECT_EQ(ep, 0x02);
  Of(h)->fromHost.insert(Of(h)->fromHost.end(), bytes, bytes + size);
  return size;
}
int FakeBulkRead(usb_dev_handle *h, int ep, char *bytes, int size, int timeout) {
  FakeDevice *d = Of(h);
  EXPECT_EQ(ep, 0x81);
  EXPECT_GT(timeout, 0);  // no transfer waits without limit
  if (d->onRead) d->onRead();
  int n;
  if (!d->readScript.empty()) {
    n = d->readScript.front();
    d->readScript.pop_front();
    if (n < 0) return n;
  } else {
    if (d->toHost.empty()) return -ETIMEDOUT;
    n = size;
  }
  // The smallest of the four wins, so a script entry of 0 gives an empty transfer even while data
  // is queued.
  n = std::min({n, size, int(d->toHost.size()), d->maxPiece});
  for (int i = 0; i < n; ++i) {
    bytes[i] = char(d->toHost.front());
    d->toHost.pop_front();
  }
  return n;
}
int FakeInterruptWrite(usb_dev_handle *, int, const char *, int size, int) { return size; }
// One call takes one whole report off the queue; what does not fit into the buffer is lost.
int FakeInterruptRead(usb_dev_handle *h, int ep, char *bytes, int size, int timeout) {
  FakeDevice *d = Of(h);
  EXPECT_EQ(ep, 0x83);
  EXPECT_EQ(timeout, 70);
  if (d->reports.empty()) return d->interruptResult;
  auto r = d->reports.front();
  d->reports.pop_front();
  int n = std::min(size, int(r.size()));
  memcpy(bytes, r.data(), size_t(n));
  return n;
}

const LibUsb0Api kFake = {
    .init = FakeInit,
    .find_busses = FakeFindBusses,
    .find_devices = FakeFindDevices,
    .get_busses = FakeGetBusses,
    .open = FakeOpen,
    .close = FakeClose,
    .set_configuration = FakeSetConfiguration,
    .claim_interface = FakeClaim,
    .release_interface = FakeRelease,
    .get_string_simple = FakeString,
    .control_msg = FakeControl,
    .bulk_write = FakeBulkWrite,
    .bulk_read = FakeBulkRead,
    .interrupt_write = FakeInterruptWrite,
    .interrupt_read = FakeInterruptRead,
};

// A device that answers every command with good status, and inquiry and sense
// with data.
void Answer(FakeDevice &d, const BYTE *cmd) {
  // Appends to the queue, so data and status leave as one stream and the driver's read sizes
  // decide where it is divided.
  auto put = [&](std::vector<BYTE> v) { d.toHost.insert(d.toHost.end(), v.begin(), v.end()); };
  if (cmd[0] == QV_OP_INQUIRY) {
    DWORD len = DWORD(cmd[9]) << 8 | cmd[10];
    std::vector<BYTE> data(len, 0x20);
    // Byte 4 is the length the driver asks for in its second inquiry, here 40. The writes need a
    // first request of at least 5 bytes.
    data[0] = 0x12, data[1] = 0x34, data[2] = 2, data[3] = 0, data[4] = 40;
    put(data);
  } else if (cmd[0] == QV_OP_REQUEST_SENSE) {
    std::vector<BYTE> sense(44, 0);
    sense[0] = 0x12, sense[1] = 0x34, sense[2] = 0x70;
    put(sense);
  }
  put({0x12, 0x34, 0});
}

class UsbTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The state has to be in place before the driver gets the function table that uses it;
    // TearDown takes them away in the opposite order.
    gFake = &fake;
    QvSetLibUsbForTest(&kFake);
    // 200 ms keeps the case in which the device falls silent short.
    QvSetIoTimeouts(200, 0);
  }
  void TearDown() override {
    QvSetLibUsbForTest(nullptr);
    QvSetIoTimeouts(0, 0);
    gFake = nullptr;
  }
  // The returned reference stays valid when more devices are added, because the vector moves only
  // the pointers. It ends when a test clears the list.
  FakeDevice &Add(WORD vid, WORD pid, std::string serial, std::vector<Iface> ifs = {Scanner()},
                  int configValue = 1) {
    fake.present.push_back(std::make_unique<FakeDevice>(vid, pid, serial, ifs, configValue));
    FakeDevice &d = *fake.present.back();
    d.onCommand = Answer;
    return d;
  }
  static QvDrvDeviceInformation Record(const char *serial = "") {
    QvDrvDeviceInformation r{};
    r.LinkType = QV_LINK_USB;
    r.Block.Usb.wVID = kVid;
    r.Block.Usb.wPID = kPid;
    snprintf(r.szSerialNumber, sizeof(r.szSerialNumber), "%s", serial);
    return r;
  }
  // Gives null when no device fits the record; a test that needs the error code uses a CUsbIO
  // directly.
  std::unique_ptr<IoObject> Open(const char *serial = "") {
    QvDrvDeviceInformation r = Record(serial);
    return std::unique_ptr<IoObject>(CUsbIO::Create(&r, kUsbCtrlId));
  }
  FakeUsb fake;
};

TEST_F(UsbTest, ListsEveryDeviceAndNamesTheScanners) {
  Add(0x1111, 0x2222, "OTHER");
  FakeDevice &a = Add(kVid, kPid, "SN-A");
  FakeDevice &b = Add(kVid, kPid, "SN-B");
  // The open itself succeeds, so the driver still has to close this device after the failed claim.
  b.claimFails = true;  // held by another program: listed without its strings
  QvDrvDeviceInformation *list = nullptr;
  unsigned long count = 0;
  CUsbIO::GetDeviceList(&list, &count, qvtest::AcceptScannerIds);
  ASSERT_EQ(count, 3u);
  std::unique_ptr<QvDrvDeviceInformation[]> owner(list);
  for (unsigned long i = 0; i < count; ++i) EXPECT_EQ(list[i].LinkType, DWORD(QV_LINK_USB));
  EXPECT_EQ(list[0].Block.Usb.wVID, 0x1111);
  EXPECT_STREQ(list[0].szVendorName, "");  // not a scanner of the table: never opened
  EXPECT_STREQ(list[1].szVendorName, "Norvex");
  EXPECT_STREQ(list[1].szModelName, "QZ58");
  EXPECT_STREQ(list[1].szSerialNumber, "SN-A");
  EXPECT_STREQ(list[1].szSerialNumberRaw, "SN-A");
  EXPECT_STREQ(list[2].szSerialNumber, "");
  // Each candidate is opened and released again.
  EXPECT_EQ(a.claims, 1);
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(a.closes, a.opens);
  EXPECT_EQ(b.closes, b.opens);
  // The filter works on the ids alone, before any device is opened.
  EXPECT_EQ(fake.present[0]->opens, 0);
}

TEST_F(UsbTest, BusesAreScannedOncePerProcess) {
  Add(kVid, kPid, "SN-A");
  QvDrvDeviceInformation *list = nullptr;
  unsigned long count = 0;
  CUsbIO::GetDeviceList(&list, &count, qvtest::AcceptScannerIds);
  delete[] list;
  EXPECT_EQ(count, 1u);
  Add(kVid, kPid, "SN-LATE");
  CUsbIO::GetDeviceList(&list, &count, qvtest::AcceptScannerIds);
  delete[] list;
  EXPECT_EQ(count, 1u);
  // The second listing used the first scan, so the late device is neither listed nor found by the
  // open below.
  EXPECT_EQ(fake.finds, 1);
  EXPECT_EQ(Open("SN-LATE"), nullptr);
}

TEST_F(UsbTest, NoDevicesGiveAnEmptyList) {
  // Deliberate rubbish in both outputs shows that the call overwrites them even when it has
  // nothing to list.
  QvDrvDeviceInformation *list = reinterpret_cast<QvDrvDeviceInformation *>(1);
  unsigned long count = 9;
  CUsbIO::GetDeviceList(&list, &count, qvtest::AcceptScannerIds);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
}

TEST_F(UsbTest, OpensTheDeviceItsRecordNames) {
  FakeDevice &a = Add(kVid, kPid, "SN-A");
  FakeDevice &b = Add(kVid, kPid, "SN-B");
  {
    auto io = Open("SN-B");
    ASSERT_NE(io, nullptr);
    // Once the serial fits, the claim made for reading it is kept instead of being given up and
    // taken again.
    EXPECT_EQ(b.claims, 1);
    EXPECT_EQ(b.releases, 0);
    EXPECT_EQ(a.closes, a.opens);  // looked at, not taken
    WORD vid = 0, pid = 0;
    static_cast<CUsbIO *>(io.get())->LibUsbGetUSBID(&vid, &pid);
    EXPECT_EQ(vid, kVid);
    EXPECT_EQ(pid, kPid);
  }
  EXPECT_EQ(b.releases, 1);  // closing releases and closes
  EXPECT_EQ(b.closes, b.opens);
  {
    auto io = Open("");  // an empty serial takes the first match
    ASSERT_NE(io, nullptr);
    // The first claim was made while looking for SN-B, to read this device's serial; the second is
    // this open.
    EXPECT_EQ(a.claims, 2);
  }
  struct Case {
    const char *name;
    const char *serial;
  } misses[] = {{"unknown serial", "SN-C"}, {"serial in other case", "sn-a"}, {"serial prefix", "SN-"}};
  for (const Case &c : misses) {
    SCOPED_TRACE(c.name);
    QvDrvDeviceInformation r = Record(c.serial);
    // Built directly because Create returns only null on failure, and the status would be lost
    // with the object.
    CUsbIO io(kUsbCtrlId);
    EXPECT_FALSE(io.InitializeDevice(&r));
    EXPECT_EQ(io.GetLastStatus(), -VORL_NOT_FOUND_SCANNER);
  }
}

TEST_F(UsbTest, ChoosesTheScannerInterface) {
  // An interface of -1 means nothing may be claimed. In the mixed device the scanner is interface
  // 1, behind a printer that also has both bulk pipes.
  struct Case {
    const char *name;
    std::vector<Iface> ifaces;
    int config;
    bool opens;
    int interface;
    int setConfig;
  } cases[] = {
      {"one interface", {Scanner()}, 1, true, 0, 0},
      {"unconfigured device", {Scanner()}, 0, true, 0, 1},
      {"printer then scanner", {Printer(), Scanner()}, 1, true, 1, 0},
      {"printers only", {Printer(), Printer()}, 1, false, -1, 0},
      {"no bulk-out pipe", {Iface{0xFF, {{0x81, 2}, {0x83, 3}}}}, 1, false, -1, 0},
      {"no interfaces", {}, 1, false, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake.present.clear();
    // Without this the driver would go on using the old bus list, whose devices have just been
    // destroyed.
    fake.scanned = false;
    FakeDevice &d = Add(kVid, kPid, "SN", c.ifaces, c.config);
    auto io = Open();
    EXPECT_EQ(io != nullptr, c.opens);
    EXPECT_EQ(d.claimedInterface, c.interface);
    EXPECT_EQ(d.setConfig, c.setConfig);
    // Closed before the counts are compared; every open, including those made while looking, needs
    // its close.
    io.reset();
    EXPECT_EQ(d.opens, d.closes);
  }
}

TEST_F(UsbTest, ExchangesInquiryAndSense) {
  FakeDevice &d = Add(kVid, kPid, "SN");
  d.maxPiece = 7;  // data arrives in pieces
  auto io = Open();
  ASSERT_NE(io, nullptr);
  BYTE inquiry[64] = {}, table[7] = {};
  ASSERT_TRUE(io->Inquiry(inquiry, sizeof(inquiry), table, sizeof(table)));
  EXPECT_EQ(inquiry[4], 40);
  ASSERT_TRUE(io->RequestSense(0));
  // The 5-byte inquiry, the 40-byte inquiry whose length came from byte 4 of the first, and the
  // sense.
  ASSERT_EQ(d.commands.size(), 3u);
  EXPECT_EQ(d.commands[0][0], QV_OP_INQUIRY);
  EXPECT_EQ(d.commands[0][1], 0x12);
  EXPECT_EQ(d.commands[0][2], 0x34);
  EXPECT_EQ(d.commands[1][10], 40);
  EXPECT_EQ(d.commands[2][0], QV_OP_REQUEST_SENSE);
  // A byte left over here would be read as the start of the next answer.
  EXPECT_TRUE(d.toHost.empty());

  // Data towards the device goes out whole.
  std::vector<BYTE> block(80, 0x5A);
  ASSERT_TRUE(io->Send(block.data(), DWORD(block.size()), 0x103));
  EXPECT_EQ(d.fromHost, block);
}

TEST_F(UsbTest, TransferFaultsFailTheExchange) {
  // Each fault is set after the open, so it strikes the sense exchange and not the search for the
  // device.
  struct Case {
    const char *name;
    std::function<void(FakeDevice &, IoObject &)> fault;
  } cases[] = {
      {"command refused", [](FakeDevice &d, IoObject &) { d.commandResult = -EPIPE; }},
      {"command cut short", [](FakeDevice &d, IoObject &) { d.commandResult = 6; }},
      {"unplugged during the data", [](FakeDevice &d, IoObject &) { d.readScript = {3, -ENODEV}; }},
      {"transfer error", [](FakeDevice &d, IoObject &) { d.readScript = {-EIO}; }},
      {"device stops answering",
       [](FakeDevice &d, IoObject &) {
         // Only two of the bytes asked for ever come, and every later read times out until the 200
         // ms have passed.
         d.onCommand = [](FakeDevice &dev, const BYTE *) { dev.toHost = {0x12, 0x34}; };
       }},
      {"empty transfers only",
       [](FakeDevice &d, IoObject &) { d.readScript = std::deque<int>(100, 0); }},
      {"cancel during a stalled read",
       [](FakeDevice &d, IoObject &io) {
         QvSetIoTimeouts(600000, 0);  // only the cancel can end this wait
         // No answer is queued, so every read times out at once and the driver has to try again.
         d.onCommand = [](FakeDevice &, const BYTE *) {};
         int reads = 0;
         // The counter is captured by value and lives on in the mutable lambda after this function
         // has returned. The cancel comes on the third read, when the driver is already repeating.
         d.onRead = [&io, reads]() mutable {
           if (++reads == 3) io.CancelIo();
         };
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake.present.clear();
    fake.scanned = false;
    FakeDevice &d = Add(kVid, kPid, "SN");
    auto io = Open();
    ASSERT_NE(io, nullptr);
    c.fault(d, *io);
    ASSERT_TRUE(io->IoLockStart());
    BYTE sense[44];
    EXPECT_FALSE(io->RequestSense(0));
    EXPECT_EQ(io->GetLastStatus(), -VORL_SYSTEM_ERROR);
    (void)sense;
    QvSetIoTimeouts(200, 0);
    // The next call starts afresh.
    d.readScript.clear();
    // A failed exchange can leave part of its answer behind, which would be taken for the reply to
    // the next command.
    d.toHost.clear();
    d.commandResult = 12;
    d.onRead = nullptr;
    d.onCommand = Answer;
    // Starting the lock again has to clear the earlier cancel and error, or the sense below would
    // fail at once.
    ASSERT_TRUE(io->IoLockStart());
    EXPECT_TRUE(io->RequestSense(0));
  }
}

// The reduced exchange takes status 0 and 2 alike and checks the control id.
TEST_F(UsbTest, SimpleExchangeChecksOnlyTheControlId) {
  FakeDevice &d = Add(kVid, kPid, "SN");
  auto io = Open();
  ASSERT_NE(io, nullptr);
  CUsbIO &usb = static_cast<CUsbIO &>(*io);
  // Status 5 is neither of the two accepted values. Where data is asked for, its first two bytes
  // must carry the id as well, even if the status that follows is good.
  struct Case {
    const char *name;
    std::vector<BYTE> answer;  // data and status
    DWORD inSize;
    bool ok;
  } cases[] = {
      {"good status", {0x12, 0x34, 0}, 0, true},
      {"check condition", {0x12, 0x34, 2}, 0, true},
      {"undefined status", {0x12, 0x34, 5}, 0, false},
      {"wrong id in the status", {0x12, 0x35, 0}, 0, false},
      {"data with the id", {0x12, 0x34, 9, 9, 0x12, 0x34, 0}, 4, true},
      {"data without the id", {0x00, 0x00, 9, 9, 0x12, 0x34, 0}, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    d.onCommand = [&c](FakeDevice &dev, const BYTE *) {
      dev.toHost.insert(dev.toHost.end(), c.answer.begin(), c.answer.end());
    };
    BYTE block[12] = {QV_OP_READ, 0x12, 0x34, 0, 7};
    BYTE data[4];
    EXPECT_EQ(usb.DoSimpleIo(block, data, c.inSize, 0), c.ok);
    // An exchange refused because of its data may stop before reading the status, so the rest is
    // thrown away.
    d.toHost.clear();
  }
}

TEST_F(UsbTest, ReadsTheButtonReport) {
  FakeDevice &d = Add(kVid, kPid, "SN");
  auto io = Open();
  ASSERT_NE(io, nullptr);
  BYTE report[7];
  memset(report, 0xEE, sizeof(report));
  // A timeout is no error here: the call returns true and replaces the 0xEE bytes with zeros.
  EXPECT_TRUE(io->GetButtonStatus(report));  // nothing pending
  EXPECT_EQ(std::vector<BYTE>(report, report + 7), std::vector<BYTE>(7, 0));

  // Eight bytes are sent in pieces of three and five; the caller gets the first seven, joined in
  // order.
  d.reports = {{1, 2, 3}, {4, 5, 6, 7, 8}};  // a report in two pieces
  EXPECT_TRUE(io->GetButtonStatus(report));
  EXPECT_EQ(std::vector<BYTE>(report, report + 7), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7}));

  d.interruptResult = -EIO;
  EXPECT_FALSE(io->GetButtonStatus(report));
  // A read that gives 0 bytes has to end the loop, since waiting for the remaining bytes would
  // never finish.
  d.interruptResult = 0;  // empty reports end the read
  EXPECT_TRUE(io->GetButtonStatus(report));
  // The handle is the device's own address, so the transport has to close before the device is
  // destroyed below.
  io.reset();

  fake.present.clear();
  fake.scanned = false;
  Add(kVid, kPid, "SN", {Scanner(false)});
  auto noInterrupt = Open();
  ASSERT_NE(noInterrupt, nullptr);  // opens, but has no button report
  EXPECT_FALSE(noInterrupt->GetButtonStatus(report));
}

}  // namespace
