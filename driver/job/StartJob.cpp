// Job start: reserves the scanner, checks paper and lamp, sends the window,
// reads the duplex arrangement, sizes the job's buffers and pipes from the
// page geometry and starts the device thread.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "device/CImprinter.h"
#include "device/CScannerManagerScannerItem.h"
#include "device/QvHostImage.h"
#include "base/QvDbg.h"
#include "job/QvNvm.h"
#include "base/QvStatus.h"
#include "job/BackgroundPlate.h"
#include "job/CExtPipe.h"
#include "job/CImageProcess.h"
#include "job/ImageProcessThread.h"
#include "job/JpegDecodeThread.h"
#include "job/JbigJobStart.h"
#include "job/JpegEncodeThread.h"
#include "job/JpegJobStart.h"
#include "job/PipeBlockPool.h"
#include "job/PlanesJob.h"
#include "job/CScanner.h"
#include "job/EarlierJobEnd.h"
#include "job/HWProcessBlock.h"
#include "job/ScanJob.h"
#include "job/ScanSetup.h"
#include "job/YccJobStart.h"

namespace {
constexpr int32_t kBadRequest = -VORL_PARAMETER_CHECK_ERROR;
constexpr int32_t kNoMemory = -VORL_ALLOCATE_MEMORY_FAILED;
constexpr int64_t kPageGuard = 150000000000LL;  // bytes: a page larger is not held whole
constexpr DWORD kVirtualLink = 3841;
constexpr DWORD kVirtualLinkReserveTimeout = 180;  // seconds: a virtual link reserves slowly
constexpr WORD kDuplexArrangementData = 178;       // data type of the duplex arrangement read
constexpr uint64_t kDeMuxBlockMax = 0x1000000;     // bytes of one de-interleave chunk, at most
constexpr uint64_t kReadUnitMax = 0x7FFFFFFF;      // bytes of one device read unit, at most
constexpr uint64_t kTransferMax = 0x7FFFFFF;       // bytes of a transfer block: 16 of them stay in 31 bits
constexpr int64_t kUnknownPageSize = 0x400000;     // bytes of an IO page of unknown length
constexpr uint64_t kContinuousPageInches = 14;     // length of a continuous scan's IO page
constexpr uint64_t kDeliveryBufferMax = 0x3200000;  // bytes (50 MiB) of a delivery buffer, below
// The application's cache request and the pipes' disk budget, bytes.
constexpr uint32_t kCacheRequestMax = 0x20000000;
constexpr int64_t kDefaultDiskLimit = 0x8000000;
constexpr int64_t kBatchHeadroom = 0x100000;  // kept below the disk limit by a batch
constexpr int64_t kDefaultBatchThreshold = kDefaultDiskLimit - kBatchHeadroom;
// Pages a front IO pipe may hold ahead in a batch.
constexpr DWORD kBatchPagesMin = 2, kBatchPagesMax = 4;
// Packet overhead in the pipes, bytes.
constexpr int64_t kPacketHeaderBytes = 28;  // one packet's header
constexpr int64_t kPageHeaderBytes = 578;   // the packets that open and end a page
// A pipe between two threads holds this many transfer blocks with their headers.
constexpr int64_t kChainBlocksMin = 12, kChainBlocksMax = 20;

// Memory and disk the job's pipes may take.
struct PipeBudget {
  CExtPipeLimits limits;   // per pipe: share of free memory, disk limit
  int64_t batchThreshold;  // bytes: a front IO pipe grows no larger in a batch
};

// Sizes of the job's pipes, bytes.
struct PipeSizes {
  int64_t chainMin;   // a pipe between two threads, least
  int64_t chainMax;   // a pipe between two threads, most
  int64_t ioMin;      // an IO pipe, least: an IO page with its packets
  int64_t ioMax;      // an IO pipe, most: the pages a batch holds ahead
  int64_t wholePage;  // an application page and a half: a page waiting whole
};

// A failure whose status is already in the item.
struct JobStartFailure {};

[[noreturn]] void Fail(CScannerManagerScannerItem *item, int32_t status) {
  item->lLastStatus = status;
  throw JobStartFailure();
}

[[noreturn]] void FailIo(CScannerManagerScannerItem *item) {
  DbgPrintf(1, "IO error!");
  item->lLastStatus = int32_t(item->pIoObject->GetLastStatus());
  if (item->lLastStatus == 0) item->lLastStatus = -VORL_SYSTEM_ERROR;
  throw JobStartFailure();
}

uint64_t Lcm(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  uint64_t x = a, y = b;
  while (y) {
    const uint64_t t = x % y;
    x = y;
    y = t;
  }
  return a / x * b;
}

void LogIOParameters(const SCANPARAMETER_VER200 &p) {
  DbgPrintf(1, "IO.ScanParameter.Size    = %i", int(p.Size));
  DbgPrintf(1, "IO.ScanParameter.XRes    = %i", int(p.XRes));
  DbgPrintf(1, "IO.ScanParameter.YRes    = %i", int(p.YRes));
  DbgPrintf(1, "IO.ScanParameter.PixelNum = %i", int(p.PixelNum));
  DbgPrintf(1, "IO.ScanParameter.LineNum = %i", int(p.LineNum));
  DbgPrintf(1, "IO.ScanParameter.BytesPerLine = %i", int(p.BytesPerLine));
  DbgPrintf(1, "IO.ScanParameter.ScanMode = 0x%08X", unsigned(p.ScanMode));
  DbgPrintf(1, "IO.ScanParameter.ScanMethod = %i", int(p.ScanMethod));
  DbgPrintf(1, "IO.ScanParameter.Compression = 0x%04X", unsigned(p.Compression));
  DbgPrintf(1, "IO.ScanParameter.BitsPerPixel = %i", int(p.BitsPerPixel));
  DbgPrintf(1, "IO.ScanParameter.CtrlMode = %i", int(p.CtrlMode));
  DbgPrintf(1, "IO.ScanParameter.ExtParam0 = 0x%08X", unsigned(p.ExtParam0));
  DbgPrintf(1, "IO.ScanParameter.ExtParam4 = 0x%08X", unsigned(p.ExtParam4));
}

// Geometry that every size below divides by or multiplies with.
bool GeometrySound(const SCANPARAMETER_VER200 &p, const char *side) {
  const uint64_t line = uint64_t(p.PixelNum) * p.BitsPerPixel / 8;
  const bool ok = p.PixelNum != 0 && p.BitsPerPixel != 0 && p.XRes != 0 && p.YRes != 0 &&
                  p.BytesPerLine != 0 && uint64_t(p.BytesPerLine) >= line && line != 0;
  if (!ok)
    DbgPrintf(1, "StartJob: %s geometry refused (pixels %u bits %u bytes/line %u res %u x %u)", side,
              unsigned(p.PixelNum), unsigned(p.BitsPerPixel), unsigned(p.BytesPerLine), unsigned(p.XRes),
              unsigned(p.YRes));
  return ok;
}

CExtPipe *NewPipe(CScannerManagerScannerItem *item, const CExtPipeLimits &limits, const char *what,
                  int64_t minimum, int64_t maximum) {
  DbgPrintf(1, what, (long long)minimum, (long long)maximum);
  CExtPipe *pipe = new CExtPipe(limits, minimum, maximum);
  for (auto &slot : item->pPipeList) {
    if (!slot) {
      slot = pipe;
      return pipe;
    }
  }
  delete pipe;
  throw std::bad_alloc();
}

void ArmRearIOTestFailure(CScannerManagerScannerItem *item) {
  if (item->dwRearIOFailNthForTest)
    item->pRearIOPipe->FailWriteForTest(item->dwRearIOFailSizeForTest, item->dwRearIOFailNthForTest);
}

// The pipes of a duplex job through two stage chains: the chains read the IO
// pipes (plan 5) or the de-interleaved sides (plan 7) and write the read pipes.
void StartDuplexChainPipes(CScannerManagerScannerItem *item, const CExtPipeLimits &limits, DWORD plan,
                           const PipeSizes &sizes) {
  if (plan == 5) {
    item->pRearIOPipe = NewPipe(item, limits, "  Allocate Rear IO pipe (size: %lld-%lld) ", sizes.ioMin, sizes.ioMax);
    ArmRearIOTestFailure(item);
    // The device thread never waits for the rear side (the front pipe bounds
    // how far it runs ahead); with its own packets a sheet's rear waits here
    // while the chain thread passes the front on.
    item->pRearIOPipe->SetGrowing(true);
    item->pImageProcessInFront = item->pFrontIOPipe;
    item->pImageProcessInRear = item->pRearIOPipe;
  } else {
    item->pDeDuplexOutFront = NewPipe(item, limits, "  Allocate Front DeDuplex output pipe (size: %lld-%lld) ", sizes.chainMin, sizes.chainMax);
    item->pDeDuplexOutRear = NewPipe(item, limits, "  Allocate Rear DeDuplex output pipe (size: %lld-%lld) ", sizes.chainMin, sizes.chainMax);
    item->pImageProcessInFront = item->pDeDuplexOutFront;
    item->pImageProcessInRear = item->pDeDuplexOutRear;
  }
  item->pImageProcessOutFront = NewPipe(item, limits, "  Allocate Front Read pipe (size: %lld-%lld) ", sizes.chainMin, sizes.chainMax);
  // The rear page waits here while the application reads its front whole.
  item->pImageProcessOutRear = NewPipe(item, limits, "  Allocate Rear Read pipe (size: %lld-%lld) ", sizes.wholePage, sizes.wholePage);
  item->pImageProcessOutRear->SetGrowing(true);
  item->pFrontReadPipe = item->pImageProcessOutFront;
  item->pRearReadPipe = item->pImageProcessOutRear;
}

// ---- Infrared/ultraviolet jobs (plans 16 and 17).

// Infrared and/or ultraviolet with the image, the application's variant the
// device's (the delivery lays out the pages by the application's). Refused:
// - duplex: the splitter reads the front stream alone and the device thread
//   counts a sheet's images as its normal and planes images, not its sides;
// - continuous: the splitter tells a normal from a planes image by the
//   release unit after its end, which a continuous feed sends only once;
// - infrared or ultraviolet alone (mode 6 or 7), or an application variant
//   other than the device's: the pages the pipeline makes of a sheet (the
//   normal image, then the device's planes) are not those the delivery counts
//   by the application's mode.
void CheckPlanesJob(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap, const SCANPARAMETER_VER200 &io) {
  const DWORD variant = PlanesVariant(io.ScanMode);
  item->blIRUV = variant ? 1 : 0;
  if (!item->blIRUV) return;
  if (PlanesVariant(ap.ScanMode) != variant || io.ScanMethod == 4 || ((io.CtrlMode & 4) && !(io.CtrlMode & 1))) {
    DbgPrintf(1, "StartJob: infrared/ultraviolet transfer 0x%08X for 0x%08X not served", unsigned(io.ScanMode),
              unsigned(ap.ScanMode));
    Fail(item, kBadRequest);
  }
}

// Feature 63: the window names the planes in bits 24 (infrared) and 25
// (ultraviolet) of its image-composition word.
void MarkJobPlanesWindow(CScanner *model, const SCANPARAMETER_VER200 &io, QV_WindowDataSet_VER2 *window) {
  const DWORD variant = PlanesVariant(io.ScanMode);
  if (!variant || !model->GetFeature(QV_FEATURE_IRUV_WINDOW_BITS)) return;
  BYTE *b = window->abyData + 39;
  DWORD v = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
  if (variant == 8 || variant == 10) v |= 0x01000000;
  if (variant == 9 || variant == 10) v |= 0x02000000;
  b[0] = BYTE(v >> 24);
  b[1] = BYTE(v >> 16);
  b[2] = BYTE(v >> 8);
  b[3] = BYTE(v);
}

// Bytes of one IO line: one more byte a pixel for the infrared plane.
uint64_t PlanesLineBytes(const SCANPARAMETER_VER200 &io, uint64_t B) {
  const DWORD variant = PlanesVariant(io.ScanMode);
  return variant == 8 || variant == 10 ? uint64_t(io.PixelNum) * (io.BitsPerPixel / 8 + 1) : B;
}

// The splitter's outputs: the planes wait in their own pipes (read back by
// the splitter, so they grow rather than wait) until the sheet's release.
void StartPlanesPipes(CScannerManagerScannerItem *item, const CExtPipeLimits &limits, DWORD plan,
                      const PipeSizes &sizes) {
  const uint64_t transfer = item->dwTransferSize;
  item->pDeIRUVOutIR = NewPipe(item, limits, "  Allocate DeIRUV output pipe IR (size: %lld-%lld) ", sizes.ioMin, sizes.ioMax);
  item->pDeIRUVOutIR->SetGrowing(true);
  item->pDeIRUVOutUV = NewPipe(item, limits, "  Allocate DeIRUV output pipe UV (size: %lld-%lld) ", sizes.ioMin, sizes.ioMax);
  item->pDeIRUVOutUV->SetGrowing(true);
  if (plan == 17) {
    item->pDeIRUVOutNormal = NewPipe(item, limits, "  Allocate Image process input pipe (size: %lld-%lld) ", sizes.chainMin, sizes.chainMax);
    item->pImageProcessInFront = item->pDeIRUVOutNormal;
    item->pImageProcessOutFront = NewPipe(item, limits, "  Allocate Front Read pipe (size: %lld-%lld) ", sizes.chainMin, sizes.chainMax);
    item->pFrontReadPipe = item->pImageProcessOutFront;
  } else {
    item->pDeIRUVOutNormal = NewPipe(item, limits, "  Allocate Front Read pipe (size: %lld-%lld) ", sizes.chainMin, sizes.chainMax);
    item->pFrontReadPipe = item->pDeIRUVOutNormal;
  }
  item->pIRUVBuffer = new BYTE[3 * transfer];
  for (int i = 0; i < 3; ++i) item->pIRUVPart[i] = item->pIRUVBuffer + i * transfer;
}

CImageProcess *NewChain(CScannerManagerScannerItem *item, CScanner *model, DWORD side) {
  DWORD count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  model->GetImageProcessVariable(side, &count, &list);
  if (count && side) DbgPrintf(1, "Rear Page Image Process Count = %i", int(count));
  if (count && !side) DbgPrintf(1, "Front Page Image Process Count = %i", int(count));
  CImageProcess *chain = new CImageProcess();
  if (!chain->Initialize(count, list)) {
    item->lLastStatus = chain->GetLastError();
    delete chain;
    if (item->lLastStatus == 0) item->lLastStatus = kBadRequest;
    DbgPrintf(1, "Get error code=%d", int(item->lLastStatus));
    throw JobStartFailure();
  }
  return chain;
}

void StartThread(CScannerManagerScannerItem *item, unsigned long *handle, unsigned long *id,
                 void *(*entry)(void *)) {
  if (!CreateQvThread(handle, entry, item, id)) {
    *handle = 0;
    DbgPrintf(1, "Get error code=%d", -VORL_SYSTEM_ERROR);
    Fail(item, -VORL_SYSTEM_ERROR);
  }
}

// The transfer kinds, from the top byte of a scan mode.
bool JpegTransferMode(DWORD scanMode) {
  const DWORD top = scanMode >> 24;
  return top >= 3 && top <= 6;
}
bool JbigTransferMode(DWORD scanMode) { return scanMode >> 24 == 7; }

// Bytes of one IO line of the image itself.
uint64_t IoLineBytes(const SCANPARAMETER_VER200 &io) { return uint64_t(io.BitsPerPixel) * io.PixelNum / 8; }

// The device: its lock stays held for the whole job.
void ReserveDevice(CScannerManagerScannerItem *item) {
  IoObject *io = item->pIoObject;
  if (!io->PrepareReadImage() || !io->IoLockStart()) {
    item->lLastStatus = int32_t(io->GetLastStatus());
    DbgPrintf(1, "Get error code=%d", int(item->lLastStatus));
    throw JobStartFailure();
  }
  item->blIoLocked = 1;
  // No byte an earlier job left in the device may reach this one.
  const long left = EndEarlierJob(io);
  if (left != 0) Fail(item, int32_t(left));
  if (item->DeviceInfo.LinkType == kVirtualLink) io->SetIOTimeout(kVirtualLinkReserveTimeout);
  if (!io->ReserveUnit(2)) FailIo(item);
  item->blUnitReserved = 1;
  io->SetIOTimeout(0);
  if (DropIncompleteImage(item)) Fail(item, kBadRequest);
  if (!SendPendingImage(item)) FailIo(item);
}

// Stored device data, for the models that read it at every job start.
void ReadStoredDeviceData(CScannerManagerScannerItem *item) {
  CScanner *model = item->pScanner;
  if (!model->GetFeature(QV_FEATURE_READ_NVM_AT_START) || !model->InquiryBit(kInqNvmWholeRead)) return;
  BYTE nvm[512] = {};
  BYTE version = 0;
  WORD size = 0;
  if (InternalReadNVMData_Full(item, nvm, &version, &size) != 0) {
    if (item->lLastStatus == 0) item->lLastStatus = -VORL_SYSTEM_ERROR;
    throw JobStartFailure();
  }
  model->SetNVMData(nvm, version, size);
}

// Paper in the feeder (a read-back scans none), then the lamp.
void CheckPaperAndLamp(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap) {
  if (IsFeederMethod(ap.ScanMethod) && !item->Service.blReadBackMode) {
    BYTE media[5] = {};
    if (!item->pIoObject->MediaCheck(media, sizeof(media), 0)) {
      item->lLastStatus = int32_t(item->pIoObject->GetLastStatus());
      throw JobStartFailure();
    }
    item->bADFStatus = media[4];
    item->byLastMediaStatus = media[4];
    if (!(media[4] & 1)) Fail(item, -VORL_NO_PAPER_IN_ADF);
  } else {
    item->bADFStatus = 1;
  }
  if (!DoLightCheck(item)) throw JobStartFailure();
}

// The transfer modes this driver has the threads for.
void CheckTransferModes(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap,
                        const SCANPARAMETER_VER200 &io) {
  const bool jpegIo = JpegTransferMode(io.ScanMode), jpegAp = JpegTransferMode(ap.ScanMode);
  // JBIG pages pass through whole: both sides of the job must be JBIG.
  const bool jbigIo = JbigTransferMode(io.ScanMode);
  if (jbigIo != JbigTransferMode(ap.ScanMode)) {
    DbgPrintf(1, "StartJob: transfer mode 0x%08X not served", unsigned(io.ScanMode));
    Fail(item, kBadRequest);
  }
  const bool ioRaw = io.ScanMode >> 24 == 0, apRaw = ap.ScanMode >> 24 == 0;
  if (!item->blIRUV && !jbigIo && !YccJobServed(ap, io) &&
      ((!ioRaw && !jpegIo) || (!apRaw && !jpegAp) || (jpegAp && !jpegIo))) {
    // One-plane transfers need threads this driver does not run.
    DbgPrintf(1, "StartJob: transfer mode 0x%08X not served", unsigned(io.ScanMode));
    Fail(item, kBadRequest);
  }
  if (jpegIo && !JpegJobTables(item, io.XRes, io.ScanMode, io.PixelNum, io.LineNum)) {
    DbgPrintf(1, "Get error code=%d", int(kBadRequest));
    Fail(item, kBadRequest);
  }
}

// The device's scan parameters for the application's, checked.
SCANPARAMETER_VER200 TakeIoParameters(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap) {
  CScanner *model = item->pScanner;
  model->TransformScanParameter(item);
  SCANPARAMETER_UNION iou;
  model->GetNewScanParameter(&iou);
  const SCANPARAMETER_VER200 io = iou.Ver200;
  LogIOParameters(io);
  if (!GeometrySound(ap, "AP") || !GeometrySound(io, "IO")) Fail(item, kBadRequest);
  CheckPlanesJob(item, ap, io);
  CheckTransferModes(item, ap, io);
  return io;
}

void ResetJobCounters(CScannerManagerScannerItem *item) {
  item->bRearADFStatus = 0;
  item->dwJobPageCount = 0;
  item->dwEOFPageCount = 0;
  item->dwEndingPage = 0;
  item->lLastStatus = 0;
  item->lLastMessage = 0;
  item->blPageContinues = 0;
  item->blEOFMode = 0;
  item->dwContinuedLines = 0;
  item->dwLastPartLines = 0;
  item->blMultiFeedMessage = 0;
  item->blRearPage = 0;
  item->blRearForwarded = 0;
  item->qwReadRearBytes = 0;
}

// How the job feeds and what it does on a skew or a multi-feed.
void SetFeedSwitches(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap,
                     const SCANPARAMETER_VER200 &io) {
  CScanner *model = item->pScanner;
  item->blContinuousScan = (io.CtrlMode & 4) && !(io.CtrlMode & 1);
  item->blSkewContinue = (io.ExtParam0 & 0x1C0) == 0x40;
  item->blMultiFeedContinue = (io.ExtParam0 & 0x30) == 0;
  item->blUnknownLength = io.LineNum == 0xFFFFFFFFu;
  item->blJpegTransfer = JpegTransferMode(io.ScanMode);
  item->blJpegToRaw = model->GetFeature(QV_FEATURE_HIDE_JPEG) && !JpegTransferMode(ap.ScanMode) && item->blJpegTransfer;
  item->blJpegReencode = item->blJpegDecodeForProcess = 0;
  if ((io.ExtParam0 & 0x30) == 0x10) {
    DbgPrintf(1, " Multiple feed detection, stop scan and eject current scan page => set multi-feed both side");
    model->SetDuplexMultiFeedStyle(2);
  } else {
    // The style is this job's choice: a later job on the same device must not
    // inherit an earlier job's "set on both pages".
    model->SetDuplexMultiFeedStyle(0);
  }
  item->blR2EOPStyle = model->IsR2EOPStyle() ? 1 : 0;
}

// The window, then the processing the device does itself.
void SendWindow(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &io) {
  QV_WindowDataSet_VER2 window;
  memset(&window, 0, sizeof(window));
  item->pScanner->GetWindowDescriptor(item, &window);
  MarkJobPlanesWindow(item->pScanner, io, &window);
  DbgPrintf(1, "Dump Window Descriptor");
  DbgPrintf(1, "IOThread:Set Window");
  if (!item->pIoObject->SetWindow(window.abyData, sizeof(window.abyData))) FailIo(item);
  memcpy(item->abyJobScanParameter, &io, sizeof(item->abyJobScanParameter));
  if (!SendHWProcessBlocks(item, io.ScanMethod)) FailIo(item);
}

void StartImprinter(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap,
                    const SCANPARAMETER_VER200 &io) {
  CImprinter *imp = item->pImprinter;
  if (!imp || !imp->IsFound() || !IsFeederMethod(io.ScanMethod)) return;
  const bool requested = imp->SettingsActive();
  if (!imp->StartImprinterMotor(requested || (ap.ExtParam0 & 0x4000))) FailIo(item);
  if (requested && !(ap.ExtParam0 & 0x4000) && !imp->EnableImprinterHead()) FailIo(item);
}

// The duplex switches of the device's transfer mode.
void SetDuplexSwitches(CScannerManagerScannerItem *item) {
  CScanner *model = item->pScanner;
  switch (item->dwDuplexTransferMode) {
  case 1:
  case 2:
  case 3:
    item->blDuplex = item->blDeMuxDuplex = 1;
    if (item->dwDuplexTransferMode == 2) item->blR2EOPStyle = 1;
    if (item->dwDuplexTransferMode == 3) item->blR2EOPStyle = 0;
    break;
  case 4:
  case 5:
    if (item->blContinuousScan) {
      DbgPrintf(1, "Get error code=%d", int(kBadRequest));
      Fail(item, kBadRequest);
    }
    if (model->GetDuplexMultiFeedStyle() == 2) {
      DbgPrintf(1, " duplex multi-feed: set both page(status), reset duplex transfer mode = %d", 6);
      model->SetDuplexMode(6);
      item->dwDuplexTransferMode = 6;
      item->blDuplex = item->blEOFDuplexMode = 1;
    }
    break;
  case 6:
    item->blDuplex = item->blEOFDuplexMode = 1;
    break;
  case 7:
    item->blDuplex = item->blGL310DuplexMode = 1;
    break;
  default:
    item->blDuplex = 1;
    break;
  }
}

// A duplex scan: the device tells how it sends the two sides.
void ReadDuplexArrangement(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &io) {
  CScanner *model = item->pScanner;
  item->dwDuplexTransferMode = 0;
  item->blDuplex = item->blDeMuxDuplex = item->blEOFDuplexMode = item->blGL310DuplexMode = 0;
  item->blRearBatch = 0;
  if (io.ScanMethod != 4) return;
  BYTE arrangement[7] = {};
  if (!item->pIoObject->Read(arrangement, sizeof(arrangement), kDuplexArrangementData)) FailIo(item);
  model->SetDuplexMode(arrangement[4]);
  model->SetDeMuxDuplex(WORD((arrangement[5] << 8) | arrangement[6]));
  item->dwDuplexTransferMode = int32_t(model->GetDuplexMode());
  DbgPrintf(1, " - Get duplex transfer mode = %d", int(item->dwDuplexTransferMode));
  // The JPEG threads turn between the sides at release units, which a
  // continuous job sends once, at its end.
  if (item->blJpegTransfer && item->blContinuousScan) {
    DbgPrintf(1, "Get error code=%d", int(kBadRequest));
    Fail(item, kBadRequest);
  }
  SetDuplexSwitches(item);
  item->blRearBatch = item->blContinuousScan && !model->GetFeature(QV_FEATURE_DUPLEX_REAR_OWN_PIPE);
  // Each side's stream needs its own packets: the modes that read both
  // channels at once or interleave fixed chunks split it into equal bare halves.
  if (item->blJpegTransfer && item->blDuplex && item->dwDuplexTransferMode != 6 && item->dwDuplexTransferMode != 7) {
    DbgPrintf(1, "Get error code=%d", int(kBadRequest));
    Fail(item, kBadRequest);
  }
}

void CheckDuplexServed(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap,
                       const SCANPARAMETER_VER200 &io) {
  if (JbigTransferMode(io.ScanMode) && !JbigDuplexServed(item)) Fail(item, kBadRequest);
  item->blRearOnlyFromDuplex = io.ScanMethod == 4 && ap.ScanMethod == 5;
  // A rear side alone from a duplex scan: no model asks the device for one
  // (each keeps the application's method), and outside a rear batch the read
  // side takes a sheet's two pages only for a duplex application, so the
  // fronts would be delivered in place of the rears.
  if (item->blRearOnlyFromDuplex) {
    DbgPrintf(1, "StartJob: rear side alone from a duplex scan not served");
    Fail(item, kBadRequest);
  }
}

// Interleaved duplex: the size of the chunks the de-interleave thread splits.
void SizeDeMuxBlock(CScannerManagerScannerItem *item, uint64_t lineBytes) {
  item->dwDeMuxBlockSize = 0;
  if (!item->blDeMuxDuplex) return;
  BYTE unitIsLines = 0;
  DWORD chunk = 0;
  item->pScanner->GetDeMuxDuplexInformation(&unitIsLines, &chunk);
  const uint64_t bytes = unitIsLines ? uint64_t(chunk) * lineBytes : chunk;
  if (bytes == 0 || bytes > kDeMuxBlockMax) {
    DbgPrintf(1, "StartJob: de-interleave size %llu refused", (unsigned long long)bytes);
    Fail(item, kBadRequest);
  }
  item->dwDeMuxBlockSize = DWORD(bytes);
}

// Whether the job runs stage chains (a front chain runs in the
// image-processing thread), and the JPEG decoding they need. True with a chain.
bool ChooseStageChains(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &io) {
  CScanner *model = item->pScanner;
  DWORD count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  model->GetImageProcessVariable(0, &count, &list);
  bool chain = count != 0;
  if (item->blDuplex) {
    model->GetImageProcessVariable(1, &count, &list);
    chain = chain || count != 0;
  }
  // YCC lines reach the application as the device sends them: the stages
  // (width cut, scale, padding) would treat the line pairs as pixels.
  if (chain && YccMode(io.ScanMode)) {
    DbgPrintf(1, "StartJob: YCC transfer 0x%08X with line stages not served", unsigned(io.ScanMode));
    Fail(item, kBadRequest);
  }
  if (chain && item->blJpegTransfer) item->blJpegDecodeForProcess = 1;
  if (model->GetFeature(QV_FEATURE_JPEG_FIXED_LENGTH) && JpegTransferMode(io.ScanMode))
    item->blJpegReencode = !item->blJpegDecodeForProcess && item->blJpegTransfer && (io.CtrlMode & 2);
  return chain;
}

// The memory and disk the pipes may take, from the application's cache request.
PipeBudget BudgetPipes(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap) {
  PipeBudget budget{};
  CExtPipeLimits &limits = budget.limits;
  limits.PipeMemoryUsageDivider = item->blDuplex ? 4 : 2;
  if (item->pszPipeMemInfoForTest) limits.pszMemInfoPath = item->pszPipeMemInfoForTest;
  if (ap.CacheMode != 0 || ap.CacheSize == 0 || ap.CacheSize > kCacheRequestMax) {
    limits.PipeDiskModeHardLimit = kDefaultDiskLimit;
    budget.batchThreshold = kDefaultBatchThreshold;
  } else {
    limits.PipeDiskModeHardLimit = ap.CacheSize;
    if (item->blDuplex) limits.PipeDiskModeHardLimit /= 2;
    budget.batchThreshold = limits.PipeDiskModeHardLimit > kBatchHeadroom
                                ? limits.PipeDiskModeHardLimit - kBatchHeadroom
                                : limits.PipeDiskModeHardLimit;
  }
  DbgPrintf(1, " BatchScan - PipeMemoryUsageDivider = %d", int(limits.PipeMemoryUsageDivider));
  DbgPrintf(1, " BatchScan - PipeDiskModeHardLimit = %d", int(limits.PipeDiskModeHardLimit));
  DbgPrintf(1, " BatchScan - BatchScanPageRange = %d ~ %d ", int(kBatchPagesMin), int(kBatchPagesMax));
  DbgPrintf(1, " BatchScan - BatchScanDisableThreshold = %d", int(budget.batchThreshold));
  return budget;
}

DWORD ChooseThreadPlan(CScannerManagerScannerItem *item, bool chain) {
  const DWORD plan = JobThreadPlan(item, chain);
  DbgPrintf(1, " - Thread plan number = %d", int(plan));
  if (!JobPlanSupported(plan) && !JpegPlanSupported(plan)) {
    DbgPrintf(1, "StartJob: thread plan %d not served", int(plan));
    Fail(item, kBadRequest);
  }
  return plan;
}

// Bytes of a page: the IO page into the item, the application's page returned.
int64_t SizePages(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap, const SCANPARAMETER_VER200 &io) {
  const uint64_t ioLine = PlanesLineBytes(io, IoLineBytes(io));
  if (item->blUnknownLength) {
    item->qwAPBufferSize = kUnknownPageSize;
    return item->qwAPBufferSize;
  }
  if (item->blContinuousScan) {
    item->qwAPBufferSize = int64_t(kContinuousPageInches * uint64_t(io.YRes) * ioLine);
    return item->qwAPBufferSize;
  }
  item->qwAPBufferSize = int64_t(uint64_t(io.LineNum) * ioLine);
  return int64_t(uint64_t(ap.LineNum) * (uint64_t(ap.PixelNum) * ap.BitsPerPixel / 8));
}

// The transfer block, the device read unit and the IO buffer, sized so that
// every block holds whole read units (and, interleaved, whole chunk pairs).
void SizeTransfers(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &io) {
  CScanner *model = item->pScanner;
  const uint64_t lineBytes = IoLineBytes(io);
  uint64_t transfer = model->GetTransferSize();
  uint64_t readUnit = item->blJpegTransfer ? model->GetJPEGSizeBoundary()
                                           : uint64_t(YccReadLines(io.ScanMode, model->GetLineBoundary())) * lineBytes;
  if (transfer == 0 || readUnit == 0 || readUnit > kReadUnitMax) Fail(item, kBadRequest);
  uint64_t ioBuffer;
  const uint64_t chunk = item->dwDeMuxBlockSize;
  if (item->blDeMuxDuplex) {
    // Every block holds whole chunk pairs and whole lines.
    if (item->dwDuplexTransferMode == 3 && model->GetFeature(QV_FEATURE_DEMUX_BLOCK_PAIR)) {
      ioBuffer = 2 * chunk;
    } else {
      const uint64_t unit = item->dwDuplexTransferMode == 3 ? Lcm(lineBytes, 2 * chunk)
                                                           : Lcm(lineBytes, 2 * Lcm(readUnit, chunk));
      if (unit == 0 || unit > kTransferMax) Fail(item, kBadRequest);
      if (item->dwDuplexTransferMode != 3) readUnit = unit;
      ioBuffer = transfer <= unit ? unit : transfer / unit * unit;
    }
    if (2 * chunk > transfer) transfer = 2 * chunk;
  } else {
    ioBuffer = transfer < readUnit ? readUnit : transfer / readUnit * readUnit;
  }
  if (ioBuffer > transfer) transfer = ioBuffer;
  if (transfer > kTransferMax) Fail(item, kBadRequest);  // 16 x the transfer stays in 31 bits
  item->dwTransferSize = DWORD(transfer);
  item->dwIOReadSize = DWORD(readUnit);
  item->dwIOBufferSize = DWORD(ioBuffer);
  // Whole 16-line strips of the decoder, at least one transfer block.
  const uint64_t strip = 16 * lineBytes;
  const uint64_t decodeBuffer = transfer < strip ? strip : strip * (transfer / strip + 1);
  if (item->blJpegTransfer && decodeBuffer > kTransferMax) Fail(item, kBadRequest);
  item->dwJpegDecodeBufferSize = DWORD(decodeBuffer);
  DbgPrintf(1, "Jpeg decode buffer size=%d", int(item->dwJpegDecodeBufferSize));
}

// The work block: the two IO buffers and the image buffer.
void TakeWorkBlock(CScannerManagerScannerItem *item) {
  const uint64_t transfer = item->dwTransferSize;
  DbgPrintf(1, "Allocate buffer size=%d", int(16 * transfer));
  uint64_t workBytes = 0;
  item->pAllocBuffer = qvpipe::TakeJobBlock(16 * transfer, &workBytes);
  if (!item->pAllocBuffer) throw std::bad_alloc();
  item->pIOBuffer[0] = item->pAllocBuffer;
  item->pIOBuffer[1] = item->pAllocBuffer + 4 * transfer;
  item->pImageBuffer = item->pAllocBuffer + 8 * transfer;
}

// Delivery buffer: the block size, or a whole page within 50 MiB.
void TakeDeliveryBuffer(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap, int64_t apPageBytes) {
  DbgPrintf(1, "AP buffer size=%lld", (long long)apPageBytes);
  const uint64_t apLine = ap.BytesPerLine;
  const uint64_t wholeLine = std::max(apLine, uint64_t(ap.PixelNum) * ap.BitsPerPixel / 8);
  if (item->blUnknownLength || item->blContinuousScan || ap.LineNum == 0xFFFFFFFFu)
    item->qwAPWholePage = uint64_t(apPageBytes) / wholeLine * wholeLine;
  else
    item->qwAPWholePage = uint64_t(ap.LineNum) * wholeLine;
  uint64_t want = item->dwAPReadSize ? item->dwAPReadSize : uint64_t(apPageBytes);
  if (!item->dwAPReadSize && uint64_t(apPageBytes) >= kDeliveryBufferMax) {
    DbgPrintf(1, "AP buffer size more than 50MB , need adjust.");
    item->dwAPReadSize = DWORD(apLine * (kDeliveryBufferMax / apLine));
    want = item->dwAPReadSize;
    DbgPrintf(1, "Reallocate AP buffer size=%lld", (long long)want);
    item->blAPReadSizeAdjusted = 1;
  }
  if (!item->dwAPReadSize && want < item->qwAPWholePage) want = item->qwAPWholePage;
  if (want == 0) want = 1;
  // A kept block may be larger: the job reads in blocks of the size it asked for.
  uint64_t apBytes = 0;
  item->pAPBuffer = qvpipe::TakeJobBlock(want, &apBytes);
  if (!item->pAPBuffer) {
    item->dwAPReadSize = DWORD(item->dwIOBufferSize / apLine * apLine);
    if (item->dwAPReadSize == 0) item->dwAPReadSize = DWORD(apLine);
    DbgPrintf(1, "Allocate AP buffer fail!! , adjust AP read size = %d", int(item->dwAPReadSize));
    want = item->dwAPReadSize;
    item->pAPBuffer = new BYTE[want];
    item->blAPReadSizeAdjusted = 1;
  }
  item->qwAPBufferAlloc = want;
}

// A page past the guard is refused where it must be held whole.
void CheckPageGuard(CScannerManagerScannerItem *item, int64_t apPageBytes) {
  if ((item->blDuplex && !item->blRearBatch && !item->blContinuousScan && apPageBytes > kPageGuard) ||
      (!item->blUnknownLength && !item->blContinuousScan && apPageBytes > kPageGuard))
    throw std::bad_alloc();
}

PipeSizes SizePipes(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &io, int64_t apPageBytes,
                    int64_t batchThreshold) {
  const int64_t transfer = item->dwTransferSize;
  const int64_t ioPage = item->qwAPBufferSize;
  PipeSizes sizes{.chainMin = kChainBlocksMin * (transfer + kPacketHeaderBytes),
                  .chainMax = kChainBlocksMax * (transfer + kPacketHeaderBytes),
                  .ioMin = kPageGuard,
                  .ioMax = 0,
                  .wholePage = kPageGuard};
  if (ioPage <= kPageGuard) {
    sizes.ioMin = ioPage + kPageHeaderBytes + (ioPage / transfer) * kPacketHeaderBytes;
    sizes.wholePage = apPageBytes + apPageBytes / 2;
  }
  if ((io.CtrlMode & 1) || item->blUnknownLength) {
    sizes.ioMax = std::max(sizes.ioMin, sizes.wholePage);
    return sizes;
  }
  DWORD pages = kBatchPagesMax;
  while (pages > kBatchPagesMin && sizes.ioMin > 0x7FFFFFFF / int64_t(pages)) --pages;
  DbgPrintf(1, " BatchScan - BatchScanCachePage = %d", int(pages));
  sizes.ioMax = sizes.ioMin > 0x7FFFFFFF / int64_t(pages) ? sizes.ioMin : int64_t(pages) * sizes.ioMin;
  if (item->blDeMuxDuplex) {
    sizes.ioMax *= 2;
    sizes.ioMin *= 2;
  }
  if (sizes.ioMax > batchThreshold) sizes.ioMax = std::max(sizes.ioMin, batchThreshold);
  return sizes;
}

// The pipes of the thread plan, from the device thread to the read side.
void StartPipes(CScannerManagerScannerItem *item, const CExtPipeLimits &limits, DWORD plan, const PipeSizes &sizes) {
  // Rear batch (continuous duplex, plans 12-15): the pipes of the plan
  // without batch; the rear pages wait in growing rear pipes while the
  // application reads their fronts. A continuous job's end reads its last
  // release status through whatever thread stands before the read pipe.
  const DWORD pipePlan = (plan & 8) && (plan & 4) ? plan & ~8u : plan;
  item->pFrontIOPipe = NewPipe(item, limits, "  Allocate Front IO pipe (size: %lld-%lld) ", sizes.ioMin, sizes.ioMax);
  item->pFrontReadPipe = item->pFrontIOPipe;
  if (pipePlan == 6) {
    item->pDeDuplexOutFront =
        NewPipe(item, limits, "  Allocate Front Read pipe (size: %lld-%lld) ", sizes.chainMin, sizes.chainMax);
    // The rear page waits here while the application reads its front whole.
    item->pDeDuplexOutRear =
        NewPipe(item, limits, "  Allocate Rear Read pipe (size: %lld-%lld) ", sizes.wholePage, sizes.wholePage);
    item->pDeDuplexOutRear->SetGrowing(true);
    item->pFrontReadPipe = item->pDeDuplexOutFront;
    item->pRearReadPipe = item->pDeDuplexOutRear;
  }
  if (pipePlan == 4) {
    // The rear pipe holds the rear pages while the application reads the
    // fronts: at least one page with its headers, as many as the front pipe.
    const int64_t rearMin = std::max(sizes.ioMin, sizes.wholePage);
    const int64_t rearMax = std::max(sizes.ioMax, rearMin);
    item->pRearIOPipe = NewPipe(item, limits, "  Allocate Rear IO pipe (size: %lld-%lld) ", rearMin, rearMax);
    ArmRearIOTestFailure(item);
    item->pRearReadPipe = item->pRearIOPipe;
    // The rear pages wait while the application reads their fronts: the
    // device thread never waits for them (the front pipe bounds how far it runs ahead).
    item->pRearIOPipe->SetGrowing(true);
  }
  if (plan == 1) {
    // The stage chain's output is the front read pipe.
    item->pImageProcessInFront = item->pFrontIOPipe;
    item->pImageProcessOutFront =
        NewPipe(item, limits, "  Allocate Front Read pipe (size: %lld-%lld) ", sizes.chainMin, sizes.chainMax);
    item->pFrontReadPipe = item->pImageProcessOutFront;
  }
  if (pipePlan == 5 || pipePlan == 7) StartDuplexChainPipes(item, limits, pipePlan, sizes);
  if (JpegPlan(plan)) StartJpegPipes(item, limits, plan, item->dwTransferSize, sizes.ioMin, sizes.ioMax, NewPipe);
  if (plan == 16 || plan == 17) StartPlanesPipes(item, limits, plan, sizes);
}

// The stage chains of the plan, and the planes' own.
void StartChains(CScannerManagerScannerItem *item, DWORD plan) {
  CScanner *model = item->pScanner;
  if (plan & 1) {
    item->pFrontImageProcess = NewChain(item, model, 0);
    // Both sides run a chain, one without stages passes its lines on.
    if (item->blDuplex) item->pRearImageProcess = NewChain(item, model, 1);
  }
  if (!item->blIRUV) return;
  DWORD n = 0;
  CImageProcess_InitializeParameter *planes = nullptr;
  model->GetIRUVImageProcessVariable(&n, &planes);
  if (!n) return;
  DbgPrintf(1, "IR & UV Image Process Count = %i", int(n));
  item->pIRUVImageProcess = new CImageProcess();
  if (!item->pIRUVImageProcess->Initialize(n, planes)) {
    item->lLastStatus = item->pIRUVImageProcess->GetLastError();
    if (item->lLastStatus == 0) item->lLastStatus = kBadRequest;
    DbgPrintf(1, "Get error code=%d", int(item->lLastStatus));
    throw JobStartFailure();
  }
}

// The events the threads meet on, all quiet before they start.
void ResetJobEvents(CScannerManagerScannerItem *item) {
  if (item->blContinuousScan) DbgPrintf(1, "Continuous scan reset variables");
  item->pReadPipe = item->pFrontReadPipe;
  LockQvMutex(&item->mtxPageEvent);
  item->blPageWaitArmed = item->blPageWaiting = item->blDeviceThreadEnded = 0;
  item->dwPageResumeCount = 0;
  UnlockQvMutex(&item->mtxPageEvent);
  ResetBackgroundEvent(item);
  EnterQvCriticalSection(&item->csCancel);
  item->blCancel = 0;
  LeaveQvCriticalSection(&item->csCancel);
}

// The threads, from the read side back to the device thread, which starts last.
void StartJobThreads(CScannerManagerScannerItem *item) {
  const bool decoder = item->blJpegDecodeForProcess || item->blJpegReencode || item->blJpegToRaw;
  if ((item->blJpegDecodeForProcess || item->blJpegReencode) && !item->blJpegToRaw)
    StartThread(item, &item->hJpegEncodeThread, &item->idJpegEncodeThread, JpegEncodeThread);
  if (item->pFrontImageProcess) StartThread(item, &item->hImageProcessThread, &item->idImageProcessThread, ImageProcesingThread);
  if (decoder) StartThread(item, &item->hJpegDecodeThread, &item->idJpegDecodeThread, JpegDecodeThread);
  if (item->blIRUV) StartThread(item, &item->hDeIRUVThread, &item->idDeIRUVThread, DeIRUVThread);
  if (item->blDeMuxDuplex) {
    DbgPrintf(1, "Create DeMux thread");
    StartThread(item, &item->hDeMuxThread, &item->idDeMuxThread, DeDuplexThread);
  }
  DbgPrintf(1, "Create IO thread");
  StartThread(item, &item->hIOThread, &item->idIOThread, IOThread);
}

void RunStart(CScannerManagerScannerItem *item) {
  ReserveDevice(item);
  ReadStoredDeviceData(item);
  SCANPARAMETER_UNION apu;
  item->pScanner->GetAPScanParameter(&apu);
  const SCANPARAMETER_VER200 ap = apu.Ver200;
  CheckPaperAndLamp(item, ap);
  const SCANPARAMETER_VER200 io = TakeIoParameters(item, ap);
  ResetJobCounters(item);
  SetFeedSwitches(item, ap, io);
  SendWindow(item, io);
  StartImprinter(item, ap, io);
  ReadDuplexArrangement(item, io);
  CheckDuplexServed(item, ap, io);
  SizeDeMuxBlock(item, IoLineBytes(io));
  const bool chain = ChooseStageChains(item, io);
  const PipeBudget budget = BudgetPipes(item, ap);
  const DWORD plan = ChooseThreadPlan(item, chain);
  const int64_t apPageBytes = SizePages(item, ap, io);
  SizeTransfers(item, io);
  TakeWorkBlock(item);
  TakeDeliveryBuffer(item, ap, apPageBytes);
  CheckPageGuard(item, apPageBytes);
  const PipeSizes sizes = SizePipes(item, io, apPageBytes, budget.batchThreshold);
  StartPipes(item, budget.limits, plan, sizes);
  StartChains(item, plan);
  if (ap.CacheMode == 1) item->pFrontIOPipe->SetMaximumPageCount(ap.CacheSize);
  ResetJobEvents(item);
  StartJobThreads(item);
  item->blMorePages = 1;
  item->blJobRunning = 1;
}
}  // namespace

