// Byte pipe and pipeline packets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "support/Sha256.h"
#include "job/CExtPipe.h"
#include "job/PipePacket.h"
#include "job/testing/PipeSupport.h"

namespace {

constexpr int64_t MiB = 1 << 20;

// A meminfo fixture in a private temporary file.
class MemInfoFile {
public:
  explicit MemInfoFile(const std::string &text) {
    char tmpl[] = "/tmp/qv_meminfoXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) {
      path_ = tmpl;
      EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(fd);
    }
  }
  ~MemInfoFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  const char *path() const { return path_.c_str(); }

private:
  std::string path_;
};

const MemInfoFile &PlentyOfMemory() {
  static MemInfoFile f("MemTotal: 67108864 kB\nMemFree: 1000 kB\nMemAvailable: 33554432 kB\n");
  return f;
}
const MemInfoFile &LittleMemory() {
  static MemInfoFile f("MemTotal: 1024 kB\nMemFree: 512 kB\nMemAvailable: 512 kB\n");
  return f;
}

CExtPipeLimits Limits(const MemInfoFile &meminfo, int64_t hardLimit = INT64_MAX) {
  CExtPipeLimits l;
  l.PipeMemoryUsageDivider = 2;
  l.PipeDiskModeHardLimit = hardLimit;
  l.pszMemInfoPath = meminfo.path();
  return l;
}

// xorshift64 stream of bytes, the same for writer and reader checks.
void FillRandom(uint64_t *state, uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; i += 8) {
    *state ^= *state << 13;
    *state ^= *state >> 7;
    *state ^= *state << 17;
    memcpy(p + i, state, std::min<size_t>(8, n - i));
  }
}

// Chunk sizes spread evenly on a log scale from 1 byte to maxChunk.
size_t ChunkSize(std::mt19937_64 &rng, size_t maxChunk) {
  std::uniform_real_distribution<double> d(0.0, std::log(static_cast<double>(maxChunk)));
  return std::max<size_t>(1, std::min<size_t>(maxChunk, static_cast<size_t>(std::exp(d(rng)))));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZED_BUILD 1
#endif

int64_t StressBytes() {
#if defined(QV_SANITIZED_BUILD) || UINTPTR_MAX == 0xFFFFFFFFu
  return 64 * MiB;  // sanitizer and emulated i386 runs
#else
  return 1024 * MiB;
#endif
}
#undef QV_SANITIZED_BUILD

// With inPlace the writer fills a reserved room where the pipe gives one
// (a third larger than the chunk, as a device read that ends short) and
// writes through Write where it does not.
void Stress(CExtPipe &pipe, int64_t total, uint64_t seed, bool inPlace = false) {
  const size_t maxChunk = static_cast<size_t>(3 * pipe.GetCounters().maximum);
  std::string inDigest, outDigest;
  std::thread writer([&] {
    std::mt19937_64 rng(seed);
    uint64_t state = seed | 1;
    std::vector<uint8_t> buf(maxChunk);
    qvtest::Sha256 sha;
    for (int64_t left = total; left > 0;) {
      size_t n = std::min<size_t>(ChunkSize(rng, maxChunk), static_cast<size_t>(left));
      uint8_t *room = inPlace ? pipe.Reserve(std::min<int64_t>(CExtPipe::kBlockSize, int64_t(n + n / 3))) : nullptr;
      if (room) {
        n = std::min<size_t>(n, CExtPipe::kBlockSize);
        FillRandom(&state, room, n);
        sha.Update(room, n);
        ASSERT_TRUE(pipe.Commit(int64_t(n)));
      } else {
        FillRandom(&state, buf.data(), n);
        sha.Update(buf.data(), n);
        ASSERT_TRUE(pipe.Write(n, buf.data()));
      }
      left -= static_cast<int64_t>(n);
    }
    inDigest = sha.HexDigest();
  });
  std::mt19937_64 rng(seed + 1);
  std::vector<uint8_t> buf(maxChunk);
  qvtest::Sha256 sha;
  for (int64_t left = total; left > 0;) {
    size_t n = std::min<size_t>(ChunkSize(rng, maxChunk), static_cast<size_t>(left));
    ASSERT_TRUE(pipe.Read(n, buf.data()));
    sha.Update(buf.data(), n);
    left -= static_cast<int64_t>(n);
  }
  writer.join();
  outDigest = sha.HexDigest();
  EXPECT_EQ(inDigest, outDigest);
  EXPECT_EQ(pipe.GetCounters().data, 0);
}

TEST(CExtPipeStress, MemoryModeMovesRandomChunksIntact) {
  CExtPipe pipe(Limits(PlentyOfMemory()), 0, 4 * MiB - 1);
  ASSERT_FALSE(pipe.GetCounters().diskMode);
  Stress(pipe, StressBytes(), 19);
}

TEST(CExtPipeStress, DiskModeMovesRandomChunksIntact) {
  CExtPipe pipe(Limits(LittleMemory()), 1 * MiB, 4 * MiB - 1);
  ASSERT_TRUE(pipe.GetCounters().diskMode);
  Stress(pipe, StressBytes(), 23);
}

TEST(CExtPipeStress, InPlaceWritesMoveRandomChunksIntact) {
  CExtPipe pipe(Limits(PlentyOfMemory()), 0, 4 * MiB - 1);
  Stress(pipe, StressBytes() / 4, 23, true);
  EXPECT_GT(pipe.GetCounters().committed, 0);
}

TEST(CExtPipe, SizesStepUpTo2MiB) {
  struct Case {
    int64_t minimum, maximum, wantMin, wantMax, wantTotal;
  } cases[] = {
      {0, 0, 2 * MiB, 2 * MiB, 4 * MiB},           // still two blocks
      {2 * MiB, 2 * MiB, 4 * MiB, 4 * MiB, 4 * MiB},  // a multiple gains a step
      {3 * MiB, 3 * MiB, 4 * MiB, 4 * MiB, 4 * MiB},
      {5 * MiB, 1 * MiB, 6 * MiB, 6 * MiB, 6 * MiB},  // maximum raised to the minimum
      {-7, -9, 2 * MiB, 2 * MiB, 4 * MiB},
  };
  for (const Case &c : cases) {
    CExtPipe pipe(Limits(PlentyOfMemory()), c.minimum, c.maximum);
    auto k = pipe.GetCounters();
    EXPECT_EQ(k.minimum, c.wantMin) << c.minimum;
    EXPECT_EQ(k.maximum, c.wantMax) << c.maximum;
    EXPECT_EQ(k.total, c.wantTotal) << c.minimum;
    EXPECT_EQ(k.free, c.wantTotal);
    EXPECT_FALSE(k.diskMode);
  }
}

// A job's pipe blocks wait for the next job's pipes (a one-sheet job would fault a
// sheet's worth of fresh blocks in every job) until they are released.
TEST(CExtPipe, BlocksWaitForTheNextJobUntilReleased) {
  qvpipe::ReleaseKeptBlocks();
  int64_t blocks = 0;
  {
    CExtPipe pipe(Limits(PlentyOfMemory()), 6 * MiB, 8 * MiB);
    ASSERT_TRUE(pipe.Write(7 * MiB, nullptr));  // grows past its minimum
    blocks = pipe.GetCounters().total / CExtPipe::kBlockSize;
  }
  ASSERT_GT(blocks, 3);
  EXPECT_EQ(qvpipe::KeptBlockCount(), size_t(blocks));
  {
    CExtPipe next(Limits(PlentyOfMemory()), 6 * MiB, 8 * MiB);
    EXPECT_EQ(qvpipe::KeptBlockCount(), size_t(blocks) - size_t(next.GetCounters().total / CExtPipe::kBlockSize));
  }
  EXPECT_EQ(qvpipe::KeptBlockCount(), size_t(blocks));
  qvpipe::ReleaseKeptBlocks();
  EXPECT_EQ(qvpipe::KeptBlockCount(), 0u);
}

// A pipe block's data starts well inside a 4 KiB page: a buffer at or a few bytes
// past a page's start (the heap's large blocks are 16 bytes in) would otherwise
// alias the block in every copy, out of it (data on the boundary) or into it (data
// a few bytes in). The block still holds a whole block's bytes, and a pipe holds
// every byte its sizing promises, with no reader.
TEST(CExtPipe, BlockDataStartsMidPageAndPipesHoldTheirSize) {
  constexpr uintptr_t kPageBytes = 4096;
  constexpr uintptr_t kAliasReachBytes = 512;  // a copy's loads run up to a few hundred bytes ahead of its stores
  qvpipe::ReleaseKeptBlocks();
  uint8_t *block = qvpipe::TakeBlock();
  ASSERT_TRUE(block);
  const uintptr_t inPage = reinterpret_cast<uintptr_t>(block) % kPageBytes;
  EXPECT_GE(inPage, kAliasReachBytes);
  EXPECT_LE(inPage, kPageBytes - kAliasReachBytes);
  memset(block, 0xA5, size_t(qvpipe::kBlockBytes));  // every data byte is the block's own
  qvpipe::GiveBlock(block);
  qvpipe::ReleaseKeptBlocks();

  struct Case {
    int64_t sizedFor;  // the pipe's minimum and maximum
    int64_t holds;     // bytes it takes with no reader
  } cases[] = {{0, 2 * MiB}, {3 * MiB, 4 * MiB}, {4 * MiB, 6 * MiB}, {7 * MiB, 8 * MiB}};
  for (const Case &c : cases) {
    CExtPipe pipe(Limits(PlentyOfMemory()), c.sizedFor, c.sizedFor);
    std::vector<uint8_t> data(size_t(c.holds));
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + i / 4099);
    ASSERT_FALSE(pipe.IsBufferFull(static_cast<unsigned long>(c.holds))) << c.sizedFor;  // else the write would wait
    ASSERT_TRUE(pipe.Write(static_cast<unsigned long>(c.holds), data.data()));
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(pipe.Read(static_cast<unsigned long>(c.holds), back.data()));
    EXPECT_TRUE(back == data) << c.sizedFor;
  }
  qvpipe::ReleaseKeptBlocks();
}

