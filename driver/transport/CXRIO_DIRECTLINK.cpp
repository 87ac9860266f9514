/*
 * Finds a scanner behind a network endpoint and carries its commands and data over a direct link.
 * GetDeviceList connects, reads the USB descriptors for the endpoint addresses and fills a record;
 * InitializeDevice opens the device from that record. While HoldDiscoveredLinks is on, the
 * listing's open link waits in a mutex-guarded slot, and InitializeDevice takes it over if the
 * record matches, which saves a second connect. After that CarrierSend and CarrierReceive pass
 * transfers to the client, and a new command may reopen a dropped link.
 */
#include "transport/CXRIO_DIRECTLINK.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/QvDbg.h"
#include "base/QvStatus.h"
#include "transport/XrlDeviceFile.h"

namespace {

constexpr int kReceiveTimeoutSeconds = 3;
constexpr WORD kDeviceDescriptorLength = 18;
constexpr WORD kConfigHeadLength = 9;
constexpr BYTE kInterfaceLength = 9;
constexpr BYTE kEndpointLength = 7;
constexpr DWORD kButtonBlockSize = 20;

// The link a held listing left open, with the record it was checked for. One
// slot for the process: refreshes on two threads at once at worst connect again.
struct DiscoveredLink {
  std::mutex mtx;                                 // guards the slot
  bool holding = false;                           // a listing holds links now
  std::unique_ptr<CXRClient_DIRECTLINK> client;   // the open link; null: none
  QvDrvDeviceInformation record{};                // the record it was checked for
};

DiscoveredLink &Discovered() {
  static DiscoveredLink link;
  return link;
}

// The last listing's failure (ListingFailure).
std::atomic<long> gListingFailure{0};

// The held link, taken out of the slot (null when there is none).
std::unique_ptr<CXRClient_DIRECTLINK> TakeDiscovered() {
  // Only the move happens under the lock. The caller owns the link afterwards and closes it
  // without holding the mutex.
  DiscoveredLink &d = Discovered();
  std::lock_guard<std::mutex> lock(d.mtx);
  return std::move(d.client);
}

// Both records name the same endpoint, device and pipes.
bool SameLink(const QvDrvDeviceInformation &a, const QvDrvDeviceInformation &b) {
  // The text fields are compared over their full size, so bytes behind a terminator count as well.
  // Any difference just means that the link is not taken over.
  return memcmp(a.szLinkAddress, b.szLinkAddress, sizeof(a.szLinkAddress)) == 0 && a.wLinkPort == b.wLinkPort &&
         a.Block.Usb.wVID == b.Block.Usb.wVID && a.Block.Usb.wPID == b.Block.Usb.wPID &&
         memcmp(a.szSerialNumber, b.szSerialNumber, sizeof(a.szSerialNumber)) == 0 &&
         a.byBulkInEndpoint == b.byBulkInEndpoint && a.byBulkOutEndpoint == b.byBulkOutEndpoint &&
         a.byInterruptInEndpoint == b.byInterruptInEndpoint && a.dwMaxTransferSize == b.dwMaxTransferSize;
}

}  // namespace

void CXRIO_DIRECTLINK::HoldDiscoveredLinks(bool hold) {
  std::unique_ptr<CXRClient_DIRECTLINK> left;
  {
    DiscoveredLink &d = Discovered();
    std::lock_guard<std::mutex> lock(d.mtx);
    d.holding = hold;
    // Moved out under the lock and disconnected after it, so other threads do not wait on the
    // mutex while a socket closes. Turning the hold on leaves a link already in the slot alone.
    if (!hold) left = std::move(d.client);
  }
  if (left) left->Disconnect();
}

CXRIO_DIRECTLINK::~CXRIO_DIRECTLINK() { CXRIO_DIRECTLINK::TerminateDevice(); }

IoObject *CXRIO_DIRECTLINK::Create(const QvDrvDeviceInformation *info, WORD ctrlId) {
  CXRIO_DIRECTLINK *io = new (std::nothrow) CXRIO_DIRECTLINK(ctrlId);
  if (io && !io->InitializeDevice(info)) {
    delete io;
    io = nullptr;
  }
  return io;
}

