// The per-device record shared by the exported functions and the scan job
// engine. One per device that matched the device table; it lives from an
// enumeration to the next refresh of the manager.
#pragma once
#include "transport/IoObject.h"
#include "base/QvDriverRecords.h"
#include "base/QvOs.h"
#include "device/QvServiceState.h"
#include "device/PipePacketHeader.h"

class CScanner;
class CImprinter;
class CExtPipe;
class CImageProcess;

constexpr size_t QV_JPEG_QTABLE_SIZE = 64;
constexpr size_t QV_JPEG_HUFF_VALUES = 256;

// One Huffman table: 16 code-length counts, then the symbol values.
struct QvHuffmanTable {
  BYTE abyCounts[16];
  BYTE abyValues[QV_JPEG_HUFF_VALUES];
};


class CScannerManagerScannerItem {
public:
  IoObject *pIoObject;
  CScanner *pScanner;
  CScannerManagerScannerItem *pNextItem;
  QvDrvDeviceInformation DeviceInfo;

  BYTE blDeviceInitialized;
  BYTE *pGammaTable;
  WORD wGammaHeadSize;
  int32_t blGammaChanged;
  BYTE blHWImageProcess;
  DWORD dwJobPageCount;
  int32_t blJobRunning;
  int32_t blAlwaysNoPaper;
  crit_Info csCancel;
  BYTE blCancel;
  BYTE blReadBreakable;  // the device thread waits in an image read a cancel may break (under csCancel)
  BYTE byLastMediaStatus;
  CImprinter *pImprinter;
  int32_t lLastStatus;
  int32_t lLastMessage;
  // The MICR record of the last page (a PACKET_MICR before its release unit).
  int32_t MicrRecordNo;
  int32_t MicrFontType;
  int32_t lMicrReserved;
  BYTE MicrData[kMicrDataSize];

  // JPEG tables; the engine replaces the quantisation tables at job start.
  BYTE bDQT_Y[QV_JPEG_QTABLE_SIZE];
  BYTE bDQT_C[QV_JPEG_QTABLE_SIZE];
  QvHuffmanTable HuffYAC, HuffYDC, HuffCAC, HuffCDC;
  double dColorWeight[3];
  BYTE byLevel[4];
  int32_t lBackgroundValue[4];  // key of the stored plate; -1 = none
  BYTE *pBackgroundBuffer;      // front plate, then the rear one for duplex
  DWORD dwBackgroundSize;       // bytes of one side's plate
  DWORD dwBackgroundWidth;      // plate width in pixels
  BYTE bPaddingValue[6];        // front R, G, B (gray first), then rear R, G, B

  // Read-scan state of the delivery thread (set at each page start).
  CExtPipe *pFrontReadPipe;
  CExtPipe *pRearReadPipe;
  CExtPipe *pReadPipe;  // the pipe the current packet is read from
  DWORD dwReadRemain;   // bytes of the current packet not yet delivered
  DWORD dwReadStage;
  DWORD dwReadPacketSize;
  DWORD dwReadPacketType;
  DWORD dwReadPrevType;
  DWORD dwAPReadSize;  // delivery block size; 0 = whole page
  int32_t lReadMessage;
  BYTE bReadADFStatus;
  BYTE blReadEOP;
  BYTE blReadHasMessage;
  BYTE blReadNoData;
  BYTE blReadPrimed;
  BYTE blReadWholePage;
  BYTE blContinuousScan;
  BYTE blRearBatch;
  BYTE blRearPage;

  BYTE abyJobScanParameter[116];  // the running job's scan parameters
  QvPageImage PageImage;