// A job's work blocks wait for the next job: each asks for the smallest kept block
// that holds its bytes, and the smallest goes when too many are kept.
TEST(CExtPipe, JobBlocksWaitForTheNextJob) {
  qvpipe::ReleaseKeptBlocks();
  uint64_t got = 0;
  uint8_t *small = qvpipe::TakeJobBlock(100, &got);
  uint8_t *large = qvpipe::TakeJobBlock(3000, &got);
  ASSERT_TRUE(small && large);
  qvpipe::GiveJobBlock(small, 100);
  qvpipe::GiveJobBlock(large, 3000);
  EXPECT_EQ(qvpipe::KeptJobBlockCount(), 2u);
  struct Case {
    uint64_t size;
    const uint8_t *want;  // null: a new block
    uint64_t wantAllocated;
  } cases[] = {
      {50, small, 100},      // the smallest that holds them
      {2000, large, 3000},
      {4000, nullptr, 4000}, // none holds them
  };
  for (const Case &c : cases) {
    uint8_t *b = qvpipe::TakeJobBlock(c.size, &got);
    ASSERT_NE(b, nullptr);
    if (c.want) {
      EXPECT_EQ(b, c.want) << c.size;
    }
    EXPECT_EQ(got, c.wantAllocated) << c.size;
    qvpipe::GiveJobBlock(b, got);
  }
  EXPECT_EQ(qvpipe::KeptJobBlockCount(), 3u);
  uint8_t *fourth = qvpipe::TakeJobBlock(5000, &got);
  qvpipe::GiveJobBlock(fourth, got);  // the 100-byte block goes
  EXPECT_EQ(qvpipe::KeptJobBlockCount(), qvpipe::kKeptJobBlocksMax);
  uint8_t *b = qvpipe::TakeJobBlock(50, &got);
  EXPECT_EQ(got, 3000u);  // the smallest kept is the 3000-byte block
  qvpipe::GiveJobBlock(b, got);
  qvpipe::ReleaseKeptBlocks();
  EXPECT_EQ(qvpipe::KeptJobBlockCount(), 0u);
}

TEST(CExtPipe, MemoryModeCapsMaximumAtThreshold) {
  // 8192 kB available, divider 2: 4 MiB.
  MemInfoFile meminfo("MemAvailable: 8192 kB\n");
  CExtPipe pipe(Limits(meminfo), 0, 64 * MiB);
  EXPECT_EQ(pipe.GetCounters().maximum, 4 * MiB);
  EXPECT_FALSE(pipe.GetCounters().diskMode);
}

TEST(CExtPipe, DiskModeIsAFixedRingOfTheMaximum) {
  CExtPipe pipe(Limits(LittleMemory()), 1 * MiB, 3 * MiB);
  auto k = pipe.GetCounters();
  ASSERT_TRUE(k.diskMode);
  EXPECT_EQ(k.total, 4 * MiB);
  EXPECT_EQ(k.minimum, 4 * MiB);
  std::vector<uint8_t> data(4 * MiB, 7);
  ASSERT_TRUE(pipe.Write(data.size(), data.data()));
  EXPECT_EQ(pipe.GetCounters().total, 4 * MiB);
  EXPECT_EQ(pipe.GetCounters().free, 0);
  EXPECT_TRUE(pipe.IsBufferFull(1));
  std::vector<uint8_t> back(data.size());
  ASSERT_TRUE(pipe.Read(back.size(), back.data()));
  EXPECT_EQ(back, data);
}

