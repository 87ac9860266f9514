// The image-processing body for two sides read in step: the front input
// carries the packets, the rear input the rear bytes of each image packet
// (bare). Each side runs through its own chain; the front output gets the
// packets, the rear output as many bare bytes per page as the front's image
// packets announce, so the delivery side reads both as it reads the device's.
#include <algorithm>
#include <cstring>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "base/QvStatus.h"
#include "job/CExtPipe.h"
#include "job/CImageProcess.h"
#include "job/CScanner.h"
#include "job/ImageProcessThread.h"
#include "job/PipePacket.h"
#include "job/ScanJob.h"

namespace {

constexpr size_t kSideBuffer = 4;  // transfer sizes per side at pImageBuffer
constexpr uint64_t kZeroPacket = 0x40000000;  // largest zero filler packet

class InStepBody {
public:
  explicit InStepBody(CScannerManagerScannerItem *item)
      : item(item), frontIn(item->pImageProcessInFront), rearIn(item->pImageProcessInRear),
        frontOut(item->pImageProcessOutFront), rearOut(item->pImageProcessOutRear),
        frontChain(item->pFrontImageProcess), rearChain(item->pRearImageProcess),
        capacity(kSideBuffer * size_t(item->dwTransferSize)), rearBuffer(item->pImageBuffer),
        frontBuffer(item->pImageBuffer + capacity) {
    SCANPARAMETER_UNION u;
    item->pScanner->GetAPScanParameter(&u);
    ap = u.Ver200;
  }

  void Run() {
    DWORD previous = PACKET_RELEASE_UNIT;
    for (;;) {
      PIPE_PACKET_HEADER h;
      if (!ReadPacketHeader(frontIn, &h)) return;
      if (h.type == PACKET_IMAGE && h.dwSize != 0) {
        if (previous != PACKET_IMAGE) {
          frontChain->Reset();
          rearChain->Reset();
        }
        if (!Image(h)) return;
      } else if (h.type == PACKET_JPEG_INFO && h.dwSize == sizeof(JPEG_INFO_PAYLOAD)) {
        DbgPrintf(2, "ImageProcessThread: Forward Packet (Type=%d)", int(h.type));
        JPEG_INFO_PAYLOAD info;
        if (!ReadPacketData(frontIn, h, &info, sizeof(info))) return;
        RewritePageInformation(&info, ap, 0);  // two sides: no one size
        if (!WritePacket(frontOut, h, &info)) return;
      } else {
        // The sides end equal, whatever ended the page.
        if (IsEndPacket(h) && !Balance(h.bADFStatus)) return;
        if (!ForwardPacket(frontIn, frontOut, h, frontBuffer, capacity, "ImageProcessThread")) return;
        if (IsEndPacket(h)) {
          frontChain->Reset();
          rearChain->Reset();
          // Every page end counts (the device thread's error sequence ends a
          // page that has no image packet).
          frontIn->DecreasePageCount();
          frontOut->IncreasePageCount();
        }
        if (h.type == PACKET_RELEASE_UNIT) {
          discard = discard || JobCancelled(item);
          if (h.blJobFinished) return;
        }
      }
      previous = h.type;
    }
  }

private:
  bool Image(PIPE_PACKET_HEADER &h) {
    DbgPrintf(2, "ImageProcessThread : Get Image Packet size=%d", int(h.dwSize));
    if (failed || discard || h.dwSize > capacity) {
      if ((!rearGone && !rearIn->Read(h.dwSize, nullptr)) || !DiscardPacketData(frontIn, h)) return false;
      if (failed || discard) return true;
      // Larger than any transfer block: nothing of it is trusted.
      return Fail(h, -VORL_SYSTEM_ERROR);
    }
    // The rear bytes of the packet first: they are in the pipe already.
    if (!rearIn->Read(h.dwSize, rearBuffer)) {
      // The device thread cut the rear short (its pipe could not grow) and
      // ends the page on the front: the front goes on alone, without data.
      rearGone = true;
      if (!DiscardPacketData(frontIn, h)) return false;
      return Fail(h, -VORL_ALLOCATE_MEMORY_FAILED);
    }
    unsigned char *rear = nullptr, *front = nullptr;
    unsigned long rearSize = 0, frontSize = 0;
    DbgPrintf(2, "ImageProcessThread : Process start");
    const bool rearOk = rearChain->Process(rearBuffer, h.dwSize, &rear, &rearSize);
    if (!ReadPacketData(frontIn, h, frontBuffer, capacity)) return false;
    if (!rearOk) return Fail(h, Status(rearChain));
    const bool frontOk = frontChain->Process(frontBuffer, h.dwSize, &front, &frontSize);
    DbgPrintf(2, "ImageProcessThread : Process end");
    if (!frontOk) return Fail(h, Status(frontChain));
    // The header announces the output only when it fits its size field.
    if (!FitsPacketSize(frontSize) || !FitsPacketSize(rearSize) || (frontSize && !front) || (rearSize && !rear))
      return Fail(h, -VORL_ALLOCATE_MEMORY_FAILED);
    if (rearSize && !rearOut->Write(rearSize, rear)) return false;
    rearBytes += rearSize;
    frontBytes += frontSize;
    uint64_t pad = 0;
    if (h.blLastImagePacket && frontBytes < rearBytes && rearBytes - frontBytes <= 0xFFFFFFFFull - frontSize)
      pad = rearBytes - frontBytes;  // zeros after the front data
    h.dwSize = DWORD(frontSize + pad);
    if (!frontOut->Write(sizeof(h), &h) || (frontSize && !frontOut->Write(frontSize, front))) return false;
    if (pad && !frontOut->Write((unsigned long)pad, nullptr)) return false;
    frontBytes += pad;
    return !h.blLastImagePacket || Balance(h.bADFStatus);
  }

