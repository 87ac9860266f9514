// Page start, page end and job end, run on the application's thread.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"
#include "base/QvOs.h"
#include "base/QvStatus.h"
#include "job/PipeBlockPool.h"
#include "job/CExtPipe.h"
#include "job/CImageProcess.h"
#include "job/CScanner.h"
#include "job/PipePacket.h"
#include "job/ReadScan.h"
#include "job/ScanJob.h"

void BlockJobThreadSignals() { BlockQvAsyncSignals(nullptr); }

bool JobCancelled(CScannerManagerScannerItem *item) {
  EnterQvCriticalSection(&item->csCancel);
  const bool c = item->blCancel != 0;
  LeaveQvCriticalSection(&item->csCancel);
  return c;
}

int StartPage(CScannerManagerScannerItem *item) {
  DbgPrintf(1, "=>StartPage()");
  // A continuous job's pages follow each other in the same packets: the page
  // end left the read state at a page boundary, so each page starts as one
  // of a page job.
  if (item->blRearPage) {
    DbgPrintf(1, "StartPage rear page do nothing");
    item->dwReadStage = 4;
    item->dwReadPacketSize = 0;
    item->blReadEOP = item->blReadHasMessage = item->blReadNoData = 0;
    item->lReadMessage = 0;
    item->bReadADFStatus = item->bADFStatus;
  } else {
    DbgPrintf(1, " StartPage (1) Reset variable");
    item->dwReadStage = item->dwReadPacketSize = item->dwReadRemain = 0;
    item->blReadEOP = item->blReadHasMessage = item->blReadNoData = 0;
    item->lReadMessage = 0;
    item->blRearForwarded = 0;
    item->dwReadPrevType = PACKET_EOP;
    item->dwReadPacketType = 0;
    item->bReadADFStatus = item->bADFStatus;
    item->pReadPipe = item->pFrontReadPipe;
    EnterQvCriticalSection(&item->csCancel);
    item->blCancel = 0;
    LeaveQvCriticalSection(&item->csCancel);
  }
  DbgPrintf(1, "<=StartPage() ret=%d", 1);
  return 1;
}

