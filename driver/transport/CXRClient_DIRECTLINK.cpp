/*
 * Runs USB transfers for a scanner over a TCP socket. Connect opens the socket, and CheckGreeting
 * and Settle decide whether the link is kept; only then does Io have a usable connection. Io and
 * ReadDescriptor build a request in host order and hand it to Exchange, which converts it, sends
 * it with SyncWrite and collects the reply with SyncRead. The transfers share the socket, the
 * sequence counter and the cancel flag, and run strictly one after another. A failure that leaves
 * the position in the byte stream unknown closes the socket through Drop, and Disconnect or the
 * next Connect then passes the time of that close to the settle bookkeeping.
 */
#include "transport/CXRClient_DIRECTLINK.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/QvDbg.h"
#include "base/QvIoSettings.h"
#include "base/QvStatus.h"
#include "transport/LinkSettle.h"
#include "transport/XrlDeviceFile.h"

namespace {

constexpr int kConnectWaitMs = 3000;

void Swap32(DWORD *v, bool toNetwork) { *v = toNetwork ? htonl(*v) : ntohl(*v); }

}  // namespace

// The command has to be judged in host order, so its value is saved before the swap when sending
// and after it when receiving. On a little-endian host an outgoing 1 is stored as 0x01000000, yet
// the check still sees 1. The reserved and setup bytes are left untouched in both directions.
int usbip_header_correct_endian(usbip_header *h, bool toNetwork) {
  DWORD command = h->command;
  Swap32(&h->command, toNetwork);
  if (!toNetwork) command = h->command;
  Swap32(&h->seqnum, toNetwork);
  Swap32(&h->devid, toNetwork);
  Swap32(&h->direction, toNetwork);
  Swap32(&h->ep, toNetwork);
  h->transferCode = toNetwork ? htons(h->transferCode) : ntohs(h->transferCode);
  if (command != USBIP_CMD_SUBMIT && command != USBIP_RET_SUBMIT) {
    DbgPrintf(1, "unknown command in pdu header: %d", int(command));
    return -1;
  }
  Swap32(&h->flagsOrStatus, toNetwork);
  Swap32(&h->length, toNetwork);
  Swap32(&h->startFrame, toNetwork);
  Swap32(&h->numberOfPackets, toNetwork);
  Swap32(&h->intervalOrErrors, toNetwork);
  return 0;
}

CXRClient_DIRECTLINK::~CXRClient_DIRECTLINK() { Drop(); }

// Reading SO_ERROR also clears the socket's pending error. errno changes only when an error was
// pending, so an earlier value survives otherwise.
void CXRClient_DIRECTLINK::getSO_ERROR(int socket) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) errno = err;
}

void CXRClient_DIRECTLINK::closeSocket(int socket) {
  if (socket < 0) return;
  getSO_ERROR(socket);
  // A socket that never got connected, or whose peer has already gone, gives ENOTCONN or EINVAL
  // here. That is normal during cleanup and is not logged.
  if (shutdown(socket, SHUT_RDWR) != 0 && errno != ENOTCONN && errno != EINVAL)
    DbgPrintf(1, "shutdown: %s", strerror(errno));
  if (close(socket) != 0) DbgPrintf(1, "close: %s", strerror(errno));
}

// Records the closing time only for a greeted link, because a socket that failed its greeting owes
// the endpoint no pause. A repeated call finds nSocket at -1 and leaves the first time standing.
// Nothing is reported to the settle bookkeeping here; blCloseToNote keeps that open for Disconnect
// or Connect.
void CXRClient_DIRECTLINK::Drop() {
  if (nSocket >= 0 && blGreeted) {
    qwClosedMs = LinkSettleNowMs();
    blCloseToNote = true;
  }
  closeSocket(nSocket);
  nSocket = -1;
  blGreeted = false;
}

void CXRClient_DIRECTLINK::SetEndpointAddress(BYTE bulkIn, BYTE bulkOut, BYTE interruptIn) {
  byBulkIn = bulkIn;
  byBulkOut = bulkOut;
  byInterruptIn = interruptIn;
}

