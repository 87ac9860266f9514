// Process-wide state of the backend, grouped by role. Each group has one owner (the
// part that writes it) and one lock; the front-end calls the entry points from one
// thread, the locks keep the worker threads and a second front-end thread safe.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <mutex>

#include "NorvexBinding.h"
#include "NorvexRecords.h"

// The application identifier passed to every driver call. The driver derives its
// control identifier from the low 16 bits, so they are not 0.
constexpr DWORD APID = 0x4E515A58u;
static_assert((APID & 0xFFFFu) != 0, "the driver takes the low 16 bits of APID");

constexpr char kBackendName[] = "norvex_qz58";
constexpr char kMakerVendorName[] = "Norvex, Inc.";
constexpr int kBackendPathSize = 256;

// 1. Start-up and device list (init, exit, get-devices; g_StartupLock). Whoever needs
// both locks takes g_StartupLock before g_BindingLock.
extern std::recursive_mutex g_StartupLock;
extern InitStatusStuff *g_pInitStatus;
extern char g_szBackendCurrentPath[kBackendPathSize];
extern SANE_Device **g_pDeviceList;
extern SANE_Device_Ex **g_pDeviceListEx;
extern UINT g_NumOfDevices;

// 2.-3. Library binding and bound functions (open and close; g_BindingLock).
extern std::recursive_mutex g_BindingLock;
extern void *g_hDLL;
extern void *g_hPixmendLib;
extern void *g_hColorMatchLib;
extern QvDriverFns g_Qv;
extern LegacyDriverFns g_Legacy;
extern PixmendFns g_Pm;
struct ColorMatchFns {
  // The colour-matching library's entry points (null: not loaded).
  void *QV_Icc_SetProfile = nullptr;
  void *QV_Icc_SetIntent = nullptr;  // (the same)
  void *QV_Icc_Adjust = nullptr;     // (the same)
  void *QV_Icc_Convert2 = nullptr;   // (the same)
};
extern ColorMatchFns g_Cm;

// 4. The open device (open and close; g_BindingLock).
extern Norvex_Scanner *g_pCurrentScanner;
extern HDevice g_HDevice;
extern int g_nBusNumber, g_nDeviceAddress, g_nVid, g_nPid;
extern char g_szDriverVer[30];
extern char g_szDeviceInfo[128];
extern char g_szBornDate[16];
extern int g_bSupportDuplex;
extern int g_bScannerSupportJpegScan;
// The scan-link scanner this process has open (identifiers and serial), so that the
// device list can name it without touching the driver.
struct OpenNetworkDevice {
  bool isOpen = false;              // flag: such a scanner is open
  UINT vid = 0, pid = 0;            // its USB vendor and product ids
  char serial[kNameInfoSize] = {};  // its serial number, NUL-ended
};
extern OpenNetworkDevice g_OpenNetworkDevice;

// 5.-6. Option state and image operations (front-end thread only).
extern int g_bAPSetGamma, g_bAPSetRGBGamma, g_bSetGamma10, g_bUpdateMultistreamInfo;
extern int g_IMAGE_PROCESS_ENABLE_CROP_DESKEW, g_IMAGE_PROCESS_ENABLE_AUTO_ORIENTATION,
    g_IMAGE_PROCESS_ENABLE_PUNCH_HOLE_REMOVAL, g_IMAGE_PROCESS_ENABLE_BLANKPAGE_REMOVAL,
    g_IMAGE_PROCESS_ENABLE_ADV_COLORDROPOUT, g_IMAGE_PROCESS_ENABLE_ADV_COLORDROPOUT_2,
    g_IMAGE_PROCESS_ENABLE_DESPECKLE, g_IMAGE_PROCESS_ENABLE_BG_COLOR_SETTING,
    g_IMAGE_PROCESS_ENABLE_BG_PROCESS, g_IMAGE_PROCESS_ENABLE_AUTO_COLOR_DETECTION,
    g_IMAGE_PROCESS_ENABLE_EDGE_CLEANUP, g_IMAGE_PROCESS_ENABLE_GRAYSCALE,
    g_IMAGE_PROCESS_ENABLE_BINARIZATION, g_IMAGE_PROCESS_ENABLE_MULTISTREAM,
    g_IMAGE_PROCESS_ENABLE_BOOK_SCAN_CORRECTION, g_IMAGE_PROCESS_ENABLE_FORM_LINE_REMOVAL,
    g_IMAGE_PROCESS_ENABLE_PATCH_CODE_DETECTION, g_IMAGE_PROCESS_ENABLE_MERGE_TWO_SIDES,
    g_IMAGE_PROCESS_ENABLE_COLOR_REGISTRATION;
extern int g_SWImageProcess_Crop, g_SWImageProcess_AutoOrientation, g_SWImageProcess_Rotate;

// 7.-8. Scan threads and transfer buffers (g_ScanThreadMutex; g_Mutex with g_CondVar
// for the callback hand-over).
constexpr int kMaxScanTransferBuffers = 4;
extern ScanTransferBuffer g_ScanTransferBuffer[kMaxScanTransferBuffers];
extern unsigned char g_bMaxNumScanTransferBuffer;
extern unsigned int g_dwScanTransferBufferID;
extern pthread_t g_GetScanDataThread, g_DoRawJpegDecodeThread;
extern SANE_Status g_GetScanDataThread_Ret_Status, g_DoRawJpegDecodeThread_Ret_Status;
extern int g_GetScanDataThread_Done, g_DoRawJpegDecodeThread_Done;
// Polled by the worker threads: store and load it with the __atomic builtins.
extern int g_bCancelScan;
extern pthread_mutex_t g_ScanThreadMutex;
extern pthread_mutex_t g_Mutex;
extern pthread_cond_t g_CondVar;
extern sem_t g_Sem_WaitForUnusedBuffer, g_Sem_WaitForTransferDone, g_Sem_WaitForDecodeJob;

// 9. Resolution conversion scratch (front-end thread).
extern unsigned char *g_pCurLineBuf, *g_pPreLineBuf;
extern long *g_pCurPtr, *g_pMultiPtr;
