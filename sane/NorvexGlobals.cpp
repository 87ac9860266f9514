// Definitions of the process-wide state; see NorvexGlobals.h for owners and locks.
#include "NorvexGlobals.h"

// Recursive, so a thread that holds it may lock it again, owing one unlock per lock. Its
// constructor is not constexpr, so static constructors in other files can't count on it being
// ready.
std::recursive_mutex g_StartupLock;
InitStatusStuff *g_pInitStatus = nullptr;
char g_szBackendCurrentPath[kBackendPathSize] = {};
SANE_Device **g_pDeviceList = nullptr;
SANE_Device_Ex **g_pDeviceListEx = nullptr;
UINT g_NumOfDevices = 0;

std::recursive_mutex g_BindingLock;
// Raw pointers: nothing is released by itself at exit.
void *g_hDLL = nullptr;
void *g_hPixmendLib = nullptr;
void *g_hColorMatchLib = nullptr;
QvDriverFns g_Qv;
LegacyDriverFns g_Legacy;
PixmendFns g_Pm;
ColorMatchFns g_Cm;

Norvex_Scanner *g_pCurrentScanner = nullptr;
HDevice g_HDevice = 0;
int g_nBusNumber = 0, g_nDeviceAddress = 0, g_nVid = 0, g_nPid = 0;
// Room for 29 characters and the closing zero.
char g_szDriverVer[30] = {};
char g_szDeviceInfo[128] = {};
char g_szBornDate[16] = {};
int g_bSupportDuplex = 0;
int g_bScannerSupportJpegScan = 0;
OpenNetworkDevice g_OpenNetworkDevice;

// g_bSetGamma10 turns on the gamma step of a frame and keeps its value from page to page, so the
// frame tests save and restore it.
int g_bAPSetGamma = 0, g_bAPSetRGBGamma = 0, g_bSetGamma10 = 0, g_bUpdateMultistreamInfo = 0;
int g_IMAGE_PROCESS_ENABLE_CROP_DESKEW = 0, g_IMAGE_PROCESS_ENABLE_AUTO_ORIENTATION = 0,
    g_IMAGE_PROCESS_ENABLE_PUNCH_HOLE_REMOVAL = 0, g_IMAGE_PROCESS_ENABLE_BLANKPAGE_REMOVAL = 0,
    g_IMAGE_PROCESS_ENABLE_ADV_COLORDROPOUT = 0, g_IMAGE_PROCESS_ENABLE_ADV_COLORDROPOUT_2 = 0,
    g_IMAGE_PROCESS_ENABLE_DESPECKLE = 0, g_IMAGE_PROCESS_ENABLE_BG_COLOR_SETTING = 0,
    g_IMAGE_PROCESS_ENABLE_BG_PROCESS = 0, g_IMAGE_PROCESS_ENABLE_AUTO_COLOR_DETECTION = 0,
    g_IMAGE_PROCESS_ENABLE_EDGE_CLEANUP = 0, g_IMAGE_PROCESS_ENABLE_GRAYSCALE = 0,
    g_IMAGE_PROCESS_ENABLE_BINARIZATION = 0, g_IMAGE_PROCESS_ENABLE_MULTISTREAM = 0,
    g_IMAGE_PROCESS_ENABLE_BOOK_SCAN_CORRECTION = 0, g_IMAGE_PROCESS_ENABLE_FORM_LINE_REMOVAL = 0,
    g_IMAGE_PROCESS_ENABLE_PATCH_CODE_DETECTION = 0, g_IMAGE_PROCESS_ENABLE_MERGE_TWO_SIDES = 0,
    g_IMAGE_PROCESS_ENABLE_COLOR_REGISTRATION = 0;
int g_SWImageProcess_Crop = 0, g_SWImageProcess_AutoOrientation = 0, g_SWImageProcess_Rotate = 0;

ScanTransferBuffer g_ScanTransferBuffer[kMaxScanTransferBuffers] = {};
unsigned char g_bMaxNumScanTransferBuffer = 0;
// Unsigned, so counting past the top wraps to 0.
unsigned int g_dwScanTransferBufferID = 0;
pthread_t g_GetScanDataThread{}, g_DoRawJpegDecodeThread{};
// GOOD is also the starting value, so a status alone doesn't show that its thread has finished;
// the Done flags below start at 0 for that.
SANE_Status g_GetScanDataThread_Ret_Status = SANE_STATUS_GOOD;
SANE_Status g_DoRawJpegDecodeThread_Ret_Status = SANE_STATUS_GOOD;
int g_GetScanDataThread_Done = 0, g_DoRawJpegDecodeThread_Done = 0;
int g_bCancelScan = 0;
pthread_mutex_t g_ScanThreadMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_Mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_CondVar = PTHREAD_COND_INITIALIZER;
// Unlike the mutexes and the condition variable above, semaphores have no static initialiser: each
// needs sem_init before its first wait or post.
sem_t g_Sem_WaitForUnusedBuffer, g_Sem_WaitForTransferDone, g_Sem_WaitForDecodeJob;

unsigned char *g_pCurLineBuf = nullptr, *g_pPreLineBuf = nullptr;
long *g_pCurPtr = nullptr, *g_pMultiPtr = nullptr;
