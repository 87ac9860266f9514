#include "job/CPixmend.h"

#include "io/QvDbg.h"
#include "job/PMJpegEdition.h"

CPixmend::~CPixmend() { TerminateLib(); }

bool CPixmend::Initialize() {
  DbgPrintf(1, "*** Use Pixmend static library.");
  long ret = InitializeLib(nullptr);
  // The library writes its own files into the save directory: a directory the
  // driver refused for its log gets none of them either.
  if (ret == 0)
    ret = DbgSavePathUsable() ? SetDebugMode(gdwDebugLevel.load(), szSavePath) : SetDebugMode(0, nullptr);
  if (ret != 0) {
    DbgPrintf(1, "*** Pixmend initialize fail lRet = %d", int(ret));
    return false;
  }
  return true;
}

void CPixmend::Terminate() { TerminateLib(); }