DWORD JobThreadPlan(CScannerManagerScannerItem *item, bool frontChain) {
  DWORD plan = 0;
  if (frontChain) plan |= 1;
  if (item->blDeMuxDuplex) plan |= 2;
  if (item->blDuplex) plan |= 4;
  if (item->blRearBatch) plan |= 8;
  if (item->blJpegDecodeForProcess) plan |= 32;
  if (item->blJpegReencode) plan |= 64;
  if (item->blJpegToRaw) plan |= 128;
  if (item->blIRUV) plan |= 16;
  return plan;
}

bool JobPlanSupported(DWORD plan) {
  return plan == 0 || plan == 1 || (plan >= 4 && plan <= 7) || (plan >= 12 && plan <= 15) || plan == 16 ||
         plan == 17;
}

int StartJob(CScannerManagerScannerItem *item) {
  DbgPrintf(1, "=>StartJob()");
  if (item->blMorePages) {
    item->blJobRunning = 1;
    DbgPrintf(1, "<=StartJob() ret=%d", 1);
    return 1;
  }
  int ret = 1;
  try {
    RunStart(item);
  } catch (const JobStartFailure &) {
    DbgPrintf(1, "Get error code=%d", int(item->lLastStatus));
    ret = 0;
  } catch (const std::exception &e) {
    DbgPrintf(1, "memory allocation failed : %s", e.what());
    if (strncmp(e.what(), "DISK_FULL", 9) == 0) DbgPrintf(1, "Maybe Disk full for allocation");
    item->lLastStatus = kNoMemory;
    ret = 0;
  }
  if (!ret) {
    if (item->lLastStatus == 0) item->lLastStatus = -VORL_SYSTEM_ERROR;
    item->blMorePages = 0;
    item->blJobRunning = 0;
  }
  DbgPrintf(1, "<=StartJob() ret=%d", ret);
  return ret;
}