// A growing pipe takes writes past its maximum without a reader, in memory
// and in its file ring (also when the data wrapped round the file's end), and
// gives the bytes back in order.
TEST(CExtPipe, GrowingPipeNeverWaitsAndKeepsOrder) {
  struct Case {
    const char *name;
    const MemInfoFile &meminfo;
    int64_t readFirst;  // bytes read before the writes past the maximum
  };
  const Case cases[] = {{"memory", PlentyOfMemory(), 0},
                        {"file", LittleMemory(), 0},
                        {"file wrapped", LittleMemory(), 3 * MiB + 5}};
  for (const Case &c : cases) {
    CExtPipe pipe(Limits(c.meminfo), 1 * MiB, 4 * MiB);
    pipe.SetGrowing(true);
    uint64_t w = 0x1234, r = 0x1234;
    std::vector<uint8_t> chunk(MiB + 3), back;
    int64_t written = 0, read = 0;
    auto put = [&](int64_t n) {
      while (n > 0) {
        const size_t k = size_t(std::min<int64_t>(n, int64_t(chunk.size())));
        FillRandom(&w, chunk.data(), k);
        ASSERT_TRUE(pipe.Write(k, chunk.data())) << c.name;
        n -= int64_t(k);
        written += int64_t(k);
      }
    };
    auto take = [&](int64_t n) {
      std::vector<uint8_t> got(static_cast<size_t>(n));
      ASSERT_TRUE(pipe.Read(got.size(), got.data())) << c.name;
      back.insert(back.end(), got.begin(), got.end());
      read += n;
    };
    put(4 * MiB);
    if (c.readFirst) take(c.readFirst);
    put(7 * MiB + 11);  // past the maximum, no reader
    EXPECT_GT(pipe.GetCounters().total, 4 * MiB) << c.name;
    EXPECT_FALSE(pipe.GrowFailed()) << c.name;
    take(written - read);
    // The same stream again, in the same chunks.
    std::vector<uint8_t> want;
    int64_t n = 4 * MiB, m = 7 * MiB + 11;
    for (int64_t *left : {&n, &m}) {
      while (*left > 0) {
        const size_t k = size_t(std::min<int64_t>(*left, int64_t(chunk.size())));
        FillRandom(&r, chunk.data(), k);
        want.insert(want.end(), chunk.begin(), chunk.begin() + k);
        *left -= int64_t(k);
      }
    }
    EXPECT_TRUE(back == want) << c.name;
  }
}

// A growing pipe keeps to the memory threshold: past it, its data moves to a
// file that grows on, also while a reader takes bytes out at the same time.
TEST(CExtPipe, GrowingPipeSpillsToAFilePastTheMemoryThreshold) {
  for (const bool readAlong : {false, true}) {
    CExtPipe pipe(Limits(PlentyOfMemory(), 6 * MiB), 1 * MiB, 4 * MiB);
    pipe.SetGrowing(true);
    ASSERT_FALSE(pipe.GetCounters().diskMode);
    const int64_t total = 16 * MiB + 7;
    uint64_t w = 0x51, r = 0x51;
    std::atomic<bool> started{false};
    std::string got, want;
    std::thread reader;
    if (readAlong) {
      reader = std::thread([&] {
        while (!started) std::this_thread::yield();
        std::vector<uint8_t> buf(MiB / 3);
        qvtest::Sha256 sha;
        for (int64_t left = total; left > 0;) {
          const size_t n = size_t(std::min<int64_t>(left, int64_t(buf.size())));
          if (!pipe.Read(n, buf.data())) break;
          sha.Update(buf.data(), n);
          left -= int64_t(n);
        }
        got = sha.HexDigest();
      });
    }
    std::vector<uint8_t> chunk(MiB + 3);
    qvtest::Sha256 in;
    for (int64_t left = total; left > 0;) {
      const size_t k = size_t(std::min<int64_t>(left, int64_t(chunk.size())));
      FillRandom(&w, chunk.data(), k);
      in.Update(chunk.data(), k);
      ASSERT_TRUE(pipe.Write(k, chunk.data())) << readAlong;
      left -= int64_t(k);
      if (total - left > 8 * MiB) started = true;
    }
    want = in.HexDigest();
    EXPECT_FALSE(pipe.GrowFailed());
    if (readAlong) {
      reader.join();
      EXPECT_EQ(got, want);
      continue;
    }
    const CExtPipe::Counters c = pipe.GetCounters();
    EXPECT_TRUE(c.diskMode);
    EXPECT_EQ(c.data, total);
    std::vector<uint8_t> back(static_cast<size_t>(total)), expect(static_cast<size_t>(total));
    ASSERT_TRUE(pipe.Read(back.size(), back.data()));
    for (int64_t at = 0; at < total;) {
      const size_t k = size_t(std::min<int64_t>(total - at, int64_t(chunk.size())));
      FillRandom(&r, expect.data() + at, k);
      at += int64_t(k);
    }
    EXPECT_TRUE(back == expect);
  }
}

// Past its cap a growing pipe fails the write (the job's -2006) instead of
// waiting; a reset clears the failure (the infrared/ultraviolet splitter
// resets its holding pipes after a sheet whose planes did not fit).
TEST(CExtPipe, GrowingPipeFailsPastItsCap) {
  for (const MemInfoFile *meminfo : {&PlentyOfMemory(), &LittleMemory()}) {
    CExtPipe pipe(Limits(*meminfo), 1 * MiB, 2 * MiB);
    pipe.SetGrowing(true, 6 * MiB);
    std::vector<uint8_t> data(5 * MiB, 1);
    ASSERT_TRUE(pipe.Write(data.size(), data.data()));
    EXPECT_FALSE(pipe.GrowFailed());
    EXPECT_FALSE(pipe.Write(data.size(), data.data()));
    EXPECT_TRUE(pipe.GrowFailed());
    // Emptied, the pipe starts over: the old failure is not the next write's.
    ASSERT_TRUE(pipe.Reset());
    EXPECT_FALSE(pipe.GrowFailed());
    EXPECT_TRUE(pipe.Write(data.size(), data.data()));
  }
}

// Offsets past 2 GiB in the ring file (also in the i386 build).
TEST(CExtPipe, DiskRingBeyondTwoGiB) {
  const int64_t GiB = 1024 * MiB;
  std::unique_ptr<CExtPipe> pipe;
  ASSERT_NO_THROW(pipe.reset(new CExtPipe(Limits(LittleMemory()), 1 * MiB, 3 * GiB)));
  ASSERT_TRUE(pipe->GetCounters().diskMode);
  EXPECT_GE(pipe->GetCounters().total, 3 * GiB);
  std::vector<uint8_t> data(1 * MiB, 9), back(data.size());
  ASSERT_TRUE(pipe->Write(data.size(), data.data()));
  ASSERT_TRUE(pipe->Read(back.size(), back.data()));
  EXPECT_EQ(back, data);
}

