// The infrared/ultraviolet splitter: per sheet the normal image, then the
// infrared and/or the ultraviolet plane of the 3-byte pixel image, each with its
// page information and end; holding pipes that grow, and a sheet whose planes
// cannot be held.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvStatus.h"
#include "job/CExtPipe.h"
#include "job/CScanner.h"
#include "job/PipePacket.h"
#include "job/ScanJob.h"
#include "job/testing/ScannerSupport.h"

namespace {

constexpr DWORD kPixels = 4;
constexpr DWORD kTransfer = 0x10000;

struct SplitRig {
  CExtPipe in{CExtPipeLimits(), 0, 8 * CExtPipe::kBlockSize};
  CExtPipe normal{CExtPipeLimits(), 0, 4 * CExtPipe::kBlockSize};
  CExtPipe ir, uv;
  std::vector<BYTE> work = std::vector<BYTE>(4 * kTransfer), parts = std::vector<BYTE>(3 * kTransfer);
  CScanner model{nullptr};
  CScannerManagerScannerItem item;
  std::thread thread;

  // growCap: the holding pipes' byte limit.
  // holding: the limits of the holding pipes.
  explicit SplitRig(DWORD deviceMode = 0xA000004, int64_t growCap = CExtPipe::kGrowCap,
                    const CExtPipeLimits &holding = CExtPipeLimits())
      : ir(holding, 0, CExtPipe::kBlockSize), uv(holding, 0, CExtPipe::kBlockSize) {
    memset(static_cast<void *>(&item), 0, sizeof(item));
    InitialInvalidQvCriticalSection(&item.csCancel);
    CreateQvCriticalSection(&item.csCancel);
    SCANPARAMETER_UNION p = TestScan(deviceMode, 24, 300);
    p.Ver200.PixelNum = kPixels;
    model.SetAPScanParameter(&p);
    model.InitializeNewScanParameter();
    ir.SetGrowing(true, growCap);
    uv.SetGrowing(true, growCap);
    item.pScanner = &model;
    item.pFrontIOPipe = &in;
    item.pDeIRUVOutNormal = &normal;
    item.pDeIRUVOutIR = &ir;
    item.pDeIRUVOutUV = &uv;
    item.pIOBuffer[1] = work.data();
    for (int i = 0; i < 3; ++i) item.pIRUVPart[i] = parts.data() + i * kTransfer;
    item.dwTransferSize = kTransfer;
    thread = std::thread([this] { DeIRUVThread(&item); });
  }
  ~SplitRig() {
    for (CExtPipe *p : {&in, &normal, &ir, &uv}) p->Shutdown();
    if (thread.joinable()) thread.join();
    DestroyQvCriticalSection(&item.csCancel);
  }
  void Put(DWORD type, const std::vector<BYTE> &data = {}, bool finished = false) {
    PIPE_PACKET_HEADER h = MakePacketHeader(type, 0);
    h.dwSize = h.dwEffectiveSize = DWORD(data.size());
    h.blJobFinished = finished;
    // Counted before it is written: the splitter may take the page at once.
    if (IsEndPacket(h)) in.IncreasePageCount();
    ASSERT_TRUE(WritePacket(&in, h, data.data()));
  }
  void PutInfo(DWORD size, DWORD bytesPerLine) {
    JPEG_INFO_PAYLOAD info;
    memset(&info, 0, sizeof(info));
    info.dwImageSize = size;
    info.dwImageBytesPerLine = bytesPerLine;
    info.dwImageScanMode = 0x80;
    Put(PACKET_JPEG_INFO, std::vector<BYTE>(reinterpret_cast<BYTE *>(&info), reinterpret_cast<BYTE *>(&info + 1)));
  }
  PIPE_PACKET_HEADER Take(std::vector<BYTE> *data) {
    PIPE_PACKET_HEADER h{};
    EXPECT_TRUE(ReadPacketHeader(&normal, &h));
    data->assign(h.dwSize, 0);
    if (h.dwSize) {
      EXPECT_TRUE(normal.Read(h.dwSize, data->data()));
    }
    return h;
  }
};

std::vector<BYTE> Ramp(size_t n, int from) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = BYTE(from + i);
  return v;
}

