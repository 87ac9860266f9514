// The decode thread: waiting buffers oldest first, its end when the data thread is done,
// a cancel seen while nothing is posted, and a failed page reported as an error. A
// stand-in decoder gives each page a known raw image.
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "NorvexFrameFormat.h"
#include "NorvexGlobals.h"

namespace {

// The raw page of a "JPEG" is its first byte repeated; a first byte of 0 fails.
std::vector<int> g_order;  // decoder thread only, read after the join
long fakeDecoder(void *src, void **des, pLNIDATA ni, unsigned long *, long *status) {
  const unsigned char tag = *static_cast<unsigned char *>(src);
  g_order.push_back(tag);
  if (tag == 0) {
    *status = 0;
    return -4004;
  }
  const size_t size = size_t(ni->InImage.Pixel) * ni->InImage.Line * ni->InImage.SamplePerPixel;
  *des = std::malloc(size);
  std::memset(*des, tag, size);
  *status = 0;
  return 0;
}
long fakeFree(void *p) {
  std::free(p);
  return 0;
}

constexpr unsigned kW = 6, kH = 4, kJpeg = 10;

class DecodeThread : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = g_Pm;
    g_Pm = PixmendFns{};
    g_Pm.g_JpegDecoder = fakeDecoder;
    g_Pm.g_FreeMemory = fakeFree;
    sem_init(&g_Sem_WaitForUnusedBuffer, 0, 0);
    sem_init(&g_Sem_WaitForTransferDone, 0, 0);
    sem_init(&g_Sem_WaitForDecodeJob, 0, 0);
    g_order.clear();
    g_bCancelScan = 0;
    g_GetScanDataThread_Done = 0;
    g_DoRawJpegDecodeThread_Done = 0;
    g_DoRawJpegDecodeThread_Ret_Status = SANE_STATUS_GOOD;
    g_bMaxNumScanTransferBuffer = 3;
    for (int i = 0; i < 3; ++i) {
      ScanTransferBuffer &b = g_ScanTransferBuffer[i];
      b = ScanTransferBuffer{};
      b.dwBufferSize = kW * kH * 3 + kJpeg;
      b.pBuffer = static_cast<unsigned char *>(std::calloc(1, b.dwBufferSize));
      b.imageInfo = Image_Info{kW, kH, kW * 3, 24, 300};
    }
  }
  void TearDown() override {
    for (ScanTransferBuffer &b : g_ScanTransferBuffer) {
      std::free(b.pBuffer);
      b = ScanTransferBuffer{};
    }
    g_bMaxNumScanTransferBuffer = 0;
    g_GetScanDataThread_Done = 0;
    g_bCancelScan = 0;
    sem_destroy(&g_Sem_WaitForUnusedBuffer);
    sem_destroy(&g_Sem_WaitForTransferDone);
    sem_destroy(&g_Sem_WaitForDecodeJob);
    g_Pm = saved;
  }

  // A JPEG page of kJpeg bytes in pool entry i, marked for decoding.
  void post(int i, unsigned id, unsigned char tag) {
    pthread_mutex_lock(&g_ScanThreadMutex);
    ScanTransferBuffer &b = g_ScanTransferBuffer[i];
    std::memset(b.pBuffer, tag, kJpeg);
    b.id = id;
    b.dwDataSize = kJpeg;
    b.isUsing = 1;
    b.isNeedJpegDecode = 1;
    b.isTransferDone = 0;
    pthread_mutex_unlock(&g_ScanThreadMutex);
    sem_post(&g_Sem_WaitForDecodeJob);
  }
  void setDataDone() {
    pthread_mutex_lock(&g_ScanThreadMutex);
    g_GetScanDataThread_Done = 1;
    pthread_mutex_unlock(&g_ScanThreadMutex);
    sem_post(&g_Sem_WaitForDecodeJob);
  }
  void start() { ASSERT_EQ(pthread_create(&thread, nullptr, DoRawJpegDecodeThreadProc, nullptr), 0); }
  SANE_Status join() {
    pthread_join(thread, nullptr);
    EXPECT_EQ(g_DoRawJpegDecodeThread_Done, 1);
    return g_DoRawJpegDecodeThread_Ret_Status;
  }
  PixmendFns saved;
  pthread_t thread{};
};

TEST_F(DecodeThread, OldestFirstThenNoDocumentsWhenTheDataThreadIsDone) {
  post(0, 7, 0x70);
  post(1, 5, 0x50);
  post(2, 6, 0x60);
  start();
  setDataDone();
  EXPECT_EQ(join(), SANE_STATUS_NO_DOCS);
  EXPECT_EQ(g_order, (std::vector<int>{0x50, 0x60, 0x70}));
  const unsigned char tags[3] = {0x70, 0x50, 0x60};
  for (int i = 0; i < 3; ++i) {
    const ScanTransferBuffer &b = g_ScanTransferBuffer[i];
    EXPECT_EQ(b.isNeedJpegDecode, 0);
    EXPECT_EQ(b.isTransferDone, 1);
    EXPECT_EQ(b.pData, b.pBuffer + kW * kH * 3) << "raw page over the JPEG";
    EXPECT_EQ(b.pBuffer[kW * kH * 3 - 1], tags[i]);
  }
  int posts = 0;
  while (sem_trywait(&g_Sem_WaitForTransferDone) == 0) ++posts;
  EXPECT_EQ(posts, 4) << "one per page and one at the end";
}

TEST_F(DecodeThread, PagesPostedWhileItWaits) {
  start();
  post(1, 1, 0x11);
  post(0, 2, 0x22);
  // The consumer's wait: each page's transfer-done post (a hang limit, far
  // above a page's cost).
  for (int k = 0; k < 2; ++k) {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += 120;
    ASSERT_EQ(sem_timedwait(&g_Sem_WaitForTransferDone, &t), 0);
  }
  setDataDone();
  EXPECT_EQ(join(), SANE_STATUS_NO_DOCS);
  EXPECT_EQ(g_order, (std::vector<int>{0x11, 0x22}));
}

// Without a post the thread waits for ever unless it sees the cancel (the test
// run's hang limit catches that).
TEST_F(DecodeThread, CancelEndsTheWaitWithoutAPost) {
  start();
  __atomic_store_n(&g_bCancelScan, 1, __ATOMIC_RELEASE);
  EXPECT_EQ(join(), SANE_STATUS_CANCELLED);
  EXPECT_TRUE(g_order.empty());
}

TEST_F(DecodeThread, AFailedPageIsAnErrorNotTheEnd) {
  post(0, 1, 0x00);
  start();
  EXPECT_EQ(join(), SANE_STATUS_IO_ERROR) << "a detail of 0 is no end of documents";
  EXPECT_EQ(g_ScanTransferBuffer[0].isTransferDone, 0);
}

TEST_F(DecodeThread, DataSizeBeyondTheBufferIsRefused) {
  post(0, 1, 0x33);
  pthread_mutex_lock(&g_ScanThreadMutex);
  g_ScanTransferBuffer[0].dwDataSize = g_ScanTransferBuffer[0].dwBufferSize + 1;
  pthread_mutex_unlock(&g_ScanThreadMutex);
  start();
  EXPECT_EQ(join(), SANE_STATUS_IO_ERROR);
  EXPECT_TRUE(g_order.empty());
}

}  // namespace