TEST(CExtPipe, HardLimitSendsToDisk) {
  CExtPipe pipe(Limits(PlentyOfMemory(), 2 * MiB), 2 * MiB, 8 * MiB);
  EXPECT_TRUE(pipe.GetCounters().diskMode);
  EXPECT_EQ(pipe.GetCounters().total, 10 * MiB);
}

TEST(CExtPipe, WritesGrowUpToTheMaximum) {
  CExtPipe pipe(Limits(PlentyOfMemory()), 0, 15 * MiB);  // maximum 16 MiB
  std::vector<uint8_t> data(2 * MiB, 1);
  ASSERT_TRUE(pipe.Write(data.size(), data.data()));  // ends exactly at a block end
  auto k = pipe.GetCounters();
  EXPECT_EQ(k.total, 4 * MiB);
  EXPECT_EQ(k.data, 2 * MiB);
  EXPECT_EQ(k.free, 2 * MiB);
  std::vector<uint8_t> big(9 * MiB, 2);
  ASSERT_TRUE(pipe.Write(big.size(), big.data()));  // larger than the free space
  k = pipe.GetCounters();
  EXPECT_EQ(k.data, 11 * MiB);
  EXPECT_EQ(k.total, 12 * MiB);
  EXPECT_EQ(k.free, 1 * MiB);
  EXPECT_FALSE(pipe.IsHighUsage());  // 1 + 16 - 12 >= 2
  ASSERT_TRUE(pipe.Write(4 * MiB, big.data()));
  k = pipe.GetCounters();
  EXPECT_EQ(k.total, 16 * MiB);
  EXPECT_TRUE(pipe.IsHighUsage());  // 1 + 16 - 16 < 2
}

TEST(CExtPipe, ReadEdgeCases) {
  CExtPipe pipe(Limits(PlentyOfMemory()), 0, 0);
  EXPECT_TRUE(pipe.Read(0, nullptr));
  uint8_t bytes[27];
  for (int i = 0; i < 27; ++i) bytes[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(pipe.Write(27, bytes));
  pipe.SetNoWait(true);
  uint8_t out[28] = {};
  EXPECT_FALSE(pipe.Read(28, out));
  EXPECT_EQ(pipe.GetCounters().data, 27);
  pipe.SetNoWait(false);
  ASSERT_TRUE(pipe.Read(3, nullptr));  // discards and frees
  EXPECT_EQ(pipe.GetCounters().data, 24);
  ASSERT_TRUE(pipe.Read(24, out));
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[23], 26);
  auto k = pipe.GetCounters();
  EXPECT_EQ(k.data, 0);
  EXPECT_EQ(k.free, k.total);  // empty pipe: all space free again
  ASSERT_TRUE(pipe.Write(5, nullptr));  // null source writes zeros
  ASSERT_TRUE(pipe.Read(5, out));
  EXPECT_EQ(out[4], 0);
}

TEST(CExtPipe, PageCountsAndEnlarge) {
  CExtPipe pipe(Limits(PlentyOfMemory()), 0, 0);
  pipe.DecreasePageCount();
  EXPECT_EQ(pipe.GetPageCount(), 0u);
  pipe.IncreasePageCount();
  pipe.IncreasePageCount();
  EXPECT_EQ(pipe.GetPageCount(), 2u);
  EXPECT_FALSE(pipe.IsHighUsage());
  pipe.SetMaximumPageCount(2);
  EXPECT_TRUE(pipe.IsHighUsage());
  EXPECT_TRUE(pipe.IsBufferFull(5 * MiB));
  while (pipe.IsBufferFull(5 * MiB)) ASSERT_TRUE(pipe.EnlargeBuffer(5 * MiB));
  EXPECT_EQ(pipe.GetCounters().total, 6 * MiB);
}

TEST(CExtPipe, LargerThanThePipeMovesInPieces) {
  for (bool disk : {false, true}) {
    CExtPipe pipe(disk ? Limits(LittleMemory()) : Limits(PlentyOfMemory()), 1 * MiB, 1 * MiB);
    ASSERT_EQ(pipe.GetCounters().diskMode, disk);
    std::vector<uint8_t> data(11 * MiB + 5);
    uint64_t state = 77;
    FillRandom(&state, data.data(), data.size());
    std::thread writer([&] { EXPECT_TRUE(pipe.Write(data.size(), data.data())); });
    std::vector<uint8_t> back(data.size());
    EXPECT_TRUE(pipe.Read(back.size(), back.data()));
    writer.join();
    EXPECT_TRUE(back == data) << disk;
  }
}

TEST(CExtPipe, WaitToLowUsageHonoursThePageLimit) {
  CExtPipe pipe(Limits(PlentyOfMemory()), 0, 0);
  pipe.SetMaximumPageCount(2);
  std::vector<uint8_t> page(3 * MiB, 9);
  ASSERT_TRUE(pipe.Write(page.size(), page.data()));
  pipe.IncreasePageCount();
  ASSERT_TRUE(pipe.Write(page.size() / 3, page.data()));
  pipe.IncreasePageCount();
  ASSERT_TRUE(pipe.IsHighUsage());
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    pipe.WaitToLowUsage();
    done = true;
  });
  std::vector<uint8_t> sink(4 * MiB);
  ASSERT_TRUE(pipe.Read(sink.size(), sink.data()));  // all space free, two pages still held
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Too many pages held keeps the writer waiting even with all space free.
  EXPECT_FALSE(done.load());
  pipe.DecreasePageCount();  // one page left: the wait ends
  waiter.join();
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(pipe.IsHighUsage());
}

TEST(CExtPipe, WaitToLowUsageWaitsForFreeSpace) {
  CExtPipe pipe(Limits(PlentyOfMemory()), 0, 4 * MiB);  // 2 MiB .. 6 MiB
  std::vector<uint8_t> data(6 * MiB, 1);
  ASSERT_TRUE(pipe.Write(data.size(), data.data()));
  ASSERT_TRUE(pipe.IsHighUsage());
  std::thread waiter([&] { pipe.WaitToLowUsage(); });  // low size 4 MiB
  ASSERT_TRUE(pipe.Read(4 * MiB, nullptr));
  waiter.join();
  EXPECT_GE(pipe.GetCounters().free, 4 * MiB);
}

