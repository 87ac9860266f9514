// Blocking byte channel between two threads of a scan job: one writer, one
// reader. Bytes live in 2 MiB memory blocks that are appended behind the write
// end on demand (up to the maximum) and recycled at the read end, or, when free
// memory is too small for the minimum, in an unnamed file used as a ring of the
// maximum size ("disk mode"). Whole pages held are counted for throttling.
#pragma once
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "base/QvOs.h"
#include "job/PipeBlockPool.h"

// What the job start decides for the pipes of a job.
struct CExtPipeLimits {
  uint32_t PipeMemoryUsageDivider = 2;  // share of free memory a pipe may take
  int64_t PipeDiskModeHardLimit = 0x8000000;    // bytes a pipe's memory may reach at most
  const char *pszMemInfoPath = "/proc/meminfo";  // the meminfo file free memory is read from
};

// Available memory in kB from a meminfo file, by key: MemAvailable when
// present, else MemFree + Buffers + Cached; saturating. False when the file or
// every usable key is missing.
bool QvReadMemInfoAvailableKb(const char *path, uint64_t *kb);
// The pipes' memory threshold: available bytes / divider, at most the hard
// limit; the hard limit when the file gives nothing.
int64_t QvPipeMemoryThreshold(const char *path, uint32_t divider, int64_t hardLimit);

class CExtPipe {
public:
  static constexpr int64_t kBlockSize = qvpipe::kBlockBytes;  // bytes of one memory block

  // Throws std::bad_alloc when the ring or its file cannot be made.
  CExtPipe(const CExtPipeLimits &limits, int64_t minimum, int64_t maximum);
  ~CExtPipe();
  CExtPipe(const CExtPipe &) = delete;
  CExtPipe &operator=(const CExtPipe &) = delete;

  bool ResetEx(int64_t minimum, int64_t maximum);
  bool Reset();

  // Moves exactly count bytes, in pieces when they do not fit at once. A null
  // source writes zeros, a null destination discards. False after Shutdown, on
  // a file error, or (Read) when the no-wait flag is set and too little data is
  // there; a no-wait Read then consumes nothing.
  bool Write(unsigned long count, const void *source);
  bool Read(unsigned long count, void *destination);

  // A destination lent for the bytes behind a read whose count only the read
  // bytes tell (a packet's data behind its header).
  struct FollowLend {
    uint8_t *destination = nullptr;  // where the next bytes go; null: no lend
    // Asked under the pipe's lock, by either thread, once the read's bytes
    // are all there: how many of the next bytes may go into destination.
    int64_t (*room)(const void *readBytes, void *context) = nullptr;
    void *context = nullptr;  // passed to room
    int64_t filled = 0;  // out: bytes put there, taken out of the pipe
  };
  // Read, then lends follow while the pipe is empty, so that the writer's next
  // bytes land in it with no copy through the pipe. When the read completes
  // in a hand-over, the writer lends it at once: the reader need not be back
  // in its wait. follow->filled stays 0 when the next bytes are already in
  // the pipe, the room is 0, the no-wait flag is set or the pipe shuts down.
  bool ReadThenLend(unsigned long count, void *destination, FollowLend *follow);

  // In-place writes, so that a device read lands in the pipe with no copy:
  // Reserve gives size contiguous free bytes, the writer fills them, Commit
  // publishes the first count. One reservation at a time, and no Write while
  // it is open. Reserve never waits: null when the room cannot be had at once
  // (a file ring, more than a block, no block free or growable within the
  // limits Write keeps to, shut down); the writer then uses Write. A room
  // that does not fit behind the data starts a block of its own.
  uint8_t *Reserve(int64_t size);
  // Publishes count bytes (at most the reserved size) and gives the rest of
  // the room back. False, nothing published, when no room is open, after
  // Shutdown, or as FailWriteForTest places it (count as a Write's). The room's bytes behind
  // the published ones stay as they are until the writer's next Reserve or Write.
  bool Commit(int64_t count);
  // Gives the room back unpublished (a failed or cancelled read); its bytes
  // stay as they are until the writer's next Reserve or Write.
  void Abandon();

  void WaitFree(int64_t size);
  void WaitFreeAndPageCount(int64_t size, uint32_t page);
  void WaitData(int64_t size);
  bool IsHighUsage();
  void WaitToLowUsage();
  bool IsBufferFull(unsigned long count);
  bool EnlargeBuffer(unsigned long count);

  void SetMaximumPageCount(uint32_t count);
  void IncreasePageCount();
  void DecreasePageCount();
  uint32_t GetPageCount();

  // Wakes every wait; all later calls of both sides return false at once.
  void Shutdown();
  // While set, a Read that finds too little data fails instead of blocking.
  void SetNoWait(bool on);
  // While set, a Write never waits for the reader: the pipe grows past its
  // maximum (more memory blocks up to the memory threshold, then its data
  // moves to a file ring that grows on) up to cap bytes. A Write that cannot
  // grow fails and GrowFailed() says so.
  void SetGrowing(bool on, int64_t cap = kGrowCap);
  bool GrowFailed();
  // Tests: the nth later Write of exactly count bytes fails as if the pipe
  // could not grow, to place that failure on one chosen packet.
  void FailWriteForTest(unsigned long count, uint32_t nth);
  static constexpr int64_t kGrowCap = 150000000000LL;  // bytes, the default cap of a growing pipe