// Waits in short slices so that the cancel flag is looked at between polls. The first pass skips
// the flag, so data that is already there is still accepted after a cancel. A timeout of 0 returns
// false without polling.
bool CXRClient_DIRECTLINK::WaitReady(short events, DWORD timeoutMs, bool logTimeout) {
  const uint64_t start = QvMonotonicMs();
  for (bool first = true;; first = false) {
    // A cancel breaks a wait in which the peer stayed silent for a slice.
    if (!first && pCancel && pCancel->load(std::memory_order_relaxed)) {
      DbgPrintf(1, " transfer cancelled");
      return false;
    }
    const uint64_t waited = QvMonotonicMs() - start;
    // Time is measured from the start of the call, so interrupted polls and finished slices do not
    // lengthen the limit.
    if (waited >= timeoutMs) {
      if (logTimeout) DbgPrintf(1, " select timeout");
      return false;
    }
    DWORD slice = DWORD(timeoutMs - waited);
    if (slice > QV_LINK_WAIT_SLICE_MS) slice = QV_LINK_WAIT_SLICE_MS;
    pollfd p{nSocket, events, 0};
    int r = poll(&p, 1, int(slice));
    if (r > 0) return true;  // errors count as ready: the next call reports them
    // An ended slice (0) and an interrupted poll both go round again; other poll errors end the
    // wait.
    if (r < 0 && errno != EINTR) {
      DbgPrintf(1, " errno = %d", errno);
      return false;
    }
  }
}

