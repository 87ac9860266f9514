// Functions bound by name from the libraries the backend loads at run time. Every
// pointer is null until bound and is tested before each call.
#pragma once

#include "LegacyDriverApi.h"
#include "core/Pixmend.h"
#include "api/QvDriverApi.h"

// The driver's QV interface (types from the driver's header), in binding order.
#define NORVEX_QV_FUNCTIONS(X) \
  X(QVInitializeDriver)        \
  X(QVTerminateDriver)         \
  X(QVInitializeDevice)        \
  X(QVTerminateDevice)         \
  X(QVGetDeviceList)           \
  X(QVGetDeviceAbility)        \
  X(QVSensorStatus)            \
  X(QVSetParameter)            \
  X(QVSetGamma)                \
  X(QVStartJob)                \
  X(QVStopJob)                 \
  X(QVStartScan)               \
  X(QVStartScanInto)           \
  X(QVStopScan)                \
  X(QVSetHWProcess)            \
  X(QVRequestImageInfo)        \
  X(QVDeviceStatus)            \
  X(QVReadNVMData)             \
  X(QVWriteNVMData)            \
  X(QVGeneralOperation)        \
  X(QVReleasePaper)            \
  X(QVMemFree)                 \
  X(QVResetCalibrationData)    \
  X(QVDoCalibrationData)       \
  X(QVReadPushButton)

struct QvDriverFns {
#define NORVEX_QV_MEMBER(name) decltype(&::name) name = nullptr;
  NORVEX_QV_FUNCTIONS(NORVEX_QV_MEMBER)
#undef NORVEX_QV_MEMBER
};

struct LegacyDriverFns {
#define NORVEX_LEGACY_MEMBER(result, name, params) result(*name) params = nullptr;
  NORVEX_LEGACY_FUNCTIONS(NORVEX_LEGACY_MEMBER)
#undef NORVEX_LEGACY_MEMBER
};

// The image library: its start, stop and memory calls as its header declares them; the
// page operations share one shape.
using PM_Operation = long (*)(void *pSrc, void **pDes, pLNIDATA pNi, void *pExtra, long *pStatus);

#define NORVEX_PM_DECLARED(X) \
  X(InitializeLib)            \
  X(InitializeLibEx)          \
  X(InitializeLibEx2)         \
  X(TerminateLib)             \
  X(FreeMemory)               \
  X(GrayQuality)              \
  X(lThreshold)               \
  X(BackgroundProcess)        \
  X(JpegEncoder)              \
  X(JpegDecoder)              \
  X(SetDebugMode)             \
  X(IdentifyProductSetting)   \
  X(JpegCrop)                 \
  X(JpegCropCont)
#define NORVEX_PM_OPERATIONS(X) \
  X(DeskewCrop)                 \
  X(MultiStream)                \
  X(GetMultipleImage)           \
  X(AdvColorDrop)               \
  X(AdvColorDrop2)              \
  X(EdgeCleanup)                \
  X(AutoColorDetection)         \
  X(BlankPageDetection)         \
  X(AutoOrientation)            \
  X(PunchHoleRemoval)           \
  X(DoDespeckle)                \
  X(SwitchBackground)           \
  X(Merge2Side)                 \
  X(DoFilter)                   \
  X(BookScanCorrection)         \
  X(FormLinesRemoval)           \
  X(PatchCode)                  \
  X(ColorRegistration)

struct PixmendFns {
#define NORVEX_PM_MEMBER(name) decltype(&::name) g_##name = nullptr;
#define NORVEX_PM_OP_MEMBER(name) PM_Operation g_##name = nullptr;
  NORVEX_PM_DECLARED(NORVEX_PM_MEMBER)
  NORVEX_PM_OPERATIONS(NORVEX_PM_OP_MEMBER)
#undef NORVEX_PM_MEMBER
#undef NORVEX_PM_OP_MEMBER
};

// Binds every name of the set from a dlopen handle; names the library lacks stay null.
void BindQvDriver(void *hLibrary, QvDriverFns *fns);
void BindLegacyDriver(void *hLibrary, LegacyDriverFns *fns);
void BindPixmend(void *hLibrary, PixmendFns *fns);

// The driver library's generation: a library that exports QVInitializeDriver offers
// the QV interface, any other only the older function set.
enum class DriverGeneration { Legacy, Qv };
// Binds the driver library's functions into g_Qv or g_Legacy (the other set all null)
// and chooses its generation's implementation of the driver interface.
void BindDriver(void *hLibrary);
DriverGeneration BoundGeneration();
// Test hook: the backend works as with a driver of generation g; the bound functions
// stay as they are.
void SelectDriverGeneration(DriverGeneration g);

// The driver file of a model: tries the backend folder, then the fixed folder, each with
// the versioned and the plain name. Null when none loads or the model name is unsafe.
void *LoadDriverLibrary(const char *modelName);

// A model name builds a library path only when made of letters, digits, '.', '_' and '-'.
bool IsSafeModelName(const char *name);
