/*
 * Drives the exported QV calls and the classes beneath them against fake scanners, and checks
 * result codes, held memory and the commands a device receives. A test adds its scanners first and
 * then starts the driver or opens a device, because the start numbers the devices and the bring-up
 * reads their inquiry bytes. FakeScanner keeps the commands and the sent records, so a test can
 * show that a refused call stayed off the device. Handles are passed by pointer, count from 1 and
 * follow the order of enumeration.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "device/CImprinter.h"
#include "device/CLLDMemoryManager.h"
#include "api/QvDriver.h"
#include "api/testing/DriverFixture.h"
#include "job/CScanner.h"

namespace {

using namespace qvtest;

// The low word wins when it is not zero: 0xABCD0001 gives 0x0001 and the 0xABCD is dropped. Only a
// zero low word lets the high word through, so 0x56780000 gives 0x5678, and 0 stays 0.
TEST(ControlId, LowWordElseHighWord) {
  const struct {
    DWORD apid;
    WORD id;
  } cases[] = {{0x00001234, 0x1234}, {0xABCD0001, 0x0001}, {0x56780000, 0x5678}, {0, 0}};
  for (const auto &c : cases) EXPECT_EQ(CtrlIDFromAPID(c.apid), c.id) << std::hex << c.apid;
}

TEST(MemoryManager, GrowsAndForgetsOnlyItsOwnBlocks) {
  CLLDMemoryManager m;
  std::vector<void *> blocks;
  for (int i = 0; i < 25; ++i) blocks.push_back(m.NewMem(16));
  EXPECT_EQ(m.GetUsedCount(), 25u);
  int foreign = 0;
  // Neither the address of a local variable nor null is a block of this manager, so both releases
  // must leave the count at 25.
  m.DeleteMem(&foreign);
  m.DeleteMem(nullptr);
  EXPECT_EQ(m.GetUsedCount(), 25u);
  m.DeleteMem(blocks[3]);
  m.DeleteMem(blocks[3]);  // a second release is ignored
  EXPECT_EQ(m.GetUsedCount(), 24u);
  EXPECT_NE(m.NewMem(8), nullptr);  // the free slot is taken again
  EXPECT_EQ(m.GetUsedCount(), 25u);
}  // the rest goes with the manager

using Lifecycle = DriverTest;

// The id 0xBEEF0000 has a zero low word, so the high word 0xBEEF is used, and each command must
// carry it in bytes 1 and 2, high byte first.
TEST_F(Lifecycle, ControlIdReachesEveryCommand) {
  FakeScanner &s = Add();
  Start(0xBEEF0000);
  HDevice h = 0;
  ASSERT_EQ(QVInitializeDevice(0xBEEF0000, nullptr, &h), 0);
  // With an empty command list the loop below would pass without comparing anything.
  ASSERT_FALSE(s.commands.empty());
  for (const Block &b : s.commands) {
    EXPECT_EQ(b[1], 0xBE);
    EXPECT_EQ(b[2], 0xEF);
  }
}

// B is added second and gets handle 2. The second start drops the ability record and numbers the
// devices again, so A, looked up in lower case, gets handle 1. Record pointers from before a
// repeated start are therefore dead after it.
TEST_F(Lifecycle, RepeatedStartReleasesRecordsAndIssuesHandlesAnew) {
  Add("A");
  Add("B");
  Start();
  void *ability = nullptr;
  HDevice h = Open("usb:0x3A5C:0x2ECD:B");
  EXPECT_EQ(h, 2u);
  ASSERT_EQ(QVGetDeviceAbility(kAPID, &h, &ability), 0);
  EXPECT_GT(Records(), 0u);
  Start();
  EXPECT_EQ(Records(), 0u);
  HDevice again = 0;
  ASSERT_EQ(QVInitializeDevice(kAPID, "usb:0x3a5c:0x2ecd:a", &again), 0);
  EXPECT_EQ(again, 1u);
}

TEST_F(Lifecycle, StopFreesEveryRecordAndMayRunUnstarted) {
  // Before a start both terminate calls answer 0, even for a handle that was never issued. Once
  // the driver runs, an unknown handle is refused instead.
  EXPECT_EQ(QVTerminateDriver(kAPID), 0);
  HDevice h = 1;
  EXPECT_EQ(QVTerminateDevice(kAPID, &h), 0);
  Add();
  h = Open();
  DEVLIST *list = nullptr;
  unsigned long count = 0;
  void *ability = nullptr;
  ASSERT_EQ(QVGetDeviceList(kAPID, &list, &count), 0);
  ASSERT_EQ(QVGetDeviceAbility(kAPID, &h, &ability), 0);
  ASSERT_EQ(QVGetDeviceAbility(kAPID, &h, &ability), 0);  // filled in place
  EXPECT_EQ(QVMemFree(kAPID, nullptr), 0);
  int foreign = 0;
  // A pointer the driver did not hand out is ignored rather than freed, and the result is still 0.
  EXPECT_EQ(QVMemFree(kAPID, &foreign), 0);
  EXPECT_EQ(QVTerminateDriver(kAPID), 0);  // under the sanitizer: nothing leaks
  EXPECT_EQ(pManager.load(), nullptr);
  EXPECT_EQ(pMemManager.load(), nullptr);
  EXPECT_EQ(pPixmend.load(), nullptr);
}

// Three scanners are added, but the one with product id 0x1111 is left out, so the manager holds
// two items with the handles 1 and 2. A null or empty id selects the first item.
TEST_F(Lifecycle, HandlesFollowEnumerationAndIdsIgnoreCase) {
  Add("first");
  Add("second");
  FakeScanner &other = Add("other");
  other.pid = 0x1111;  // not in the device table
  Start();
  CScannerManager *m = pManager.load();
  EXPECT_EQ(m->GetItemCount(), 2u);
  unsigned long h = 0;
  EXPECT_TRUE(m->FindDeviceHandle("USB:0X3A5C:0X2ECD:SECOND", &h));
  EXPECT_EQ(h, 2u);
  EXPECT_TRUE(m->FindDeviceHandle(nullptr, &h));
  EXPECT_EQ(h, 1u);
  EXPECT_TRUE(m->FindDeviceHandle("", &h));  // the empty alias
  EXPECT_EQ(h, 1u);
  EXPECT_FALSE(m->FindDeviceHandle("usb:0x3A5C:0x1111:other", &h));
  // The handles 0 and 3 lie just outside the valid range 1 to 2.
  EXPECT_EQ(m->GetTargetScannerItem(0), nullptr);
  EXPECT_EQ(m->GetTargetScannerItem(3), nullptr);
}

// Each call runs with a handle that was never issued and with a null handle pointer, and both must
// give the same code. The records and buffers are not null, so the refusal can only come from the
// handle and not from the check for null records.
TEST_F(Lifecycle, UnknownHandleIsNotFoundEverywhere) {
  Add();
  Start();
  HDevice bad = 7;
  BYTE buffer[512] = {};
  void *record = nullptr;
  SCANPARAMETER_VER200 scan = {};
  HWIMAGEPROCPARAMETER_VER200 hw = {};
  NVMINITPARAMETER_VER200 init = {};
  ImprinterParameter imp = {};
  const std::function<long(HDevice *)> calls[] = {
      [&](HDevice *p) { return QVGetDeviceAbility(kAPID, p, &record); },
      [&](HDevice *p) { return QVDeviceStatus(kAPID, p); },
      [&](HDevice *p) { return QVSetParameter(kAPID, p, &scan); },
      [&](HDevice *p) { return QVSetHWProcess(kAPID, p, &hw, 0); },
      [&](HDevice *p) { return QVSetGamma(kAPID, p, buffer, 256, 8, 0, 0); },
      [&](HDevice *p) { return QVRequestImageInfo(kAPID, p, &record); },
      [&](HDevice *p) { return QVReadNVMData(kAPID, p, &record, 0, nullptr); },
      [&](HDevice *p) { return QVWriteNVMData(kAPID, p, 4, 3, buffer, 1); },
      [&](HDevice *p) { return QVTestNVM(kAPID, p); },
      [&](HDevice *p) { return QVInitializeNVM(kAPID, p, &init); },
      [&](HDevice *p) { return QVGeneralOperation(kAPID, p, 1, 1, 7, 1, buffer); },
      [&](HDevice *p) { return QVGetImprinterAbility(kAPID, p, &record); },
      [&](HDevice *p) { return QVSetImprinterParameter(kAPID, p, &imp, nullptr, nullptr, nullptr, nullptr); },
      [&](HDevice *p) { return QVTerminateDevice(kAPID, p); },
  };
  for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); ++i) {
    EXPECT_EQ(calls[i](&bad), -VORL_NOT_FOUND_SCANNER) << "call " << i;
    EXPECT_EQ(calls[i](nullptr), -VORL_NOT_FOUND_SCANNER) << "call " << i;
  }
  // The calls that return a record share this pointer, so null here shows that none of them stored
  // anything before refusing.
  EXPECT_EQ(record, nullptr);
}

TEST_F(Lifecycle, NullRecordPointersAreRefused) {
  // The imprinter is enabled so that the two imprinter calls get as far as the null check; without
  // an imprinter object they would answer not found.
  Add().EnableImprinter();
  HDevice h = Open();
  // The count is taken after the open, because the bring-up itself sends commands.
  const size_t before = scanners[0]->commands.size();
  EXPECT_EQ(QVGetDeviceAbility(kAPID, &h, nullptr), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVSetParameter(kAPID, &h, nullptr), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVSetGamma(kAPID, &h, nullptr, 256, 8, 0, 0), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVRequestImageInfo(kAPID, &h, nullptr), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVReadNVMData(kAPID, &h, nullptr, 0, nullptr), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVWriteNVMData(kAPID, &h, 4, 3, nullptr, 1), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVInitializeNVM(kAPID, &h, nullptr), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVGeneralOperation(kAPID, &h, 1, 1, 7, 1, nullptr), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVGetImprinterAbility(kAPID, &h, nullptr), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVSetImprinterParameter(kAPID, &h, nullptr, nullptr, nullptr, nullptr, nullptr),
            -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(QVGetDeviceList(kAPID, nullptr, nullptr), -VORL_PARAMETER_CHECK_ERROR);
  EXPECT_EQ(scanners[0]->commands.size(), before);  // nothing reached the device
}

TEST_F(Lifecycle, DeviceGoneMidCallReportsTheTransportStatus) {
  FakeScanner &s = Add();
  HDevice h = Open();
  s.gone = true;
  auto *t = s.transport;
  // The counter covers the two checks of the first call below; the later calls fail because the
  // scanner stays marked as gone.
  t->checkFailures = 2;  // gone, and still gone after the reopen
  BYTE value[4] = {};
  EXPECT_EQ(QVWriteNVMData(kAPID, &h, 4, 3, value, 1), -VORL_SYSTEM_ERROR);
  EXPECT_EQ(QVDeviceStatus(kAPID, &h), -VORL_SYSTEM_ERROR);
  // The device answers nothing: a command fails on the carrier.
  void *nvm = nullptr;
  EXPECT_EQ(QVReadNVMData(kAPID, &h, &nvm, 0, nullptr), -VORL_SYSTEM_ERROR);
  EXPECT_EQ(nvm, nullptr);
}

// ItemError takes a nonzero status as it is and otherwise falls back to the system error, without
// looking at the stored message. Status 0 with an old multi feed message gives -VORL_SYSTEM_ERROR,
// not the multi feed code and not 0, which a caller would read as success.
TEST_F(Lifecycle, FailureWithoutAStatusIsNeverSuccessNorAnOldMessage) {
  Add();
  HDevice h = Open();
  CScannerManagerScannerItem *item = Item(h);
  ASSERT_NE(item, nullptr);
  // A failed step whose transport left no status: the item may still hold an
  // earlier job's message, or nothing at all.
  const struct {
    int32_t status, message;
    long want;
  } cases[] = {{0, -VORL_MULTI_FEED, -VORL_SYSTEM_ERROR},
               {0, 0, -VORL_SYSTEM_ERROR},
               {-VORL_UNKNOW_ERROR, -VORL_MULTI_FEED, -VORL_UNKNOW_ERROR}};
  for (const auto &c : cases) {
    item->lLastStatus = c.status;
    item->lLastMessage = c.message;
    EXPECT_EQ(ItemError(item), c.want) << c.status << "/" << c.message;
  }
  item->lLastStatus = item->lLastMessage = 0;
}

using DeviceList = DriverTest;

TEST_F(DeviceList, DriverAllocatedNodesInItemOrder) {
  Add("A1");
  FakeScanner &link = Add("B2");
  link.linkType = QV_LINK_VIRTUAL;
  Start();
  DEVLIST *list = nullptr;
  unsigned long count = 0;
  ASSERT_EQ(QVGetDeviceList(kAPID, &list, &count), 0);
  ASSERT_EQ(count, 2u);
  // The unary plus makes a temporary value of the field. The macro takes its arguments by
  // reference, and a reference cannot bind to a field of a packed record.
  EXPECT_EQ(+list->Version, 200);
  const DEVNODE *n = list->pNode;
  EXPECT_STREQ(n->DeviceName, "usb:0x3A5C:0x2ECD:A1");
  EXPECT_STREQ(n->Interface, "usb");
  EXPECT_STREQ(n->VendorName, "Norvex");
  EXPECT_STREQ(n->SerialNumber, "A1");
  EXPECT_EQ(+n->VID, 0x3A5Cu);
  EXPECT_EQ(+n->PID, 0x2ECDu);
  EXPECT_EQ(+n->Address, nullptr);
  n = n->pNext;
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->DeviceName, "virtual:0x3A5C:0x2ECD:B2");
  EXPECT_STREQ(n->Interface, "virtual");
  EXPECT_EQ(+n->pNext, nullptr);
  const size_t held = Records();
  EXPECT_EQ(held, 1u + 1u + 2u * 5u);  // head, node array, five texts per node
  // Each text is a record of its own: freeing one name takes the count from 12 to 11, and the
  // head, the nodes and the other texts stay held.
  QVMemFree(kAPID, list->pNode->DeviceName);
  EXPECT_EQ(Records(), held - 1);
}

TEST_F(DeviceList, NoDeviceGivesAnEmptyHead) {
  Start();
  DEVLIST *list = nullptr;
  // The count starts at 9, so the 0 below shows that the call wrote it. A caller must test pNode
  // before following it, since the head is there even without devices.
  unsigned long count = 9;
  ASSERT_EQ(QVGetDeviceList(kAPID, &list, &count), 0);
  EXPECT_EQ(count, 0u);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(+list->Version, 200);
  EXPECT_EQ(+list->pNode, nullptr);
}

TEST_F(DeviceList, CallerListIsFilledAlsoWithoutStartedDriver) {
  Add("X9");
  char name[256], vendor[64], model[64], serial[128], iface[10];
  DEVNODE nodes[2] = {};
  // The caller supplies the text buffers and links the first node to the second. One device is
  // found, so the call must cut the chain after the first node by setting its pNext to null.
  nodes[0] = {name, vendor, model, serial, iface, 0, 0, nullptr, &nodes[1]};
  DEVLIST head = {0, nodes};
  DEVLIST *list = &head;
  unsigned long count = 0;
  ASSERT_EQ(QVGetDeviceList(kAPID, &list, &count), 0);  // not started: a manager of the call
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(+head.Version, 200);
  EXPECT_STREQ(name, "usb:0x3A5C:0x2ECD:X9");
  EXPECT_EQ(nodes[0].pNext, nullptr);
  DEVLIST *none = nullptr;
  EXPECT_EQ(QVGetDeviceList(kAPID, &none, &count), 0);  // a driver-allocated list needs a start
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(none, nullptr);
}

using OpenClose = DriverTest;

// A null handle pointer and an id that matches no device are both refused before the device is
// touched. The start itself sends no command either, so the list is still empty at the end.
TEST_F(OpenClose, NullHandlePointerTouchesNothing) {
  FakeScanner &s = Add();
  Start();
  EXPECT_EQ(QVInitializeDevice(kAPID, nullptr, nullptr), -VORL_PARAMETER_CHECK_ERROR);
  HDevice h = 0;
  EXPECT_EQ(QVInitializeDevice(kAPID, "usb:0x0000:0x0000", &h), -VORL_NOT_FOUND_SCANNER);
  EXPECT_TRUE(s.commands.empty());
}

TEST_F(OpenClose, BringUpReadsInquiryNvmClockGammaAndImprinter) {
  FakeScanner &s = Add();
  s.inquiry[125] |= 0x04;  // the device keeps a clock
  s.inquiry[120] = 0x10;   // 16-bit gamma
  s.inquiry[99] = 0x01;    // the device processes images
  s.EnableImprinter();
  HDevice h = Open();
  CScannerManagerScannerItem *item = Item(h);
  EXPECT_EQ(s.CountCommands(QV_OP_INQUIRY), 2u);
  ASSERT_EQ(s.SentOf(0xA8).size(), 1u);
  const std::vector<BYTE> clock = s.SentOf(0xA8)[0];
  ASSERT_EQ(clock.size(), 32u);
  EXPECT_EQ(clock[2], 1);
  EXPECT_EQ(clock[3], 32);
  // The clock record stores its month in bytes 6 and 7, high byte first.
  EXPECT_LE((clock[6] << 8) | clock[7], 11);  // month 0-11
  EXPECT_EQ(item->pScanner->GetNVMVersion(), 2);
  EXPECT_TRUE(item->blHWImageProcess);
  EXPECT_EQ(+item->wGammaHeadSize, 2048);
  // The default table holds the low byte of each index. The step of 511 makes the samples differ:
  // index 511 gives 0xFF and index 1022 gives 0xFE.
  for (size_t i = 0; i < 4096; i += 511) EXPECT_EQ(item->pGammaTable[i], BYTE(i));
  ASSERT_NE(item->pImprinter, nullptr);
  EXPECT_TRUE(item->pImprinter->IsFound());
  EXPECT_EQ(s.CountCommands(QV_OP_READ, 513), 1u);
}

TEST_F(OpenClose, SecondOpenSendsTheResetInsteadOfABringUp) {
  FakeScanner &s = Add();
  HDevice h = Open();
  EXPECT_EQ(QVTerminateDevice(kAPID, &h), 0);
  // The logs are cleared after the close, so the counts below belong to the second open alone.
  s.commands.clear();
  s.sent.clear();
  HDevice again = 0;
  ASSERT_EQ(QVInitializeDevice(kAPID, nullptr, &again), 0);
  EXPECT_EQ(again, h);
  const auto resets = s.SentOf(255);
  ASSERT_EQ(resets.size(), 1u);
  // Byte 3 is the record's length of 12 and byte 4 is the reset level, here 0.
  EXPECT_EQ(resets[0], std::vector<BYTE>({0, 0, 1, 12, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s.CountCommands(QV_OP_INQUIRY), 2u);  // level 0 brings the device up again first
}

TEST_F(OpenClose, FailedBringUpIsReportedAndKeepsTheHandle) {
  FakeScanner &s = Add();
  s.inquiry[2] = 3;  // an inquiry version the model does not take
  Start();
  HDevice h = 0;
  EXPECT_NE(QVInitializeDevice(kAPID, nullptr, &h), 0);
  // The handle is stored although the open failed, so the caller can retry with it. The item stays
  // uninitialized, so the next open runs the bring-up again and gets as far as the NVM read.
  EXPECT_EQ(h, 1u);
  EXPECT_FALSE(Item(h)->blDeviceInitialized);
  s.inquiry[2] = 2;
  s.failType[105] = 1;  // the NVM read fails with the device's condition
  s.sense[7] = 0x44;
  s.sense[8] = 0x03;
  EXPECT_EQ(QVInitializeDevice(kAPID, nullptr, &h), -VORL_WRITE_NVM_ERROR);
}

// The sense bytes 7 and 8 decide the code when no job runs. With a job running the call answers
// busy at once and sends nothing, so that a status query cannot disturb the scan.
TEST_F(OpenClose, DeviceStatusMapsSenseAndSparesARunningJob) {
  FakeScanner &s = Add();
  HDevice h = Open();
  EXPECT_EQ(QVDeviceStatus(kAPID, &h), 0);
  s.sense[7] = 0x80;
  s.sense[8] = 0x03;
  EXPECT_EQ(QVDeviceStatus(kAPID, &h), -VORL_NO_PAPER_IN_ADF);
  Item(h)->blJobRunning = 1;
  const size_t before = s.commands.size();
  EXPECT_EQ(QVDeviceStatus(kAPID, &h), -VORL_SCANNER_BUSY);
  EXPECT_EQ(s.commands.size(), before);
  // The flag was set by hand, so no job end will clear it.
  Item(h)->blJobRunning = 0;
}

}  // namespace
