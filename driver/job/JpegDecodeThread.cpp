// The JPEG decode thread: collects a page of device JPEG through the JFIF
// writer, decodes it in strips with the driver's library edition and writes
// the lines on, cut or padded to the job's page length.
#include "job/JpegDecodeThread.h"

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
#include "QVJFIFWriter.h"
#include "job/ScanJob.h"
#include "job/StatusList.h"

void PaddingLines(BYTE *buffer, size_t bytes, int paddingType, const BYTE *inquiry, DWORD scanMode) {
  if (!buffer || !inquiry || paddingType < 0 || paddingType > 2) return;
  const BYTE *rgb = inquiry + 103 + 3 * paddingType;
  switch (scanMode & 0xFFFFFF) {
  case 2:
    memset(buffer, (rgb[0] + rgb[1] + rgb[2]) / 3, bytes);
    break;
  case 4:
    for (size_t i = 0; i + 3 <= bytes; i += 3) memcpy(buffer + i, rgb, 3);
    break;
  default:
    break;
  }
}

namespace {

constexpr DWORD kMinStripLines = 16;
constexpr DWORD kMaxStripLines = 65520;

class DecodeBody {
public:
  explicit DecodeBody(CScannerManagerScannerItem *item)
      : item(item), model(item->pScanner), pixmend(pPixmend.load()), in(item->pFrontIOPipe),
        out(item->pJpegDecodeOutFront) {
    memcpy(&io, item->abyJobScanParameter, sizeof io);
    duplex = item->blDuplex != 0;
    continuous = item->blContinuousScan != 0;
    // The device sends bare entropy-coded data unless it says it sends whole streams.
    headerNeeded = model->GetFeature(QV_FEATURE_JPEG_HEADER_FOR_DECODE) || kInqJpegStreamForm.In(model->InquiryBytes()) != kInqJpegCompleteStreams;
    workMissing = !GrowWorkBuffer(&work, std::max<size_t>(item->dwJpegDecodeBufferSize, size_t(item->dwTransferSize)));
    ResetPage();
  }
  ~DecodeBody() { QVJFIFFree(&jfif); }
  DecodeBody(const DecodeBody &) = delete;
  DecodeBody &operator=(const DecodeBody &) = delete;

  void Run() {
    if (!pixmend) failed = true;
    DWORD previous = PACKET_RELEASE_UNIT;
    while (!Step(&previous)) {
      // The device thread cuts the rear input short when its pipe cannot
      // grow and ends the job on the front: the rear output is cut short too
      // (nobody may wait on it) and the front goes on alone.
      if (!duplex || !rearTurn || rearGone || in != item->pRearIOPipe || !item->pJpegDecodeOutFront) return;
      DbgPrintf(1, "JpegDecodeThread: rear input cut short");
      rearGone = true;
      out->Shutdown();
      EndPage();
      haveInfo = haveEnd = false;
      rearTurn = false;
      in = item->pFrontIOPipe;
      out = item->pJpegDecodeOutFront;
      previous = PACKET_RELEASE_UNIT;
    }
  }

private:
  // Packets up to the thread's end (true) or a pipe failure (false).
  bool Step(DWORD *pPrevious) {
    DWORD &previous = *pPrevious;
    for (;;) {
      PIPE_PACKET_HEADER h;
      if (!ReadPacketHeader(in, &h)) return false;
      bool ok = true;
      if (h.type == PACKET_IMAGE && h.dwSize != 0) {
        ok = Collect(h);
      } else if (h.type == PACKET_JPEG_INFO) {
        ok = Information(h);
      } else if (IsEndPacket(h)) {
        DbgPrintf(2, "JpegDecodeThread: Forward Packet (Type=%d)", int(h.type));
        ok = h.dwSize == 0 || DiscardPacketData(in, h);
        endHeader = h;
        haveEnd = true;
        if (h.lStatusLong != 0) failed = true;
        // A continuous job sends its release unit once, at its end: each of
        // its pages closes at its own end packet.
        if (ok && continuous) {
          ok = ClosePage(true);
          MovePage();
        }
      } else if (h.type == PACKET_RELEASE_UNIT) {
        if (!Release(h, previous)) return false;
        if (Turn(h)) return true;
      } else {
        if (h.lStatusLong != 0) {
          DbgPrintf(1, "JpegDecodeThread: lStatusLong=%d", int(h.lStatusLong));
          failed = true;
        }
        ok = ForwardPacket(in, out, h, work.data(), work.size(), "JpegDecodeThread");
      }
      if (!ok) return false;
      previous = h.type;
    }
  }