TEST(CExtPipe, WaitDataEndsWhenTheWriterWaitsForSpace) {
  // A memory pipe full but for the part of its first block already read: the
  // writer waits for that block, so a reader waiting for a whole pipe of data
  // would wait on the writer for ever. Either side may start waiting first.
  for (const bool writerFirst : {true, false}) {
    SCOPED_TRACE(writerFirst ? "writer waits first" : "reader waits first");
    CExtPipe pipe(Limits(PlentyOfMemory()), 0, 4 * MiB);
    std::vector<uint8_t> data(6 * MiB, 1);
    ASSERT_TRUE(pipe.Write(data.size(), data.data()));
    ASSERT_TRUE(pipe.Read(1, nullptr));
    const int64_t total = pipe.GetCounters().total;
    std::atomic<bool> wrote{false}, done{false};
    auto startWriter = [&] {
      return std::thread([&] {
        wrote = pipe.Write(MiB, data.data());
      });
    };
    std::thread writer;
    if (writerFirst) {
      writer = startWriter();
      while (pipe.GetCounters().free != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the writer is in its wait
    }
    std::thread reader([&] {
      pipe.WaitData(total);
      done = true;
    });
    if (!writerFirst) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the reader is in its wait
      EXPECT_FALSE(done.load());
      writer = startWriter();
    }
    for (int i = 0; i < 200 && !done.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done.load());
    if (!done.load()) pipe.Shutdown();
    reader.join();
    std::vector<uint8_t> sink(7 * MiB - 1);
    if (done.load()) {
      EXPECT_TRUE(pipe.Read(sink.size(), sink.data()));
    }
    writer.join();
    EXPECT_EQ(wrote.load(), done.load());
  }
}

TEST(CExtPipe, ShutdownWakesEveryWait) {
  CExtPipe pipe(Limits(PlentyOfMemory()), 0, 0);
  std::atomic<int> ended{0};
  std::thread reader([&] {
    uint8_t b[16];
    EXPECT_FALSE(pipe.Read(sizeof b, b));
    ++ended;
  });
  CExtPipe full(Limits(PlentyOfMemory()), 0, 0);
  std::thread writer([&] {
    std::vector<uint8_t> data(8 * MiB);
    EXPECT_FALSE(full.Write(data.size(), data.data()));
    ++ended;
  });
  CExtPipe pages(Limits(PlentyOfMemory()), 0, 0);
  ASSERT_TRUE(pages.Write(3 * MiB, nullptr));
  pages.IncreasePageCount();
  pages.IncreasePageCount();
  std::thread pageWaiter([&] {
    pages.WaitFreeAndPageCount(4 * MiB, 1);
    ++ended;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  pipe.Shutdown();
  full.Shutdown();
  pages.Shutdown();
  reader.join();
  writer.join();
  pageWaiter.join();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_FALSE(pipe.Write(1, "x"));
  EXPECT_FALSE(pages.Read(1, nullptr));
}

// A reader already waiting takes the writer's bytes straight into its
// destination; what it did not ask for stays in the pipe, behind them.
TEST(CExtPipe, WaitingReaderTakesTheBytesStraightFromTheWriter) {
  struct Case {
    const char *name;
    int64_t read, write;
    bool zeros, disk;
  };
  const Case cases[] = {
      {"a write across several blocks", 5 * MiB + 3, 5 * MiB + 3, false, false},
      {"the rest stays in the pipe", 1000, 3 * MiB, false, false},
      {"a write of zeros", 70000, 70000, true, false},
      {"a file ring", 3 * MiB, 3 * MiB + 17, false, true},
  };
  for (const Case &c : cases) {
    CExtPipe pipe(c.disk ? Limits(LittleMemory()) : Limits(PlentyOfMemory()), c.disk ? 1 * MiB : 0, 4 * MiB - 1);
    ASSERT_EQ(pipe.GetCounters().diskMode, c.disk) << c.name;
    std::vector<uint8_t> source(static_cast<size_t>(c.write));
    uint64_t state = 7;
    FillRandom(&state, source.data(), source.size());
    if (c.zeros) std::fill(source.begin(), source.end(), 0);
    std::vector<uint8_t> got(static_cast<size_t>(c.write), 0xA5);
    std::thread reader([&] { EXPECT_TRUE(pipe.Read(static_cast<unsigned long>(c.read), got.data())) << c.name; });
    ASSERT_TRUE(ReaderWaits(pipe)) << c.name;
    EXPECT_TRUE(pipe.Write(source.size(), c.zeros ? nullptr : source.data())) << c.name;
    reader.join();
    const CExtPipe::Counters k = pipe.GetCounters();
    EXPECT_EQ(k.handedOver, std::min(c.read, c.write)) << c.name;
    EXPECT_EQ(k.data, c.write - std::min(c.read, c.write)) << c.name;
    EXPECT_FALSE(k.readerWaiting) << c.name;
    if (k.data > 0) {
      EXPECT_TRUE(pipe.Read(static_cast<unsigned long>(k.data), got.data() + c.read)) << c.name;
    }
    EXPECT_TRUE(got == source) << c.name;
  }
}

// A writer's steps against a model of the stream: plain writes, rooms
// reserved, filled whole and published in part (a device read that ends
// short) or given back, and reads that check the bytes.
struct PipeStep {
  enum Kind { kWrite, kInPlace, kGiveBack, kRead } kind;
  int64_t size;         // bytes written, reserved or read
  int64_t commit = 0;   // kInPlace: bytes published of the room
  bool given = true;    // kInPlace: the pipe gives the room at once (else the bytes go through Write)
};

// The reads lag a little behind, so the pipe never empties and the rooms
// close blocks early as they go round.
std::vector<PipeStep> RoomsGoingRound(int rounds) {
  std::vector<PipeStep> steps{{PipeStep::kWrite, 1000}};
  for (int i = 0; i < rounds; ++i) {
    steps.push_back({PipeStep::kInPlace, 700001, 700001 - i});
    steps.push_back({PipeStep::kRead, 700001 - i});
  }
  return steps;
}

TEST(CExtPipe, InPlaceWritesKeepTheStream) {
  const int64_t kBlock = CExtPipe::kBlockSize;
  struct Case {
    const char *name;
    CExtPipeLimits limits;
    int64_t minimum, maximum;
    bool growing;
    std::vector<PipeStep> steps;
    bool diskAfter = false;
  };
  const Case cases[] = {
      {"rooms behind the data, published in part", Limits(PlentyOfMemory()), 0, 0, false,
       {{PipeStep::kWrite, 1000}, {PipeStep::kInPlace, 300000, 300000}, {PipeStep::kInPlace, 300000, 123},
        {PipeStep::kWrite, 77}, {PipeStep::kRead, 300000}, {PipeStep::kInPlace, 65536, 0}, {PipeStep::kInPlace, 65536, 65536}}},
      {"a room past the block's end starts a block of its own", Limits(PlentyOfMemory()), 0, 0, false,
       {{PipeStep::kWrite, kBlock - 1000}, {PipeStep::kInPlace, 4096, 4096}, {PipeStep::kWrite, 10},
        {PipeStep::kRead, kBlock - 999}, {PipeStep::kInPlace, 4096, 4000}}},
      {"a room up to the block's end", Limits(PlentyOfMemory()), 0, 0, false,
       {{PipeStep::kWrite, kBlock - 4096}, {PipeStep::kInPlace, 4096, 4096}, {PipeStep::kInPlace, 4096, 4096},
        {PipeStep::kWrite, 3}}},
      {"rooms going round two blocks", Limits(PlentyOfMemory()), 0, 0, false, RoomsGoingRound(20)},
      {"a room given back", Limits(PlentyOfMemory()), 0, 0, false,
       {{PipeStep::kWrite, 5}, {PipeStep::kGiveBack, 4096}, {PipeStep::kWrite, 10}, {PipeStep::kRead, 15},
        {PipeStep::kGiveBack, kBlock}, {PipeStep::kInPlace, 9, 9}}},
      {"no block free: no room, no wait", Limits(PlentyOfMemory()), 0, 0, false,
       {{PipeStep::kWrite, 2 * kBlock}, {PipeStep::kInPlace, 1, 0, false}, {PipeStep::kRead, kBlock + 1},
        {PipeStep::kInPlace, 4096, 4096}}},
      {"more than a block", Limits(PlentyOfMemory()), 0, 4 * MiB, false, {{PipeStep::kInPlace, kBlock + 1, 5, false}}},
      {"a file ring", Limits(LittleMemory()), 1 * MiB, 4 * MiB, false,
       {{PipeStep::kWrite, 3}, {PipeStep::kInPlace, 4096, 4096, false}}, true},
      {"a growing pipe spills behind blocks closed early", Limits(PlentyOfMemory(), 6 * MiB), 1 * MiB, 4 * MiB, true,
       {{PipeStep::kInPlace, 3 * MiB / 2, 3 * MiB / 2}, {PipeStep::kInPlace, 3 * MiB / 2, 3 * MiB / 2},
        {PipeStep::kInPlace, 3 * MiB / 2, 3 * MiB / 2 - 5}, {PipeStep::kWrite, 8 * MiB},
        {PipeStep::kInPlace, 4096, 4096, false}},
       true},
  };
  for (const Case &c : cases) {
    CExtPipe pipe(c.limits, c.minimum, c.maximum);
    pipe.SetGrowing(c.growing);
    uint64_t state = 0x7E57;
    std::vector<uint8_t> want, chunk;
    size_t taken = 0;  // of want
    int64_t inPlace = 0;
    for (const PipeStep &s : c.steps) {
      if (s.kind == PipeStep::kRead) {
        chunk.resize(static_cast<size_t>(s.size));
        ASSERT_TRUE(pipe.Read(chunk.size(), chunk.data())) << c.name;
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), want.begin() + taken)) << c.name;
        taken += chunk.size();
        continue;
      }
      uint8_t *room = s.kind == PipeStep::kWrite ? nullptr : pipe.Reserve(s.size);
      if (s.kind != PipeStep::kWrite) {
        ASSERT_EQ(room != nullptr, s.given) << c.name;
      }
      chunk.resize(static_cast<size_t>(s.size));
      FillRandom(&state, room ? room : chunk.data(), chunk.size());
      if (room) memcpy(chunk.data(), room, chunk.size());
      if (s.kind == PipeStep::kGiveBack) {
        pipe.Abandon();
        continue;
      }
      const int64_t published = s.kind == PipeStep::kWrite ? s.size : s.commit;
      if (room) {
        ASSERT_TRUE(pipe.Commit(published)) << c.name;
        inPlace += published;
      } else {
        ASSERT_TRUE(pipe.Write(static_cast<unsigned long>(published), chunk.data())) << c.name;
      }
      want.insert(want.end(), chunk.begin(), chunk.begin() + published);
    }
    const CExtPipe::Counters k = pipe.GetCounters();
    EXPECT_EQ(k.committed, inPlace) << c.name;
    EXPECT_EQ(k.diskMode, c.diskAfter) << c.name;
    ASSERT_EQ(k.data, int64_t(want.size() - taken)) << c.name;
    chunk.resize(want.size() - taken);
    ASSERT_TRUE(pipe.Read(chunk.size(), chunk.data())) << c.name;
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), want.begin() + taken)) << c.name;
    EXPECT_EQ(pipe.GetCounters().free, pipe.GetCounters().total) << c.name;  // emptied: all space free again
  }
}