namespace {
constexpr int kGraceMs = 5000;
// A MICR packet: its record goes into the item. A packet too short for the
// record is dropped whole, so the pipe stays in step.
bool TakeMicr(CScannerManagerScannerItem *item, CExtPipe *pipe, const PIPE_PACKET_HEADER &h) {
  constexpr size_t kRecord = sizeof(MICR_PACKET_RECORD) + kMicrDataSize;
  if (h.dwSize < kRecord) {
    DbgPrintf(1, "MICR packet of %u bytes ignored", unsigned(h.dwSize));
    return DiscardPacketData(pipe, h);
  }
  BYTE record[kRecord];
  if (!pipe->Read(kRecord, record)) return false;
  if (h.dwSize > kRecord && !pipe->Read(h.dwSize - kRecord, nullptr)) return false;
  MICR_PACKET_RECORD head;
  memcpy(&head, record, sizeof(head));
  item->MicrRecordNo = head.RecordNo;
  item->MicrFontType = head.FontType;
  item->lMicrReserved = head.lReserved;
  memcpy(item->MicrData, record + sizeof(head), kMicrDataSize);
  DbgPrintf(1, "AP get micr data ");
  DbgPrintf(1, "RecordNo=%d", int(head.RecordNo));
  DbgPrintf(1, "FontType=%d", int(head.FontType));
  DbgPrintf(1, "Dump micr data");
  for (size_t row = 0; row < kMicrDataSize; row += 16) {
    char line[16 * 3 + 16 + 1];
    size_t at = 0;
    for (size_t i = 0; i < 16; ++i)
      at += size_t(snprintf(line + at, sizeof(line) - at, "%02X ", item->MicrData[row + i]));
    for (size_t i = 0; i < 16; ++i) {
      const BYTE c = item->MicrData[row + i];
      const bool shown = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      line[at++] = shown ? char(c) : '.';
    }
    line[at] = 0;
    DbgPrintf(1, "%s", line);
  }
  return true;
}

// Reads packets of the pipe up to a release-unit packet, dropping their data.
// False when the pipe is gone (the job is being torn down).
bool ConsumeToRelease(CScannerManagerScannerItem *item, CExtPipe *pipe, PIPE_PACKET_HEADER *release,
                      bool *statusSeen, bool *messageSeen, int *ret) {
  for (;;) {
    PIPE_PACKET_HEADER h;
    if (!ReadPacketHeader(pipe, &h)) return false;
    DbgPrintf(2, " Get Packet type=%d ", int(h.type));
    DbgPrintf(2, " Get Packet dwSize=%d ", int(h.dwSize));
    DbgPrintf(2, " Get Packet bADFStatus=%d ", int(h.bADFStatus));
    DbgPrintf(2, " Get Packet lStatusLong=%d ", int(h.lStatusLong));
    DbgPrintf(2, " Get Packet lMessageStatusLong=%d ", int(h.lMessageStatusLong));
    DbgPrintf(2, " Get Packet blJobFinished=%d ", int(h.blJobFinished));
    if (h.type == PACKET_RELEASE_UNIT) {
      *release = h;
      return DiscardPacketData(pipe, h);
    }
    if (h.type == PACKET_IMAGE && h.dwSize != 0 && item->blDuplex && !item->blRearBatch && !item->blEOFDuplexMode &&
        !item->blGL310DuplexMode && pipe == item->pFrontReadPipe) {
      // Both channels at once: the rear pipe holds as many bare bytes.
      if (JobCancelled(item)) {
        uint64_t n = item->qwReadRearBytes + h.dwSize;
        item->qwReadRearBytes = 0;
        for (; n > 0; n -= std::min<uint64_t>(n, kRearDropBytes))
          if (!item->pRearReadPipe->Read((unsigned long)std::min<uint64_t>(n, kRearDropBytes), nullptr)) return false;
      } else {
        item->qwReadRearBytes += h.dwSize;
      }
    }
    if (h.type == PACKET_IMAGE) {
      if (h.lStatusLong != 0) {
        DbgPrintf(1, "  EndPage ImagePacket before ReleaseUnit packet get status %d.", int(h.lStatusLong));
        item->lLastStatus = h.lStatusLong;
        *ret = 0;
        *statusSeen = true;
      } else if (h.lMessageStatusLong != 0) {
        DbgPrintf(1, "  EndPage: ImagePacket before ReleaseUnit packet get message %d.", int(h.lMessageStatusLong));
        item->lLastMessage = h.lMessageStatusLong;
        *messageSeen = true;
      }
    } else if (IsEndPacket(h)) {
      pipe->DecreasePageCount();
    } else if (h.type == PACKET_MICR) {
      if (!TakeMicr(item, pipe, h)) return false;
      continue;
    }
    if (!DiscardPacketData(pipe, h)) return false;
  }
}

// Drops packets of the pipe up to a release unit (a finished one when asked);
// in two-channel duplex the front's rear bytes go with them.
void DrainTo(CScannerManagerScannerItem *item, CExtPipe *pipe, bool finished) {
  const int32_t status = item->lLastStatus, message = item->lLastMessage;
  PIPE_PACKET_HEADER release = MakePacketHeader(PACKET_RELEASE_UNIT);
  bool statusSeen = false, messageSeen = false;
  int ret = 1;
  for (;;) {
    if (!ConsumeToRelease(item, pipe, &release, &statusSeen, &messageSeen, &ret)) break;
    if (!finished || release.blJobFinished) break;
  }
  item->lLastStatus = status;
  item->lLastMessage = message;
}

// Consumes the page's packets up to the release unit (on, while a cancel
// waits for the job's last one) and records its status or message.
int RecordRelease(CScannerManagerScannerItem *item, CExtPipe *pipe, PIPE_PACKET_HEADER *release, int ret,
                  bool *messageSeen) {
  bool statusSeen = false;
  *release = MakePacketHeader(PACKET_RELEASE_UNIT);
  for (;;) {
    if (!ConsumeToRelease(item, pipe, release, &statusSeen, messageSeen, &ret)) {
      *release = MakePacketHeader(PACKET_RELEASE_UNIT);
      release->blJobFinished = 1;
      if (item->lLastStatus == 0) item->lLastStatus = -VORL_READ_ABORT;
      ret = 0;
      break;
    }
    if (!(JobCancelled(item) && !release->blJobFinished)) break;
    if (pipe == item->pRearReadPipe && (item->blEOFDuplexMode || item->blGL310DuplexMode)) {
      // Behind a rear release unit the image-processing thread passes the
      // next sheet's front: nobody reads that pipe now, so it would fill and
      // the rear's next release unit never come. Its packets are dropped.
      DbgPrintf(1, "  Cancel in (rear) Page.");
      DbgPrintf(1, "  Has next Page.");
      DbgPrintf(1, "  GL310 duplex mode clear front pipe data to prevent dead lock.");
      DrainTo(item, item->pFrontReadPipe, false);
    }
  }
  if (release->lStatusLong != 0) {
    DbgPrintf(1, "  EndPage release unit packet get status %d.", int(release->lStatusLong));
    item->lLastStatus = release->lStatusLong;
    ret = 0;
  } else if (release->lMessageStatusLong != 0) {
    DbgPrintf(1, "  EndPage release unit packet get message %d.", int(release->lMessageStatusLong));
    item->lLastMessage = release->lMessageStatusLong;
    *messageSeen = true;
  }
  item->blMorePages = release->blJobFinished ? 0 : 1;
  return ret;
}

void ClearJobFlag(CScannerManagerScannerItem *item, BYTE adf) {
  if (!(adf & 1) || JobCancelled(item) || item->lLastStatus != 0) item->blJobRunning = 0;
}

void PageLimit(CScannerManagerScannerItem *item, DWORD page, const SCANPARAMETER_VER200 &ap,
               const SCANPARAMETER_VER200 &io) {
  if ((ap.JobPages != 0 && page == ap.JobPages) || (io.JobPages != 0 && page == io.JobPages))
    item->blJobRunning = 0;
}

// A continuous job has no release unit between its pages: what the
// application left of the page is skipped up to the page's end packet, whose
// feeder state (taken after the page) decides whether the job goes on. In a
// rear batch the front page of a sheet is followed by its rear page.
int EndContinuousPage(CScannerManagerScannerItem *item, bool cancel, const SCANPARAMETER_VER200 &ap,
                      const SCANPARAMETER_VER200 &io) {
  int ret = 1;
  if (!cancel && item->lLastStatus == 0 && !item->blReadReleaseSeen) SkipToPageEnd(item);
  BYTE adf = item->bReadADFStatus;
  if (item->blReadReleaseSeen) {
    const PIPE_PACKET_HEADER &h = item->ReadRelease;
    adf = h.bADFStatus;
    if (h.lStatusLong != 0) item->lLastStatus = h.lStatusLong;
    item->blMorePages = 0;
  }
  if (item->lLastStatus != 0) ret = 0;
  const bool sided = item->blEOFDuplexMode || item->blGL310DuplexMode;
  if (item->blRearBatch && !item->blRearPage) {
    if (ret && !cancel && !item->blReadReleaseSeen) {
      // The rear side of this sheet follows whatever the feeder holds.
      item->blRearPage = 1;
      item->bRearADFStatus = adf;
      PageLimit(item, item->dwJobPageCount, ap, io);
      return ret;
    }
  } else if (item->blRearPage) {
    item->blRearPage = 0;
    // Both channels at once: the rear bytes have no end packet of their own.
    if (!sided) adf = item->bRearADFStatus;
  }
  item->blReadReleaseSeen = 0;
  item->bADFStatus = adf;
  ClearJobFlag(item, adf);
  PageLimit(item, item->dwJobPageCount, ap, io);
  return ret;
}

// Two-pipe duplex: a multi-feed that ended the front page, in a style that
// still delivers the rear page (its own release unit carries the multi-feed).
// The front page ends well, with the multi-feed as a message in style 2.
int MultiFeedToRear(CScannerManagerScannerItem *item, DWORD style, BYTE adf) {
  DbgPrintf(1, style == 2 ? "  duplex multi-feed: set both page. (status)"
                          : "  duplex multi-feed: forward to rear page. (status)");
  item->blRearPage = 1;
  item->bRearADFStatus = adf;
  if (style == 2) {
    DbgPrintf(1, "  set front page error as message. (status)");
    item->blMultiFeedMessage = 1;
  } else {
    DbgPrintf(1, "  EOF/GL310 duplex mode, reset status.");
  }
  item->lLastStatus = 0;
  item->lLastMessage = -VORL_MULTI_FEED;
  item->blMorePages = 1;
  return 1;
}

void ForwardToRear(CScannerManagerScannerItem *item, bool message, int32_t code) {
  item->blRearForwarded = 1;
  item->blRearForwardIsMessage = message ? 1 : 0;
  item->lRearForwardCode = code;
}

// Both sides in one release (modes 0-3): the rear page has no packets of its
// own, so a multi-feed that stopped the front reaches it only as a forward.
int ForwardStopToRear(CScannerManagerScannerItem *item, DWORD style, BYTE adf) {
  item->blRearPage = 1;
  ForwardToRear(item, false, -VORL_MULTI_FEED);
  if (style != 2) {
    DbgPrintf(1, "  duplex multi-feed: forward to rear page. (status)");
    return 1;
  }
  DbgPrintf(1, "  duplex multi-feed: set both page. (status)");
  item->bRearADFStatus = adf;
  DbgPrintf(1, "  set front page error as message. (status)");
  item->lLastStatus = 0;
  item->lLastMessage = -VORL_MULTI_FEED;
  item->blMultiFeedMessage = 1;
  item->blMorePages = 1;
  return 1;
}

// A multi-feed message of the front page: style 0 keeps it on the front,
// style 2 on both pages, any other style moves it to the rear.
void MultiFeedMessageToRear(CScannerManagerScannerItem *item, DWORD style) {
  if (style == 0) {
    item->blMultiFeedMessage = 1;
    return;
  }
  if (style == 2) {
    DbgPrintf(1, "  duplex multi-feed: forward to rear page. (message)");
    item->blMultiFeedMessage = 1;
  } else {
    DbgPrintf(1, "  duplex multi-feed: forward to rear page. (message) Reset front page message.");
    item->blMultiFeedMessage = 0;
  }
  ForwardToRear(item, true, -VORL_MULTI_FEED);
}
}  // namespace

