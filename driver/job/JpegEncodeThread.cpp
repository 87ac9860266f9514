// The JPEG encode thread: feeds the raw lines of a page to the crop pipeline of
// the driver's library edition and, at the page end, writes the page's JPEG in
// pieces of the transfer size with its size and height in the page information.
#include "job/JpegEncodeThread.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Pixmend.h"
#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "device/QvDriverState.h"
#include "base/QvStatus.h"
#include "job/CExtPipe.h"
#include "job/CPixmend.h"
#include "job/CScanner.h"
#include "job/PipePacket.h"
#include "job/ScanJob.h"

BYTE JpegEncodeQuality(DWORD apScanMode) {
  // Bits 4-5 as the library's encoder reads them: 0 4:2:2, 1 4:4:4, 3 4:2:0.
  switch (apScanMode) {
  case 0x3000004u: return 3 * 16 + 10;
  case 0x4000004u: return 0 * 16 + 10;
  default: return 1 * 16 + 10;
  }
}

namespace {

class EncodeBody {
public:
  explicit EncodeBody(CScannerManagerScannerItem *item) : item(item), pixmend(pPixmend.load()) {
    SCANPARAMETER_UNION u;
    item->pScanner->GetAPScanParameter(&u);
    ap = u.Ver200;
    duplex = item->blDuplex != 0;
    continuous = item->blContinuousScan != 0;
    fromDecoder = item->blJpegReencode && !item->blJpegDecodeForProcess;
    SelectPipes();
    // Packets come from this job's own threads: strips of the decoder or blocks of the chain.
    limit = std::max<uint64_t>({16 * uint64_t(item->dwTransferSize), 2 * uint64_t(item->dwJpegDecodeBufferSize),
                                uint64_t(ap.BytesPerLine) * 64});
    transfer = item->dwTransferSize ? item->dwTransferSize : 0x10000;
    SetUp();
  }

  void Run() {
    if (!pixmend || ap.BytesPerLine == 0) failed = true;
    while (!Step()) {
      // The rear input was cut short upstream (the device thread's rear pipe
      // could not grow; the job ends on the front): the rear output is cut
      // short too (nobody may wait on it) and the front goes on alone.
      if (!duplex || !rearTurn || rearGone || !in || !out) return;
      DbgPrintf(1, "JpegEncodeThread: rear input cut short");
      rearGone = true;
      out->Shutdown();
      Reset();
      rearTurn = false;
      SelectPipes();
    }
  }

  ~EncodeBody() { Reset(); }
  EncodeBody(const EncodeBody &) = delete;
  EncodeBody &operator=(const EncodeBody &) = delete;

private:
  // Packets up to the thread's end (true) or a pipe failure (false).
  bool Step() {
    for (;;) {
      PIPE_PACKET_HEADER h;
      if (!in || !out || !ReadPacketHeader(in, &h)) return false;
      bool ok;
      if (h.type == PACKET_IMAGE && h.dwSize != 0) {
        ok = Feed(h);
      } else if (h.type == PACKET_JPEG_INFO) {
        ok = Finish(h);
      } else if (h.type == PACKET_RELEASE_UNIT) {
        DbgPrintf(2, "JpegEncodeThread: Forward Packet (Type=%d)", int(h.type));
        if (!WritePacket(out, h, nullptr)) return false;
        if (Turn(h)) return true;
        ok = true;
      } else {
        // End packets and the rest pass on as headers; their data has no reader downstream.
        DbgPrintf(2, "JpegEncodeThread: Forward Packet (Type=%d)", int(h.type));
        PIPE_PACKET_HEADER copy = h;
        ok = h.dwSize == 0 || DiscardPacketData(in, h);
        copy.dwSize = copy.dwEffectiveSize = 0;
        ok = ok && WritePacket(out, copy, nullptr);
        // A continuous job's release unit comes once, at its end: its pages
        // move on at their end packets.
        if (ok && continuous && IsEndPacket(h)) {
          discard = discard || JobCancelled(item);
          in->DecreasePageCount();
          out->IncreasePageCount();
          Reset();
          ++page;
        }
      }
      if (!ok) return false;
    }
  }

  void SelectPipes() {
    if (!rearTurn) {
      in = fromDecoder ? item->pJpegDecodeOutFront : item->pImageProcessOutFront;
      out = item->pJpegEncodeOutFront;
    } else {
      in = fromDecoder ? item->pJpegDecodeOutRear : item->pImageProcessOutRear;
      out = item->pJpegEncodeOutRear;
    }
  }