bool CXRClient_DIRECTLINK::Connect(const char *ipText, WORD port, WORD vendorId, WORD productId,
                                   const char *serial, int receiveTimeout) {
  Drop();
  // The failure values are set before the first step that can fail, so an early return already
  // reports a failed connect. CheckGreeting replaces them when it learns a more exact reason.
  nConnectStatus = CONNECT_FAIL;
  lConnectFailure = -VORL_SCANNER_CONNECT_FAILED;
  nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (nSocket < 0) {
    DbgPrintf(1, "socket: %s", strerror(errno));
    return false;
  }
  int one = 1;
  if (setsockopt(nSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
    DbgPrintf(1, "setsockopt: SO_REUSEADDR: %s", strerror(errno));
  if (setsockopt(nSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0)
    DbgPrintf(1, "setsockopt: TCP_NODELAY: %s", strerror(errno));
  if (setsockopt(nSocket, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one)) != 0)
    DbgPrintf(1, "setsockopt: SO_KEEPALIVE: %s", strerror(errno));
  if (receiveTimeout > 0) {
    timeval tv{receiveTimeout, 0};
    if (setsockopt(nSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
      DbgPrintf(1, "setsockopt: SO_RCVTIMEO: %s", strerror(errno));
  }
  // Non-blocking for the connection's life: every wait is a bounded poll.
  int flags = fcntl(nSocket, F_GETFL);
  if (flags < 0 || fcntl(nSocket, F_SETFL, flags | O_NONBLOCK) != 0)
    DbgPrintf(1, "fcntl O_NONBLOCK on failed: %s", strerror(errno));

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (!ipText || inet_pton(AF_INET, ipText, &addr.sin_addr) != 1) {
    DbgPrintf(1, "connect error: %s", "not an IPv4 address");
    return Settle(false);
  }
  // A link dropped without a Disconnect (a cancel, a broken transfer) still owes
  // the endpoint its pause: note it before waiting.
  if (blCloseToNote && !sEndpoint.empty()) NoteLinkClosed(sEndpoint, qwClosedMs);
  // Cleared so that one close is not noted twice. The note has to come before sEndpoint is
  // overwritten, since the pause belongs to the endpoint of the old link.
  blCloseToNote = false;
  sEndpoint = LinkEndpointKey(addr.sin_addr.s_addr, port);
  WaitForLinkSettle(sEndpoint);
  // On a non-blocking socket EINPROGRESS is the usual result and not a failure. The end of the
  // connect is not awaited separately: the greeting wait covers it, and a refusal makes the socket
  // ready and shows up as an error of recv.
  if (connect(nSocket, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 && errno != EINPROGRESS) {
    DbgPrintf(1, "connect error: %s", strerror(errno));
    return Settle(false);
  }
  return Settle(CheckGreeting(vendorId, productId, serial));
}

// On failure blGreeted is still false, so Drop closes the socket without recording a pause. On
// success the counter restarts, which gives the first request on each link the number 1.
bool CXRClient_DIRECTLINK::Settle(bool greeted) {
  if (!greeted) {
    DbgPrintf(1, "status = %d", nConnectStatus);
    Drop();
    return false;
  }
  nConnectStatus = CONNECT_OK;
  lConnectFailure = 0;
  dwSeqNum = 0;
  blGreeted = true;
  return true;
}

// Each return false leaves the reason in lConnectFailure and, where the greeting names one, in
// nConnectStatus. Closing the socket is left to Settle.
bool CXRClient_DIRECTLINK::CheckGreeting(WORD vendorId, WORD productId, const char *serial) {
  if (!WaitReady(POLLIN, kConnectWaitMs, false)) {
    DbgPrintf(1, "timeout!!");
    DbgPrintf(1, "connected, no greeting in %d ms: the scanner is busy with another link, or the port is "
                 "not a scan-link port", kConnectWaitMs);
    // Taken but not greeted: the endpoint serves another link first.
    sockaddr_in peer{};
    socklen_t size = sizeof(peer);
    // getpeername succeeds only once the connection is established. That separates an endpoint
    // that accepted and stayed silent, reported as busy, from one that never answered, which keeps
    // the connect failure set earlier.
    if (getpeername(nSocket, reinterpret_cast<sockaddr *>(&peer), &size) == 0) lConnectFailure = -VORL_SCANNER_BUSY;
    return false;
  }
  // Room for one byte more than the longest greeting, plus a terminator. If 126 bytes arrive, the
  // terminator goes to index 125 and cuts the surplus byte.
  char greeting[kGreetingMax + 2] = {};
  ssize_t n;
  do {
    n = recv(nSocket, greeting, kGreetingMax + 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) DbgPrintf(1, "timeout");
    DbgPrintf(1, " errno = %d", errno);
    return false;
  }
  if (n == 0) {
    DbgPrintf(1, " connection closed before the greeting");
    return false;
  }
  greeting[n > kGreetingMax ? kGreetingMax : n] = '\0';
  // The underscore is part of the prefix: "BUSY" and "BUSY_1" count as busy, "BUSYX" does not.
  if (!strcasecmp(greeting, "BUSY") || !strncasecmp(greeting, "BUSY_", 5)) {
    nConnectStatus = CONNECT_BUSY;
    lConnectFailure = -VORL_SCANNER_BUSY;
    return false;
  }
  if (!strcasecmp(greeting, "HAVEREALDEVICEPLUGIN")) {
    nConnectStatus = CONNECT_ATTACHED;
    lConnectFailure = -VORL_SCANNER_BUSY;
    return false;
  }
  // From here on the endpoint has answered and is not busy, so both NODEVICE and a greeting of
  // another device end as scanner not found. For another device nConnectStatus stays at
  // CONNECT_FAIL.
  lConnectFailure = -VORL_NOT_FOUND_SCANNER;
  if (!strcasecmp(greeting, "NODEVICE")) {
    nConnectStatus = CONNECT_NODEVICE;
    return false;
  }
  unsigned vid = 0, pid = 0;
  char peerSerial[kGreetingMax + 1] = {};
  // The greeting is two hexadecimal ids and a serial, joined by '&': "12AB&34CD&X1" gives vid
  // 0x12AB, pid 0x34CD and serial X1. The width 125 leaves room for the terminator in peerSerial.
  // All three must match, the serial without regard to case, and a null serial never matches.
  if (sscanf(greeting, "%x&%x&%125s", &vid, &pid, peerSerial) == 3 && vid == vendorId && pid == productId &&
      serial && !strcasecmp(peerSerial, serial)) {
    DbgPrintf(1, " NetLink check pass!");
    return true;
  }
  DbgPrintf(1, " NetLink check fail!! = %s", greeting);
  return false;
}

// Joins the normal path at the greeting, with no socket options set and no settle wait. sEndpoint
// is not set here, so a client that never ran Connect has no key and Disconnect notes no close for
// it.
bool CXRClient_DIRECTLINK::AttachForTest(int connectedSocket, WORD vendorId, WORD productId, const char *serial) {
  Drop();
  nConnectStatus = CONNECT_FAIL;
  lConnectFailure = -VORL_SCANNER_CONNECT_FAILED;
  nSocket = connectedSocket;
  return Settle(CheckGreeting(vendorId, productId, serial));
}

void CXRClient_DIRECTLINK::SetSettleDelayForTest(unsigned ms) { SetLinkSettleMs(ms); }

// Serves a link that is open now as well as one that Drop closed earlier after a broken transfer.
// The noted time is that of the real close, so time already passed counts towards the pause.
void CXRClient_DIRECTLINK::Disconnect() {
  Drop();
  // The endpoint's pause is spent by the next connect to it, if one comes.
  if (blCloseToNote && !sEndpoint.empty()) NoteLinkClosed(sEndpoint, qwClosedMs);
  blCloseToNote = false;
}

// Fills the header in host order; Exchange converts it. Each call uses up a sequence number, so a
// header must be packed anew for every request.
void CXRClient_DIRECTLINK::packXRHeader(usbip_header *h, int type, DWORD length) {
  memset(h, 0, sizeof(*h));
  h->command = USBIP_CMD_SUBMIT;
  h->seqnum = ++dwSeqNum;
  h->devid = 1;
  switch (type) {
  case XRIO_COMMAND:
    h->direction = 0, h->ep = 0, h->transferCode = XR_CODE_COMMAND;
    break;
  case XRIO_BULK_IN:
    h->direction = 1, h->ep = byBulkIn, h->transferCode = XR_CODE_BULK;
    break;
  case XRIO_BULK_OUT:
    h->direction = 0, h->ep = byBulkOut, h->transferCode = XR_CODE_BULK;
    break;
  default:
    h->direction = 1, h->ep = byInterruptIn, h->transferCode = XR_CODE_BULK;
    break;
  }
  h->flagsOrStatus = 2;
  h->length = length;
  // The same setup bytes go into bulk requests too, not only into commands.
  memcpy(h->setup, kXrlCommandSetup, sizeof(kXrlCommandSetup));
}

// Carries on after partial sends: if 20 of 52 bytes are taken, the next send starts at byte 20
// with 32 left. The time limit starts afresh with each wait, so it bounds a stall and not the
// whole transfer. A length of 0 returns 0 without touching the socket.
int CXRClient_DIRECTLINK::SyncWrite(const BYTE *buffer, DWORD n) {
  DWORD done = 0;
  while (done < n) {
    // MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE in the host.
    ssize_t r = send(nSocket, buffer + done, n - done, MSG_NOSIGNAL);
    if (r > 0) {
      done += DWORD(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // A full send buffer is waited out, within the same limit as a read.
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        WaitReady(POLLOUT, QvGetLinkIoTimeout(), true))
      continue;
    DbgPrintf(1, " send failed after %u of %u bytes, errno = %d", done, n, r < 0 ? errno : 0);
    return -1;
  }
  return int(n);
}

// Tries recv first and waits only when nothing is there. Returns n or -1, never a partial count;
// after -1 the buffer may already hold some of the bytes.
int CXRClient_DIRECTLINK::SyncRead(BYTE *buffer, DWORD n) {
  DWORD done = 0;
  while (done < n) {
    ssize_t r = recv(nSocket, buffer + done, n - done, 0);
    if (r > 0) {
      done += DWORD(r);
      continue;
    }
    if (r == 0) {
      DbgPrintf(1, " connection closed by the peer after %u of %u bytes", done, n);
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      DbgPrintf(1, " errno = %d", errno);
      return -1;
    }
    if (!WaitReady(POLLIN, QvGetLinkIoTimeout(), true)) return -1;
  }
  return int(n);
}

// Two kinds of failure are kept apart. When bytes are missing or the reply does not fit the
// request, the stream position is lost and the link is dropped. When a complete reply reports an
// error or a short transfer, the link stays open for the next request.
bool CXRClient_DIRECTLINK::Exchange(usbip_header *request, const BYTE *out, DWORD outLength,
                                    BYTE *in) {
  // Both values are saved because the conversion below turns the request into network order, where
  // they can no longer be compared with the reply.
  const DWORD seq = request->seqnum;
  const DWORD asked = request->length;
  usbip_header_correct_endian(request, true);
  if (SyncWrite(reinterpret_cast<const BYTE *>(request), sizeof(*request)) < 0 ||
      (outLength && SyncWrite(out, outLength) < 0)) {
    Drop();
    return false;
  }
  usbip_header reply;
  if (SyncRead(reinterpret_cast<BYTE *>(&reply), sizeof(reply)) < 0) {
    Drop();
    return false;
  }
  // A submit command passes the conversion as a known command, so the reply type needs its own
  // test.
  if (usbip_header_correct_endian(&reply, false) != 0 || reply.command != USBIP_RET_SUBMIT) {
    DbgPrintf(1, "error receive a reply header of command %u", reply.command);
    Drop();
    return false;
  }
  if (reply.seqnum != seq) {
    // Not the answer to this request: the stream can no longer be trusted.
    DbgPrintf(1, "error receive wrong seqnum %u for %u", reply.seqnum, seq);
    Drop();
    return false;
  }
  const DWORD actual = reply.length;
  // The caller's buffer holds only the requested length, so a larger count must be refused before
  // any data is read into it.
  if (actual > asked) {
    DbgPrintf(1, "error receive actual length %u for %u asked", actual, asked);
    Drop();
    return false;
  }
  // The data the peer announces follows the header, also after a failure.
  if (in && actual && SyncRead(in, actual) < 0) {
    Drop();
    return false;
  }
  // The header and the data for an IN transfer have been read by now, so the next reply starts on
  // a header boundary and the socket can be kept.
  if (reply.flagsOrStatus != 0) {
    DbgPrintf(1, "error receive status %d", int(reply.flagsOrStatus));
    return false;
  }
  // With 512 bytes asked and 500 delivered, the 500 bytes are in the buffer but the call still
  // fails.
  if (actual != asked) {
    DbgPrintf(1, "error receive short transfer of %u for %u bytes", actual, asked);
    return false;
  }
  return true;
}

bool CXRClient_DIRECTLINK::Io(int type, BYTE *buffer, DWORD length) {
  if (nSocket < 0) return false;
  usbip_header h;
  switch (type) {
  case XRIO_COMMAND:
  case XRIO_BULK_OUT:
    packXRHeader(&h, type, length);
    return Exchange(&h, buffer, length, nullptr);
  case XRIO_BULK_IN: {
    // A zero length has to take this branch: the loop below would send no request at all.
    if (dwTransferLimit == 0 || length == 0) {
      packXRHeader(&h, type, length);
      return Exchange(&h, nullptr, 0, buffer);
    }
    DWORD done = 0;
    while (done < length) {
      // With a limit of 131072, a read of 300000 bytes becomes requests of 131072, 131072 and
      // 37856. Each piece is a full exchange with its own sequence number, and the first failure
      // ends the read with the earlier pieces already stored.
      DWORD piece = length - done < dwTransferLimit ? length - done : dwTransferLimit;
      DbgPrintf(2, " change transfer to = %u", piece);
      packXRHeader(&h, type, piece);
      if (!Exchange(&h, nullptr, 0, buffer + done)) return false;
      done += piece;
    }
    return true;
  }
  default:
    return true;  // interrupt transfers are not made over the link
  }
}

// Builds its own header because packXRHeader would put in the fixed command setup, but draws from
// the same sequence counter.
bool CXRClient_DIRECTLINK::ReadDescriptor(BYTE descriptorType, BYTE *buffer, WORD length) {
  if (nSocket < 0) return false;
  usbip_header h;
  memset(&h, 0, sizeof(h));
  h.command = USBIP_CMD_SUBMIT;
  h.seqnum = ++dwSeqNum;
  h.devid = 1;
  h.direction = 1;
  h.ep = 0;
  h.transferCode = XR_CODE_DESCRIPTOR;
  h.flagsOrStatus = 2;
  h.length = length;
  // The standard USB GET_DESCRIPTOR request: device to host, type in the high byte of the value,
  // index 0, length low byte first. A length of 300 is stored as 0x2C, 0x01.
  const BYTE setup[8] = {0x80, 0x06, 0x00, descriptorType, 0x00, 0x00, BYTE(length), BYTE(length >> 8)};
  memcpy(h.setup, setup, sizeof(setup));
  return Exchange(&h, nullptr, 0, buffer);
}