int EndPage(CScannerManagerScannerItem *item) {
  int ret = 1;
  SCANPARAMETER_UNION apu, iou;
  item->pScanner->GetAPScanParameter(&apu);
  item->pScanner->GetNewScanParameter(&iou);
  DbgPrintf(1, "=>EndPage");
  const bool cancel = JobCancelled(item);
  if (item->blContinuousScan) {
    ret = EndContinuousPage(item, cancel, apu.Ver200, iou.Ver200);
    DbgPrintf(1, "<=EndPage Ret=%d", ret);
    return ret;
  }
  if (item->blPageContinues && !cancel && item->lLastStatus == 0) {
    ClearJobFlag(item, item->bADFStatus);
    DbgPrintf(1, "<=EndPage Ret=%d", ret);
    return ret;
  }
  // The device thread raises the end-of-file mode.
  EnterQvCriticalSection(&item->csCancel);
  const bool eofMode = item->blEOFMode != 0;
  LeaveQvCriticalSection(&item->csCancel);
  if (eofMode || item->blEOFDuplexMode) ++item->dwEOFPageCount;

  BYTE adf = 0;
  bool messageSeen = false;
  if (item->blReadReleaseSeen) {
    // The delivery met the job's last release-unit packet already.
    const PIPE_PACKET_HEADER &h = item->ReadRelease;
    adf = h.bADFStatus;
    if (h.lStatusLong != 0) {
      item->lLastStatus = h.lStatusLong;
      ret = 0;
    }
    item->blMorePages = h.blJobFinished ? 0 : item->blMorePages;
    item->blReadReleaseSeen = 0;
  } else if (item->blRearPage) {
    DbgPrintf(1, "  EndPage rear page.");
    DbgPrintf(1, "  EndPage withdraw rear image data in pipe.");
    ReadScanWithdrawBuffer(item);
    item->blRearPage = 0;
    adf = item->bRearADFStatus;
    if (item->blEOFDuplexMode || item->blGL310DuplexMode) {
      if (item->blMorePages) {
        DbgPrintf(1, "  (EOF/GL310 duplex mode) EndPage wait release unit packet.");
        EnterQvCriticalSection(&item->csCancel);
        item->dwEndingPage = int32_t(item->dwJobPageCount);
        DbgPrintf(1, "  (EOF/GL310 duplex mode) Ending page (%d)", int(item->dwEndingPage));
        LeaveQvCriticalSection(&item->csCancel);
        PIPE_PACKET_HEADER release;
        ret = RecordRelease(item, item->pRearReadPipe, &release, ret, &messageSeen);
        adf = release.bADFStatus;
      }
    } else if (cancel) {
      // The job's last release unit may have gone with the front page already
      // (always so after a forwarded stop): nothing would ever follow it.
      const bool stopForwarded = item->blRearForwarded && !item->blRearForwardIsMessage;
      if ((adf & 1) && item->blMorePages && !stopForwarded) {
        DbgPrintf(1, "  Cancel in (rear) Page wait release unit.");
        DrainTo(item, item->pFrontReadPipe, true);
      }
      ret = 1;
      item->lLastStatus = item->lLastMessage = 0;
      item->blMorePages = 0;
    } else if (item->blRearForwarded) {
      // What the front page handed on ends the rear page.
      const int32_t code = item->lRearForwardCode;
      item->blRearForwarded = 0;
      if (item->blRearForwardIsMessage) {
        DbgPrintf(1, "  forward message(%d) in rear Page.", int(code));
        item->blMultiFeedMessage = 1;
        item->lLastMessage = code;
      } else {
        DbgPrintf(1, "  forward status(%d) in rear Page.", int(code));
        ret = 0;
        item->lLastStatus = code;
      }
    }
  } else if (item->blMorePages) {
    DbgPrintf(1, "  EndPage withdraw image data in pipe.");
    ReadScanWithdrawBuffer(item);
    DbgPrintf(1, "  EndPage wait release unit packet.");
    EnterQvCriticalSection(&item->csCancel);
    item->dwEndingPage = int32_t(eofMode ? item->dwEOFPageCount : item->dwJobPageCount);
    LeaveQvCriticalSection(&item->csCancel);
    PIPE_PACKET_HEADER release;
    ret = RecordRelease(item, item->pFrontReadPipe, &release, ret, &messageSeen);
    adf = release.bADFStatus;
    const bool sided = item->blEOFDuplexMode || item->blGL310DuplexMode;
    const DWORD style = item->pScanner->GetDuplexMultiFeedStyle();
    // The rear page is read on only when its own release unit follows (the
    // front's carried the multi-feed): the rear pipe is then left alone.
    const bool toRear = sided && (style == 1 || style == 2) && !cancel && release.lStatusLong == -VORL_MULTI_FEED;
    if (toRear) {
      DbgPrintf(1, "  EOF duplex mode + forward multi-feed to rear, don't clear rear pipe.");
    } else if (sided && (cancel || item->lLastStatus != 0)) {
      // The rear pipe must not stay full while nobody reads it.
      DbgPrintf(1, "  EOF/GL310 duplex mode clear rear pipe data to prevent dead lock.");
      DrainTo(item, item->pRearReadPipe, false);
    }
    if (messageSeen && item->lLastMessage == -VORL_MULTI_FEED && !item->blDuplex) {
      item->blMultiFeedMessage = 1;
      DbgPrintf(1, "  simplex multi-feed (message)");
    }
    if (item->blDuplex && !item->blRearBatch && !cancel) {
      if (toRear) {
        ret = MultiFeedToRear(item, style, adf);
      } else if (!sided && (style == 1 || style == 2) && item->lLastStatus == -VORL_MULTI_FEED) {
        ret = ForwardStopToRear(item, style, adf);
      } else if (item->lLastStatus != 0) {
        ret = 0;
        item->blJobRunning = 0;
      } else {
        if (messageSeen && item->lLastMessage == -VORL_MULTI_FEED) MultiFeedMessageToRear(item, style);
        item->blRearPage = 1;
        item->bRearADFStatus = adf;
      }
    }
  }
  if (!item->blRearPage) item->bADFStatus = adf;
  // A duplex front page is followed by its rear page whatever the feeder says.
  if (!item->blRearPage) {
    ClearJobFlag(item, adf);
    if (!item->blMorePages) item->blJobRunning = 0;
  }

  PageLimit(item, eofMode || item->blEOFDuplexMode ? item->dwEOFPageCount : item->dwJobPageCount, apu.Ver200,
            iou.Ver200);
  DbgPrintf(1, "<=EndPage Ret=%d", ret);
  return ret;
}

