// The stage chain thread between an image-process input pipe and its output:
// processed image packets, the rewritten page information, a chain failure
// and a cancel, and page counting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvStatus.h"
#include "job/CExtPipe.h"
#include "job/CImageProcess.h"
#include "job/CScanner.h"
#include "job/ImageProcessThread.h"
#include "job/PipePacket.h"
#include "job/ScanJob.h"
#include "job/testing/ScannerSupport.h"

namespace {

constexpr DWORD kProcessPixels = 4;

// Colour lines of kPixels pixels to gray: the stage the chain runs.
struct ChainRig {
  CExtPipe in{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  CExtPipe out{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  std::vector<BYTE> buffer = std::vector<BYTE>(8 * 4096);
  CScanner model{nullptr};
  CImageProcess chain;
  CScannerManagerScannerItem item;
  std::thread thread;

  explicit ChainRig(DWORD apMode = 4, BYTE apBits = 24, DWORD apBytesPerLine = 3 * kProcessPixels, bool broken = false,
                    bool iruv = false) {
    memset(static_cast<void *>(&item), 0, sizeof(item));
    InitialInvalidQvCriticalSection(&item.csCancel);
    CreateQvCriticalSection(&item.csCancel);
    SCANPARAMETER_UNION ap = TestScan(apMode, apBits, 300);
    ap.Ver200.PixelNum = kProcessPixels;
    ap.Ver200.BytesPerLine = apBytesPerLine;
    model.SetAPScanParameter(&ap);
    CImageProcess_ModifyWidthParameter width = {broken ? 0 : 3 * kProcessPixels, apBytesPerLine, 0};
    CImageProcess_InitializeParameter stage = {IP_ModifyWidth, &width};
    EXPECT_EQ(chain.Initialize(1, &stage), !broken);
    item.pScanner = &model;
    item.pImageProcessInFront = &in;
    item.pImageProcessOutFront = &out;
    item.pFrontImageProcess = &chain;
    item.pImageBuffer = buffer.data();
    item.dwTransferSize = 4096;
    item.blIRUV = iruv;
    thread = std::thread([this] { ImageProcesingThread(&item); });
  }
  ~ChainRig() {
    in.Shutdown();
    out.Shutdown();
    if (thread.joinable()) thread.join();
    DestroyQvCriticalSection(&item.csCancel);
  }
  void Put(DWORD type, const std::vector<BYTE> &data = {}, bool finished = false) {
    PIPE_PACKET_HEADER h = MakePacketHeader(type, 1);
    h.dwSize = h.dwEffectiveSize = DWORD(data.size());
    h.blJobFinished = finished;
    if (type == PACKET_EOP) in.IncreasePageCount();
    ASSERT_TRUE(WritePacket(&in, h, data.data()));
  }
  void PutInfo() {
    JPEG_INFO_PAYLOAD info;
    memset(&info, 0, sizeof(info));
    info.dwImageWidth = 999;
    info.dwImageSize = 12345;
    info.abyLumaTable[0] = 0x77;
    Put(PACKET_JPEG_INFO, std::vector<BYTE>(reinterpret_cast<BYTE *>(&info), reinterpret_cast<BYTE *>(&info + 1)));
  }
  PIPE_PACKET_HEADER Take(std::vector<BYTE> *data) {
    PIPE_PACKET_HEADER h{};
    EXPECT_TRUE(ReadPacketHeader(&out, &h));
    data->assign(h.dwSize, 0);
    if (h.dwSize) {
      EXPECT_TRUE(out.Read(h.dwSize, data->data()));
    }
    return h;
  }
};

std::vector<BYTE> Lines(int count) {
  std::vector<BYTE> v(size_t(count) * 3 * kProcessPixels);
  for (size_t i = 0; i < v.size(); ++i) v[i] = BYTE(i + 1);
  return v;
}

TEST(ImageProcessThread, ScanModeCodes) {
  const struct {
    DWORD mode, bits, code;
  } cases[] = {{0, 1, 1},     {3, 1, 1},     {1, 1, 2},     {5, 1, 4},     {2, 4, 8},  {2, 8, 0x10},
               {2, 16, 0x20}, {2, 12, 0},    {4, 8, 0x40},  {4, 24, 0x80}, {4, 32, 0x100},
               {4, 48, 0x200}, {4, 16, 0},   {6, 8, 0x400}, {7, 8, 0x800}, {8, 8, 0},  {0x4000004, 24, 0x80}};
  for (const auto &c : cases) EXPECT_EQ(ScanModeCode(c.mode, c.bits), c.code) << c.mode << " " << c.bits;
}

TEST(ImageProcessThread, ProcessesImagesAndRewritesThePageInformation) {
  ChainRig rig(4, 24, 3 * kProcessPixels + 2);  // two zero bytes after every line
  rig.Put(PACKET_IMAGE, Lines(2));
  rig.Put(PACKET_IMAGE, Lines(1));
  rig.PutInfo();
  rig.Put(PACKET_EOP);
  rig.Put(PACKET_RELEASE_UNIT, {}, true);
  std::vector<BYTE> data;
  PIPE_PACKET_HEADER h = rig.Take(&data);
  ASSERT_EQ(+h.dwSize, 2u * 14);
  const std::vector<BYTE> in = Lines(2);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(0, memcmp(&data[size_t(y) * 14], &in[size_t(y) * 12], 12));
    EXPECT_EQ(data[size_t(y) * 14 + 12], 0);
    EXPECT_EQ(data[size_t(y) * 14 + 13], 0);
  }
  EXPECT_EQ(+rig.Take(&data).dwSize, 14u);
  h = rig.Take(&data);
  ASSERT_EQ(+h.type, DWORD(PACKET_JPEG_INFO));
  ASSERT_EQ(data.size(), sizeof(JPEG_INFO_PAYLOAD));
  JPEG_INFO_PAYLOAD info;
  memcpy(&info, data.data(), sizeof(info));
  EXPECT_EQ(+info.dwImageWidth, kProcessPixels);
  EXPECT_EQ(+info.dwImageBytesPerLine, 14u);
  EXPECT_EQ(+info.dwImageSize, 3u * 14);  // the processed size
  EXPECT_EQ(+info.dwImageHeight, 3u);
  EXPECT_EQ(+info.dwImageScanMode, 0x80u);
  EXPECT_EQ(+info.abyLumaTable[0], 0x77);
  EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_EOP));
  EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_RELEASE_UNIT));
  rig.thread.join();
  EXPECT_EQ(rig.in.GetPageCount(), 0u);
  EXPECT_EQ(rig.out.GetPageCount(), 1u);
}

