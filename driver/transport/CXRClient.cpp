/*
 * Carries out each exchange with the service as one locked round trip: take the area's lock, put
 * outgoing bytes into the area, send a request, wait for the reply of the matching type, check its
 * status, copy incoming bytes out and unlock. InitMsgQueue and InitSharedMemory must both succeed
 * before Io or InterruptIn can work. Bulk transfers longer than an area are split into several
 * such round trips, while a polled interrupt request may span several calls. What a failed start
 * leaves half open is released by the destructor.
 */
#include "transport/CXRClient.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/QvDbg.h"
#include "base/QvIoSettings.h"
#include "transport/XrlDeviceFile.h"

namespace {

const char *const kAreaNames[XR_AREAS] = {"XRLServiceSHM_ControlIn", "XRLServiceSHM_ControlOut",
                                          "XRLServiceSHM_BulkIn", "XRLServiceSHM_BulkOut",
                                          "XRLServiceSHM_InterruptIn"};
const char *const kLockPaths[XR_AREAS] = {
    "/tmp/.XRLServicelockfile_ControlIn", "/tmp/.XRLServicelockfile_ControlOut",
    "/tmp/.XRLServicelockfile_BulkIn", "/tmp/.XRLServicelockfile_BulkOut",
    "/tmp/.XRLServicelockfile_InterruptIn"};
// Indexed by XrArea, true for the two outgoing areas. InitSharedMemory maps those for writing and
// the others read-only, so storing into an incoming area would fault.
const bool kAreaWritten[XR_AREAS] = {false, true, false, true, false};
// The size msgsnd and msgrcv expect leaves out the leading mtype, so this is 16, not
// sizeof(msgXR).
constexpr size_t kPayload = sizeof(msgXR::payload);
// Replies in a row that carry no data before a read counts as short.
constexpr int kMaxEmptyReplies = 8;

DWORD Get32(const BYTE *p) {
  DWORD v;
  memcpy(&v, p, 4);
  return v;
}
void Put32(BYTE *p, DWORD v) { memcpy(p, &v, 4); }

void SleepMs(unsigned ms) {
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // nanosleep writes the time still left back into ts, so a signal only splits the sleep and does
  // not shorten it.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The memset keeps the bytes not set here at zero. Only the polled interrupt request passes a
// waitFlag of 1.
msgXR Request(long type, DWORD size, BYTE waitFlag) {
  msgXR m;
  memset(&m, 0, sizeof(m));
  m.mtype = type;
  m.payload[0] = waitFlag;
  Put32(m.payload + 8, size);
  return m;
}

}  // namespace

const char *CXRClient::AreaName(int area) { return kAreaNames[area]; }
const char *CXRClient::LockPath(int area) { return kLockPaths[area]; }
DWORD CXRClient::AreaSize(int area) {
  return area == XR_BULK_IN || area == XR_BULK_OUT ? kBulkAreaSize : kSmallAreaSize;
}

CXRClient::CXRClient(const char *nameSuffix) {
  snprintf(szSuffix, sizeof(szSuffix), "%s", nameSuffix ? nameSuffix : "");
  // Marks the locks invalid first, so that the destructor can tell which ones InitSharedMemory
  // really created.
  for (Area &a : areas) InitialInvalidQvLockf(&a.lock);
}

CXRClient::~CXRClient() {
  // Only what this client created goes away: the service owns its queues and
  // areas, and other clients may be using them.
  if (nRequestQueue >= 0 && blCreatedRequestQueue) msgctl(nRequestQueue, IPC_RMID, nullptr);
  if (nReplyQueue >= 0 && blCreatedReplyQueue) msgctl(nReplyQueue, IPC_RMID, nullptr);
  // Each resource is tested by itself, because InitSharedMemory can stop between opening, mapping
  // and creating the lock of an area.
  for (int i = 0; i < XR_AREAS; ++i) {
    Area &a = areas[i];
    if (a.address) munmap(a.address, AreaSize(i));
    if (a.fd >= 0) close(a.fd);
    if (IsValidQvLockf(&a.lock)) DestroyQvLockf(&a.lock);
  }
}

// Finds or makes the queue whose key ftok derives from the device file's path and projectId.
// created is set only when this call made the queue, which is what entitles the destructor to
// remove it.
bool CXRClient::OpenQueue(int projectId, int *id, bool *created) {
  const std::string path = XrlDeviceFilePath();
  key_t key = path.empty() ? key_t(-1) : ftok(path.c_str(), projectId);
  if (key == key_t(-1)) {
    DbgPrintf(1, "InitMsgQueue: %s", strerror(errno));
    return false;
  }
  // The service's queue when it has one; else one of our own, owner-only.
  for (int attempt = 0; attempt < 2; ++attempt) {
    *id = msgget(key, 0);
    if (*id >= 0) return true;
    if (errno != ENOENT) break;
    *id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
    if (*id >= 0) {
      *created = true;
      return true;
    }
    // EEXIST means another process created the queue between the two msgget calls, so the second
    // attempt opens that one.
    if (errno != EEXIST) break;
  }
  DbgPrintf(1, "InitMsgQueue: %s", strerror(errno));
  return false;
}

bool CXRClient::InitMsgQueue() {
  if (!getenv("HOME")) {
    DbgPrintf(1, " can't find HOME path !!");
    return false;
  }
  // Different project numbers on the same path give requests and replies separate keys. If the
  // second queue fails, the first stays open until destruction.
  return OpenQueue(77, &nRequestQueue, &blCreatedRequestQueue) &&
         OpenQueue(78, &nReplyQueue, &blCreatedReplyQueue);
}

bool CXRClient::InitSharedMemory() {
  for (int i = 0; i < XR_AREAS; ++i) {
    Area &a = areas[i];
    char name[128];
    snprintf(name, sizeof(name), "/%s%s", kAreaNames[i], szSuffix);
    const DWORD size = AreaSize(i);
    // The service creates the areas; the client only opens them.
    a.fd = shm_open(name, O_RDWR | O_CLOEXEC, 0600);
    if (a.fd < 0) {
      DbgPrintf(1, "InitSharedMemory: %s", strerror(errno));
      return false;
    }
    // An area smaller than its size would fault on access.
    struct stat st;
    if (fstat(a.fd, &st) != 0 || st.st_size < off_t(size)) {
      DbgPrintf(1, "InitSharedMemory: %s", "area smaller than expected");
      return false;
    }
    void *p = mmap(nullptr, size, kAreaWritten[i] ? PROT_WRITE : PROT_READ, MAP_SHARED, a.fd, 0);
    if (p == MAP_FAILED) {
      DbgPrintf(1, "InitSharedMemory: %s", strerror(errno));
      return false;
    }
    // Stored only after mmap succeeds, so a non-null address is what Io and InterruptIn test to
    // know that the area is usable.
    a.address = p;
    char lock[128];
    snprintf(lock, sizeof(lock), "%s%s", kLockPaths[i], szSuffix);
    if (!CreateQvLockf(&a.lock, lock)) {
      DbgPrintf(1, "InitSharedMemory: %s", strerror(errno));
      return false;
    }
  }
  return true;
}

bool CXRClient::sendMsgToQueue(const msgXR *message) {
  // With IPC_NOWAIT a full queue fails at once instead of blocking the caller.
  if (msgsnd(nRequestQueue, message, kPayload, IPC_NOWAIT) != 0) {
    DbgPrintf(1, "msgsnd: %s", strerror(errno));
    return false;
  }
  return true;
}

// Polls the reply queue for one message type, leaving other types in place. The queue is looked at
// before the cancel flag and the clock, so a reply that is already there is still taken.
int CXRClient::getMsgFromQueue(long type, msgXR *message, int seconds) {
  const uint64_t limitMs = seconds > 0 ? uint64_t(seconds) * 1000u : QvGetUsbIoTimeout();
  const uint64_t start = QvMonotonicMs();
  unsigned pause = 1;
  for (;;) {
    ssize_t n = msgrcv(nReplyQueue, message, kPayload, type, IPC_NOWAIT | MSG_NOERROR);
    if (n >= 0) return seconds > 0 ? int(n) : 1;
    if (errno != ENOMSG && errno != EINTR) {
      DbgPrintf(1, "msgrcv: %s", strerror(errno));
      return -1;
    }
    if (pCancel && pCancel->load(std::memory_order_relaxed)) {
      DbgPrintf(1, "msgrcv: cancelled");
      // In a timed wait a cancel looks like a timeout, so a polled interrupt request stays
      // outstanding. In an untimed wait it is an error, which makes Await fail.
      return seconds > 0 ? 0 : -1;
    }
    const uint64_t waited = QvMonotonicMs() - start;
    if (waited >= limitMs) {
      if (seconds > 0) return 0;
      DbgPrintf(1, "msgrcv: no reply within %u ms", unsigned(limitMs));
      return -1;
    }
    // Replies usually come at once: poll quickly first, then every 100 ms.
    SleepMs(pause);
    // The pauses run 1, 2, 4, up to 64 ms; doubling 64 would give 128, so it is capped at 100.
    if (pause < 100) pause = pause * 2 > 100 ? 100 : pause * 2;
  }
}

// The lock is held from before the area is filled until the reply has been handled, since other
// clients use the same area. Every path after a successful Lock must reach Unlock.
bool CXRClient::Lock(int area) {
  if (!LockQvLockf(&areas[area].lock, kLockSeconds, false)) {
    DbgPrintf(1, " LockQvLockf non-blocking error(%d) = %s", errno, strerror(errno));
    return false;
  }
  return true;
}

void CXRClient::Unlock(int area) { UnlockQvLockf(&areas[area].lock); }

bool CXRClient::Await(long type, msgXR *reply) { return getMsgFromQueue(type, reply, 0) == 1; }

// Returns true only when the whole transfer is done. buffer is read for the two outgoing types and
// filled for bulk in, where a failure may leave it partly filled.
bool CXRClient::Io(int type, BYTE *buffer, DWORD length) {
  msgXR reply;
  switch (type) {
  case XRMSG_CONTROL_OUT: {
    if (length > kSmallAreaSize || !areas[XR_CONTROL_OUT].address) return false;
    if (!Lock(XR_CONTROL_OUT)) return false;
    memcpy(areas[XR_CONTROL_OUT].address, buffer, length);
    msgXR m = Request(XRMSG_CONTROL_OUT, 0, 0);
    // Replaces the zero size that Request stored with the setup bytes.
    memcpy(m.payload + 8, kXrlCommandSetup, sizeof(kXrlCommandSetup));
    bool ok = sendMsgToQueue(&m) && Await(XRMSG_REPLY_CONTROL_OUT, &reply);
    if (ok && Get32(reply.payload + 8) != XR_STATUS_DONE) {
      DbgPrintf(1, "return status = %d", int(Get32(reply.payload + 8)));
      ok = false;
    }
    Unlock(XR_CONTROL_OUT);
    return ok;
  }
  case XRMSG_BULK_IN: {
    if (!areas[XR_BULK_IN].address) return false;
    const BYTE *area = static_cast<const BYTE *>(areas[XR_BULK_IN].address);
    DWORD done = 0;
    int empty = 0;
    uint64_t lastProgress = QvMonotonicMs();
    // Asks for the rest until length is reached. For 200000 bytes the first request is for 131072
    // and the second for 68928; if that one brings only 60000, a third asks for 8928. A length of
    // 0 succeeds without a request.
    while (done < length) {
      if (!Lock(XR_BULK_IN)) return false;
      const DWORD chunk = length - done < kBulkAreaSize ? length - done : kBulkAreaSize;
      msgXR m = Request(XRMSG_BULK_IN, chunk, 0);
      if (!sendMsgToQueue(&m) || !Await(XRMSG_REPLY_BULK_IN, &reply)) {
        Unlock(XR_BULK_IN);
        return false;
      }
      const DWORD status = Get32(reply.payload + 8);
      if (status == XR_STATUS_PENDING) {
        DbgPrintf(2, "data is pending...");
        Unlock(XR_BULK_IN);
        // A pending reply leaves done unchanged, so the same chunk is requested again. The limit
        // runs from the last data received, not from the start, so a long transfer that keeps
        // moving is not cut off.
        if (IoCancelled() || QvMonotonicMs() - lastProgress >= QvGetUsbIoTimeout()) return false;
        continue;
      }
      if (status != XR_STATUS_DONE) {
        DbgPrintf(1, "return status = %d", int(status));
        Unlock(XR_BULK_IN);
        return false;
      }
      const DWORD count = Get32(reply.payload + 12);
      // Never copy more than was asked for, nor beyond the area.
      if (count > chunk) {
        DbgPrintf(1, "return wrong data size = %u for %u", count, chunk);
        Unlock(XR_BULK_IN);
        return false;
      }
      if (count != chunk) DbgPrintf(2, "loop receive data size = %u", count);
      memcpy(buffer + done, area, count);
      // Unlocks only after the copy, because the next exchange may overwrite the area.
      Unlock(XR_BULK_IN);
      done += count;
      // Only empty replies in a row count, as any data resets the counter. Without this limit a
      // service that keeps answering with 0 bytes would hold the loop forever.
      if (count == 0 && ++empty >= kMaxEmptyReplies) {
        DbgPrintf(1, "the service sent %u of %u bytes", done, length);
        return false;
      }
      if (count) {
        empty = 0;
        lastProgress = QvMonotonicMs();
      }
    }
    return true;
  }
  case XRMSG_BULK_OUT: {
    if (!areas[XR_BULK_OUT].address) return false;
    // Longer sends go in consecutive requests of at most one area.
    DWORD done = 0;
    // The body runs at least once, so a length of 0 still sends one request of size 0. 300000
    // bytes go as 131072, 131072 and 37856.
    do {
      const DWORD size = length - done < kBulkAreaSize ? length - done : kBulkAreaSize;
      DbgPrintf(2, "send data size = %u", size);
      if (!Lock(XR_BULK_OUT)) return false;
      if (size) memcpy(areas[XR_BULK_OUT].address, buffer + done, size);
      msgXR m = Request(XRMSG_BULK_OUT, size, 0);
      bool ok = sendMsgToQueue(&m) && Await(XRMSG_REPLY_BULK_OUT, &reply);
      if (ok && Get32(reply.payload + 8) != XR_STATUS_DONE) {
        DbgPrintf(1, "return status = %d", int(Get32(reply.payload + 8)));
        ok = false;
      }
      Unlock(XR_BULK_OUT);
      if (!ok) return false;
      done += size;
    } while (done < length);
    return true;
  }
  default:
    DbgPrintf(1, " Io not support this message type %d", type);
    return false;
  }
}

// With poll set, true does not by itself mean data: on a timeout or a pending status buffer is
// untouched and InterruptOutstanding() stays true. Without poll, seconds is ignored and the
// transports' time limit applies.
bool CXRClient::InterruptIn(bool poll, int seconds, BYTE *buffer, DWORD length) {
  if (!areas[XR_INTERRUPT_IN].address || length > kSmallAreaSize) return false;
  if (!Lock(XR_INTERRUPT_IN)) return false;
  const BYTE *area = static_cast<const BYTE *>(areas[XR_INTERRUPT_IN].address);
  msgXR reply;
  bool ok = false;
  if (poll) {
    // A request left over from an earlier poll is still waiting for its reply, so sending another
    // would bring a second reply for one report.
    if (!blInterruptOutstanding) {
      msgXR m = Request(XRMSG_INTERRUPT_IN, length, 1);
      blInterruptOutstanding = sendMsgToQueue(&m);
    }
    int r = blInterruptOutstanding ? getMsgFromQueue(XRMSG_REPLY_INTERRUPT_IN, &reply, seconds) : -1;
    if (r == 0) {
      DbgPrintf(2, " 1 sec timeout...");
      ok = true;  // the request stays outstanding
    } else if (r < 0) {
      DbgPrintf(1, " error = %s", strerror(errno));
      blInterruptOutstanding = false;
    } else {
      const DWORD status = Get32(reply.payload + 8), count = Get32(reply.payload + 12);
      // The flag stays set, so the next poll waits for a further reply without sending a new
      // request.
      if (status == XR_STATUS_PENDING) {
        DbgPrintf(2, "data is pending...");
        ok = true;
      } else if (status != XR_STATUS_DONE) {
        DbgPrintf(1, "return status = %d", int(status));
        // Clearing the flag here and in the other failing branches makes the next poll start with
        // a fresh request.
        blInterruptOutstanding = false;
      } else if (count != length) {
        DbgPrintf(1, "return wrong data size = %d", int(count));
        blInterruptOutstanding = false;
      } else {
        memcpy(buffer, area, length);
        blInterruptOutstanding = false;
        ok = true;
      }
    }
  } else {
    msgXR m = Request(XRMSG_INTERRUPT_IN, length, 0);
    if (sendMsgToQueue(&m) && Await(XRMSG_REPLY_INTERRUPT_IN, &reply)) {
      const DWORD status = Get32(reply.payload + 8), count = Get32(reply.payload + 12);
      if (status == XR_STATUS_DONE) {
        // Unlike the polled path, a count other than length is accepted; the smaller of the two is
        // copied, which keeps the copy within both buffer and area.
        memcpy(buffer, area, count < length ? count : length);
        ok = true;
      } else if (status == XR_STATUS_PENDING) {
        DbgPrintf(2, "data is pending...");
        ok = true;
      }
    }
  }
  // The lock is released even while a request stays outstanding; the next poll takes it again
  // before it reads the area.
  Unlock(XR_INTERRUPT_IN);
  return ok;
}
