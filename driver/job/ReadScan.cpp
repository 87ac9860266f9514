#include "job/ReadScan.h"

#include <algorithm>
#include <cstring>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "job/CExtPipe.h"
#include "job/CScanner.h"
#include "job/PipePacket.h"
#include "job/ReadScanPadding.h"
#include "job/ScanJob.h"

namespace {
constexpr int32_t kStatusBadRequest = -2005;
constexpr int32_t kStatusAbort = -2010;  // the pipe was shut down under the reader
// A pipe that fails a blocking read has been shut down: the job is ending.
void PipeGone(CScannerManagerScannerItem *item) {
  if (item->lLastStatus == 0) item->lLastStatus = kStatusAbort;
}

void TakeJpegInfo(CScannerManagerScannerItem *item, const PIPE_PACKET_HEADER &h) {
  JPEG_INFO_PAYLOAD info;
  if (h.dwSize != sizeof(info)) {
    DbgPrintf(1, "JPEG info packet of %u bytes ignored", unsigned(h.dwSize));
    if (!DiscardPacketData(item->pReadPipe, h)) PipeGone(item);
    return;
  }
  if (!ReadPacketData(item->pReadPipe, h, &info, sizeof(info))) {
    PipeGone(item);
    return;
  }
  item->PageImage.dwWidth = info.dwImageWidth;
  item->PageImage.dwHeight = info.dwImageHeight;
  item->PageImage.dwImageSize = info.dwImageSize;
  item->PageImage.dwBytesPerLine = info.dwImageBytesPerLine;
  item->PageImage.dwScanModeBit = info.dwImageScanMode;
  item->PageImage.wJPEGDRI = info.wImageJPEGDRI;
  memcpy(item->bDQT_Y, info.abyLumaTable, sizeof(item->bDQT_Y));
  memcpy(item->bDQT_C, info.abyChromaTable, sizeof(item->bDQT_C));
}
// The next piece of a two-channel rear page (bare bytes, counted in 64 bits).
void TakeRearPiece(CScannerManagerScannerItem *item) {
  const uint64_t piece = std::min<uint64_t>(item->qwReadRearBytes, kRearDropBytes);
  item->dwReadRemain = DWORD(piece);
  item->qwReadRearBytes -= piece;
}
}  // namespace