// A chain failure sends its status once; later pages lose their image data
// while their end and release-unit packets still arrive.
TEST(ImageProcessThread, AfterAChainFailureOnlyPacketsPass) {
  ChainRig rig(4, 24, 3 * kProcessPixels, true);  // a chain whose stage refused its parameters
  rig.Put(PACKET_IMAGE, Lines(1));
  rig.Put(PACKET_EOP);
  rig.Put(PACKET_RELEASE_UNIT);
  rig.Put(PACKET_IMAGE, Lines(1));
  rig.PutInfo();
  rig.Put(PACKET_EOP);
  rig.Put(PACKET_RELEASE_UNIT, {}, true);
  std::vector<BYTE> data;
  PIPE_PACKET_HEADER h = rig.Take(&data);
  EXPECT_EQ(+h.type, DWORD(PACKET_IMAGE));
  EXPECT_EQ(+h.dwSize, 0u);
  EXPECT_NE(+h.lStatusLong, 0);
  EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_EOP));
  EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_RELEASE_UNIT));
  h = rig.Take(&data);
  EXPECT_EQ(+h.type, DWORD(PACKET_JPEG_INFO));  // the second page's image packet is gone
  EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_EOP));
  EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_RELEASE_UNIT));
  rig.thread.join();
  EXPECT_EQ(rig.out.GetPageCount(), 2u);
}

TEST(ImageProcessThread, ACancelSeenAtARelease) {
  ChainRig rig;
  EnterQvCriticalSection(&rig.item.csCancel);
  rig.item.blCancel = 1;
  LeaveQvCriticalSection(&rig.item.csCancel);
  rig.Put(PACKET_RELEASE_UNIT);
  rig.Put(PACKET_IMAGE, Lines(2));
  rig.Put(PACKET_RELEASE_UNIT, {}, true);
  std::vector<BYTE> data;
  EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_RELEASE_UNIT));
  EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_RELEASE_UNIT));
}