  bool Collect(const PIPE_PACKET_HEADER &h) {
    DbgPrintf(2, "JpegDecodeThread: Get Image Packet size=%d", int(h.dwSize));
    DbgPrintf(2, "JpegDecodeThread: Effective size=%d", int(h.dwEffectiveSize));
    DbgPrintf(2, "JpegDecodeThread: Is Last Image Packet=%d", int(h.blLastImagePacket));
    if (failed || discard || h.dwSize > work.size()) {
      if (!DiscardPacketData(in, h)) return false;
      if (failed || discard) return true;
      if (workMissing) return Status(-VORL_ALLOCATE_MEMORY_FAILED);
      return Status(-VORL_SYSTEM_ERROR);  // larger than any transfer block
    }
    if (!ReadPacketData(in, h, work.data(), work.size())) return false;
    const DWORD effective = std::min(h.dwEffectiveSize, h.dwSize);
    const int rc = QVJFIFWrite(&jfif, work.data(), int(effective), 0);
    if (rc != JTJMSG_Ok) return WriterFailed(rc);
    collected += effective;
    return true;
  }

  bool WriterFailed(int rc) {
    DbgPrintf(1, "JpegDecodeThread: QVJFIF error=%d", rc);
    return Status(AnalyzeQVJFIFWriterErr(rc));
  }

  // A status packet on the output; the rest of the job's image data is dropped.
  bool Status(int32_t status) {
    PIPE_PACKET_HEADER s = MakePacketHeader(PACKET_IMAGE, 1);
    s.lStatusLong = status;
    failed = true;
    return WritePacket(out, s, nullptr);
  }

  bool Information(const PIPE_PACKET_HEADER &h) {
    DbgPrintf(2, "JpegDecodeThread: Forward Packet (Type=%d)", int(h.type));
    infoHeader = h;
    if (h.dwSize != sizeof info || !ReadPacketData(in, h, &info, sizeof info)) {
      if (h.dwSize != sizeof info && !DiscardPacketData(in, h)) return false;
      if (h.dwSize == sizeof info) return false;
      failed = true;  // a page end this thread cannot read
      return true;
    }
    haveInfo = true;
    if (headerNeeded && !failed) {
      memcpy(luma, info.abyLumaTable, sizeof luma);
      memcpy(chroma, info.abyChromaTable, sizeof chroma);
      jfif.nWidth = int(std::min<DWORD>(info.dwImageWidth, 65535));
      jfif.nHeight = int(std::min<DWORD>(info.dwImageHeight, 65535));
      jfif.nResolutionX = int(io.XRes);
      jfif.nResolutionY = int(io.YRes);
      jfif.nBitPerPixel = int(io.BitsPerPixel);
      const DWORD mode = io.ScanMode;
      jfif.nSampling = mode == 0x3000004u ? JTJSampling_411 : mode == 0x4000004u ? JTJSampling_422
                                                                                  : JTJSampling_444orGray;
      jfif.pLumaTable = luma;
      jfif.pChromaTable = chroma;
    }
    return true;
  }