// Byte k (1 infrared, 2 ultraviolet) of every 3-byte pixel.
std::vector<BYTE> Plane(const std::vector<BYTE> &packed, int k) {
  std::vector<BYTE> v;
  for (size_t i = 0; i + 2 < packed.size(); i += 3) v.push_back(packed[i + k]);
  return v;
}

TEST(DeIRUV, SheetGivesNormalInfraredUltraviolet) {
  SplitRig rig;
  const std::vector<BYTE> normal = Ramp(2 * 3 * kPixels, 1), planes = Ramp(3 * 3 * kPixels, 100);
  std::vector<BYTE> withPart = planes;
  withPart.insert(withPart.end(), {1, 2, 3, 4, 5});  // a trailing part line
  for (int sheet = 0; sheet < 2; ++sheet) {
    rig.Put(PACKET_IMAGE, normal);
    rig.PutInfo(24, 12);
    rig.Put(PACKET_EOP);
    rig.Put(PACKET_RELEASE_UNIT);
    rig.Put(PACKET_IMAGE, withPart);
    rig.PutInfo(36, 12);
    rig.Put(PACKET_EOP);
    rig.Put(PACKET_RELEASE_UNIT, {}, sheet == 1);
  }
  std::vector<BYTE> data;
  for (int sheet = 0; sheet < 2; ++sheet) {
    PIPE_PACKET_HEADER h = rig.Take(&data);
    EXPECT_EQ(data, normal);
    h = rig.Take(&data);
    ASSERT_EQ(+h.type, DWORD(PACKET_JPEG_INFO));
    EXPECT_EQ(+reinterpret_cast<JPEG_INFO_PAYLOAD *>(data.data())->dwImageScanMode, 0x80u);
    EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_EOP));
    EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_RELEASE_UNIT));
    for (int k = 1; k <= 2; ++k) {
      h = rig.Take(&data);
      EXPECT_EQ(+h.type, DWORD(PACKET_IMAGE));
      EXPECT_EQ(+h.dwSize, 3u * kPixels);  // whole lines only
      EXPECT_EQ(+h.dwEffectiveSize, 3u * kPixels);
      EXPECT_EQ(data, Plane(planes, k));
      h = rig.Take(&data);
      ASSERT_EQ(+h.type, DWORD(PACKET_JPEG_INFO));
      JPEG_INFO_PAYLOAD info;
      memcpy(&info, data.data(), sizeof(info));
      EXPECT_EQ(+info.dwImageScanMode, k == 1 ? 0x400u : 0x800u);
      EXPECT_EQ(+info.dwImageSize, 12u);
      EXPECT_EQ(+info.dwImageBytesPerLine, 4u);
      EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_EOP));
      h = rig.Take(&data);
      EXPECT_EQ(+h.type, DWORD(PACKET_RELEASE_UNIT));
      // The infrared image's own release keeps the job going.
      EXPECT_EQ(+h.blJobFinished, k == 2 && sheet == 1 ? 1 : 0);
      if (k == 1) {
        EXPECT_EQ(+h.bADFStatus, 1);
      }
    }
  }
  rig.thread.join();
  EXPECT_EQ(rig.in.GetPageCount(), 0u);
  EXPECT_EQ(rig.normal.GetPageCount(), 6u);
}

