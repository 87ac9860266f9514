// Huge-page advice on large blocks: the aligned interior is computed without
// leaving the block, and the advice reaches the kernel's mapping of the block.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <fstream>
#include <sstream>
#include <string>

#include "HugePages.h"

namespace {

using qvmem::kHugePageBytes;

constexpr uint64_t kMiB = uint64_t(1) << 20;

struct SpanCase {
  const char *name;
  uint64_t block;
  uint64_t bytes;
  uint64_t start;      // expected start of the span (of the bytes, when any)
  uint64_t spanBytes;  // expected whole huge pages inside
};

const SpanCase kSpanCases[] = {
    {.name = "aligned block of two pages",
     .block = 2 * kMiB,
     .bytes = 4 * kMiB,
     .start = 2 * kMiB,
     .spanBytes = 4 * kMiB},
    {.name = "block starting past a boundary",
     .block = 2 * kMiB + 16,
     .bytes = 6 * kMiB,
     .start = 4 * kMiB,
     .spanBytes = 4 * kMiB},
    {.name = "block ending before a boundary",
     .block = 2 * kMiB,
     .bytes = 4 * kMiB - 1,
     .start = 2 * kMiB,
     .spanBytes = 2 * kMiB},
    {.name = "no whole page inside", .block = 2 * kMiB + 16, .bytes = 2 * kMiB, .start = 4 * kMiB, .spanBytes = 0},
    {.name = "empty block", .block = 4 * kMiB, .bytes = 0, .start = 4 * kMiB, .spanBytes = 0},
    // The top of a 32-bit address space: the end is computed in 64 bits.
    {.name = "block at a 32-bit top",
     .block = 0xFFA00010u,
     .bytes = 6 * kMiB - 16,
     .start = 0xFFC00000u,
     .spanBytes = 4 * kMiB},
};

TEST(HugePages, SpanIsTheWholePagesInsideTheBlock) {
  for (const SpanCase &c : kSpanCases) {
    SCOPED_TRACE(c.name);
    const qvmem::HugePageSpan span = qvmem::HugePagesInside(c.block, c.bytes);
    EXPECT_EQ(span.bytes, c.spanBytes);
    if (c.spanBytes == 0) continue;
    EXPECT_EQ(span.start, c.start);
    EXPECT_EQ(span.start % kHugePageBytes, 0u);
    EXPECT_GE(span.start, c.block);
    EXPECT_LE(span.start + span.bytes, c.block + c.bytes);
  }
}

// The VmFlags line of the mapping of /proc/self/smaps that holds address; "" when
// no mapping listed there holds it.
std::string MappingFlags(uint64_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = address >= from && address < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return "";
}

// A fresh mapping of its own for each case, so that no case meets a range of the
// heap that another advised.
class FreshMapping {
 public:
  explicit FreshMapping(uint64_t bytes) : bytes_(bytes) {
    void *p = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p);
  }
  ~FreshMapping() {
    if (base_) munmap(base_, size_t(bytes_));
  }
  FreshMapping(const FreshMapping &) = delete;
  FreshMapping &operator=(const FreshMapping &) = delete;
  unsigned char *base() const { return base_; }

 private:
  uint64_t bytes_;
  unsigned char *base_;
};

struct AdviceCase {
  const char *name;
  uint64_t offset;  // of the block in the mapping
  uint64_t bytes;   // of the block
  bool hugePages;   // whether the block's mapping is then marked for huge pages
};

const AdviceCase kAdviceCases[] = {
    {.name = "block with whole huge pages inside", .offset = 16, .bytes = 8 * kMiB - 16, .hugePages = true},
    {.name = "block with no whole huge page inside", .offset = 16, .bytes = kHugePageBytes, .hugePages = false},
};

// Whether the maps show advice given straight to the kernel: not where the kernel
// has no huge pages, nor under an emulator (qemu lists maps of its own making).
bool MapsShowHugePageAdvice() {
  FreshMapping probe(2 * kHugePageBytes);
  if (!probe.base()) return false;
  const uint64_t aligned = qvmem::HugePagesInside(reinterpret_cast<uintptr_t>(probe.base()), 2 * kHugePageBytes).start;
  if (madvise(reinterpret_cast<void *>(uintptr_t(aligned)), size_t(kHugePageBytes), MADV_HUGEPAGE) != 0) return false;
  return MappingFlags(aligned).find(" hg") != std::string::npos;
}

TEST(HugePages, AdviceReachesBlocksWithWholePagesOnly) {
  if (!MapsShowHugePageAdvice()) GTEST_SKIP() << "this system's maps do not show huge-page advice";
  for (const AdviceCase &c : kAdviceCases) {
    SCOPED_TRACE(c.name);
    // Room for a 2 MiB boundary before the block wherever the mapping lands.
    FreshMapping mapping(c.offset + c.bytes + kHugePageBytes);
    ASSERT_NE(mapping.base(), nullptr);
    const uint64_t base = reinterpret_cast<uintptr_t>(mapping.base());
    const uint64_t aligned = qvmem::HugePagesInside(base, 2 * kHugePageBytes).start;
    unsigned char *block = mapping.base() + (aligned - base) + c.offset;
    qvmem::AdviseHugePages(block, c.bytes);
    // Where the advice would begin: the first whole page, or the block itself.
    const qvmem::HugePageSpan span = qvmem::HugePagesInside(reinterpret_cast<uintptr_t>(block), c.bytes);
    const std::string flags = MappingFlags(span.bytes ? span.start : reinterpret_cast<uintptr_t>(block));
    EXPECT_EQ(flags.find(" hg") != std::string::npos, c.hugePages) << flags;
  }
}

}  // namespace