  bool Release(const PIPE_PACKET_HEADER &h, DWORD previous) {
    if (continuous) {
      // Every page closed at its end; bytes after the last end have no page.
      if (h.lStatusLong != 0) failed = true;
      EndPage();
      haveInfo = haveEnd = false;
      return WritePacket(out, h, nullptr);
    }
    bool decode = !failed && !discard && h.lStatusLong == 0;
    bool multiFeedPage = false;
    if (!failed && !discard && h.lStatusLong == -VORL_MULTI_FEED && (io.ExtParam0 & 0x30) == 0x10 &&
        IsEndPacket(MakePacketHeader(previous)) && haveInfo && headerNeeded) {
      DbgPrintf(1, "JpegDecodeThread: ignore multi-feed error");
      decode = multiFeedPage = true;
    }
    // A page taken whole despite the multi-feed is a sound page: it keeps its
    // information (an encode thread finishes a page on it), and in duplex the
    // other side, closed with the same multi-feed, is decoded too.
    if (h.lStatusLong != 0 && !multiFeedPage) failed = true;
    return ClosePage(decode) && WritePacket(out, h, nullptr);
  }

  // Decodes the collected page (when asked) and passes its kept information
  // and end on.
  bool ClosePage(bool decode) {
    bool ok = true;
    if (decode && !failed && !discard) ok = DecodePage();
    EndPage();
    if (!ok) return false;
    if (!failed && haveInfo && !WritePacket(out, infoHeader, &info)) return false;
    if (haveEnd && !WritePacket(out, endHeader, nullptr)) return false;
    haveInfo = haveEnd = false;
    return true;
  }

  // One page moved on in a continuous job (a cancel drops the pages after it).
  void MovePage() {
    discard = discard || JobCancelled(item);
    in->DecreasePageCount();
    out->IncreasePageCount();
    ++page;
  }

  // After a release-unit packet: true when the thread ends.
  bool Turn(const PIPE_PACKET_HEADER &h) {
    discard = discard || JobCancelled(item);
    if (continuous) return h.blJobFinished != 0;  // its pages moved at their ends
    const bool rearNext = duplex && !rearTurn && !rearGone;
    in->DecreasePageCount();
    out->IncreasePageCount();
    ++page;
    if (rearNext) {
      rearTurn = true;
      in = item->pRearIOPipe;
      out = item->pJpegDecodeOutRear;
      return in == nullptr || out == nullptr;
    }
    if (h.blJobFinished) return true;
    if (duplex) {
      rearTurn = false;
      in = item->pFrontIOPipe;
      out = item->pJpegDecodeOutFront;
    }
    return false;
  }

  int PaddingType() const {
    if (duplex) return rearTurn ? 1 : 0;
    switch (io.ScanMethod) {
    case 0: return 2;
    case 5: return 1;
    default: return 0;
    }
  }

  // The page's geometry as its own JPEG header gives it, checked against the
  // device's page information and the job; false: the page cannot be decoded.
  bool Geometry(DWORD *width, DWORD *height, DWORD *bytesPerLine) {
    NIDATA probe;
    memset(&probe, 0, sizeof probe);
    probe.InImage.ScanMode = 0x80;
    unsigned long size = unsigned(jfif.nJFIFSize);
    long status = 0;
    if (pixmend->Pixmend_JpegDecoder(jfif.pJFIF, nullptr, &probe, &size, &status) != 0) return false;
    const uint64_t line = (uint64_t(probe.InImage.Pixel) * probe.InImage.BitsPerPixel + 7) / 8;
    const uint64_t ioLine = uint64_t(io.PixelNum) * io.BitsPerPixel / 8;
    const bool sound = probe.InImage.Pixel == io.PixelNum && probe.InImage.BitsPerPixel == io.BitsPerPixel &&
                       line != 0 && line == ioLine && line == probe.InImage.BytesPerLine &&
                       (info.dwImageWidth == 0 || info.dwImageWidth == probe.InImage.Pixel);
    if (!sound) {
      DbgPrintf(1, "JpegDecodeThread: JPEG %u x %u x %u does not match the job's %u x %u", unsigned(probe.InImage.Pixel),
                unsigned(probe.InImage.Line), unsigned(probe.InImage.BitsPerPixel), unsigned(io.PixelNum),
                unsigned(io.BitsPerPixel));
      return false;
    }
    *width = probe.InImage.Pixel;
    *height = probe.InImage.Line;
    *bytesPerLine = DWORD(line);
    return true;
  }