// Infrared or ultraviolet alone with the image: the device still sends both
// planes; the sheet gives the normal image and the plane asked for, which ends
// with the sheet's release unit as it came. The other plane is never held.
TEST(DeIRUV, OnePlaneWithTheImageKeepsThatPlane) {
  const struct {
    DWORD mode;
    int plane;  // byte of the 3-byte pixel
    DWORD code;
  } cases[] = {{0x8000004, 1, 0x400}, {0x9000004, 2, 0x800}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    SplitRig rig(c.mode);
    const std::vector<BYTE> normal = Ramp(2 * 3 * kPixels, 1), planes = Ramp(3 * 3 * kPixels, 100);
    for (int sheet = 0; sheet < 2; ++sheet) {
      rig.Put(PACKET_IMAGE, normal);
      rig.Put(PACKET_EOP);
      rig.Put(PACKET_RELEASE_UNIT);
      rig.Put(PACKET_IMAGE, planes);
      rig.PutInfo(36, 12);
      rig.Put(PACKET_EOP);
      rig.Put(PACKET_RELEASE_UNIT, {}, sheet == 1);
    }
    std::vector<BYTE> data;
    for (int sheet = 0; sheet < 2; ++sheet) {
      EXPECT_EQ(rig.Take(&data).dwSize, normal.size());
      EXPECT_EQ(data, normal);
      EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_EOP));
      EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_RELEASE_UNIT));
      rig.Take(&data);
      EXPECT_EQ(data, Plane(planes, c.plane));
      PIPE_PACKET_HEADER h = rig.Take(&data);
      ASSERT_EQ(+h.type, DWORD(PACKET_JPEG_INFO));
      EXPECT_EQ(+reinterpret_cast<JPEG_INFO_PAYLOAD *>(data.data())->dwImageScanMode, c.code);
      EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_EOP));
      h = rig.Take(&data);
      EXPECT_EQ(+h.type, DWORD(PACKET_RELEASE_UNIT));
      EXPECT_EQ(+h.blJobFinished, sheet == 1 ? 1u : 0u);
      EXPECT_EQ(+h.bADFStatus, 0);  // as it came
    }
    rig.thread.join();
    EXPECT_EQ(rig.normal.GetPageCount(), 4u);
    EXPECT_EQ(rig.normal.GetCounters().data, 0) << "nothing more";
    CExtPipe &unused = c.plane == 1 ? rig.uv : rig.ir;
    EXPECT_EQ(unused.GetPageCount(), 0u);
    EXPECT_EQ(unused.GetCounters().data, 0) << "nothing held";
  }
}

// Long planes pass the holding pipes' maximum: they grow, nothing waits.
TEST(DeIRUV, HoldingPipesGrow) {
  SplitRig rig(0x6);  // infrared alone: every image carries the planes
  const std::vector<BYTE> planes = Ramp(kTransfer / (3 * kPixels) * 3 * kPixels, 7);
  const int packets = 80;  // 5 MiB of packed pixels: more than a holding pipe's maximum per plane
  std::thread reader([&] {
    std::vector<BYTE> data;
    for (int k = 1; k <= 2; ++k) {
      for (int i = 0; i < packets; ++i) {
        PIPE_PACKET_HEADER h = rig.Take(&data);
        ASSERT_EQ(+h.dwSize, planes.size() / 3);
        ASSERT_EQ(data, Plane(planes, k));
      }
      EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_EOP));
      EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_RELEASE_UNIT));
    }
  });
  for (int i = 0; i < packets; ++i) rig.Put(PACKET_IMAGE, planes);
  rig.Put(PACKET_EOP);
  rig.Put(PACKET_RELEASE_UNIT, {}, true);
  reader.join();
  rig.thread.join();
}

// Planes that cannot be held fail their sheet with -2006; the job goes on.
TEST(DeIRUV, PlanesThatCannotBeHeldFailTheSheet) {
  SplitRig rig(0x7, 3 * CExtPipe::kBlockSize);  // ultraviolet alone: every image carries the planes
  const std::vector<BYTE> planes = Ramp(kTransfer / (3 * kPixels) * 3 * kPixels, 9);
  for (int i = 0; i < 300; ++i) rig.Put(PACKET_IMAGE, planes);
  rig.Put(PACKET_EOP);
  rig.Put(PACKET_RELEASE_UNIT);
  rig.Put(PACKET_IMAGE, planes);
  rig.Put(PACKET_EOP);
  rig.Put(PACKET_RELEASE_UNIT, {}, true);
  std::vector<BYTE> data;
  PIPE_PACKET_HEADER h = rig.Take(&data);
  EXPECT_EQ(+h.dwSize, 0u);
  EXPECT_EQ(+h.lStatusLong, -VORL_ALLOCATE_MEMORY_FAILED);
  EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_EOP));
  EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_RELEASE_UNIT));
  for (int k = 1; k <= 2; ++k) {
    rig.Take(&data);
    EXPECT_EQ(data, Plane(planes, k));
    EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_EOP));
    EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_RELEASE_UNIT));
  }
  rig.thread.join();
}

