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
  BYTE abyCounts[16];                    // codes of each length 1..16 bits, a count each
  BYTE abyValues[QV_JPEG_HUFF_VALUES];  // the symbols in code order (as many as the counts' sum)
};


class CScannerManagerScannerItem {
public:
  IoObject *pIoObject;                // the device's transport (owned by the manager)
  CScanner *pScanner;                 // the model object: parameters, features, inquiry
  CScannerManagerScannerItem *pNextItem;  // next item of the manager's list; null: last
  QvDrvDeviceInformation DeviceInfo;  // the enumeration's record of the device (names, link type)

  BYTE blDeviceInitialized;  // flag: brought up once since the driver start (a reopen resets it instead)
  BYTE *pGammaTable;         // gamma store: 2 heads x 4 tables of wGammaHeadSize / 4 bytes (malloc'd)
  WORD wGammaHeadSize;       // bytes of one head's four tables (1024, or 2048 for 16-bit entries)
  int32_t blGammaChanged;    // flag: a table changed since the background plate was read
  BYTE blHWImageProcess;     // flag: the inquiry says the device processes images itself
  DWORD dwJobPageCount;      // pages the job has started, a count
  int32_t blJobRunning;      // flag: a scan job runs (start to end of job)
  int32_t blAlwaysNoPaper;   // flag: one-stack models report no paper after a job until the next
  crit_Info csCancel;        // guards the cancel and hand-over flags marked "under csCancel"
  BYTE blCancel;             // flag: the application cancelled the page (under csCancel)
  BYTE blReadBreakable;  // the device thread waits in an image read a cancel may break (under csCancel)
  BYTE byLastMediaStatus;    // the last media check's feeder byte (bit 0: paper); under csCancel
  CImprinter *pImprinter;    // the imprinter unit; null: none
  int32_t lLastStatus;       // the last error code (negative VORL_* or device status); 0: none
  int32_t lLastMessage;      // the last message code (a warning such as a multi-feed); 0: none
  // The MICR record of the last page (a PACKET_MICR before its release unit).
  int32_t MicrRecordNo;      // the record's number (stored, not read back)
  int32_t MicrFontType;      // the MICR font's type code (stored, not read back)
  int32_t lMicrReserved;     // the record's reserved word (stored, not read back)
  BYTE MicrData[kMicrDataSize];  // the read characters, kMicrDataSize bytes

  // JPEG tables; the engine replaces the quantisation tables at job start.
  BYTE bDQT_Y[QV_JPEG_QTABLE_SIZE];  // luminance quantisation table, 64 entries
  BYTE bDQT_C[QV_JPEG_QTABLE_SIZE];  // chrominance quantisation table, 64 entries
  QvHuffmanTable HuffYAC, HuffYDC, HuffCAC, HuffCDC;  // Huffman tables: luma AC/DC, chroma AC/DC
  double dColorWeight[3];       // R, G, B weights of the gray/luma conversion (sum 1)
  BYTE byLevel[4];              // set to 220 at item creation; not read
  int32_t lBackgroundValue[4];  // key of the stored plate: dpi, scan mode, scan method, rows; -1 = none
  BYTE *pBackgroundBuffer;      // front plate, then the rear one for duplex
  DWORD dwBackgroundSize;       // bytes of one side's plate
  DWORD dwBackgroundWidth;      // plate width in pixels
  BYTE bPaddingValue[6];        // front R, G, B (gray first), then rear R, G, B

  // Read-scan state of the delivery thread (set at each page start).
  CExtPipe *pFrontReadPipe;  // the pipe the front pages are delivered from
  CExtPipe *pRearReadPipe;   // duplex: the pipe the rear pages are delivered from; else null
  CExtPipe *pReadPipe;  // the pipe the current packet is read from
  DWORD dwReadRemain;   // bytes of the current packet not yet delivered
  // Page read state: 0 front packets, 1 front page ended, 4 rear page next,
  // 6 rear packets, 5 rear page ended, 7 rear page's bare bytes (two channels).
  DWORD dwReadStage;
  DWORD dwReadPacketSize;  // bytes of the current packet (stored, not read)
  DWORD dwReadPacketType;  // PACKET_* type of the current packet
  DWORD dwReadPrevType;    // PACKET_* type of the packet before it
  DWORD dwAPReadSize;  // delivery block size; 0 = whole page
  int32_t lReadMessage;    // message code of the read packets, not yet delivered; 0: none
  BYTE bReadADFStatus;     // feeder byte of the current packet (bit 0: paper)
  BYTE blReadEOP;          // flag: the page's end was read
  BYTE blReadHasMessage;   // flag: lReadMessage holds a message to deliver
  BYTE blReadNoData;       // flag: no further packet header was waiting (whole-page delivery)
  BYTE blReadPrimed;       // flag: the next header read may wait for the header
  BYTE blReadWholePage;    // flag: the page is delivered whole, not in blocks as they come
  BYTE blContinuousScan;   // flag: continuous job, the pages follow in one stream
  BYTE blRearBatch;        // flag: continuous duplex: each rear side follows its front as a page
  BYTE blRearPage;         // flag: the page being delivered is a duplex sheet's rear side