  bool WriteLines(const BYTE *data, uint64_t bytes) {
    PIPE_PACKET_HEADER p = MakePacketHeader(PACKET_IMAGE, 1);
    p.dwSize = p.dwEffectiveSize = DWORD(bytes);
    return WritePacket(out, p, data);
  }

  bool DecodePage() {
    if (headerNeeded && jfif.nWidth != 0 && jfif.nHeight != 0) {
      DbgPrintf(2, "JpegDecodeThread: Need Add JpegHeader");
      // All data was appended without markers: the device's interval goes in now.
      jfif.nDRI = haveInfo ? int(info.wImageJPEGDRI) : 0;
      const int rc = QVJFIFWrite(&jfif, nullptr, 0, 1);
      if (rc != JTJMSG_Ok) return WriterFailed(rc);
    } else if (!headerNeeded && collected != 0) {
      // The device's own stream: its header is kept.
      const int rc = QVJFIFWrite(&jfif, nullptr, 0, 1);
      if (rc != JTJMSG_Ok) return WriterFailed(rc);
    }
    DWORD width = 0, height = 0, bpl = 0;
    if (collected == 0 || !jfif.pJFIF || jfif.nJFIFSize <= 0) {
      height = 0;
    } else if (!Geometry(&width, &height, &bpl)) {
      return Status(kPixmendCallFailed);
    }
    const uint64_t target = io.LineNum == 0xFFFFFFFFu ? height : io.LineNum;
    const bool fixed = (io.CtrlMode & 2) != 0;
    uint64_t lines = height, padding = 0;
    if (fixed && model->GetFeature(QV_FEATURE_JPEG_FIXED_LENGTH)) {
      lines = std::min<uint64_t>(height, target);
      padding = target - lines;
    } else if (!fixed) {
      lines = std::min<uint64_t>(height, target);
    }
    if (padding) DbgPrintf(2, "JpegDecodeThread: Need do padding lines = %d", int(padding));
    if (padding && bpl == 0) bpl = DWORD(uint64_t(io.PixelNum) * io.BitsPerPixel / 8);
    if (lines == 0 && padding == 0) {
      PIPE_PACKET_HEADER empty = MakePacketHeader(PACKET_IMAGE, 1);
      return WritePacket(out, empty, nullptr);
    }
    if (bpl == 0) return Status(kPixmendCallFailed);
    // Whole MCU rows the decoder's 16-bit line count can name.
    const uint64_t strip = std::min<uint64_t>(kMaxStripLines, std::max<uint64_t>(kMinStripLines, work.size() / bpl / 16 * 16));
    if (strip * bpl > 0x7FFFFFFFull) return Status(kPixmendCallFailed);
    if (!GrowWorkBuffer(&work, size_t(strip * bpl))) return Status(-VORL_ALLOCATE_MEMORY_FAILED);
    DbgPrintf(2, "JpegDecodeThread: Start decode page (%d) ------->>> Jpeg Decode Lines = %d", int(page), int(strip));
    memset(&ni, 0, sizeof ni);
    ni.InImage.ScanMode = 0x80;
    ni.InImage.ScanType = BYTE(duplex ? (rearTurn ? 3 : 1) : 1);
    ni.OutImage.Jpeg.JPEGDecodeLines = uint16_t(strip);
    const int padType = PaddingType();
    bool ok = true;
    for (uint64_t y = 0; ok && y < lines;) {
      ni.OutImage.Jpeg.JPEGDecodePosY = uint32_t(y);
      void *strip0 = nullptr;
      unsigned long size = unsigned(jfif.nJFIFSize);
      long status = 0;
      DbgPrintf(3, "JpegDecodeThread: ... decoding %d", int(y));
      const long ret = pixmend->Pixmend_JpegDecoder(jfif.pJFIF, &strip0, &ni, &size, &status);
      if (ret != 0 || !strip0) {
        DbgPrintf(1, "JpegDecodeThread: lSmartRet error=%d , lSmartStatus = %d", int(ret), int(status));
        if (strip0) pixmend->Pixmend_JFreeMemory(strip0);
        return Status(kPixmendCallFailed);
      }
      if (status != 0) DbgPrintf(1, "JpegDecodeThread: Warning!! has smart status = %d", int(status));
      const uint64_t got = std::min<uint64_t>(lines - y, strip);
      y += got;
      if (y == lines && got < strip && padding) {
        // The page's last lines and the first padding lines travel together.
        const uint64_t pad = std::min<uint64_t>(strip - got, padding);
        memcpy(work.data(), strip0, size_t(got * bpl));
        PaddingLines(work.data() + got * bpl, size_t(pad * bpl), padType, model->InquiryBytes(), io.ScanMode);
        padding -= pad;
        ok = WriteLines(work.data(), (got + pad) * bpl);
      } else {
        ok = WriteLines(static_cast<BYTE *>(strip0), got * bpl);
      }
      pixmend->Pixmend_JFreeMemory(strip0);
    }
    while (ok && padding) {
      const uint64_t pad = std::min<uint64_t>(padding, strip);
      PaddingLines(work.data(), size_t(pad * bpl), padType, model->InquiryBytes(), io.ScanMode);
      padding -= pad;
      ok = WriteLines(work.data(), pad * bpl);
    }
    DbgPrintf(2, "JpegDecodeThread: End decode <<<-------");
    return ok;
  }

