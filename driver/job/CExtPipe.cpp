/*
 * Carries a byte stream from one writer thread to one reader thread, held in a queue of fixed-size
 * memory blocks or, past the memory threshold, in a ring inside a temporary file. Write, or
 * Reserve with Commit, adds bytes behind the data and Read takes them from the front; if the
 * reader already waits on an empty pipe, Write copies straight into its destination. One mutex
 * guards the state but is released around most copies, so there may be only one thread on each
 * side. Each side notes the amount it waits for, which tells the other when to signal.
 */
#include "job/CExtPipe.h"
#include "job/PipeBlockPool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/QvDbg.h"

namespace {

constexpr int64_t kBS = CExtPipe::kBlockSize;

unsigned PipeId(const void *pipe) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pipe)); }

// The next multiple of 2 MiB above the value (a multiple gains a whole step).
int64_t StepUp(int64_t value) {
  // The clamp keeps the addition below from overflowing and turns negative sizes into 0.
  value = std::max<int64_t>(0, std::min<int64_t>(value, INT64_MAX - 2 * kBS));
  // 0 gives 2 MiB, 2 MiB gives 4 MiB and 3 MiB gives 4 MiB, so the result is at least one block.
  return (value + kBS) / kBS * kBS;
}

// Source for zero bytes in file mode, where a null buffer has to become real writes; memory mode
// uses memset.
const uint8_t kZeros[65536] = {};

}  // namespace

// Throws std::bad_alloc when a lock object or the first buffer cannot be had. The threshold is set
// before ResetEx, because Reset compares the sizes with it to choose between memory and file.
CExtPipe::CExtPipe(const CExtPipeLimits &limits, int64_t minimum, int64_t maximum) : m_limits(limits) {
  InitialThresholdValues();
  // All three objects get their invalid state first, as the failure path destroys all three
  // whichever of them could not be created.
  InitialInvalidQvMutex(&m_mutex);
  InitialInvalidQvCondition(&m_dataReady);
  InitialInvalidQvCondition(&m_freeReady);
  if (!CreateQvMutex(&m_mutex) || !CreateQvCondition(&m_dataReady) || !CreateQvCondition(&m_freeReady)) {
    DestroyQvCondition(&m_freeReady);
    DestroyQvCondition(&m_dataReady);
    DestroyQvMutex(&m_mutex);
    throw std::bad_alloc();
  }
  // The destructor does not run for a constructor that throws, so the lock objects are destroyed
  // here. Reset has already given its blocks back by then.
  try {
    ResetEx(minimum, maximum);
  } catch (...) {
    DestroyQvCondition(&m_freeReady);
    DestroyQvCondition(&m_dataReady);
    DestroyQvMutex(&m_mutex);
    throw;
  }
}

// Takes no lock: both threads must have finished with the pipe before it is destroyed.
CExtPipe::~CExtPipe() {
  DbgPrintf(2, "Pipe=%x wrote %lld bytes, %lld straight into the reader's destination (%lld behind a read)",
            PipeId(this), static_cast<long long>(m_written), static_cast<long long>(m_handedOver),
            static_cast<long long>(m_followHandedOver));
  DbgPrintf(2, "Pipe=%x %lld bytes put in place by the writer", PipeId(this), static_cast<long long>(m_committed));
  DeleteBuffer();
  DestroyQvCondition(&m_freeReady);
  DestroyQvCondition(&m_dataReady);
  DestroyQvMutex(&m_mutex);
}

void CExtPipe::InitialThresholdValues() {
  const char *path = m_limits.pszMemInfoPath ? m_limits.pszMemInfoPath : "/proc/meminfo";
  m_threshold = QvPipeMemoryThreshold(path, m_limits.PipeMemoryUsageDivider, m_limits.PipeDiskModeHardLimit);
}

// Rounds both sizes up and lifts the maximum to the minimum if it is smaller; 0 and 0 become 2 MiB
// each. The sizes are stored before Reset takes the lock, so no other thread may be using the
// pipe.
bool CExtPipe::ResetEx(int64_t minimum, int64_t maximum) {
  MaximumAllocateSize = StepUp(maximum);
  MinimizeAllocateSize = StepUp(minimum);
  if (MaximumAllocateSize < MinimizeAllocateSize) MaximumAllocateSize = MinimizeAllocateSize;
  DbgPrintf(2, "Pipe=%x Allocate size = %lld ~ %lld", PipeId(this), static_cast<long long>(minimum),
            static_cast<long long>(maximum));
  return Reset();
}

// Drops all data and storage but keeps the limits and the byte totals. Closing the descriptor also
// frees the file's space, since the file has no name left.
void CExtPipe::DeleteBuffer() {
  for (uint8_t *b : m_queue) qvpipe::GiveBlock(b);
  for (uint8_t *b : m_spare) qvpipe::GiveBlock(b);
  m_queue.clear();
  m_spare.clear();
  m_blockEnds.clear();
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  m_diskMode = false;
  TotalBufferSize = m_dataSize = 0;
  m_readOffset = m_writeOffset = 0;
}

