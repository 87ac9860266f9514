// The job's device thread: prepares the device, then reads sheet after sheet
// in transfer blocks and turns every device condition into packets of the IO
// pipes. Nothing reaches the application from here.
#include <algorithm>
#include <cstring>

#include "device/CScannerManagerScannerItem.h"
#include "device/QvHostImage.h"
#include "base/QvDbg.h"
#include "base/QvStatus.h"
#include "job/BackgroundPlate.h"
#include "job/CExtPipe.h"
#include "job/CScanner.h"
#include "job/JpegJobStart.h"
#include "job/PipePacket.h"
#include "job/PlanesJob.h"
#include "job/ReadScanPadding.h"
#include "job/ScanJob.h"
#include "job/ScanSetup.h"
#include "job/YccJobStart.h"

namespace {
constexpr int32_t kCancelStatus = -VORL_READ_ABORT;
constexpr int32_t kMultiFeed = -VORL_MULTI_FEED;
constexpr int32_t kSkew = -VORL_SKEW_ERROR;
constexpr int64_t kOpenPageSize = 1234567;

struct StageFailure {
  int stage;  // the device thread's stage when it failed: 0 job set-up, 1 sheet set-up
};

// The device reads a block straight into a pipe's free room, so its bytes are
// copied once (out of the pipe, by its reader) instead of into the pipe and out
// again, however the threads are scheduled. A packet's header goes in the room's
// first head bytes, ahead of the block. Where the pipe cannot give the room at
// once (a file ring, a block larger than the pipe's, no block within the growth
// limits, a shut-down pipe) the bytes go through the IO buffer and Write as
// before. An unpublished room is given back when the landing goes out of scope.
class PipeLanding {
public:
  PipeLanding(CExtPipe *pipe, BYTE *buffer, DWORD head) : pipe(pipe), buffer(buffer), head(head), block(buffer) {}
  ~PipeLanding() { Abandon(); }
  PipeLanding(const PipeLanding &) = delete;
  PipeLanding &operator=(const PipeLanding &) = delete;

  // Where the device reads a block of size bytes behind the pre bytes carried
  // at the IO buffer's start; those move ahead of it.
  BYTE *Begin(DWORD pre, DWORD size) {
    room = pipe->Reserve(int64_t(head) + size);
    if (room && pre) memcpy(room + head, buffer, pre);
    block = room ? room + head : buffer;
    return block + pre;
  }
  bool InPlace() const { return room != nullptr; }
  // The block as read, carried bytes first: once published, its tail stays as
  // read until the pipe's next write.
  const BYTE *Block() const { return block; }
  // The block's bytes from..end, which a later write into the pipe may
  // overwrite once published, into the IO buffer at the same offsets.
  void KeepTail(DWORD from, DWORD end) {
    if (room && from < end) memcpy(buffer + from, block + from, end - from);
  }
  // The block's first count bytes into the pipe, bare.
  bool Publish(DWORD count) {
    if (!room) return pipe->Write(count, buffer);
    room = nullptr;
    return pipe->Commit(count);
  }
  // The packet in place: its header ahead of its dwSize bytes of the block.
  bool PublishPacket(const PIPE_PACKET_HEADER &h) {
    memcpy(room, &h, sizeof h);
    room = nullptr;
    return pipe->Commit(int64_t(sizeof h) + h.dwSize);
  }
  void Abandon() {
    if (room) pipe->Abandon();
    room = nullptr;
  }

private:
  CExtPipe *pipe;    // the pipe the block lands in
  BYTE *buffer;      // the IO buffer, used when the pipe gives no room
  DWORD head;        // bytes kept ahead of the block for a header
  BYTE *block;       // where the block was read
  BYTE *room = nullptr;  // reserved in the pipe, not yet published
};

// Where the read of a sheet stands.
struct SheetRead {
  bool open;             // length unknown ahead: read up to the device's end mark
  int64_t remain;        // bytes still to read of a sheet of known length
  DWORD lastFrontBlock;  // bytes of the last front block: mode 7 reads its rear block the same size
};

// One transfer block of the sheet.
struct BlockRead {
  DWORD carriedIn;     // bytes the last page's end left at the block's start
  DWORD size;          // bytes of the block, the carried ones included
  DWORD got;           // bytes of the block read, the carried ones included
  DWORD endMark;       // bytes before the device's page end mark
  bool end;            // the block ends a page
  DWORD endType;       // the end packet's type: PACKET_EOP, PACKET_EOS or PACKET_EOF
  int32_t endMessage;  // the message the end packet carries, 0 for none
};

// What the sheet loop does after its check.
enum class SheetStep {
  ReadBlock,   // read the next block
  CheckAgain,  // a side ended: check again before reading
  SheetDone,   // the sheet's read ends
  StopThread,  // the device thread stops at once
};

class DeviceThread {
public:
  explicit DeviceThread(CScannerManagerScannerItem *item)
      : item(item), io(item->pIoObject), model(item->pScanner) {}
  void Run();

private:
  enum class SheetEnd { None, Remain, Cancel, ReadError, NoPaper, Ending };
  void Prepare();
  void SheetSetUp(DWORD n);
  bool ReadSheet(DWORD &n);
  void ResetSheetState();
  SheetRead BeginSheetRead(DWORD n) const;
  SheetStep CheckSheetLoop(DWORD n, const SheetRead &sheet);
  BlockRead NextBlock(SheetRead &sheet);
  long ReadBlock(BlockRead &block, PipeLanding &landing, PipeLanding &rearLanding);
  void TakeReadStatus(long status, BlockRead &block);
  void TakeMultiFeed(bool withEnd, BlockRead &block);
  void EndOnReadFailure(int64_t remain);
  void CutBlockToPage(BlockRead &block);
  void WriteBlock(const SheetRead &sheet, const BlockRead &block, PipeLanding &landing, PipeLanding &rearLanding,
                  CExtPipe *target);
  bool EndPage(DWORD &n, const BlockRead &block, const PipeLanding &rearLanding, CExtPipe *target);
  void CarryNextPageStart(const BlockRead &block, const PipeLanding &rearLanding);
  bool ContinuousPageEnd(DWORD type);
  bool NextContinuousPage(DWORD &n);
  bool FinishSheet(DWORD n);
  bool PageModeWait(DWORD nextSheet);
  void ExceptionSequence(int stage);
  bool CarriesNextPage() const;
  bool Write(CExtPipe *pipe, const PIPE_PACKET_HEADER &h, const void *data);
  bool WriteImage(CExtPipe *pipe, const PIPE_PACKET_HEADER &h, PipeLanding *landing, const BYTE *buffer);
  bool WriteFailed(CExtPipe *pipe);
  void WriteEnd(CExtPipe *pipe, DWORD type, int32_t message);
  PIPE_PACKET_HEADER Header(DWORD type) const { return MakePacketHeader(type, item->bIOADFStatus); }
  bool Release(BYTE mode);
  bool Cancelled();
  bool RearCut();
  bool RearSheet(DWORD n) const { return splitMode != 0 && n % 2 == 0; }
  // Infrared/ultraviolet: each sheet is two images, each with its own window
  // and reservation: the normal image (odd numbers), then the planes image.
  bool PlanesImage(DWORD n) const { return planes && n % 2 == 0; }
  void MarkPlanesWindow(DWORD n, QV_WindowDataSet_VER2 *window) const;
  DWORD ImageOfPage(DWORD page) const;
  void PendMultiFeed(bool toRelease) {
    if (toRelease) {
      DbgPrintf(1, "IOThread: Foward multifeed to release uit");
      releaseMessage = kMultiFeed;
    } else {
      DbgPrintf(1, "IOThread: set multi feed message");
      item->lIOPendingMessage = kMultiFeed;
    }
  }

