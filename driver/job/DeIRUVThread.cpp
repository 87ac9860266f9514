// Splits the stream of an infrared/ultraviolet scan: per sheet the device
// sends a normal image and an image of 3-byte pixels (byte 1 infrared, byte 2
// ultraviolet). The normal output gets the normal image, then the infrared
// image, then the ultraviolet image (of those the job asked for); the planes
// wait in their own pipes (read back by this thread) until the sheet's release
// unit.
#include <cstring>
#include <new>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "base/QvStatus.h"
#include "job/CExtPipe.h"
#include "job/CScanner.h"
#include "job/PipePacket.h"
#include "job/PlanesJob.h"
#include "job/ScanJob.h"

namespace {

class Splitter {
public:
 explicit Splitter(CScannerManagerScannerItem *item)
     : item(item),
       in(item->pFrontIOPipe),
       normal(item->pDeIRUVOutNormal),
       ir(item->pDeIRUVOutIR),
       uv(item->pDeIRUVOutUV),
       work(item->pIOBuffer[1]),
       workSize(kIOBufferTransferSizes * size_t(item->dwTransferSize)),
       partSize(item->dwTransferSize) {
   SCANPARAMETER_UNION u;
   item->pScanner->GetNewScanParameter(&u);
   pixels = u.Ver200.PixelNum;
   // Infrared or ultraviolet alone: every image carries the planes.
   planesOnly = u.Ver200.ScanMode == 6 || u.Ver200.ScanMode == 7;
   planes = planesOnly;
   // The device sends both planes; a job with one of them drops the other.
   const DWORD variant = PlanesVariant(u.Ver200.ScanMode);
   if (variant) {
     ir = PlanesWithInfrared(variant) ? ir : nullptr;
     uv = PlanesWithUltraviolet(variant) ? uv : nullptr;
   }
 }

  void Run() {
    DWORD previous = PACKET_RELEASE_UNIT;
    for (;;) {
      PIPE_PACKET_HEADER h;
      if (!ReadPacketHeader(in, &h)) return;
      if (planes)
        DbgPrintf(2, "DeIRUVThread: Image = IR + UV");
      else
        DbgPrintf(2, "DeIRUVThread: Image = Normal");
      if (h.type == PACKET_IMAGE && h.dwSize != 0) {
        if (!Image(h)) return;
      } else if (!Other(h, previous)) {
        return;
      }
      if (h.type == PACKET_RELEASE_UNIT && h.blJobFinished) return;
      previous = h.type;
    }
  }

private:
  bool Image(PIPE_PACKET_HEADER &h) {
    DbgPrintf(2, "DeIRUVThread: Get Image Packet size=%d", int(h.dwSize));
    DbgPrintf(2, "DeIRUVThread: Effective size=%d", int(h.dwEffectiveSize));
    DbgPrintf(2, "DeIRUVThread: Is Last Image Packet=%d", int(h.blLastImagePacket));
    if (discard) return DiscardPacketData(in, h);
    if (!planes) return ForwardPacket(in, normal, h, work, workSize, "DeIRUVThread");
    BYTE *packed = item->pIRUVPart[0], *irLine = item->pIRUVPart[1], *uvLine = item->pIRUVPart[2];
    const uint64_t line = 3 * uint64_t(pixels);
    if (h.dwSize > partSize || line == 0) {
      // Larger than a transfer block: nothing of it is trusted.
      if (!DiscardPacketData(in, h)) return false;
      heldFailed = true;
      failStatus = -VORL_SYSTEM_ERROR;
      return true;
    }
    if (!ReadPacketData(in, h, packed, partSize)) return false;
    const uint64_t lines = h.dwSize / line;
    if (lines * line != h.dwSize)
      DbgPrintf(1, "DeIRUVThread: %u bytes after the last whole line dropped", unsigned(h.dwSize - lines * line));
    const uint64_t n = lines * pixels;
    for (uint64_t i = 0; i < n; ++i) {
      irLine[i] = packed[3 * i + 1];
      uvLine[i] = packed[3 * i + 2];
    }
    h.dwSize = h.dwEffectiveSize = DWORD(n);  // what is written
    if (heldFailed) return true;
    return Hold(ir, h, irLine) && Hold(uv, h, uvLine);
  }