// An open room and a reader waiting on the empty pipe: a commit wakes the
// reader with the bytes; a shutdown wakes it with none, and the commit after
// it publishes nothing; a test failure placed on the count fails the commit
// as it would the Write.
TEST(CExtPipe, ReaderWaitingWhileARoomIsOpen) {
  enum class End { kCommit, kShutdown, kTestFailure };
  struct Case {
    const char *name;
    End end;
    bool readerGets, committed;
  };
  const Case cases[] = {
      {"the room published", End::kCommit, true, true},
      {"a cancel's shutdown", End::kShutdown, false, false},
      {"a failure placed by the test", End::kTestFailure, false, false},
  };
  constexpr int64_t kRoom = 256 * 1024;
  for (const Case &c : cases) {
    CExtPipe pipe(Limits(PlentyOfMemory()), 0, 0);
    uint8_t *room = pipe.Reserve(kRoom);
    ASSERT_NE(room, nullptr) << c.name;
    std::vector<uint8_t> got(static_cast<size_t>(kRoom));
    bool read = false;
    std::thread reader([&] { read = pipe.Read(got.size(), got.data()); });
    ASSERT_TRUE(ReaderWaits(pipe)) << c.name;
    uint64_t state = 3;
    FillRandom(&state, room, static_cast<size_t>(kRoom));
    const std::vector<uint8_t> sent(room, room + kRoom);
    if (c.end == End::kShutdown) pipe.Shutdown();
    if (c.end == End::kTestFailure) pipe.FailWriteForTest(kRoom, 1);
    EXPECT_EQ(pipe.Commit(kRoom), c.committed) << c.name;
    if (c.end == End::kTestFailure) {
      EXPECT_TRUE(pipe.GrowFailed()) << c.name;
      pipe.Shutdown();
    }
    reader.join();
    EXPECT_EQ(read, c.readerGets) << c.name;
    const CExtPipe::Counters k = pipe.GetCounters();
    EXPECT_EQ(k.committed, c.committed ? kRoom : 0) << c.name;
    EXPECT_EQ(k.handedOver, 0) << c.name;
    EXPECT_EQ(k.data, 0) << c.name;
    if (c.readerGets) {
      EXPECT_TRUE(got == sent) << c.name;
    }
    const bool again = pipe.Reserve(1) != nullptr;  // the pipe still gives rooms
    EXPECT_EQ(again, c.end == End::kCommit) << c.name;
  }
}