// Reports the pipes of the first interface that is not a printer, and 0 for each pipe not found.
// It expects the endpoint descriptors directly behind their interface descriptor.
void CXRIO_DIRECTLINK::ParseConfiguration(const BYTE *c, DWORD length, BYTE numInterfaces,
                                          BYTE *bulkIn, BYTE *bulkOut, BYTE *interruptIn) {
  *bulkIn = *bulkOut = *interruptIn = 0;
  DWORD off = kConfigHeadLength;
  for (int i = 0; i < numInterfaces; ++i) {
    if (off + kInterfaceLength > length) return;
    const BYTE endpoints = c[off + 4];
    const BYTE cls = c[off + 5];
    if (cls == kUsbPrinterClass) {
      // Steps over the interface and its endpoints: a printer interface at offset 9 with two
      // endpoints puts the next one at 9 + 9 + 14 = 32.
      off += kInterfaceLength + DWORD(kEndpointLength) * endpoints;
      continue;
    }
    for (DWORD e = 0; e < endpoints; ++e) {
      const DWORD p = off + kInterfaceLength + e * kEndpointLength;
      if (p + kEndpointLength > length) break;  // only what the configuration holds
      const BYTE address = c[p + 2], attributes = c[p + 3];
      // The low two attribute bits give the type, 2 for bulk and 3 for interrupt. Bit 7 of the
      // address marks the IN direction and the low four bits are the number: bulk 0x81 sets bulkIn
      // to 1, bulk 0x02 sets bulkOut to 2. If a kind occurs twice, the later one wins.
      if ((attributes & 3) == 2) {
        if (address & 0x80) *bulkIn = address & 0x0F; else *bulkOut = address & 0x0F;
      } else if ((attributes & 3) == 3 && (address & 0x80)) {
        *interruptIn = address & 0x0F;
      }
    }
    // Later interfaces are not looked at, even if this one had no usable endpoints.
    return;
  }
}

// Fills the record only after the connect and all descriptor reads have succeeded. On success the
// link is either parked in the slot or closed; on failure gListingFailure holds the reason.
bool CXRIO_DIRECTLINK::DiscoverDevice(const XrlDeviceEntry &e, QvDrvDeviceInformation *record) {
  // An endpoint serves one link at a time: an earlier listing's link goes first.
  if (std::unique_ptr<CXRClient_DIRECTLINK> earlier = TakeDiscovered()) earlier->Disconnect();
  std::unique_ptr<CXRClient_DIRECTLINK> owned(new (std::nothrow) CXRClient_DIRECTLINK());
  if (!owned) return false;
  CXRClient_DIRECTLINK &client = *owned;
  if (!client.Connect(e.szIpAddr, e.wPort, e.wVID, e.wPID, e.szSerialNo, kReceiveTimeoutSeconds)) {
    gListingFailure = client.GetConnectFailure();
    return false;
  }
  bool ok = false;
  BYTE in = 0, out = 0, interrupt = 0;
  // Runs once; a break from any step leads to the shared failure handling below.
  do {
    BYTE device[kDeviceDescriptorLength];
    // The contents are not used, but the device has to deliver its descriptor for the listing to
    // go on.
    if (!client.ReadDescriptor(1, device, sizeof(device))) break;
    BYTE head[kConfigHeadLength];
    if (!client.ReadDescriptor(2, head, sizeof(head))) break;
    // The total length is stored low byte first: 0x27, 0x00 means 39 bytes. It is needed because
    // ReadDescriptor fails unless exactly the requested length arrives, so the head is read first
    // and then the whole configuration.
    const WORD total = WORD(head[2] | head[3] << 8);
    const BYTE interfaces = head[4];
    // The lower bound guarantees the head that the parser skips, the upper one limits what a
    // device can make the driver allocate.
    if (total < kConfigHeadLength || total > kMaxConfigurationLength) {
      DbgPrintf(1, " configuration length %d refused", int(total));
      break;
    }
    std::vector<BYTE> config(total);
    if (!client.ReadDescriptor(2, config.data(), total)) break;
    ParseConfiguration(config.data(), total, interfaces, &in, &out, &interrupt);
    ok = true;
  } while (false);
  if (!ok) {
    gListingFailure = -VORL_SCANNER_CONNECT_FAILED;  // the link broke off
    client.Disconnect();
    return false;
  }

  FillXrlDeviceRecord(e, record);
  record->byBulkInEndpoint = in;
  record->byBulkOutEndpoint = out;
  record->byInterruptInEndpoint = interrupt;
  // This becomes the client's transfer limit when the device is opened, so longer bulk reads are
  // split into pieces of this size.
  record->dwMaxTransferSize = e.lDeviceType == 1 ? 65536 : 131072;
  {
    DiscoveredLink &d = Discovered();
    std::lock_guard<std::mutex> lock(d.mtx);
    // The slot is tested again because another thread's listing may have filled it since it was
    // emptied above. In that case this link stays in owned and is closed below.
    if (d.holding && !d.client) {
      d.client = std::move(owned);
      // Copied once the endpoints and the transfer size are set, since SameLink compares them too.
      d.record = *record;
    }
  }
  if (owned) owned->Disconnect();
  DbgPrintf(1, " device info endpoint address bulk in = %d", in);
  DbgPrintf(1, " device info endpoint address bulk out = %d", out);
  DbgPrintf(1, " device info endpoint address interrupt in = %d", interrupt);
  DbgPrintf(1, " device info bulk max transfer size = %d", int(record->dwMaxTransferSize));
  return true;
}