  void EndPage() {
    if (pixmend) {
      long status = 0;
      pixmend->Pixmend_JpegDecoder(nullptr, nullptr, &ni, nullptr, &status);
    }
    memset(&ni, 0, sizeof ni);
    QVJFIFFree(&jfif);
    ResetPage();
  }

  void ResetPage() {
    jfif.nWidth = int(std::min<DWORD>(io.PixelNum, 65535));
    jfif.nHeight = int(std::min<DWORD>(io.LineNum, 65535));
    collected = 0;
  }

  CScannerManagerScannerItem *item;  // the device's item
  CScanner *model;                   // its model object
  CPixmend *pixmend;                 // the image library's decoder; null: not loaded
  CExtPipe *in, *out;                // the side's device pipe and its decoded-lines pipe
  SCANPARAMETER_VER200 io{};         // the job's IO parameters
  // Flags: duplex job; the rear side's turn; the data needs a JPEG header; continuous job.
  bool duplex = false, rearTurn = false, headerNeeded = true, continuous = false;
  std::vector<BYTE> work;            // packet data and decoded strips
  JFIF jfif{};                       // the page's JPEG stream being collected
  NIDATA ni{};                       // the decoder's state for the page
  BYTE luma[64] = {}, chroma[64] = {};  // the page's quantisation tables
  uint64_t collected = 0;            // bytes of JPEG data collected for the page
  PIPE_PACKET_HEADER infoHeader{}, endHeader{};  // the page's information packet and end packet
  JPEG_INFO_PAYLOAD info{};          // the page's information
  bool haveInfo = false, haveEnd = false;  // flags: those packets came
  // Flags: the page fails; pages are dropped (cancel); the rear input was cut short.
  bool failed = false, discard = false, rearGone = false;
  bool workMissing = false;  // the work buffer could not be made: every page fails
  DWORD page = 1;            // the page's number from 1, for the log
};

}  // namespace

void *JpegDecodeThread(void *arg) {
  BlockJobThreadSignals();
  auto *item = static_cast<CScannerManagerScannerItem *>(arg);
  DbgPrintf(1, "=>JpegDecodeThread");
  {
    DecodeBody body(item);
    body.Run();
  }
  DbgPrintf(1, "<=JpegDecodeThread");
  return nullptr;
}