bool GetImageToBufferPageScan(CScannerManagerScannerItem *item, PacketDataLend *lend) {
  if (lend) lend->filled = 0;
  if (item->dwReadStage == 1 || item->dwReadStage == 5) {
    item->dwReadRemain = 0;
    item->blReadEOP = 1;
    item->dwReadStage = 0;
    return true;
  }
  const bool sided = item->blEOFDuplexMode || item->blGL310DuplexMode;
  if (item->dwReadStage == 7 && item->qwReadRearBytes != 0) {
    // A rear page past 4 GiB comes in pieces.
    TakeRearPiece(item);
    return true;
  }
  if (item->dwReadStage == 7) {
    // The bare rear bytes are delivered: the rear page ends here.
    item->dwReadPrevType = PACKET_IMAGE;
    item->dwReadPacketType = PACKET_EOP;
    item->dwReadStage = 5;
    return true;
  }
  if (item->dwReadStage == 4) {
    // The rear page of a duplex sheet.
    item->pReadPipe = item->pRearReadPipe;
    if (!sided) {
      // Both channels at once: the rear bytes of the front page, bare.
      item->dwReadPrevType = PACKET_IMAGE;
      item->dwReadPacketType = PACKET_IMAGE;
      TakeRearPiece(item);
      item->dwReadStage = 7;
      return true;
    }
    item->dwReadStage = 6;  // rear packets, read as the front's
  }
  CExtPipe *pipe = item->pReadPipe;
  PIPE_PACKET_HEADER h;
  // The first header of a block is waited for; with whole-page delivery a
  // later one is taken only when it is already there.
  const bool wait = item->blReadPrimed || item->dwAPReadSize != 0;
  item->blReadPrimed = 0;
  if (!wait) pipe->SetNoWait(true);
  const bool got = ReadPacketHeaderLending(pipe, &h, lend);
  if (!wait) pipe->SetNoWait(false);
  if (!got) {
    if (wait) PipeGone(item);
    else item->blReadNoData = 1;
    return false;
  }
  item->dwReadPacketSize = h.dwSize;
  DbgPrintf(2, " (Front) Get Packet type=%d size=%u status=%d message=%d", int(h.type), unsigned(h.dwSize),
            int(h.lStatusLong), int(h.lMessageStatusLong));
  if (h.lMessageStatusLong != 0) {
    item->blReadHasMessage = 1;
    item->lReadMessage = h.lMessageStatusLong;
  }
  if (h.lStatusLong != 0) {
    item->lLastStatus = h.lStatusLong;
    // A status packet carries no data; anything else behind it is dropped.
    if (!DiscardPacketData(pipe, h)) PipeGone(item);
    return false;
  }
  if (h.type == PACKET_RELEASE_UNIT) {
    // The device thread ended the job before this page began: no page follows.
    item->ReadRelease = h;
    item->blReadReleaseSeen = 1;
    if (!DiscardPacketData(pipe, h)) PipeGone(item);
    if (item->lLastStatus == 0)
      item->lLastStatus = (h.bADFStatus & 1) ? kStatusAbort : -2015;
    return false;
  }
  if (h.type == PACKET_JPEG_INFO) {
    TakeJpegInfo(item, h);
    return item->lLastStatus == 0;
  }
  item->dwReadPrevType = item->dwReadPacketType;
  item->dwReadRemain = h.dwSize - DWORD(lend ? lend->filled : 0);
  item->dwReadPacketType = h.type;
  item->bReadADFStatus = h.bADFStatus;
  // Rear batch included: each rear side is delivered as a page of its own.
  if (item->blDuplex && !sided && h.type == PACKET_IMAGE) item->qwReadRearBytes += h.dwSize;
  if (IsEndPacket(h)) {
    item->dwReadStage = item->dwReadStage == 6 ? 5 : 1;
    pipe->DecreasePageCount();
  }
  return true;
}

bool SkipToPageEnd(CScannerManagerScannerItem *item) {
  // The page information is the delivered page's, not the skipped packets'.
  const QvPageImage delivered = item->PageImage;
  bool ok = true;
  for (;;) {
    ReadScanWithdrawBuffer(item);
    if (item->lLastStatus != 0) {
      ok = false;
      break;
    }
    if (item->blReadEOP || item->dwReadStage == 1 || item->dwReadStage == 5) break;
    item->blReadPrimed = 1;
    if (!GetImageToBufferPageScan(item)) {
      ok = false;
      break;
    }
  }
  item->PageImage = delivered;
  return ok;
}

void ReadScanWithdrawBuffer(CScannerManagerScannerItem *item) {
  DbgPrintf(1, "Skip pipe : Front=%d Rear=%d Size=%u", item->pReadPipe == item->pFrontReadPipe ? 1 : 0,
            item->pReadPipe == item->pRearReadPipe ? 1 : 0, unsigned(item->dwReadRemain));
  if (item->dwReadRemain != 0 && item->pReadPipe && !item->pReadPipe->Read(item->dwReadRemain, nullptr))
    PipeGone(item);
  item->dwReadRemain = 0;
  // The pieces of a two-channel rear page not yet taken go with it.
  while (item->dwReadStage == 7 && item->qwReadRearBytes != 0 && item->lLastStatus == 0) {
    TakeRearPiece(item);
    if (!item->pReadPipe->Read(item->dwReadRemain, nullptr)) PipeGone(item);
    item->dwReadRemain = 0;
  }
}

bool ReadScanInternal(CScannerManagerScannerItem *item, READSCAN_PARAM *param) {
  return ReadScanBlock(item, param, BlockRest::kFill);
}