// Expects m_fd to be -1 on entry and leaves it at -1 on failure. A TMPDIR that is not an absolute
// path is ignored.
bool CExtPipe::OpenTempFile(int64_t size) {
  const char *env = getenv("TMPDIR");
  std::string dir = (env && env[0] == '/') ? env : "/tmp";
#ifdef O_TMPFILE
  // The file has no name from the start, and O_EXCL keeps it from being linked to one later.
  m_fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
  // Fallback for systems or file systems without O_TMPFILE: a named file is made and unlinked at
  // once, so it vanishes with its descriptor even if the process dies.
  if (m_fd < 0) {
    std::string name = dir + "/qvpipeXXXXXX";
    m_fd = mkostemp(&name[0], O_CLOEXEC);
    if (m_fd < 0) return false;
    unlink(name.c_str());
    fchmod(m_fd, 0600);
  }
  // Sets the ring's length only; disk blocks are generally taken as data arrives, so a later write
  // can still fail on a full disk.
  if (ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
    close(m_fd);
    m_fd = -1;
    return false;
  }
  return true;
}

// Empties the pipe and chooses its storage from the minimum size. With a threshold of 4 MiB, sizes
// of 2 to 8 MiB give memory with the maximum cut to 4 MiB, while a minimum of 6 MiB gives a file
// of the full 8 MiB. A shutdown stays in force.
bool CExtPipe::Reset() {
  LockQvMutex(&m_mutex);
  PageCount = 0;
  m_waitPageCount = 0;
  m_growFailed = false;
  DeleteBuffer();
  bool ok = true;
  if (MinimizeAllocateSize > m_threshold) {
    // The file has its full size from the start, so the minimum is raised to match it.
    MinimizeAllocateSize = MaximumAllocateSize;
    DbgPrintf(2, "  !!! disk mode");
    m_blockSize = MaximumAllocateSize;
    ok = OpenTempFile(MaximumAllocateSize);
    if (ok) {
      m_diskMode = true;
      TotalBufferSize = MaximumAllocateSize;
    }
  } else {
    if (MaximumAllocateSize > m_threshold) MaximumAllocateSize = m_threshold;
    DbgPrintf(2, "  !!! memory mode");
    // At least two blocks are taken, so a pipe with a maximum of 2 MiB still starts with 4 MiB.
    m_blockSize = kBS;
    while (ok && (m_spare.size() < 2 || TotalBufferSize < MinimizeAllocateSize)) ok = GrowLocked();
  }
  if (!ok) DeleteBuffer();
  m_readWaitSize = m_writeWaitSize = 0;
  DbgPrintf(2, "Pipe=%x Reset Total=%lld Free=%lld Data=%lld", PipeId(this),
            static_cast<long long>(TotalBufferSize), static_cast<long long>(FreeLocked()),
            static_cast<long long>(m_dataSize));
  UnlockQvMutex(&m_mutex);
  // Thrown only after the unlock, so the mutex is not left held.
  if (!ok) throw std::bad_alloc();
  return true;
}

// Adds one spare block. It checks no limit, which is left to the callers; on failure the block
// goes back to the pool and the total is unchanged.
bool CExtPipe::GrowLocked() {
  uint8_t *block = qvpipe::TakeBlock();
  if (!block) return false;
  try {
    m_spare.push_back(block);
  } catch (const std::bad_alloc &) {
    qvpipe::GiveBlock(block);
    return false;
  }
  TotalBufferSize += kBS;
  return true;
}

// A full file ring doubles (at least by need). Data that wrapped round to the
// file's start moves behind the old end, so the ring stays in order; the
// reader, if busy, reads only the part before the old end meanwhile.
bool CExtPipe::GrowFileLocked(int64_t need) {
  const int64_t old = TotalBufferSize;
  // With 8 MiB and a need of 10 MiB the file grows to 18 MiB, with a need of 1 MiB to 16 MiB. If
  // that passes the cap, the cap itself is used as long as it covers the need: a cap of 12 MiB
  // allows a need of 3 MiB but fails one of 5 MiB.
  int64_t grown = std::max(2 * old, old + need);
  if (grown > m_growCap) grown = std::max(m_growCap, old + need);
  if (grown > m_growCap || ftruncate(m_fd, static_cast<off_t>(grown)) != 0) return false;
  // The ring is full here, so both offsets are equal. At 3 MiB in an 8 MiB ring, the first 3 MiB
  // are the newest data; they move to 8 to 11 MiB and writing goes on at 11 MiB.
  const bool wrapped = m_dataSize > 0 && m_writeOffset <= m_readOffset && m_writeOffset > 0;
  if (wrapped) {
    // No exception under the pipe's lock: a failed allocation fails the growth.
    const int64_t size = std::min<int64_t>(m_writeOffset, kBS);
    std::unique_ptr<uint8_t[]> move(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!move) return false;
    // Copied through the heap buffer at most one block at a time. The offsets and the total change
    // only after every piece succeeded, so a failure leaves the ring as it was.
    for (int64_t at = 0; at < m_writeOffset;) {
      const int64_t n = std::min<int64_t>(m_writeOffset - at, size);
      if (!ReadMappingFile(move.get(), n, at) || !WriteMappingFile(move.get(), n, old + at)) return false;
      at += n;
    }
    m_writeOffset += old;
  } else if (m_writeOffset == 0 && m_dataSize > 0) {
    m_writeOffset = old;  // full from offset 0: the new space follows the data
  }
  TotalBufferSize = grown;
  DbgPrintf(2, "Pipe=%x file grown to %lld", PipeId(this), static_cast<long long>(grown));
  return true;
}