// Holding pipes in disk mode whose temporary file cannot be made again after
// a failed sheet: that sheet and every later sheet's planes fail, the normal
// images and every end still pass, and the thread ends with the job.
TEST(DeIRUV, HoldingPipesThatCannotBeMadeAgainFailLaterSheets) {
  CExtPipeLimits disk;
  disk.PipeDiskModeHardLimit = 1;  // every pipe in disk mode
  const char *old = getenv("TMPDIR");
  const std::string saved = old ? old : "";
  SplitRig rig(0xA000004, 3 * CExtPipe::kBlockSize, disk);
  setenv("TMPDIR", "/nonexistent-qv-test-dir", 1);
  const std::vector<BYTE> planes = Ramp(kTransfer / (3 * kPixels) * 3 * kPixels, 9);
  for (int sheet = 0; sheet < 2; ++sheet) {
    rig.Put(PACKET_IMAGE, Ramp(24, sheet));
    rig.Put(PACKET_EOP);
    rig.Put(PACKET_RELEASE_UNIT);
    for (int i = 0; i < 400; ++i) rig.Put(PACKET_IMAGE, planes);
    rig.Put(PACKET_EOP);
    rig.Put(PACKET_RELEASE_UNIT, {}, sheet == 1);
  }
  std::vector<BYTE> data;
  for (int sheet = 0; sheet < 2; ++sheet) {
    EXPECT_EQ(rig.Take(&data).dwSize, 24u);
    EXPECT_EQ(data, Ramp(24, sheet));
    EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_EOP));
    EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_RELEASE_UNIT));
    PIPE_PACKET_HEADER h = rig.Take(&data);
    EXPECT_EQ(+h.dwSize, 0u);
    EXPECT_EQ(+h.lStatusLong, -VORL_ALLOCATE_MEMORY_FAILED);
    EXPECT_EQ(+rig.Take(&data).type, DWORD(PACKET_EOP));
    h = rig.Take(&data);
    EXPECT_EQ(+h.type, DWORD(PACKET_RELEASE_UNIT));
    EXPECT_EQ(+h.blJobFinished, sheet == 1 ? 1u : 0u);
  }
  rig.thread.join();
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

// After a cancel image data goes, every other packet still passes.
TEST(DeIRUV, CancelDropsImageData) {
  SplitRig rig;
  EnterQvCriticalSection(&rig.item.csCancel);
  rig.item.blCancel = 1;
  LeaveQvCriticalSection(&rig.item.csCancel);
  rig.Put(PACKET_RELEASE_UNIT);
  rig.Put(PACKET_IMAGE, Ramp(24, 0));
  rig.Put(PACKET_EOP);
  rig.Put(PACKET_RELEASE_UNIT);
  rig.Put(PACKET_IMAGE, Ramp(36, 0));
  rig.Put(PACKET_EOP);
  rig.Put(PACKET_RELEASE_UNIT, {}, true);
  std::vector<BYTE> data;
  for (DWORD t : {PACKET_RELEASE_UNIT, PACKET_EOP, PACKET_RELEASE_UNIT, PACKET_EOP, PACKET_RELEASE_UNIT, PACKET_EOP,
                  PACKET_RELEASE_UNIT})
    EXPECT_EQ(+rig.Take(&data).type, t);
  rig.thread.join();
}

}  // namespace