  CScannerManagerScannerItem *item;  // the device's item
  IoObject *io;                      // its transport
  CScanner *model;                   // its model object
  SCANPARAMETER_VER200 p{};          // the job's IO parameters
  DWORD bytesPerLine = 0;            // bytes of one device row
  bool feeder = false;               // the sheets come from the feeder
  bool openSize = false;             // JPEG and like modes: a sheet is read to the device's end mark
  bool rearChannel = false;  // method 5: the device's rear channel only
  bool pageMode = false;             // page mode: each sheet waits for its page's request
  bool readBack = false, readBackNoScan = false;  // host image transfer
  DWORD jobSheets = 0;               // sheets the job reads at most; 0: no limit
  int stage = 0;                     // 0 job set-up, 1 sheet set-up, 2 reading, 3 after the sheet's release
  // The job's tables as they were at its start: the delivery side rewrites
  // the item's copy from every page's information packet.
  BYTE tableY[QV_JPEG_QTABLE_SIZE] = {}, tableC[QV_JPEG_QTABLE_SIZE] = {};
  int duplexMode = -1;  // -1 simplex; 0 both channels at once; 1-3 interleaved; 6, 7 sides in turn
  bool sided = false;   // modes 6 and 7: each side has its own packets
  bool interleaved = false;  // modes 1-3: one stream, split by the de-interleave thread
  bool paddedTail = false;   // modes 2 and 3: a page's last block keeps its size
  int splitMode = 0;         // 4, 5: the sides are sheets of their own, front on odd numbers
  bool planes = false;       // infrared and/or ultraviolet with the image
  DWORD sheetPages = 1;      // with planes: the application's pages of a sheet
  int64_t frontDelivered = 0;  // modes 4, 5: bytes of the last front sheet
  int64_t sheetBytes = 0;      // bytes read of the sheet so far
  bool reserved = false;       // a sheet's reservation is held
  DWORD carried = 0;           // end-mark style: next page's first bytes at the buffer's start

  // Per sheet, modes 6 and 7.
  bool rearSide = false;                      // the rear side is being read
  bool frontEnded = false, rearEnded = false;  // each side's page has ended

  // Per sheet.
  bool pageOpen = false;  // an image packet went out and no end packet yet
  bool pageEnded = false;      // the sheet's page (both sides) has ended
  bool endedByEOS = false;     // the device ended the scan (end of scan, or a cancel reading on)
  bool cancelled = false;      // the thread has taken the application's cancel
  bool readFailed = false;     // a read or a page end failed
  bool multiFeedStop = false;  // a multi-feed stopped the sheet
  bool pipeGone = false;       // a pipe was shut down: the thread stops
  bool rearFull = false;  // the rear pipe could not grow: the job ends with -2006
  int32_t readStatus = 0;      // the sheet's read failure, for its end packet; 0: none
  int32_t releaseStatus = 0;   // status for the release-unit packet; 0: none
  int32_t releaseMessage = 0;  // message for the release-unit packet; 0: none
};

// The rear pipe could not grow (it is shut down): the sheet ends with -2006
// on the front.
bool DeviceThread::RearCut() {
  DbgPrintf(1, "IOThread: rear pipe cannot grow");
  readFailed = true;
  readStatus = -VORL_ALLOCATE_MEMORY_FAILED;
  PIPE_PACKET_HEADER e = Header(PACKET_IMAGE);
  e.lStatusLong = readStatus;
  Write(item->pFrontIOPipe, e, nullptr);
  return true;
}

bool DeviceThread::Cancelled() {
  EnterQvCriticalSection(&item->csCancel);
  const bool c = item->blCancel != 0;
  LeaveQvCriticalSection(&item->csCancel);
  return c;
}

// True when the whole packet went in.
bool DeviceThread::Write(CExtPipe *pipe, const PIPE_PACKET_HEADER &h, const void *data) {
  if (pipeGone || !pipe) return false;
  if (WritePacket(pipe, h, data)) return true;
  return WriteFailed(pipe);
}

// An image packet whose bytes the device read into the landing's room, else
// into the buffer.
bool DeviceThread::WriteImage(CExtPipe *pipe, const PIPE_PACKET_HEADER &h, PipeLanding *landing, const BYTE *buffer) {
  if (!landing->InPlace()) return Write(pipe, h, buffer);
  if (pipeGone) {
    landing->Abandon();
    return false;
  }
  return landing->PublishPacket(h) || WriteFailed(pipe);
}

// After a write into pipe failed: false.
bool DeviceThread::WriteFailed(CExtPipe *pipe) {
  if (pipe->GrowFailed()) {
    // Its last packet is cut short: nothing more may go in behind it, and
    // nobody may wait on it any more.
    rearFull = true;
    pipe->Shutdown();
    return false;
  }
  DbgPrintf(1, "IOThread: pipe shut down");
  pipeGone = true;
  return false;
}

void DeviceThread::WriteEnd(CExtPipe *pipe, DWORD type, int32_t message) {
  PIPE_PACKET_HEADER info = Header(PACKET_JPEG_INFO);
  JPEG_INFO_PAYLOAD payload;
  memset(&payload, 0, sizeof(payload));
  const IoPageValues &v = io->GetPageValues();
  payload.dwImageWidth = v.dwImageWidth;
  payload.dwImageHeight = v.dwImageHeight;
  payload.dwImageSize = v.dwImageSize;
  payload.wImageJPEGDRI = v.wImageJPEGDRI;
  payload.dwImageBytesPerLine = v.dwImageBytesPerLine;
  payload.dwImageScanMode = v.dwImageScanMode;
  memcpy(payload.abyLumaTable, tableY, sizeof(payload.abyLumaTable));
  memcpy(payload.abyChromaTable, tableC, sizeof(payload.abyChromaTable));
  info.dwSize = sizeof(payload);
  Write(pipe, info, &payload);
  PIPE_PACKET_HEADER end = Header(type);
  end.lMessageStatusLong = message;
  // Only a page whose end went in is counted.
  if (Write(pipe, end, nullptr)) pipe->IncreasePageCount();
}

bool DeviceThread::Release(BYTE mode) {
  DbgPrintf(1, "IOThread: Release unit Control link = %d", int(mode));
  // A break meant for a read must not fail the release.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EnterQvCriticalSection(&item->csCancel);
    io->ClearCancelIo();
    LeaveQvCriticalSection(&item->csCancel);
    reserved = false;
    if (io->ReleaseUnit(mode)) return true;
    if (io->GetLastStatus() != -VORL_SYSTEM_ERROR) return false;
  }
  return false;
}