  static int32_t Status(CImageProcess *chain) {
    const int32_t s = chain->GetLastError();
    return s != 0 ? s : -VORL_SYSTEM_ERROR;
  }

  // The chain failed: what both sides had of the page ends equal, then the
  // status goes down and later image data is dropped.
  bool Fail(PIPE_PACKET_HEADER &h, int32_t status) {
    DbgPrintf(1, "ImageProcessThread : chain failed %d", int(status));
    failed = true;
    if (!Balance(h.bADFStatus)) return false;
    h.dwSize = 0;
    h.lStatusLong = status;
    return WritePacket(frontOut, h, nullptr);
  }

  // Zeros on the shorter side: the front as image packets of its own, the
  // rear as bare bytes.
  bool Balance(BYTE adf) {
    if (rearBytes > frontBytes) {
      for (uint64_t left = rearBytes - frontBytes; left > 0;) {
        const uint64_t n = std::min(left, kZeroPacket);
        PIPE_PACKET_HEADER z = MakePacketHeader(PACKET_IMAGE, adf);
        z.dwSize = z.dwEffectiveSize = DWORD(n);
        if (!frontOut->Write(sizeof(z), &z) || !frontOut->Write(z.dwSize, nullptr)) return false;
        left -= n;
      }
    } else if (frontBytes > rearBytes) {
      for (uint64_t left = frontBytes - rearBytes; left > 0;) {
        const uint64_t n = std::min(left, kZeroPacket);
        if (!rearOut->Write((unsigned long)n, nullptr)) return false;
        left -= n;
      }
    }
    frontBytes = rearBytes = 0;
    return true;
  }

  CScannerManagerScannerItem *item;                  // the device's item
  CExtPipe *frontIn, *rearIn, *frontOut, *rearOut;   // each side's input and output pipe
  CImageProcess *frontChain, *rearChain;             // each side's stage chain
  size_t capacity;                                   // bytes of each side's buffer
  BYTE *rearBuffer, *frontBuffer;                    // each side's part of the image buffer
  SCANPARAMETER_VER200 ap{};                         // the application's scan parameters
  // Flags: the sheet fails; pages are dropped (cancel); the rear input was cut short.
  bool failed = false, discard = false, rearGone = false;
  uint64_t frontBytes = 0, rearBytes = 0;            // bytes each chain put out for the sheet
};

}  // namespace

void ImageProcessingThread_Duplex(CScannerManagerScannerItem *item) { InStepBody(item).Run(); }