// An infrared/ultraviolet stream: the normal image through the front chain,
// the planes (no chain of their own) passed on; each image's page information
// in its own format.
TEST(ImageProcessThread, NormalInfraredUltraviolet) {
  ChainRig rig(0xA000004, 24, 3 * kProcessPixels + 2, false, true);
  for (int image = 0; image < 3; ++image) {
    rig.Put(PACKET_IMAGE, image == 0 ? Lines(2) : std::vector<BYTE>(2 * kProcessPixels, BYTE(image)));
    rig.PutInfo();
    rig.Put(PACKET_EOP);
    rig.Put(PACKET_RELEASE_UNIT, {}, image == 2);
  }
  std::vector<BYTE> data;
  const struct {
    DWORD size, line, code;
  } want[] = {{2 * 14, 14, 0x80}, {2 * kProcessPixels, kProcessPixels, 0x400}, {2 * kProcessPixels, kProcessPixels, 0x800}};
  for (const auto &w : want) {
    EXPECT_EQ(+rig.Take(&data).dwSize, w.size);
    PIPE_PACKET_HEADER h = rig.Take(&data);
    ASSERT_EQ(+h.type, DWORD(PACKET_JPEG_INFO));
    JPEG_INFO_PAYLOAD info;
    memcpy(&info, data.data(), sizeof(info));
    EXPECT_EQ(+info.dwImageSize, w.size);
    EXPECT_EQ(+info.dwImageBytesPerLine, w.line);
    EXPECT_EQ(+info.dwImageHeight, 2u);
    EXPECT_EQ(+info.dwImageScanMode, w.code);
    EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_EOP));
    EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_RELEASE_UNIT));
  }
  rig.thread.join();
  EXPECT_EQ(rig.out.GetPageCount(), 3u);
}

// Shutting the pipes down ends a thread that waits for input.
TEST(ImageProcessThread, ShutdownEndsAWaitingThread) {
  ChainRig rig;
  rig.Put(PACKET_IMAGE, Lines(1));
  std::vector<BYTE> data;
  EXPECT_EQ(+rig.Take(&data).dwSize, 12u);
  rig.in.Shutdown();
  rig.thread.join();
}

}  // namespace