  // A scan job (set by the job start, cleared by the job end). blJobRunning
  // says a job runs; dwJobPageCount counts its pages; csCancel guards
  // blCancel, dwEndingPage and blStopDelivery against the job's threads.
  int32_t blMorePages;      // the device thread has not ended the job
  int32_t blPageContinues;  // the delivered page was a part; the next call continues it
  int32_t blUnknownLength, blDuplex, blEOFMode, blEOFDuplexMode, blGL310DuplexMode;
  int32_t blRearOnlyFromDuplex, blR2EOPStyle, blDeMuxDuplex;
  int32_t blMultiFeedContinue, blSkewContinue, blJpegTransfer;
  int32_t blMultiFeedMessage;
  int32_t blRearForwarded, blRearForwardIsMessage, lRearForwardCode;
  int32_t dwDuplexTransferMode;
  DWORD dwEOFPageCount;
  int32_t dwEndingPage;
  DWORD dwTransferSize, dwIOReadSize, dwIOBufferSize;
  int64_t qwAPBufferSize;   // bytes expected of one page
  uint64_t qwAPBufferAlloc; // bytes allocated at pAPBuffer
  uint64_t qwAPWholePage;   // bytes of a whole delivered page
  DWORD dwContinuedLines, dwLastPartLines;
  BYTE bADFStatus, bRearADFStatus, bIOADFStatus;
  BYTE blAPReadSizeAdjusted;
  BYTE blStopDelivery;      // under csCancel
  BYTE blUnitReserved;      // the job's reservation (mode 2) is held
  BYTE blIoLocked;          // the job's transport bracket is open
  BYTE blPipesShut;
  int32_t lIOPendingMessage;
  // Tests: the job's rear IO pipe fails its nth write of this many bytes,
  // counted from its creation, so the device thread cannot run past it first (nth 0: none).
  unsigned long dwRearIOFailSizeForTest;
  uint32_t dwRearIOFailNthForTest;
  // Tests: the meminfo file the job's pipes size their memory by when the job
  // starts (null: the system's).
  const char *pszPipeMemInfoForTest;
  uint64_t qwReadRearBytes;        // rear bytes of the front page (two-channel duplex), 64 bits: a page may pass 4 GiB
  BYTE blReadReleaseSeen;          // the delivery met the job's release-unit packet
  PIPE_PACKET_HEADER ReadRelease;  // that packet
  STATUSLIST_VER200 StatusList;    // the list of the running callback
  BYTE *pAllocBuffer;
  BYTE *pIOBuffer[2];
  BYTE *pAPBuffer;
  // The page's destination the application lent (pBuffer null: none); set by
  // the page start before the delivery thread, cleared once it is joined.
  QV_PAGE_DESTINATION PageLend;
  CExtPipe *pFrontIOPipe, *pRearIOPipe;
  CExtPipe *pPipeList[8];
  CExtPipe *pDeDuplexOutFront, *pDeDuplexOutRear;  // interleaved duplex: the split sides
  CExtPipe *pImageProcessInFront, *pImageProcessOutFront;  // the stage chain's pipes
  CImageProcess *pFrontImageProcess;                        // the front stage chain
  CExtPipe *pImageProcessInRear, *pImageProcessOutRear;    // duplex: the rear side's
  CImageProcess *pRearImageProcess;                         // the rear stage chain
  // Infrared/ultraviolet: the split images (the two planes held per sheet),
  // the splitter's three transfer-size buffers, and the planes' stage chain.
  BYTE blIRUV;
  CExtPipe *pDeIRUVOutNormal, *pDeIRUVOutIR, *pDeIRUVOutUV;
  BYTE *pIRUVBuffer;  // the three parts below, one transfer size each
  BYTE *pIRUVPart[3];
  CImageProcess *pIRUVImageProcess;
  unsigned long hDeIRUVThread, idDeIRUVThread;
  CExtPipe *pJpegDecodeOutFront, *pJpegDecodeOutRear;       // device JPEG decoded to lines
  DWORD dwJpegDecodeBufferSize;                             // the decoder's strip buffer
  CExtPipe *pJpegEncodeOutFront, *pJpegEncodeOutRear;       // raw lines encoded to one JPEG per page
  BYTE blJpegReencode, blJpegDecodeForProcess;              // the encoder reads the decoder's output
  BYTE blJpegToRaw;                                         // device JPEG delivered as raw lines
  unsigned long hJpegDecodeThread, idJpegDecodeThread;
  unsigned long hJpegEncodeThread, idJpegEncodeThread;
  BYTE *pImageBuffer;                                       // the chain thread's input buffer
  unsigned long hImageProcessThread, idImageProcessThread;
  DWORD dwDeMuxBlockSize;                          // bytes of one side's chunk in that stream
  unsigned long hIOThread, idIOThread;
  unsigned long hDeMuxThread, idDeMuxThread;
  unsigned long hDeliveryThread, idDeliveryThread;
  unsigned long ulDeliveryThreadSelf;  // pthread id of the running delivery thread
  BYTE blDeliveryRunning;              // under csCancel
  // The application's callback of the running page.
  long (*pImageBackFunc)(DWORD, void *, void *, DWORD, long, long, void *);
  DWORD dwCallbackAPID;
  void *pCallbackHDevice;
  // Page-mode hand-over (under mtxPageEvent): the device thread waits until
  // the resume count moves, the job is cancelled or pipes shut down.
  BYTE blPageWaitArmed, blPageWaiting, blDeviceThreadEnded;
  DWORD dwPageResumeCount;

  QvServiceState Service;  // calibration loop, control exchange, host image transfer

  mutex_Info mtxJobEvent;
  cond_Info condJobEvent;
  mutex_Info mtxPageEvent;
  cond_Info condPageEvent;
  // Background-plate hand-over (under mtxBackground): the device thread marks
  // the plate ready and wakes a request waiting for it.
  BYTE blBackgroundReady, blBackgroundRequest;
  mutex_Info mtxBackground;
  cond_Info condBackground;
};

// Default JPEG tables: the example tables of ITU-T T.81 Annex K.
extern const BYTE kDefaultDQT_Y[QV_JPEG_QTABLE_SIZE];
extern const BYTE kDefaultDQT_C[QV_JPEG_QTABLE_SIZE];
extern const QvHuffmanTable kDefaultHuffYAC, kDefaultHuffYDC, kDefaultHuffCAC, kDefaultHuffCDC;

// Frees the background-plate buffer and resets its values.
void DoClearBackground(CScannerManagerScannerItem *item);

// The item's error: lLastStatus when set, else lLastMessage (ok false / true).
bool GetLastStatusCode(CScannerManagerScannerItem *item, bool *ok, long *code);