void DeviceThread::Prepare() {
  stage = 0;
  item->lIOPendingMessage = 0;
  item->bIOADFStatus = item->bADFStatus;
  memcpy(tableY, item->bDQT_Y, sizeof(tableY));
  memcpy(tableC, item->bDQT_C, sizeof(tableC));
  SCANPARAMETER_UNION u;
  model->GetNewScanParameter(&u);
  p = u.Ver200;
  bytesPerLine = DWORD(uint64_t(p.BitsPerPixel) * p.PixelNum / 8);
  feeder = IsFeederMethod(p.ScanMethod);
  rearChannel = p.ScanMethod == 5 || p.ScanMethod == 12;
  pageMode = (p.CtrlMode & 1) != 0;
  openSize = ((p.ScanMode >> 24) >= 3 && (p.ScanMode >> 24) != 8 && (p.ScanMode >> 24) != 9 &&
              (p.ScanMode >> 24) != 10) ||
             model->blMayDeform;
  jobSheets = p.JobPages;
  readBack = item->Service.blReadBackMode != 0;
  readBackNoScan = readBack && item->Service.blReadBackNoScan;
  if (item->blDuplex) {
    duplexMode = item->dwDuplexTransferMode;
    interleaved = item->blDeMuxDuplex != 0;
    if (!interleaved && duplexMode != 6 && duplexMode != 7) duplexMode = 0;
    sided = duplexMode == 6 || duplexMode == 7;
    paddedTail = duplexMode == 2 || duplexMode == 3;
    // One reservation per sheet: pages become sheets.
    jobSheets = (p.JobPages + 1) / 2;
  } else if (p.ScanMethod == 4 && (item->dwDuplexTransferMode == 4 || item->dwDuplexTransferMode == 5)) {
    splitMode = item->dwDuplexTransferMode;
  }
  // JPEG transfer: the device codes with the job's tables or tells its own.
  if ((p.ScanMode >> 24) >= 3 && (p.ScanMode >> 24) <= 6 && !ExchangeJpegTables(item, p.Compression, tableY, tableC))
    throw StageFailure{0};
  if (item->blIRUV) {
    planes = true;
    // Two or three pages a sheet (normal, infrared, ultraviolet) from two images.
    sheetPages = PlanesPagesPerSheet(PlanesVariant(p.ScanMode));
    jobSheets = p.JobPages ? (p.JobPages + sheetPages - 1) / sheetPages * 2 : 0;
  }
  if (!model->GetFeature(QV_FEATURE_NO_CALIBRATION) && !DoCalibration(item, nullptr)) throw StageFailure{0};
  // The device turns its colour into luma and chroma by the job's matrix.
  if ((YccMode(p.ScanMode) || model->GetFeature(QV_FEATURE_SEND_YCC_MATRIX)) && !DoSendYCCMatrix(item)) throw StageFailure{0};
  DbgPrintf(1, "IOThread:Send Gamma");
  if (!DoSendGammaTable(item)) throw StageFailure{0};
  const DWORD special = p.ScanMode >> 24;
  const bool jpegKept = model->GetFeature(QV_FEATURE_HIDE_JPEG) && special >= 3 && special <= 6;
  if (feeder && !model->GetFeature(QV_FEATURE_SCAN_BACKGROUND) && p.byBackgroundLines != 0 && !jpegKept) {
    DbgPrintf(1, "IOThread: ReadBackground");
    GetBackgroundToBuffer(item);
  }
  if (feeder) {
    DbgPrintf(1, "IOThread: Counting Padding Values");
    CountingPaddingValues(item);
  }
  if (pageMode && model->GetFeature(QV_FEATURE_PAGE_MODE_WAIT)) {
    LockQvMutex(&item->mtxPageEvent);
    item->blPageWaitArmed = 1;
    UnlockQvMutex(&item->mtxPageEvent);
  }
}

void DeviceThread::SheetSetUp(DWORD n) {
  stage = 1;
  // The rear of modes 4 and 5 goes out under its front's window and reservation.
  if (RearSheet(n)) return;
  if (readBack) {
    DbgPrintf(1, "IOThread: Reserve Unit(3)");
    if (!io->ReserveUnit(3)) throw StageFailure{1};
    reserved = true;
    if (readBackNoScan) throw StageFailure{1};  // the device keeps the image; its information ends the job
    return;
  }
  if (n > 1) {
    if (!model->InquiryBit(kInqWindowOncePerJob)) {
      QV_WindowDataSet_VER2 window;
      memset(&window, 0, sizeof(window));
      model->GetWindowDescriptor(item, &window);
      MarkPlanesWindow(n, &window);
      DbgPrintf(1, "Dump Window Descriptor");
      DbgPrintf(1, "IOThread:Set Window");
      if (!io->SetWindow(window.abyData, sizeof(window.abyData))) throw StageFailure{1};
    }
    if (!model->InquiryBit(kInqGammaOncePerJob) && !DoSendGammaTable(item)) throw StageFailure{1};
    if (model->GetFeature(QV_FEATURE_CALIBRATE_EACH_SHEET) && !model->GetFeature(QV_FEATURE_NO_CALIBRATION) && !model->InquiryBit(kInqWindowOncePerJob) && !DoCalibration(item, nullptr))
      throw StageFailure{1};
  }
  DbgPrintf(1, "IOThread: Reserve Unit(0)");
  if (!io->ReserveUnit(0)) throw StageFailure{1};
  reserved = true;
}

