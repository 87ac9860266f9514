// A scan-link endpoint that says arbitrary things: the client's greeting check
// and its reply framing (header, announced length, sequence number) must stay
// within their buffers and never wait for bytes the peer will not send.
//
// Input: one byte n, n greeting bytes, one byte choosing the bulk transfer
// limit, one the bulk read's length, then the peer's replies to the
// discovery's descriptor reads, a command, a bulk read and a bulk write.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/CXRClient_DIRECTLINK.h"
#include "transport/CXRIO_DIRECTLINK.h"

namespace {

constexpr WORD kVendor = 0x3A5C, kProduct = 0x2ECD;
constexpr char kSerial[] = "DOUBLE0001";
constexpr DWORD kDeviceDescriptorLength = 18, kConfigHeadLength = 9;
constexpr DWORD kCommandLength = 12, kBulkOutLength = 8;
// Replies beyond this are cut: they must fit the socket buffer unread.
constexpr size_t kMaxReplyBytes = 64 * 1024;

struct Cursor {
  const uint8_t *p, *end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  size_t Left() const { return size_t(end - p); }
};

void WriteAll(int fd, const uint8_t *data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return;  // the buffer is full: the rest is never sent
    data += n;
    size -= size_t(n);
  }
}

// What discovery does on a fresh link, then one of each transfer.
void Converse(CXRClient_DIRECTLINK &client, DWORD bulkInLength) {
  BYTE device[kDeviceDescriptorLength];
  if (client.ReadDescriptor(1, device, sizeof(device))) {
    BYTE head[kConfigHeadLength];
    if (client.ReadDescriptor(2, head, sizeof(head))) {
      const WORD total = WORD(head[2] | head[3] << 8);
      if (total >= kConfigHeadLength && total <= CXRIO_DIRECTLINK::kMaxConfigurationLength) {
        std::vector<BYTE> config(total);
        BYTE in = 0, out = 0, interrupt = 0;
        if (client.ReadDescriptor(2, config.data(), total))
          CXRIO_DIRECTLINK::ParseConfiguration(config.data(), total, head[4], &in, &out, &interrupt);
        client.SetEndpointAddress(in, out, interrupt);
      }
    }
  }
  BYTE command[kCommandLength] = {0x12};
  client.Io(XRIO_COMMAND, command, sizeof(command));
  std::vector<BYTE> bulk(bulkInLength);  // exactly: an overrun shows
  client.Io(XRIO_BULK_IN, bulk.data(), bulkInLength);
  BYTE out[kBulkOutLength] = {};
  client.Io(XRIO_BULK_OUT, out, sizeof(out));
  client.Io(XRIO_INTERRUPT_IN, out, sizeof(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Cursor c{data, data + size};
  size_t greetingLength = c.Byte();
  if (greetingLength > c.Left()) greetingLength = c.Left();
  const uint8_t *greeting = c.p;
  c.p += greetingLength;
  const DWORD limit = DWORD(c.Byte()) * 16;
  const DWORD bulkInLength = DWORD(c.Byte()) * 4;

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const int peer = pair[1];
  fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  // The greeting arrives alone; without one the peer has hung up.
  if (greetingLength) WriteAll(peer, greeting, greetingLength);
  else shutdown(peer, SHUT_WR);

  {
    CXRClient_DIRECTLINK client;
    client.SetTransferLimit(limit);
    if (client.AttachForTest(pair[0], kVendor, kProduct, kSerial)) {
      WriteAll(peer, c.p, c.Left() < kMaxReplyBytes ? c.Left() : kMaxReplyBytes);
      shutdown(peer, SHUT_WR);
      Converse(client, bulkInLength);
      if (client.IsConnected() && client.GetConnectStatus() != CXRClient_DIRECTLINK::CONNECT_OK) abort();
    } else if (client.IsConnected()) {
      abort();  // a refused greeting keeps no link
    }
  }
  close(peer);
  return 0;
}