  bool Other(PIPE_PACKET_HEADER &h, DWORD previous) {
    DbgPrintf(2, "DeIRUVThread: Forward Packet (Type=%d)", int(h.type));
    if (IsEndPacket(h)) in->DecreasePageCount();
    if (!planes) {
      if (!ForwardPacket(in, normal, h, work, workSize, "DeIRUVThread")) return false;
      if (IsEndPacket(h)) normal->IncreasePageCount();
    } else if (h.type == PACKET_JPEG_INFO && h.dwSize == sizeof(JPEG_INFO_PAYLOAD)) {
      JPEG_INFO_PAYLOAD info;
      if (!ReadPacketData(in, h, &info, sizeof(info))) return false;
      info.dwImageSize /= 3;
      info.dwImageBytesPerLine /= 3;
      info.dwImageScanMode = 0x400;
      if (!heldFailed && !Hold(ir, h, &info)) return false;
      info.dwImageScanMode = 0x800;
      if (!heldFailed && !Hold(uv, h, &info)) return false;
    } else if (h.type == PACKET_RELEASE_UNIT) {
      if (!DiscardPacketData(in, h)) return false;
      if (!Release(h)) return false;
    } else {
      if (h.dwSize > workSize) return DiscardPacketData(in, h);
      if (!ReadPacketData(in, h, work, workSize)) return false;
      if (!heldFailed && (!Hold(ir, h, work) || !Hold(uv, h, work))) return false;
    }
    if (h.type == PACKET_RELEASE_UNIT) {
      discard = discard || JobCancelled(item);
      // An image ends with an end of page, or of scan or of file when the device says so.
      if (IsEndType(previous) && !planesOnly) planes = !planes;
    }
    return true;
  }

  // Writes into a holding pipe; one that cannot grow fails the sheet (false
  // only when the pipes are shut down).
  bool Hold(CExtPipe *pipe, const PIPE_PACKET_HEADER &h, const void *data) {
    if (!pipe) return true;  // a plane the job did not ask for
    if (WritePacket(pipe, h, data)) return true;
    if (!pipe->GrowFailed()) return false;
    DbgPrintf(1, "DeIRUVThread: holding pipe cannot grow");
    heldFailed = true;
    return true;
  }

  // The sheet's planes end: the last plane held (ultraviolet, or the only one)
  // ends with the sheet's release unit, the infrared one before it with one of
  // its own; they move to the normal output in that order.
  bool Release(const PIPE_PACKET_HEADER &h) {
    if (heldFailed) {
      // Dropping the held planes re-makes the pipes' minimum (memory or a
      // temporary file); when that fails, no later sheet's planes can be held.
      if (!broken) {
        try {
          if (ir) ir->Reset();
          if (uv) uv->Reset();
        } catch (const std::bad_alloc &) {
          DbgPrintf(1, "DeIRUVThread: holding pipes cannot be made again");
          broken = true;
        }
      }
      heldFailed = broken;
      PIPE_PACKET_HEADER s = MakePacketHeader(PACKET_IMAGE, h.bADFStatus);
      s.lStatusLong = failStatus ? failStatus : -VORL_ALLOCATE_MEMORY_FAILED;
      failStatus = 0;
      PIPE_PACKET_HEADER e = MakePacketHeader(PACKET_EOP, h.bADFStatus);
      if (!WritePacket(normal, s, nullptr) || !WritePacket(normal, e, nullptr)) return false;
      normal->IncreasePageCount();
      return WritePacket(normal, h, nullptr);
    }
    PIPE_PACKET_HEADER first = h;
    first.bADFStatus = 1;
    first.blJobFinished = 0;
    CExtPipe *before = ir && uv ? ir : nullptr, *last = uv ? uv : ir;
    if ((before && !WritePacket(before, first, nullptr)) || !WritePacket(last, h, nullptr)) {
      // The release unit itself did not fit: the sheet fails as above.
      if (!(before && before->GrowFailed()) && !last->GrowFailed()) return false;
      heldFailed = true;
      return Release(h);
    }
    return (!before || Move(before)) && Move(last);
  }

  // Copies the packets of a holding pipe to the normal output up to its
  // release unit.
  bool Move(CExtPipe *pipe) {
    for (;;) {
      PIPE_PACKET_HEADER p;
      if (!ReadPacketHeader(pipe, &p)) return false;
      if (!ForwardPacket(pipe, normal, p, work, workSize, "DeIRUVThread")) return false;
      if (IsEndPacket(p)) normal->IncreasePageCount();
      if (p.type == PACKET_RELEASE_UNIT) return true;
    }
  }

  CScannerManagerScannerItem *item;  // the device's item
  CExtPipe *in, *normal, *ir, *uv;   // the device pipe; the image's, infrared and ultraviolet outputs
  BYTE *work;                        // the work area (the second IO buffer)
  size_t workSize, partSize;         // bytes of the work area; bytes of one split part
  DWORD pixels = 0;                  // px of a device row
  // Flags: every image carries the planes; the current image does; pages are dropped
  // (cancel); the sheet's planes failed.
  bool planesOnly = false, planes = false, discard = false, heldFailed = false;
  bool broken = false;  // the holding pipes are gone: every sheet's planes fail
  int32_t failStatus = 0;  // the planes' failure status; 0: none
};

}  // namespace

void *DeIRUVThread(void *arg) {
  BlockJobThreadSignals();
  Splitter(static_cast<CScannerManagerScannerItem *>(arg)).Run();
  return nullptr;
}