  BYTE abyJobScanParameter[116];  // the running job's scan parameters
  QvPageImage PageImage;          // the device JPEG page's size and mode (from its info packet)

  // A scan job (set by the job start, cleared by the job end). blJobRunning
  // says a job runs; dwJobPageCount counts its pages; csCancel guards
  // blCancel, dwEndingPage and blStopDelivery against the job's threads.
  int32_t blMorePages;      // the device thread has not ended the job
  int32_t blPageContinues;  // the delivered page was a part; the next call continues it
  int32_t blUnknownLength;     // flag: the device page's length is not known (LineNum all ones)
  int32_t blDuplex;            // flag: a duplex job
  int32_t blEOFMode;           // flag: the device reported end of file (under csCancel)
  int32_t blEOFDuplexMode;     // flag: duplex mode 6, each side in its own packets and release
  int32_t blGL310DuplexMode;   // flag: duplex mode 7, each side in its own packets and release
  int32_t blRearOnlyFromDuplex;  // flag: the rear side alone of a duplex scan (refused)
  int32_t blR2EOPStyle;          // flag: end-mark style, a block's bytes past a page's end mark begin the next page
  int32_t blDeMuxDuplex;         // flag: duplex modes 1-3, the sides interleaved in one stream
  int32_t blMultiFeedContinue;   // flag: a multi-feed is a message, the scan goes on
  int32_t blSkewContinue;        // flag: a skew is a message, the scan goes on
  int32_t blJpegTransfer;        // flag: the device sends JPEG
  int32_t blMultiFeedMessage;    // flag: the delivered page carries the multi-feed as a message
  int32_t blRearForwarded;         // flag: a front page's multi-feed moves to its rear page
  int32_t blRearForwardIsMessage;  // flag: it goes there as a message (else as a status)
  int32_t lRearForwardCode;        // the forwarded code
  int32_t dwDuplexTransferMode;  // how the device sends the two sides (0-7); 0 for a simplex job
  DWORD dwEOFPageCount;          // pages ended in end-of-file mode, a count
  int32_t dwEndingPage;          // page the application ended: its sheet's read stops; 0: none (under csCancel)
  DWORD dwTransferSize;   // bytes of one transfer block; the work block is 16 of them
  DWORD dwIOReadSize;     // bytes of the device's read unit (stored, not read)
  DWORD dwIOBufferSize;   // bytes the device thread reads into one IO buffer
  int64_t qwAPBufferSize;   // bytes expected of one page
  uint64_t qwAPBufferAlloc; // bytes allocated at pAPBuffer
  uint64_t qwAPWholePage;   // bytes of a whole delivered page
  DWORD dwContinuedLines, dwLastPartLines;  // zeroed at job start and end; not read
  // Feeder bytes (bit 0: paper): at the last page end, for the pending rear
  // page, and the device thread's last media check.
  BYTE bADFStatus, bRearADFStatus, bIOADFStatus;
  BYTE blAPReadSizeAdjusted;  // flag: the job changed dwAPReadSize (the page did not fit the buffer)
  BYTE blStopDelivery;      // under csCancel
  BYTE blUnitReserved;      // the job's reservation (mode 2) is held
  BYTE blIoLocked;          // the job's transport bracket is open
  BYTE blPipesShut;         // not used
  int32_t lIOPendingMessage;  // message for the next packet the device thread writes; 0: none
  // Tests: the job's rear IO pipe fails its nth write of this many bytes,
  // counted from its creation, so the device thread cannot run past it first (nth 0: none).
  unsigned long dwRearIOFailSizeForTest;  // bytes of the write that fails
  uint32_t dwRearIOFailNthForTest;        // n, a count; 0: none
  // Tests: the meminfo file the job's pipes size their memory by when the job
  // starts (null: the system's).
  const char *pszPipeMemInfoForTest;
  uint64_t qwReadRearBytes;        // rear bytes of the front page (two-channel duplex), 64 bits: a page may pass 4 GiB
  BYTE blReadReleaseSeen;          // the delivery met the job's release-unit packet
  PIPE_PACKET_HEADER ReadRelease;  // that packet
  STATUSLIST_VER200 StatusList;    // the list of the running callback
  BYTE *pAllocBuffer;       // the work block: 16 transfer sizes
  BYTE *pIOBuffer[2];       // the device thread's two IO buffers in the work block (4 transfer sizes each)
  BYTE *pAPBuffer;          // the delivery buffer, qwAPBufferAlloc bytes
  // The page's destination the application lent (pBuffer null: none); set by
  // the page start before the delivery thread, cleared once it is joined.
  QV_PAGE_DESTINATION PageLend;
  CExtPipe *pFrontIOPipe, *pRearIOPipe;  // the device thread's output pipes (rear: duplex)
  CExtPipe *pPipeList[8];   // every pipe of the job, owned here; free slots null
  CExtPipe *pDeDuplexOutFront, *pDeDuplexOutRear;  // interleaved duplex: the split sides
  CExtPipe *pImageProcessInFront, *pImageProcessOutFront;  // the stage chain's pipes
  CImageProcess *pFrontImageProcess;                        // the front stage chain
  CExtPipe *pImageProcessInRear, *pImageProcessOutRear;    // duplex: the rear side's
  CImageProcess *pRearImageProcess;                         // the rear stage chain
  // Infrared/ultraviolet: the split images (the two planes held per sheet),
  // the splitter's three transfer-size buffers, and the planes' stage chain.
  BYTE blIRUV;  // flag: the job scans infrared/ultraviolet planes
  CExtPipe *pDeIRUVOutNormal, *pDeIRUVOutIR, *pDeIRUVOutUV;  // the splitter's output pipes
  BYTE *pIRUVBuffer;  // the three parts below, one transfer size each
  BYTE *pIRUVPart[3];  // packed input, infrared line, ultraviolet line
  CImageProcess *pIRUVImageProcess;  // the planes' stage chain
  unsigned long hDeIRUVThread, idDeIRUVThread;  // the splitter thread's handle and id
  CExtPipe *pJpegDecodeOutFront, *pJpegDecodeOutRear;       // device JPEG decoded to lines
  DWORD dwJpegDecodeBufferSize;                             // the decoder's strip buffer
  CExtPipe *pJpegEncodeOutFront, *pJpegEncodeOutRear;       // raw lines encoded to one JPEG per page
  BYTE blJpegReencode, blJpegDecodeForProcess;              // the encoder reads the decoder's output
  BYTE blJpegToRaw;                                         // device JPEG delivered as raw lines
  unsigned long hJpegDecodeThread, idJpegDecodeThread;  // thread handle and id
  unsigned long hJpegEncodeThread, idJpegEncodeThread;  // thread handle and id
  BYTE *pImageBuffer;                                       // the chain thread's input buffer
  unsigned long hImageProcessThread, idImageProcessThread;  // the stage chains' thread handle and id
  DWORD dwDeMuxBlockSize;                          // bytes of one side's chunk in that stream
  unsigned long hIOThread, idIOThread;              // the device thread's handle and id
  unsigned long hDeMuxThread, idDeMuxThread;        // the interleaved-duplex splitter's handle and id
  unsigned long hDeliveryThread, idDeliveryThread;  // the delivery thread's handle and id
  unsigned long ulDeliveryThreadSelf;  // pthread id of the running delivery thread
  BYTE blDeliveryRunning;              // under csCancel
  // The application's callback of the running page.
  long (*pImageBackFunc)(DWORD, void *, void *, DWORD, long, long, void *);
  DWORD dwCallbackAPID;     // the application id passed back to the callback
  void *pCallbackHDevice;   // the device handle passed back to the callback
  // Page-mode hand-over (under mtxPageEvent): the device thread waits until
  // the resume count moves, the job is cancelled or pipes shut down.
  // Flags: the device thread waits between sheets in this job; it waits now; it has ended.
  BYTE blPageWaitArmed, blPageWaiting, blDeviceThreadEnded;
  DWORD dwPageResumeCount;  // pages the application asked for in page mode, a count