void CXRIO_DIRECTLINK::GetDeviceList(QvDrvDeviceInformation **list, unsigned long *count, IoDeviceFilter) {
  *list = nullptr;
  *count = 0;
  // Reset first, so an absent device file gives an empty list without a failure code.
  gListingFailure = 0;
  XrlDeviceEntry entry;
  if (!ReadXrlDeviceFile(&entry)) return;
  QvDrvDeviceInformation *record = new (std::nothrow) QvDrvDeviceInformation[1];
  if (!record) return;
  if (!DiscoverDevice(entry, record)) {
    delete[] record;
    return;
  }
  *list = record;
  *count = 1;
}

long CXRIO_DIRECTLINK::ListingFailure() { return gListingFailure.load(); }

// Connects pClient, which must not be null, to the device saved in Opened. Used for the first open
// and again after a dropped link.
bool CXRIO_DIRECTLINK::Reconnect() {
  const QvDrvDeviceInformation *info = &Opened;
  // One byte longer than the record's fields, so the text is terminated even when a field is
  // filled to its end.
  char address[sizeof(info->szLinkAddress) + 1] = {};
  char serial[sizeof(info->szSerialNumber) + 1] = {};
  memcpy(address, info->szLinkAddress, sizeof(info->szLinkAddress));
  memcpy(serial, info->szSerialNumber, sizeof(info->szSerialNumber));
  if (!pClient->Connect(address, info->wLinkPort, info->Block.Usb.wVID, info->Block.Usb.wPID, serial,
                        kReceiveTimeoutSeconds)) {
    gListingFailure = pClient->GetConnectFailure();  // a create right after the listing
    return false;
  }
  TakeLinkSettings();
  return true;
}

// Needed for a link taken over from the listing as well: discovery reads only from endpoint 0 and
// never gives its client pipes, a limit or a cancel flag.
void CXRIO_DIRECTLINK::TakeLinkSettings() {
  pClient->SetEndpointAddress(Opened.byBulkInEndpoint, Opened.byBulkOutEndpoint, Opened.byInterruptInEndpoint);
  pClient->SetTransferLimit(Opened.dwMaxTransferSize);
  pClient->SetCancelFlag(IoCancelFlag());
}