namespace {

// Two sides through their own chains: width changes of each side's lines.
struct DuplexRig {
  CExtPipe frontIn{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  CExtPipe rearIn{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  CExtPipe frontOut{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  CExtPipe rearOut{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  std::vector<BYTE> buffer = std::vector<BYTE>(8 * 4096);
  CScanner model{nullptr};
  CImageProcess front, rear;
  CImageProcess_ModifyWidthParameter frontWidth{}, rearWidth{};
  CScannerManagerScannerItem item;
  std::thread thread;

  // frontLine / rearLine: the output line sizes (0: a chain that fails);
  // sided: each side has its own packets on its own pipe.
  // rearBatch: continuous duplex, one release unit per side at the job's end.
  DuplexRig(DWORD frontLine, DWORD rearLine, bool sided = false, bool rearBatch = false) {
    memset(static_cast<void *>(&item), 0, sizeof(item));
    InitialInvalidQvCriticalSection(&item.csCancel);
    CreateQvCriticalSection(&item.csCancel);
    SCANPARAMETER_UNION ap = TestScan(4, 24, 300);
    ap.Ver200.PixelNum = kProcessPixels;
    ap.Ver200.BytesPerLine = frontLine;
    ap.Ver200.ScanMethod = 4;
    model.SetAPScanParameter(&ap);
    frontWidth = {frontLine ? 3 * kProcessPixels : 0, frontLine, 0};
    rearWidth = {rearLine ? 3 * kProcessPixels : 0, rearLine, 0};
    CImageProcess_InitializeParameter f = {IP_ModifyWidth, &frontWidth}, r = {IP_ModifyWidth, &rearWidth};
    front.Initialize(1, &f);
    rear.Initialize(1, &r);
    item.pScanner = &model;
    item.blDuplex = 1;
    item.blEOFDuplexMode = sided;
    item.blRearBatch = rearBatch;
    item.pImageProcessInFront = &frontIn;
    item.pImageProcessInRear = &rearIn;
    item.pImageProcessOutFront = &frontOut;
    item.pImageProcessOutRear = &rearOut;
    item.pFrontImageProcess = &front;
    item.pRearImageProcess = &rear;
    item.pImageBuffer = buffer.data();
    item.dwTransferSize = 4096;
    thread = std::thread([this] { ImageProcesingThread(&item); });
  }
  ~DuplexRig() {
    for (CExtPipe *p : {&frontIn, &rearIn, &frontOut, &rearOut}) p->Shutdown();
    if (thread.joinable()) thread.join();
    DestroyQvCriticalSection(&item.csCancel);
  }
  // An in-step image packet: the front's data with its header, the rear's bare.
  void PutPair(const std::vector<BYTE> &f, const std::vector<BYTE> &r, bool last) {
    ASSERT_EQ(f.size(), r.size());
    PIPE_PACKET_HEADER h = MakePacketHeader(PACKET_IMAGE, 1);
    h.dwSize = h.dwEffectiveSize = DWORD(f.size());
    h.blLastImagePacket = last;
    ASSERT_TRUE(WritePacket(&frontIn, h, f.data()));
    ASSERT_TRUE(rearIn.Write(DWORD(r.size()), r.data()));
  }
  static void Put(CExtPipe *pipe, DWORD type, const std::vector<BYTE> &data = {}, bool finished = false) {
    PIPE_PACKET_HEADER h = MakePacketHeader(type, 1);
    h.dwSize = h.dwEffectiveSize = DWORD(data.size());
    h.blJobFinished = finished;
    if (IsEndPacket(h)) pipe->IncreasePageCount();
    ASSERT_TRUE(WritePacket(pipe, h, data.data()));
  }
  static PIPE_PACKET_HEADER Take(CExtPipe *pipe, std::vector<BYTE> *data) {
    PIPE_PACKET_HEADER h{};
    EXPECT_TRUE(ReadPacketHeader(pipe, &h));
    data->assign(h.dwSize, 0);
    if (h.dwSize) {
      EXPECT_TRUE(pipe->Read(h.dwSize, data->data()));
    }
    return h;
  }
  std::vector<BYTE> TakeRear(size_t n) {
    std::vector<BYTE> v(n);
    EXPECT_TRUE(rearOut.Read(DWORD(n), v.data()));
    return v;
  }
};

// A rear side that comes out 100 bytes longer: the front's last image packet
// carries 100 zero bytes after its data, and both sides end equal.
TEST(ImageProcessThread, DuplexShorterFrontEndsWithZeros) {
  DuplexRig rig(3 * kProcessPixels, 3 * kProcessPixels + 2);
  rig.PutPair(Lines(30), Lines(30), false);
  rig.PutPair(Lines(20), Lines(20), true);
  DuplexRig::Put(&rig.frontIn, PACKET_EOP);
  DuplexRig::Put(&rig.frontIn, PACKET_RELEASE_UNIT, {}, true);
  std::vector<BYTE> data;
  PIPE_PACKET_HEADER h = DuplexRig::Take(&rig.frontOut, &data);
  EXPECT_EQ(+h.dwSize, 30u * 12);
  EXPECT_EQ(data, Lines(30));
  h = DuplexRig::Take(&rig.frontOut, &data);
  ASSERT_EQ(+h.dwSize, 20u * 12 + 100);
  EXPECT_EQ(std::vector<BYTE>(data.begin(), data.begin() + 240), Lines(20));
  EXPECT_EQ(std::vector<BYTE>(data.begin() + 240, data.end()), std::vector<BYTE>(100, 0));
  EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).type, DWORD(PACKET_EOP));
  EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).type, DWORD(PACKET_RELEASE_UNIT));
  const std::vector<BYTE> rear = rig.TakeRear(50 * 14);
  const std::vector<BYTE> in = Lines(30);
  EXPECT_EQ(0, memcmp(rear.data(), in.data(), 12));
  EXPECT_EQ(rear[12], 0);
  rig.thread.join();
  EXPECT_EQ(rig.rearOut.GetCounters().data, 0);
  EXPECT_EQ(rig.frontOut.GetPageCount(), 1u);
  EXPECT_EQ(rig.frontIn.GetPageCount(), 0u);
}

// A longer front: the rear gets the zeros; the page information of two sides
// carries no size.
TEST(ImageProcessThread, DuplexShorterRearGetsZeros) {
  DuplexRig rig(3 * kProcessPixels + 4, 3 * kProcessPixels);
  rig.PutPair(Lines(10), Lines(10), true);
  JPEG_INFO_PAYLOAD info;
  memset(&info, 0, sizeof(info));
  info.dwImageSize = 777;
  DuplexRig::Put(&rig.frontIn, PACKET_JPEG_INFO,
                 std::vector<BYTE>(reinterpret_cast<BYTE *>(&info), reinterpret_cast<BYTE *>(&info + 1)));
  DuplexRig::Put(&rig.frontIn, PACKET_EOP);
  DuplexRig::Put(&rig.frontIn, PACKET_RELEASE_UNIT, {}, true);
  std::vector<BYTE> data;
  EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).dwSize, 10u * 16);
  PIPE_PACKET_HEADER h = DuplexRig::Take(&rig.frontOut, &data);
  ASSERT_EQ(+h.type, DWORD(PACKET_JPEG_INFO));
  memcpy(&info, data.data(), sizeof(info));
  EXPECT_EQ(+info.dwImageSize, 0u);
  EXPECT_EQ(+info.dwImageHeight, 0u);
  EXPECT_EQ(+info.dwImageBytesPerLine, 16u);
  EXPECT_EQ(+info.dwImageScanMode, 0x80u);
  const std::vector<BYTE> rear = rig.TakeRear(160);
  EXPECT_EQ(std::vector<BYTE>(rear.begin(), rear.begin() + 120), Lines(10));
  EXPECT_EQ(std::vector<BYTE>(rear.begin() + 120, rear.end()), std::vector<BYTE>(40, 0));
  rig.thread.join();
  EXPECT_EQ(rig.rearOut.GetCounters().data, 0);
}