// Feature 63: the planes image asks for composition 0x400 with bit 25, the
// normal image keeps its composition with bits 24 and 25.
void DeviceThread::MarkPlanesWindow(DWORD n, QV_WindowDataSet_VER2 *window) const {
  if (!planes || !model->GetFeature(QV_FEATURE_IRUV_WINDOW_BITS)) return;
  BYTE *b = window->abyData + 39;
  DWORD v = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
  v = n % 2 == 0 ? 0x02000400u : v | 0x03000000u;
  b[0] = BYTE(v >> 24);
  b[1] = BYTE(v >> 16);
  b[2] = BYTE(v >> 8);
  b[3] = BYTE(v);
}

// The image that carries an application page: sheet s gives its normal page
// (image 2s-1), then its planes pages (image 2s). With both planes, stopping
// the infrared page ends nothing: its image also holds the ultraviolet page.
DWORD DeviceThread::ImageOfPage(DWORD page) const {
  if (!planes) return item->blDuplex ? (page + 1) / 2 : page;
  const DWORD sheet = (page + sheetPages - 1) / sheetPages;
  const DWORD at = page - (sheet - 1) * sheetPages;  // 1 the normal page
  if (at == 1) return 2 * sheet - 1;
  return at == sheetPages ? 2 * sheet : 0;
}

// Continuous scanning, at the end of a sheet's last page: the unit is released
// where the model asks for it and the feeder checked (not after an end of
// scan), before the end packets that carry the feeder's state. False when a
// command failed (the sheet then ends with its status).
bool DeviceThread::ContinuousPageEnd(DWORD type) {
  if (model->GetFeature(QV_FEATURE_LIFT_CONTINUOUS_LIMIT) || model->GetFeature(QV_FEATURE_CONTINUOUS_RELEASE_UNIT)) {
    if (!Release(0)) {
      readStatus = int32_t(io->GetLastStatus());
      return false;
    }
    stage = 3;
  }
  if (type == PACKET_EOS) return true;
  DbgPrintf(1, "IOThread: Continuous scan media check ");
  BYTE media[5] = {};
  if (io->MediaCheck(media, sizeof(media), 0)) {
    item->bIOADFStatus = media[4];
  } else {
    const long s = io->GetLastStatus();
    if (s == kMultiFeed && item->blMultiFeedContinue) {
      DbgPrintf(1, "IOThread: Continuous scan get multi feed and continue");
      item->lIOPendingMessage = kMultiFeed;
    } else if (s == kSkew && item->blSkewContinue) {
      DbgPrintf(1, "IOThread: Continuous scan get skew error and continue");
      item->lIOPendingMessage = kSkew;
    } else {
      readStatus = int32_t(s);
      return false;
    }
  }
  EnterQvCriticalSection(&item->csCancel);
  item->byLastMediaStatus = item->bIOADFStatus;
  LeaveQvCriticalSection(&item->csCancel);
  return true;
}

// Continuous scanning: the next sheet follows in the same sheet loop. False
// when the job ends here (no paper, page limit, cancel).
bool DeviceThread::NextContinuousPage(DWORD &n) {
  if (cancelled || Cancelled() || !(item->bIOADFStatus & 1)) {
    if (!(item->bIOADFStatus & 1)) DbgPrintf(1, "IOThread: Continuous scan no paper");
    return false;
  }
  // The job's page count: no sheet is fed past it.
  if (jobSheets != 0 && n >= jobSheets) return false;
  DbgPrintf(1, "IOThread: Continuous scan in EOP/EOS Wait Pipe");
  if (item->pFrontIOPipe->IsHighUsage()) item->pFrontIOPipe->WaitToLowUsage();
  ++n;
  if (model->GetFeature(QV_FEATURE_LIFT_CONTINUOUS_LIMIT) || model->GetFeature(QV_FEATURE_CONTINUOUS_RELEASE_UNIT)) {
    stage = 1;
    if (model->GetFeature(QV_FEATURE_CONTINUOUS_SET_WINDOW)) {
      DbgPrintf(1, "IOThread: continuous scan simulate Set Window");
      QV_WindowDataSet_VER2 window;
      memset(&window, 0, sizeof(window));
      model->GetWindowDescriptor(item, &window);
      if (!io->SetWindow(window.abyData, sizeof(window.abyData))) throw StageFailure{1};
      if (model->GetFeature(QV_FEATURE_CALIBRATE_EACH_SHEET) && !DoCalibration(item, nullptr)) throw StageFailure{1};
    }
    if (((model->GetFeature(QV_FEATURE_CONTINUOUS_SET_WINDOW) && (p.ScanMode & 0xFFFFFF) == 6) || model->GetFeature(QV_FEATURE_SEND_YCC_MATRIX)) && !DoSendYCCMatrix(item))
      throw StageFailure{1};
    DbgPrintf(1, "IOThread: Reserve Unit");
    if (!io->ReserveUnit(0)) throw StageFailure{1};
    reserved = true;
  }
  stage = 2;
  pageOpen = pageEnded = endedByEOS = false;
  rearSide = frontEnded = rearEnded = false;
  sheetBytes = 0;
  return true;
}

// A sheet's read starts with no page open and no status.
void DeviceThread::ResetSheetState() {
  stage = 2;
  pageOpen = pageEnded = endedByEOS = cancelled = readFailed = multiFeedStop = false;
  rearSide = frontEnded = rearEnded = false;
  readStatus = releaseStatus = releaseMessage = 0;
  sheetBytes = 0;
}

// How much of sheet n there is to read, where the job knows it ahead.
SheetRead DeviceThread::BeginSheetRead(DWORD n) const {
  const bool open = item->blContinuousScan || item->blUnknownLength || openSize;
  int64_t remain = openSize ? kOpenPageSize : item->qwAPBufferSize;
  if (interleaved) remain *= 2;
  // Mode 3 pads a short last pair's front piece to a whole chunk: the
  // device sends that filler too.
  const int64_t chunk = item->dwDeMuxBlockSize;
  if (duplexMode == 3 && !open && chunk > 0 && item->qwAPBufferSize % chunk != 0)
    remain += chunk - item->qwAPBufferSize % chunk;
  if (RearSheet(n) && !open) remain = frontDelivered;
  return SheetRead{.open = open, .remain = remain, .lastFrontBlock = item->dwIOBufferSize};
}

