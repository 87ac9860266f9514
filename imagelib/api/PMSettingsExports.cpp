// Exports of the settings: the folder of Pixmend.ini and the product defaults.
#include "api/PMExportFrame.h"
#include "core/PMDebug.h"
#include "core/PMProductSettings.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"

// Thin C entry points over the settings code; each catches what is thrown and hands it to
// PMExportFailure, the void ones with a null status pointer.
extern "C" void SetPixmendINIPath(const char *folder) try { PMSetIniFolder(folder); } catch (...) {
  PMExportFailure(__func__, nullptr);
}

extern "C" PM_EXPORT long IdentifyProductSetting(const char *pId, const void *pDataFile, long *pStatus) try {
  // The precisions cap what the log reads, 64 characters of pId and 260 of pDataFile, which is
  // printed as text.
  PMLOG(0x80000001, "In: ID=0x%.64s, DataFile=%.260s\n", pId ? pId : "(null)",
        pDataFile ? static_cast<const char *>(pDataFile) : "(null)");
  GetProductSetting(nullptr, nullptr, 0, nullptr);
  if (pStatus) *pStatus = 0;
  PMLOG(0x80000001, "Out: Success\n");
  return 0;
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT void SetAndroidAssetManager(void) try {} catch (...) {
  PMExportFailure(__func__, nullptr);
}