// A rear chain failure: the front bytes of the packet go too, what both sides
// had of the page ends equal, and the next page keeps only its packets.
TEST(ImageProcessThread, DuplexChainFailure) {
  DuplexRig rig(3 * kProcessPixels + 2, 0);
  rig.PutPair(Lines(3), Lines(3), false);
  DuplexRig::Put(&rig.frontIn, PACKET_EOP);
  DuplexRig::Put(&rig.frontIn, PACKET_RELEASE_UNIT);
  rig.PutPair(Lines(3), Lines(3), true);
  DuplexRig::Put(&rig.frontIn, PACKET_EOP);
  DuplexRig::Put(&rig.frontIn, PACKET_RELEASE_UNIT, {}, true);
  std::vector<BYTE> data;
  PIPE_PACKET_HEADER h = DuplexRig::Take(&rig.frontOut, &data);
  EXPECT_EQ(+h.dwSize, 0u);
  EXPECT_NE(+h.lStatusLong, 0);
  for (DWORD t : {PACKET_EOP, PACKET_RELEASE_UNIT, PACKET_EOP, PACKET_RELEASE_UNIT})
    EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).type, t);
  rig.thread.join();
  EXPECT_EQ(rig.rearOut.GetCounters().data, 0);
  EXPECT_EQ(rig.frontOut.GetPageCount(), 2u);
}