bool ReadScanBlock(CScannerManagerScannerItem *item, READSCAN_PARAM *param, BlockRest rest) {
  param->lMessageLong = param->lStatusLong = 0;
  param->blEOP = param->blEOF = param->blEOS = 0;
  param->dwEffectiveSize = 0;
  item->blReadPrimed = 1;
  BYTE *out = param->pBuffer;
  const size_t size = param->dwBufferSize;
  if (!out && size != 0) {
    item->lLastStatus = kStatusBadRequest;
    return false;
  }

  SCANPARAMETER_UNION apu;
  item->pScanner->GetAPScanParameter(&apu);
  const SCANPARAMETER_VER200 &ap = apu.Ver200;
  enum { kNone, kEOP, kZero } pad = kNone;
  if (IsFeederMethod(ap.ScanMethod) && !(item->bReadADFStatus & 1)) {
    DbgPrintf(1, "ReadScanInternal : Do useless data padding to AP buffer size = %u", unsigned(size));
    pad = kZero;
  }

  size_t filled = 0, image = 0;
  bool ok = true;
  if (item->lLastStatus != 0) {
    ok = false;
  } else {
    while (filled < size) {
      if (pad == kNone && item->blReadEOP) pad = kEOP;
      if (pad == kEOP) {
        DbgPrintf(2, "ReadScanInternal : EOP padding to AP buffer size = %u", unsigned(size - filled));
        if (rest != BlockRest::kImageOnly)
          EOPPadding(item, out + filled, size - filled, item->bPaddingValue + (item->blRearPage ? 3 : 0));
        filled = size;
      } else if (pad == kZero) {
        if (rest != BlockRest::kImageOnly) memset(out + filled, 0, size - filled);
        filled = size;
      } else if (item->dwReadRemain > 0) {
        const size_t n = std::min<size_t>(item->dwReadRemain, size - filled);
        DbgPrintf(2, "ReadScanInternal : Copy from pipe to AP buffer size = %u", unsigned(n));
        if (!item->pReadPipe->Read(n, out + filled)) {
          PipeGone(item);
          ok = false;
          break;
        }
        item->dwReadRemain -= DWORD(n);
        filled += n;
        image += n;
      } else {
        DbgPrintf(2, "=>GetImageToBuffer");
        // An image packet's data may come straight into the block with its header.
        PacketDataLend lend{out + filled, size - filled, 0};
        ok = GetImageToBufferPageScan(item, &lend);
        filled += lend.filled;
        image += lend.filled;
        DbgPrintf(2, "<=GetImageToBuffer Ret=%d", ok ? 1 : 0);
        if (!ok) break;
        // An end packet's own data, if any, stays for the page end to withdraw.
        if ((item->dwReadStage == 1 || item->dwReadStage == 5) && item->dwReadPrevType == PACKET_IMAGE) {
          param->blEOF = item->dwReadPacketType == PACKET_EOF;
          param->blEOS = item->dwReadPacketType == PACKET_EOS;
          param->blEOP = item->dwReadPacketType == PACKET_EOP;
          pad = item->blReadWholePage || item->blContinuousScan ? kZero : kEOP;
        }
      }
    }
  }
  const bool keepRest = rest == BlockRest::kImageOnly ||
                        (rest == BlockRest::kReadOn && item->blReadNoData && item->lLastStatus == 0);
  if (filled < size && !keepRest) memset(out + filled, 0, size - filled);
  param->dwEffectiveSize = DWORD(image);
  if (item->blReadNoData) {
    DbgPrintf(1, "Not enought data!!");
    item->blReadNoData = 0;
    ok = true;
  }
  if (item->blReadHasMessage) {
    DbgPrintf(1, "ReadScanInternal : Have Message = %d", int(item->lReadMessage));
    param->lMessageLong = item->lReadMessage;
    item->lLastMessage = item->lReadMessage;
    item->blReadHasMessage = 0;
    item->lReadMessage = 0;
    ok = false;
  }
  return ok;
}