// Lends everything behind the read up to *context bytes.
int64_t AllTheRoom(const void *, void *context) { return *static_cast<const int64_t *>(context); }

// A shutdown during the writer's copy into a lent destination wakes the
// reader only once that copy is over: the reader's marks, written as soon as
// it returns, are never overwritten by the copy.
TEST(CExtPipe, ShutdownWakesTheLenderAfterTheWritersCopy) {
  constexpr int64_t kData = 24 * MiB;
  const std::vector<uint8_t> source(static_cast<size_t>(kData), 0x11);
  for (int delayUs : {0, 300, 1000, 3000, 8000}) {
    CExtPipe pipe(Limits(PlentyOfMemory()), 0, 0);
    std::vector<uint8_t> destination(static_cast<size_t>(kData));
    int64_t room = kData;
    CExtPipe::FollowLend follow;
    follow.destination = destination.data();
    follow.room = AllTheRoom;
    follow.context = &room;
    std::thread reader([&] {
      uint8_t header[16];
      pipe.ReadThenLend(sizeof header, header, &follow);
      std::fill(destination.begin(), destination.end(), 0x5A);
    });
    ASSERT_TRUE(ReaderWaits(pipe));
    std::thread writer([&] {
      if (pipe.Write(16, source.data())) pipe.Write(source.size(), source.data());
    });
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    pipe.Shutdown();
    reader.join();
    writer.join();
    EXPECT_EQ(std::count(destination.begin(), destination.end(), 0x5A), kData) << delayUs;
    EXPECT_FALSE(pipe.GetCounters().readerWaiting) << delayUs;
  }
}

// A follow lend waits only where a plain read of those bytes would: never in
// no-wait mode, never when the bytes are already there, never after a
// shutdown.
TEST(CExtPipe, FollowLendWaitsOnlyAsAPlainReadWould) {
  struct Case {
    const char *name;
    bool noWait, bytesThere, shutdown;
  };
  const Case cases[] = {
      {"no-wait mode", true, false, false},
      {"the next bytes already in the pipe", false, true, false},
      {"a shut pipe", false, false, true},
  };
  for (const Case &c : cases) {
    CExtPipe pipe(Limits(PlentyOfMemory()), 0, 0);
    ASSERT_TRUE(pipe.Write(8, "headers!")) << c.name;
    if (c.bytesThere) {
      ASSERT_TRUE(pipe.Write(5, "data!")) << c.name;
    }
    pipe.SetNoWait(c.noWait);
    if (c.shutdown) pipe.Shutdown();
    uint8_t header[8], data[5] = {};
    int64_t room = sizeof data;
    CExtPipe::FollowLend follow;
    follow.destination = data;
    follow.room = AllTheRoom;
    follow.context = &room;
    follow.filled = 99;
    EXPECT_EQ(pipe.ReadThenLend(sizeof header, header, &follow), !c.shutdown) << c.name;
    EXPECT_EQ(follow.filled, 0) << c.name;
    EXPECT_EQ(pipe.GetCounters().followHandedOver, 0) << c.name;
    EXPECT_EQ(pipe.GetCounters().data, c.shutdown ? 8 : c.bytesThere ? 5 : 0) << c.name;
  }
}