bool CXRIO_DIRECTLINK::InitializeDevice(const QvDrvDeviceInformation *info) {
  DbgPrintf(1, "=>CXRIO_DIRECTLINK::InitializeDevice");
  bool ret = false;
  // The old link is closed with Disconnect before its client is destroyed, so that its close is
  // noted and a new connect to the same endpoint keeps the pause.
  if (pClient) pClient->Disconnect();
  blConnected = false;
  pClient.reset();
  if (info) {
    DiscoveredLink &d = Discovered();
    std::lock_guard<std::mutex> lock(d.mtx);
    // A link that has dropped since the listing, or belongs to another record, is not used; a
    // fresh client then connects instead.
    if (d.client && d.client->IsConnected() && SameLink(d.record, *info)) pClient = std::move(d.client);
  }
  const bool takenOver = pClient != nullptr;
  if (!pClient) pClient.reset(new (std::nothrow) CXRClient_DIRECTLINK());
  if (pClient && info) {
    // Has to come first, because both TakeLinkSettings and Reconnect read from Opened.
    Opened = *info;
    if (takenOver) {
      DbgPrintf(1, " link of the device list taken over");
      TakeLinkSettings();
    }
    if (takenOver || Reconnect()) {
      // Set before the base class runs, since the carrier methods refuse to work while it is
      // false.
      blConnected = true;
      ret = IoObject::InitializeDevice(info);
    }
  }
  if (!ret) {
    pClient.reset();
    SetLastStatus(-VORL_SYSTEM_ERROR);
  }
  DbgPrintf(1, "<=CXRIO_DIRECTLINK::InitializeDevice");
  return ret;
}

bool CXRIO_DIRECTLINK::TerminateDevice() {
  DbgPrintf(1, "=>CXRIO_DIRECTLINK::TerminateDevice");
  if (pClient) pClient->Disconnect();  // also notes a link that dropped earlier
  blConnected = false;
  DbgPrintf(1, "<=CXRIO_DIRECTLINK::TerminateDevice");
  return IoObject::TerminateDevice();
}

// blConnected says that the device was opened and stays true when a transfer drops the socket; the
// client's IsConnected tells whether the link is really there. Only the command phase reconnects.
// A data phase belongs to a command sent on the lost link, so it fails in Io instead.
bool CXRIO_DIRECTLINK::CarrierSend(IoPhase phase, const BYTE *data, DWORD length) {
  if (!blConnected || !pClient) {
    DbgPrintf(1, "Not connected.");
    return false;
  }
  // A transfer broken by a cancel dropped the connection: a new command
  // starts on a new one.
  if (phase == IoPhase::Command && !pClient->IsConnected() && !IoCancelRequested()) {
    DbgPrintf(1, "CXRIO_DIRECTLINK: connect again");
    if (!Reconnect()) return false;
  }
  // The client sends from the buffer; it never writes into it.
  BYTE *buffer = const_cast<BYTE *>(data);
  return pClient->Io(phase == IoPhase::Command ? XRIO_COMMAND : XRIO_BULK_OUT, buffer, length);
}

bool CXRIO_DIRECTLINK::CarrierReceive(IoPhase, BYTE *data, DWORD length) {
  if (!blConnected || !pClient) {
    DbgPrintf(1, "Not connected.");
    return false;
  }
  // A dropped link is not reopened here, as the data being waited for was lost with it; Io returns
  // false.
  return pClient->Io(XRIO_BULK_IN, data, length);
}

bool CXRIO_DIRECTLINK::GetButtonStatus(BYTE *report) {
  DbgPrintf(1, "=>CXRIO_DIRECTLINK::GetButtonStatus");
  BYTE block[kButtonBlockSize] = {};
  // Read as a bulk transfer, because the client makes no interrupt transfers. In the 20-byte block
  // the report occupies bytes 4 to 10.
  bool ok = blConnected && pClient && pClient->Io(XRIO_BULK_IN, block, sizeof(block));
  // The report is 7 bytes (press state, five buttons, function number).
  if (report) memcpy(report, ok ? block + 4 : block, 7);
  if (!ok) SetLastStatus(-VORL_SYSTEM_ERROR);
  DbgPrintf(1, "<=CXRIO_DIRECTLINK::GetButtonStatus");
  return ok;
}
