#include "job/CPixmend.h"

#include "io/QvDbg.h"
#include "job/PMJpegEdition.h"

CPixmend::~CPixmend() { TerminateLib(); }

bool CPixmend::Initialize() {
  DbgPrintf(1, "*** Use Pixmend static library.");
  long ret = InitializeLib(nullptr);
  if (ret == 0) ret = SetDebugMode(gdwDebugLevel.load(), szSavePath);
  if (ret != 0) {
    DbgPrintf(1, "*** Pixmend initialize fail lRet = %d", int(ret));
    return false;
  }
  return true;
}

void CPixmend::Terminate() { TerminateLib(); }
