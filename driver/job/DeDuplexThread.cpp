// Splits the interleaved duplex stream of the front IO pipe into the front
// output (every packet, with the front data) and the rear output (the rear
// data only, in step with the front output's image packets).
#include <cstring>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "base/QvStatus.h"
#include "job/CExtPipe.h"
#include "job/DeDuplex.h"
#include "job/PipePacket.h"
#include "job/ScanJob.h"

namespace {
void SplitSides(CScannerManagerScannerItem *item) {
  CExtPipe *front = item->pDeDuplexOutFront;
  CExtPipe *rear = item->pDeDuplexOutRear;
  BYTE *work = item->pIOBuffer[1];
  const size_t workSize = kIOBufferTransferSizes * size_t(item->dwTransferSize);
  bool rearOn = true, discard = false;
  for (;;) {
    PIPE_PACKET_HEADER h;
    if (!ReadPacketHeader(item->pFrontIOPipe, &h)) return;
    if (h.type != PACKET_IMAGE || h.dwSize == 0) {
      if (!ForwardPacket(item->pFrontIOPipe, front, h, work, workSize, "DeMuxThread")) return;
      if (IsEndPacket(h)) {
        item->pFrontIOPipe->DecreasePageCount();
        front->IncreasePageCount();
      }
      if (h.type == PACKET_RELEASE_UNIT) {
        discard = discard || JobCancelled(item);
        if (h.blJobFinished) return;
      }
      continue;
    }
    DbgPrintf(2, "DeMuxThread: Get Image Packet size=%d", int(h.dwSize));
    DbgPrintf(2, "DeMuxThread: Is Last Image Packet=%d", int(h.blLastImagePacket));
    DbgPrintf(2, "DeMuxThread: Effective size=%d", int(h.dwEffectiveSize));
    if (discard || h.dwSize > workSize) {
      if (!item->pFrontIOPipe->Read(h.dwSize, nullptr)) return;
      if (!discard) {
        // Larger than any transfer block: nothing of it is trusted.
        PIPE_PACKET_HEADER s = MakePacketHeader(PACKET_IMAGE, h.bADFStatus);
        s.lStatusLong = -VORL_SYSTEM_ERROR;
        if (!WritePacket(front, s, nullptr)) return;
      }
      continue;
    }
    if (!item->pFrontIOPipe->Read(h.dwSize, work)) return;
    const InterleavedPacket packet{.size = h.dwSize,
                                   .effective = h.dwEffectiveSize,
                                   .chunk = item->dwDeMuxBlockSize,
                                   .mode = int(item->dwDuplexTransferMode),
                                   .lastOfPage = h.blLastImagePacket != 0};
    const bool paddedTail = packet.lastOfPage && (packet.mode == 2 || packet.mode == 3);
    if (packet.chunk && (packet.effective / 2) % packet.chunk != 0 && !paddedTail)
      DbgPrintf(1, "DeMuxThread: %u bytes are no whole pairs of %u: the rest is split in halves",
                unsigned(packet.effective), unsigned(packet.chunk));
    size_t half = 0;
    SplitDuplexPacket(
        packet, [&half](const DeDuplexPiece &p) { return half += p.size, true; },
        [](const DeDuplexPiece &) { return true; });
    h.dwSize = h.dwEffectiveSize = DWORD(half);
    if (!front->Write(sizeof(h), &h)) return;
    // The packet's front data whole before its rear data: a reader that takes
    // the rear bytes of a packet after its header (a page end draining both
    // pipes) never waits for rear bytes behind front data it has not read.
    auto skip = [](const DeDuplexPiece &) { return true; };
    if (!SplitDuplexPacket(
            packet, [&](const DeDuplexPiece &p) { return front->Write(p.size, work + p.offset); }, skip))
      return;
    if (rearOn && !SplitDuplexPacket(packet, skip, [&](const DeDuplexPiece &p) {
          return rear->Write(p.size, work + p.offset);
        })) {
      if (!rear->GrowFailed()) return;
      // The rear output grows rather than holding up the front page the
      // application reads first; where it cannot, the page fails.
      DbgPrintf(1, "DeMuxThread: rear output cannot grow");
      rearOn = false;
      rear->Shutdown();  // cut short: nobody may wait on it any more
      PIPE_PACKET_HEADER s = MakePacketHeader(PACKET_IMAGE, h.bADFStatus);
      s.lStatusLong = -VORL_ALLOCATE_MEMORY_FAILED;
      if (!WritePacket(front, s, nullptr)) return;
    }
  }
}
}  // namespace

void *DeDuplexThread(void *arg) {
  BlockJobThreadSignals();
  SplitSides(static_cast<CScannerManagerScannerItem *>(arg));
  return nullptr;
}