// Before each block: a cancel, the application's end of the page, or the
// sheet read to its length.
SheetStep DeviceThread::CheckSheetLoop(DWORD n, const SheetRead &sheet) {
  if (rearFull) return RearCut() ? SheetStep::SheetDone : SheetStep::StopThread;
  EnterQvCriticalSection(&item->csCancel);
  const bool cancel = item->blCancel != 0;
  const int32_t ending = item->dwEndingPage;
  item->dwEndingPage = 0;
  LeaveQvCriticalSection(&item->csCancel);
  if (pipeGone) return SheetStep::StopThread;
  if (cancel && !cancelled) {
    DbgPrintf(1, "IOThread: Remaining size=%lld *User Cancel", (long long)sheet.remain);
    cancelled = true;
    // Without the model's stop-at-once feature the sheet is read to its
    // end, so that the device ejects it at the release.
    if (model->GetFeature(QV_FEATURE_CANCEL_AT_ONCE) || (!sheet.open && sheet.remain == 0)) return SheetStep::SheetDone;
  }
  if (pageEnded) {
    DbgPrintf(1, "IOThread: Remaining size=0");
    return SheetStep::SheetDone;
  }
  if (!sheet.open && sheet.remain == 0 && !(sided && rearSide)) {
    if (duplexMode == 6 && !frontEnded) {
      // The front read to its length without an end: the rear follows.
      WriteEnd(item->pFrontIOPipe, PACKET_EOP, 0);
      frontEnded = true;
      rearSide = true;
      pageOpen = false;
      return SheetStep::CheckAgain;
    }
    DbgPrintf(1, "IOThread: Remaining size=0");
    return SheetStep::SheetDone;
  }
  if (ending != 0) {
    const DWORD image = ImageOfPage(DWORD(ending));
    // In modes 6 and 7 the front page's end does not stop the rear being read.
    if (image == n && !(sided && frontEnded)) {
      DbgPrintf(1, "IOThread: AP end current scanning page (page %d)", int(ending));
      return SheetStep::SheetDone;
    }
  }
  return SheetStep::ReadBlock;
}

// The next block's size, behind the bytes the last page's end left over.
BlockRead DeviceThread::NextBlock(SheetRead &sheet) {
  BlockRead block{.carriedIn = carried,
                  .size = item->dwIOBufferSize,
                  .got = 0,
                  .endMark = 0,
                  .end = false,
                  .endType = PACKET_EOP,
                  .endMessage = 0};
  // End-mark style: the bytes behind the last page's end begin this page.
  carried = 0;
  if (block.carriedIn)
    DbgPrintf(1, "IOThread: R2 EOP Mark=> put last result in first block , from shift %d size %d", 0,
              int(block.carriedIn));
  const bool counted = !(sided && rearSide);
  if (duplexMode == 7 && rearSide && !frontEnded) {
    block.size = sheet.lastFrontBlock;  // the rear block of an alternating pair
  } else if (!sheet.open && counted) {
    if (int64_t(block.size) > sheet.remain) block.size = DWORD(sheet.remain);
    sheet.remain -= block.size;
    sheet.lastFrontBlock = block.size;
  }
  if (block.carriedIn >= block.size) block.carriedIn = 0;  // a page shorter than the carried bytes: they are not its own
  if (block.carriedIn) DbgPrintf(1, "IOThread: Remain %lld bytes", (long long)sheet.remain);
  DbgPrintf(1, "IOThread: Read image %d Bytes remain %lld bytes", int(block.size - block.carriedIn),
            (long long)sheet.remain);
  return block;
}

// Reads the block from the device; returns the read's status (0 when whole).
long DeviceThread::ReadBlock(BlockRead &block, PipeLanding &landing, PipeLanding &rearLanding) {
  const bool both = duplexMode == 0;
  // A padded tail's packet carries the IO buffer's bytes past the read ones:
  // those pages go through the buffer.
  BYTE *into = !pipeGone && !paddedTail ? landing.Begin(block.carriedIn, block.size)
                                        : item->pIOBuffer[0] + block.carriedIn;
  BYTE *rearInto = both && !pipeGone && !rearFull ? rearLanding.Begin(block.carriedIn, block.size)
                   : both                         ? item->pIOBuffer[1] + block.carriedIn
                                                  : nullptr;
  const DWORD wanted = block.size - block.carriedIn;
  // A cancel may break this read (a stalled device); the break is taken
  // back before any other command.
  EnterQvCriticalSection(&item->csCancel);
  item->blReadBreakable = 1;
  LeaveQvCriticalSection(&item->csCancel);
  DWORD got = 0;
  const bool ok = io->ReadImage(item, rearChannel ? nullptr : into, rearChannel ? into : rearInto, wanted,
                                QV_DATA_IMAGE, &got);
  EnterQvCriticalSection(&item->csCancel);
  item->blReadBreakable = 0;
  io->ClearCancelIo();
  LeaveQvCriticalSection(&item->csCancel);
  block.got = std::min(got, wanted) + block.carriedIn;
  return ok ? 0 : io->GetLastStatus();
}

// A multi-feed in the read; withEnd when the device ended the page with it.
void DeviceThread::TakeMultiFeed(bool withEnd, BlockRead &block) {
  // Models with feature 34 report a multi-feed with the sheet's release
  // (never in continuous scanning).
  const bool forwardMultiFeed = model->GetFeature(QV_FEATURE_FORWARD_MULTIFEED) && !item->blContinuousScan;
  if (item->blMultiFeedContinue) {
    PendMultiFeed(forwardMultiFeed);
    if (withEnd)
      block.end = true;
    else
      block.got = block.size;
  } else if (forwardMultiFeed) {
    // The page ends here, the multi-feed goes with the sheet's release.
    DbgPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
    if (!withEnd) block.got = 0;
    block.end = true;
    multiFeedStop = true;
    releaseStatus = kMultiFeed;
  } else {
    readFailed = true;
    multiFeedStop = true;
    readStatus = kMultiFeed;
  }
}

