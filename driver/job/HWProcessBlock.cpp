// The hardware image-process block and its sending at the job start.
#include "job/HWProcessBlock.h"

#include <cstring>

#include "base/QvDbg.h"
#include "base/QvOs.h"
#include "job/CScanner.h"

namespace {
constexpr DWORD kDuplexMethod = 4;
constexpr DWORD kRearMethod = 5;
}  // namespace

void BuildHWProcessBlock(const HWIMAGEPROCPARAMETER_VER200 &r, WORD side, BYTE block[kHWProcessBlockSize]) {
  // Bytes 0, 1 and 40 to 67 are not written again below, so they reach the device as zero.
  memset(block, 0, kHWProcessBlockSize);
  block[2] = 100;
  block[3] = BYTE(kHWProcessBlockSize);
  memcpy(block + 4, &side, sizeof(side));  // the device takes the side in host order
  const BYTE *raw = reinterpret_cast<const BYTE *>(&r);
  // Copied by raw offset: record bytes 4 to 14 land in block bytes 6 to 16, so a change to the
  // record's layout would shift them silently.
  memcpy(block + 6, raw + 4, 11);  // AutoColor .. CropDeskew as they stand
  QvWriteBE16(block + 17, r.CropDeskewMarginBottom);
  QvWriteBE16(block + 19, r.CropDeskewMarginRight);
  QvWriteBE16(block + 21, r.CropDeskewMarginTop);
  QvWriteBE16(block + 23, r.CropDeskewMarginLeft);
  block[25] = r.Rotate;
  QvWriteBE32(block + 26, r.ImageWidthResize);
  QvWriteBE32(block + 30, r.ImageHeightResize);
  memcpy(block + 34, raw + 32, 6);  // paddings, vertical line, descreen, colour matrix
}

bool SendHWProcessBlocks(CScannerManagerScannerItem *item, DWORD ioScanMethod) {
  CScanner *model = item->pScanner;
  if (!model->blHWProcessSet) return true;
  HWIMAGEPROCPARAMETER_UNION records[2];
  model->GetAPHWImageProcParm(&records[0], 0);
  model->GetAPHWImageProcParm(&records[1], 1);
  // The compare covers the whole union; a duplex job with equal records sends one block, whose
  // side code 0 stands for both.
  const bool two = ioScanMethod == kDuplexMethod && memcmp(&records[0], &records[1], sizeof(records[0])) != 0;
  const int count = two ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    int index = i;
    WORD side = i == 0 ? kHWProcessBothOrFront : kHWProcessRear;
    // A rear job makes one pass with i at 0, so without this switch the front record would go out
    // under side 0.
    if (!two && ioScanMethod == kRearMethod) {
      index = 1;
      side = kHWProcessRear;
    }
    BYTE block[kHWProcessBlockSize];
    BuildHWProcessBlock(records[index].Ver200, side, block);
    DbgPrintf(1, "Send HW image process block, side = %d", int(side));
    // When the second block fails, the first has already been sent.
    if (!item->pIoObject->Send(block, kHWProcessBlockSize, kHWProcessDataType)) return false;
  }
  return true;
}
