// The image-processing thread: runs the image data of every image packet
// through the line-stage chain of its side and passes every other packet on,
// rewriting the page information to the application's format.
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

DWORD ScanModeCode(DWORD scanMode, DWORD bitsPerPixel) {
  switch (scanMode & 0xFFFFFF) {
  case 0:
  case 3:
    return 1;
  case 1:
    return 2;
  case 5:
    return 4;
  case 2:
    return bitsPerPixel == 4 ? 0x8 : bitsPerPixel == 8 ? 0x10 : bitsPerPixel == 16 ? 0x20 : 0;
  case 4:
    switch (bitsPerPixel) {
    case 8: return 0x40;
    case 24: return 0x80;
    case 32: return 0x100;
    case 48: return 0x200;
    default: return 0;
    }
  case 6:
    return 0x400;
  case 7:
    return 0x800;
  default:
    return 0;
  }
}

void RewritePageInformation(JPEG_INFO_PAYLOAD *info, const SCANPARAMETER_VER200 &ap, uint64_t pageBytes) {
  const DWORD line = ap.BytesPerLine;
  info->dwImageWidth = ap.PixelNum;
  info->dwImageBytesPerLine = line;
  info->dwImageHeight = line ? DWORD(pageBytes / line) : 0;
  info->dwImageSize = DWORD(pageBytes);
  info->dwImageScanMode = ScanModeCode(ap.ScanMode, ap.BitsPerPixel);
}

namespace {

// One side at a time: the simplex body, and the body for sides that come one
// after the other on two pipes (each side's packets on its own pipe, a sheet's
// front up to its release unit, then its rear).
class SideBody {
public:
 SideBody(CScannerManagerScannerItem *item, bool alternate)
     : item(item),
       in(item->pImageProcessInFront),
       out(item->pImageProcessOutFront),
       chain(item->pFrontImageProcess),
       buffer(item->pImageBuffer),
       bufferSize(kImageBufferTransferSizes * size_t(item->dwTransferSize)),
       alternate(alternate) {
   SCANPARAMETER_UNION u;
   item->pScanner->GetAPScanParameter(&u);
   ap = u.Ver200;
 }

  void Run() {
    DWORD previous = PACKET_RELEASE_UNIT;
    bool finished = false;
    while (!finished) {
      if (Step(&previous, &finished)) continue;
      // The device thread cuts the rear input short when its pipe cannot
      // grow and ends the job on the front: the rear output is cut short too
      // (nobody may wait on it) and the front goes on alone.
      if (!alternate || rearGone || in != item->pImageProcessInRear) return;
      DbgPrintf(1, "ImageProcessThread : rear input cut short");
      rearGone = true;
      out->Shutdown();
      if (draining) return;  // rear batch: the front's release unit went on already
      SwitchSide(false);
      previous = PACKET_RELEASE_UNIT;
    }
  }

private:
  // One packet; false when a pipe failed.
  bool Step(DWORD *previous, bool *finished) {
    PIPE_PACKET_HEADER h;
    if (!ReadPacketHeader(in, &h)) return false;
    const bool image = h.type == PACKET_IMAGE && h.dwSize != 0;
    if (image) {
      if (*previous != PACKET_IMAGE) chain->Reset();
      if (!Image(h)) return false;
    } else if (h.type == PACKET_JPEG_INFO) {
      if (!PageInformation(h)) return false;
    } else {
      if (!ForwardPacket(in, out, h, buffer, bufferSize, "ImageProcessThread")) return false;
      // Every page end that reaches the output counts there (the device
      // thread's error sequence ends its page without page information).
      if (IsEndPacket(h)) {
        in->DecreasePageCount();
        out->IncreasePageCount();
        ++page;
        // Rear batch: the application reads each front's rear before the
        // next front, and the job has one release unit per side at its end.
        if (rearBatch && !draining && !rearGone) SwitchSide(in == item->pImageProcessInFront);
      }
      if (h.type == PACKET_RELEASE_UNIT && rearBatch) {
        discard = discard || JobCancelled(item);
        // The other side's pages up to its own release unit, then the end.
        if (draining || rearGone) {
          *finished = true;
        } else {
          draining = true;
          SwitchSide(in == item->pImageProcessInFront);
        }
      } else if (h.type == PACKET_RELEASE_UNIT) {
        discard = discard || JobCancelled(item);
        // The job's last sheet ends on its rear side too.
        const bool toRear = alternate && !rearGone && ++releases % 2 == 1;
        if (alternate) SwitchSide(toRear);
        if (h.blJobFinished && !toRear) *finished = true;
      }
    }
    *previous = h.type;
    return true;
  }