  void SetUp() {
    memset(&ni, 0, sizeof ni);
    ni.Size = sizeof ni;
    NIINIMAGE &i = ni.InImage;
    NIOUTIMAGE &o = ni.OutImage;
    i.ScanType = BYTE(duplex ? (page % 2 ? 1 : 3) : 1);
    const BYTE mode = ap.ScanMode == 0x6000002u ? NI_MODE_GRAY : NI_MODE_RGB;
    i.ScanMode = mode;
    o.OutMode = uint16_t(mode | 0x2000);
    i.BitsPerPixel = BYTE(ap.BitsPerPixel);
    i.SamplePerPixel = BYTE(ap.BitsPerPixel >= 8 && ap.BitsPerPixel <= 15 ? 1 : 3);
    i.Pixel = ap.PixelNum;
    i.BytesPerLine = ap.BytesPerLine;
    i.XRes = uint16_t(ap.XRes);
    i.YRes = uint16_t(ap.YRes);
    o.Gray.Compression = o.Color.Compression = 2;
    o.Gray.JPEGQuality = o.Color.JPEGQuality = JpegEncodeQuality(ap.ScanMode);
    DbgPrintf(2, "JpegEncodeThread: =====================================");
    DbgPrintf(2, "JpegEncodeThread: Ni.InImage.ScanType = %d", int(i.ScanType));
    DbgPrintf(2, "JpegEncodeThread: Ni.InImage.ScanMode = %d", int(i.ScanMode));
    DbgPrintf(2, "JpegEncodeThread: Ni.InImage.BitsPerPixel = %d", int(i.BitsPerPixel));
    DbgPrintf(2, "JpegEncodeThread: Ni.InImage.Pixel = %d", int(i.Pixel));
    DbgPrintf(2, "JpegEncodeThread: Ni.InImage.BytesPerLine = %d", int(i.BytesPerLine));
    DbgPrintf(2, "JpegEncodeThread: Ni.OutImage.OutMode = %d", int(o.OutMode));
    DbgPrintf(2, "JpegEncodeThread: Ni.OutImage.Color.JPEGQuality = %d", int(o.Color.JPEGQuality));
    DbgPrintf(2, "JpegEncodeThread: =====================================");
  }

  bool Status(int32_t status) {
    PIPE_PACKET_HEADER s = MakePacketHeader(PACKET_IMAGE, 1);
    s.lStatusLong = status;
    failed = true;
    return WritePacket(out, s, nullptr);
  }

  bool Feed(const PIPE_PACKET_HEADER &h) {
    DbgPrintf(2, "JpegEncodeThread: Get Image Packet size=%d", int(h.dwSize));
    DbgPrintf(2, "JpegEncodeThread: Effective size=%d", int(h.dwEffectiveSize));
    DbgPrintf(2, "JpegEncodeThread: Is Last Image Packet=%d", int(h.blLastImagePacket));
    if (failed || discard || h.dwSize > limit) {
      if (!DiscardPacketData(in, h)) return false;
      return failed || discard ? true : Status(-VORL_SYSTEM_ERROR);
    }
    if (!GrowWorkBuffer(&buffer, h.dwSize)) {
      if (!DiscardPacketData(in, h)) return false;
      return Status(-VORL_ALLOCATE_MEMORY_FAILED);
    }
    if (!ReadPacketData(in, h, buffer.data(), buffer.size())) return false;
    ni.InImage.Line = h.dwSize / ap.BytesPerLine;
    DbgPrintf(2, "JpegEncodeThread: encode lines = %d", int(ni.InImage.Line));
    if (ni.InImage.Line == 0) return true;
    long status = 0;
    const long ret = pixmend->Pixmend_JpegCrop(buffer.data(), nullptr, &ni, nullptr, &status, 0, nullptr);
    if (ret != 0) {
      DbgPrintf(1, "JpegEncodeThread: lSmartRet error=%d , lSmartStatus = %d", int(ret), int(status));
      return Status(kPixmendCallFailed);
    }
    fed = true;
    return true;
  }

