// Client of a scan-link service on this machine: requests travel as System V
// messages, command and data bytes through five shared-memory areas that the
// service creates, each guarded by a lock file.
#pragma once
#include <atomic>

#include "base/QvOs.h"

// Message types: requests, and the replies that answer them.
enum XRMSGTYPE {
  XRMSG_CONTROL_OUT = 2,
  XRMSG_BULK_IN = 3,
  XRMSG_BULK_OUT = 4,
  XRMSG_INTERRUPT_IN = 5,
  XRMSG_REPLY_CONTROL_OUT = 7,
  XRMSG_REPLY_BULK_IN = 8,
  XRMSG_REPLY_BULK_OUT = 9,
  XRMSG_REPLY_INTERRUPT_IN = 10,
};

// One message (host byte order). Payload: byte 0 wait flag; bytes 4-7 zero;
// bytes 8-11 the requested size (control out: setup bytes) or the reply's
// status; bytes 12-15 setup bytes, or the reply's byte count.
struct msgXR {
  long mtype;        // the message type (the queue's selector)
  BYTE payload[16];  // see above
};

constexpr DWORD XR_STATUS_DONE = 0;
constexpr DWORD XR_STATUS_PENDING = 0x40000000;

enum XrArea { XR_CONTROL_IN, XR_CONTROL_OUT, XR_BULK_IN, XR_BULK_OUT, XR_INTERRUPT_IN, XR_AREAS };

class CXRClient : public QVObj {
public:
  static constexpr DWORD kBulkAreaSize = 131072;  // bytes of a bulk area
  static constexpr DWORD kSmallAreaSize = 64;     // bytes of a control or interrupt area
  static constexpr int kLockSeconds = 30;         // seconds an area's lock is waited for

  // The areas' names and lock files: the service's, with a suffix that tests
  // use to keep their objects apart.
  explicit CXRClient(const char *nameSuffix = "");
  ~CXRClient() override;
  CXRClient(const CXRClient &) = delete;
  CXRClient &operator=(const CXRClient &) = delete;

  static const char *AreaName(int area);
  static const char *LockPath(int area);
  static DWORD AreaSize(int area);

  bool InitMsgQueue();
  bool InitSharedMemory();
  // 1 (or the bytes received) for a reply of the type, 0 when the time is up,
  // -1 on an error. seconds 0: the transports' time limit.
  int getMsgFromQueue(long type, msgXR *message, int seconds);
  bool sendMsgToQueue(const msgXR *message);
  bool Io(int type, BYTE *buffer, DWORD length);
  bool InterruptIn(bool poll, int seconds, BYTE *buffer, DWORD length);

  int GetRequestQueue() const { return nRequestQueue; }
  int GetReplyQueue() const { return nReplyQueue; }
  bool InterruptOutstanding() const { return blInterruptOutstanding; }
  void SetCancelFlag(const std::atomic<bool> *flag) { pCancel = flag; }

private:
  struct Area {
    int fd = -1;               // the shared-memory object; -1: not open
    void *address = nullptr;   // its mapping; null: not mapped
    lockf_Info lock;           // the area's lock file
  };
  bool OpenQueue(int projectId, int *id, bool *created);
  bool Lock(int area);
  void Unlock(int area);
  // Waits for the reply of the type within the time limit.
  bool Await(long type, msgXR *reply);
  bool IoCancelled() const { return pCancel && pCancel->load(std::memory_order_relaxed); }

  int nRequestQueue = -1;               // message queue id; -1: not open
  int nReplyQueue = -1;                 // message queue id; -1: not open
  bool blCreatedRequestQueue = false;   // this object made the queue (and removes it)
  bool blCreatedReplyQueue = false;     // this object made the queue (and removes it)
  Area areas[XR_AREAS];                 // one per XrArea
  bool blInterruptOutstanding = false;  // an interrupt request awaits its reply
  char szSuffix[64];                    // appended to the areas' names and lock paths
  const std::atomic<bool> *pCancel = nullptr;  // the transport's cancel flag; null: none
};