// What the read's status makes of the block: a page end, a message, or a failure.
void DeviceThread::TakeReadStatus(long status, BlockRead &block) {
  switch (status) {
  case 0:
    DbgPrintf(2, "IOThread: get image OK");
    block.got = block.size;
    break;
  case -VORL_END_OF_PAGE:
    DbgPrintf(1, "IOThread: Set EOP for get EOP");
    block.end = true;
    break;
  case -VORL_END_OF_SCAN:
    DbgPrintf(1, "IOThread: Set EOS for get EOS");
    block.end = true;
    block.endType = PACKET_EOS;
    endedByEOS = true;
    break;
  case -VORL_END_OF_FILE:
    DbgPrintf(1, "IOThread: Set EOF for get EOF");
    block.end = true;
    block.endType = PACKET_EOF;
    if (p.ScanMethod != 4) {
      EnterQvCriticalSection(&item->csCancel);
      item->blEOFMode = 1;
      LeaveQvCriticalSection(&item->csCancel);
    }
    break;
  case -VORL_BLANK_PAPER:
    DbgPrintf(1, "IOThread: Set BlankPaper as EOP");
    block.end = true;
    block.endMessage = -VORL_BLANK_PAPER;
    break;
  case kMultiFeed:
    DbgPrintf(1, "IOThread: Get multi feed in read image");
    TakeMultiFeed(false, block);
    break;
  case QV_STATUS_EOP_MULTI_FEED:
    DbgPrintf(1, "IOThread: Get EOP with multi feed in read image");
    TakeMultiFeed(true, block);
    break;
  case kSkew:
    DbgPrintf(1, "IOThread: Get skew error in read image");
    if (item->blSkewContinue) {
      DbgPrintf(1, "IOThread: set skew error message");
      item->lIOPendingMessage = kSkew;
      block.got = block.size;
    } else {
      readFailed = true;
      readStatus = kSkew;
    }
    break;
  default:
    readFailed = true;
    readStatus = int32_t(status);
    break;
  }
}

// A failed read ends the sheet with its status on the front.
void DeviceThread::EndOnReadFailure(int64_t remain) {
  // A break of a cancelled job is the cancel, not a device fault.
  if (readStatus == -VORL_SYSTEM_ERROR && Cancelled()) {
    readFailed = false;
    cancelled = true;
    return;
  }
  PIPE_PACKET_HEADER h = Header(PACKET_IMAGE);
  h.lStatusLong = readStatus;
  Write(item->pFrontIOPipe, h, nullptr);
  DbgPrintf(1, readStatus == kCancelStatus ? "IOThread: *user press HW cancel" : "IOThread: *IoErrorCancel");
  DbgPrintf(1, "IOThread: Remaining size=%lld *IoErrorCancel", (long long)remain);
  if (readStatus == kCancelStatus) {
    readFailed = false;
    cancelled = true;
  }
}

// The page's bytes of the block: whole lines at a page end.
void DeviceThread::CutBlockToPage(BlockRead &block) {
  block.endMark = block.got;
  // A page the device cut or turned has lines of its own length: nothing to cut.
  if (block.end && p.ScanMode <= 5 && bytesPerLine && !model->blMayDeform)
    block.got = block.got / bytesPerLine * bytesPerLine;
  sheetBytes += block.got;
  // Each side of a sided sheet is a page of its own: an end of file there (how a
  // mode-6 device ends every side) or an end of scan ends that page, not a
  // piece of a longer one.
  if (sided && block.end) block.endType = PACKET_EOP;
}

// The block's image packet; both channels at once, its rear bytes too.
void DeviceThread::WriteBlock(const SheetRead &sheet, const BlockRead &block, PipeLanding &landing,
                              PipeLanding &rearLanding, CExtPipe *target) {
  if (sided)
    DbgPrintf(2, "%s duplex write data to (%s) pipe.", duplexMode == 6 ? "EOF" : "GL310", rearSide ? "Rear" : "Front");
  if (block.got == 0 && !block.end) return;
  PIPE_PACKET_HEADER h = Header(PACKET_IMAGE);
  h.dwSize = h.dwEffectiveSize = block.got;
  // The padded tail: the de-interleave thread finds the last pair in the whole block.
  if (paddedTail && block.end) h.dwSize = std::max(block.size, block.got);
  h.lMessageStatusLong = item->lIOPendingMessage;
  item->lIOPendingMessage = 0;
  h.blLastImagePacket = block.end || (!sheet.open && sheet.remain == 0);
  if (h.dwSize > item->dwIOBufferSize) h.dwSize = block.got;
  // The bytes behind a page's end may begin the next page: the packets
  // behind this one would overwrite them in the pipe.
  if (block.end && CarriesNextPage()) landing.KeepTail(block.endMark, block.size);
  WriteImage(target, h, &landing, item->pIOBuffer[0]);
  // Both channels at once: the rear bytes follow bare, in step with the front packets.
  const bool both = duplexMode == 0;
  if (both && block.got > 0 && !pipeGone && !rearFull && !rearLanding.Publish(block.got)) {
    CExtPipe *rear = item->pRearIOPipe;
    if (rear->GrowFailed()) {
      rearFull = true;
      rear->Shutdown();
    } else {
      pipeGone = true;
    }
  }
  pageOpen = true;
}

// The bytes behind the end mark are the next page's first: they move to the
// IO buffer's start (both channels at once, the rear's to the rear buffer's).
void DeviceThread::CarryNextPageStart(const BlockRead &block, const PipeLanding &rearLanding) {
  DbgPrintf(1, "IOThread: R2 EOP Mark=> Shift from %d size %d", int(block.endMark), int(block.size - block.endMark));
  carried = block.size - block.endMark;
  memmove(item->pIOBuffer[0], item->pIOBuffer[0] + block.endMark, carried);
  if (duplexMode == 0) memmove(item->pIOBuffer[1], rearLanding.Block() + block.endMark, carried);
}

// The bytes behind a page's end are the next page's first: at every end mark
// in the end-mark style, and in continuous scanning unless the model pads
// them (feature 37; never in the padded-tail modes).
bool DeviceThread::CarriesNextPage() const {
  return item->blR2EOPStyle ||
         (item->blContinuousScan && !model->GetFeature(QV_FEATURE_NEXT_PAGE_READ_AHEAD) && !paddedTail);
}