  bool Image(PIPE_PACKET_HEADER &h) {
    DbgPrintf(2, "ImageProcessThread : Get Image Packet size=%d", int(h.dwSize));
    if (failed || discard || h.dwSize > bufferSize) {
      if (!DiscardPacketData(in, h)) return false;
      if (failed || discard) return true;
      // Larger than any transfer block: nothing of it is trusted.
      Fail(h, -VORL_SYSTEM_ERROR);
      return WritePacket(out, h, nullptr);
    }
    if (!ReadPacketData(in, h, buffer, bufferSize)) return false;
    DbgPrintf(2, "ImageProcessThread : Process start");
    unsigned char *result = nullptr;
    unsigned long size = 0;
    const bool ok = chain->Process(buffer, h.dwSize, &result, &size);
    DbgPrintf(2, "ImageProcessThread : Process end");
    // The header announces the output only when it fits its size field.
    if (!ok || !FitsPacketSize(size) || (size && !result)) {
      Fail(h, ok ? -VORL_ALLOCATE_MEMORY_FAILED : chain->GetLastError());
      return WritePacket(out, h, nullptr);
    }
    pageBytes += size;
    h.dwSize = DWORD(size);
    return WritePacket(out, h, result);
  }

  void SwitchSide(bool rear) {
    in = rear ? item->pImageProcessInRear : item->pImageProcessInFront;
    out = rear ? item->pImageProcessOutRear : item->pImageProcessOutFront;
    chain = rear ? item->pRearImageProcess : item->pFrontImageProcess;
    pageBytes = 0;
  }

  void Fail(PIPE_PACKET_HEADER &h, int32_t status) {
    DbgPrintf(1, "ImageProcessThread : chain failed %d", int(status));
    h.dwSize = 0;
    h.lStatusLong = status != 0 ? status : -VORL_SYSTEM_ERROR;
    failed = true;
  }

  bool PageInformation(PIPE_PACKET_HEADER &h) {
    DbgPrintf(2, "ImageProcessThread: Forward Packet (Type=%d)", int(h.type));
    JPEG_INFO_PAYLOAD info;
    if (h.dwSize != sizeof(info)) return ForwardPacket(in, out, h, buffer, bufferSize, "ImageProcessThread");
    if (!ReadPacketData(in, h, &info, sizeof(info))) return false;
    RewritePageInformation(&info, ap, pageBytes);
    pageBytes = 0;
    return WritePacket(out, h, &info);
  }

  CScannerManagerScannerItem *item;  // the device's item
  CExtPipe *in, *out;                // the current side's input and output pipes
  CImageProcess *chain;              // the current side's stage chain
  BYTE *buffer;                      // the item's image buffer
  size_t bufferSize;                 // bytes at buffer
  SCANPARAMETER_VER200 ap{};         // the application's scan parameters
  bool alternate;  // duplex (a feeder scan): the sides alternate at each release unit
  bool rearBatch = alternate && item->blRearBatch;  // continuous duplex: at each page end
  bool draining = false;  // rear batch: one side's release unit came, the other's pages follow
  // Flags: the side fails; pages are dropped (cancel); the rear input was cut short.
  bool failed = false, discard = false, rearGone = false;
  DWORD page = 1, releases = 0;  // the page's number from 1 (log); release units passed, a count
  uint64_t pageBytes = 0;        // bytes the chain put out for the page
};

}  // namespace

void *ImageProcesingThread(void *arg) {
  BlockJobThreadSignals();
  auto *item = static_cast<CScannerManagerScannerItem *>(arg);
  if (item->blIRUV)
    ImageProcessingThread_SimplexWithIRUV(item);
  else if (!item->blDuplex)
    SideBody(item, false).Run();
  else if (item->blEOFDuplexMode || item->blGL310DuplexMode)
    SideBody(item, true).Run();  // each side has its own packets
  else
    ImageProcessingThread_Duplex(item);
  return nullptr;
}