namespace {
constexpr int kThreadEndPollMs = 100;   // between looks at the device thread's end
constexpr int kReleasePollMs = 10;      // between looks for a release still passed on

// Waits within the grace time for the device thread to say it ended; true when it did.
bool WaitDeviceThreadEnd(CScannerManagerScannerItem *item, bool wake) {
  LockQvMutex(&item->mtxPageEvent);
  if (wake) BroadcastQvCondition(&item->condPageEvent);
  for (int waited = 0; !item->blDeviceThreadEnded && waited < kGraceMs; waited += kThreadEndPollMs)
    TimedWaitQvCondition(&item->condPageEvent, &item->mtxPageEvent, kThreadEndPollMs);
  const bool ended = item->blDeviceThreadEnded != 0;
  UnlockQvMutex(&item->mtxPageEvent);
  return ended;
}

// Everything the device thread wrote is in its pipe; a chain or de-interleave
// thread in between may still be passing the release on: reads on (dropping
// what it hands over) until it comes, within the grace time. Returns EndJob's
// result: 0 when the release carries a failure.
int ReadLastRelease(CScannerManagerScannerItem *item) {
  int ret = 1;
  CExtPipe *pipe = item->pFrontReadPipe;
  const bool between = pipe != item->pFrontIOPipe;
  pipe->SetNoWait(true);
  PIPE_PACKET_HEADER h;
  bool header = false;
  for (int waited = 0;;) {
    if (!header) header = ReadPacketHeader(pipe, &h);
    if (header && h.type == PACKET_RELEASE_UNIT) {
      item->lLastStatus = h.lStatusLong;
      ret = h.lStatusLong == 0 ? 1 : 0;
      break;
    }
    if (header && DiscardPacketData(pipe, h)) {
      header = false;
      continue;
    }
    if (!between || waited >= kGraceMs) break;
    LockQvMutex(&item->mtxPageEvent);
    TimedWaitQvCondition(&item->condPageEvent, &item->mtxPageEvent, kReleasePollMs);
    UnlockQvMutex(&item->mtxPageEvent);
    waited += kReleasePollMs;
  }
  pipe->SetNoWait(false);
  return ret;
}

// A continuous job that ended by itself reports its last release unit.
int WithdrawContinuousRelease(CScannerManagerScannerItem *item) {
  if (!item->blContinuousScan || !IsValidQvThread(&item->hIOThread) || JobCancelled(item) ||
      item->blReadReleaseSeen || !item->pFrontReadPipe)
    return 1;
  DbgPrintf(1, "  EndJob continuous scan withdraw image data in pipe.");
  int ret = 1;
  if (WaitDeviceThreadEnd(item, false)) {
    ReadScanWithdrawBuffer(item);
    ret = ReadLastRelease(item);
  }
  item->blMorePages = 0;
  return ret;
}

void ShutDownPipes(CScannerManagerScannerItem *item) {
  for (CExtPipe *p : item->pPipeList)
    if (p) p->Shutdown();
}

// A device thread that still runs is cancelled; pipes wake what still waits.
void StopDeviceThread(CScannerManagerScannerItem *item) {
  if (!IsValidQvThread(&item->hIOThread)) return;
  EnterQvCriticalSection(&item->csCancel);
  item->blCancel = 1;
  LeaveQvCriticalSection(&item->csCancel);
  // The thread ends at its next loop check; pipes nobody reads any more are
  // shut down so that no write waits. A device that does not answer within
  // the grace time is broken off.
  ShutDownPipes(item);
  if (!WaitDeviceThreadEnd(item, true)) {
    EnterQvCriticalSection(&item->csCancel);
    item->pIoObject->CancelIo();
    LeaveQvCriticalSection(&item->csCancel);
  }
  WaitQvThread(&item->hIOThread);
  DestroyQvThread(&item->hIOThread);
}

// The threads behind the device thread, in the order the data flows through them.
void JoinPipelineThreads(CScannerManagerScannerItem *item) {
  for (unsigned long *thread : {&item->hDeMuxThread, &item->hDeIRUVThread, &item->hJpegDecodeThread,
                                &item->hJpegEncodeThread, &item->hImageProcessThread, &item->hDeliveryThread}) {
    if (!IsValidQvThread(thread)) continue;
    ShutDownPipes(item);
    WaitQvThread(thread);
    DestroyQvThread(thread);
  }
}

// The work and delivery blocks wait for the next job (a one-sheet job would
// fault them in anew); the device's close frees them.
void FreeJobBuffers(CScannerManagerScannerItem *item) {
  qvpipe::GiveJobBlock(item->pAllocBuffer, 16 * uint64_t(item->dwTransferSize));
  qvpipe::GiveJobBlock(item->pAPBuffer, item->qwAPBufferAlloc);
  delete[] item->pIRUVBuffer;
  item->pIRUVBuffer = item->pIRUVPart[0] = item->pIRUVPart[1] = item->pIRUVPart[2] = nullptr;
  item->pAllocBuffer = item->pAPBuffer = nullptr;
  item->pIOBuffer[0] = item->pIOBuffer[1] = nullptr;
  item->qwAPBufferAlloc = 0;
}

void FreeJobPipes(CScannerManagerScannerItem *item) {
  for (CExtPipe *&p : item->pPipeList) {
    delete p;
    p = nullptr;
  }
  item->pFrontIOPipe = item->pRearIOPipe = nullptr;
  item->pFrontReadPipe = item->pRearReadPipe = item->pReadPipe = nullptr;
  item->pDeDuplexOutFront = item->pDeDuplexOutRear = nullptr;
  item->pImageProcessInFront = item->pImageProcessOutFront = nullptr;
  item->pImageProcessInRear = item->pImageProcessOutRear = nullptr;
  item->pJpegDecodeOutFront = item->pJpegDecodeOutRear = nullptr;
  item->pJpegEncodeOutFront = item->pJpegEncodeOutRear = nullptr;
}

void FreeStageChains(CScannerManagerScannerItem *item) {
  delete item->pRearImageProcess;
  item->pRearImageProcess = nullptr;
  delete item->pIRUVImageProcess;
  item->pIRUVImageProcess = nullptr;
  item->pDeIRUVOutNormal = item->pDeIRUVOutIR = item->pDeIRUVOutUV = nullptr;
  item->pImageBuffer = nullptr;
  delete item->pFrontImageProcess;
  item->pFrontImageProcess = nullptr;
  item->dwDeMuxBlockSize = 0;
}

// Every word of the job back to idle.
void ResetJobState(CScannerManagerScannerItem *item) {
  item->blJpegTransfer = item->blJpegToRaw = 0;
  item->blJpegReencode = item->blJpegDecodeForProcess = 0;
  item->dwJpegDecodeBufferSize = 0;
  item->blRearPage = 0;
  item->dwJobPageCount = 0;
  item->dwEOFPageCount = 0;
  item->blAPReadSizeAdjusted = 0;
  item->blMorePages = 0;
  item->blJobRunning = 0;
  item->blPageContinues = 0;
  item->blReadReleaseSeen = 0;
  item->dwReadRemain = 0;
  item->qwReadRearBytes = 0;  // a cancelled rear page leaves its count behind
  item->dwContinuedLines = item->dwLastPartLines = 0;
  item->blContinuousScan = item->blRearBatch = 0;
  item->blDuplex = item->blEOFDuplexMode = item->blGL310DuplexMode = item->blEOFMode = 0;
  item->blDeMuxDuplex = 0;
  EnterQvCriticalSection(&item->csCancel);
  item->blCancel = 0;
  item->dwEndingPage = 0;
  item->blStopDelivery = 0;
  item->pIoObject->ClearCancelIo();
  LeaveQvCriticalSection(&item->csCancel);
  LockQvMutex(&item->mtxPageEvent);
  item->blPageWaitArmed = item->blPageWaiting = item->blDeviceThreadEnded = 0;
  UnlockQvMutex(&item->mtxPageEvent);
}

// The unit and the lock the job start took.
void ReleaseDevice(CScannerManagerScannerItem *item) {
  IoObject *io = item->pIoObject;
  if (item->blUnitReserved) {
    if (!io->ReleaseUnit(2)) DbgPrintf(1, "EndJob: release unit failed %d", int(io->GetLastStatus()));
    item->blUnitReserved = 0;
  }
  if (item->blIoLocked) {
    io->IoLockEnd();
    item->blIoLocked = 0;
  }
  io->FinishReadImage();
}
}  // namespace

int EndJob(CScannerManagerScannerItem *item) {
  DbgPrintf(1, "=>EndJob()");
  const int ret = WithdrawContinuousRelease(item);
  StopDeviceThread(item);
  JoinPipelineThreads(item);
  item->PageLend = QV_PAGE_DESTINATION{};
  FreeJobBuffers(item);
  FreeJobPipes(item);
  FreeStageChains(item);
  ResetJobState(item);
  ReleaseDevice(item);
  DbgPrintf(1, "<=EndJob() ret=%d", ret);
  return ret;
}
