// One TCP connection to a scan-link endpoint. After a text greeting every USB
// transfer travels as a 52-byte request header (USB/IP framing) followed or
// answered by its data. The peer's replies are checked: sequence number,
// status and actual length must be what was asked for.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "base/QvOs.h"

enum XRIOTYPE { XRIO_COMMAND = 0, XRIO_BULK_IN = 1, XRIO_BULK_OUT = 2, XRIO_INTERRUPT_IN = 3 };

// Host-order view of the 52 header bytes (the setup bytes travel as they are).
struct usbip_header {
  DWORD command;    // 1 submit, 3 submit reply
  DWORD seqnum;     // the request's number; the reply repeats it
  DWORD devid;      // the device's id on the link (always 1)
  DWORD direction;  // 0 out, 1 in
  DWORD ep;         // the endpoint address; 0: control
  WORD transferCode;  // 23 command, 9 bulk and interrupt, 11 descriptor read
  BYTE reserved[2];   // zero
  DWORD flagsOrStatus;  // request: transfer flags; reply: status
  DWORD length;         // request: transfer length; reply: actual length
  DWORD startFrame;        // zero here (isochronous only)
  DWORD numberOfPackets;   // zero here (isochronous only)
  DWORD intervalOrErrors;  // request: polling interval; reply: error count
  BYTE setup[8];           // the control transfer's setup bytes
};
static_assert(sizeof(usbip_header) == 52, "usbip_header is 52 bytes on the wire");

constexpr DWORD USBIP_CMD_SUBMIT = 1;
constexpr DWORD USBIP_RET_SUBMIT = 3;
constexpr WORD XR_CODE_COMMAND = 23;
constexpr WORD XR_CODE_BULK = 9;
constexpr WORD XR_CODE_DESCRIPTOR = 11;

// Converts the header between host and network order in place; -1 (and only
// the first fields converted) for a command other than 1 or 3.
int usbip_header_correct_endian(usbip_header *header, bool toNetwork);

class CXRClient_DIRECTLINK : public QVObj {
public:
  // Why the last Connect failed: 4 mismatch, time-out or receive error, 5 no
  // scanner behind the endpoint, 6 busy, 7 scanner attached elsewhere.
  enum ConnectStatus { CONNECT_OK = 0, CONNECT_FAIL = 4, CONNECT_NODEVICE = 5, CONNECT_BUSY = 6,
                       CONNECT_ATTACHED = 7 };
  static constexpr int kGreetingMax = 125;  // bytes of the endpoint's greeting at most

  CXRClient_DIRECTLINK() = default;
  ~CXRClient_DIRECTLINK() override;
  CXRClient_DIRECTLINK(const CXRClient_DIRECTLINK &) = delete;
  CXRClient_DIRECTLINK &operator=(const CXRClient_DIRECTLINK &) = delete;

  bool Connect(const char *ipText, WORD port, WORD vendorId, WORD productId, const char *serial,
               int receiveTimeout);
  // Tests and fuzzing only: takes over a connected non-blocking stream socket
  // (closed with the client) and checks its greeting as Connect does.
  bool AttachForTest(int connectedSocket, WORD vendorId, WORD productId, const char *serial);
  // Closes the connection. The endpoint needs a second's pause between links: the
  // close is noted, and the next Connect to the endpoint waits out what is left.
  void Disconnect();
  bool IsConnected() const { return nSocket >= 0; }
  int GetConnectStatus() const { return nConnectStatus; }
  // Why the last Connect failed, as a driver status: -VORL_SCANNER_BUSY when the
  // endpoint answered busy, serves a scanner attached elsewhere, or took the
  // connection and stayed silent (it serves another link); -VORL_NOT_FOUND_SCANNER
  // when it has no scanner or another one; -VORL_SCANNER_CONNECT_FAILED when
  // nothing answered (refused, unreachable, closed). 0 after a successful Connect.
  long GetConnectFailure() const { return lConnectFailure; }

  void packXRHeader(usbip_header *header, int type, DWORD length);
  // One transfer of the given kind; false on any failed send or receive and on
  // a reply that is not the answer to the request.
  bool Io(int type, BYTE *buffer, DWORD length);
  // A standard descriptor from endpoint 0: exactly length bytes or false.
  bool ReadDescriptor(BYTE descriptorType, BYTE *buffer, WORD length);
  int SyncRead(BYTE *buffer, DWORD n);
  int SyncWrite(const BYTE *buffer, DWORD n);

  void SetEndpointAddress(BYTE bulkIn, BYTE bulkOut, BYTE interruptIn);
  void SetTransferLimit(DWORD limit) { dwTransferLimit = limit; }
  DWORD GetSequenceNumber() const { return dwSeqNum; }
  // A wait for the peer breaks within a moment of this flag being set.
  void SetCancelFlag(const std::atomic<bool> *flag) { pCancel = flag; }

  // Tests only: the endpoint's pause between links, in milliseconds (1000).
  static void SetSettleDelayForTest(unsigned ms);

  static void getSO_ERROR(int socket);
  static void closeSocket(int socket);

private:
  // Sends the request (and out data), takes the reply and the data it
  // announces into in (which holds the request's length).
  bool Exchange(usbip_header *request, const BYTE *out, DWORD outLength, BYTE *in);
  bool WaitReady(short events, DWORD timeoutMs, bool logTimeout);
  // Reads the endpoint's greeting and decides on it (nConnectStatus and lConnectFailure say why not).
  bool CheckGreeting(WORD vendorId, WORD productId, const char *serial);
  // The end of a connect: the link kept and its sequence restarted, or dropped.
  bool Settle(bool greeted);
  void Drop();

  int nSocket = -1;                                     // the stream socket; -1: not connected
  BYTE byBulkIn = 0, byBulkOut = 0, byInterruptIn = 0;  // the device's endpoint addresses
  DWORD dwSeqNum = 0;                                   // the last request's number
  DWORD dwTransferLimit = 0;                            // bytes of one bulk request at most; 0: no limit
  int nConnectStatus = CONNECT_OK;                      // ConnectStatus of the last Connect
  long lConnectFailure = 0;                             // see GetConnectFailure
  const std::atomic<bool> *pCancel = nullptr;           // the transport's cancel flag; null: none
  std::string sEndpoint;                                // the endpoint's key (LinkEndpointKey); empty: none
  bool blGreeted = false;                               // the open socket is a greeted link
  bool blCloseToNote = false;                           // a greeted link closed; Disconnect notes it
  uint64_t qwClosedMs = 0;                              // when it closed (monotonic)
};