  // Snapshot of the counters, for tests and logs.
  struct Counters {
    int64_t total;      // bytes of the pipe's buffer
    int64_t free;       // bytes free in it
    int64_t data;       // bytes written and not yet read
    int64_t maximum;    // bytes the buffer may grow to
    int64_t minimum;    // bytes the buffer holds at least
    int64_t blockSize;  // bytes of one memory block (disk mode: the whole file)
    bool diskMode;      // the buffer lies in a temporary file
    int64_t handedOver;  // bytes the writer put straight into a waiting reader's destination
    bool readerWaiting;  // a reader waits with its destination lent
    int64_t followHandedOver;  // of handedOver, bytes put into a lent follow destination
    int64_t written;           // all bytes written
    int64_t committed;         // of written, bytes published in place (Reserve, Commit)
  };
  Counters GetCounters();

private:
  void InitialThresholdValues();
  void DeleteBuffer();
  bool OpenTempFile(int64_t size);
  int64_t FreeLocked() const;
  bool GrowLocked();
  bool GrowFileLocked(int64_t need);
  bool SpillLocked(int64_t need);
  void RecycleLocked();
  void WakeWriterLocked();
  bool WriterWakeDue() const;
  bool WriteMappingFile(const uint8_t *buffer, int64_t count, int64_t offset);
  bool ReadMappingFile(uint8_t *buffer, int64_t count, int64_t offset);
  bool HandOverDue() const;
  void HandOverLocked(const uint8_t **source, int64_t *remaining);
  void AwaitDataLocked(uint8_t *destination, int64_t wanted, int64_t *handed);
  void LendFollowLocked();
  void AwaitFollowLocked(FollowLend *follow, const void *readBytes);
  bool ReadLocked(unsigned long count, uint8_t *destination);
  bool FailsForTestLocked(unsigned long count);
  void WakeReaderLocked();
  bool SpareForReserveLocked();
  bool CloseBackBlockLocked();
  int64_t FrontBlockEndLocked() const;

  CExtPipeLimits m_limits;           // the job's limits, copied
  int64_t m_threshold = 0;           // bytes of memory the pipe may take (from the limits and free memory)
  int64_t TotalBufferSize = 0;       // bytes of the buffer: the blocks, or the file ring
  int64_t m_dataSize = 0;            // bytes written and not yet read
  int64_t MaximumAllocateSize = 0;   // bytes the buffer may grow to
  int64_t MinimizeAllocateSize = 0;  // bytes the buffer holds at least
  int64_t m_blockSize = 0;           // bytes of one memory block; disk mode: the file's size

  // Memory mode: blocks holding data in order, and spare blocks.
  std::deque<uint8_t *> m_queue;   // blocks holding data, oldest first
  std::vector<uint8_t *> m_spare;  // empty blocks kept for reuse
  int64_t m_readOffset = 0;   // in m_queue.front(); disk mode: file offset
  int64_t m_writeOffset = 0;  // in m_queue.back(); disk mode: file offset
  bool m_writerCopying = false;  // the writer copies into (or holds a room in) m_queue.back()
  bool m_readerCopying = false;  // the reader copies out of m_queue.front()
  bool m_spillWait = false;      // the writer waits for that copy to move the data to a file

  // Hand-over: a reader waiting on an empty pipe lends its destination.
  uint8_t *m_handDestination = nullptr;  // null: no reader waits with one
  int64_t m_handRoom = 0;                // bytes the reader still wants
  int64_t m_handFilled = 0;              // bytes the writer put there
  bool m_writerHanding = false;          // the writer copies into the destination
  int64_t m_handedOver = 0;              // all bytes handed over, for tests
  int64_t m_followHandedOver = 0;        // of those, into follow destinations
  int64_t m_written = 0;                 // all bytes written, for tests and the log

  // A read with a follow lend: once the writer completes it in a hand-over,
  // the follow destination is lent in its place.
  FollowLend *m_follow = nullptr;
  const uint8_t *m_followReadBytes = nullptr;  // the read's destination
  bool m_followLent = false;                   // m_hand* now describe m_follow
  int64_t m_readHanded = 0;                    // the read's bytes handed before that

  // In-place writes: the open room's size (0: none), and the queued blocks
  // closed before their end because a room did not fit behind their data,
  // with that end, in queue order.
  int64_t m_reserved = 0;   // bytes of the open room; 0: none
  int64_t m_committed = 0;  // all bytes published in place, for tests and the log
  std::deque<std::pair<const uint8_t *, int64_t>> m_blockEnds;  // block closed early, and its data's end offset

  int m_fd = -1;                  // the disk-mode file (unnamed); -1: none
  bool m_diskMode = false;        // the data lies in the file ring
  bool m_noWait = false;          // see SetNoWait
  bool m_shutdown = false;        // see Shutdown
  bool m_grow = false;            // see SetGrowing
  int64_t m_growCap = kGrowCap;   // bytes a growing pipe may reach
  bool m_growFailed = false;      // a growing Write could not grow
  unsigned long m_failCount = 0;  // tests: bytes of the Write that fails
  uint32_t m_failNth = 0;         // tests: Writes of that size left until it; 0: none

  mutex_Info m_mutex;              // guards the pipe's state
  cond_Info m_dataReady;           // signalled for the reader: data came or the writer waits
  cond_Info m_freeReady;           // signalled for the writer: room came
  int64_t m_readWaitSize = 0;      // bytes the waiting reader wants; 0: no reader waits
  int64_t m_writeWaitSize = 0;     // free bytes the waiting writer wants; 0: no writer waits
  uint32_t MaximumPageCount = 0;   // pages the pipe may hold before it counts as full; 0: no limit
  uint32_t PageCount = 0;          // whole pages held, a count
  uint32_t m_waitPageCount = 0;    // pages the waiting writer waits down to; 0: pages not waited for
  bool m_pageWait = false;         // not used
};
