// The image-processing body of an infrared/ultraviolet scan: the stream holds,
// per sheet, the normal image and the infrared and ultraviolet images the
// splitter made. The normal image runs through the front chain, the planes
// through the planes' chain; a missing chain passes the lines on.
#include <cstring>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "base/QvStatus.h"
#include "job/CExtPipe.h"
#include "job/CImageProcess.h"
#include "job/CScanner.h"
#include "job/ImageProcessThread.h"
#include "job/PipePacket.h"
#include "job/PlanesJob.h"
#include "job/ScanJob.h"

namespace {

class PlanesBody {
public:
 explicit PlanesBody(CScannerManagerScannerItem *item)
     : item(item),
       in(item->pImageProcessInFront),
       out(item->pImageProcessOutFront),
       buffer(item->pImageBuffer),
       bufferSize(kImageBufferTransferSizes * size_t(item->dwTransferSize)) {
   SCANPARAMETER_UNION u;
   item->pScanner->GetAPScanParameter(&u);
   ap = u.Ver200;
   state = ap.ScanMode == 6 ? 1 : ap.ScanMode == 7 ? 2 : 0;
   DbgPrintf(1, "ImageProcessThread : Init image state=%d", state);
 }

  void Run() {
    DWORD previous = PACKET_RELEASE_UNIT;
    for (;;) {
      PIPE_PACKET_HEADER h;
      if (!ReadPacketHeader(in, &h)) return;
      CImageProcess *chain = state == 0 ? item->pFrontImageProcess : item->pIRUVImageProcess;
      if (h.type == PACKET_IMAGE && h.dwSize != 0) {
        if (previous != PACKET_IMAGE && chain) chain->Reset();
        if (!Image(h, chain)) return;
      } else if (h.type == PACKET_JPEG_INFO && h.dwSize == sizeof(JPEG_INFO_PAYLOAD)) {
        if (!PageInformation(h)) return;
      } else {
        if (!ForwardPacket(in, out, h, buffer, bufferSize, "ImageProcessThread")) return;
        if (IsEndPacket(h)) {
          in->DecreasePageCount();
          out->IncreasePageCount();
        }
        if (h.type == PACKET_RELEASE_UNIT) {
          discard = discard || JobCancelled(item);
          // An image ends with an end of page, or of scan or of file when the device says so.
          if (IsEndType(previous)) NextImage();
          if (h.blJobFinished) return;
        }
      }
      previous = h.type;
    }
  }

private:
  bool Image(PIPE_PACKET_HEADER &h, CImageProcess *chain) {
    DbgPrintf(2, "ImageProcessThread : Get Image Packet size=%d", int(h.dwSize));
    if (failed || discard || h.dwSize > bufferSize) {
      if (!DiscardPacketData(in, h)) return false;
      if (failed || discard) return true;
      return Fail(h, -VORL_SYSTEM_ERROR);
    }
    if (!ReadPacketData(in, h, buffer, bufferSize)) return false;
    if (!chain) {
      DbgPrintf(2, "ImageProcessThread : No need process, pass data.");
      pageBytes += h.dwSize;
      return WritePacket(out, h, buffer);
    }
    unsigned char *result = nullptr;
    unsigned long size = 0;
    DbgPrintf(2, "ImageProcessThread : Process start");
    const bool ok = chain->Process(buffer, h.dwSize, &result, &size);
    DbgPrintf(2, "ImageProcessThread : Process end");
    if (!ok || !FitsPacketSize(size) || (size && !result)) {
      const int32_t s = ok ? -VORL_ALLOCATE_MEMORY_FAILED : chain->GetLastError();
      return Fail(h, s != 0 ? s : -VORL_SYSTEM_ERROR);
    }
    pageBytes += size;
    h.dwSize = DWORD(size);
    return WritePacket(out, h, result);
  }

  bool Fail(PIPE_PACKET_HEADER &h, int32_t status) {
    DbgPrintf(1, "ImageProcessThread : chain failed %d", int(status));
    failed = true;
    h.dwSize = 0;
    h.lStatusLong = status;
    return WritePacket(out, h, nullptr);
  }

  // The image's own format: the normal image the application's, the planes
  // 8-bit gray lines of PixelNum bytes with their own scan-mode code.
  bool PageInformation(PIPE_PACKET_HEADER &h) {
    DbgPrintf(2, "ImageProcessThread: Forward Packet (Type=%d)", int(h.type));
    JPEG_INFO_PAYLOAD info;
    if (!ReadPacketData(in, h, &info, sizeof(info))) return false;
    if (state == 0) {
      RewritePageInformation(&info, ap, pageBytes);
    } else {
      info.dwImageWidth = ap.PixelNum;
      info.dwImageBytesPerLine = ap.PixelNum;
      info.dwImageHeight = ap.PixelNum ? DWORD(pageBytes / ap.PixelNum) : 0;
      info.dwImageSize = DWORD(pageBytes);
      info.dwImageScanMode = state == 1 ? 0x400 : 0x800;
    }
    pageBytes = 0;
    return WritePacket(out, h, &info);
  }

  void NextImage() {
    // Infrared or ultraviolet alone: the splitter still gives both planes
    // per sheet, which alternate.
    const DWORD variant = PlanesVariant(ap.ScanMode);
    if (ap.ScanMode == 6 || ap.ScanMode == 7)
      state = state == 1 ? 2 : 1;
    else if (variant == 10)
      state = (state + 1) % 3;
    else  // one plane with the image: the splitter passed on that one alone
      state = state ? 0 : PlanesWithInfrared(variant) ? 1 : 2;
    pageBytes = 0;
    DbgPrintf(1, "ImageProcessThread : Set image state=%d", state);
  }

  CScannerManagerScannerItem *item;  // the device's item
  CExtPipe *in, *out;                // the chain's input and output pipes
  BYTE *buffer;                      // the item's image buffer
  size_t bufferSize;                 // bytes at buffer
  SCANPARAMETER_VER200 ap{};         // the application's scan parameters
  int state = 0;                     // the page's kind: 0 the image, 1 infrared, 2 ultraviolet
  bool failed = false, discard = false;  // flags: the page fails; pages are dropped (cancel)
  uint64_t pageBytes = 0;            // bytes the chain put out for the page
};

}  // namespace

void ImageProcessingThread_SimplexWithIRUV(CScannerManagerScannerItem *item) { PlanesBody(item).Run(); }