// The device thread cuts the rear input short (its pipe could not grow) and
// ends the page on the front: the thread goes on with the front alone, so
// the page's status and end still reach the reader.
TEST(ImageProcessThread, DuplexRearInputCutShort) {
  DuplexRig rig(3 * kProcessPixels, 3 * kProcessPixels);
  rig.PutPair(Lines(3), Lines(3), false);
  std::vector<BYTE> data;
  EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).dwSize, 3u * 12);
  PIPE_PACKET_HEADER h = MakePacketHeader(PACKET_IMAGE, 1);
  h.dwSize = h.dwEffectiveSize = DWORD(Lines(3).size());
  ASSERT_TRUE(WritePacket(&rig.frontIn, h, Lines(3).data()));
  ASSERT_TRUE(rig.rearIn.Write(5, Lines(3).data()));
  rig.rearIn.Shutdown();
  PIPE_PACKET_HEADER s = MakePacketHeader(PACKET_IMAGE, 1);
  s.lStatusLong = -VORL_ALLOCATE_MEMORY_FAILED;
  ASSERT_TRUE(WritePacket(&rig.frontIn, s, nullptr));
  DuplexRig::Put(&rig.frontIn, PACKET_EOP);
  DuplexRig::Put(&rig.frontIn, PACKET_RELEASE_UNIT, {}, true);
  rig.thread.join();
  rig.frontOut.SetNoWait(true);  // what the thread left is all there is
  h = DuplexRig::Take(&rig.frontOut, &data);
  EXPECT_EQ(+h.dwSize, 0u);
  EXPECT_EQ(+h.lStatusLong, -VORL_ALLOCATE_MEMORY_FAILED);
  // The device's own status may follow the thread's.
  h = DuplexRig::Take(&rig.frontOut, &data);
  if (h.type == PACKET_IMAGE && h.lStatusLong != 0) h = DuplexRig::Take(&rig.frontOut, &data);
  EXPECT_EQ(+h.type, DWORD(PACKET_EOP));
  EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).type, DWORD(PACKET_RELEASE_UNIT));
  EXPECT_EQ(rig.frontOut.GetPageCount(), 1u);
}

// Sides with their own packets: a sheet's front up to its release unit, then
// its rear through the rear chain; the last sheet ends on its rear.
TEST(ImageProcessThread, SidesOneAfterTheOther) {
  DuplexRig rig(3 * kProcessPixels + 1, 3 * kProcessPixels + 3, true);
  for (int sheet = 0; sheet < 2; ++sheet) {
    for (CExtPipe *in : {&rig.frontIn, &rig.rearIn}) {
      DuplexRig::Put(in, PACKET_IMAGE, Lines(2));
      DuplexRig::Put(in, PACKET_EOP);
      DuplexRig::Put(in, PACKET_RELEASE_UNIT, {}, sheet == 1);
    }
  }
  std::vector<BYTE> data;
  for (int sheet = 0; sheet < 2; ++sheet) {
    EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).dwSize, 2u * 13);
    EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).type, DWORD(PACKET_EOP));
    EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).type, DWORD(PACKET_RELEASE_UNIT));
    EXPECT_EQ(+DuplexRig::Take(&rig.rearOut, &data).dwSize, 2u * 15);
    EXPECT_EQ(+DuplexRig::Take(&rig.rearOut, &data).type, DWORD(PACKET_EOP));
    EXPECT_EQ(+DuplexRig::Take(&rig.rearOut, &data).type, DWORD(PACKET_RELEASE_UNIT));
  }
  rig.thread.join();
  EXPECT_EQ(rig.frontOut.GetPageCount(), 2u);
  EXPECT_EQ(rig.rearOut.GetPageCount(), 2u);
}

// Rear batch (continuous duplex), sides with their own packets: the reader
// takes each front's rear before the next front, and only the job's end has
// release units, one per side: the thread turns to the other side at every
// page end, so a rear page comes out before the next front is even scanned.
TEST(ImageProcessThread, SidesInRearBatchTurnAtEachPageEnd) {
  DuplexRig rig(3 * kProcessPixels + 1, 3 * kProcessPixels + 3, true, true);
  std::vector<BYTE> data;
  for (int page = 0; page < 2; ++page) {
    for (CExtPipe *in : {&rig.frontIn, &rig.rearIn}) {
      DuplexRig::Put(in, PACKET_IMAGE, Lines(2));
      DuplexRig::Put(in, PACKET_EOP);
    }
    EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).dwSize, 2u * 13);
    EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).type, DWORD(PACKET_EOP));
    // Within a bound: the thread must not wait for the next front first.
    rig.rearOut.SetNoWait(true);
    PIPE_PACKET_HEADER h{};
    bool arrived = false;
    for (int i = 0; i < 500 && !(arrived = ReadPacketHeader(&rig.rearOut, &h)); ++i) usleep(10000);
    rig.rearOut.SetNoWait(false);
    ASSERT_TRUE(arrived) << "page " << page + 1;
    EXPECT_EQ(+h.dwSize, 2u * 15);
    data.resize(h.dwSize);
    ASSERT_TRUE(rig.rearOut.Read(h.dwSize, data.data()));
    EXPECT_EQ(+DuplexRig::Take(&rig.rearOut, &data).type, DWORD(PACKET_EOP));
  }
  for (CExtPipe *in : {&rig.frontIn, &rig.rearIn}) DuplexRig::Put(in, PACKET_RELEASE_UNIT, {}, true);
  EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).type, DWORD(PACKET_RELEASE_UNIT));
  EXPECT_EQ(+DuplexRig::Take(&rig.rearOut, &data).type, DWORD(PACKET_RELEASE_UNIT));
  rig.thread.join();
  EXPECT_EQ(rig.frontOut.GetPageCount(), 2u);
  EXPECT_EQ(rig.rearOut.GetPageCount(), 2u);
}