// A growing memory pipe past the memory threshold: its data moves, in order,
// to the start of a file ring, and the blocks are freed. Waits for a copy the
// reader is making out of a block (one block at most).
bool CExtPipe::SpillLocked(int64_t need) {
  // Asks the reader to signal m_freeReady after its copy. Its source points into a block that is
  // given back below, so the blocks must stay until then.
  m_spillWait = true;
  while (m_readerCopying && !m_shutdown) WaitQvCondition(&m_freeReady, &m_mutex);
  m_spillWait = false;
  if (m_shutdown) return false;
  // Sizes are taken after the wait, as the reader may have consumed data during it.
  int64_t size = std::max(2 * TotalBufferSize, m_dataSize + need);
  // StepUp adds a whole step to an exact multiple, hence the minus 1: 8 MiB stays 8 MiB and 9 MiB
  // becomes 10 MiB.
  size = std::min(StepUp(size - 1), m_growCap);
  if (size <= m_dataSize || !OpenTempFile(size)) return false;
  int64_t at = 0;
  bool ok = true;
  size_t closed = 0;  // the next of m_blockEnds
  for (size_t i = 0; ok && i < m_queue.size(); ++i) {
    // Unread bytes start at m_readOffset in the front block and end at m_writeOffset in the back
    // one; blocks between are full unless Reserve closed them early.
    const int64_t from = i == 0 ? m_readOffset : 0;
    int64_t to = i + 1 == m_queue.size() ? m_writeOffset : kBS;
    // The early ends are kept in queue order, so one running index finds them all.
    if (closed < m_blockEnds.size() && m_blockEnds[closed].first == m_queue[i]) to = m_blockEnds[closed++].second;
    if (to > from) ok = WriteMappingFile(m_queue[i] + from, to - from, at);
    at += to > from ? to - from : 0;
  }
  // The blocks are still untouched at this point, so a failed write or a sum that does not match
  // leaves a working memory pipe.
  if (!ok || at != m_dataSize) {
    close(m_fd);
    m_fd = -1;
    return false;
  }
  for (uint8_t *b : m_queue) qvpipe::GiveBlock(b);
  for (uint8_t *b : m_spare) qvpipe::GiveBlock(b);
  m_queue.clear();
  m_spare.clear();
  m_blockEnds.clear();
  m_diskMode = true;
  TotalBufferSize = m_blockSize = size;
  m_readOffset = 0;
  m_writeOffset = m_dataSize % size;
  DbgPrintf(2, "Pipe=%x moved to a file of %lld bytes", PipeId(this), static_cast<long long>(size));
  return true;
}

// When on, a full pipe makes Write enlarge the storage up to cap instead of waiting for the
// reader.
void CExtPipe::SetGrowing(bool on, int64_t cap) {
  LockQvMutex(&m_mutex);
  m_grow = on;
  m_growCap = cap;
  UnlockQvMutex(&m_mutex);
}

// Lets the caller tell a Write that failed for want of room from one ended by Shutdown. The flag
// stays set until Reset.
bool CExtPipe::GrowFailed() {
  LockQvMutex(&m_mutex);
  const bool failed = m_growFailed;
  UnlockQvMutex(&m_mutex);
  return failed;
}

// Makes the nth Write or Commit of exactly count bytes fail; an nth of 0 turns this off.
void CExtPipe::FailWriteForTest(unsigned long count, uint32_t nth) {
  LockQvMutex(&m_mutex);
  m_failCount = count;
  m_failNth = nth;
  UnlockQvMutex(&m_mutex);
}

// In memory mode only spare blocks and the rest of the back block count. With two blocks, 1.5 MiB
// written and 0.5 MiB read, 2.5 MiB are free and 1 MiB is data; the 0.5 MiB already read comes
// back only when its block is recycled.
int64_t CExtPipe::FreeLocked() const {
  if (m_diskMode) return TotalBufferSize - m_dataSize;
  return static_cast<int64_t>(m_spare.size()) * kBS + (m_queue.empty() ? 0 : kBS - m_writeOffset);
}

// Returns read-out blocks to the spares. With no data left and no copy under
// way, the last block starts over at offset 0, so all the space is free again.
void CExtPipe::RecycleLocked() {
  // A file ring needs no recycling, since its free space follows from m_dataSize alone.
  if (m_diskMode) return;
  while (!m_queue.empty() && m_readOffset == FrontBlockEndLocked()) {
    // The early end must go with its block, or it would cut the block short when it is used again.
    if (!m_blockEnds.empty() && m_blockEnds.front().first == m_queue.front()) m_blockEnds.pop_front();
    m_spare.push_back(m_queue.front());
    m_queue.pop_front();
    m_readOffset = 0;
    if (m_queue.empty()) m_writeOffset = 0;
  }
  // While the writer copies or holds a reservation it has a pointer into this block, so the block
  // must stay queued. A reader's copy needs no check, as its bytes leave m_dataSize only
  // afterwards.
  if (m_dataSize == 0 && m_queue.size() == 1 && !m_writerCopying) {
    m_spare.push_back(m_queue.front());
    m_queue.pop_front();
    m_readOffset = m_writeOffset = 0;
  }
}

bool CExtPipe::WriterWakeDue() const {
  if (m_shutdown) return true;
  if (m_writeWaitSize == 0) return false;
  // A page limit of 0 means the writer waits for space alone; with a limit of 1 it also waits
  // until PageCount is 1 or less.
  return FreeLocked() >= m_writeWaitSize && (m_waitPageCount == 0 || m_waitPageCount >= PageCount);
}

// Signals only once the writer's whole condition holds, not after every piece read. The writer
// clears m_writeWaitSize itself.
void CExtPipe::WakeWriterLocked() {
  if (m_writeWaitSize != 0 && WriterWakeDue()) {
    DbgPrintf(2, "Pipe=%x Set write data ready", PipeId(this));
    SignalQvCondition(&m_freeReady);
  }
}