// The end of a page in the block; true when the sheet's read ends here.
bool DeviceThread::EndPage(DWORD &n, const BlockRead &block, const PipeLanding &rearLanding, CExtPipe *target) {
  // The sheet's last page end: continuous scanning checks the feeder first.
  const bool lastEnd = !sided || (rearSide ? frontEnded : rearEnded);
  const bool continuous = item->blContinuousScan && lastEnd && !cancelled && !Cancelled();
  if (continuous && !ContinuousPageEnd(block.endType)) {
    readFailed = true;
    PIPE_PACKET_HEADER h = Header(PACKET_IMAGE);
    h.lStatusLong = readStatus;
    Write(target, h, nullptr);
    return true;
  }
  WriteEnd(target, block.endType, block.endMessage);
  // The rear page's end was cut: the sheet ends there with -2006,
  // before any carry or next page.
  if (rearFull) return RearCut();
  pageOpen = false;
  if (!sided) {
    pageEnded = true;
  } else {
    (rearSide ? rearEnded : frontEnded) = true;
    pageEnded = frontEnded && rearEnded;
    rearSide = !rearEnded;
  }
  // A forwarded multi-feed stop halts the sheet in the device: a side still
  // to come would only read the device's failure in place of the multi-feed.
  if (multiFeedStop) pageEnded = true;
  // Mode 7's first end is followed by a block of the other side: only the
  // sheet's last end has the next page behind it. Both channels at once
  // (mode 0) carry each side's next page in that side's block.
  const bool nextFollows = duplexMode != 7 || pageEnded;
  if (CarriesNextPage() && nextFollows && !multiFeedStop && block.endMark < block.size) CarryNextPageStart(block, rearLanding);
  // Where no next sheet follows, the page stays ended and the loop check ends the read.
  if (continuous && pageEnded) NextContinuousPage(n);
  return false;
}

// Reads one sheet (in continuous scanning, the sheets up to the job's end);
// false when the device thread is to stop at once.
bool DeviceThread::ReadSheet(DWORD &n) {
  ResetSheetState();
  SheetRead sheet = BeginSheetRead(n);
  for (;;) {
    const SheetStep step = CheckSheetLoop(n, sheet);
    if (step == SheetStep::CheckAgain) continue;
    if (step != SheetStep::ReadBlock) return step == SheetStep::SheetDone;
    BlockRead block = NextBlock(sheet);
    CExtPipe *target = sided && rearSide ? item->pRearIOPipe : item->pFrontIOPipe;
    PipeLanding landing(target, item->pIOBuffer[0], sizeof(PIPE_PACKET_HEADER));
    PipeLanding rearLanding(item->pRearIOPipe, item->pIOBuffer[1], 0);
    TakeReadStatus(ReadBlock(block, landing, rearLanding), block);
    if (readFailed) {
      landing.Abandon();
      EndOnReadFailure(sheet.remain);
      return true;
    }
    CutBlockToPage(block);
    WriteBlock(sheet, block, landing, rearLanding, target);
    // The sheet ends on the cut: its status before any end of its page.
    if (rearFull) return RearCut();
    if (block.end) {
      if (EndPage(n, block, rearLanding, target)) return true;
    } else if (duplexMode == 7 && !frontEnded && !rearEnded && block.got > 0) {
      rearSide = !rearSide;  // the two sides' blocks alternate
    }
  }
}

// Page mode: the next sheet waits until the application asked for its page
// (the resume count counts those requests), a cancel or the job's end.
bool DeviceThread::PageModeWait(DWORD nextSheet) {
  DbgPrintf(1, "IOTHREAD: waiting for StartScan");
  LockQvMutex(&item->mtxPageEvent);
  item->blPageWaiting = 1;
  for (;;) {
    // Modes 4 and 5: a request asks for a sheet pair.
    // With planes: the normal page of the sheet.
    const DWORD planesPage = sheetPages * ((nextSheet + 1) / 2) - (sheetPages - 1);
    const DWORD wanted = splitMode ? (nextSheet + 1) / 2 : planes ? planesPage : nextSheet;
    if (item->dwPageResumeCount + 1 >= wanted) break;
    if (Cancelled() || pipeGone) break;
    TimedWaitQvCondition(&item->condPageEvent, &item->mtxPageEvent, 100);
  }
  item->blPageWaiting = 0;
  UnlockQvMutex(&item->mtxPageEvent);
  return !Cancelled() && !pipeGone;
}

