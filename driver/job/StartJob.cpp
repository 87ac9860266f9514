// Job start: reserves the scanner, checks paper and lamp, sends the window,
// reads the duplex arrangement, sizes the job's buffers and pipes from the
// page geometry and starts the device thread.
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
#include "job/HWProcessBlock.h"
#include "job/ScanJob.h"
#include "job/ScanSetup.h"
#include "job/YccJobStart.h"

namespace {
constexpr int32_t kBadRequest = -VORL_PARAMETER_CHECK_ERROR;
constexpr int32_t kNoMemory = -VORL_ALLOCATE_MEMORY_FAILED;
constexpr int64_t kPageGuard = 150000000000LL;
constexpr DWORD kVirtualLink = 3841;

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

bool FeederMethod(DWORD method) { return method == 1 || method == 4 || method == 5; }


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
void StartDuplexChainPipes(CScannerManagerScannerItem *item, const CExtPipeLimits &limits, DWORD plan, int64_t T,
                           int64_t E, int64_t X, int64_t H) {
  const int64_t T12 = 12 * T + 336, T20 = 20 * T + 560;
  if (plan == 5) {
    item->pRearIOPipe = NewPipe(item, limits, "  Allocate Rear IO pipe (size: %lld-%lld) ", E, X);
    ArmRearIOTestFailure(item);
    // The device thread never waits for the rear side (the front pipe bounds
    // how far it runs ahead); with its own packets a sheet's rear waits here
    // while the chain thread passes the front on.
    item->pRearIOPipe->SetGrowing(true);
    item->pImageProcessInFront = item->pFrontIOPipe;
    item->pImageProcessInRear = item->pRearIOPipe;
  } else {
    item->pDeDuplexOutFront = NewPipe(item, limits, "  Allocate Front DeDuplex output pipe (size: %lld-%lld) ", T12, T20);
    item->pDeDuplexOutRear = NewPipe(item, limits, "  Allocate Rear DeDuplex output pipe (size: %lld-%lld) ", T12, T20);
    item->pImageProcessInFront = item->pDeDuplexOutFront;
    item->pImageProcessInRear = item->pDeDuplexOutRear;
  }
  item->pImageProcessOutFront = NewPipe(item, limits, "  Allocate Front Read pipe (size: %lld-%lld) ", T12, T20);
  // The rear page waits here while the application reads its front whole.
  item->pImageProcessOutRear = NewPipe(item, limits, "  Allocate Rear Read pipe (size: %lld-%lld) ", H, H);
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
void MarkPlanesWindow(CScanner *model, const SCANPARAMETER_VER200 &io, QV_WindowDataSet_VER2 *window) {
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
void StartPlanesPipes(CScannerManagerScannerItem *item, const CExtPipeLimits &limits, DWORD plan, int64_t T,
                      int64_t E, int64_t X) {
  const int64_t T12 = 12 * T + 336, T20 = 20 * T + 560;
  item->pDeIRUVOutIR = NewPipe(item, limits, "  Allocate DeIRUV output pipe IR (size: %lld-%lld) ", E, X);
  item->pDeIRUVOutIR->SetGrowing(true);
  item->pDeIRUVOutUV = NewPipe(item, limits, "  Allocate DeIRUV output pipe UV (size: %lld-%lld) ", E, X);
  item->pDeIRUVOutUV->SetGrowing(true);
  if (plan == 17) {
    item->pDeIRUVOutNormal = NewPipe(item, limits, "  Allocate Image process input pipe (size: %lld-%lld) ", T12, T20);
    item->pImageProcessInFront = item->pDeIRUVOutNormal;
    item->pImageProcessOutFront = NewPipe(item, limits, "  Allocate Front Read pipe (size: %lld-%lld) ", T12, T20);
    item->pFrontReadPipe = item->pImageProcessOutFront;
  } else {
    item->pDeIRUVOutNormal = NewPipe(item, limits, "  Allocate Front Read pipe (size: %lld-%lld) ", T12, T20);
    item->pFrontReadPipe = item->pDeIRUVOutNormal;
  }
  item->pIRUVBuffer = new BYTE[3 * T];
  for (int i = 0; i < 3; ++i) item->pIRUVPart[i] = item->pIRUVBuffer + i * T;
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

void RunStart(CScannerManagerScannerItem *item) {
  IoObject *io = item->pIoObject;
  CScanner *model = item->pScanner;

  // The device: its lock stays held for the whole job.
  if (!io->PrepareReadImage() || !io->IoLockStart()) {
    item->lLastStatus = int32_t(io->GetLastStatus());
    DbgPrintf(1, "Get error code=%d", int(item->lLastStatus));
    throw JobStartFailure();
  }
  item->blIoLocked = 1;
  if (item->DeviceInfo.LinkType == kVirtualLink) io->SetIOTimeout(180);
  if (!io->ReserveUnit(2)) FailIo(item);
  item->blUnitReserved = 1;
  io->SetIOTimeout(0);
  if (DropIncompleteImage(item)) Fail(item, kBadRequest);
  if (!SendPendingImage(item)) FailIo(item);

  // Stored device data.
  if (model->GetFeature(QV_FEATURE_READ_NVM_AT_START) && model->InquiryBit(kInqNvmWholeRead)) {
    BYTE nvm[512] = {};
    BYTE version = 0;
    WORD size = 0;
    if (InternalReadNVMData_Full(item, nvm, &version, &size) != 0) {
      if (item->lLastStatus == 0) item->lLastStatus = -VORL_SYSTEM_ERROR;
      throw JobStartFailure();
    }
    model->SetNVMData(nvm, version, size);
  }

  SCANPARAMETER_UNION apu;
  model->GetAPScanParameter(&apu);
  const SCANPARAMETER_VER200 ap = apu.Ver200;
  if (FeederMethod(ap.ScanMethod) && !item->Service.blReadBackMode) {
    BYTE media[5] = {};
    if (!io->MediaCheck(media, sizeof(media), 0)) {
      item->lLastStatus = int32_t(io->GetLastStatus());
      throw JobStartFailure();
    }
    item->bADFStatus = media[4];
    item->byLastMediaStatus = media[4];
    if (!(media[4] & 1)) Fail(item, -VORL_NO_PAPER_IN_ADF);
  } else {
    item->bADFStatus = 1;
  }
  if (!DoLightCheck(item)) throw JobStartFailure();

  model->TransformScanParameter(item);
  SCANPARAMETER_UNION iou;
  model->GetNewScanParameter(&iou);
  const SCANPARAMETER_VER200 iop = iou.Ver200;
  LogIOParameters(iop);
  if (!GeometrySound(ap, "AP") || !GeometrySound(iop, "IO")) Fail(item, kBadRequest);
  const DWORD ioTop = iop.ScanMode >> 24;
  const DWORD apTop = ap.ScanMode >> 24;
  CheckPlanesJob(item, ap, iop);
  const bool jpegIo = ioTop >= 3 && ioTop <= 6;
  const bool jpegAp = apTop >= 3 && apTop <= 6;
  // JBIG pages pass through whole: both sides of the job must be JBIG.
  const bool jbigIo = ioTop == 7, jbigAp = apTop == 7;
  if (jbigIo != jbigAp) {
    DbgPrintf(1, "StartJob: transfer mode 0x%08X not served", unsigned(iop.ScanMode));
    Fail(item, kBadRequest);
  }
  if (!item->blIRUV && !jbigIo && !YccJobServed(ap, iop) &&
      ((ioTop != 0 && !jpegIo) || (apTop != 0 && !jpegAp) || (jpegAp && !jpegIo))) {
    // One-plane transfers need threads this driver does not run.
    DbgPrintf(1, "StartJob: transfer mode 0x%08X not served", unsigned(iop.ScanMode));
    Fail(item, kBadRequest);
  }
  if (jpegIo && !JpegJobTables(item, iop.XRes, iop.ScanMode, iop.PixelNum, iop.LineNum)) {
    DbgPrintf(1, "Get error code=%d", int(kBadRequest));
    Fail(item, kBadRequest);
  }

  // Job counters.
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

  item->blContinuousScan = (iop.CtrlMode & 4) && !(iop.CtrlMode & 1);
  item->blSkewContinue = (iop.ExtParam0 & 0x1C0) == 0x40;
  item->blMultiFeedContinue = (iop.ExtParam0 & 0x30) == 0;
  item->blUnknownLength = iop.LineNum == 0xFFFFFFFFu;
  item->blJpegTransfer = jpegIo;
  item->blJpegToRaw = model->GetFeature(QV_FEATURE_HIDE_JPEG) && !jpegAp && jpegIo;
  item->blJpegReencode = item->blJpegDecodeForProcess = 0;
  if ((iop.ExtParam0 & 0x30) == 0x10) {
    DbgPrintf(1, " Multiple feed detection, stop scan and eject current scan page => set multi-feed both side");
    model->SetDuplexMultiFeedStyle(2);
  } else {
    // The style is this job's choice: a later job on the same device must not
    // inherit an earlier job's "set on both pages".
    model->SetDuplexMultiFeedStyle(0);
  }
  item->blR2EOPStyle = model->IsR2EOPStyle() ? 1 : 0;

  // Window.
  QV_WindowDataSet_VER2 window;
  memset(&window, 0, sizeof(window));
  model->GetWindowDescriptor(item, &window);
  MarkPlanesWindow(model, iop, &window);
  DbgPrintf(1, "Dump Window Descriptor");
  DbgPrintf(1, "IOThread:Set Window");
  if (!io->SetWindow(window.abyData, sizeof(window.abyData))) FailIo(item);
  memcpy(item->abyJobScanParameter, &iop, sizeof(item->abyJobScanParameter));

  // The processing the device does itself.
  if (!SendHWProcessBlocks(item, iop.ScanMethod)) FailIo(item);

  // Imprinter.
  CImprinter *imp = item->pImprinter;
  if (imp && imp->IsFound() && FeederMethod(iop.ScanMethod)) {
    const bool requested = imp->SettingsActive();
    if (!imp->StartImprinterMotor(requested || (ap.ExtParam0 & 0x4000))) FailIo(item);
    if (requested && !(ap.ExtParam0 & 0x4000) && !imp->EnableImprinterHead()) FailIo(item);
  }

  // Duplex arrangement.
  item->dwDuplexTransferMode = 0;
  item->blDuplex = item->blDeMuxDuplex = item->blEOFDuplexMode = item->blGL310DuplexMode = 0;
  item->blRearBatch = 0;
  if (iop.ScanMethod == 4) {
    BYTE arrangement[7] = {};
    if (!io->Read(arrangement, sizeof(arrangement), 178)) FailIo(item);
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
    item->blRearBatch = item->blContinuousScan && !model->GetFeature(QV_FEATURE_DUPLEX_REAR_OWN_PIPE);
    // Each side's stream needs its own packets: the modes that read both
    // channels at once or interleave fixed chunks split it into equal bare halves.
    if (item->blJpegTransfer && item->blDuplex && item->dwDuplexTransferMode != 6 && item->dwDuplexTransferMode != 7) {
      DbgPrintf(1, "Get error code=%d", int(kBadRequest));
      Fail(item, kBadRequest);
    }
  }
  if (jbigIo && !JbigDuplexServed(item)) Fail(item, kBadRequest);
  item->blRearOnlyFromDuplex = iop.ScanMethod == 4 && ap.ScanMethod == 5;
  // A rear side alone from a duplex scan: no model asks the device for one
  // (each keeps the application's method), and outside a rear batch the read
  // side takes a sheet's two pages only for a duplex application, so the
  // fronts would be delivered in place of the rears.
  if (item->blRearOnlyFromDuplex) {
    DbgPrintf(1, "StartJob: rear side alone from a duplex scan not served");
    Fail(item, kBadRequest);
  }
  const uint64_t B = uint64_t(iop.BitsPerPixel) * iop.PixelNum / 8;
  item->dwDeMuxBlockSize = 0;
  if (item->blDeMuxDuplex) {
    BYTE unitIsLines = 0;
    DWORD chunk = 0;
    model->GetDeMuxDuplexInformation(&unitIsLines, &chunk);
    uint64_t n = unitIsLines ? uint64_t(chunk) * B : chunk;
    if (n == 0 || n > 0x1000000) {
      DbgPrintf(1, "StartJob: de-interleave size %llu refused", (unsigned long long)n);
      Fail(item, kBadRequest);
    }
    item->dwDeMuxBlockSize = DWORD(n);
  }

  // Stage chains: a front chain runs in the image-processing thread (simplex only).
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
  if (chain && YccMode(iop.ScanMode)) {
    DbgPrintf(1, "StartJob: YCC transfer 0x%08X with line stages not served", unsigned(iop.ScanMode));
    Fail(item, kBadRequest);
  }
  if (chain && item->blJpegTransfer) item->blJpegDecodeForProcess = 1;
  if (model->GetFeature(QV_FEATURE_JPEG_FIXED_LENGTH) && jpegIo)
    item->blJpegReencode = !item->blJpegDecodeForProcess && item->blJpegTransfer && (iop.CtrlMode & 2);

  // Pipe limits and the plan.
  CExtPipeLimits limits;
  limits.PipeMemoryUsageDivider = item->blDuplex ? 4 : 2;
  if (item->pszPipeMemInfoForTest) limits.pszMemInfoPath = item->pszPipeMemInfoForTest;
  int64_t batchThreshold;
  DWORD rangeMin = 2, rangeMax = 4;
  if (ap.CacheMode != 0 || ap.CacheSize == 0 || ap.CacheSize > 0x20000000u) {
    limits.PipeDiskModeHardLimit = 0x8000000;
    batchThreshold = 0x7F00000;
  } else {
    limits.PipeDiskModeHardLimit = ap.CacheSize;
    if (item->blDuplex) limits.PipeDiskModeHardLimit /= 2;
    batchThreshold = limits.PipeDiskModeHardLimit > 0x100000 ? limits.PipeDiskModeHardLimit - 0x100000
                                                             : limits.PipeDiskModeHardLimit;
  }
  DbgPrintf(1, " BatchScan - PipeMemoryUsageDivider = %d", int(limits.PipeMemoryUsageDivider));
  DbgPrintf(1, " BatchScan - PipeDiskModeHardLimit = %d", int(limits.PipeDiskModeHardLimit));
  DbgPrintf(1, " BatchScan - BatchScanPageRange = %d ~ %d ", int(rangeMin), int(rangeMax));
  DbgPrintf(1, " BatchScan - BatchScanDisableThreshold = %d", int(batchThreshold));
  const DWORD plan = JobThreadPlan(item, chain);
  DbgPrintf(1, " - Thread plan number = %d", int(plan));
  if (!JobPlanSupported(plan) && !JpegPlanSupported(plan)) {
    DbgPrintf(1, "StartJob: thread plan %d not served", int(plan));
    Fail(item, kBadRequest);
  }
  // Rear batch (continuous duplex, plans 12-15): the pipes of the plan
  // without batch; the rear pages wait in growing rear pipes while the
  // application reads their fronts. A continuous job's end reads its last
  // release status through whatever thread stands before the read pipe.
  const DWORD pipePlan = (plan & 8) && (plan & 4) ? plan & ~8u : plan;

  // Page sizes.
  const uint64_t L = PlanesLineBytes(iop, B);
  int64_t A;
  if (item->blUnknownLength) {
    item->qwAPBufferSize = A = 0x400000;
  } else if (item->blContinuousScan) {
    item->qwAPBufferSize = A = int64_t(14 * uint64_t(iop.YRes) * L);
  } else {
    item->qwAPBufferSize = int64_t(uint64_t(iop.LineNum) * L);
    A = int64_t(uint64_t(ap.LineNum) * (uint64_t(ap.PixelNum) * ap.BitsPerPixel / 8));
  }

  // Transfer sizes.
  uint64_t T = model->GetTransferSize();
  uint64_t R = item->blJpegTransfer ? model->GetJPEGSizeBoundary()
                                     : uint64_t(YccReadLines(iop.ScanMode, model->GetLineBoundary())) * B;
  if (T == 0 || R == 0 || R > 0x7FFFFFFF) Fail(item, kBadRequest);
  uint64_t S;
  const uint64_t N = item->dwDeMuxBlockSize;
  if (item->blDeMuxDuplex) {
    // Every block holds whole chunk pairs and whole lines.
    if (item->dwDuplexTransferMode == 3 && model->GetFeature(QV_FEATURE_DEMUX_BLOCK_PAIR)) {
      S = 2 * N;
    } else {
      uint64_t M = item->dwDuplexTransferMode == 3 ? Lcm(B, 2 * N) : Lcm(B, 2 * Lcm(R, N));
      if (M == 0 || M > 0x7FFFFFF) Fail(item, kBadRequest);
      if (item->dwDuplexTransferMode != 3) R = M;
      S = T <= M ? M : T / M * M;
    }
    if (2 * N > T) T = 2 * N;
  } else {
    S = T < R ? R : T / R * R;
  }
  if (S > T) T = S;
  if (T > 0x7FFFFFF) Fail(item, kBadRequest);  // 16 x T stays in 31 bits
  item->dwTransferSize = DWORD(T);
  item->dwIOReadSize = DWORD(R);
  item->dwIOBufferSize = DWORD(S);
  // Whole 16-line strips of the decoder, at least one transfer block.
  const uint64_t strip = 16 * B;
  const uint64_t decodeBuffer = T < strip ? strip : strip * (T / strip + 1);
  if (item->blJpegTransfer && decodeBuffer > 0x7FFFFFF) Fail(item, kBadRequest);
  item->dwJpegDecodeBufferSize = DWORD(decodeBuffer);
  DbgPrintf(1, "Jpeg decode buffer size=%d", int(item->dwJpegDecodeBufferSize));

  // Work block.
  DbgPrintf(1, "Allocate buffer size=%d", int(16 * T));
  uint64_t workBytes = 0;
  item->pAllocBuffer = qvpipe::TakeJobBlock(16 * uint64_t(T), &workBytes);
  if (!item->pAllocBuffer) throw std::bad_alloc();
  item->pIOBuffer[0] = item->pAllocBuffer;
  item->pIOBuffer[1] = item->pAllocBuffer + 4 * T;
  item->pImageBuffer = item->pAllocBuffer + 8 * T;
  DbgPrintf(1, "AP buffer size=%lld", (long long)A);

  // Delivery buffer: the block size, or a whole page within 50 MiB.
  const uint64_t apLine = ap.BytesPerLine;
  const uint64_t wholeLine = apLine > uint64_t(ap.PixelNum) * ap.BitsPerPixel / 8
                                 ? apLine
                                 : uint64_t(ap.PixelNum) * ap.BitsPerPixel / 8;
  if (item->blUnknownLength || item->blContinuousScan || ap.LineNum == 0xFFFFFFFFu)
    item->qwAPWholePage = uint64_t(A) / wholeLine * wholeLine;
  else
    item->qwAPWholePage = uint64_t(ap.LineNum) * wholeLine;
  uint64_t want = item->dwAPReadSize ? item->dwAPReadSize : uint64_t(A);
  if (!item->dwAPReadSize && uint64_t(A) > 0x31FFFFF) {
    DbgPrintf(1, "AP buffer size more than 50MB , need adjust.");
    item->dwAPReadSize = DWORD(apLine * (0x3200000 / apLine));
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
    item->dwAPReadSize = DWORD(S / apLine * apLine);
    if (item->dwAPReadSize == 0) item->dwAPReadSize = DWORD(apLine);
    DbgPrintf(1, "Allocate AP buffer fail!! , adjust AP read size = %d", int(item->dwAPReadSize));
    want = item->dwAPReadSize;
    item->pAPBuffer = new BYTE[want];
    item->blAPReadSizeAdjusted = 1;
  }
  item->qwAPBufferAlloc = want;

  // Size guard.
  if ((item->blDuplex && !item->blRearBatch && !item->blContinuousScan && A > kPageGuard) ||
      (!item->blUnknownLength && !item->blContinuousScan && A > kPageGuard))
    throw std::bad_alloc();

  // Pipe sizes.
  const int64_t P = item->qwAPBufferSize;
  int64_t E, H;
  if (P > kPageGuard) {
    E = H = kPageGuard;
  } else {
    E = P + 578 + (P / int64_t(T)) * 28;
    H = A + A / 2;
  }
  int64_t X;
  if ((iop.CtrlMode & 1) || item->blUnknownLength) {
    X = E > H ? E : H;
  } else {
    DWORD n = rangeMax;
    while (n > rangeMin && E > 0x7FFFFFFF / int64_t(n)) --n;
    DbgPrintf(1, " BatchScan - BatchScanCachePage = %d", int(n));
    X = E > 0x7FFFFFFF / int64_t(n) ? E : int64_t(n) * E;
    if (item->blDeMuxDuplex) {
      X *= 2;
      E *= 2;
    }
    if (X > batchThreshold) X = E > batchThreshold ? E : batchThreshold;
  }

  // Pipes by plan.
  item->pFrontIOPipe = NewPipe(item, limits, "  Allocate Front IO pipe (size: %lld-%lld) ", E, X);
  item->pFrontReadPipe = item->pFrontIOPipe;
  if (pipePlan == 6) {
    const int64_t T12 = 12 * int64_t(T) + 336, T20 = 20 * int64_t(T) + 560;
    item->pDeDuplexOutFront = NewPipe(item, limits, "  Allocate Front Read pipe (size: %lld-%lld) ", T12, T20);
    // The rear page waits here while the application reads its front whole.
    item->pDeDuplexOutRear = NewPipe(item, limits, "  Allocate Rear Read pipe (size: %lld-%lld) ", H, H);
    item->pDeDuplexOutRear->SetGrowing(true);
    item->pFrontReadPipe = item->pDeDuplexOutFront;
    item->pRearReadPipe = item->pDeDuplexOutRear;
  }
  if (pipePlan == 4) {
    // The rear pipe holds the rear pages while the application reads the
    // fronts: at least one page with its headers, as many as the front pipe.
    const int64_t rearMin = E > H ? E : H;
    const int64_t rearMax = X > rearMin ? X : rearMin;
    item->pRearIOPipe = NewPipe(item, limits, "  Allocate Rear IO pipe (size: %lld-%lld) ", rearMin, rearMax);
    ArmRearIOTestFailure(item);
    item->pRearReadPipe = item->pRearIOPipe;
    // The rear pages wait while the application reads their fronts: the
    // device thread never waits for them (the front pipe bounds how far it runs ahead).
    item->pRearIOPipe->SetGrowing(true);
  }
  if (plan == 1) {
    // The stage chain's output is the front read pipe.
    const int64_t T12 = 12 * int64_t(T) + 336, T20 = 20 * int64_t(T) + 560;
    item->pImageProcessInFront = item->pFrontIOPipe;
    item->pImageProcessOutFront = NewPipe(item, limits, "  Allocate Front Read pipe (size: %lld-%lld) ", T12, T20);
    item->pFrontReadPipe = item->pImageProcessOutFront;
  }
  if (pipePlan == 5 || pipePlan == 7) StartDuplexChainPipes(item, limits, pipePlan, int64_t(T), E, X, H);
  if (JpegPlan(plan)) StartJpegPipes(item, limits, plan, int64_t(T), E, X, NewPipe);
  if (plan == 16 || plan == 17) StartPlanesPipes(item, limits, plan, int64_t(T), E, X);
  if (plan & 1) {
    item->pFrontImageProcess = NewChain(item, model, 0);
    // Both sides run a chain, one without stages passes its lines on.
    if (item->blDuplex) item->pRearImageProcess = NewChain(item, model, 1);
  }
  if (item->blIRUV) {
    DWORD n = 0;
    CImageProcess_InitializeParameter *planes = nullptr;
    model->GetIRUVImageProcessVariable(&n, &planes);
    if (n) {
      DbgPrintf(1, "IR & UV Image Process Count = %i", int(n));
      item->pIRUVImageProcess = new CImageProcess();
      if (!item->pIRUVImageProcess->Initialize(n, planes)) {
        item->lLastStatus = item->pIRUVImageProcess->GetLastError();
        if (item->lLastStatus == 0) item->lLastStatus = kBadRequest;
        DbgPrintf(1, "Get error code=%d", int(item->lLastStatus));
        throw JobStartFailure();
      }
    }
  }
  if (ap.CacheMode == 1) item->pFrontIOPipe->SetMaximumPageCount(ap.CacheSize);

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
