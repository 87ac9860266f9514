// The host image transfer's state kept in the item between the QV calls:
// what the job start sends and what the device thread reads back.
#include "device/QvHostImage.h"

#include <cstdlib>

#include "base/QvDbg.h"
#include "device/CScannerManagerScannerItem.h"

namespace {

constexpr WORD kReadBackInfoType = 0x43;

}  // namespace

void ClearSendData(CScannerManagerScannerItem *item) {
  free(item->Service.pSendData);
  item->Service.pSendData = nullptr;
  item->Service.qwSendDataSize = 0;
}

bool DropIncompleteImage(CScannerManagerScannerItem *item) {
  QvServiceState &s = item->Service;
  if (!s.blReadBackMode || !s.pSendData || s.qwSendDataSize == 0) return false;
  const uint64_t announced = QvReadBE32(s.abySendImageHeader + 16);
  if (s.qwSendDataSize == announced) return false;
  // The record announces the whole image: the device would wait for the rest.
  DbgPrintf(1, "Send image: %llu of %llu bytes pending, not sent", (unsigned long long)s.qwSendDataSize,
            (unsigned long long)announced);
  ClearSendData(item);
  return true;
}

bool SendPendingImage(CScannerManagerScannerItem *item) {
  QvServiceState &s = item->Service;
  if (!s.blReadBackMode || !s.pSendData || s.qwSendDataSize == 0) return true;
  IoObject *io = item->pIoObject;
  const bool ok = io->Send(s.abySendImageHeader, s.abySendImageHeader[3], QV_DATA_TYPE_154) &&
                  io->Send(s.pSendData, DWORD(s.qwSendDataSize), QV_DATA_IMAGE);
  ClearSendData(item);
  return ok;
}

void ReadBackImageInformation(CScannerManagerScannerItem *item) {
  BYTE info[36] = {};
  if (!item->pIoObject->Read(info, sizeof(info), kReadBackInfoType)) {
    DbgPrintf(1, "IOTHREAD: read-back information not read, status %d", int(item->pIoObject->GetLastStatus()));
    return;
  }
  QvPageImage &page = item->Service.ReadBackImage;
  page.dwWidth = QvReadBE32(info + 4);
  page.dwHeight = QvReadBE32(info + 8);
  page.dwImageSize = QvReadBE32(info + 12);
  page.wJPEGDRI = WORD((info[16] << 8) | info[17]);
  page.dwBytesPerLine = QvReadBE32(info + 18);
  page.dwScanModeBit = QvReadBE32(info + 22);
}