  bool Finish(PIPE_PACKET_HEADER h) {
    DbgPrintf(2, "JpegEncodeThread: Forward Packet (Type=%d)", int(h.type));
    JPEG_INFO_PAYLOAD info;
    if (h.dwSize != sizeof info) {
      if (!DiscardPacketData(in, h)) return false;
      failed = true;
      return true;
    }
    if (!ReadPacketData(in, h, &info, sizeof info)) return false;
    uint64_t size = 0;
    if (info.dwImageHeight == 0 || (!fed && !failed && !discard)) {
      PIPE_PACKET_HEADER empty = MakePacketHeader(PACKET_IMAGE, 1);
      if (!WritePacket(out, empty, nullptr)) return false;
      info.dwImageHeight = 0;
    } else if (!failed && !discard) {
      void *jpeg = nullptr;
      unsigned long jpegSize = 0;
      long status = 0, lines = 0;
      const long ret = pixmend->Pixmend_JpegCrop(nullptr, &jpeg, &ni, &jpegSize, &status, 0, &lines);
      bool ok = true;
      if (ret == 0 && status != SS_MORESTRIPS && jpeg && jpegSize > 0 && jpegSize <= 0xFFFFFFFFul) {
        if (status != 0) DbgPrintf(1, "JpegDecodeThread: Warning!! has smart status = %d", int(status));
        DbgPrintf(2, "JpegEncodeThread: encode result , lDesJpegHeight = %d", int(lines));
        info.dwImageHeight = DWORD(lines);
        size = jpegSize;
        for (uint64_t at = 0; ok && at < size; at += transfer) {
          PIPE_PACKET_HEADER piece = MakePacketHeader(PACKET_IMAGE, 1);
          piece.dwSize = piece.dwEffectiveSize = DWORD(std::min<uint64_t>(transfer, size - at));
          ok = WritePacket(out, piece, static_cast<BYTE *>(jpeg) + at);
        }
      } else {
        DbgPrintf(1, "JpegEncodeThread: lSmartRet error=%d , lSmartStatus = %d", int(ret), int(status));
        h.lStatusLong = kPixmendCallFailed;
        failed = true;
      }
      if (jpeg) pixmend->Pixmend_JFreeMemory(jpeg);
      if (!ok) return false;
    }
    info.dwImageSize = DWORD(size);
    return WritePacket(out, h, &info);
  }

  void Reset() {
    if (!pixmend) return;
    long status = 0;
    pixmend->Pixmend_JpegCrop(nullptr, nullptr, &ni, nullptr, &status, 0, nullptr);
    fed = false;
  }

  // After a release-unit packet: true when the thread ends.
  bool Turn(const PIPE_PACKET_HEADER &h) {
    discard = discard || JobCancelled(item);
    if (continuous) return h.blJobFinished != 0;
    const bool rearNext = duplex && !rearTurn && !rearGone;
    in->DecreasePageCount();
    out->IncreasePageCount();
    if (!rearNext && h.blJobFinished) return true;
    Reset();
    ++page;
    rearTurn = rearNext;
    if (duplex) SelectPipes();
    ni.InImage.ScanType = BYTE(duplex ? (page % 2 ? 1 : 3) : 1);
    return false;
  }

  CScannerManagerScannerItem *item;        // the device's item
  CPixmend *pixmend;                       // the image library's encoder; null: not loaded
  CExtPipe *in = nullptr, *out = nullptr;  // the side's lines pipe and its JPEG pipe
  SCANPARAMETER_VER200 ap{};               // the application's scan parameters
  // Flags: duplex job; the rear side's turn; lines come from the decoder; continuous job.
  bool duplex = false, rearTurn = false, fromDecoder = false, continuous = false;
  uint64_t limit = 0, transfer = 0;        // bytes: the largest packet taken; one output piece
  std::vector<BYTE> buffer;                // one packet's lines
  NIDATA ni{};                             // the encoder's state for the page
  // Flags: the page fails; pages are dropped (cancel); lines were fed this page; the rear input was cut short.
  bool failed = false, discard = false, fed = false, rearGone = false;
  DWORD page = 1;                          // the page's number from 1, for the log and side
};

}  // namespace

void *JpegEncodeThread(void *arg) {
  BlockJobThreadSignals();
  auto *item = static_cast<CScannerManagerScannerItem *>(arg);
  DbgPrintf(1, "=>JpegEncodeThread");
  {
    EncodeBody body(item);
    body.Run();
  }
  DbgPrintf(1, "<=JpegEncodeThread");
  return nullptr;
}