  QvServiceState Service;  // calibration loop, control exchange, host image transfer

  mutex_Info mtxJobEvent;    // created and destroyed with the item; not used
  cond_Info condJobEvent;    // created and destroyed with the item; not used
  mutex_Info mtxPageEvent;   // guards the page-mode hand-over above
  cond_Info condPageEvent;   // signalled when the resume count moves or the device thread ends
  // Background-plate hand-over (under mtxBackground): the device thread marks
  // the plate ready and wakes a request waiting for it.
  BYTE blBackgroundReady, blBackgroundRequest;
  mutex_Info mtxBackground;  // guards the two background flags
  cond_Info condBackground;  // signalled when the plate is ready
};

// Default JPEG tables: the example tables of ITU-T T.81 Annex K.
extern const BYTE kDefaultDQT_Y[QV_JPEG_QTABLE_SIZE];
extern const BYTE kDefaultDQT_C[QV_JPEG_QTABLE_SIZE];
extern const QvHuffmanTable kDefaultHuffYAC, kDefaultHuffYDC, kDefaultHuffCAC, kDefaultHuffCDC;

// Frees the background-plate buffer and resets its values.
void DoClearBackground(CScannerManagerScannerItem *item);

// The item's error: lLastStatus when set, else lLastMessage (ok false / true).
bool GetLastStatusCode(CScannerManagerScannerItem *item, bool *ok, long *code);