TEST(CExtPipeMemInfo, ParsesByKey) {
  const std::string longLine(4096, 'x');
  struct Case {
    const char *name;
    std::string text;
    bool ok;
    uint64_t kb;
  } cases[] = {
      {"old layout", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 3 kB\n", true, 123},
      {"MemAvailable on line 3",
       "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 700 kB\nBuffers: 20 kB\nCached: 3 kB\n", true, 700},
      {"any order", "Cached: 3 kB\nBuffers: 20 kB\nMemFree: 100 kB\n", true, 123},
      {"missing keys", "MemTotal: 1000 kB\nSwapFree: 5 kB\n", false, 0},
      {"MemFree alone", "MemFree: 42 kB\n", true, 42},
      {"4096-byte lines", "Junk: " + longLine + "\nMemFree: 10 kB\nLong: " + longLine + "\nCached: 5 kB", true, 15},
      {"garbage", "\x01\xff:::\nMemFree:\nMemFree: abc\n\n", false, 0},
      {"near 2^64", "MemFree: 18446744073709551615 kB\nBuffers: 18446744073709551615 kB\n", true, UINT64_MAX},
      {"past 2^64", "MemAvailable: 99999999999999999999999 kB\n", true, UINT64_MAX},
      {"empty", "", false, 0},
  };
  for (const Case &c : cases) {
    MemInfoFile f(c.text);
    uint64_t kb = 0;
    EXPECT_EQ(QvReadMemInfoAvailableKb(f.path(), &kb), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(kb, c.kb) << c.name;
    }
  }
  uint64_t kb;
  EXPECT_FALSE(QvReadMemInfoAvailableKb("/nonexistent/meminfo", &kb));
}

TEST(CExtPipeMemInfo, Threshold) {
  MemInfoFile f("MemAvailable: 1000 kB\n");
  EXPECT_EQ(QvPipeMemoryThreshold(f.path(), 2, INT64_MAX), 512000);
  EXPECT_EQ(QvPipeMemoryThreshold(f.path(), 4, INT64_MAX), 256000);
  EXPECT_EQ(QvPipeMemoryThreshold(f.path(), 2, 1000), 1000);
  EXPECT_EQ(QvPipeMemoryThreshold("/nonexistent/meminfo", 2, 12345), 12345);
  MemInfoFile huge("MemAvailable: 18446744073709551615 kB\n");
  EXPECT_EQ(QvPipeMemoryThreshold(huge.path(), 2, INT64_MAX), INT64_MAX);
  EXPECT_EQ(QvPipeMemoryThreshold(huge.path(), 2, -1), INT64_MAX);  // negative limit: none
  EXPECT_EQ(QvPipeMemoryThreshold(f.path(), 0, INT64_MAX), 1024000);
  // Shares below a byte per kB still leave the pipe some memory.
  const struct {
    uint32_t divider;
    int64_t want;
  } shares[] = {{1024, 1000}, {1025, 999}, {2048, 500}, {4096, 250}, {1024000, 1}, {2048000, 0}};
  for (const auto &c : shares) EXPECT_EQ(QvPipeMemoryThreshold(f.path(), c.divider, INT64_MAX), c.want) << c.divider;
  MemInfoFile big("MemAvailable: 18446744073709551615 kB\n");
  EXPECT_EQ(QvPipeMemoryThreshold(big.path(), 4096, INT64_MAX), 4611686018427387903);
}

TEST(PipePacket, WriteReadForwardDiscard) {
  CExtPipe in(Limits(PlentyOfMemory()), 0, 0);
  CExtPipe out(Limits(PlentyOfMemory()), 0, 0);
  std::vector<uint8_t> image(1000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  PIPE_PACKET_HEADER h = MakePacketHeader(PACKET_IMAGE, 1);
  h.dwSize = h.dwEffectiveSize = static_cast<DWORD>(image.size());
  h.blLastImagePacket = 1;
  ASSERT_TRUE(WritePacket(&in, h, image.data()));
  // What a cancelled scan leaves: status packet, end of page, end of job.
  PIPE_PACKET_HEADER status = MakePacketHeader(PACKET_IMAGE);
  status.lStatusLong = -2010;
  ASSERT_TRUE(WritePacket(&in, status, nullptr));
  ASSERT_TRUE(WritePacket(&in, MakePacketHeader(PACKET_EOP), nullptr));
  PIPE_PACKET_HEADER end = MakePacketHeader(PACKET_RELEASE_UNIT);
  end.blJobFinished = 1;
  ASSERT_TRUE(WritePacket(&in, end, nullptr));
  EXPECT_FALSE(WritePacket(&in, h, nullptr));  // data announced but missing

  uint8_t work[64];
  for (int i = 0; i < 4; ++i) {
    PIPE_PACKET_HEADER r;
    ASSERT_TRUE(ReadPacketHeader(&in, &r));
    ASSERT_TRUE(ForwardPacket(&in, &out, r, work, sizeof work, "ImageProcessThread"));
  }
  EXPECT_EQ(in.GetCounters().data, 0);

  PIPE_PACKET_HEADER r;
  ASSERT_TRUE(ReadPacketHeader(&out, &r));
  EXPECT_EQ(memcmp(&r, &h, sizeof r), 0);
  std::vector<uint8_t> small(999);
  EXPECT_FALSE(ReadPacketData(&out, r, small.data(), small.size()));  // refused, nothing read
  std::vector<uint8_t> back(1000);
  ASSERT_TRUE(ReadPacketData(&out, r, back.data(), back.size()));
  EXPECT_EQ(back, image);
  ASSERT_TRUE(ReadPacketHeader(&out, &r));
  EXPECT_TRUE(IsStatusPacket(r));
  EXPECT_EQ(r.lStatusLong, -2010);
  ASSERT_TRUE(DiscardPacketData(&out, r));
  ASSERT_TRUE(ReadPacketHeader(&out, &r));
  EXPECT_TRUE(IsEndPacket(r));
  ASSERT_TRUE(ReadPacketHeader(&out, &r));
  EXPECT_EQ(r.type, static_cast<DWORD>(PACKET_RELEASE_UNIT));
  EXPECT_EQ(r.blJobFinished, 1);
  EXPECT_EQ(out.GetCounters().data, 0);
}

// A reader waiting for a header lends the image data's destination: the
// writer's copy of the data lands there even though the reader is not back in
// its wait after the header. Other packets' data stays in the pipe.
TEST(PipePacket, HeaderReadLendsTheImageDataDestination) {
  struct Case {
    const char *name;
    DWORD type;
    int32_t status;
    size_t data, room;
    bool headerFirst;  // the header is in the pipe before the reader comes
    bool oneWrite;     // header and data in one write
    bool disk;
    size_t lent;
  };
  const Case cases[] = {
      {"image data behind a waited header", PACKET_IMAGE, 0, 3 * MiB + 5, 4 * MiB, false, false, false, 3 * MiB + 5},
      {"more data than room: the rest stays", PACKET_IMAGE, 0, 100000, 4096, false, false, false, 4096},
      {"header and data in one write", PACKET_IMAGE, 0, 70000, 70000, false, true, false, 70000},
      {"header already in the pipe", PACKET_IMAGE, 0, 5000, 8000, true, false, false, 5000},
      {"a file ring", PACKET_IMAGE, 0, 3 * MiB, 3 * MiB, false, false, true, 3 * MiB},
      {"a status packet keeps its bytes", PACKET_IMAGE, -2010, 64, 4096, false, false, false, 0},
      {"an end packet keeps its bytes", PACKET_EOP, 0, 32, 4096, false, false, false, 0},
      {"a jpeg info packet keeps its bytes", PACKET_JPEG_INFO, 0, 150, 4096, false, false, false, 0},
  };
  for (const Case &c : cases) {
    CExtPipe pipe(c.disk ? Limits(LittleMemory()) : Limits(PlentyOfMemory()), c.disk ? 1 * MiB : 0, 4 * MiB - 1);
    ASSERT_EQ(pipe.GetCounters().diskMode, c.disk) << c.name;
    PIPE_PACKET_HEADER h = MakePacketHeader(c.type, 1);
    h.dwSize = h.dwEffectiveSize = static_cast<DWORD>(c.data);
    h.lStatusLong = c.status;
    std::vector<uint8_t> packet(sizeof h + c.data);
    uint64_t state = 11;
    FillRandom(&state, packet.data() + sizeof h, c.data);
    memcpy(packet.data(), &h, sizeof h);
    std::vector<uint8_t> got(std::max(c.data, c.room) + 1, 0xEE);
    PacketDataLend lend{got.data(), c.room, 0};
    PIPE_PACKET_HEADER r;
    if (c.headerFirst) {
      ASSERT_TRUE(pipe.Write(sizeof h, &h)) << c.name;
    }
    std::thread reader([&] { EXPECT_TRUE(ReadPacketHeaderLending(&pipe, &r, &lend)) << c.name; });
    ASSERT_TRUE(ReaderWaits(pipe)) << c.name;
    if (c.oneWrite) {
      EXPECT_TRUE(pipe.Write(packet.size(), packet.data())) << c.name;
    } else if (c.headerFirst) {
      EXPECT_TRUE(pipe.Write(c.data, packet.data() + sizeof h)) << c.name;
    } else {
      EXPECT_TRUE(WritePacket(&pipe, h, packet.data() + sizeof h)) << c.name;
    }
    reader.join();
    EXPECT_EQ(memcmp(&r, &h, sizeof h), 0) << c.name;
    EXPECT_EQ(lend.filled, c.lent) << c.name;
    const CExtPipe::Counters k = pipe.GetCounters();
    EXPECT_EQ(k.followHandedOver, static_cast<int64_t>(c.lent)) << c.name;
    EXPECT_EQ(k.data, static_cast<int64_t>(c.data - c.lent)) << c.name;
    ASSERT_TRUE(pipe.Read(static_cast<unsigned long>(c.data - c.lent), got.data() + c.lent)) << c.name;
    EXPECT_TRUE(std::equal(packet.begin() + sizeof h, packet.end(), got.begin())) << c.name;
    EXPECT_EQ(got[std::max(c.data, c.room)], 0xEE) << c.name << ": written past the room";
  }
}

}  // namespace
