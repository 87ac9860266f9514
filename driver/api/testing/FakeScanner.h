// A scanner model for the driver's unit tests, behind the in-memory transport:
// it answers inquiry, reads by data type (NVM, imprinter, device records) and
// sense requests, keeps what is sent to it and stores NVM writes. Tests hand
// scanners to the device manager through a transport table of their own.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "device/CScannerManager.h"
#include "api/QvDriverApi.h"
#include "transport/testing/MemoryTransport.h"

namespace qvtest {

struct Sent {
  WORD type;
  std::vector<BYTE> data;
};

class FakeScanner {
public:
  static constexpr WORD kVendorText = 200, kModelText = 240, kFirmwareText = 280;

  std::string serial;
  WORD vid = QV_USB_VENDOR_ID, pid = QV_USB_PRODUCT_ID;
  DWORD linkType = QV_LINK_USB;
  std::vector<BYTE> inquiry = std::vector<BYTE>(1157, 0);
  std::vector<BYTE> nvm;  // the record as the device holds it (big-endian)
  bool nvmReadOnly = false;
  std::map<WORD, std::vector<BYTE>> records;  // replies to reads by data type
  std::map<WORD, int> failType;              // data type -> commands to fail with a check condition
  std::map<BYTE, int> failOpcode;            // operation code -> commands to fail with a check condition
  std::vector<BYTE> sense = std::vector<BYTE>(44, 0);
  bool gone = false;  // every exchange fails
  std::vector<Sent> sent;
  std::vector<Block> commands;
  MemoryTransport *transport = nullptr;  // the one the manager owns, while it lives

  explicit FakeScanner(std::string serialNumber = "SN0001", int nvmVersion = 2)
      : serial(std::move(serialNumber)) {
    inquiry[2] = 2;
    inquiry[3] = BYTE(1157 >> 8);
    inquiry[4] = BYTE(1157 & 0xFF);
    SetWord(8, kVendorText);
    SetWord(10, kModelText);
    SetWord(12, kFirmwareText);
    SetText(kVendorText, "Norvex");
    SetText(kModelText, "QZ58");
    SetText(kFirmwareText, "1.07");
    SetWord(16, 300);
    SetWord(58, 600);
    inquiry[89] = 0x1E;  // tag write, whole write, tag read, whole read
    SetNvmVersion(nvmVersion);
    sense[4] = 0x70;
  }

  void SetWord(size_t at, WORD v) {
    inquiry[at] = BYTE(v >> 8);
    inquiry[at + 1] = BYTE(v);
  }
  void SetText(size_t at, const char *text) { memcpy(&inquiry[at], text, strlen(text) + 1); }

  void SetNvmVersion(int version) {
    const size_t size = version == 1 ? 132 : 262;
    nvm.assign(size, 0);
    nvm[2] = BYTE(version);
    if (version == 1) {
      nvm[3] = BYTE(size);
    } else {
      nvm[3] = BYTE(size >> 8);
      nvm[4] = BYTE(size);
    }
  }
  // Big-endian numbers of the stored record.
  void PutNvm16(size_t at, WORD v) {
    nvm[at] = BYTE(v >> 8);
    nvm[at + 1] = BYTE(v);
  }
  void PutNvm32(size_t at, DWORD v) {
    PutNvm16(at, WORD(v >> 16));
    PutNvm16(at + 2, WORD(v));
  }
  WORD Nvm16(size_t at) const { return WORD((nvm[at] << 8) | nvm[at + 1]); }

  void EnableImprinter(WORD nvmPayload = 200) {
    inquiry[97] |= 0x04;
    std::vector<BYTE> inq(71, 0);
    inq[7] = 0x03;  // present, head ready
    for (int i = 14; i < 34; ++i) inq[size_t(i)] = BYTE(i);
    records[512] = inq;
    std::vector<BYTE> info(71, 0);
    for (int i = 0; i < 5; ++i) info[size_t(3 + 4 * i) + 3] = BYTE(0x10 + i);
    info[23] = BYTE(nvmPayload >> 8);
    info[24] = BYTE(nvmPayload);
    records[513] = info;
    records[523] = std::vector<BYTE>(size_t(nvmPayload) + 7, 0x55);
  }

