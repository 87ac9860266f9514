// A device that answers with arbitrary bytes: the transport object must stay
// within its buffers and report page ends no larger than the block asked for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transport/IoObject.h"

namespace {

class FuzzTransport : public IoObject {
public:
  FuzzTransport(const uint8_t *data, size_t size) : IoObject(0x0102), p(data), end(data + size) {}
  bool GetButtonStatus(BYTE *) override { return true; }

protected:
  bool CarrierSend(IoPhase, const BYTE *, DWORD) override { return p < end; }
  bool CarrierReceive(IoPhase phase, BYTE *d, DWORD n) override {
    if (phase == IoPhase::Status) {
      // One input byte: the status value, and whether the control id is right.
      if (p >= end) return false;
      BYTE b = *p++;
      WORD id = 0;
      GetCtrlID(&id);
      d[0] = BYTE(id >> 8);
      d[1] = BYTE(id ^ (b & 0x80));
      d[2] = BYTE(b & 0x03);
      return true;
    }
    if (size_t(end - p) < n) return false;
    memcpy(d, p, n);
    p += n;
    return true;
  }

private:
  const uint8_t *p, *end;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzTransport t(data, size);
  std::vector<BYTE> inquiry(1157);
  BYTE table[7];
  t.Inquiry(inquiry.data(), DWORD(inquiry.size()), table, sizeof(table));
  std::vector<BYTE> window(64, 0);
  t.SetWindow(window.data(), DWORD(window.size()));
  for (int i = 0; i < 4; ++i) {
    const DWORD kBlock = 64;
    std::vector<BYTE> front(kBlock), rear(kBlock);
    DWORD out = 0;
    t.ReadImage(nullptr, front.data(), (i & 1) ? rear.data() : nullptr, kBlock, 0, &out);
    if (out > kBlock) abort();
  }
  BYTE record[32];
  t.Read(record, sizeof(record), 0x0182);
  t.RequestSense(0);
  return 0;
}