// Goes on after short writes and interrupted calls. A null buffer writes zeros: 150000 bytes go
// out as 65536, 65536 and 18928. pwrite carries its own offset, so reader and writer can share the
// descriptor without disturbing a common file position.
bool CExtPipe::WriteMappingFile(const uint8_t *buffer, int64_t count, int64_t offset) {
  while (count > 0) {
    const uint8_t *src = buffer ? buffer : kZeros;
    size_t n = static_cast<size_t>(buffer ? count : std::min<int64_t>(count, sizeof kZeros));
    ssize_t w = pwrite(m_fd, src, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    if (buffer) buffer += w;
    count -= w;
    offset += w;
  }
  return true;
}

bool CExtPipe::ReadMappingFile(uint8_t *buffer, int64_t count, int64_t offset) {
  while (count > 0) {
    ssize_t r = pread(m_fd, buffer, static_cast<size_t>(count), static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    // End of file counts as failure too, because the caller asks only for bytes that were written.
    if (r <= 0) return false;
    buffer += r;
    count -= r;
    offset += r;
  }
  return true;
}

// A reader waits on the empty pipe with room left in its destination.
bool CExtPipe::HandOverDue() const {
  // The pipe must be empty, or the new bytes would overtake older ones still queued.
  return m_handDestination && m_dataSize == 0 && m_handFilled < m_handRoom;
}

// Copies the next bytes straight into the waiting reader's destination; the
// reader stays in its wait until the copy is done, so the destination lives.
void CExtPipe::HandOverLocked(const uint8_t **source, int64_t *remaining) {
  // At most what the reader still lacks; Write's loop deals with the rest.
  const int64_t piece = std::min(*remaining, m_handRoom - m_handFilled);
  uint8_t *target = m_handDestination + m_handFilled;
  // Holds the reader in AwaitDataLocked while the lock is released, even if Shutdown comes
  // meanwhile.
  m_writerHanding = true;
  UnlockQvMutex(&m_mutex);
  if (*source) {
    memcpy(target, *source, static_cast<size_t>(piece));
  } else {
    memset(target, 0, static_cast<size_t>(piece));
  }
  LockQvMutex(&m_mutex);
  m_writerHanding = false;
  m_handFilled += piece;
  m_handedOver += piece;
  m_written += piece;
  // A null source stays null, as it stands for zeros throughout.
  if (*source) *source += piece;
  *remaining -= piece;
  // The lent room was all the read still lacked, so the read is now complete and the follow
  // callback can look at its bytes.
  if (m_follow && !m_followLent && m_handFilled == m_handRoom) LendFollowLocked();
  BroadcastQvCondition(&m_dataReady);
}

// The waiting read is complete: its follow destination is lent in its place
// before the reader wakes, so the bytes the writer puts in next go there.
void CExtPipe::LendFollowLocked() {
  // The callback works out the room from the bytes just read and runs with the pipe's lock held; 0
  // or less means nothing is lent.
  const int64_t room = m_follow->room(m_followReadBytes, m_follow->context);
  if (room <= 0) return;
  // The read's own count is saved, because m_handFilled starts again for the follow destination.
  m_readHanded = m_handFilled;
  m_handDestination = m_follow->destination;
  m_handRoom = room;
  m_handFilled = 0;
  m_followLent = true;
}

// The read is complete and the pipe empty: the reader waits with the follow
// destination lent, as long as a plain read of those bytes would wait.
void CExtPipe::AwaitFollowLocked(FollowLend *follow, const void *readBytes) {
  // With data already queued the next plain read takes it, and a reader that must not wait lends
  // nothing.
  if (m_noWait || m_shutdown || m_dataSize != 0) return;
  const int64_t room = follow->room(readBytes, follow->context);
  if (room <= 0) return;
  int64_t handed = 0;
  AwaitDataLocked(follow->destination, room, &handed);
  follow->filled = handed;
  m_followHandedOver += handed;
}

// Waits on the empty pipe for any data, lending the destination (if any) to
// the writer meanwhile; handed says how many bytes the writer put there.
void CExtPipe::AwaitDataLocked(uint8_t *destination, int64_t wanted, int64_t *handed) {
  // The writer may itself wait for this side to free space.
  m_readWaitSize = 1;
  m_handDestination = destination;
  // A read that only skips bytes has no destination, so its data goes through the pipe's storage.
  m_handRoom = destination ? wanted : 0;
  m_handFilled = 0;
  // Any handed byte or queued data ends the wait, so the caller must loop for the rest. The second
  // condition outlasts all others: the writer is still copying into the destination.
  while ((m_dataSize < 1 && m_handFilled == 0 && !m_shutdown) || m_writerHanding)
    WaitQvCondition(&m_dataReady, &m_mutex);
  m_readWaitSize = 0;
  *handed = m_handFilled;
  // The writer filled the read and went on to the follow destination, so m_handFilled now counts
  // the follow bytes and m_readHanded the read's.
  if (m_followLent) {
    *handed = m_readHanded;
    m_follow->filled = m_handFilled;
    m_followHandedOver += m_handFilled;
    m_followLent = false;
  }
  // Withdrawn before the lock is released, so the writer cannot reach a buffer the caller may
  // free.
  m_handDestination = nullptr;
  m_handRoom = m_handFilled = 0;
}

// Writes all bytes or returns false, in which case pieces already added stay in the pipe; a null
// source writes zeros. With two empty blocks, a maximum of 4 MiB and no reader waiting, 5 MiB go
// in as 2 and 2 MiB, then the call waits for 1 MiB of space unless the pipe may grow.
bool CExtPipe::Write(unsigned long count, const void *source) {
  const uint8_t *src = static_cast<const uint8_t *>(source);
  int64_t remaining = static_cast<int64_t>(count);
  LockQvMutex(&m_mutex);
  if (FailsForTestLocked(count)) {
    UnlockQvMutex(&m_mutex);
    return false;
  }
  while (remaining > 0) {
    if (m_shutdown) {
      UnlockQvMutex(&m_mutex);
      return false;
    }
    if (HandOverDue()) {
      HandOverLocked(&src, &remaining);
      continue;
    }
    // Takes back read-out blocks first, so the pipe does not grow or wait while it has space.
    RecycleLocked();
    uint8_t *target = nullptr;
    int64_t offset = 0;
    int64_t piece = 0;
    if (m_diskMode) {
      // Stops at the ring's physical end: 2 MiB at offset 7 of an 8 MiB ring go in as 1 MiB there
      // and 1 MiB at offset 0.
      piece = std::min({remaining, TotalBufferSize - m_dataSize, TotalBufferSize - m_writeOffset});
      offset = m_writeOffset;
    } else {
      if (m_queue.empty() || m_writeOffset == kBS) {
        bool grew = false;
        while (m_spare.empty() && TotalBufferSize < MaximumAllocateSize && GrowLocked()) grew = true;
        if (m_spare.empty() && m_grow) {
          // More blocks up to the memory threshold, then a file.
          const bool block = TotalBufferSize + kBS <= m_growCap && TotalBufferSize + kBS <= m_threshold && GrowLocked();
          // After a move to the file the loop starts over and takes the file branch.
          if (!block && SpillLocked(remaining)) continue;
          if (!block) {
            // A spill cut off by Shutdown is not counted as failed growth.
            m_growFailed = !m_shutdown;
            UnlockQvMutex(&m_mutex);
            DbgPrintf(1, "Pipe=%x cannot grow past %lld bytes", PipeId(this), static_cast<long long>(TotalBufferSize));
            return false;
          }
          grew = true;
        }
        if (grew) {
          DbgPrintf(2, "Pipe=%x Write graw size Total=%lld Free=%lld Data=%lld", PipeId(this),
                    static_cast<long long>(TotalBufferSize), static_cast<long long>(FreeLocked()),
                    static_cast<long long>(m_dataSize));
        }
        // Without a spare block piece stays 0, and the wait below follows.
        if (!m_spare.empty()) {
          if (m_queue.empty()) m_readOffset = 0;
          try {
            m_queue.push_back(m_spare.back());  // may need a new node of the queue
          } catch (const std::bad_alloc &) {
            m_growFailed = !m_shutdown;
            UnlockQvMutex(&m_mutex);
            DbgPrintf(1, "Pipe=%x cannot queue a block", PipeId(this));
            return false;
          }
          // Removed from the spares only after it is queued, so a failed push does not lose the
          // block.
          m_spare.pop_back();
          m_writeOffset = 0;
        }
      }
      if (!m_queue.empty() && m_writeOffset < kBS) {
        piece = std::min(remaining, kBS - m_writeOffset);
        target = m_queue.back() + m_writeOffset;
      }
    }
    if (piece <= 0 && m_grow && m_diskMode) {
      if (!GrowFileLocked(remaining)) {
        m_growFailed = true;
        UnlockQvMutex(&m_mutex);
        DbgPrintf(1, "Pipe=%x cannot grow its file past %lld bytes", PipeId(this), static_cast<long long>(TotalBufferSize));
        return false;
      }
      continue;
    }
    if (piece <= 0) {
      // Never more than one block or the whole buffer, as a larger amount might never be free at
      // once: 10 MiB left with 2 MiB blocks waits for 2 MiB.
      m_writeWaitSize = std::min(remaining, std::max<int64_t>(1, std::min(m_blockSize, TotalBufferSize)));
      m_waitPageCount = 0;
      if (m_readWaitSize != 0) SignalQvCondition(&m_dataReady);  // a data wait ends here
      DbgPrintf(2, "Pipe=%x Need to wait free for size=%lld", PipeId(this), static_cast<long long>(m_writeWaitSize));
      while (!WriterWakeDue()) WaitQvCondition(&m_freeReady, &m_mutex);
      m_writeWaitSize = 0;
      continue;
    }
    // Keeps the target block queued while the lock is released, so the reader can go on emptying
    // the pipe during the copy.
    m_writerCopying = true;
    UnlockQvMutex(&m_mutex);
    bool ok = true;
    if (m_diskMode) {
      ok = WriteMappingFile(src, piece, offset);
    } else if (src) {
      memcpy(target, src, static_cast<size_t>(piece));
    } else {
      memset(target, 0, static_cast<size_t>(piece));
    }
    LockQvMutex(&m_mutex);
    m_writerCopying = false;
    if (!ok) {
      UnlockQvMutex(&m_mutex);
      DbgPrintf(1, "Pipe=%x write to the pipe file failed", PipeId(this));
      return false;
    }
    if (src) src += piece;
    remaining -= piece;
    if (m_diskMode) {
      m_writeOffset = (offset + piece) % TotalBufferSize;
    } else {
      m_writeOffset += piece;
    }
    // Counted only after the copy, so the reader cannot see bytes that are not yet in place.
    m_dataSize += piece;
    m_written += piece;
    DbgPrintf(2, "Pipe=%x Write after write free space Total=%lld Free=%lld Data=%lld", PipeId(this),
              static_cast<long long>(TotalBufferSize), static_cast<long long>(FreeLocked()),
              static_cast<long long>(m_dataSize));
    WakeReaderLocked();
  }
  UnlockQvMutex(&m_mutex);
  return true;
}

bool CExtPipe::FailsForTestLocked(unsigned long count) {
  // The counter drops only for a matching size. With 512 bytes and nth 2, the first such write
  // passes, the second fails, and the counter at 0 lets later ones pass.
  if (m_failNth == 0 || m_shutdown || count != m_failCount || --m_failNth != 0) return false;
  m_growFailed = true;
  return true;
}

void CExtPipe::WakeReaderLocked() {
  if (m_readWaitSize != 0 && m_dataSize >= m_readWaitSize) {
    // One signal per wait; WaitData sets the size again if it has to wait further.
    m_readWaitSize = 0;
    DbgPrintf(2, "Pipe=%x Set read data ready", PipeId(this));
    SignalQvCondition(&m_dataReady);
  }
}

// The front block's data ends at its end, or where it was closed early.
int64_t CExtPipe::FrontBlockEndLocked() const {
  // The ends are in queue order, so only the first entry can belong to the front block.
  if (!m_blockEnds.empty() && !m_queue.empty() && m_blockEnds.front().first == m_queue.front())
    return m_blockEnds.front().second;
  return kBS;
}

// A free block for a room, within the limits Write keeps to: the maximum, and
// for a growing pipe the memory threshold and its cap (past them Write
// spills to a file or fails).
bool CExtPipe::SpareForReserveLocked() {
  // Unlike Write this does not wait for the reader: without a block within the limits the answer
  // is false.
  if (!m_spare.empty()) return true;
  if (TotalBufferSize < MaximumAllocateSize) return GrowLocked();
  return m_grow && TotalBufferSize + kBS <= m_growCap && TotalBufferSize + kBS <= m_threshold && GrowLocked();
}

// A spare block goes behind the data; the back block, if any, ends where its
// data ends. No exception under the pipe's lock: false leaves all as it was.
bool CExtPipe::CloseBackBlockLocked() {
  // Only a back block with an unused rest needs an entry; a full one ends at the block size
  // anyway.
  const bool early = !m_queue.empty() && m_writeOffset < kBS;
  try {
    if (early) m_blockEnds.emplace_back(m_queue.back(), m_writeOffset);
    try {
      m_queue.push_back(m_spare.back());
    } catch (const std::bad_alloc &) {
      // Takes the new end back, or the block would count as closed while it is still the one being
      // written.
      if (early) m_blockEnds.pop_back();
      throw;
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  if (m_queue.size() == 1) m_readOffset = 0;
  m_spare.pop_back();
  m_writeOffset = 0;
  return true;
}

// Gives the writer one unbroken room to fill in place, ended by Commit or Abandon; Write must not
// be called in between, as it would use the same bytes. Null after a shutdown, in file mode, with
// a reservation still open, for a size outside 1 to one block, or without a block. If 0.5 MiB is
// left and 1 MiB is asked for, the back block is closed at 1.5 MiB and the room starts in a spare.
uint8_t *CExtPipe::Reserve(int64_t size) {
  LockQvMutex(&m_mutex);
  uint8_t *room = nullptr;
  if (!m_shutdown && !m_diskMode && m_reserved == 0 && size > 0 && size <= kBS) {
    RecycleLocked();
    const bool fits = !m_queue.empty() && kBS - m_writeOffset >= size;
    if (fits || (SpareForReserveLocked() && CloseBackBlockLocked())) room = m_queue.back() + m_writeOffset;
  }
  if (room) {
    m_reserved = size;
    m_writerCopying = true;  // the back block stays in place meanwhile
  }
  UnlockQvMutex(&m_mutex);
  return room;
}

// Publishes the first count bytes of the room, limited to the reserved size; the rest is free
// again. The reservation ends even when the result is false.
bool CExtPipe::Commit(int64_t count) {
  LockQvMutex(&m_mutex);
  const int64_t n = std::max<int64_t>(0, std::min(count, m_reserved));
  bool ok = m_reserved > 0 && !m_shutdown && !FailsForTestLocked(static_cast<unsigned long>(n));
  m_reserved = 0;
  m_writerCopying = false;
  if (ok) {
    m_writeOffset += n;
    m_dataSize += n;
    m_written += n;
    m_committed += n;
    WakeReaderLocked();
  }
  UnlockQvMutex(&m_mutex);
  return ok;
}

// The write offset did not move during the reservation, so no data has to be undone. A block
// closed early for the room stays closed.
void CExtPipe::Abandon() {
  LockQvMutex(&m_mutex);
  m_reserved = 0;
  m_writerCopying = false;
  UnlockQvMutex(&m_mutex);
}

bool CExtPipe::Read(unsigned long count, void *destination) { return ReadThenLend(count, destination, nullptr); }

// Reads count bytes, then offers the follow destination to the writer for the bytes behind them.
// follow->filled says how many arrived there; it may be less than the room, and the caller has to
// read the rest.
bool CExtPipe::ReadThenLend(unsigned long count, void *destination, FollowLend *follow) {
  const bool lend = follow && destination && follow->destination && follow->room;
  if (follow) follow->filled = 0;
  LockQvMutex(&m_mutex);
  m_follow = lend ? follow : nullptr;
  m_followReadBytes = static_cast<const uint8_t *>(destination);
  const bool ok = ReadLocked(count, static_cast<uint8_t *>(destination));
  // Cleared before AwaitFollowLocked, so that wait cannot lend the follow destination a second
  // time.
  m_follow = nullptr;
  m_followReadBytes = nullptr;
  if (ok && lend && follow->filled == 0) AwaitFollowLocked(follow, destination);
  UnlockQvMutex(&m_mutex);
  return ok;
}

// Read's bytes under the pipe's lock (released around each copy).
bool CExtPipe::ReadLocked(unsigned long count, uint8_t *dst) {
  int64_t remaining = static_cast<int64_t>(count);
  if (m_shutdown) return false;
  // In no-wait mode a read takes everything or nothing, so this is checked before any byte is
  // consumed.
  if (m_noWait && m_dataSize < remaining) {
    DbgPrintf(2, "Not enough data for read package header!!");
    return false;
  }
  while (remaining > 0) {
    // A shutdown during the read also gives false, with some bytes possibly already in the
    // destination.
    if (m_shutdown) return false;
    if (m_dataSize == 0) {
      int64_t handed = 0;
      AwaitDataLocked(dst, remaining, &handed);
      if (dst) dst += handed;
      remaining -= handed;
      continue;
    }
    int64_t offset = m_readOffset;
    int64_t piece;
    const uint8_t *source = nullptr;
    const bool disk = m_diskMode;
    if (disk) {
      piece = std::min({remaining, m_dataSize, TotalBufferSize - offset});
    } else {
      piece = std::min({remaining, m_dataSize, FrontBlockEndLocked() - offset});
      source = m_queue.front() + offset;
      // Holds off a spill, which would give this block back to the pool during the copy.
      m_readerCopying = true;
    }
    UnlockQvMutex(&m_mutex);
    bool ok = true;
    if (disk) {
      if (dst) {
        ok = ReadMappingFile(dst, piece, offset);
      }
    } else if (dst) {
      memcpy(dst, source, static_cast<size_t>(piece));
    }
    LockQvMutex(&m_mutex);
    m_readerCopying = false;
    if (m_spillWait) BroadcastQvCondition(&m_freeReady);
    if (!ok) {
      DbgPrintf(1, "Pipe=%x read from the pipe file failed", PipeId(this));
      return false;
    }
    if (dst) dst += piece;
    remaining -= piece;
    // Uses the ring's size after the copy, not before. If the file grew from 8 to 16 MiB
    // meanwhile, a piece ending at 8 MiB leaves the offset there, where the wrapped data now
    // continues; in an unchanged ring it returns to 0.
    m_readOffset = disk ? (offset + piece) % TotalBufferSize : offset + piece;
    m_dataSize -= piece;
    // Recycling comes before the wake, which judges by the free space it yields.
    RecycleLocked();
    WakeWriterLocked();
  }
  return true;
}

void CExtPipe::WaitFree(int64_t size) {
  LockQvMutex(&m_mutex);
  RecycleLocked();
  // More than the whole buffer could never become free, so the request is cut to it.
  const int64_t need = std::min(size, TotalBufferSize);
  if (need > 0 && FreeLocked() < need && !m_shutdown) {
    DbgPrintf(2, "Pipe=%x need to wait ", PipeId(this));
    m_writeWaitSize = need;
    m_waitPageCount = 0;
    // Ends a WaitData on the other side, or both threads would wait for each other.
    if (m_readWaitSize != 0) SignalQvCondition(&m_dataReady);
    while (!WriterWakeDue()) WaitQvCondition(&m_freeReady, &m_mutex);
    m_writeWaitSize = 0;
  }
  UnlockQvMutex(&m_mutex);
}

// Returns on shutdown as well, without a result; the writer learns of it from its next Write.
void CExtPipe::WaitFreeAndPageCount(int64_t size, uint32_t page) {
  LockQvMutex(&m_mutex);
  RecycleLocked();
  const int64_t need = std::min(size, TotalBufferSize);
  // Waits until both hold: enough free space and no more than page pages, so
  // small pages held in a roomy pipe still throttle the writer.
  if (need > 0 && (FreeLocked() < need || PageCount > page) && !m_shutdown) {
    DbgPrintf(2, "Pipe=%x need to wait ", PipeId(this));
    m_writeWaitSize = need;
    m_waitPageCount = page;
    if (m_readWaitSize != 0) SignalQvCondition(&m_dataReady);
    while (!WriterWakeDue()) WaitQvCondition(&m_freeReady, &m_mutex);
    m_writeWaitSize = 0;
    m_waitPageCount = 0;
  }
  UnlockQvMutex(&m_mutex);
}

// Gives no promise that size bytes are there: it also returns on shutdown or when the writer is
// stuck for space.
void CExtPipe::WaitData(int64_t size) {
  LockQvMutex(&m_mutex);
  const int64_t need = std::min(size, TotalBufferSize);
  // A writer waiting for space adds nothing until this side reads: the pipe
  // holds all it can.
  while (need > 0 && m_dataSize < need && !m_shutdown && m_writeWaitSize == 0) {
    m_readWaitSize = need;
    WaitQvCondition(&m_dataReady, &m_mutex);
  }
  m_readWaitSize = 0;
  UnlockQvMutex(&m_mutex);
}

bool CExtPipe::IsHighUsage() {
  LockQvMutex(&m_mutex);
  const int64_t freeSize = FreeLocked();
  DbgPrintf(2, "Pipe=%x Free size (%lld) + MaximumAllocateSize(%lld) - TotalBufferSize(%lld) : MinimizeAllocateSize(%lld)",
            PipeId(this), static_cast<long long>(freeSize), static_cast<long long>(MaximumAllocateSize),
            static_cast<long long>(TotalBufferSize), static_cast<long long>(MinimizeAllocateSize));
  DbgPrintf(2, "Pipe=%x MaximumPage Count = %d : Current Page Count= %d", PipeId(this),
            static_cast<int>(MaximumPageCount), static_cast<int>(PageCount));
  // Compares the space still to be had, free or not yet allocated, with the minimum. With a
  // maximum of 8 MiB, a minimum of 2 and 1 MiB free, a total of 4 MiB gives 5 and is not high,
  // while a total of 8 MiB gives 1 and is. A page maximum of 0 sets no page limit.
  const bool high = freeSize + MaximumAllocateSize - TotalBufferSize < MinimizeAllocateSize ||
                    (MaximumPageCount != 0 && PageCount >= MaximumPageCount);
  UnlockQvMutex(&m_mutex);
  return high;
}

void CExtPipe::WaitToLowUsage() {
  LockQvMutex(&m_mutex);
  // For 8 and 2 MiB this is 6 MiB; with only 4 MiB allocated it is cut to 4, so the pipe has to
  // empty.
  int64_t low = std::max(MaximumAllocateSize - MinimizeAllocateSize, MinimizeAllocateSize);
  low = std::min(low, TotalBufferSize);
  const bool pageLimit = MaximumPageCount != 0 && PageCount >= MaximumPageCount;
  DbgPrintf(2, "Pipe=%x Low size = %lld ", PipeId(this), static_cast<long long>(low));
  // Released here because the wait methods below take the lock themselves.
  UnlockQvMutex(&m_mutex);
  if (low == 0) return;
  if (pageLimit) {
    WaitFreeAndPageCount(low, 1);
  } else {
    WaitFree(low);
  }
}

bool CExtPipe::IsBufferFull(unsigned long count) {
  LockQvMutex(&m_mutex);
  RecycleLocked();
  int64_t need = static_cast<int64_t>(count);
  // The file ring never grows: a packet larger than it is written in pieces.
  if (m_diskMode) need = std::min(need, TotalBufferSize);
  // In memory mode the need is not cut, so a packet larger than all the blocks reports full until
  // the buffer is enlarged.
  const bool full = FreeLocked() < need;
  UnlockQvMutex(&m_mutex);
  return full;
}

// In memory mode each call adds one block whatever count is, and is not held to the maximum: with
// nothing free, 5 MiB take three calls.
bool CExtPipe::EnlargeBuffer(unsigned long count) {
  LockQvMutex(&m_mutex);
  bool ok;
  if (m_diskMode) {
    // No growth in a file: wait for the reader to make the room instead.
    const int64_t need = std::min(static_cast<int64_t>(count), TotalBufferSize);
    if (FreeLocked() < need && !m_shutdown) {
      m_writeWaitSize = need;
      m_waitPageCount = 0;
      while (!WriterWakeDue()) WaitQvCondition(&m_freeReady, &m_mutex);
      m_writeWaitSize = 0;
    }
    ok = !m_shutdown;
  } else {
    // A spare block joins behind the write end, never inside unread data.
    ok = GrowLocked();
    if (ok) {
      DbgPrintf(2, "Pipe=%x Graw size Total=%lld Free=%lld Data=%lld", PipeId(this),
                static_cast<long long>(TotalBufferSize), static_cast<long long>(FreeLocked()),
                static_cast<long long>(m_dataSize));
    }
  }
  UnlockQvMutex(&m_mutex);
  return ok;
}

void CExtPipe::SetMaximumPageCount(uint32_t count) {
  LockQvMutex(&m_mutex);
  MaximumPageCount = count;
  UnlockQvMutex(&m_mutex);
}

void CExtPipe::IncreasePageCount() {
  LockQvMutex(&m_mutex);
  ++PageCount;
  UnlockQvMutex(&m_mutex);
}

// Stops at 0, as the unsigned count would otherwise wrap to a huge value. The writer may be
// waiting for fewer pages, so its condition is checked again.
void CExtPipe::DecreasePageCount() {
  LockQvMutex(&m_mutex);
  if (PageCount > 0) --PageCount;
  WakeWriterLocked();
  UnlockQvMutex(&m_mutex);
}

uint32_t CExtPipe::GetPageCount() {
  LockQvMutex(&m_mutex);
  const uint32_t n = PageCount;
  UnlockQvMutex(&m_mutex);
  return n;
}

// Wakes both sides for good: waits end, and further reads and writes return false even if data is
// left.
void CExtPipe::Shutdown() {
  LockQvMutex(&m_mutex);
  m_shutdown = true;
  BroadcastQvCondition(&m_dataReady);
  BroadcastQvCondition(&m_freeReady);
  UnlockQvMutex(&m_mutex);
}

void CExtPipe::SetNoWait(bool on) {
  LockQvMutex(&m_mutex);
  m_noWait = on;
  UnlockQvMutex(&m_mutex);
}

// All values come from one hold of the lock, so they belong together. readerWaiting is true only
// for a wait that lent a destination.
CExtPipe::Counters CExtPipe::GetCounters() {
  LockQvMutex(&m_mutex);
  const Counters c{.total = TotalBufferSize,
                   .free = FreeLocked(),
                   .data = m_dataSize,
                   .maximum = MaximumAllocateSize,
                   .minimum = MinimizeAllocateSize,
                   .blockSize = m_blockSize,
                   .diskMode = m_diskMode,
                   .handedOver = m_handedOver,
                   .readerWaiting = m_handDestination != nullptr,
                   .followHandedOver = m_followHandedOver,
                   .written = m_written,
                   .committed = m_committed};
  UnlockQvMutex(&m_mutex);
  return c;
}