  QvDrvDeviceInformation Record() const {
    QvDrvDeviceInformation r;
    memset(&r, 0, sizeof(r));
    r.LinkType = linkType;
    r.Block.Usb.wVID = vid;
    r.Block.Usb.wPID = pid;
    snprintf(r.szVendorName, sizeof(r.szVendorName), "Norvex");
    snprintf(r.szModelName, sizeof(r.szModelName), "QZ58");
    snprintf(r.szSerialNumber, sizeof(r.szSerialNumber), "%s", serial.c_str());
    return r;
  }

  // Sends of one data type, in order.
  std::vector<std::vector<BYTE>> SentOf(WORD type) const {
    std::vector<std::vector<BYTE>> out;
    for (const Sent &s : sent)
      if (s.type == type) out.push_back(s.data);
    return out;
  }
  size_t CountCommands(BYTE opcode, int type = -1) const {
    size_t n = 0;
    for (const Block &b : commands)
      if (b[0] == opcode && (type < 0 || ((b[3] << 8) | b[4]) == type)) ++n;
    return n;
  }

  Reply Answer(const Block &b) {
    commands.push_back(b);
    Reply r;
    r.statusId = WORD((b[1] << 8) | b[2]);
    if (gone) {
      r.failCommand = true;
      return r;
    }
    const WORD type = WORD((b[3] << 8) | b[4]);
    switch (b[0]) {
    case QV_OP_INQUIRY: {
      const DWORD length = DWORD((b[9] << 8) | b[10]);
      r.data.assign(inquiry.begin(), inquiry.begin() + std::min<size_t>(length, inquiry.size()));
      r.data.resize(length, 0);
      break;
    }
    case QV_OP_REQUEST_SENSE:
      r.data = sense;
      break;
    case QV_OP_READ: {
      const DWORD size = DWORD((b[7] << 24) | (b[8] << 16) | (b[9] << 8) | b[10]);
      std::vector<BYTE> source = type == 105 ? nvm : records.count(type) ? records[type] : std::vector<BYTE>();
      source.resize(size, 0);
      if (size >= 2 && type != 0 && type != 154 && type != 155) {
        source[0] = b[1];
        source[1] = b[2];
      }
      r.data = source;
      break;
    }
    default:
      break;
    }
    auto f = failType.find(type);
    if (f != failType.end() && f->second > 0 && (b[0] == QV_OP_READ || b[0] == QV_OP_SEND)) {
      --f->second;
      r.status = 2;  // check condition; the sense data decides
    }
    auto o = failOpcode.find(b[0]);
    if (o != failOpcode.end() && o->second > 0) {
      --o->second;
      r.status = 2;
    }
    return r;
  }

  void Receive(const Block &b, const std::vector<BYTE> &data) {
    const WORD type = WORD((b[3] << 8) | b[4]);
    if (b[0] != QV_OP_SEND) return;
    sent.push_back({type, data});
    if (type == 133 && !nvmReadOnly) {
      if (nvm[2] == 1 && data.size() == 134)
        std::copy(data.begin() + 6, data.end(), nvm.begin() + 4);
      else if (nvm[2] == 2 && data.size() == 263)
        std::copy(data.begin() + 7, data.end(), nvm.begin() + 5);
    }
  }

  // A transport for this scanner; the manager owns it.
  IoObject *NewTransport(const QvDrvDeviceInformation *record, WORD ctrlId) {
    auto *t = new MemoryTransport(ctrlId);
    t->device = [this](const Block &b) { return Answer(b); };
    t->received = [this](const Block &b, const std::vector<BYTE> &d) { Receive(b, d); };
    t->InitializeDevice(record);
    transport = t;
    return t;
  }
};

// The scanners the test transport table lists, in order.
inline std::vector<FakeScanner *> &FakeScanners() {
  static std::vector<FakeScanner *> list;
  return list;
}

inline void EnumerateFakes(QvDrvDeviceInformation **list, unsigned long *count, IoDeviceFilter) {
  auto &fakes = FakeScanners();
  *count = fakes.size();
  *list = fakes.empty() ? nullptr : new QvDrvDeviceInformation[fakes.size()];
  for (size_t i = 0; i < fakes.size(); ++i) (*list)[i] = fakes[i]->Record();
}

inline IoObject *CreateFake(const QvDrvDeviceInformation *record, WORD ctrlId) {
  for (FakeScanner *f : FakeScanners())
    if (f->serial == record->szSerialNumber) return f->NewTransport(record, ctrlId);
  return nullptr;
}

inline const IoObjectEntry *FakeTransportTable() {
  static const IoObjectEntry table[] = {{EnumerateFakes, CreateFake, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
  return table;
}

}  // namespace qvtest