// After a sheet: decide, release, media check, packets. True to go on.
bool DeviceThread::FinishSheet(DWORD n) {
  // The front of modes 4 and 5, or a normal image whose planes image follows.
  const bool frontOfPair = (splitMode != 0 || planes) && n % 2 == 1;
  if (frontOfPair) frontDelivered = sheetBytes;
  // On the glass too, the planes image follows the normal image.
  const bool planesFollow = planes && frontOfPair;
  const char *reason = "?";
  bool jobEnds = true, wantMedia = false;
  if (endedByEOS && !cancelled && !readFailed && !item->blContinuousScan) {
    reason = "EOS scan next without media check";
    jobEnds = false;
    item->bIOADFStatus = 1;
  } else if (!feeder && !planesFollow) {
    reason = "Not ADF mode";
  } else if (multiFeedStop) {
    reason = "Stop for Multi feed";
  } else if (readFailed) {
    reason = "Have Error";
  } else if (cancelled) {
    reason = "(User/IoError) Cancel";
  } else if (jobSheets != 0 && n >= jobSheets) {
    reason = "till max scan count";
  } else if (item->blContinuousScan) {
    reason = "Continuous scan end job";
  } else {
    jobEnds = false;
    // The rear of modes 4 and 5 follows its front whatever the feeder holds.
    wantMedia = !frontOfPair;
  }
  DbgPrintf(1, "IOTHREAD: Do End Job , Reason=%s", reason);

  const BYTE mode = readBack ? 3 : cancelled && model->GetFeature(QV_FEATURE_CANCEL_AT_ONCE) ? 1 : 0;
  // Mode 5 keeps the front's reservation for the rear; a continuous scan
  // whose model releases at every page end has released already.
  const bool releasedAlready =
      item->blContinuousScan && !reserved && (model->GetFeature(QV_FEATURE_LIFT_CONTINUOUS_LIMIT) || model->GetFeature(QV_FEATURE_CONTINUOUS_RELEASE_UNIT));
  if (!(splitMode == 5 && frontOfPair && !jobEnds) && !releasedAlready && !Release(mode)) {
    const long s = io->GetLastStatus();
    if (s == kMultiFeed) {
      DbgPrintf(1, "IOThread: Get multi feed in Release unit");
      if (item->blMultiFeedContinue) releaseMessage = kMultiFeed;
      else releaseStatus = kMultiFeed, jobEnds = true;
    } else if (s == kSkew) {
      DbgPrintf(1, "IOThread: Get skew in Release unit");
      if (item->blSkewContinue) DbgPrintf(1, "IOThread: set skew message"), releaseMessage = kSkew;
      else releaseStatus = kSkew, jobEnds = true;
    } else if (!cancelled) {
      releaseStatus = int32_t(s);
      jobEnds = true;
    }
  }
  stage = 3;
  if ((wantMedia || (model->GetFeature(QV_FEATURE_MEDIA_CHECK) && !frontOfPair)) && releaseStatus == 0 && !Cancelled()) {
    BYTE media[5] = {};
    if (io->MediaCheck(media, sizeof(media), 0)) {
      item->bIOADFStatus = media[4];
    } else {
      DbgPrintf(1, "IOThread: Get error in Media Check and push error to next page.");
      const long s = io->GetLastStatus();
      if (s == kMultiFeed && item->blMultiFeedContinue) {
        DbgPrintf(1, "IOThread: set multi feed message");
        releaseMessage = kMultiFeed;
      } else if (s == kSkew && item->blSkewContinue) {
        DbgPrintf(1, "IOThread: set skew message");
        releaseMessage = kSkew;
      } else if (s == -VORL_SYSTEM_ERROR && Cancelled()) {
        cancelled = true;
      } else {
        releaseStatus = int32_t(s);
      }
      jobEnds = true;
    }
    EnterQvCriticalSection(&item->csCancel);
    item->byLastMediaStatus = item->bIOADFStatus;
    LeaveQvCriticalSection(&item->csCancel);
  }
  if (readFailed) DbgPrintf(1, "IOTHREAD: Do End Job , Reason=%s", "Have Error (After Release)");
  if (!jobEnds && !planesFollow && !(item->bIOADFStatus & 1)) {
    DbgPrintf(1, "IOTHREAD: Do End Job , Reason=%s", "No paper in ADF");
    jobEnds = true;
  }

  CExtPipe *front = item->pFrontIOPipe;
  CExtPipe *rear = sided ? item->pRearIOPipe : nullptr;
  if (cancelled) {
    PIPE_PACKET_HEADER h = Header(PACKET_IMAGE);
    h.lStatusLong = kCancelStatus;
    h.blJobFinished = 1;
    jobEnds = true;
    Write(front, h, nullptr);
    if (rear) Write(rear, h, nullptr);
  }
  PIPE_PACKET_HEADER eop = Header(PACKET_EOP);
  if (sided ? !frontEnded : !pageEnded) {
    if (Write(front, eop, nullptr)) front->IncreasePageCount();
  }
  if (rear && !rearEnded) {
    if (Write(rear, eop, nullptr)) rear->IncreasePageCount();
  }
  PIPE_PACKET_HEADER r = Header(PACKET_RELEASE_UNIT);
  r.lMessageStatusLong = item->lIOPendingMessage ? item->lIOPendingMessage : releaseMessage;
  item->lIOPendingMessage = 0;
  // A failed read stands on the release unit too, for the page end.
  r.lStatusLong = readFailed ? readStatus : releaseStatus;
  r.blJobFinished = jobEnds ? 1 : 0;
  // The normal page's end must not end the job before its planes pages.
  if (planesFollow && !jobEnds) r.bADFStatus |= 1;
  Write(front, r, nullptr);
  if (rear) Write(rear, r, nullptr);
  return !jobEnds && !pipeGone;
}

void DeviceThread::ExceptionSequence(int failedStage) {
  DbgPrintf(1, "IOTHREAD: Get Exception stage %d", failedStage);
  const bool cancel = Cancelled();
  int32_t status = int32_t(io->GetLastStatus());
  if (cancel) status = kCancelStatus;
  if (status == 0 && !readBackNoScan) status = -VORL_SYSTEM_ERROR;
  if (failedStage >= 1) {
    DbgPrintf(1, "IOTHREAD: Get Exception stage Scanning Withdraw paper");
    if (readBack) {
      Release(3);
      ReadBackImageInformation(item);
    } else {
      Release(0);
    }
  }
  PIPE_PACKET_HEADER h = Header(PACKET_IMAGE);
  h.lStatusLong = status;
  PIPE_PACKET_HEADER e = Header(PACKET_EOP);
  PIPE_PACKET_HEADER r = Header(PACKET_RELEASE_UNIT);
  r.blJobFinished = 1;
  for (CExtPipe *pipe : {item->pFrontIOPipe, sided ? item->pRearIOPipe : nullptr}) {
    if (!pipe) continue;
    Write(pipe, h, nullptr);
    if (Write(pipe, e, nullptr)) pipe->IncreasePageCount();
    Write(pipe, r, nullptr);
  }
}

void DeviceThread::Run() {
  try {
    Prepare();
    for (DWORD n = 1;; ++n) {
      DbgPrintf(1, "IOThread: Wait Pipe");
      if (item->pFrontIOPipe->IsHighUsage()) item->pFrontIOPipe->WaitToLowUsage();
      if (Cancelled()) {
        // Between sheets only mode 5's front holds the unit: end with a release-unit packet.
        if (reserved) Release(0);
        PIPE_PACKET_HEADER r = Header(PACKET_RELEASE_UNIT);
        r.blJobFinished = 1;
        Write(item->pFrontIOPipe, r, nullptr);
        if (sided) Write(item->pRearIOPipe, r, nullptr);
        break;
      }
      SheetSetUp(n);
      if (!ReadSheet(n)) {
        Release(0);
        break;
      }
      if (!FinishSheet(n)) break;
      stage = 3;
      LockQvMutex(&item->mtxPageEvent);
      const bool armed = item->blPageWaitArmed != 0;
      UnlockQvMutex(&item->mtxPageEvent);
      if (pageMode && feeder && armed && model->GetFeature(QV_FEATURE_PAGE_MODE_WAIT) && !RearSheet(n + 1) &&
          !PlanesImage(n + 1) &&
          !PageModeWait(n + 1)) {
        DbgPrintf(1, "IOTHREAD: Do End Job , Reason=(User/IoError) Cancel");
        if (reserved) Release(0);
        PIPE_PACKET_HEADER r = MakePacketHeader(PACKET_RELEASE_UNIT, 0);
        r.blJobFinished = 1;
        Write(item->pFrontIOPipe, r, nullptr);
        if (sided) Write(item->pRearIOPipe, r, nullptr);
        break;
      }
    }
  } catch (const StageFailure &f) {
    ExceptionSequence(f.stage);
  }
  SignalBackgroundReady(item);
  LockQvMutex(&item->mtxPageEvent);
  item->blDeviceThreadEnded = 1;
  BroadcastQvCondition(&item->condPageEvent);
  UnlockQvMutex(&item->mtxPageEvent);
}
}  // namespace

void *IOThread(void *arg) {
  BlockJobThreadSignals();
  auto *item = static_cast<CScannerManagerScannerItem *>(arg);
  DeviceThread(item).Run();
  return nullptr;
}
