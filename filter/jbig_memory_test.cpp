// The JBIG coder with each of its allocations failed in turn: the coding of
// the page ends with a failure, never with an abort, and leaves no block
// behind (the sanitizer tree checks for leaks).
#include "jbig_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

// The JBIG library's header has no C++ linkage block of its own.
extern "C" {
#include <jbig.h>
}

#include "page_compress.h"
#include "page_memory.h"

namespace {

std::atomic<unsigned> gCoderAllocations{0};
std::atomic<unsigned> gRefuseCoderAllocation{0};  // 0: none

bool CountOrRefuse(const char* step, size_t) {
  if (std::string(step) != page_step::kJbigCoder) return false;
  return ++gCoderAllocations == gRefuseCoderAllocation;
}

class JbigCoderMemory : public ::testing::Test {
 protected:
  static constexpr DWORD kWidth = 640, kHeight = 480;

  void SetUp() override {
    // A halftone-like page: enough coded data for several output blocks.
    std::mt19937 gen(7);
    page_.resize(kWidth / 8 * kHeight);
    for (BYTE& b : page_) b = static_cast<BYTE>(gen() & gen());
    SetPageAllocationRefuserForTest(CountOrRefuse);
  }
  void TearDown() override { SetPageAllocationRefuserForTest(nullptr); }

  // Encodes the page with the nth coder allocation refused (0: none); the
  // coder's allocation count; *entity gets the whole image entity.
  unsigned Encode(unsigned refuse, bool* failed, std::vector<BYTE>* entity = nullptr) {
    gCoderAllocations = 0;
    gRefuseCoderAllocation = refuse;
    GrowBuffer out;
    DWORD len = 0, count = 0;
    Tarvo_JBIGCompression(kWidth, kHeight, page_.data(), &out, 0, &len, &count, 0, JBG_TPBON, 0);
    *failed = out.failed;
    if (entity && !out.failed) entity->assign(out.p, out.p + len);
    free(out.p);
    (void)TakeFailedPageAllocation();
    return gCoderAllocations;
  }

  std::vector<BYTE> page_;
};

TEST_F(JbigCoderMemory, EncoderEndsCleanlyAtEachFailedAllocation) {
  bool failed = true;
  const unsigned allocations = Encode(0, &failed);
  ASSERT_FALSE(failed);
  ASSERT_GT(allocations, 4u);  // the coder's state and some output blocks
  for (unsigned n = 1; n <= allocations; ++n) {
    Encode(n, &failed);
    EXPECT_TRUE(failed) << "allocation " << n << " of " << allocations;
  }
  // The coder is whole again afterwards.
  Encode(0, &failed);
  EXPECT_FALSE(failed);
}

TEST_F(JbigCoderMemory, DecoderEndsCleanlyAtEachFailedAllocation) {
  bool failed = true;
  std::vector<BYTE> entity;
  Encode(0, &failed, &entity);
  ASSERT_FALSE(failed);
  std::vector<BYTE> image(page_.size(), 0x5A);

  gCoderAllocations = 0;
  gRefuseCoderAllocation = 0;
  ASSERT_EQ(Tarvo_BIEDecoding(image.data(), entity.data(), static_cast<DWORD>(image.size()),
                              static_cast<DWORD>(entity.size())),
            JBG_EOK);
  EXPECT_EQ(image, page_);
  const unsigned allocations = gCoderAllocations;
  ASSERT_GT(allocations, 0u);
  for (unsigned n = 1; n <= allocations; ++n) {
    std::vector<BYTE> untouched(page_.size(), 0x5A);
    gCoderAllocations = 0;
    gRefuseCoderAllocation = n;
    EXPECT_EQ(Tarvo_BIEDecoding(untouched.data(), entity.data(), static_cast<DWORD>(untouched.size()),
                                static_cast<DWORD>(entity.size())),
              kBieNoMemory)
        << "allocation " << n << " of " << allocations;
    EXPECT_EQ(untouched, std::vector<BYTE>(page_.size(), 0x5A));
  }
  (void)TakeFailedPageAllocation();
}

// Outside a coding run the coder's allocations are plain ones.
TEST(JbigCoderBlocks, OutsideARunAreFreedByTheCoderFree) {
  void* p = qvjbig_malloc(100);
  ASSERT_NE(p, nullptr);
  p = qvjbig_realloc(p, 10000);
  ASSERT_NE(p, nullptr);
  qvjbig_free(p);
  qvjbig_free(nullptr);
}

}  // namespace