// Sides with their own packets, the rear input cut short by the device
// thread (its pipe could not grow): the rear output is cut short as well and
// the front goes on, so the next sheet's status and end reach the reader.
TEST(ImageProcessThread, SidesRearInputCutShort) {
  DuplexRig rig(3 * kProcessPixels, 3 * kProcessPixels, true);
  DuplexRig::Put(&rig.frontIn, PACKET_IMAGE, Lines(2));
  DuplexRig::Put(&rig.frontIn, PACKET_EOP);
  DuplexRig::Put(&rig.frontIn, PACKET_RELEASE_UNIT);
  DuplexRig::Put(&rig.rearIn, PACKET_IMAGE, Lines(2));
  std::vector<BYTE> data;
  for (DWORD t : {PACKET_IMAGE, PACKET_EOP, PACKET_RELEASE_UNIT})
    EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).type, t);
  rig.rearIn.Shutdown();
  PIPE_PACKET_HEADER s = MakePacketHeader(PACKET_IMAGE, 1);
  s.lStatusLong = -VORL_ALLOCATE_MEMORY_FAILED;
  ASSERT_TRUE(WritePacket(&rig.frontIn, s, nullptr));
  DuplexRig::Put(&rig.frontIn, PACKET_EOP);
  DuplexRig::Put(&rig.frontIn, PACKET_RELEASE_UNIT, {}, true);
  rig.thread.join();
  rig.frontOut.SetNoWait(true);  // what the thread left is all there is
  PIPE_PACKET_HEADER h = DuplexRig::Take(&rig.frontOut, &data);
  EXPECT_EQ(+h.type, DWORD(PACKET_IMAGE));
  EXPECT_EQ(+h.lStatusLong, -VORL_ALLOCATE_MEMORY_FAILED);
  EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).type, DWORD(PACKET_EOP));
  EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).type, DWORD(PACKET_RELEASE_UNIT));
  // Nobody waits on the rear output any more.
  BYTE byte = 0;
  EXPECT_FALSE(rig.rearOut.Read(1, &byte));
}

// A cancel while two sides are processed: image data of both inputs is
// dropped, every other packet passes, and the thread ends.
TEST(ImageProcessThread, DuplexCancel) {
  DuplexRig rig(3 * kProcessPixels, 3 * kProcessPixels);
  EnterQvCriticalSection(&rig.item.csCancel);
  rig.item.blCancel = 1;
  LeaveQvCriticalSection(&rig.item.csCancel);
  DuplexRig::Put(&rig.frontIn, PACKET_RELEASE_UNIT);
  for (int i = 0; i < 20; ++i) rig.PutPair(Lines(40), Lines(40), i == 19);
  DuplexRig::Put(&rig.frontIn, PACKET_EOP);
  DuplexRig::Put(&rig.frontIn, PACKET_RELEASE_UNIT, {}, true);
  std::vector<BYTE> data;
  for (DWORD t : {PACKET_RELEASE_UNIT, PACKET_EOP, PACKET_RELEASE_UNIT})
    EXPECT_EQ(+DuplexRig::Take(&rig.frontOut, &data).type, t);
  rig.thread.join();
  EXPECT_EQ(rig.rearIn.GetCounters().data, 0);
  EXPECT_EQ(rig.rearOut.GetCounters().data, 0);
}

}  // namespace
