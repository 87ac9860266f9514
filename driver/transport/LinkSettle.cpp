// The scan-link endpoint's pause between links: the closes noted in the process and
// in the runtime folder, and the wait before the next connect.
#include "transport/LinkSettle.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "BoundedFile.h"
#include "PrivateFile.h"
#include "base/QvDbg.h"
#include "base/QvIoSettings.h"

namespace {

constexpr uint64_t kDefaultSettleMs = 1000;
// A note holds one number of milliseconds and a line end.
constexpr uint64_t kNoteMaxBytes = 32;
constexpr char kNotePrefix[] = "qvdrv-link-";
// Without $XDG_RUNTIME_DIR: a folder of the user's own in /tmp, named with the user id.
constexpr char kFallbackFolderPrefix[] = "/tmp/qvdrv-";
constexpr mode_t kFolderMode = 0700;

std::atomic<uint64_t> gSettleMs{kDefaultSettleMs};

uint64_t RealMonotonicMs() { return QvMonotonicMs(); }

int64_t RealWallMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void RealSleepMs(uint64_t ms) {
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::atomic<uint64_t (*)()> gMonotonicMs{RealMonotonicMs};
std::atomic<int64_t (*)()> gWallMs{RealWallMs};
std::atomic<void (*)(uint64_t)> gSleepMs{RealSleepMs};

// The monotonic time of each endpoint's last close in this process.
struct ClosedLinks {
  std::mutex mtx;                           // guards closedMs
  std::map<std::string, uint64_t> closedMs;  // endpoint key -> close time
};

ClosedLinks &Closed() {
  static ClosedLinks links;
  return links;
}

int64_t Elapsed(uint64_t now, uint64_t then) { return int64_t(now) - int64_t(then); }

// The note's own rule on top of the bounded reader's: the user's file, written by no one else.
const char *OwnedByTheUserAlone(const struct stat &st) {
  if (st.st_uid != geteuid()) return "it belongs to another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others may write it";
  return nullptr;
}

// The user's runtime folder, opened for the note: $XDG_RUNTIME_DIR when it is an
// absolute name, else /tmp/qvdrv-UID (made 0700 when missing). It must be the
// user's own and writable by no one else; -1 with the refusal logged otherwise.
int OpenRuntimeFolder(std::string *folder) {
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  const uid_t me = geteuid();
  if (runtime && runtime[0] == '/') {
    *folder = runtime;
  } else {
    *folder = kFallbackFolderPrefix + std::to_string(me);
    if (mkdir(folder->c_str(), kFolderMode) != 0 && errno != EEXIST) {
      DbgPrintf(1, "scan link: folder %s cannot be made: %s", folder->c_str(), strerror(errno));
      return -1;
    }
  }
  std::string reason;
  int fd = OpenPrivateFolder(folder->c_str(), me, &reason);
  // The shared rule lets root own a folder; the note's folder is the user's alone.
  struct stat st;
  if (fd >= 0) {
    const char *why = fstat(fd, &st) != 0 ? "it cannot be examined" : OwnedByTheUserAlone(st);
    if (why) {
      reason = why;
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) DbgPrintf(1, "scan link: folder %s refused: %s", folder->c_str(), reason.c_str());
  return fd;
}

std::string NoteName(const std::string &endpoint) { return kNotePrefix + endpoint; }

// A note's text: the close's wall-clock milliseconds, digits and one line end.
bool ParseNote(const std::string &text, int64_t *closedWallMs) {
  size_t digits = text.size();
  if (digits > 0 && text[digits - 1] == '\n') --digits;
  if (digits == 0 || digits > 18) return false;  // 18 digits always fit in 64 bits
  int64_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *closedWallMs = v;
  return true;
}

// The wall-clock time of the endpoint's last close that a process wrote down;
// false when there is none to go by (a refused note is logged with its reason).
bool ReadNote(const std::string &endpoint, int64_t *closedWallMs) {
  std::string folder;
  const int dir = OpenRuntimeFolder(&folder);
  if (dir < 0) return false;
  const std::string name = NoteName(endpoint);
  std::string text, reason;
  const FileRead read = ReadBoundedFileAt(dir, name.c_str(), kNoteMaxBytes, &text, &reason, OwnedByTheUserAlone);
  close(dir);
  if (read == FileRead::kMissing) return false;
  if (read == FileRead::kRead && !ParseNote(text, closedWallMs)) reason = "it holds no close time";
  else if (read == FileRead::kRead) return true;
  DbgPrintf(1, "scan link: %s/%s refused: %s", folder.c_str(), name.c_str(), reason.c_str());
  return false;
}

// Writes the endpoint's note; false when it could not be (the reason logged).
bool WriteNote(const std::string &endpoint, int64_t closedWallMs) {
  std::string folder;
  const int dir = OpenRuntimeFolder(&folder);
  if (dir < 0) return false;
  const std::string name = NoteName(endpoint);
  std::string reason;
  const bool written = ReplacePrivateFileAt(dir, name.c_str(), std::to_string(std::max<int64_t>(closedWallMs, 0)) + "\n",
                                            &reason) == 0;
  if (!written) DbgPrintf(1, "scan link: %s/%s not written: %s", folder.c_str(), name.c_str(), reason.c_str());
  close(dir);
  return written;
}

void SettleFor(uint64_t ms, const std::string &endpoint, const char *why) {
  DbgPrintf(1, "scan link: waiting %llu ms for %s to settle %s", (unsigned long long)ms, endpoint.c_str(), why);
  gSleepMs.load()(ms);
}

}  // namespace

uint64_t LinkSettleMs() { return gSettleMs.load(); }

void SetLinkSettleMs(uint64_t ms) { gSettleMs.store(ms); }

uint64_t SettleRemainderMs(uint64_t settleMs, int64_t elapsedMs) {
  if (elapsedMs <= 0) return settleMs;
  return uint64_t(elapsedMs) >= settleMs ? 0 : settleMs - uint64_t(elapsedMs);
}

std::string LinkEndpointKey(uint32_t addressNetworkOrder, uint16_t port) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = addressNetworkOrder;
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return std::string(text) + "-" + std::to_string(port);
}

uint64_t LinkSettleNowMs() { return gMonotonicMs.load()(); }

void NoteLinkClosed(const std::string &endpoint, uint64_t closedMs) {
  const uint64_t settle = gSettleMs.load();
  const uint64_t now = gMonotonicMs.load()();
  if (settle == 0 || SettleRemainderMs(settle, Elapsed(now, closedMs)) == 0) return;
  {
    ClosedLinks &c = Closed();
    std::lock_guard<std::mutex> lock(c.mtx);
    for (auto it = c.closedMs.begin(); it != c.closedMs.end();) {
      if (SettleRemainderMs(settle, Elapsed(now, it->second)) == 0) it = c.closedMs.erase(it);
      else ++it;
    }
    uint64_t &last = c.closedMs[endpoint];
    last = std::max(last, closedMs);
  }
  // Without a note the next process would not know: the pause is spent here, as
  // it was before links were noted.
  const int64_t elapsed = std::max<int64_t>(Elapsed(now, closedMs), 0);
  if (!WriteNote(endpoint, gWallMs.load()() - elapsed))
    SettleFor(SettleRemainderMs(settle, elapsed), endpoint, "(no note for the next process)");
}

uint64_t WaitForLinkSettle(const std::string &endpoint) {
  const uint64_t settle = gSettleMs.load();
  if (settle == 0) return 0;
  uint64_t wait = 0;
  {
    ClosedLinks &c = Closed();
    std::lock_guard<std::mutex> lock(c.mtx);
    const auto it = c.closedMs.find(endpoint);
    if (it != c.closedMs.end()) wait = SettleRemainderMs(settle, Elapsed(gMonotonicMs.load()(), it->second));
  }
  int64_t closedWall = 0;
  if (ReadNote(endpoint, &closedWall))
    wait = std::max(wait, SettleRemainderMs(settle, gWallMs.load()() - closedWall));
  if (wait > 0) SettleFor(wait, endpoint, "after its last link");
  return wait;
}

void SetLinkSettleClockForTest(const LinkSettleClock &clock) {
  gMonotonicMs.store(clock.monotonicMs ? clock.monotonicMs : RealMonotonicMs);
  gWallMs.store(clock.wallMs ? clock.wallMs : RealWallMs);
  gSleepMs.store(clock.sleepMs ? clock.sleepMs : RealSleepMs);
}

void ForgetLinkClosesForTest() {
  ClosedLinks &c = Closed();
  std::lock_guard<std::mutex> lock(c.mtx);
  c.closedMs.clear();
}
